/*
 * Tests TZipFile's reading and writing of zip archives on files, memory streams, a counting stream
 * and a stream whose writes fail, and checks the results with python's zipfile and libzip's
 * consistency check where they are available. The fixture gives each test a fresh temporary
 * directory and three fixed contents A, B and C, and WriteThree builds the three-entry archive
 * that most tests start from. The tests cover deletes and the offsets they shift, empty 22-byte
 * archives, updates that keep the bytes before the old directory, damaged or hostile archives that
 * must raise EZipException, entry size limits, Flush and IsCurrent, duplicate names, archive
 * comments, and the name index.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/ZLib.h"
#include "framework/io/ZipFile.h"
#include "tests/support/CountingStream.h"

#include <sys/stat.h>
#include <zip.h>

namespace quorvel {
namespace {

// The system interpreter first: version-manager shims cost a second per start.
const std::string& Python() {
  // Worked out once, on the first call: /usr/bin/python3 is tried first, then python3 from PATH,
  // and the first that can import zipfile is kept.
  static const std::string python = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (std::system((std::string(candidate) + " -c 'import zipfile' >/dev/null 2>&1").c_str()) == 0) return std::string(candidate);
    // An empty path means no usable interpreter, so HavePython is false and the python checks are
    // skipped.
    return std::string();
  }();
  return python;
}

bool HavePython() { return !Python().empty(); }

// Another zip reader's verdict: python's zipfile tests every entry's CRC.
bool PythonZipTestPasses(const std::string& path) {
  // `python -m zipfile -t` exits with 0 only when every entry reads back; its output is discarded,
  // and only the exit status counts.
  return std::system((Python() + " -m zipfile -t '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// Deterministic lowercase text: the same n and seed give the same bytes, so tests rebuild expected
// contents by calling it again; for example, seed 1 starts "b" (1 % 26) then "e" (1 + 3).
TBytes Text(size_t n, char seed) {
  // Grown by appending: g++ 12 at -O3 misreads the bounds of an indexed fill here.
  TBytes b;
  b.reserve(n);
  // The i / 11 term shifts the pattern every eleven bytes, so the text compresses without being a
  // single short repeat.
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>('a' + (seed + i * 3 + i / 11) % 26));
  return b;
}

class ZipFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
    // buffer.
    std::string tmpl = testing::TempDir() + "quorvel-zip-XXXXXX";
    // An ASSERT in SetUp stops the test before it can use an empty Dir.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
  }
  // Removes the directory and every archive the test wrote.
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string PathOf(const std::string& name) const { return Dir + "/" + name; }

  // models/a.json (deflated), textures/b.png (stored), c.txt (deflated).
  void WriteThree(const std::string& path) {
    TZipFile z;
    z.Open(path, zmWrite);
    // No method is given, so this uses Add's default, which HeadersTellStoredFromDeflated shows to
    // be deflate (method 8).
    z.Add(A, "models/a.json");
    z.Add(B, "textures/b.png", zcStored);
    // The stream overload reads c from its current position; the stream must outlive the Add.
    TBytesStream c(C);
    z.Add(&c, "c.txt", zcDeflate);
    // Close writes the directory and the end record, so the file is complete only after it.
    z.Close();
  }

  std::string Dir;
  // 5000, 3000 and 7000 bytes; the header test checks these sizes against UncompressedSize.
  const TBytes A = Text(5000, 1), B = Text(3000, 2), C = Text(7000, 3);
};

TEST_F(ZipFiles, DeletingOneOfThreeKeepsTheOthersReadableElsewhereToo) {
  // The archive is written again for every victim, so each delete starts from the same three
  // entries.
  for (const char* victim : {"models/a.json", "textures/b.png", "c.txt"}) {
    SCOPED_TRACE(victim);
    const std::string path = PathOf("three.zip");
    WriteThree(path);
    std::vector<TZipHeader> before;
    {
      TZipFile z;
      z.Open(path, zmRead);
      // The offsets before the delete are the reference for the shift checked below.
      for (int i = 0; i < 3; ++i) before.push_back(z.GetHeader(i));
    }
    EXPECT_EQ(before[0].LocalHeaderOffset, 0u);
    {
      TZipFile z;
      z.Open(path, zmReadWrite);
      z.Delete(victim);
      z.Delete("not/there");  // absent names change nothing
      EXPECT_EQ(z.GetFileCount(), 2);
      z.Close();
    }
    TZipFile z;
    z.Open(path, zmRead);
    // Maps the victim's first letter to its index in the original order: m to 0, t to 1, c to 2.
    const int removed = victim[0] == 'm' ? 0 : victim[0] == 't' ? 1 : 2;
    std::vector<std::string> expected = {"models/a.json", "textures/b.png", "c.txt"};
    expected.erase(expected.begin() + removed);
    ASSERT_EQ(z.GetFileNames(), expected);
    // The span is the distance from the removed entry's local header to the next one's; deleting
    // the last entry moves nothing, so its span is 0.
    const uint32_t span = removed == 2 ? 0 : before[removed + 1].LocalHeaderOffset - before[removed].LocalHeaderOffset;
    const TBytes* contents[] = {&A, &B, &C};
    // i walks the original three entries and k the survivors, whose names are in expected.
    for (int i = 0, k = 0; i < 3; ++i) {
      if (i == removed) continue;
      TStream* s = nullptr;
      TZipHeader h;
      z.Read(expected[static_cast<size_t>(k)], s, h);
      // Read hands back a stream that the caller frees, so it is wrapped at once.
      std::unique_ptr<TStream> owned(s);
      ASSERT_EQ(s->GetSize(), static_cast<int64_t>(contents[i]->size()));
      EXPECT_EQ(s->GetPosition(), 0);
      TBytes back(contents[i]->size());
      s->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
      EXPECT_EQ(back, *contents[i]);
      // Later entries move down by the removed entry's span.
      EXPECT_EQ(h.LocalHeaderOffset, before[i].LocalHeaderOffset - (i > removed ? span : 0));
      // CRC-32 with a starting value of 0, as zip stores it.
      EXPECT_EQ(h.CRC32, Crc32(0, contents[i]->data(), contents[i]->size()));
      ++k;
    }
    z.Close();
    // The outside check runs only where python3 with zipfile was found.
    if (HavePython()) {
      EXPECT_TRUE(PythonZipTestPasses(path));
    }
  }
}

TEST_F(ZipFiles, EmptyArchivesStayValid22ByteFiles) {
  const std::string path = PathOf("empty.zip");
  { TFileStream touch(path, fmCreate); }
  {
    // The zero-byte file was created just above by opening a TFileStream with fmCreate and closing
    // it.
    TZipFile z;  // a zero-byte file opens as a new archive
    z.Open(path, zmReadWrite);
    EXPECT_EQ(z.GetFileCount(), 0);
    z.Close();
  }
  // 22 bytes is the size of a zip end record with no entries and no comment.
  EXPECT_EQ(std::filesystem::file_size(path), 22u);
  {
    TZipFile z;
    z.Open(path, zmReadWrite);
    z.Add(TBytes{1, 2, 3}, "x.bin");
    z.Close();
  }
  // The added entry lands between the start of the file and the end record.
  EXPECT_GT(std::filesystem::file_size(path), 22u);
  {
    TZipFile z;
    z.Open(path, zmReadWrite);
    z.Delete("x.bin");
    z.Close();  // libzip would delete the file here
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  // Deleting the only entry brings the file back to the bare 22-byte end record.
  EXPECT_EQ(std::filesystem::file_size(path), 22u);
  TZipFile z;
  z.Open(path, zmRead);
  EXPECT_EQ(z.GetFileCount(), 0);
  z.Close();
  // IsValid takes a path and answers without throwing.
  EXPECT_TRUE(TZipFile::IsValid(path));
  if (HavePython()) {
      EXPECT_TRUE(PythonZipTestPasses(path));
    }

  // Never-existing file in zmReadWrite and zmWrite: created, left as an empty archive.
  for (TZipMode mode : {zmReadWrite, zmWrite}) {
    // The modes write to different files, so neither sees the other's result.
    const std::string fresh = PathOf(mode == zmWrite ? "w.zip" : "rw.zip");
    TZipFile n;
    n.Open(fresh, mode);
    n.Close();
    EXPECT_EQ(std::filesystem::file_size(fresh), 22u);
  }
}

TEST_F(ZipFiles, MemoryStreamArchiveWorksLikeTheAssetPackagesUseIt) {
  TMemoryStream archive;
  for (int round = 0; round < 3; ++round) {  // open, change, close on every operation
    TZipFile z;
    // The same memory stream is opened as an archive in each round, without any file.
    z.Open(&archive, zmReadWrite);
    const std::string name = "group" + std::to_string(round) + "/asset.json";
    // In every round this name is not yet present, so the delete changes nothing and the Add that
    // follows creates the entry.
    z.Delete(name);
    TBytesStream data(Text(1000 + round, static_cast<char>(round)));
    z.Add(&data, name, zcDeflate);
    z.Close();
    // Close leaves the stream at position 0.
    EXPECT_EQ(archive.GetPosition(), 0);
  }
  TZipFile z;
  z.Open(&archive, zmReadWrite);
  EXPECT_EQ(z.GetFileCount(), 3);
  // Index 1, because the entries were added in the order of the rounds 0, 1 and 2.
  EXPECT_EQ(z.IndexOf("group1/asset.json"), 1);
  EXPECT_EQ(z.IndexOf("GROUP1/asset.json"), -1);  // exact names
  z.Add(TBytes{7}, "group1/asset.json");           // same name replaces
  EXPECT_EQ(z.GetFileCount(), 3);
  z.Close();
  // The same object opens again after Close, this time read-only.
  z.Open(&archive, zmRead);
  TBytes back;
  z.Read("group1/asset.json", back);
  EXPECT_EQ(back, TBytes{7});
  z.Close();
  // Saves the stream's bytes to a file, because the python check reads a path.
  archive.SaveToFile(PathOf("mem.zip"));
  if (HavePython()) {
      EXPECT_TRUE(PythonZipTestPasses(PathOf("mem.zip")));
    }
}

TEST_F(ZipFiles, HeadersTellStoredFromDeflated) {
  const std::string path = PathOf("h.zip");
  WriteThree(path);
  TZipFile z;
  z.Open(path, zmRead);
  const struct {
    const char* Name;
    uint16_t Method;
    size_t Size;
  } cases[] = {{"models/a.json", 8, 5000}, {"textures/b.png", 0, 3000}, {"c.txt", 8, 7000}};
  for (const auto& c : cases) {
    const TZipHeader h = z.GetHeader(z.IndexOf(c.Name));
    EXPECT_EQ(h.CompressionMethod, c.Method) << c.Name;
    EXPECT_EQ(h.UncompressedSize, c.Size) << c.Name;
    EXPECT_EQ(h.FileName, c.Name);
    // The length field matches the name's byte count.
    EXPECT_EQ(h.FileNameLength, std::strlen(c.Name));
    if (c.Method == 0) {
      EXPECT_EQ(h.CompressedSize, c.Size);
    } else {
      // Stored entries keep their size, and Text's data deflates to less than its size.
      EXPECT_LT(h.CompressedSize, c.Size);
    }
    // Every entry carries a nonzero modification time.
    EXPECT_NE(h.ModifiedDateTime, 0u);
  }
}

TEST_F(ZipFiles, ReadsArchivesWrittenByAnotherZipWriter) {
  if (!HavePython()) GTEST_SKIP() << "python3 missing";
  const std::string path = PathOf("py.zip");
  // Writes 'hello ' x 1000 = 6000 bytes deflated, and the 256 byte values 0 to 255 stored, in that
  // order.
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "  z.writestr('dir/deflated.txt','hello '*1000, compress_type=zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('stored.bin', bytes(range(256)), compress_type=zipfile.ZIP_STORED)\n";
  const std::string py = PathOf("make.py");
  TFile::WriteAllText(py, script);
  // The script gets the archive path as sys.argv[1]; a nonzero exit means python failed to write
  // it.
  ASSERT_EQ(std::system((Python() + " '" + py + "' '" + path + "'").c_str()), 0);
  TZipFile z;
  z.Open(path, zmRead);
  ASSERT_EQ(z.GetFileNames(), (std::vector<std::string>{"dir/deflated.txt", "stored.bin"}));
  TBytes b;
  z.Read("stored.bin", b);
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b[255], 255);
  // Index 0 is dir/deflated.txt, so 6000 bytes come back; b is refilled by each Read.
  z.Read(0, b);
  EXPECT_EQ(b.size(), 6000u);
}

TEST_F(ZipFiles, DamagedArchivesRaiseZipExceptionsAndNeverCrash) {
  const std::string path = PathOf("good.zip");
  WriteThree(path);
  const TBytes good = TFile::ReadAllBytes(path);

  // Every cut either fails to open or fails to read, never crashes or succeeds silently wrong.
  for (size_t len = 0; len < good.size(); len += 37) {
    // Cuts at lengths 0, 37, 74 and so on, up to the last multiple of 37 below the full size.
    TBytesStream cut(TBytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(len)));
    TZipFile z;
    try {
      z.Open(&cut, zmRead);
    } catch (const EZipException&) {
      continue;
    }
    // Each cut that opens fails this check, except length 0.
    EXPECT_EQ(len, 0u) << "a truncated archive opened at length " << len;  // 0 bytes = new archive
  }

  // WriteThree writes no comment, so the end record is the file's last 22 bytes.
  const size_t eocd = good.size() - 22;
  // The little-endian 32-bit field at offset 16 of the end record is where the central directory
  // starts.
  const size_t cd = good[eocd + 16] | (good[eocd + 17] << 8) | (good[eocd + 18] << 16) | (size_t{good[eocd + 19]} << 24);
  const struct {
    const char* Name;
    size_t At;
  } cases[] = {
      {"end record signature", eocd},
      {"central directory offset", eocd + 16},
      {"central directory entry signature", cd},
      {"central directory name length", cd + 29},
      {"local header name length", 26},
  };
  for (const auto& c : cases) {
    TBytes bad = good;
    bad[c.At] ^= 0xFF;
    TBytesStream s(bad);
    TZipFile z;
    bool raised = false;
    try {
      z.Open(&s, zmRead);
      // Every entry is read as well, because some of these damages surface only when an entry's
      // data is read, not when the archive is opened.
      for (int i = 0; i < z.GetFileCount(); ++i) {
        TBytes out;
        z.Read(i, out);
      }
    } catch (const EZipException& e) {
      raised = true;
      // The exception carries a message.
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_TRUE(raised) << c.Name;
  }

  // Damaged entry data: the archive opens, reading that entry raises.
  {
    TZipFile z;
    z.Open(path, zmRead);
    // The offset of models/a.json's local header, taken from the intact file before z is closed.
    const uint32_t off = z.GetHeader(0).LocalHeaderOffset;
    z.Close();
    TBytes bad = good;
    // 30 is the fixed part of a local header, so this changes the byte 40 past the name with XOR
    // 0x5A.
    bad[off + 30 + std::strlen("models/a.json") + 40] ^= 0x5A;
    TBytesStream s(bad);
    z.Open(&s, zmRead);
    TBytes out;
    EXPECT_THROW(z.Read("models/a.json", out), EZipException);
    z.Read("textures/b.png", out);  // the others stay readable
    EXPECT_EQ(out, B);
  }

  // A fixed seed gives the same 4096 bytes on every run.
  std::mt19937 rng(5);
  TBytes garbage(4096);
  for (auto& g : garbage) g = static_cast<uint8_t>(rng());
  TBytesStream gs(garbage);
  TZipFile z;
  EXPECT_THROW(z.Open(&gs, zmRead), EZipException);
  // IsValid answers false for streams and paths it cannot open as archives, without throwing.
  EXPECT_FALSE(TZipFile::IsValid(&gs));
  EXPECT_FALSE(TZipFile::IsValid(PathOf("missing.zip")));
  EXPECT_TRUE(TZipFile::IsValid(path));
}

// ---- Reading that trusts no size in the archive ------------------------------------------

const std::string ZipCorpus = std::string(QUORVEL_TEST_DATA_DIR) + "/../fuzz/corpus/zip";

// Offset of the central directory record of `name` and of its local header.
struct TRecordAt {
  // Byte offsets into the archive; both stay 0 when no record is found.
  size_t Central = 0, Local = 0;
};
TRecordAt FindRecord(const TBytes& zip, const std::string& name) {
  // Scans for the central directory signature PK\1\2, stopping where a 46-byte fixed record no
  // longer fits.
  for (size_t p = 0; p + 46 <= zip.size(); ++p) {
    if (zip[p] != 'P' || zip[p + 1] != 'K' || zip[p + 2] != 1 || zip[p + 3] != 2) continue;
    // The name length is the little-endian 16-bit field at offset 28; the shift binds tighter than
    // |, so this is low | high << 8.
    const size_t nameLen = zip[p + 28] | zip[p + 29] << 8;
    // The name starts right after the 46-byte fixed part, and the first record whose name matches
    // is taken.
    if (std::string(reinterpret_cast<const char*>(&zip[p + 46]), nameLen) != name) continue;
    // The local header offset is the 32-bit field at offset 42 of the record.
    return {p, size_t(zip[p + 42] | zip[p + 43] << 8 | zip[p + 44] << 16 | size_t(zip[p + 45]) << 24)};
  }
  // A missing record fails the test but still returns zero offsets, so the caller goes on and
  // reports its own failures too.
  ADD_FAILURE() << "no record for " << name;
  return {};
}

void Put32(TBytes& bytes, size_t at, uint32_t value) {
  // Writes the value little-endian, lowest byte first, over the four bytes at at.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What older versions left when an update written in place over the directory was cut short:
// the entries, and part of a new entry where the directory was. Refused, saying so.
TEST_F(ZipFiles, AnArchiveCutShortWhileWrittenSaysSo) {
  const std::string path = PathOf("good.zip");
  WriteThree(path);
  const TBytes good = TFile::ReadAllBytes(path);
  const size_t eocd = good.size() - 22;
  // The directory's start, read from the end record at offset 16.
  const size_t cd = good[eocd + 16] | (good[eocd + 17] << 8) | (good[eocd + 18] << 16) | (size_t{good[eocd + 19]} << 24);
  // Everything up to the directory is kept and the directory is dropped, so the entries survive
  // with nothing to list them.
  TBytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(cd));
  // Appends the file's first 100 bytes, which begin with the first entry's local header.
  cut.insert(cut.end(), good.begin(), good.begin() + 100);  // the start of a new entry
  TBytesStream stream(cut);
  TZipFile z;
  try {
    z.Open(&stream, zmRead);
    ADD_FAILURE() << "opened";
  } catch (const EZipException& e) {
    // The whole message is compared, so rewording it breaks this test.
    EXPECT_EQ(std::string(e.what()),
              "Invalid zip archive: Not a zip archive (it holds entries but no directory ends it, as when writing it "
              "was cut short)");
  }
}

TEST_F(ZipFiles, EntriesAreReadExactlyToTheirDeclaredSize) {
  const TBytes big = Text(5000, 3);
  TBytesStream archive;
  {
    TZipFile z;
    z.Open(&archive, zmWrite);
    // The first two entries hold the same 5000 bytes, one deflated and one stored, so only the
    // method differs between the cases.
    z.Add(big, "deflated.txt");
    z.Add(big, "stored.txt", zcStored);
    z.Add(C, "other.txt");
    z.Close();
  }
  const TBytes good = archive.GetBytes();
  struct TCase {
    const char* Entry;
    uint32_t Declared;
    const char* Message;
  } cases[] = {
      {"deflated.txt", 4000, "more data than the 4000 bytes declared"},
      {"stored.txt", 4999, "more data than the 4999 bytes declared"},
      {"deflated.txt", 6000, "5000 bytes of 6000 declared"},
      {"deflated.txt", 0, "more data than the 0 bytes declared"},
  };
  for (const TCase& c : cases) {
    TBytes bad = good;
    const TRecordAt at = FindRecord(bad, c.Entry);
    // Offset 24 of a directory record and offset 22 of a local header hold the uncompressed size;
    // both are changed, so the two records agree and only the data itself disagrees with them.
    Put32(bad, at.Central + 24, c.Declared);
    Put32(bad, at.Local + 22, c.Declared);
    TBytesStream s(bad);
    TZipFile z;
    z.Open(&s, zmRead);
    // The header reports the declared size, not the real one.
    EXPECT_EQ(z.GetHeader(z.IndexOf(c.Entry)).UncompressedSize, c.Declared);
    // A sentinel that a failed read must leave as it is.
    TBytes out = {7, 7};
    try {
      z.Read(c.Entry, out);
      ADD_FAILURE() << c.Entry << " declared " << c.Declared << ": no exception";
    } catch (const EZipException& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Entry), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, (TBytes{7, 7})) << "a failed read leaves the caller's bytes alone";
    EXPECT_EQ(z.GetOpenEntryCount(), 0) << "the entry is closed after the failure";
    z.Read("other.txt", out);  // the archive stays usable
    EXPECT_EQ(out, C);
  }
}

TEST_F(ZipFiles, DeclaredSizesPastTheLimitAreRefusedBeforeReading) {
  TBytesStream archive;
  {
    TZipFile z;
    z.Open(&archive, zmWrite);
    z.Add(Text(5000, 1), "a.txt");
    z.Close();
  }
  TZipFile z;
  z.Open(&archive, zmRead);
  // A new archive object starts with the default limit.
  EXPECT_EQ(z.GetMaxEntrySize(), TZipFile::DefaultMaxEntrySize);
  TBytes out;
  // 4999 is one byte under the entry's declared 5000.
  z.SetMaxEntrySize(4999);
  try {
    z.Read("a.txt", out);
    ADD_FAILURE() << "no exception";
  } catch (const EZipException& e) {
    EXPECT_NE(std::string(e.what()).find("declared size 5000 is larger than the limit 4999"), std::string::npos) << e.what();
  }
  // The refused entry is not left open.
  EXPECT_EQ(z.GetOpenEntryCount(), 0);
  // The limit is inclusive: a declared size equal to it is read.
  z.SetMaxEntrySize(5000);
  z.Read("a.txt", out);
  EXPECT_EQ(out, Text(5000, 1));
  // Refused above MaxEntrySizeLimit, and the previous setting of 5000 is kept.
  EXPECT_THROW(z.SetMaxEntrySize(TZipFile::MaxEntrySizeLimit + 1), EArgumentOutOfRangeException);
  EXPECT_EQ(z.GetMaxEntrySize(), 5000u);
  z.Close();

  // 1,678 bytes holding one bzip2 entry of 2 GiB of zeros: refused by its declared size, from
  // memory and from a file, without inflating anything.
  const std::string bomb = ZipCorpus + "/regress-bzip2-2gib-zeros.zip";
  // The same file is opened once from memory and once by path; the memory copy is read in both
  // iterations but used only in the first.
  for (bool fromFile : {false, true}) {
    TBytesStream memory(TFile::ReadAllBytes(bomb));
    TZipFile zip;
    if (fromFile)
      zip.Open(bomb, zmRead);
    else
      zip.Open(&memory, zmRead);
    ASSERT_EQ(zip.GetFileCount(), 1);
    // 0x80000000 is 2 GiB, the entry's declared uncompressed size.
    EXPECT_EQ(zip.GetHeader(0).UncompressedSize, 0x80000000u);
    try {
      zip.Read(0, out);
      ADD_FAILURE() << "no exception";
    } catch (const EZipException& e) {
      // zip is a fresh object, so the default limit applies, and the message names it as
      // 1073741824.
      EXPECT_NE(std::string(e.what()).find("declared size 2147483648 is larger than the limit 1073741824"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(zip.GetOpenEntryCount(), 0);
  }
}

TEST_F(ZipFiles, ArchivesWhoseRecordsShareDataAreRefusedWhenOpened) {
  struct TCase {
    const char* File;
    const char* Message;
  } cases[] = {
      {"two-records-one-entry.zip", "directory records 0 and 1 overlap"},
      {"regress-1000-records-one-entry.zip", "overlap"},  // 1,000 x 1 MiB from 1 KiB of deflate
  };
  for (const TCase& c : cases) {
    const std::string path = ZipCorpus + "/" + c.File;
    // One object serves both failed opens and the sound archive afterwards, so a failed Open must
    // leave it reusable.
    TZipFile z;
    for (bool fromFile : {false, true}) {
      TBytesStream memory(TFile::ReadAllBytes(path));
      try {
        if (fromFile)
          z.Open(path, zmRead);
        else
          z.Open(&memory, zmRead);
        ADD_FAILURE() << c.File << ": opened";
      } catch (const EZipException& e) {
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      }
      // A refused Open leaves the object closed with no entries.
      EXPECT_EQ(z.GetMode(), zmClosed);
      EXPECT_EQ(z.GetFileCount(), 0);
    }
    EXPECT_FALSE(TZipFile::IsValid(path)) << c.File;
    // The same object opens a sound archive afterwards.
    z.Open(ZipCorpus + "/two-entries.zip", zmRead);
    // The sound archive in the corpus holds two entries.
    EXPECT_EQ(z.GetFileCount(), 2);
  }
}

TEST_F(ZipFiles, MisuseRaisesClearErrors) {
  const std::string path = PathOf("m.zip");
  WriteThree(path);
  TZipFile z;
  TBytes out;
  // Reading before any Open raises an exception.
  EXPECT_THROW(z.Read("c.txt", out), EZipException);  // closed
  z.Open(path, zmRead);
  // Adding and deleting in zmRead both raise exceptions.
  EXPECT_THROW(z.Add(TBytes{1}, "new"), EZipException);  // read-only
  EXPECT_THROW(z.Delete("c.txt"), EZipException);
  try {
    // Names are matched exactly, and the error names the entry that was asked for.
    z.Read("C.TXT", out);
    FAIL();
  } catch (const EZipException& e) {
    EXPECT_NE(std::string(e.what()).find("C.TXT"), std::string::npos);
  }
  // Three entries give indexes 0 to 2, so 3 and -1 are both out of range.
  EXPECT_THROW(z.Read(3, out), EZipException);
  EXPECT_THROW(z.Read(-1, out), EZipException);
  z.Close();
  EXPECT_EQ(z.GetMode(), zmClosed);
  // A missing file raises the open error of the file layer, not a zip exception.
  EXPECT_THROW(z.Open(PathOf("none.zip"), zmRead), EFOpenError);

  // A stream that cannot be written: the failure surfaces at Close, the data stays intact.
  const TBytes before = TFile::ReadAllBytes(path);
  {
    // The file opens read-only, yet Open in zmReadWrite and the Add both succeed; only Close,
    // which writes, fails.
    TFileStream ro(path, fmOpenRead);
    TZipFile w;
    w.Open(&ro, zmReadWrite);
    w.Add(TBytes{1, 2}, "more.bin");
    EXPECT_THROW(w.Close(), EZipException);
    // The object ends closed even though Close threw.
    EXPECT_EQ(w.GetMode(), zmClosed);
  }
  // The file on disk is left byte for byte as it was.
  EXPECT_EQ(TFile::ReadAllBytes(path), before);
}


// libzip's strict consistency check, and the entries it reads.
std::vector<std::pair<std::string, TBytes>> CheckedEntries(const TBytes& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // A freep of 0 means libzip does not free archive's buffer, which must outlive za.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  std::vector<std::pair<std::string, TBytes>> out;
  // On failure libzip leaves the source to the caller, so it is freed here; on success zip_close
  // frees it.
  if (!za) {
    ADD_FAILURE() << "ZIP_CHECKCONS: " << zip_error_strerror(&error);
    zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  // Entries are collected in directory order, so comparing with an expected vector checks the
  // order too.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, which zip_fread must fill completely.
    TBytes data(st.size);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_close(za);
  zip_error_fini(&error);
  return out;
}

// A memory stream whose write fails once, when a byte budget is spent (a full disk that
// someone then clears).
class TBudgetStream : public TMemoryStream {
public:
  // The bytes still allowed; the default means no limit.
  int64_t Budget = INT64_MAX;
  int64_t Write(const void* buffer, int64_t count) override {
    // A write larger than what is left fails as a whole and writes nothing; one exactly equal to
    // it succeeds.
    if (count > Budget) {
      // Reset before the throw, so only one write fails and later writes succeed.
      Budget = INT64_MAX;
      throw EWriteError("write budget spent");
    }
    Budget -= count;
    return TMemoryStream::Write(buffer, count);
  }
};

TBytes StreamBytesOf(TMemoryStream& s) {
  // Copies the whole memory, whatever the stream's position.
  const auto* p = static_cast<const uint8_t*>(s.GetMemory());
  return TBytes(p, p + s.GetSize());
}

TEST_F(ZipFiles, ChangesAreWrittenInPlaceBehindTheUntouchedData) {
  TMemoryStream archive;
  std::vector<std::pair<std::string, TBytes>> expected;
  TBytes before;
  // The directory offset of the previous round's archive; 0 in the first round, so nothing is
  // compared then.
  uint32_t dataEnd = 0;
  for (int i = 0; i < 6; ++i) {
    TZipFile z;
    z.Open(&archive, zmReadWrite);
    // Entry 3's name holds a non-ASCII letter, which libzip must read back unchanged.
    const std::string name = "g/" + std::to_string(i) + (i == 3 ? " ä.bin" : ".bin");
    // Odd entries are stored and even ones deflated.
    z.Add(Text(3000 + i, static_cast<char>(i)), name, i % 2 ? zcStored : zcDeflate);
    z.Close();
    const TBytes after = StreamBytesOf(archive);
    // Everything up to the old directory is kept byte for byte.
    ASSERT_GE(after.size(), dataEnd);
    // Each Add must leave the old entries' bytes in place and write only from the old directory
    // onward.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + dataEnd, after.begin())) << i;
    expected.emplace_back(name, Text(3000 + i, static_cast<char>(i)));
    // libzip's strict check must list every entry so far, in order, with its contents.
    EXPECT_EQ(CheckedEntries(after), expected);
    before = after;
    const size_t e = after.size() - 22;
    // The new directory offset, the end of the data that the next round must keep.
    dataEnd = after[e + 16] | after[e + 17] << 8 | after[e + 18] << 16 | uint32_t(after[e + 19]) << 24;
  }
}

TEST_F(ZipFiles, AnUnchangedCloseWritesNothing) {
  const std::string path = PathOf("same.zip");
  WriteThree(path);
  const TBytes bytes = TFile::ReadAllBytes(path);
  // The timestamps before the open, to compare after the close.
  struct stat st0 {};
  ASSERT_EQ(stat(path.c_str(), &st0), 0);
  // A 20 ms pause, so any rewrite would be stamped with a different time.
  usleep(20000);
  TZipFile z;
  z.Open(path, zmReadWrite);
  TBytes out;
  z.Read("c.txt", out);
  // A read and a delete of an absent name change nothing, so Close has nothing to write.
  z.Delete("absent");
  z.Close();
  struct stat st1 {};
  ASSERT_EQ(stat(path.c_str(), &st1), 0);
  EXPECT_EQ(TFile::ReadAllBytes(path), bytes);
  // Seconds and nanoseconds both unchanged means the file was not written at all.
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
}

TEST_F(ZipFiles, DeletingMovesTheLaterEntriesDownBySpan) {
  const std::string path = PathOf("three.zip");
  WriteThree(path);
  std::vector<uint32_t> offsets;
  {
    TZipFile z;
    z.Open(path, zmRead);
    for (int i = 0; i < 3; ++i) offsets.push_back(z.GetHeader(i).LocalHeaderOffset);
  }
  const TBytes good = TFile::ReadAllBytes(path);
  const struct {
    const char* Victim;
    std::vector<std::string> Left;
    std::vector<uint32_t> Offsets;
    // The expected directory offset; 0 means the case does not check it.
    uint32_t DataEnd;
  } cases[] = {
      {"c.txt", {"models/a.json", "textures/b.png"}, {offsets[0], offsets[1]}, offsets[2]},
      {"models/a.json", {"textures/b.png", "c.txt"}, {0, offsets[2] - offsets[1]}, 0},
      {"absent", {"models/a.json", "textures/b.png", "c.txt"}, offsets, 0},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    // A fresh copy of the archive for each case.
    s.WriteBuffer(good.data(), static_cast<int64_t>(good.size()));
    {
      TZipFile z;
      z.Open(&s, zmReadWrite);
      z.Delete(c.Victim);
      z.Close();
    }
    const TBytes after = StreamBytesOf(s);
    const auto entries = CheckedEntries(after);
    ASSERT_EQ(entries.size(), c.Left.size()) << c.Victim;
    TZipFile z;
    z.Open(&s, zmRead);
    for (size_t i = 0; i < c.Left.size(); ++i) {
      EXPECT_EQ(entries[i].first, c.Left[i]);
      EXPECT_EQ(z.GetHeader(static_cast<int32_t>(i)).LocalHeaderOffset, c.Offsets[i]) << c.Victim << " " << i;
    }
    const size_t e = after.size() - 22;
    // The directory offset from the end record, which follows the last kept entry's data.
    const uint32_t cd = after[e + 16] | after[e + 17] << 8 | after[e + 18] << 16 | uint32_t(after[e + 19]) << 24;
    if (c.DataEnd) {
      EXPECT_EQ(cd, c.DataEnd) << "the last entry's data ends where its header began";
    }
    if (std::string(c.Victim) == "absent") {
      // Deleting an absent name must write nothing, so the bytes stay identical.
      EXPECT_EQ(after, good);
    }
  }
}

TEST_F(ZipFiles, AStreamFailingMidWriteLeavesTheOldArchive) {
  const std::string path = PathOf("three.zip");
  WriteThree(path);
  const TBytes good = TFile::ReadAllBytes(path);
  const struct {
    bool Delete;
    int64_t Budget;
    size_t Left;
  } cases[] = {{false, 0, 3}, {false, 100, 3}, {false, 5000, 3},
               // The append fails after a delete: the deleted entry is still there, as before.
               {true, int64_t(good.size()), 3}};
  for (const auto& c : cases) {
    TBudgetStream s;
    s.WriteBuffer(good.data(), static_cast<int64_t>(good.size()));
    // Set after the original bytes are written, so only the archive's own writes count against it.
    s.Budget = c.Budget;
    TZipFile z;
    z.Open(&s, zmReadWrite);
    // In the last case a delete comes before the add, so the failed Close must also undo the
    // delete.
    if (c.Delete) z.Delete("models/a.json");
    z.Add(Text(20000, 5), "big.bin", zcStored);
    EXPECT_THROW(z.Close(), EZipException) << c.Budget;
    const TBytes after = StreamBytesOf(s);
    const auto entries = CheckedEntries(after);
    EXPECT_EQ(entries.size(), c.Left) << c.Budget;
    // Byte-identical, not just still readable.
    EXPECT_EQ(after, good) << c.Budget;
  }
}

TEST_F(ZipFiles, DamagedArchivesNeverOpenForWriting) {
  const std::string path = PathOf("three.zip");
  WriteThree(path);
  TBytes bad = TFile::ReadAllBytes(path);
  const size_t e = bad.size() - 22;
  // Offsets 8 and 10 of the end record hold the entry counts on this disk and in total; their low
  // bytes become 2 while three records stay.
  bad[e + 8] = 2;  // two entries claimed, three records present
  bad[e + 10] = 2;
  TBytesStream s(bad);
  TZipFile z;
  try {
    z.Open(&s, zmReadWrite);
    ADD_FAILURE() << "a damaged archive opened for writing";
  } catch (const EZipException&) {
  }
  // The refused Open leaves the object closed.
  EXPECT_EQ(z.GetMode(), zmClosed);
}

TEST_F(ZipFiles, EachAddWritesItsEntryAndTheDirectoryNotTheArchive) {
  testkit::TCountingStream archive;
  std::mt19937 random(7);
  TBytes data(10000);
  for (int i = 0; i < 150; ++i) {
    // Fresh random bytes for every entry, so deflate cannot shrink them.
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());  // incompressible
    const int64_t before = archive.Written;
    TZipFile z;
    z.Open(&archive, zmReadWrite);
    z.Add(data, "entries/" + std::to_string(i) + ".bin");
    z.Close();
    // The bound allows the entry plus 200 bytes and 80 per directory record; at i = 149 that is
    // 10000 + 200 + 150 x 80 = 22200, far below the 1.5 MB that rewriting all the entries would
    // take.
    const int64_t written = archive.Written - before;
    // The entry (headers and a little deflate overhead) and the directory of i + 1 records.
    EXPECT_LT(written, int64_t(data.size()) + 200 + (i + 1) * 80) << i;
  }
  // All 150 entries pass libzip's strict check.
  EXPECT_EQ(CheckedEntries(StreamBytesOf(archive)).size(), 150u);
}

// Flush writes what Close would and stays open on the archive as written: later changes
// need no new Open, reads of flushed entries come back, and IsCurrent notices any other
// writer of the stream.
TEST_F(ZipFiles, FlushWritesAndStaysOpenOnTheWrittenArchive) {
  TMemoryStream archive;
  TZipFile z;
  z.Open(&archive, zmReadWrite);
  std::vector<std::pair<std::string, TBytes>> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f/" + std::to_string(i) + ".bin";
    // Entry 2 is stored and the others are deflated.
    z.Add(Text(2000 + i, static_cast<char>(i)), name, i == 2 ? zcStored : zcDeflate);
    expected.emplace_back(name, Text(2000 + i, static_cast<char>(i)));
    // After the second add, the first entry is deleted before the flush, so a flush also writes
    // deletes.
    if (i == 1) {
      z.Delete("f/0.bin");
      expected.erase(expected.begin());
    }
    z.Flush();
    EXPECT_EQ(z.GetMode(), zmReadWrite);
    EXPECT_TRUE(z.IsCurrent()) << i;
    EXPECT_EQ(CheckedEntries(StreamBytesOf(archive)), expected) << i;  // a complete archive after each
  }
  const TBytes flushed = StreamBytesOf(archive);
  // A second flush with nothing changed leaves the bytes as they were.
  z.Flush();  // nothing changed: nothing written
  EXPECT_EQ(StreamBytesOf(archive), flushed);
  TBytes read;
  z.Read("f/1.bin", read);
  EXPECT_EQ(read, Text(2001, 1));
  // The header read after the flushes still shows entry f/2.bin as stored.
  EXPECT_EQ(z.GetHeader(z.IndexOf("f/2.bin")).CompressionMethod, 0);
  z.Close();
  // Close after the flushes writes nothing more.
  EXPECT_EQ(StreamBytesOf(archive), flushed);

  // Another writer: the archive's end record and size move, and IsCurrent says so.
  TZipFile held;
  // held keeps the directory it read at Open while another object writes the same stream.
  held.Open(&archive, zmReadWrite);
  EXPECT_TRUE(held.IsCurrent());
  {
    TZipFile other;
    other.Open(&archive, zmReadWrite);
    // The other writer adds an entry, so the archive's size and end record both change.
    other.Add(Text(10, 9), "other.bin");
    other.Close();
  }
  EXPECT_FALSE(held.IsCurrent());

  // Another writer that moves entries and leaves the size and the end record as they were (the
  // stored entry deleted and added again, just as long): the data no longer lies where the held
  // directory says, and IsCurrent says so too.
  TZipFile moved;
  // Opened after the previous writer's entry was added, so it starts current.
  moved.Open(&archive, zmReadWrite);
  ASSERT_TRUE(moved.IsCurrent());
  const int64_t size = archive.GetSize();
  {
    TZipFile other;
    other.Open(&archive, zmReadWrite);
    TBytes bytes;
    other.Read("f/2.bin", bytes);
    other.Delete("f/2.bin");
    // The same bytes, stored again under the same name, end up just as long, so the size does not
    // change.
    other.Add(bytes, "f/2.bin", zcStored);
    other.Close();
  }
  // Confirms that the size alone cannot reveal the change.
  ASSERT_EQ(archive.GetSize(), size);
  EXPECT_FALSE(moved.IsCurrent());
}

// Two entries of one name (other writers make such archives): deleting one keeps the other,
// listed and written, whichever way the change is written and whichever of the two goes.
TEST_F(ZipFiles, DeletingOneOfTwoEntriesOfOneNameKeepsTheOther) {
  const TBytes first = Text(900, 4), second = Text(700, 5), kept = Text(500, 6);
  TMemoryStream made;
  {
    TZipFile z;
    z.Open(&made, zmWrite);
    z.Add(first, "twin/1.bin");
    z.Add(kept, "keep.bin", zcStored);
    z.Add(second, "twin/2.bin");
    z.Close();
  }
  // The second twin renamed to the first's name, in its local header and its record.
  TBytes twins = StreamBytesOf(made);
  // Both names have ten bytes, so renaming in place shifts no offset.
  const std::string from = "twin/2.bin", to = "twin/1.bin";
  for (size_t i = 0; i + from.size() <= twins.size(); ++i)
    if (std::equal(from.begin(), from.end(), twins.begin() + static_cast<ptrdiff_t>(i)))
      std::copy(to.begin(), to.end(), twins.begin() + static_cast<ptrdiff_t>(i));
  struct TCase {
    const char* What;
    // Index 2 is the second twin, because keep.bin sits at index 1.
    int32_t Index;  // -1: by name (the first of the two)
    bool Durable;
    TBytes Survivor;
  };
  const TCase cases[] = {
      {"the first by index", 0, false, second},   {"the second by index", 2, false, first},
      {"by name", -1, false, second},             {"the first, durable", 0, true, second},
      {"the second, durable", 2, true, first},    {"by name, durable", -1, true, second},
  };
  for (const TCase& c : cases) {
    for (const bool flushed : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (flushed ? ", flushed" : ", closed"));
      TMemoryStream archive;
      archive.WriteBuffer(twins.data(), static_cast<int64_t>(twins.size()));
      TZipFile z;
      z.Open(&archive, zmReadWrite);
      // The durable cases run the same deletes with SetDurable installed, using callbacks that do
      // nothing.
      if (c.Durable) z.SetDurable([] {}, [](const std::function<void(TStream*)>&) { return false; });
      ASSERT_EQ(z.GetFileCount(), 3);
      // A delete by name removes the first of the two entries, so the second survives.
      if (c.Index < 0) z.Delete("twin/1.bin");
      else z.Delete(c.Index);
      ASSERT_EQ(z.GetFileCount(), 2);
      if (flushed) {
        z.Flush();
        TBytes read;  // the survivor, read through the written directory
        // After the flush, the remaining name is found through the directory just written and
        // yields the survivor's bytes.
        z.Read(z.IndexOf("twin/1.bin"), read);
        EXPECT_EQ(read, c.Survivor);
      }
      z.Close();
      const auto entries = CheckedEntries(StreamBytesOf(archive));
      ASSERT_EQ(entries.size(), 2u);
      // The two kept entries are told apart by name, not by position.
      const TBytes& survivor = entries[0].first == "twin/1.bin" ? entries[0].second : entries[1].second;
      EXPECT_EQ(survivor, c.Survivor);
      EXPECT_EQ(entries[0].first == "keep.bin" ? entries[0].second : entries[1].second, kept);
    }
  }
}

// An archive comment may end in the bytes of an end-record signature (a standard writer puts
// what it is given there): entries added later land in the archive every reader sees, through
// Close as through Flush, and the comment stays the archive's.
TEST_F(ZipFiles, CommentsEndingInAnEndRecordSignatureKeepAddedEntries) {
  // The end-record signature followed by four zero bytes, eight bytes in all.
  const std::string signature("PK\x05\x06\0\0\0\0", 8);
  // Expects an archive with no comment: its last two bytes are the comment length, written
  // little-endian before the comment is appended.
  auto withComment = [](TBytes zip, const std::string& comment) {
    zip[zip.size() - 2] = static_cast<uint8_t>(comment.size());
    zip[zip.size() - 1] = static_cast<uint8_t>(comment.size() >> 8);
    zip.insert(zip.end(), comment.begin(), comment.end());
    return zip;
  };
  // The signature and all-zero fields make a 22-byte end record for an archive with no entries.
  TBytes empty(22, 0);
  std::memcpy(empty.data(), "PK\x05\x06", 4);
  TBytes one;
  {
    TMemoryStream s;
    TZipFile z;
    z.Open(&s, zmWrite);
    z.Add(A, "models/a.json");
    z.Close();
    one = StreamBytesOf(s);
  }
  const struct {
    const char* Name;
    TBytes Archive;
    std::string Comment;
    std::vector<std::pair<std::string, TBytes>> Entries;
  } cases[] = {
      {"empty, the signature alone", withComment(empty, signature), signature, {}},
      {"empty, text then the signature", withComment(empty, "made by: " + signature), "made by: " + signature, {}},
      {"one entry, the signature", withComment(one, signature), signature, {{"models/a.json", A}}},
      {"one entry, a plain comment", withComment(one, "plain"), "plain", {{"models/a.json", A}}},
  };
  for (const auto& c : cases)
    for (const bool flush : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (flush ? ", flushed" : ", closed"));
      TMemoryStream s;
      s.WriteBuffer(c.Archive.data(), static_cast<int64_t>(c.Archive.size()));
      {
        TZipFile z;
        z.Open(&s, zmReadWrite);
        z.Add(B, "added.bin");
        // After a flush a second entry is added, so the comment has to survive both writes.
        if (flush) {
          z.Flush();
          z.Add(C, "second.bin", zcStored);
        }
        z.Close();
      }
      auto expected = c.Entries;
      expected.emplace_back("added.bin", B);
      if (flush) expected.emplace_back("second.bin", C);
      const TBytes after = StreamBytesOf(s);
      // Every reader must see the entries added, in order, after the original ones.
      EXPECT_EQ(CheckedEntries(after), expected);
      ASSERT_GE(after.size(), c.Comment.size() + 22);
      // The comment still ends the archive.
      EXPECT_EQ(std::string(after.end() - static_cast<ptrdiff_t>(c.Comment.size()), after.end()), c.Comment);
      TZipFile back;
      back.Open(&s, zmRead);
      // The archive is also reopened through TZipFile itself.
      ASSERT_EQ(back.GetFileCount(), static_cast<int32_t>(expected.size()));
      TBytes read;
      back.Read("added.bin", read);
      EXPECT_EQ(read, B);
    }
}

// Names are found by an index kept with every change: after any mix of adds (a replaced name
// moves to the end), deletes by name and by index, and writes, every name is found where the
// listing has it, and a name gone is not found.
TEST_F(ZipFiles, EveryNameIsFoundWhereTheListingHasIt) {
  TMemoryStream archive;
  TZipFile z;
  z.Open(&archive, zmReadWrite);
  std::vector<std::string> model;
  std::mt19937 rng(11);
  // 600 random steps over 40 names; operations 0 to 2 add, 3 deletes by name, 4 deletes by index,
  // and 5 flushes only on steps ending in 5.
  for (int step = 0; step < 600; ++step) {
    const std::string name = "n" + std::to_string(rng() % 40);
    const unsigned op = rng() % 6;
    if (op <= 2) {
      // The one-byte content wraps past 255; only the names are checked.
      z.Add(TBytes{uint8_t(step)}, name, zcStored);
      // The model drops a replaced name and appends it, just as Add moves it to the end.
      std::erase(model, name);
      model.push_back(name);
    } else if (op == 3) {
      z.Delete(name);
      std::erase(model, name);
    } else if (op == 4 && !model.empty()) {
      const size_t at = rng() % model.size();
      // A valid index into the current list, taken from the model's size.
      z.Delete(int32_t(at));
      model.erase(model.begin() + std::ptrdiff_t(at));
    } else if (op == 5 && step % 10 == 5) {
      z.Flush();
    }
    // The listing must match the model after every step, before the index is checked.
    ASSERT_EQ(z.GetFileNames(), model) << "step " << step;
    for (int i = 0; i < 40; ++i) {
      // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
      const std::string n = std::string("n").append(std::to_string(i));
      // Each of the 40 names is either at its position in the model or not found at all.
      const auto at = std::find(model.begin(), model.end(), n);
      ASSERT_EQ(z.IndexOf(n), at == model.end() ? -1 : int32_t(at - model.begin())) << n << " at step " << step;
    }
  }
  z.Close();
  // Read back: the same names, each where it was, each with its last bytes.
  z.Open(&archive, zmRead);
  // After Close and a fresh Open, the names come back in the same order.
  ASSERT_EQ(z.GetFileNames(), model);
  for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(z.IndexOf(model[i]), int32_t(i));
}

}  // namespace
}  // namespace quorvel
