// Scenes as programs compose them, written to their form and read back: several unnamed
// objects in one container, objects named alike, the items of a mesh's instance collection,
// and a whole program's form of the README's kind read in a fresh process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/ControllerPassesCustomBlur.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/MathExpect.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace {

using testkit::FrameByHand;
using testkit::ReadFile;

// Forms read here build meshes on the GPU through the shared context, as a viewport would.
class ComposedForm : public ::testing::Test {
public:
  void SetUp() override {
    TCustomContextWindows::SetWindowHandle(nullptr);
    TCustomContextWindows::CreateSharedContext();
    Form.reset(New<TForm>(nullptr));
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
  }
  // The form read into a fresh one, which becomes the test's; answers what was written.
  std::string WriteAndReadBack() {
    const std::string written = WriteComponentResource(Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), written);
    Form = std::move(read);
    return written;
  }
  TQuorvelCube* AddCube(TFwObject* AParent, const std::string& AName = "") {
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetName(AName);
    if (AParent) cube->SetParent(AParent);
    return cube;
  }

  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;  // owned by the form
};

// Each container a program puts objects in, holding two cubes nobody named (neither their
// component name nor their qualified name), two named alike before they were parented (so
// neither was refused), and one registered under its own name: the form reads back, its
// text is a fixed point, and the containers that keep a registry hold the named ones.
TEST_F(ComposedForm, EveryContainerReadsBackItsUnnamedAndAlikeNamedObjects) {
  const struct {
    const char* Name;
    std::function<TFwObject*(ComposedForm&)> Make;  // null: the form itself, no parent
  } containers[] = {
      {"the form", nullptr},
      {"a viewport", [](ComposedForm& t) -> TFwObject* { return t.Viewport; }},
      {"a dummy",
       [](ComposedForm& t) -> TFwObject* {
         auto* dummy = New<TDummy>(t.Form.get());
         dummy->SetName("Container");
         dummy->SetParent(t.Viewport);
         return dummy;
       }},
      {"a group",
       [](ComposedForm& t) -> TFwObject* {
         auto* group = New<TQuorvelGroup>(t.Form.get());
         group->SetName("Container");
         group->SetParent(t.Viewport);
         return group;
       }},
      {"a model",
       [](ComposedForm& t) -> TFwObject* {
         auto* model = New<TQuorvelModel>(t.Form.get());
         model->SetName("Container");
         model->SetParent(t.Viewport);
         return model;
       }},
      {"a mesh", [](ComposedForm& t) -> TFwObject* { return t.AddCube(t.Viewport, "Container"); }},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.Name);
    SetUp();
    TFwObject* container = c.Make ? c.Make(*this) : nullptr;
    AddCube(container);
    AddCube(container);
    for (const char* name : {"TwinA", "TwinB"}) {
      TQuorvelCube* twin = AddCube(nullptr, name);
      twin->SetQualifiedName("Twin");
      if (container) twin->SetParent(container);
    }
    AddCube(container, "Solo")->SetQualifiedName("Solo");

    std::string written;
    try {
      written = WriteAndReadBack();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(WriteComponentResource(Form.get()), written);
    auto* registry = dynamic_cast<TQuorvelControl*>(Form->FindComponent("Container"));
    if (!registry) continue;
    EXPECT_EQ(registry->GetControls().count(""), 0u);
    EXPECT_EQ(registry->GetControls().at("Solo"), Form->FindComponent("Solo"));
    EXPECT_EQ(registry->GetControls().at("Twin"), Form->FindComponent("TwinA"));
    EXPECT_EQ(registry->FindControlByDeepSearch("Solo"), Form->FindComponent("Solo"));
  }
}

// The registry outside forms: an unnamed control is under no key, so unnamed siblings are
// no clash; a taken key is still refused.
TEST_F(ComposedForm, AnEmptyQualifiedNameIsNoKey) {
  auto* group = New<TQuorvelGroup>(Form.get());
  group->SetParent(Viewport);
  TQuorvelCube* a = AddCube(group);
  TQuorvelCube* b = AddCube(group);
  a->SetQualifiedName("");
  b->SetQualifiedName("");
  EXPECT_TRUE(group->GetControls().empty());
  a->SetQualifiedName("Box");
  EXPECT_THROW(b->SetQualifiedName("Box"), Exception);
  EXPECT_EQ(group->GetControls().at("Box"), a);
}

// A mesh's instances keep their places, sizes and turns through the form: the items' own
// values and the transforms the mesh draws them with.
TEST_F(ComposedForm, MeshInstancesKeepTheirPlacesThroughTheForm) {
  TQuorvelCube* cube = AddCube(Viewport, "Cube1");
  const struct {
    TPoint3D Position, Scale, Angle, Centre;
    const char* Name;
  } instances[] = {
      {{0, -1.5f, 0}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}, "Below"},
      {{3, 0.5f, -2}, {1, 0.5f, 3}, {10, 20, 30}, {0.25f, 0, -1}, "Aside"},
  };
  for (const auto& i : instances) {
    auto* item = New<TQuorvelMeshInstance>(cube->GetInstances());
    item->SetDisplayName(i.Name);
    item->GetPosition()->SetPoint(i.Position);
    item->GetScale()->SetPoint(i.Scale);
    item->GetRotationAngle()->SetPoint(i.Angle);
    item->GetRotationCenter()->SetPoint(i.Centre);
  }
  const std::vector<TMatrix3D> drawn = cube->GetInstances()->ToArray();
  const std::string written = WriteAndReadBack();
  auto* read = dynamic_cast<TQuorvelCube*>(Form->FindComponent("Cube1"));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetInstances()->Count(), 2) << written;
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(instances[n].Name);
    auto* item = read->GetInstances()->Items<TQuorvelMeshInstance>(n);
    EXPECT_EQ(item->GetDisplayName(), instances[n].Name);
    ExpectPointNear(item->GetPosition()->GetPoint(), instances[n].Position);
    ExpectPointNear(item->GetScale()->GetPoint(), instances[n].Scale);
    ExpectPointNear(item->GetRotationAngle()->GetPoint(), instances[n].Angle);
    ExpectPointNear(item->GetRotationCenter()->GetPoint(), instances[n].Centre);
  }
  const std::vector<TMatrix3D> again = read->GetInstances()->ToArray();
  ASSERT_EQ(again.size(), drawn.size());
  for (size_t n = 0; n < drawn.size(); ++n) ExpectMatrixNear(again[n], drawn[n], 1e-5f);
  EXPECT_EQ(WriteComponentResource(Form.get()), written);
}

// ---- a program's form, read in a fresh process ---------------------------------------------
//
// The program builds its form as the README's first program does (made in code, owned by the
// form, frames by hand) with what a scene holds: a camera, a light, a group of two cubes, a
// plane with instances, textured materials, a shadow map, a mirror and a blur over the
// frame. One process draws it and writes its form; another reads the form and draws.

constexpr int32_t kW = 96, kH = 72;

std::string ShareDir() { return testkit::SharedDir("QUORVEL_COMPOSED_DIR"); }

// A Blinn source drawing a PNG from the test data, receiving the shadow map.
TQuorvelBlinnMaterialSource* TexturedSource(TForm* AForm, const char* AName, const char* AFile,
                                            TQuorvelRenderPassController* AShadowMap) {
  auto* source = New<TQuorvelBlinnMaterialSource>(AForm);
  source->SetName(AName);
  TOwned<TBitmap> bitmap(New<TBitmap>());
  bitmap->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/" + AFile);
  source->SetUseTexture0(true);
  source->SetTexture(bitmap.get());
  source->SetShadows(true);
  source->SetShadowMapPass(0, AShadowMap);
  return source;
}

// The first process: builds the form, draws a frame, writes the form and the frame.
TEST(ComposedFormProgramChild, DISABLED_BuildsDrawsAndWritesItsForm) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(kW);
  form->SetClientHeight(kH);

  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlue);

  const testkit::TCameraAndLight seen = testkit::AddCameraAndLight(form, viewport, {0, -1, -9}, {2, -4, -5});
  TQuorvelLight* light = seen.Light;

  // Owned by the form here; the passes' own tests read one owned by the viewport.
  auto* shadow = New<TQuorvelRenderPassSMStoreDepth>(form);
  shadow->SetName("Shadow1");
  shadow->SetLight(light);
  shadow->SetViewport(viewport);

  TQuorvelBlinnMaterialSource* crate = TexturedSource(form, "Crate", "BitmapRgba4x3.png", shadow);
  TQuorvelBlinnMaterialSource* metal = TexturedSource(form, "Metal", "game/sword_small.png", shadow);

  // A group of two cubes nobody named.
  auto* group = New<TQuorvelGroup>(form);
  group->SetName("Group1");
  group->SetParent(viewport);
  group->GetRotationAngle()->SetPoint({0, 25, 0});
  for (const float x : {-1.6f, 1.6f}) {
    auto* cube = New<TQuorvelCube>(form);
    cube->SetParent(group);
    cube->GetPosition()->SetPoint({x, 0, 0});
    cube->SetMaterialSource(crate);
  }

  // A mesh with instances: one below it, twice its size, one turned aside.
  auto* pillar = New<TQuorvelCube>(form);
  pillar->SetName("Pillar1");
  pillar->SetParent(viewport);
  pillar->GetPosition()->SetPoint({0, -1, 3});
  pillar->SetMaterialSource(metal);
  auto* below = New<TQuorvelMeshInstance>(pillar->GetInstances());
  below->GetPosition()->SetPoint({0, -1.5f, 0});
  below->GetScale()->SetPoint({2, 2, 2});
  auto* aside = New<TQuorvelMeshInstance>(pillar->GetInstances());
  aside->GetPosition()->SetPoint({3, 1, 0});
  aside->GetRotationAngle()->SetPoint({0, 0, 30});

  auto* floor = New<TQuorvelPlane>(form);
  floor->SetName("Floor1");
  floor->SetParent(viewport);
  floor->GetPosition()->SetPoint({0, 0, 6});
  floor->GetScale()->SetPoint({14, 10, 1});
  floor->SetMaterialSource(metal);

  auto* mirror = New<TQuorvelRenderPassReflection>(form);
  mirror->SetName("Mirror1");
  mirror->SetViewport(viewport);
  mirror->GetMirrorPosition()->SetPoint({0, 1.5f, 0});
  mirror->SetMirrorNormal(TPoint3D(0, -1, 0.2f));
  mirror->SetMirrorSize(8);

  auto* blur = New<TQuorvelRenderPassBlur>(form);
  blur->SetName("Blur1");
  blur->SetViewport(viewport);
  blur->SetBlurType(TPassBlurType::GaussianBlur);
  blur->SetBlurAmount(0.75f);

  form->Show();
  const std::vector<uint8_t> frame = FrameByHand(viewport);
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
  // Something besides the background is drawn.
  int drawn = 0;
  for (size_t i = 0; i < frame.size(); i += 4) drawn += frame[i] < 200 || frame[i + 2] > 60;
  EXPECT_GT(drawn, kW * kH / 10);
  const std::string text = WriteComponentResource(form);
  std::ofstream(dir + "/form.txt", std::ios::binary) << text;
  std::ofstream(dir + "/frame.bgra", std::ios::binary).write(reinterpret_cast<const char*>(frame.data()),
                                                               std::streamsize(frame.size()));
  TApplication::Finalize();
}

// The second process: reads the form into the program's first form and draws.
TEST(ComposedFormProgramChild, DISABLED_ReadsTheFormAndDrawsTheSameFrame) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const std::string text = ReadFile(dir + "/form.txt");
  const std::string before = ReadFile(dir + "/frame.bgra");
  ASSERT_FALSE(text.empty());
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  ReadComponentResource(form, text);
  auto* viewport = dynamic_cast<TQuorvelViewport*>(form->FindComponent("Viewport1"));
  ASSERT_NE(viewport, nullptr);
  form->Show();
  const std::vector<uint8_t> frame = FrameByHand(viewport);
  ASSERT_EQ(frame.size(), before.size());
  EXPECT_EQ(testkit::PixelsDiffering(frame, before), 0) << "pixels of " << frame.size() / 4 << " differ";
  EXPECT_EQ(WriteComponentResource(form), text);
  TApplication::Finalize();
}

void RunChild(const std::string& ADir, const std::string& AChild) {
  testkit::ExpectChildPasses("ComposedFormProgramChild", AChild, 120, "QUORVEL_COMPOSED_DIR='" + ADir + "'");
}

TEST(ComposedFormProgram, AProgramsFormReadInAFreshProcessDrawsTheSameFrame) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-composed-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  RunChild(dir.string(), "BuildsDrawsAndWritesItsForm");
  if (!HasFailure()) RunChild(dir.string(), "ReadsTheFormAndDrawsTheSameFrame");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel
