#pragma once
// Zip archives over libzip, read and written through a TStream (a file the archive opens
// itself, or the caller's stream). Indices count the live entries in directory order.
//
// Reading goes through libzip; writing changes the caller's stream in place. An archive file
// opened by name for writing is instead saved whole through TFile::Replace at every write, so
// that the file holds the old archive or the new one, never a part. Added entries are kept
// until Close, which appends them behind the file data as it stands and writes a directory
// without the deleted entries after them through minizip's add-in-zip mode; only then does the
// data move down over the deleted entries. A change costs the moved and added bytes, not a
// copy of the archive (minizip takes the entries deflated here, by one deflate state per
// thread that is reset between entries). Flush writes like Close and stays open on the
// archive as written, for a caller that changes it again soon. What minizip wrote is checked
// before the stream gets it (an archive that cannot be appended to safely is refused,
// unchanged); a close without changes writes nothing; a close that fails puts the directory
// that was valid before it back over the untouched data (the stream is never left without
// one, nor without an entry it had). An archive left without entries is the 22-byte
// end-of-central-directory record. A stream over a file that must survive a crash or a power
// cut at any moment (SetDurable) is instead only ever appended to behind its end record, which
// stays in force until the new one is complete and synced; dead bytes (deleted entries, old
// directories) are dropped by writing the archive anew beside the file once they outgrow the
// live ones.
// A zero-byte stream opens as a new, empty archive; a damaged one (also one whose directory
// disagrees with libzip's reading of it) never opens. Archives needing zip64 fields are read
// but not changed. Errors raise EZipException.
//
// Reading trusts no size in the archive: an entry is read up to the size its directory
// record declares (an entry that inflates to more is corrupt), declared sizes past
// GetMaxEntrySize are refused before anything is allocated, and an archive whose directory
// records share or overlap their data (a few bytes that inflate once per record) is
// refused when it is opened.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/io/Stream.h"

struct zip;

namespace quorvel {

enum class TZipMode : uint8_t { zmClosed, zmRead, zmReadWrite, zmWrite };
constexpr TZipMode zmClosed = TZipMode::zmClosed;
constexpr TZipMode zmRead = TZipMode::zmRead;
constexpr TZipMode zmReadWrite = TZipMode::zmReadWrite;
constexpr TZipMode zmWrite = TZipMode::zmWrite;

// Compression method numbers as stored in the archive.
enum class TZipCompression : uint16_t { zcStored = 0, zcDeflate = 8, zcDeflate64 = 9, zcBZIP2 = 12, zcLZMA = 14 };
constexpr TZipCompression zcStored = TZipCompression::zcStored;
constexpr TZipCompression zcDeflate = TZipCompression::zcDeflate;

// One entry's directory record. LocalHeaderOffset is known for entries already in the
// archive when it was opened (0 for entries added since).
struct TZipHeader {
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0;  // MS-DOS date (high word) and time (low word)
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;
  std::string FileName;
  TBytes ExtraField;
  std::string FileComment;
};

class TZipFile : public TObject {
public:
  TZipFile();
  ~TZipFile() override;  // closes (writing) an open archive; errors are swallowed

  // zmRead opens an existing file; zmWrite creates or empties it; zmReadWrite opens it or
  // creates it when missing.
  void Open(const std::string& fileName, TZipMode mode);
  // The stream is not owned; it must stay alive until Close.
  void Open(TStream* stream, TZipMode mode);
  void Close();
  // Writes the changes as Close does but stays open on the archive as written, so that the
  // next changes need not read its directory again. A failing write closes the archive.
  void Flush();
  // A file that must survive a crash or a power cut at any moment of a change: changes then
  // keep the file a complete archive, the old one or the new (see WriteDurable). ASync makes
  // what was written to the stream reach the disk; AReplace writes a whole new file beside the
  // stream's, through the stream it hands its argument, and renames it over the old one, or
  // answers false before writing anything when it cannot (a folder the process may not write
  // in). After such a rewrite the archive closes, as its file is gone.
  using TReplaceFile = std::function<bool(const std::function<void(TStream*)>&)>;
  void SetDurable(std::function<void()> ASync, TReplaceFile AReplace);
  // Writes the archive as changed (its live entries copied as they lie, then the added ones) to
  // ADest from its start, instead of to its own stream, which is only read; the archive then
  // closes. ADest must be readable and seekable. A save-as: nothing is held in memory but the
  // added entries.
  void SaveCopy(TStream* ADest);
  // What the entries added since the last write may take in the archive at most (0 when none
  // waits to be written).
  uint64_t GetUnwrittenSize() const { return FAddedBound; }
  // The entries added since the last write.
  size_t GetUnwrittenCount() const { return FAddedCount; }
  // Whether the stream still holds the archive as this object last wrote or read it (its
  // directory and end record unchanged): false once someone else wrote to it.
  bool IsCurrent() const;

  TZipMode GetMode() const { return FMode; }
  int32_t GetFileCount() const;
  std::vector<std::string> GetFileNames() const;
  std::string GetFileName(int32_t index) const;
  // Exact (case-sensitive) match; -1 when absent.
  int32_t IndexOf(std::string_view name) const;
  // Whether an entry of the name is there (what IndexOf tells, without finding its place).
  bool Contains(std::string_view name) const;

  // The data from the stream's position to its end becomes the entry; an entry of the same
  // name is replaced.
  void Add(TStream* data, const std::string& name, TZipCompression compression = zcDeflate);
  void Add(const TBytes& data, const std::string& name, TZipCompression compression = zcDeflate);
  void Add(const void* data, size_t size, const std::string& name, TZipCompression compression = zcDeflate);
  void AddFile(const std::string& fileName, const std::string& name, TZipCompression compression = zcDeflate);

  // The entry's data in a new memory stream at position 0 (the caller owns it).
  void Read(std::string_view name, TStream*& stream, TZipHeader& header);
  void Read(int32_t index, TStream*& stream, TZipHeader& header);
  void Read(std::string_view name, TBytes& bytes);
  void Read(int32_t index, TBytes& bytes);
  void Read(int32_t index, TBytes& bytes, TZipHeader& header);
  TZipHeader GetHeader(int32_t index) const;

  // Removes an entry; a name that is not in the archive changes nothing.
  void Delete(std::string_view name);
  void Delete(int32_t index);

  // The largest entry Read accepts (declared uncompressed size); DefaultMaxEntrySize unless
  // set. Values past MaxEntrySizeLimit raise EArgumentOutOfRangeException.
  static constexpr uint64_t DefaultMaxEntrySize = uint64_t(1) << 30;
  static constexpr uint64_t MaxEntrySizeLimit = uint64_t(1) << 40;
  uint64_t GetMaxEntrySize() const { return FMaxEntrySize; }
  void SetMaxEntrySize(uint64_t value);
  // Entries opened by Read and not yet closed (0 whenever no Read is running).
  int32_t GetOpenEntryCount() const { return FOpenEntries; }

  static bool IsValid(const std::string& fileName);
  static bool IsValid(TStream* stream);
  // Directory records that writes of archives have put out while a TCounting lives, all
  // archives together (work a test can count).
  static uint64_t DirectoryRecordsWritten();
  // Names that GetFileNames calls have handed out while a TCounting lives, all archives together.
  static uint64_t NamesListed();
  // Entries that deletes have moved to another place in the list of entries while a TCounting
  // lives, all archives together.
  static uint64_t EntriesMoved();

  struct Source;  // the libzip source over the stream (internal)

private:
  void RequireOpen(const char* what) const;
  void RequireWritable() const;
  // The place in FEntries of the live entry at index (the dead ones go first).
  uint64_t ZipIndex(int32_t index) const;
  // The place in FEntries of the first entry of the name, dead ones left where they are; -1 when absent.
  int64_t PlaceOf(std::string_view name) const;
  TZipHeader HeaderAt(size_t place) const;
  TZipHeader LibzipHeaderAt(size_t place) const;
  void ReadAt(size_t place, TBytes& bytes, TZipHeader& header);
  void DeleteAt(size_t place);
  void Refresh();
  void OpenReader();
  void EnsureReader();
  void ReadDirectoryOffsets();
  void CheckOverlappingRecords();
  [[noreturn]] void RaiseZip(const std::string& what) const;

  zip* FZip = nullptr;
  std::unique_ptr<Source> FSource;
  TStream* FStream = nullptr;  // the caller's stream, borrowed from Open to Close; else FOwnedStream's
  std::unique_ptr<TStream> FOwnedStream;
  TZipMode FMode = zmClosed;
  struct TEntry {
    std::string Name;
    int64_t ZipIndex = -1;  // libzip's index (while libzip has read the archive)
    bool Added = false;     // added since the archive was opened or flushed
    uint32_t Offset = 0;    // of its local header, for an entry of the directory read (not Added)
    TBytes Data;            // the added entry's data
    TZipCompression Compression = zcDeflate;
    uint64_t Serial = 0;    // grows in directory order: an entry's place is found by it
    bool Dead = false;      // deleted: it leaves the list at the next Compact
  };
  // The entries, in directory order. One deleted at either end leaves at once; one inside is
  // marked dead and they all leave together when indices or a write need the list whole, so
  // that replacing N entries one by one costs no square of the archive's size.
  mutable std::deque<TEntry> FEntries;
  mutable size_t FDead = 0;
  void Compact() const;
  // The entries' serials by name (most names once; an archive read may hold two of one).
  std::unordered_multimap<std::string, uint64_t> FByName;
  uint64_t FNextSerial = 0;
  // What the added entries may take in the archive at most (see Add), kept as they change.
  uint64_t FAddedBound = 0;
  size_t FAddedCount = 0;
  static uint64_t AddedBound(const TEntry& AEntry);
  void ListEntry(TEntry&& AEntry);
  void ForgetEntries();
  // The place of the entry of serial ASerial, which is listed.
  size_t PositionOf(uint64_t ASerial) const;
  // The central directory as read (one raw record per entry), where the file data ends and
  // the archive comment: what in-place writing works on.
  struct TDirRecord {
    std::string Name;
    TBytes Raw;
  };
  std::vector<TDirRecord> FDirectory;
  uint64_t FDataEnd = 0;
  TBytes FComment;
  bool FZip64 = false;                  // some record needs zip64 fields
  // Entries of the opened archive to remove at Close, by the offset of their local header:
  // an archive may hold two entries of one name, and deleting one keeps the other.
  std::vector<uint32_t> FDeleted;
  bool FChanged = false;
  void RequireChangeable() const;
  void WriteChanges();
  void WriteOut();
  std::string FFileName;  // the archive file opened for writing, "" for a caller's stream
  struct TGap {
    uint32_t Offset;
    uint32_t Span;
  };
  // The data spans of the entries whose local headers lie at AOffsets (those without a record
  // give none), each up to the next record's header or the end of the data.
  std::vector<TGap> SpansOf(const std::vector<uint32_t>& AOffsets) const;
  void DropDeletedRecords();
  void NoteEntryOffsets();
  void CloseGaps(std::vector<TGap> AGaps);
  TBytes DirectoryTail(bool AComment = true) const;
  TBytes DirectoryTail(bool AComment, uint64_t ACdOffset) const;
  TBytes EndRecord(size_t ACdSize, bool AComment = true) const;
  TBytes EndRecord(size_t ACdSize, bool AComment, uint64_t ACdOffset) const;
  void BuildTail(uint64_t ABase, std::vector<TDirRecord>& AAdded, uint64_t& ACdOffset);
  void WriteDurable();
  bool RewriteBeside();
  void WriteLiveTo(TStream* ACopy);
  std::function<void()> FSync;  // set: the stream is a file that must survive crashes
  TReplaceFile FReplace;
  bool FReplaced = false;  // the last write replaced the file
  TBytes FWriteBuffer;  // what the writes build before it goes to the stream (kept when small)
  size_t FWrittenLen = 0;  // of it, what the last write put behind the data
  std::vector<TDirRecord> WrittenDirectory(size_t ALen, uint64_t ABase, uint64_t& ACdOffset) const;
  void ResetState();
  std::vector<std::pair<std::string, uint32_t>> FOffsets;  // local-header offsets at open
  struct TRecordSpan {
    uint64_t Offset;          // of the local header
    uint64_t CompressedSize;
    int32_t Record;           // position in the central directory
  };
  std::vector<TRecordSpan> FSpans;  // every directory record read at open
  uint64_t FMaxEntrySize = DefaultMaxEntrySize;
  int32_t FOpenEntries = 0;
};

}  // namespace quorvel
