#include "framework/io/ZipFile.h"

#include <minizip/zip.h>  // writes; libzip reads
#include <zip.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "framework/io/Path.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {

namespace {

// The end-of-central-directory record of an archive without entries.
constexpr uint8_t kEmptyArchive[22] = {0x50, 0x4B, 0x05, 0x06};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t DosDateTime(time_t t) {
  tm lt{};
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01
  const uint32_t date = static_cast<uint32_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  const uint32_t time = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  return (date << 16) | time;
}

}  // namespace

// A read-only libzip source over a TStream. libzip reads a directory record by record in
// small pieces: those come from a block read ahead, not from a seek and a read each. The
// stream does not change while libzip has it (writes come after it is discarded).
struct TZipFile::Source {
  static constexpr uint64_t BlockSize = 64 * 1024;

  TStream* Stream = nullptr;
  zip_error_t Error{};
  uint64_t ReadPos = 0;
  int64_t Size = -1;  // the stream's, asked once
  std::vector<uint8_t> Block;
  uint64_t BlockAt = 0;
  uint64_t BlockLen = 0;
  std::string LastMessage;  // text of a stream exception caught inside a callback

  Source() { zip_error_init(&Error); }
  ~Source() { zip_error_fini(&Error); }

  int64_t StreamSize() {
    if (Size < 0) Size = Stream->GetSize();
    return Size;
  }

  int64_t Fail(int code, const Exception& e) {
    LastMessage = e.Message();
    zip_error_set(&Error, code, EIO);
    return -1;
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Source*>(state)->Handle(data, len, cmd);
  }

  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        ReadPos = 0;
        return 0;
      case ZIP_SOURCE_READ:
        try {
          const uint64_t want = std::min<zip_uint64_t>(len, 1u << 30);
          if (want >= BlockSize) {
            Stream->SetPosition(static_cast<int64_t>(ReadPos));
            const int64_t n = Stream->Read(data, static_cast<int64_t>(want));
            ReadPos += static_cast<uint64_t>(n);
            return n;
          }
          if (ReadPos < BlockAt || ReadPos >= BlockAt + BlockLen) {
            Block.resize(BlockSize);
            BlockAt = ReadPos;
            BlockLen = 0;
            Stream->SetPosition(static_cast<int64_t>(ReadPos));
            BlockLen = static_cast<uint64_t>(Stream->Read(Block.data(), static_cast<int64_t>(BlockSize)));
          }
          if (ReadPos < BlockAt || ReadPos >= BlockAt + BlockLen) return 0;  // the end of the stream
          const uint64_t n = std::min(want, BlockAt + BlockLen - ReadPos);
          std::memcpy(data, Block.data() + (ReadPos - BlockAt), n);
          ReadPos += n;
          return static_cast<zip_int64_t>(n);
        } catch (const Exception& e) {
          BlockLen = 0;
          return Fail(ZIP_ER_READ, e);
        }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        if (len < sizeof(*st)) {
          zip_error_set(&Error, ZIP_ER_INVAL, 0);
          return -1;
        }
        zip_stat_init(st);
        try {
          st->size = static_cast<zip_uint64_t>(StreamSize());
        } catch (const Exception& e) {
          return Fail(ZIP_ER_READ, e);
        }
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&Error, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        int64_t size = 0;
        try {
          size = StreamSize();
        } catch (const Exception& e) {
          return Fail(ZIP_ER_SEEK, e);
        }
        const zip_int64_t pos = zip_source_seek_compute_offset(ReadPos, static_cast<zip_uint64_t>(size), data, len, &Error);
        if (pos < 0) return -1;
        ReadPos = static_cast<uint64_t>(pos);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(ReadPos);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
  if (FZip) {
    Quietly("TZipFile: closing", [&] { Close(); });  // destructors never throw
    if (FZip) zip_discard(FZip);
  }
}

void TZipFile::RaiseZip(const std::string& what) const {
  std::string msg = what;
  if (FZip) msg += ": " + std::string(zip_strerror(FZip));
  if (FSource && !FSource->LastMessage.empty()) msg += " (" + FSource->LastMessage + ")";
  throw EZipException(msg);
}

// An archive file opened for writing is never changed where it lies: its data is read from
// the file as it is, and each write builds the whole new archive beside it and renames it over
// the old one (TFile::Replace), so a write cut short leaves the archive as it was.
void TZipFile::Open(const std::string& fileName, TZipMode mode) {
  if (FMode != zmClosed) Close();
  if (mode != zmRead && mode != zmReadWrite && mode != zmWrite) throw EZipException("Invalid zip file mode");
  std::unique_ptr<TStream> stream;
  if (mode == zmRead) {
    stream = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } else {
    const std::string path = TPath::ToPosix(fileName);
    const bool exists = TFile::Exists(fileName);
    // Refused now, as an open for writing would be, rather than when the changes are written.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      const std::string text = std::generic_category().message(errno);
      if (mode == zmWrite) throw EFCreateError("Cannot create file \"" + fileName + "\". " + text);
      throw EFOpenError("Cannot open file \"" + fileName + "\". " + text);
    }
    if (!exists) {
      const std::string folder = TPath::GetDirectoryName(path);
      if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::generic_category().message(errno));
    }
    if (mode == zmReadWrite && exists) stream = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareExclusive);
    else stream = std::make_unique<TMemoryStream>();  // a new archive
  }
  Open(stream.get(), mode);
  FOwnedStream = std::move(stream);
  if (mode != zmRead) FFileName = fileName;
}

// The changes written to the stream, or for an archive file to a copy of its data that then
// replaces the file.
namespace {
TWorkCount GDirectoryRecordsWritten;
}  // namespace

uint64_t TZipFile::DirectoryRecordsWritten() { return uint64_t(GDirectoryRecordsWritten.Value()); }

namespace {
TWorkCount GNamesListed;
}  // namespace

uint64_t TZipFile::NamesListed() { return uint64_t(GNamesListed.Value()); }

namespace {
TWorkCount GEntriesMoved;
}  // namespace

uint64_t TZipFile::EntriesMoved() { return uint64_t(GEntriesMoved.Value()); }

void TZipFile::WriteOut() {
  Compact();
  GDirectoryRecordsWritten.Add(int64_t(FEntries.size()));
  if (FFileName.empty()) {
    if (FSync) WriteDurable();
    else WriteChanges();
    return;
  }
  TStream* old = FStream;
  TFile::Replace(FFileName, [&](TStream* ACopy) {
    TBytes block(size_t(std::min<uint64_t>(FDataEnd, uint64_t(1) << 20)));
    old->SetPosition(0);
    for (uint64_t left = FDataEnd; left > 0;) {
      const int64_t n = int64_t(std::min<uint64_t>(left, block.size()));
      old->ReadBuffer(block.data(), n);
      ACopy->WriteBuffer(block.data(), n);
      left -= uint64_t(n);
    }
    FStream = ACopy;
    auto back = Finally([&] { FStream = old; });
    WriteChanges();
  });
  // What follows reads the archive as written.
  auto written = std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareExclusive);
  FStream = written.get();
  FOwnedStream = std::move(written);
}

void TZipFile::Open(TStream* stream, TZipMode mode) {
  if (!stream) throw EArgumentNilException("Stream");
  if (FMode != zmClosed) Close();
  if (mode != zmRead && mode != zmReadWrite && mode != zmWrite) throw EZipException("Invalid zip file mode");
  FStream = stream;
  FMode = mode;
  // zmWrite starts a new archive over whatever the stream holds; an empty stream is one too.
  if (mode == zmWrite || stream->GetSize() == 0) {
    FChanged = mode != zmRead;  // closes as the 22-byte end record
    return;
  }
  try {
    OpenReader();
  } catch (const EZipException&) {
    ResetState();
    throw;
  }
  try {
    Refresh();
    ReadDirectoryOffsets();
    CheckOverlappingRecords();
    // Writing works on the directory as read here: it must be the one libzip reads.
    if (mode == zmReadWrite) {
      bool same = FDirectory.size() == FEntries.size();
      for (size_t i = 0; same && i < FEntries.size(); ++i) same = FDirectory[i].Name == FEntries[i].Name;
      if (!same) throw EZipException("Invalid zip archive: its central directory cannot be read for writing");
    }
    NoteEntryOffsets();
  } catch (const EZipException&) {
    zip_discard(FZip);
    FZip = nullptr;
    ResetState();
    throw;
  }
}

void TZipFile::OpenReader() {
  auto source = std::make_unique<Source>();
  source->Stream = FStream;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(&Source::Callback, source.get(), &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (!za) {
    std::string msg = "Invalid zip archive: " + std::string(zip_error_strerror(&error));
    if (!source->LastMessage.empty()) msg += " (" + source->LastMessage + ")";
    // Entries without an end record behind them: what an update written in place over the
    // directory (as older versions wrote them) leaves when it is cut short.
    uint8_t head[4] = {};
    if (zip_error_code_zip(&error) == ZIP_ER_NOZIP && source->LastMessage.empty()) {
      try {
        FStream->SetPosition(0);
        if (FStream->Read(head, 4) == 4 && Get32(head) == 0x04034B50)
          msg += " (it holds entries but no directory ends it, as when writing it was cut short)";
      } catch (const Exception&) {
      }
    }
    zip_error_fini(&error);
    if (src) zip_source_free(src);
    throw EZipException(msg);
  }
  zip_error_fini(&error);
  FZip = za;
  FSource = std::move(source);
}

// After a flush the entries on disk are known from the directory written; libzip reads them
// again only once something is read.
void TZipFile::EnsureReader() {
  if (FZip) return;
  OpenReader();
  // libzip reads the directory written in its order: an entry is the record that points at
  // its local header (two of one name are told apart by that).
  const zip_int64_t count = zip_get_num_entries(FZip, 0);
  std::unordered_map<uint32_t, size_t> records;
  for (size_t k = 0; k < FDirectory.size() && zip_int64_t(k) < count; ++k) records.emplace(Get32(FDirectory[k].Raw.data() + 42), k);
  for (TEntry& entry : FEntries) {
    if (entry.Added || entry.Dead) continue;
    const auto at = records.find(entry.Offset);
    const zip_int64_t i = at != records.end() && FDirectory[at->second].Name == entry.Name ? zip_int64_t(at->second) : -1;
    if (i < 0) RaiseZip("Entry \"" + entry.Name + "\" of the written directory cannot be read back");
    entry.ZipIndex = i;
  }
}

void TZipFile::Flush() {
  if (FMode == zmClosed || FMode == zmRead || !FChanged) return;
  // A large buffer is not kept for later writes.
  auto release = Finally([&] {
    if (FWriteBuffer.size() > (size_t(4) << 20)) TBytes().swap(FWriteBuffer);
  });
  if (FZip) zip_discard(FZip);  // it read the archive as it was
  FZip = nullptr;
  FSource.reset();
  try {
    WriteOut();
    if (FReplaced) {  // the file read is gone: the next change starts from the new one
      ResetState();
      return;
    }
    FStream->SetPosition(0);
    // The archive as written: every entry now lies in the file data, and the directory is
    // the one just written.
    if (FDirectory.size() != FEntries.size()) throw EZipException("the written directory cannot be read back");
    for (size_t i = 0; i < FEntries.size(); ++i) {
      if (FDirectory[i].Name != FEntries[i].Name) throw EZipException("the written directory cannot be read back");
      FEntries[i].Added = false;
      FEntries[i].ZipIndex = -1;
      TBytes().swap(FEntries[i].Data);
    }
    FAddedBound = 0;
    FAddedCount = 0;
    NoteEntryOffsets();
    FChanged = false;
  } catch (const Exception& e) {
    ResetState();
    throw EZipException("Cannot write the zip archive: " + e.Message());
  }
}

// minizip copies the old directory records as they were and appends one per new entry
// behind the new data, then the end record: the first ALen bytes of the write buffer must show
// exactly that, each new record pointing at its own local header. Anything else (minizip
// having found another end record than the one it was given) would leave entries that no
// reader finds.
std::vector<TZipFile::TDirRecord> TZipFile::WrittenDirectory(size_t ALen, uint64_t ABase, uint64_t& ACdOffset) const {
  const auto bad = [](const std::string& why) -> std::vector<TDirRecord> {
    throw EZipException("the archive cannot be appended to safely (" + why + ")");
  };
  const uint8_t* buf = FWriteBuffer.data();
  if (ALen < 22 || Get32(buf + ALen - 22) != 0x06054B50 || Get16(buf + ALen - 2) != 0)
    return bad("no end record behind the written directory");
  const uint8_t* e = buf + ALen - 22;
  const uint64_t cdSize = Get32(e + 12), cdOffset = Get32(e + 16), count = Get16(e + 10);
  if (cdOffset < ABase || cdOffset - ABase + cdSize + 22 != ALen)
    return bad("the written directory is not where its end record puts it");
  const uint8_t* cd = buf + (cdOffset - ABase);
  size_t p = 0;
  for (const TDirRecord& record : FDirectory) {
    if (p + record.Raw.size() > cdSize || std::memcmp(cd + p, record.Raw.data(), record.Raw.size()) != 0)
      return bad("the directory records already there were not kept");
    p += record.Raw.size();
  }
  std::vector<TDirRecord> added;
  auto entry = FEntries.begin();
  while (p + 46 <= cdSize && Get32(cd + p) == 0x02014B50) {
    const size_t nameLen = Get16(cd + p + 28);
    const size_t recordLen = 46 + nameLen + Get16(cd + p + 30) + Get16(cd + p + 32);
    if (p + recordLen > cdSize) return bad("a written directory record is cut");
    std::string name(reinterpret_cast<const char*>(cd + p + 46), nameLen);
    entry = std::find_if(entry, FEntries.end(), [](const TEntry& x) { return x.Added; });
    if (entry == FEntries.end() || entry->Name != name) return bad("the written records are not the added entries");
    ++entry;
    const uint64_t local = Get32(cd + p + 42);
    if (local < ABase || local + 30 + nameLen > cdOffset || Get32(buf + (local - ABase)) != 0x04034B50 ||
        Get16(buf + (local - ABase) + 26) != nameLen ||
        std::memcmp(buf + (local - ABase) + 30, name.data(), nameLen) != 0)
      return bad("\"" + name + "\" is recorded away from its data");
    added.push_back({std::move(name), TBytes(cd + p, cd + p + recordLen)});
    p += recordLen;
  }
  if (std::find_if(entry, FEntries.end(), [](const TEntry& x) { return x.Added; }) != FEntries.end())
    return bad("an added entry has no written record");
  if (p != cdSize || FDirectory.size() + added.size() != count) return bad("the written directory has stray bytes");
  ACdOffset = cdOffset;
  return added;
}

bool TZipFile::IsCurrent() const {
  if (FMode == zmClosed) return false;
  if (FChanged) return true;  // nothing of it is written yet
  // Another writer may move entries and leave the size, the entry count and the end record as
  // they were (an entry deleted and added again): only the whole directory, compared byte for
  // byte, tells that the data lies where this object last saw it. Read in blocks, compared
  // record by record as it comes.
  try {
    size_t cdSize = 0;
    for (const TDirRecord& record : FDirectory) cdSize += record.Raw.size();
    const TBytes end = EndRecord(cdSize);
    if (FStream->GetSize() != static_cast<int64_t>(FDataEnd + cdSize + end.size())) return false;
    FStream->SetPosition(static_cast<int64_t>(FDataEnd));
    TBytes block(std::min<size_t>(cdSize + end.size(), size_t(1) << 16));
    size_t filled = 0, at = 0;  // bytes in block, of them compared
    auto same = [&](const TBytes& AExpected) {
      for (size_t done = 0; done < AExpected.size();) {
        if (at == filled) {
          filled = static_cast<size_t>(FStream->Read(block.data(), static_cast<int64_t>(block.size())));
          at = 0;
          if (filled == 0) return false;
        }
        const size_t n = std::min(filled - at, AExpected.size() - done);
        if (std::memcmp(block.data() + at, AExpected.data() + done, n) != 0) return false;
        at += n;
        done += n;
      }
      return true;
    };
    bool current = true;
    for (size_t i = 0; current && i < FDirectory.size(); ++i) current = same(FDirectory[i].Raw);
    current = current && same(end);
    FStream->SetPosition(0);
    return current;
  } catch (const Exception&) {
    return false;
  }
}

void TZipFile::ResetState() {
  TBytes().swap(FWriteBuffer);
  FWrittenLen = 0;
  FSource.reset();
  FStream = nullptr;
  FOwnedStream.reset();
  FFileName.clear();
  FMode = zmClosed;
  ForgetEntries();
  FOffsets.clear();
  FSpans.clear();
  FDirectory.clear();
  FDataEnd = 0;
  FComment.clear();
  FZip64 = false;
  FDeleted.clear();
  FChanged = false;
  FReplaced = false;
}

// Entries are read once per record: records that point into each other's data let a small
// archive inflate without bound. Local headers are at least 30 bytes before the data.
void TZipFile::CheckOverlappingRecords() {
  std::vector<TRecordSpan> spans = FSpans;
  std::sort(spans.begin(), spans.end(), [](const TRecordSpan& a, const TRecordSpan& b) { return a.Offset < b.Offset; });
  for (size_t i = 1; i < spans.size(); ++i) {
    const TRecordSpan& a = spans[i - 1];
    const TRecordSpan& b = spans[i];
    if (b.Offset < a.Offset + 30 + a.CompressedSize)
      throw EZipException(Format("Invalid zip archive: directory records %d and %d overlap (data at offset %d)",
                                 {std::min(a.Record, b.Record), std::max(a.Record, b.Record), int64_t(b.Offset)}));
  }
}


void TZipFile::Close() {
  if (FMode == zmClosed) return;
  if (FZip) zip_discard(FZip);  // libzip only ever read: nothing of it is written back
  FZip = nullptr;
  std::string error;
  if (FMode != zmRead && FChanged) {
    try {
      WriteOut();
    } catch (const Exception& e) {
      error = "Cannot write the zip archive: " + e.Message();
    }
  }
  try {
    if (error.empty() && FMode != zmRead) FStream->SetPosition(0);
  } catch (const Exception& e) {
    error = "Cannot write the zip archive: " + e.Message();
  }
  ResetState();
  if (!error.empty()) throw EZipException(error);
}

void TZipFile::Refresh() {
  ForgetEntries();
  const zip_int64_t n = zip_get_num_entries(FZip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(FZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    TEntry entry;
    entry.Name = name;
    entry.ZipIndex = i;
    ListEntry(std::move(entry));
  }
}

uint64_t TZipFile::AddedBound(const TEntry& AEntry) {
  return AEntry.Data.size() + AEntry.Data.size() / 100 + 1024;
}

void TZipFile::ListEntry(TEntry&& AEntry) {
  AEntry.Serial = FNextSerial++;
  if (AEntry.Added) {
    FAddedBound += AddedBound(AEntry);
    ++FAddedCount;
  }
  FByName.emplace(AEntry.Name, AEntry.Serial);
  FEntries.push_back(std::move(AEntry));
}

void TZipFile::ForgetEntries() {
  FEntries.clear();
  FDead = 0;
  FByName.clear();
  FAddedBound = 0;
  FAddedCount = 0;
}

void TZipFile::Compact() const {
  if (FDead == 0) return;
  const auto first = std::find_if(FEntries.begin(), FEntries.end(), [](const TEntry& AEntry) { return AEntry.Dead; });
  GEntriesMoved.Add(int64_t(FEntries.end() - first) - int64_t(FDead));
  std::erase_if(FEntries, [](const TEntry& AEntry) { return AEntry.Dead; });
  FDead = 0;
}

size_t TZipFile::PositionOf(uint64_t ASerial) const {
  return size_t(std::lower_bound(FEntries.begin(), FEntries.end(), ASerial,
                                 [](const TEntry& AEntry, uint64_t ASerial) { return AEntry.Serial < ASerial; }) -
                FEntries.begin());
}

// The directory is also kept raw, record by record, for writing in place. Anything
// unexpected leaves it empty (headers then report offset 0; writing refuses to open).
void TZipFile::ReadDirectoryOffsets() {
  FOffsets.clear();
  FSpans.clear();
  FDirectory.clear();
  try {
    const int64_t size = FStream->GetSize();
    if (size < 22) return;
    const int64_t tail = std::min<int64_t>(size, 22 + 65535);
    TBytes buf(static_cast<size_t>(tail));
    FStream->SetPosition(size - tail);
    FStream->ReadBuffer(buf.data(), tail);
    int64_t eocd = -1;
    for (int64_t i = tail - 22; i >= 0; --i)
      if (Get32(&buf[static_cast<size_t>(i)]) == 0x06054B50) {
        eocd = i;
        break;
      }
    if (eocd < 0) return;
    const uint8_t* e = &buf[static_cast<size_t>(eocd)];
    const uint32_t cdSize = Get32(e + 12);
    const uint32_t cdOffset = Get32(e + 16);
    const uint16_t commentLen = std::min<uint16_t>(Get16(e + 20), static_cast<uint16_t>(tail - eocd - 22));
    FComment.assign(e + 22, e + 22 + commentLen);
    if (cdOffset == 0xFFFFFFFF || Get16(e + 10) == 0xFFFF) FZip64 = true;
    if (cdOffset == 0xFFFFFFFF || static_cast<int64_t>(cdOffset) + cdSize > size) return;
    FDataEnd = cdOffset;
    TBytes cd(cdSize);
    FStream->SetPosition(cdOffset);
    FStream->ReadBuffer(cd.data(), cdSize);
    size_t p = 0;
    while (p + 46 <= cd.size() && Get32(&cd[p]) == 0x02014B50) {
      const uint16_t nameLen = Get16(&cd[p + 28]);
      const uint16_t extraLen = Get16(&cd[p + 30]);
      const uint16_t commentLen = Get16(&cd[p + 32]);
      const size_t recordLen = 46 + size_t(nameLen) + extraLen + commentLen;
      if (p + recordLen > cd.size()) break;
      std::string name(reinterpret_cast<const char*>(&cd[p + 46]), nameLen);
      FOffsets.emplace_back(name, Get32(&cd[p + 42]));
      FDirectory.push_back({name, TBytes(cd.begin() + static_cast<ptrdiff_t>(p), cd.begin() + static_cast<ptrdiff_t>(p + recordLen))});
      uint64_t compressed = Get32(&cd[p + 20]);
      uint64_t offset = Get32(&cd[p + 42]);
      if (compressed == 0xFFFFFFFF || offset == 0xFFFFFFFF || Get32(&cd[p + 24]) == 0xFFFFFFFF) FZip64 = true;
      // Zip64: the values saturated in the record follow in its extra field, in this order.
      if (compressed == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        const uint8_t* x = &cd[p + 46 + nameLen];
        for (size_t q = 0; q + 4 <= extraLen;) {
          const uint16_t id = Get16(x + q), len = Get16(x + q + 2);
          if (q + 4 + len > extraLen) break;
          if (id == 0x0001) {
            size_t f = q + 4;
            auto next = [&](uint64_t& value) {
              if (value != 0xFFFFFFFF || f + 8 > q + 4 + len) return;
              value = uint64_t(Get32(x + f)) | uint64_t(Get32(x + f + 4)) << 32;
              f += 8;
            };
            uint64_t uncompressed = Get32(&cd[p + 24]);
            next(uncompressed);
            next(compressed);
            next(offset);
            break;
          }
          q += 4 + len;
        }
      }
      FSpans.push_back({offset, compressed, static_cast<int32_t>(FSpans.size())});
      p += recordLen;
    }
  } catch (const Exception&) {
    FOffsets.clear();
    FDirectory.clear();
  }
}

void TZipFile::RequireOpen(const char* what) const {
  if (FMode == zmClosed) throw EZipException(std::string(what) + ": the zip archive is not open");
}

void TZipFile::RequireWritable() const {
  RequireOpen("Write");
  if (FMode == zmRead) throw EZipException("The zip archive is open for reading only");
}

uint64_t TZipFile::ZipIndex(int32_t index) const {
  Compact();
  if (index < 0 || static_cast<size_t>(index) >= FEntries.size())
    throw EZipException("Zip entry index out of range (" + std::to_string(index) + ")");
  return static_cast<uint64_t>(index);
}

int32_t TZipFile::GetFileCount() const { return static_cast<int32_t>(FEntries.size() - FDead); }

std::vector<std::string> TZipFile::GetFileNames() const {
  std::vector<std::string> names;
  names.reserve(FEntries.size());
  for (const TEntry& entry : FEntries)
    if (!entry.Dead) names.push_back(entry.Name);
  GNamesListed.Add(int64_t(names.size()));
  return names;
}

std::string TZipFile::GetFileName(int32_t index) const { return FEntries[ZipIndex(index)].Name; }

int64_t TZipFile::PlaceOf(std::string_view name) const {
  // The first of the name in directory order: the lowest serial.
  const auto [first, last] = FByName.equal_range(std::string(name));
  if (first == last) return -1;
  uint64_t serial = first->second;
  for (auto at = std::next(first); at != last; ++at) serial = std::min(serial, at->second);
  return static_cast<int64_t>(PositionOf(serial));
}

int32_t TZipFile::IndexOf(std::string_view name) const {
  Compact();
  return static_cast<int32_t>(PlaceOf(name));
}

bool TZipFile::Contains(std::string_view name) const { return FByName.count(std::string(name)) > 0; }

void TZipFile::RequireChangeable() const {
  RequireWritable();
  if (FZip64) throw EZipException("Archives with zip64 fields cannot be changed");
}

void TZipFile::Add(const void* data, size_t size, const std::string& name, TZipCompression compression) {
  RequireChangeable();
  if (name.empty()) throw EZipException("A zip entry needs a name");
  if (name.size() > 0xFFFF) throw EZipException("A zip entry name is limited to 65535 bytes");
  if (compression != zcStored && compression != zcDeflate)
    throw EZipException("Unsupported zip compression method " + std::to_string(static_cast<int>(compression)));
  // Offsets and sizes stay 32-bit (no zip64): deflate may grow data by a little.
  const uint64_t total = FDataEnd + size + size / 100 + 1024 + FAddedBound;
  // So would a count of 65535 entries (the end record's count saturates there).
  size_t kept = FEntries.size() - FDead;
  if (Contains(name)) --kept;
  if (total >= 0xFFFFFFFFu || kept + 1 >= 0xFFFF)
    throw EZipException("Cannot add \"" + name + "\": the archive would need zip64 fields");
  TEntry entry;
  entry.Name = name;
  entry.Added = true;
  entry.Compression = compression;
  try {
    entry.Data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  } catch (const std::bad_alloc&) {
    throw EZipException("Out of memory adding \"" + name + "\"");
  }
  Delete(name);  // a replaced entry goes, the new one comes last
  ListEntry(std::move(entry));
  FChanged = true;
}

void TZipFile::Add(const TBytes& data, const std::string& name, TZipCompression compression) {
  Add(data.data(), data.size(), name, compression);
}

void TZipFile::Add(TStream* data, const std::string& name, TZipCompression compression) {
  if (!data) throw EArgumentNilException("Data");
  RequireChangeable();
  const int64_t count = std::max<int64_t>(0, data->GetSize() - data->GetPosition());
  // A memory stream hands its bytes over without a copy of its own.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(data)) {
    const auto* bytes = static_cast<const uint8_t*>(memory->GetMemory()) + memory->GetPosition();
    Add(bytes, static_cast<size_t>(count), name, compression);
    memory->SetPosition(memory->GetPosition() + count);
    return;
  }
  TBytes bytes(static_cast<size_t>(count));
  data->ReadBuffer(bytes.data(), count);
  Add(bytes.data(), bytes.size(), name, compression);
}

void TZipFile::AddFile(const std::string& fileName, const std::string& name, TZipCompression compression) {
  const TBytes bytes = TFile::ReadAllBytes(fileName);
  Add(bytes.data(), bytes.size(), name, compression);
}

TZipHeader TZipFile::GetHeader(int32_t index) const {
  RequireOpen("Read");
  return HeaderAt(ZipIndex(index));
}

TZipHeader TZipFile::HeaderAt(size_t place) const {
  const TEntry& entry = FEntries[place];
  if (entry.Added) {  // added since opening: what Close will write
    TZipHeader h;
    h.FileName = entry.Name;
    h.FileNameLength = static_cast<uint16_t>(entry.Name.size());
    h.CompressionMethod = static_cast<uint16_t>(entry.Compression);
    h.RequiredVersion = entry.Compression == zcDeflate ? 20 : 10;
    h.UncompressedSize = static_cast<uint32_t>(entry.Data.size());
    h.CRC32 = static_cast<uint32_t>(crc32(0, entry.Data.data(), static_cast<uInt>(entry.Data.size())));
    h.ModifiedDateTime = DosDateTime(time(nullptr));
    return h;
  }
  return LibzipHeaderAt(place);
}

TZipHeader TZipFile::LibzipHeaderAt(size_t place) const {
  const_cast<TZipFile*>(this)->EnsureReader();
  const uint64_t zi = static_cast<uint64_t>(FEntries[place].ZipIndex);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FZip, zi, 0, &st) != 0) RaiseZip("Cannot read the header of \"" + FEntries[place].Name + "\"");
  TZipHeader h;
  h.FileName = FEntries[place].Name;
  h.FileNameLength = static_cast<uint16_t>(std::min<size_t>(h.FileName.size(), 0xFFFF));
  if (st.valid & ZIP_STAT_COMP_METHOD) h.CompressionMethod = st.comp_method == static_cast<zip_uint16_t>(ZIP_CM_DEFAULT) ? 8 : st.comp_method;
  if (st.valid & ZIP_STAT_CRC) h.CRC32 = st.crc;
  if (st.valid & ZIP_STAT_SIZE) h.UncompressedSize = static_cast<uint32_t>(std::min<zip_uint64_t>(st.size, 0xFFFFFFFF));
  if (st.valid & ZIP_STAT_COMP_SIZE)
    h.CompressedSize = static_cast<uint32_t>(std::min<zip_uint64_t>(st.comp_size, 0xFFFFFFFF));
  if (st.valid & ZIP_STAT_MTIME) h.ModifiedDateTime = DosDateTime(st.mtime);
  h.RequiredVersion = h.CompressionMethod == 8 ? 20 : 10;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(FZip, zi, 0, &opsys, &attributes) == 0) {
    h.ExternalAttributes = attributes;
    h.MadeByVersion = static_cast<uint16_t>((opsys << 8) | 63);
  }
  zip_uint32_t commentLen = 0;
  if (const char* c = zip_file_get_comment(FZip, zi, &commentLen, ZIP_FL_ENC_RAW); c && commentLen) {
    h.FileComment.assign(c, commentLen);
    h.FileCommentLength = static_cast<uint16_t>(std::min<zip_uint32_t>(commentLen, 0xFFFF));
  }
  zip_stat_t unchanged;
  if (zip_stat_index(FZip, zi, ZIP_FL_UNCHANGED, &unchanged) == 0) {
    // Its own record, which another of the same name does not hide: libzip's index is its place
    // in the directory read, else the records are searched.
    const TEntry& entry = FEntries[place];
    const TDirRecord* found = nullptr;
    if (zi < FDirectory.size() && FDirectory[zi].Name == h.FileName && Get32(FDirectory[zi].Raw.data() + 42) == entry.Offset)
      found = &FDirectory[zi];
    else
      for (const TDirRecord& record : FDirectory)
        if (record.Name == h.FileName && (!found || Get32(record.Raw.data() + 42) == entry.Offset)) found = &record;
    if (found) h.LocalHeaderOffset = Get32(found->Raw.data() + 42);
  }
  return h;
}


void TZipFile::SetMaxEntrySize(uint64_t value) {
  if (value > MaxEntrySizeLimit)
    throw EArgumentOutOfRangeException(Format("Zip entry size limit %d is out of range (at most %d)",
                                              {int64_t(value), int64_t(MaxEntrySizeLimit)}));
  FMaxEntrySize = value;
}

void TZipFile::Read(int32_t index, TBytes& bytes, TZipHeader& header) {
  RequireOpen("Read");
  ReadAt(ZipIndex(index), bytes, header);
}

void TZipFile::ReadAt(size_t place, TBytes& bytes, TZipHeader& header) {
  header = HeaderAt(place);
  const TEntry& entry = FEntries[place];
  if (entry.Added) {
    bytes = entry.Data;
    return;
  }
  EnsureReader();
  const uint64_t zi = static_cast<uint64_t>(entry.ZipIndex);
  const std::string& name = entry.Name;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FZip, zi, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    RaiseZip("Cannot read the size of \"" + name + "\"");
  // The data must fill exactly the declared size, which stays within the limit. The buffer
  // grows with what actually inflates: a damaged directory that declares a huge size costs
  // no more than the data behind it.
  if (st.size > FMaxEntrySize)
    throw EZipException(Format("Cannot read \"%s\": its declared size %d is larger than the limit %d",
                               {name, int64_t(std::min<uint64_t>(st.size, INT64_MAX)), int64_t(FMaxEntrySize)}));
  constexpr uint64_t chunk = uint64_t(1) << 16;
  TBytes data;
  zip_file_t* f = zip_fopen_index(FZip, zi, 0);
  if (!f) RaiseZip("Cannot read \"" + name + "\"");
  ++FOpenEntries;
  auto close = Finally([&] {
    if (f == nullptr) return;
    zip_fclose(f);
    --FOpenEntries;
  });
  auto fail = [&](const std::string& reason) { throw EZipException("Cannot read \"" + name + "\": " + reason); };
  uint64_t used = 0;
  while (used < st.size) {
    const uint64_t want = std::min(chunk, st.size - used);
    try {
      // Doubling keeps the copies linear; the declared size caps it.
      if (data.size() < used + want) data.resize(static_cast<size_t>(std::min(st.size, std::max(used + want, used * 2))));
    } catch (const std::bad_alloc&) {
      fail(Format("out of memory for %d bytes", {int64_t(used + want)}));
    }
    const zip_int64_t n = zip_fread(f, data.data() + used, want);
    if (n < 0) fail(zip_file_strerror(f));
    if (n == 0) fail(Format("corrupt entry (%d bytes of %d declared)", {int64_t(used), int64_t(st.size)}));
    used += static_cast<uint64_t>(n);
  }
  uint8_t extra = 0;
  const zip_int64_t more = zip_fread(f, &extra, 1);
  if (more < 0) fail(zip_file_strerror(f));
  if (more > 0) fail(Format("corrupt entry (more data than the %d bytes declared)", {int64_t(st.size)}));
  const int rc = zip_fclose(f);
  f = nullptr;
  --FOpenEntries;
  if (rc != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, rc);
    const std::string msg = "Cannot read \"" + name + "\": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    throw EZipException(msg);
  }
  bytes = std::move(data);
}

void TZipFile::Read(int32_t index, TBytes& bytes) {
  TZipHeader h;
  Read(index, bytes, h);
}

void TZipFile::Read(std::string_view name, TBytes& bytes) {
  RequireOpen("Read");
  const int64_t place = PlaceOf(name);
  if (place < 0) throw EZipException("File \"" + std::string(name) + "\" not found in the zip archive");
  TZipHeader h;
  ReadAt(size_t(place), bytes, h);
}

void TZipFile::Read(int32_t index, TStream*& stream, TZipHeader& header) {
  TBytes bytes;
  Read(index, bytes, header);
  stream = new TBytesStream(std::move(bytes));
}

void TZipFile::Read(std::string_view name, TStream*& stream, TZipHeader& header) {
  RequireOpen("Read");
  const int64_t place = PlaceOf(name);
  if (place < 0) throw EZipException("File \"" + std::string(name) + "\" not found in the zip archive");
  TBytes bytes;
  ReadAt(size_t(place), bytes, header);
  stream = new TBytesStream(std::move(bytes));
}

void TZipFile::Delete(int32_t index) {
  RequireChangeable();
  DeleteAt(ZipIndex(index));
}

void TZipFile::DeleteAt(size_t i) {
  TEntry& entry = FEntries[i];
  if (!entry.Added) FDeleted.push_back(entry.Offset);
  else {
    FAddedBound -= AddedBound(entry);
    --FAddedCount;
  }
  for (auto [at, end] = FByName.equal_range(entry.Name); at != end; ++at)
    if (at->second == entry.Serial) {
      FByName.erase(at);
      break;
    }
  if (i + 1 == FEntries.size()) {
    FEntries.pop_back();
  } else if (i == 0) {
    FEntries.pop_front();
  } else {
    entry.Dead = true;
    entry.Added = false;
    TBytes().swap(entry.Data);
    ++FDead;
  }
  FChanged = true;
}

void TZipFile::Delete(std::string_view name) {
  RequireChangeable();
  const int64_t place = PlaceOf(name);
  if (place >= 0) DeleteAt(size_t(place));
}

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The file minizip sees: the stream's data up to DataEnd followed by the first Len bytes of
// Buf, which start as the directory and end record and take what minizip writes. Writing into
// memory keeps minizip's error paths (which leak) out of reach; the new bytes reach the
// stream at once. Buf is the archive's own and kept between writes (its bytes past Len mean
// nothing), so that writing does not fault in fresh pages each time.
struct TAppendView {
  TStream* Stream = nullptr;
  uint64_t DataEnd = 0;
  TBytes* Buf = nullptr;
  size_t Len = 0;
  uint64_t Pos = 0;
  uint64_t End = 0;  // behind the last byte written
  bool Failed = false;
  std::string Message;

  uint64_t Size() const { return DataEnd + Len; }

  static voidpf Open(voidpf opaque, const void*, int) { return opaque; }
  static uLong Read(voidpf opaque, voidpf, void* buf, uLong size) {
    auto* v = static_cast<TAppendView*>(opaque);
    try {
      auto* out = static_cast<uint8_t*>(buf);
      uLong done = 0;
      if (v->Pos < v->DataEnd) {
        done = static_cast<uLong>(std::min<uint64_t>(size, v->DataEnd - v->Pos));
        v->Stream->SetPosition(static_cast<int64_t>(v->Pos));
        v->Stream->ReadBuffer(out, static_cast<int64_t>(done));
      }
      const uint64_t at = v->Pos + done - v->DataEnd;
      if (done < size && at < v->Len) {
        const uLong n = static_cast<uLong>(std::min<uint64_t>(size - done, v->Len - at));
        std::memcpy(out + done, v->Buf->data() + at, n);
        done += n;
      }
      v->Pos += done;
      return done;
    } catch (const Exception& e) {
      return v->Fail(e.Message());
    }
  }
  static uLong Write(voidpf opaque, voidpf, const void* buf, uLong size) {
    auto* v = static_cast<TAppendView*>(opaque);
    if (v->Pos < v->DataEnd) return v->Fail("write inside the file data");
    try {
      const size_t at = static_cast<size_t>(v->Pos - v->DataEnd);
      if (at + size > v->Buf->size()) v->Buf->resize(std::max<size_t>(at + size, v->Buf->size() + v->Buf->size() / 2));
      std::memcpy(v->Buf->data() + at, buf, size);
      v->Len = std::max(v->Len, at + size);
    } catch (const std::bad_alloc&) {
      return v->Fail("out of memory");
    }
    v->Pos += size;
    v->End = std::max(v->End, v->Pos);
    return size;
  }
  static ZPOS64_T Tell(voidpf opaque, voidpf) { return static_cast<TAppendView*>(opaque)->Pos; }
  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    auto* v = static_cast<TAppendView*>(opaque);
    try {
      uint64_t base = 0;
      if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = v->Pos;
      else if (origin == ZLIB_FILEFUNC_SEEK_END) base = v->Size();
      v->Pos = base + offset;
      return 0;
    } catch (const Exception& e) {
      v->Fail(e.Message());
      return -1;
    }
  }
  static int Close(voidpf, voidpf) { return 0; }
  static int Error(voidpf opaque, voidpf) { return static_cast<TAppendView*>(opaque)->Failed ? 1 : 0; }

  uLong Fail(const std::string& message) {
    if (!Failed) Message = message;
    Failed = true;
    return 0;
  }
};

// Raw deflate of ADataLen bytes at AData into the thread's buffer, as minizip would have
// compressed them (default level, raw, memory level 8). One deflate state per thread is reset
// between entries instead of being made and freed for each: that churn cost more than the
// compression of a small entry.
struct TDeflater {
  z_stream Z{};
  bool Ready = false;
  TBytes Out;
  ~TDeflater() {
    if (Ready) deflateEnd(&Z);
  }
};

std::pair<const uint8_t*, size_t> DeflateRaw(const uint8_t* AData, size_t ADataLen) {
  thread_local TDeflater d;
  if (!d.Ready) {
    if (deflateInit2(&d.Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZipException("Cannot start deflate");
    d.Ready = true;
  } else if (deflateReset(&d.Z) != Z_OK) {
    throw EZipException("Cannot restart deflate");
  }
  const uLong bound = deflateBound(&d.Z, static_cast<uLong>(ADataLen));
  if (d.Out.size() < bound || d.Out.size() > (size_t(4) << 20)) TBytes(bound).swap(d.Out);
  d.Z.next_in = const_cast<Bytef*>(AData);
  d.Z.avail_in = static_cast<uInt>(ADataLen);
  d.Z.next_out = d.Out.data();
  d.Z.avail_out = static_cast<uInt>(bound);
  if (deflate(&d.Z, Z_FINISH) != Z_STREAM_END) throw EZipException("Cannot deflate");
  return {d.Out.data(), static_cast<size_t>(bound - d.Z.avail_out)};
}

}  // namespace

// The end record (with the comment) of the directory as it stands, ACdSize bytes long.
TBytes TZipFile::EndRecord(size_t ACdSize, bool AComment) const { return EndRecord(ACdSize, AComment, FDataEnd); }

TBytes TZipFile::EndRecord(size_t ACdSize, bool AComment, uint64_t ACdOffset) const {
  const size_t comment = AComment ? FComment.size() : 0;
  TBytes tail(22 + comment);
  uint8_t* e = tail.data();
  Put32(e, 0x06054B50);
  Put16(e + 8, static_cast<uint32_t>(FDirectory.size()));
  Put16(e + 10, static_cast<uint32_t>(FDirectory.size()));
  Put32(e + 12, static_cast<uint32_t>(ACdSize));
  Put32(e + 16, static_cast<uint32_t>(ACdOffset));
  Put16(e + 20, static_cast<uint32_t>(comment));
  if (comment > 0) std::memcpy(e + 22, FComment.data(), comment);
  return tail;
}

// The directory records as they stand and the end record.
TBytes TZipFile::DirectoryTail(bool AComment) const { return DirectoryTail(AComment, FDataEnd); }

TBytes TZipFile::DirectoryTail(bool AComment, uint64_t ACdOffset) const {
  size_t cdSize = 0;
  for (const TDirRecord& record : FDirectory) cdSize += record.Raw.size();
  TBytes tail;
  tail.reserve(cdSize + 22 + FComment.size());
  for (const TDirRecord& record : FDirectory) tail.insert(tail.end(), record.Raw.begin(), record.Raw.end());
  const TBytes end = EndRecord(cdSize, AComment, ACdOffset);
  tail.insert(tail.end(), end.begin(), end.end());
  return tail;
}

// The span in the data of the entry whose local header is at AOffset (its local header and
// data, up to the next entry or the end of the data), {0, 0} when it is not in the directory.
std::vector<TZipFile::TGap> TZipFile::SpansOf(const std::vector<uint32_t>& AOffsets) const {
  // The records' header offsets in order (with their records, for the error): each span is
  // then two searches, not two passes over the directory.
  std::vector<std::pair<uint32_t, size_t>> sorted;
  sorted.reserve(FDirectory.size());
  for (size_t i = 0; i < FDirectory.size(); ++i) sorted.emplace_back(Get32(FDirectory[i].Raw.data() + 42), i);
  std::sort(sorted.begin(), sorted.end());
  std::vector<TGap> spans;
  spans.reserve(AOffsets.size());
  for (const uint32_t d : AOffsets) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<uint32_t, size_t>(d, 0));
    if (it == sorted.end() || it->first != d) continue;
    uint32_t n = static_cast<uint32_t>(FDataEnd);
    const auto next = std::upper_bound(it, sorted.end(), d, [](uint32_t v, const auto& r) { return v < r.first; });
    if (next != sorted.end() && next->first <= n) n = next->first;
    if (n < d)
      throw EZipException("Invalid zip archive: \"" + FDirectory[it->second].Name + "\" lies behind the end of the file data");
    if (n > d) spans.push_back({d, n - d});
  }
  return spans;
}

// The deleted entries leave the directory (only their own records: another of the same name stays).
void TZipFile::DropDeletedRecords() {
  if (FDeleted.empty()) return;
  const std::unordered_set<uint32_t> deleted(FDeleted.begin(), FDeleted.end());
  std::erase_if(FDirectory, [&](const TDirRecord& r) { return deleted.count(Get32(r.Raw.data() + 42)) > 0; });
  FDeleted.clear();
}

// The entries read lie in the directory in its order: each learns where its record points.
void TZipFile::NoteEntryOffsets() {
  Compact();
  if (FDirectory.size() != FEntries.size()) return;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FDirectory[i].Name != FEntries[i].Name) return;
  for (size_t i = 0; i < FEntries.size(); ++i) FEntries[i].Offset = Get32(FDirectory[i].Raw.data() + 42);
}

// The data moves down over the gaps, the offsets with it, and the directory follows. Should
// that fail, the moved bytes go back: the archive stays the complete one written before, gaps
// and all (readers never look into them).
void TZipFile::CloseGaps(std::vector<TGap> AGaps) {
  std::sort(AGaps.begin(), AGaps.end(), [](const TGap& x, const TGap& y) { return x.Offset < y.Offset; });
  const uint64_t first = AGaps.front().Offset;
  TBytes region(static_cast<size_t>(FDataEnd - first));
  FStream->SetPosition(static_cast<int64_t>(first));
  FStream->ReadBuffer(region.data(), static_cast<int64_t>(region.size()));
  TBytes kept;
  kept.reserve(region.size());
  uint64_t at = first;
  for (const TGap& gap : AGaps) {
    if (gap.Offset < at) continue;  // the same entry twice
    kept.insert(kept.end(), region.begin() + (at - first), region.begin() + (gap.Offset - first));
    at = gap.Offset + gap.Span;
  }
  kept.insert(kept.end(), region.begin() + (at - first), region.end());
  const std::vector<TDirRecord> written = FDirectory;
  const uint64_t writtenEnd = FDataEnd;
  // The gaps in order without the repeats, each with the bytes of those up to it: a record
  // moves down by what lies below it, found by a search.
  std::vector<TGap> distinct;
  std::vector<uint32_t> below{0};
  for (uint32_t end = 0; const TGap& gap : AGaps)
    if (gap.Offset >= end) {
      distinct.push_back(gap);
      below.push_back(below.back() + gap.Span);
      end = gap.Offset + gap.Span;
    }
  try {
    for (TDirRecord& r : FDirectory) {
      const uint32_t offset = Get32(r.Raw.data() + 42);
      const size_t under = size_t(std::lower_bound(distinct.begin(), distinct.end(), offset,
                                                   [](const TGap& g, uint32_t v) { return g.Offset < v; }) -
                                  distinct.begin());
      Put32(r.Raw.data() + 42, offset - below[under]);
    }
    FDataEnd = first + kept.size();
    const TBytes tail = DirectoryTail();
    FStream->SetPosition(static_cast<int64_t>(first));
    FStream->WriteBuffer(kept.data(), static_cast<int64_t>(kept.size()));
    FStream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    FStream->SetSize(static_cast<int64_t>(FDataEnd + tail.size()));
  } catch (const Exception&) {
    FDirectory = written;
    FDataEnd = writtenEnd;
    Quietly("TZipFile: putting back the data of an archive with gaps", [&] {
      FStream->SetPosition(static_cast<int64_t>(first));
      FStream->WriteBuffer(region.data(), static_cast<int64_t>(region.size()));
      const TBytes tail = DirectoryTail();
      FStream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
      FStream->SetSize(static_cast<int64_t>(FDataEnd + tail.size()));
    });
  }
}

// What goes behind ABase, built in FWriteBuffer (FWrittenLen bytes): the added entries, then
// the directory (the records kept, then those of the added entries) and the end record.
// AAdded: the added entries' records; ACdOffset: where that directory starts.
void TZipFile::BuildTail(uint64_t ABase, std::vector<TDirRecord>& AAdded, uint64_t& ACdOffset) {
  TAppendView view;
  view.Stream = FStream;
  view.DataEnd = ABase;
  view.Buf = &FWriteBuffer;
  // minizip finds the end record by searching backwards for its signature, which a comment
  // may hold too: it gets the end record without the comment, and the comment goes behind
  // what it wrote. Room for the directory, what minizip writes (deflate grows data by a
  // little at most) and the comment: no regrowth.
  const TBytes tail = DirectoryTail(false, ABase);
  size_t room = 2 * tail.size() + FComment.size();
  for (const TEntry& entry : FEntries)
    if (entry.Added) room += entry.Data.size() + entry.Data.size() / 100 + 2 * entry.Name.size() + 1024;
  if (FWriteBuffer.size() < room) FWriteBuffer.resize(room);
  std::memcpy(FWriteBuffer.data(), tail.data(), tail.size());
  view.Len = tail.size();

  zlib_filefunc64_def io{};
  io.zopen64_file = &TAppendView::Open;
  io.zread_file = &TAppendView::Read;
  io.zwrite_file = &TAppendView::Write;
  io.ztell64_file = &TAppendView::Tell;
  io.zseek64_file = &TAppendView::Seek;
  io.zclose_file = &TAppendView::Close;
  io.zerror_file = &TAppendView::Error;
  io.opaque = &view;
  auto fail = [&](const std::string& what) {
    throw EZipException(what + (view.Message.empty() ? std::string() : " (" + view.Message + ")"));
  };
  zipFile zf = zipOpen2_64("", APPEND_STATUS_ADDINZIP, nullptr, &io);
  if (!zf) fail("minizip cannot open the archive for appending");
  bool closed = false;
  auto discard = Finally([&] {
    if (!closed) zipClose(zf, nullptr);
  });
  const time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<uInt>(lt.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(lt.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(lt.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(lt.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(lt.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(lt.tm_year + 1900);
  for (const TEntry& entry : FEntries) {
    if (!entry.Added) continue;
    const bool deflated = entry.Compression != zcStored;
    const int method = deflated ? Z_DEFLATED : 0;
    // Deflated here and handed over raw. Bit 11: the name is UTF-8. No zip64 fields.
    const auto [data, size] =
        deflated ? DeflateRaw(entry.Data.data(), entry.Data.size()) : std::pair(entry.Data.data(), entry.Data.size());
    if (zipOpenNewFileInZip4_64(zf, entry.Name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, deflated ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, 0) != ZIP_OK)
      fail("cannot add \"" + entry.Name + "\"");
    for (size_t at = 0; at < size; at += 1 << 20) {
      const unsigned len = static_cast<unsigned>(std::min<size_t>(size - at, 1 << 20));
      if (zipWriteInFileInZip(zf, data + at, len) != ZIP_OK) fail("cannot write \"" + entry.Name + "\"");
    }
    const uLong crc = crc32(0, entry.Data.data(), static_cast<uInt>(entry.Data.size()));
    const int closed = deflated ? zipCloseFileInZipRaw64(zf, entry.Data.size(), crc) : zipCloseFileInZip(zf);
    if (closed != ZIP_OK) fail("cannot write \"" + entry.Name + "\"");
  }
  closed = true;
  if (zipClose(zf, nullptr) != ZIP_OK || view.Failed) fail("cannot write the directory");
  // Checked before the stream sees a byte of it.
  const size_t written = static_cast<size_t>(view.End - ABase);
  AAdded = WrittenDirectory(written, ABase, ACdOffset);
  if (FWriteBuffer.size() < written + FComment.size()) FWriteBuffer.resize(written + FComment.size());
  Put16(FWriteBuffer.data() + written - 2, static_cast<uint32_t>(FComment.size()));
  if (!FComment.empty()) std::memcpy(FWriteBuffer.data() + written, FComment.data(), FComment.size());
  FWrittenLen = written + FComment.size();
}

// Deleted entries first leave only the directory: the new entries and the new directory go
// behind the data as it is, so that a write that fails puts the old directory back over an
// archive whose data nothing has touched (the deleted entries, replaced or not, are still
// there). Only once the new archive is complete do the gaps close.
void TZipFile::WriteChanges() {
  bool touched = false;  // the stream changed: the old directory must come back on failure
  const std::vector<TDirRecord> before = FDirectory;
  std::vector<TGap> gaps;
  try {
    // Deleted entries leave the directory; their data stays as a gap no record points into.
    gaps = SpansOf(FDeleted);
    DropDeletedRecords();
    uint64_t cdOffset = 0;
    std::vector<TDirRecord> added;
    BuildTail(FDataEnd, added, cdOffset);
    touched = true;
    FStream->SetPosition(static_cast<int64_t>(FDataEnd));
    FStream->WriteBuffer(FWriteBuffer.data(), static_cast<int64_t>(FWrittenLen));
    FStream->SetSize(static_cast<int64_t>(FDataEnd + FWrittenLen));
    for (TDirRecord& record : added) FDirectory.push_back(std::move(record));
    FDataEnd = cdOffset;
  } catch (const Exception&) {
    // The old directory goes back behind the untouched data.
    FDirectory = before;
    if (touched) Quietly("TZipFile: restoring the directory", [&] {
      const TBytes tail = DirectoryTail();
      FStream->SetPosition(static_cast<int64_t>(FDataEnd));
      FStream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
      FStream->SetSize(static_cast<int64_t>(FDataEnd + tail.size()));
    });
    throw;
  }
  if (!gaps.empty()) CloseGaps(std::move(gaps));
}

void TZipFile::SetDurable(std::function<void()> ASync, TReplaceFile AReplace) {
  FSync = std::move(ASync);
  FReplace = std::move(AReplace);
}

namespace {

// An end record of ACount records, ACdSize bytes long from ACdOffset, without a comment.
std::array<uint8_t, 22> PlainEndRecord(size_t ACount, size_t ACdSize, uint64_t ACdOffset) {
  std::array<uint8_t, 22> e{};
  Put32(e.data(), 0x06054B50);
  Put16(e.data() + 8, static_cast<uint32_t>(ACount));
  Put16(e.data() + 10, static_cast<uint32_t>(ACount));
  Put32(e.data() + 12, static_cast<uint32_t>(ACdSize));
  Put32(e.data() + 16, static_cast<uint32_t>(ACdOffset));
  return e;
}

// The bytes of the entry whose directory record is ARaw, from its local header to the end of
// its data (and data descriptor); refused when the local header is not where it says.
uint64_t EntryLength(TStream* AStream, const TBytes& ARaw, const std::string& AName) {
  uint8_t local[30];
  const uint64_t offset = Get32(ARaw.data() + 42);
  AStream->SetPosition(static_cast<int64_t>(offset));
  AStream->ReadBuffer(local, 30);
  if (Get32(local) != 0x04034B50)
    throw EZipException("Invalid zip archive: \"" + AName + "\" has no local header where its record says");
  uint64_t length = 30 + uint64_t(Get16(local + 26)) + Get16(local + 28) + Get32(ARaw.data() + 20);
  if (Get16(ARaw.data() + 8) & 8) {  // a data descriptor follows, with or without its signature
    uint8_t sig[4];
    AStream->SetPosition(static_cast<int64_t>(offset + length));
    AStream->ReadBuffer(sig, 4);
    length += Get32(sig) == 0x08074B50 ? 16 : 12;
  }
  return length;
}

}  // namespace

// A change of a file that must survive a crash at any moment. The file holds, behind its
// data, the directory and end record that describe it; readers take the end record at the end
// of the file. Nothing of that changes until the new state is complete and on disk:
// 1. a copy of the current end record goes where the new end of the file will be, a single
//    small write that grows the file (the file now ends in the current state), synced;
// 2. end records that no longer end the file are wiped (a reader searching backwards must
//    not find them), and the added entries and the whole new directory go into the room
//    between the old end and the new one, synced;
// 3. the new end record goes over the copy (22 bytes within one disk sector), synced.
// A crash before 3 leaves the archive as it was; after it, as changed. Deleted and replaced
// entries leave only the directory: their data stays as dead bytes, as do old directories.
// When the dead bytes outgrow the live ones (a package saved whole, many re-stores),
// the archive is instead written anew beside the file without them and renamed over it, as
// saves are: an import costs the bytes it adds, and a rewrite is paid for by the dead bytes
// it drops; where the file cannot be replaced (a folder the process may not write in), the
// dead bytes stay. An archive with a comment is always rewritten (its end record is no fixed
// size).
void TZipFile::WriteDurable() {
  const std::vector<TDirRecord> before = FDirectory;
  const uint64_t beforeEnd = FDataEnd;
  size_t beforeCd = 0;
  for (const TDirRecord& record : before) beforeCd += record.Raw.size();
  try {
    DropDeletedRecords();
    const uint64_t size = static_cast<uint64_t>(FStream->GetSize());
    uint64_t live = 22;
    for (const TDirRecord& record : FDirectory)
      live += record.Raw.size() + 30 + Get16(record.Raw.data() + 28) + Get16(record.Raw.data() + 30) +
              Get32(record.Raw.data() + 20);
    // Appending leaves the old directory dead too: counted before, so that the file stays
    // within twice its live bytes after it (and the old end record, with a pad of under 22).
    const uint64_t dead = (size > live ? size - live : 0) + beforeCd;
    // Offsets stay 32-bit: appending behind dead bytes must not need zip64 fields.
    uint64_t grown = size + 2 * beforeCd + 1024;
    for (const TEntry& entry : FEntries)
      if (entry.Added) grown += entry.Data.size() + entry.Data.size() / 100 + 2 * entry.Name.size() + 1024;
    const bool tooLarge = grown >= 0xFFFFFFFFu;
    if ((!FComment.empty() || dead > live || tooLarge) && RewriteBeside()) return;
    if (!FComment.empty()) throw EZipException("an archive with a comment is only written anew, which cannot be done here");
    if (tooLarge) throw EZipException("the archive would need zip64 fields");
    uint64_t cdOffset = 0;
    std::vector<TDirRecord> records;
    BuildTail(size, records, cdOffset);
    const size_t cdRel = static_cast<size_t>(cdOffset - size);
    const size_t cdSize = FWrittenLen - 22 - cdRel;
    // The end record never straddles a disk sector, so that its one write lands whole.
    const uint64_t endAt = size + FWrittenLen - 22;
    const size_t pad = endAt % 512 > 512 - 22 ? static_cast<size_t>(512 - endAt % 512) : 0;
    const uint64_t newEnd = size + FWrittenLen + pad;

    // 1.
    const std::array<uint8_t, 22> current = PlainEndRecord(before.size(), beforeCd, beforeEnd);
    try {
      FStream->SetPosition(static_cast<int64_t>(newEnd - 22));
      FStream->WriteBuffer(current.data(), 22);
      FSync();
    } catch (const Exception&) {
      Quietly("TZipFile: cutting a failed write off", [&] { FStream->SetSize(static_cast<int64_t>(size)); });
      throw;
    }
    // 2. Every end record behind the current directory (its own, and those of changes cut
    // short before) is stale once the copy ends the file.
    const uint64_t beforeCdEnd = beforeEnd + beforeCd;
    if (beforeCdEnd < size) {
      TBytes region(static_cast<size_t>(size - beforeCdEnd));
      FStream->SetPosition(static_cast<int64_t>(beforeCdEnd));
      FStream->ReadBuffer(region.data(), static_cast<int64_t>(region.size()));
      static constexpr uint8_t wiped[4] = {0, 0, 0, 0};
      for (size_t i = 0; i + 4 <= region.size(); ++i)
        if (Get32(&region[i]) == 0x06054B50) {
          FStream->SetPosition(static_cast<int64_t>(beforeCdEnd + i));
          FStream->WriteBuffer(wiped, 4);
        }
    }
    FStream->SetPosition(static_cast<int64_t>(size));
    FStream->WriteBuffer(FWriteBuffer.data(), static_cast<int64_t>(cdRel));
    if (pad > 0) {
      const TBytes zeros(pad);
      FStream->WriteBuffer(zeros.data(), static_cast<int64_t>(pad));
    }
    FStream->WriteBuffer(FWriteBuffer.data() + cdRel, static_cast<int64_t>(cdSize));
    FSync();
    // 3.
    uint8_t* end = FWriteBuffer.data() + FWrittenLen - 22;
    Put32(end + 16, static_cast<uint32_t>(cdOffset + pad));
    FStream->SetPosition(static_cast<int64_t>(newEnd - 22));
    FStream->WriteBuffer(end, 22);
    FSync();
    for (TDirRecord& record : records) FDirectory.push_back(std::move(record));
    FDataEnd = cdOffset + pad;
  } catch (const Exception&) {
    FDirectory = before;
    FDataEnd = beforeEnd;
    throw;
  }
}

// The archive without its dead bytes, written beside the file and renamed over it: the live
// entries copied as they are, packed in the order of their data, then what WriteChanges adds.
// The file read is gone afterwards: the archive closes (see Flush). False when the file cannot
// be replaced, before anything is written.
bool TZipFile::RewriteBeside() {
  FReplaced = FReplace([&](TStream* ACopy) { WriteLiveTo(ACopy); });
  return FReplaced;
}

// The live entries copied to ACopy from its start, packed in the order of their data, then what
// WriteChanges adds; the archive goes on over its own stream.
void TZipFile::WriteLiveTo(TStream* ACopy) {
  std::vector<size_t> order(FDirectory.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return Get32(FDirectory[a].Raw.data() + 42) < Get32(FDirectory[b].Raw.data() + 42);
  });
  TStream* old = FStream;
  const std::vector<TDirRecord> kept = FDirectory;
  const uint64_t oldEnd = FDataEnd;
  std::vector<TDirRecord> records = kept;
  TBytes block;
  uint64_t at = 0;
  for (const size_t i : order) {
    const uint64_t length = EntryLength(old, kept[i].Raw, kept[i].Name);
    uint64_t from = Get32(kept[i].Raw.data() + 42);
    Put32(records[i].Raw.data() + 42, static_cast<uint32_t>(at));
    block.resize(static_cast<size_t>(std::min<uint64_t>(length, uint64_t(1) << 20)));
    for (uint64_t left = length; left > 0;) {
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, block.size()));
      old->SetPosition(static_cast<int64_t>(from));
      old->ReadBuffer(block.data(), n);
      ACopy->SetPosition(static_cast<int64_t>(at));
      ACopy->WriteBuffer(block.data(), n);
      from += uint64_t(n);
      at += uint64_t(n);
      left -= uint64_t(n);
    }
  }
  FStream = ACopy;
  FDirectory = std::move(records);
  FDataEnd = at;
  auto back = Finally([&] {
    FStream = old;
    FDirectory = kept;
    FDataEnd = oldEnd;
  });
  const TBytes tail = DirectoryTail();  // the copy is a complete archive before WriteChanges adds
  ACopy->SetPosition(static_cast<int64_t>(at));
  ACopy->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  WriteChanges();
}

void TZipFile::SaveCopy(TStream* ADest) {
  if (!ADest) throw EArgumentNilException("Dest");
  RequireChangeable();
  auto close = Finally([&] { ResetState(); });
  Compact();
  if (FZip) zip_discard(FZip);  // it only read the archive
  FZip = nullptr;
  FSource.reset();
  try {
    DropDeletedRecords();
    WriteLiveTo(ADest);
  } catch (const Exception& e) {
    throw EZipException("Cannot write the zip archive: " + e.Message());
  }
}

bool TZipFile::IsValid(TStream* stream) {
  if (!stream) return false;
  int64_t pos = 0;
  bool ok = false;
  try {
    pos = stream->GetPosition();
    if (stream->GetSize() > 0) {  // an empty stream would open as a new archive
      TZipFile z;
      z.Open(stream, zmRead);
      ok = true;
    }
  } catch (const Exception&) {
    ok = false;
  }
  try {
    stream->SetPosition(pos);
  } catch (const Exception&) {
  }
  return ok;
}

bool TZipFile::IsValid(const std::string& fileName) {
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    return IsValid(&fs);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace quorvel
