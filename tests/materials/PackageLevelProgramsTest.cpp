// A level of the editor's kind: 2,000 copies of three models placed from an asset package,
// each copy with the material sources its model file makes, written as a form and read back.
// The level compiles one program per distinct material text, however many copies it holds, and
// a level read beside it compiles nothing more. (Its steady frames are measured in
// bench/material_scale_bench.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Material.h"
#include "lib/context/ContextShader.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace package_level_programs {
namespace {

namespace fs = std::filesystem;

constexpr int Copies = 2000;
const char* const Models[] = {"crate.obj", "box.obj", "box_mat_with_spaces.obj"};

void CollectSources(TFwObject* AObject, std::set<TMaterialSource*>& ASources) {
  for (TFwObject* child : AObject->Children()) {
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(child); mesh && mesh->GetMaterialSource())
      ASources.insert(mesh->GetMaterialSource());
    CollectSources(child, ASources);
  }
}

class PackageLevelPrograms : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Dir = fs::temp_directory_path() / ("quorvel-level-programs-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    const fs::path data = fs::path(QUORVEL_TEST_DATA_DIR) / "obj";
    const fs::path crate = fs::path(QUORVEL_TEST_DATA_DIR) / ".." / ".." / "examples" / "second-program" / "assets";
    for (const char* f : {"crate.obj", "crate.mtl", "checker.png"}) fs::copy_file(crate / f, Dir / f);
    for (const char* f : {"box.obj", "box_mat_with_spaces.obj", "box_spaces.mtl"}) fs::copy_file(data / f, Dir / f);
  }
  void TearDown() override {
    TViewportTest::TearDown();
    fs::remove_all(Dir);
  }
  // The level's frame, drawn through the frame timer's handler.
  static std::vector<uint8_t> Frame(TQuorvelViewport* AViewport) {
    AViewport->DoFixedIntervalTimer(nullptr);
    return AViewport->GetFrameBitmap()->Pixels();
  }

  fs::path Dir;
  testkit::TWindowWatch Watch{Time};
};

TEST_F(PackageLevelPrograms, ALevelCompilesOneProgramPerMaterialText) {
  const int32_t programs = TShaderProgramCache::Count();
  Form->SetName("Level");
  Viewport->SetName("Viewport1");
  Viewport->SetParent(Form.get());
  Viewport->SetAlign(TAlignLayout::Client);
  auto* camera = New<TQuorvelCamera>(Form.get());
  camera->SetName("Camera1");
  camera->SetParent(Viewport);
  camera->GetPosition()->SetPoint({0, 0, -70});
  Viewport->SetCamera(camera);
  Viewport->SetUsingDesignCamera(false);
  auto* light = New<TQuorvelLight>(Form.get());
  light->SetName("Light1");
  light->SetParent(Viewport);
  auto* manager = New<TQuorvelAssetsManager>(Form.get());
  manager->SetName("Assets");
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("level");
  package->SetFilename((Dir / "level.zip").string());
  InUpdateSession(package->GetArchive(), [&] {
    for (const char* model : Models) ASSERT_NE(package->AddAssetFromFile((Dir / model).string()), nullptr) << model;
  });
  for (int i = 0; i < Copies; ++i) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetName("Model" + std::to_string(i));
    model->SetParent(Viewport);
    model->GetPosition()->SetPoint({float(i % 50) - 24.5f, float(i / 50) - 19.5f, 0});
    model->GetScale()->SetPoint({0.3f, 0.3f, 0.3f});
    model->SetAssetsManager(manager);
    model->SetPackageName("level");
    model->SetSource(Models[i % 3]);
  }
  std::set<TMaterialSource*> sources;
  CollectSources(Viewport, sources);
  ASSERT_GE(sources.size(), size_t(Copies)) << "every copy has sources of its own";

  const std::vector<uint8_t> placed = Frame(Viewport);
  const int32_t texts = TShaderProgramCache::Count() - programs;
  EXPECT_GE(texts, 2);
  EXPECT_LE(texts, 3) << "one program per distinct material text";
  int drawn = 0;
  for (size_t i = 0; i + 4 <= placed.size(); i += 4) drawn += placed[i] != 255 || placed[i + 1] != 0 || placed[i + 2] != 0;
  EXPECT_GT(drawn, int(placed.size() / 4 / 20)) << "the level shows over the blue background";

  // The level read back beside it: the texts exist, nothing is compiled, the frame is the same.
  const std::string text = WriteComponentResource(Form.get());
  TOwned<TForm> again(New<TForm>(nullptr));
  ReadComponentResource(again.get(), text);
  again->SetClientWidth(W);
  again->SetClientHeight(H);
  again->Show();
  auto* viewport = dynamic_cast<TQuorvelViewport*>(again->FindComponent("Viewport1"));
  ASSERT_NE(viewport, nullptr);
  sources.clear();
  CollectSources(viewport, sources);
  EXPECT_GE(sources.size(), size_t(Copies));
  EXPECT_EQ(Frame(viewport), placed);
  EXPECT_EQ(TShaderProgramCache::Count(), programs + texts);

  // The first level freed: the second keeps the programs and its picture.
  Form.reset();
  EXPECT_EQ(Frame(viewport), placed);
  EXPECT_EQ(TShaderProgramCache::Count(), programs + texts);
  again.reset();
  EXPECT_EQ(TShaderProgramCache::Count(), programs);
}

}  // namespace
}  // namespace package_level_programs
}  // namespace quorvel
