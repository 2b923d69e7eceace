// TFile::Replace, the one road of every save: the rules every save keeps, where a save lands
// (new files, links, folders, pipes) and what a failed save leaves (the old file, nothing else).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Encoding.h"
#include "framework/rtl/Finally.h"
#include "tests/support/FileSaves.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testkit::AsNobody;

std::string ReadText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ReplaceText(const std::string& APath, const std::string& AText) {
  TFile::Replace(APath, TBytes(AText.begin(), AText.end()));
}

class FileReplace : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("quorvel-replace-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string At(const std::string& AName) const { return (Dir / AName).string(); }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(Dir), {})); }
  void SaveEachWriterPastTheSizeLimit(
      void (*ASignal)(int),
      const std::function<void(const std::string& AAnswer, const std::string& AOld, const std::string& AFile)>& ACheck);
  fs::path Dir;
};

TEST_F(FileReplace, KeepsTheRulesOfSaves) {
  EXPECT_EQ(testkit::SaveRuleBreaches([](const std::string& f) { ReplaceText(f, "new"); }), "");
}

TEST_F(FileReplace, WhereASaveLands) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  fs::create_directory(Dir / "sub");
  fs::create_symlink("sub/made", Dir / "dangling");
  std::ofstream(Dir / "target") << "old";
  fs::create_symlink("target", Dir / "first");
  fs::create_symlink(Dir / "first", Dir / "second");
  fs::create_symlink("loop", Dir / "loop");
  const struct {
    const char* Name;
    std::string Path;
    std::string Lands;  // the file that holds the new text, "" when refused
    std::string Error;  // "(nothing raised)" when it lands
  } cases[] = {
      {"a new file", At("new"), At("new"), "(nothing raised)"},
      {"a dangling link", At("dangling"), At("sub/made"), "(nothing raised)"},
      {"a chain of links, absolute and relative", At("second"), At("target"), "(nothing raised)"},
      {"a folder", At("sub"), "", "Cannot create file \"" + At("sub") + "\". Is a directory"},
      {"a missing folder", At("missing/x"), "", "Cannot create file \"" + At("missing/x") + "\". No such file or directory"},
      {"a loop of links", At("loop"), "", "Cannot create file \"" + At("loop") + "\". Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] { ReplaceText(c.Path, c.Name); }), c.Error);
    if (c.Lands.empty()) continue;
    EXPECT_EQ(ReadText(c.Lands), c.Name);
    EXPECT_EQ(fs::status(c.Lands).permissions(), fs::perms(0666 & ~mask));
  }
  EXPECT_TRUE(fs::is_symlink(Dir / "dangling"));
  EXPECT_TRUE(fs::is_symlink(Dir / "second"));
  EXPECT_EQ(Entries(), 7u) << "no temporary file is left";
}

// Whatever stops a save half way, the old file stays as it was and nothing else is left.
TEST_F(FileReplace, AFailedSaveKeepsTheOldFile) {
  const std::string file = At("save");
  const std::string old(5000, 'o');
  std::ofstream(file) << old;
  fs::permissions(file, fs::perms::all);  // only the folder may stop nobody
  const struct {
    const char* Name;
    fs::perms Folder;
    std::function<std::string()> Save;  // answers what the save raised, or what went wrong
    std::string Error;
  } cases[] = {
      {"the writer raises", fs::perms::all,
       [&] {
         return MessageOf([&] {
           TFile::Replace(file, [](TStream* AStream) {
             AStream->WriteBuffer("half", 4);
             throw EWriteError("the writer gave up");
           });
         });
       },
       "the writer gave up"},
      {"the file size limit", fs::perms::all,
       [&] {
         return AsNobody([&] {
           std::signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{100, 100};
           if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
           return MessageOf([&] { ReplaceText(file, std::string(1000, 'n')); });
         });
       },
       "Cannot write file \"" + file + "\". File too large"},
      {"a folder nobody may write in", fs::perms(0555),
       [&] { return AsNobody([&] { return MessageOf([&] { ReplaceText(file, "new"); }); }); },
       "Cannot create file \"" + file + "\". Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::permissions(Dir, c.Folder);
    EXPECT_EQ(c.Save(), c.Error);
    fs::permissions(Dir, fs::perms(0755));
    EXPECT_EQ(ReadText(file), old);
    EXPECT_EQ(Entries(), 1u);
  }
}

// ---- every writer of the framework that replaces a file ----

TBytes BytesOf(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// A zip archive holding AText as its one entry "entry", stored.
std::string ZipHolding(const std::string& AText) {
  TBytesStream zip;
  TZipFile z;
  z.Open(&zip, zmWrite);
  z.Add(BytesOf(AText), "entry", zcStored);
  z.Close();
  return std::string(zip.GetBytes().begin(), zip.GetBytes().begin() + zip.GetSize());
}

struct TWriterProgram {
  const char* Name;
  std::function<void(const std::string& APath, const std::string& AText)> Save;
  std::function<std::string(const std::string& APath)> Load;  // what the save stored
  std::string Old;  // what the file holds before, for a writer that reads it first ("" for any)
};

std::string ZipEntry(const std::string& APath, const std::string& AName) {
  TZipFile z;
  z.Open(APath, zmRead);
  TBytes bytes;
  z.Read(AName, bytes);
  return std::string(bytes.begin(), bytes.end());
}

void PutSource(const fs::path& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
  fs::permissions(APath, fs::perms(0644));
}

// ASourceDir holds the file TFile::Copy copies from (made beforehand where the save cannot).
std::vector<TWriterProgram> Writers(const fs::path& ASourceDir) {
  return {
      {"TFile::Replace", ReplaceText, ReadText, ""},
      {"TFile::WriteAllBytes", [](const std::string& f, const std::string& t) { TFile::WriteAllBytes(f, BytesOf(t)); },
       ReadText, ""},
      {"TFile::WriteAllText", [](const std::string& f, const std::string& t) { TFile::WriteAllText(f, t); }, ReadText, ""},
      {"TFile::WriteAllText in ANSI (the context's report)",
       [](const std::string& f, const std::string& t) { TFile::WriteAllText(f, t, TEncoding::ANSI()); },
       [](const std::string& f) { return TFile::ReadAllText(f, TEncoding::ANSI()); }, ""},
      {"TFile::WriteAllText in UTF-16",
       [](const std::string& f, const std::string& t) { TFile::WriteAllText(f, t, TEncoding::Unicode()); },
       [](const std::string& f) { return TFile::ReadAllText(f); }, ""},
      {"TMemoryStream::SaveToFile",
       [](const std::string& f, const std::string& t) {
         TBytesStream data(BytesOf(t));
         data.SaveToFile(f);
       },
       ReadText, ""},
      {"TFile::Copy over a file",
       [ASourceDir](const std::string& f, const std::string& t) {
         const fs::path source = ASourceDir / "source";
         if (ReadText(source) != t) PutSource(source, t);
         TFile::Copy(source.string(), f, true);
       },
       ReadText, ""},
      {"TZipFile written",
       [](const std::string& f, const std::string& t) {
         TZipFile z;
         z.Open(f, zmWrite);
         z.Add(BytesOf(t), "entry", zcStored);
         z.Close();
       },
       [](const std::string& f) { return ZipEntry(f, "entry"); }, ""},
      {"TZipFile updated",
       [](const std::string& f, const std::string& t) {
         TZipFile z;
         z.Open(f, zmReadWrite);
         z.Add(BytesOf(t), "added", zcStored);
         z.Close();
       },
       [](const std::string& f) { return ZipEntry(f, "entry") == "the old content" ? ZipEntry(f, "added") : "lost"; },
       ZipHolding("the old content")},
  };
}

TEST_F(FileReplace, EveryWriterKeepsTheRulesOfSaves) {
  fs::create_directory(Dir / "sources");
  PutSource(Dir / "sources" / "source", "the new content");
  for (const TWriterProgram& w : Writers(Dir / "sources")) {
    const auto save = [&](const std::string& f) { w.Save(f, "the new content"); };
    EXPECT_EQ(w.Old.empty() ? testkit::SaveRuleBreaches(save) : testkit::SaveRuleBreaches(save, "", w.Old), "")
        << w.Name;
  }
}

// Saves of 60,000 bytes over a file of as many, by every writer, as nobody under a file size
// limit of half that; the signal the limit raises is ignored or left to end the process.
// ACheck sees each writer's answer and the old content the file held.
void FileReplace::SaveEachWriterPastTheSizeLimit(
    void (*ASignal)(int),
    const std::function<void(const std::string& AAnswer, const std::string& AOld, const std::string& AFile)>& ACheck) {
  fs::create_directory(Dir / "sources");
  fs::permissions(Dir, fs::perms::all);
  fs::permissions(Dir / "sources", fs::perms::all);
  const std::string file = At("large");
  const std::string larger(60000, 'n');
  PutSource(Dir / "sources" / "source", larger);
  for (const TWriterProgram& w : Writers(Dir / "sources")) {
    SCOPED_TRACE(w.Name);
    const std::string old = w.Old.empty() ? std::string(60000, 'o') : ZipHolding(std::string(60000, 'o'));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << old;
    fs::permissions(file, fs::perms(0666));
    const std::string answer = AsNobody([&] {
      std::signal(SIGXFSZ, ASignal);
      const rlimit limit{30000, 30000};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      return MessageOf([&] { w.Save(file, larger); });
    });
    ACheck(answer, old, file);
  }
}

// A save the disk cannot take fails naming what stopped it and leaves the old file whole,
// whatever the writer.
TEST_F(FileReplace, EveryWriterCutShortKeepsTheOldBytes) {
  SaveEachWriterPastTheSizeLimit(SIG_IGN, [&](const std::string& answer, const std::string& old,
                                                      const std::string& file) {
    EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"" + file + "\""), std::string::npos) << "the error names the file: " << answer;
    EXPECT_EQ(ReadText(file), old);
    EXPECT_EQ(Entries(), 2u) << "no temporary file is left";
  });
}

// A save killed by the file size limit's signal (no handler: the system's default ends the
// process) leaves the old file and nothing else.
TEST_F(FileReplace, EveryWriterKilledByTheSizeLimitLeavesNothingBehind) {
  SaveEachWriterPastTheSizeLimit(SIG_DFL, [&](const std::string& answer, const std::string& old,
                                                      const std::string& file) {
    EXPECT_EQ(answer.rfind("the child died", 0), 0u) << answer;
    EXPECT_EQ(ReadText(file), old);
    EXPECT_EQ(Entries(), 2u) << "no temporary file is left";
  });
}

// Any name the system takes can be saved: the temporary beside it must fit in the limit of a
// file name too. A name past the limit is refused naming the file the caller gave.
TEST_F(FileReplace, EveryWriterSavesTheLongestNames) {
  fs::create_directory(Dir / "sources");
  std::string longest, tooLong;
  for (int i = 0; i < 81; ++i) longest += "\xE2\x82\xAC";  // 243 bytes
  longest += ".xml";
  tooLong = longest + std::string(256 - longest.size(), 'x');
  for (const TWriterProgram& w : Writers(Dir / "sources")) {
    SCOPED_TRACE(w.Name);
    const std::string file = At(longest);
    if (!w.Old.empty()) std::ofstream(file, std::ios::binary | std::ios::trunc) << w.Old;
    EXPECT_EQ(MessageOf([&] { w.Save(file, "saved"); }), "(nothing raised)");
    EXPECT_EQ(w.Load(file), "saved");
    const std::string refused = MessageOf([&] { w.Save(At(tooLong), "saved"); });
    // The zip says what it was doing first.
    const std::string expected = "Cannot create file \"" + At(tooLong) + "\". File name too long";
    EXPECT_TRUE(refused.size() >= expected.size() && refused.compare(refused.size() - expected.size(), expected.size(), expected) == 0)
        << refused;
    fs::remove(file);
    fs::remove(Dir / "sources" / "source");
    EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
  }
}

// A copy to a new file takes the source's mode (an existing file keeps its own, see above);
// copying a file onto itself or over a file without leave changes nothing.
TEST_F(FileReplace, ACopyMadeNewTakesTheSourcesMode) {
  std::ofstream(Dir / "source") << "source";
  fs::permissions(Dir / "source", fs::perms(0640));
  TFile::Copy(At("source"), At("copy"));
  EXPECT_EQ(ReadText(Dir / "copy"), "source");
  EXPECT_EQ(fs::status(Dir / "copy").permissions(), fs::perms(0640));
  std::ofstream(Dir / "copy", std::ios::trunc) << "kept";
  EXPECT_EQ(MessageOf([&] { TFile::Copy(At("source"), At("copy")); }),
            "Cannot copy \"" + At("source") + "\" to \"" + At("copy") + "\": File exists");
  EXPECT_EQ(MessageOf([&] { TFile::Copy(At("source"), At("source"), true); }),
            "Cannot copy \"" + At("source") + "\" to \"" + At("source") + "\": File exists");
  EXPECT_EQ(ReadText(Dir / "copy"), "kept");
  EXPECT_EQ(ReadText(Dir / "source"), "source");
  EXPECT_EQ(Entries(), 2u);
}

// Renaming over a pipe would unlink it: the data goes through it instead.
TEST_F(FileReplace, APipeIsWrittenThrough) {
  const std::string pipe = At("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto close = Finally([&] { ::close(reader); });
  ReplaceText(pipe, "through");
  char buffer[16] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer), "through");
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace quorvel
