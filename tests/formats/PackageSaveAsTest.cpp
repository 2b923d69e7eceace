// Saving a package under another name writes the new file only: the package's own file (one
// installed with a program is read only) stays as it was, to the byte and the time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/formats/OBJSupport.h"
#include "tests/support/FileSaves.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string SaveAsFileText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes, size and modification time to the nanosecond.
std::string SaveAsFingerprint(const std::string& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return "missing";
  return SaveAsFileText(APath) + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// What a package loaded from AFrom and saved as ATo does, run as nobody: "" when the new
// file holds the model and the text, else what went wrong.
std::string SaveAsNobodyRun(const std::string& AFrom, const std::string& ATo) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->LoadPackageFromFile(AFrom);
  if (!package->FindAsset("tri.obj", false)) return "the model did not load";
  const std::string raised = MessageOf([&] { package->SaveToFile(ATo); });
  if (raised != "(nothing raised)") return "save raised: " + raised;
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* copy = other->LoadPackageFromFile(ATo);
  auto* model = dynamic_cast<TQuorvelModelAsset*>(copy->FindAsset("tri.obj", false));
  if (!model || !model->GetModel()) return "the copy has no model";
  auto* text = dynamic_cast<TQuorvelStreamAsset*>(copy->FindAsset("note.txt", false));
  if (!text || text->GetStream()->GetSize() != 5) return "the copy has no text";
  return "";
}

// What a package loaded from AFrom and saved to a stream (behind a few bytes of its own) does,
// run as nobody: "" when the stream, read back from there, holds the model and the text.
std::string SaveToStreamNobodyRun(const std::string& AFrom) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->LoadPackageFromFile(AFrom);
  if (!package->FindAsset("tri.obj", false)) return "the model did not load";
  TMemoryStream bytes;
  bytes.WriteBuffer("head", 4);
  const std::string raised = MessageOf([&] { package->SaveToStream(&bytes); });
  if (raised != "(nothing raised)") return "save raised: " + raised;
  if (bytes.GetPosition() != bytes.GetSize()) return "the stream is not left behind the package";
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* copy = other->AddEmptyPackage("copy");
  bytes.SetPosition(4);
  const std::string loaded = MessageOf([&] { copy->LoadFromStream(&bytes); });
  if (loaded != "(nothing raised)") return "the stream does not load: " + loaded;
  auto* model = dynamic_cast<TQuorvelModelAsset*>(copy->FindAsset("tri.obj", false));
  if (!model || !model->GetModel()) return "the stream has no model";
  auto* text = dynamic_cast<TQuorvelStreamAsset*>(copy->FindAsset("note.txt", false));
  if (!text || text->GetStream()->GetSize() != 5) return "the stream has no text";
  return "";
}

class PackageSaveAs : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string obj = Dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string note = Dir.Write("note.txt", "hello");
    Original = (Dir.Path() / "installed.zip").string();
    {
      TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("game");
      package->SetFilename(Original);
      ASSERT_NE(package->AddAssetFromFile(obj), nullptr);
      ASSERT_NE(package->AddAssetFromFile(note), nullptr);
    }
    // Where the copy goes, open to everyone (nobody saves there).
    Out = Dir.Path() / "out";
    fs::create_directory(Out);
    fs::permissions(Out, fs::perms::all);
  }

  testkit::TScratchDir Dir;
  std::string Original;
  fs::path Out;
};

TEST_F(PackageSaveAs, AReadOnlyPackageIsSavedElsewhereAndStaysAsItWas) {
  fs::permissions(Original, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = SaveAsFingerprint(Original);
  const std::string copy = (Out / "mine.zip").string();
  EXPECT_EQ(testkit::AsNobody([&] { return SaveAsNobodyRun(Original, copy); }), "");
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(SaveAsFingerprint(Original) == before) << "the installed package changed";
}

TEST_F(PackageSaveAs, AWritablePackageSavedElsewhereIsNotWrittenItself) {
  // Writable for everyone: nothing but the save's own steps keeps it as it was.
  fs::permissions(Original, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  const std::string before = SaveAsFingerprint(Original);
  const std::string copy = (Out / "mine.zip").string();
  EXPECT_EQ(testkit::AsNobody([&] { return SaveAsNobodyRun(Original, copy); }), "");
  EXPECT_TRUE(SaveAsFingerprint(Original) == before) << "the package's own file was written";
  // Saved once more over the copy: the same.
  EXPECT_EQ(testkit::AsNobody([&] { return SaveAsNobodyRun(Original, copy); }), "");
  EXPECT_TRUE(SaveAsFingerprint(Original) == before) << "the package's own file was written";
}

// A stream gets a copy: the package's own file is neither needed writable nor written, however
// often the package is saved so.
TEST_F(PackageSaveAs, SavedToAStreamThePackageFileStaysAsItWas) {
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms writable = readOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const fs::perms mode : {readOnly, writable}) {
    SCOPED_TRACE(mode == readOnly ? "read only" : "writable");
    fs::permissions(Original, mode);
    const std::string before = SaveAsFingerprint(Original);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(testkit::AsNobody([&] { return SaveToStreamNobodyRun(Original); }), "") << round;
      EXPECT_TRUE(SaveAsFingerprint(Original) == before) << "the package's own file was written, round " << round;
    }
  }
}

// A write of a package cut short by the file size limit (as by a full disk) names the file it
// writes, whichever writer it was: a save under another name from a package file or from a
// package in memory, an import into a package file, a save of a package file to itself.
TEST_F(PackageSaveAs, AWriteCutShortNamesItsFile) {
  const std::string own = (Out / "own.zip").string();
  fs::copy_file(Original, own);
  fs::permissions(own, fs::perms::all);
  const std::string big = Dir.Write("big.txt", std::string(64 << 10, 'b'));
  fs::permissions(big, fs::perms::all);
  const auto size = rlim_t(fs::file_size(Original));
  const std::string copy = (Out / "copy.zip").string();
  const struct {
    const char* Name;
    std::string Named;  // the file the error names
    std::function<void(TQuorvelAssetsPackage* APackage)> Write;
    bool InMemory = false;
  } cases[] = {
      {"saved as another file", copy, [&](TQuorvelAssetsPackage* p) { p->SaveToFile(copy); }},
      {"saved as another file from memory", copy, [&](TQuorvelAssetsPackage* p) { p->SaveToFile(copy); }, true},
      {"an import into its file", own, [&](TQuorvelAssetsPackage* p) { p->AddAssetFromFile(big); }},
      {"a save to its own file", own, [&](TQuorvelAssetsPackage* p) { p->SaveToFile(own); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string answer = testkit::AsNobody([&] {
      TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
      if (c.InMemory) {
        TFileStream bytes(Original, fmOpenRead);
        package->LoadFromStream(&bytes);
      } else {
        package->LoadFromFile(own);
      }
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{size / 2, size / 2};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      const std::string error = MessageOf([&] { c.Write(package); });
      if (error.find('"' + c.Named + '"') == std::string::npos) return "the error names no file: " + error;
      return std::string();
    });
    EXPECT_EQ(answer, "");
  }
}

// A save of a package file under another name, or to a stream, asked for while an update of
// that file runs further out on the same thread (a handler's), would wait for the update's own
// lock forever: it is refused with an error, and the update goes on.
TEST_F(PackageSaveAs, ASaveInsideAnUpdateOfItsFileIsRefusedInsteadOfWaiting) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->LoadPackageFromFile(Original);
  const std::string copy = (Out / "copy.zip").string();
  const std::pair<const char*, std::function<void()>> saves[] = {
      {"under another name", [&] { package->SaveToFile(copy); }},
      {"to a stream", [&] {
         TMemoryStream bytes;
         package->SaveToStream(&bytes);
       }},
  };
  for (const auto& [what, save] : saves) {
    std::string error;
    InUpdateSession(package->GetArchive(), [&] {
      TMemoryStream text;
      text.WriteBuffer("during", 6);
      text.SetPosition(0);
      package->GetAssetFromStream(4, std::string("during-") + (what[0] == 'u' ? "a" : "b") + ".txt", &text);
      error = MessageOf(save);
    });
    EXPECT_NE(error.find("An operation on its package runs further out"), std::string::npos) << what << ": " << error;
  }
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  EXPECT_EQ(other->LoadPackageFromFile(Original)->GetGroup(4)->Count(), 3);
}

}  // namespace
}  // namespace quorvel
