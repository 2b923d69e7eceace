/*
 * Tests how an assets package turns a stored file name into a path. Placeholders in braces map to
 * system folders, backslashes become slashes, and relative names resolve against the executable
 * folder. A folder that fails a write probe raises and clears the name. The fixture points each
 * system folder at its own subfolder of a per-process temp root, so every expected path is known
 * in advance. The last tests check that the probe leaves other files alone, and that reading a
 * form whose package file is gone reports it and creates nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "framework/classes/FormText.h"
#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

// Every system folder pointed at a temp folder of its own name.
class AssetsFileNamesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps two test processes running at once from sharing one root.
    Root = TPath::Combine(TPath::GetTempPath(), "quorvel_names_" + std::to_string(getpid()));
    TDirectory::CreateDirectory(Root);
    // Each folder is named by its short tag, so the expected paths below follow from it, e.g.
    // Downloads resolves to Root + "/down".
    const std::pair<TSystemFolder, const char*> kinds[] = {{TSystemFolder::Home, "home"},
                                                           {TSystemFolder::Documents, "docs"},
                                                           {TSystemFolder::Public, "public"},
                                                           {TSystemFolder::Downloads, "down"},
                                                           {TSystemFolder::Executable, "exe"}};
    for (const auto& [kind, name] : kinds) {
      TDirectory::CreateDirectory(Root + "/" + name);
      SystemFolders::Set(kind, Root + "/" + name);
    }
  }
  void TearDown() override {
    // Reset comes before the delete, so no later test resolves a placeholder against the deleted
    // root.
    SystemFolders::Reset();
    TDirectory::Delete(Root, true);
  }
  std::string Root;
};

TEST_F(AssetsFileNamesTest, PlaceholdersResolveInAnyCaseAndBackslashesBecomeSlashes) {
  // {ASSETS} lands in an "assets" folder under Home, {LIB} in the executable folder, and both
  // shared placeholders in Public; every occurrence is replaced, so "{HOME}a{HOME}b" holds the
  // root twice.
  const std::pair<std::string, std::string> cases[] = {
      {"{HOME}pkg.zip", Root + "/home/pkg.zip"},
      {"{home}pkg.zip", Root + "/home/pkg.zip"},
      {"{Assets}pkg.zip", Root + "/home/assets/pkg.zip"},
      {"{DOCS}a\\b.zip", Root + "/docs/a/b.zip"},
      {"{DOWNLOADS}x", Root + "/down/x"},
      {"{LIB}x", Root + "/exe/x"},
      {"{PUBLIC}x", Root + "/public/x"},
      {"{SHARED_DOCS}x", Root + "/public/x"},
      {"{SHARED_DOWNLOADS}x", Root + "/public/x"},
      {"{HOME}a{HOME}b", Root + "/home/a" + Root + "/home/b"},
      {"C:/data/pkg.zip", "C:/data/pkg.zip"},
      {"sub\\pkg.zip", "sub/pkg.zip"},
      // Unknown tokens and an unclosed brace come back upper-cased and end the scan.
      {"{foo}x{HOME}", "{FOO}x" + Root + "/home/"},
      {"a{foo", "a{FOO"},
      {"{}{", "{}{"},
      {"", ""},
  };
  // The input is printed with a failure so the failing case is named.
  for (const auto& [in, out] : cases) EXPECT_EQ(TQuorvelAssetsPackage::ResolveFilename(in), out) << in;
}

TEST_F(AssetsFileNamesTest, SetFilenameKeepsThePlaceholderAndResolvesRelativeNamesAgainstTheProgram) {
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  // The folder must exist first: SetFilename probes the resolved folder, and a missing folder
  // raises, as the next test shows.
  TDirectory::CreateDirectory(Root + "/home/assets");
  package->SetFilename("{ASSETS}pkg.zip");
  // GetFilename gives the name as set; only GetResolvedFilename expands the placeholder.
  EXPECT_EQ(package->GetFilename(), "{ASSETS}pkg.zip");
  EXPECT_EQ(package->GetResolvedFilename(), Root + "/home/assets/pkg.zip");

  TDirectory::CreateDirectory(Root + "/exe/sub");
  package->SetFilename("sub\\pkg.zip");
  // A relative name resolves under the Executable folder, here Root/exe, with its backslash turned
  // into a slash.
  EXPECT_EQ(package->GetResolvedFilename(), Root + "/exe/sub/pkg.zip");
  package->SetFilename("pkg.zip");
  EXPECT_EQ(package->GetResolvedFilename(), Root + "/exe/pkg.zip");

  package->SetFilename("");
  // An empty name raises nothing and reads back empty.
  EXPECT_EQ(package->GetFilename(), "");
}

TEST_F(AssetsFileNamesTest, AFolderFailingTheProbeRaisesAndClearsTheName) {
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  EXPECT_TRUE(TQuorvelAssetsPackage::HasWriteAccess(Root + "/docs"));
  // The probe writes in the folder; an empty listing afterwards shows it removed what it wrote.
  EXPECT_TRUE(TDirectory::GetFiles(Root + "/docs").empty());  // the probe leaves nothing behind

  // Each name is paired with the folder its message names: one that does not exist, and one whose
  // folder part is a file.
  const std::pair<std::string, std::string> cases[] = {{"{DOCS}missing/pkg.zip", Root + "/docs/missing/"},
                                                       {"{DOCS}pkg.zip/pkg.zip", Root + "/docs/pkg.zip/"}};
  // The temporary stream creates the file and closes it at once.
  TFileStream(Root + "/docs/pkg.zip", fmCreate);  // a file, not a folder
  for (const auto& [name, folder] : cases) {
    package->SetFilename("{DOCS}ok.zip");
    try {
      package->SetFilename(name);
      // Reached only when SetFilename raised nothing.
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to read/write package - missing write-access in folder: " + folder);
    }
    EXPECT_EQ(package->GetFilename(), "") << name;
    EXPECT_EQ(package->GetResolvedFilename(), "") << name;
  }
}

// The probe's name is no user file's: a folder holding a file of any likely name (a probe
// left by a crash included) passes, and the file is left alone.
TEST_F(AssetsFileNamesTest, FilesInTheFolderDoNotFailTheProbe) {
  // The names include a hidden one and one built from the package's own name plus ".tmp".
  const std::string names[] = {"chk.tmp", ".chk.tmp", "pkg.zip.tmp"};
  for (const std::string& name : names) TFileStream(Root + "/public/" + name, fmCreate);
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  // MessageOf answers "(nothing raised)" when the lambda does not throw.
  EXPECT_EQ(MessageOf([&] { package->SetFilename("{PUBLIC}pkg.zip"); }), "(nothing raised)");
  EXPECT_EQ(package->GetResolvedFilename(), Root + "/public/pkg.zip");
  // Still three files: the probe deleted none of them and left none of its own.
  EXPECT_EQ(TDirectory::GetFiles(Root + "/public").size(), std::size(names));
}

// A form names its packages' files; reading it opens them and makes none. A file that is gone,
// with its folder or from it, is told by its name, and nothing is written in its place.
TEST_F(AssetsFileNamesTest, AFormWhosePackageFileIsGoneSaysSoAndWritesNothing) {
  const std::string folder = Root + "/docs/pk", file = folder + "/p.q3p";
  // Each call creates the folder, and SetFilename creates the package file, as the check shows; it
  // returns the form text that names the file.
  const auto formText = [&] {
    TDirectory::CreateDirectory(folder);
    TOwned<TComponent> form(New<TComponent>(nullptr));
    form->SetName("F");
    auto* assets = New<TQuorvelAssetsManager>(form.get());
    assets->SetName("Assets1");
    assets->AddEmptyPackage("p")->SetFilename(file);
    EXPECT_TRUE(TFile::Exists(file));
    return WriteComponentResource(form.get());
  };
  struct Case {
    const char* Gone;
    bool FolderToo;
  };
  for (const Case c : {Case{"the folder", true}, Case{"the file", false}}) {
    SCOPED_TRACE(c.Gone);
    const std::string text = formText();
    if (c.FolderToo) TDirectory::Delete(folder, true);
    else TFile::Delete(file);
    TOwned<TComponent> read(New<TComponent>(nullptr));
    const std::string message = MessageOf([&] { ReadComponentResource(read.get(), text); });
    // The read fails with the file's name and never reaches the write-access probe, so nothing is
    // created in place.
    EXPECT_NE(message.find("Package file not found: " + file), std::string::npos) << message;
    EXPECT_EQ(message.find("write-access"), std::string::npos) << message;
    EXPECT_FALSE(TFile::Exists(file));
  }
  // The file there: the form reads, and the package opens it.
  const std::string text = formText();
  TOwned<TComponent> read(New<TComponent>(nullptr));
  EXPECT_EQ(MessageOf([&] { ReadComponentResource(read.get(), text); }), "(nothing raised)");
  // The manager is found by the component name saved in the form text.
  auto* assets = dynamic_cast<TQuorvelAssetsManager*>(read->FindComponent("Assets1"));
  ASSERT_NE(assets, nullptr);
  ASSERT_NE(assets->GetPackage(std::string("p")), nullptr);
  EXPECT_EQ(assets->GetPackage(std::string("p"))->GetResolvedFilename(), file);
}

}  // namespace
}  // namespace quorvel
