// A program's ordinary use of a package (a model and the texture its material names imported
// in one run, the model loaded from the saved package in the next) leaves its standard error
// clean: what the package notes on the way is for the debug output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Model.h"
#include "tests/formats/OBJSupport.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string QuietDataDir = std::string(QUORVEL_TEST_DATA_DIR);

// The real standard error, with the debug log writing to it as in a program (not quiet, no
// debug output asked for).
class TProgramStderr {
public:
  TProgramStderr() : FQuiet(Log::GetQuiet()), FDebug(Log::GetDebugOutput()) {
    Log::SetQuiet(false);
    Log::SetDebugOutput(false);
    testing::internal::CaptureStderr();
  }
  ~TProgramStderr() {
    if (!FTaken) testing::internal::GetCapturedStderr();
    Log::SetDebugOutput(FDebug);
    Log::SetQuiet(FQuiet);
  }
  std::string Take() {
    FTaken = true;
    return testing::internal::GetCapturedStderr();
  }

private:
  bool FQuiet, FDebug, FTaken = false;
};

class PackageQuiet : public ::testing::Test {
protected:
  void SetUp() override {
    Dir.Write("quad.mtl", "newmtl checkered\nKd 1 1 1\nmap_Kd checker.png\n");
    Dir.Write("quad.obj",
              "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
              "usemtl checkered\nf 1/1 2/2 3/3 4/4\n");
    fs::copy_file(QuietDataDir + "/BitmapRgba4x3.png", Dir.Path() / "checker.png");
  }
  std::string Path(const std::string& AName) const { return (Dir.Path() / AName).string(); }

  // The first run: a new package file with a note, the model and the texture (the note's
  // group first: the package file lists the groups in the order they were first written).
  // ASave: the package saved at the end, which writes every group again in the order of the
  // package; without it the file keeps the order in which the groups were first written.
  void ImportRun(bool ASave) {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("game");
    package->SetFilename(Path("game.zip"));
    ASSERT_NE(package->AddAssetFromFile(Dir.Write("readme.txt", "level one")), nullptr);
    ASSERT_NE(package->AddAssetFromFile(Path("quad.obj")), nullptr);
    ASSERT_NE(package->AddAssetFromFile(Path("checker.png")), nullptr);
    if (ASave) package->SaveToFile(Path("game.zip"));
  }

  // The second run: the package read back, its groups walked by index, the model loaded from it.
  void LoadRun() {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->LoadPackageFromFile(Path("game.zip"));
    ASSERT_NE(package, nullptr);
    ASSERT_GE(package->GroupCount(), 10);
    for (int32_t i = 0; i < 10; ++i) {
      TQuorvelAssetsGroup* group = package->GetGroup(i);
      ASSERT_NE(group, nullptr) << i;
      // By index the package answers the group of the class with that id, where it stands.
      EXPECT_EQ(package->GetGroups()->Group(i), group) << group->GetDescr();
    }
    EXPECT_NE(package->GetGroup(1)->FindAssetByFilename("checker.png", false), nullptr);
    EXPECT_NE(package->GetGroup(4)->FindAssetByFilename("readme.txt", false), nullptr);
    TOwned<TComponent> owner(New<TComponent>(nullptr));
    TQuorvelModel* model = TQuorvelModel::LoadNewModelFromFile(owner.get(), package, Path("quad.obj"), {});
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->GetModelDef(), nullptr);
    EXPECT_FALSE(model->Children().empty());
  }

  testkit::TScratchDir Dir;
};

TEST_F(PackageQuiet, ImportingAndLoadingBackWriteNothingToStandardError) {
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved at the end" : "not saved at the end");
    fs::remove(Path("game.zip"));
    TProgramStderr err;
    ImportRun(save);
    LoadRun();
    EXPECT_EQ(err.Take(), "");
  }
}

// A group moved from its place by the program is found by its name all the same, with a
// note on the debug output.
TEST_F(PackageQuiet, AGroupOutOfItsPlaceIsFoundByNameWithANoteForTheDebugOutput) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("game");
  package->RemoveGroup("TEXTURE");
  package->AddGroup(TQuorvelAssetClass::Kinds()[1]);
  TProgramStderr err;
  TLogCapture log;
  TQuorvelAssetsGroup* textures = package->GetGroup(1);
  ASSERT_NE(textures, nullptr);
  EXPECT_EQ(textures->GetDescr(), "TEXTURE");
  EXPECT_TRUE(log.Contains("invalid group id <> name correlation found for \"TEXTURE\""));
  EXPECT_EQ(err.Take(), "");
}

}  // namespace
}  // namespace quorvel
