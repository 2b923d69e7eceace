// A model on a form drawing frames through the viewport's forward renderer: what a refused
// load, a mesh with nothing to draw and a form written and read back leave in the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "framework/classes/FormText.h"
#include "framework/gui/Dialogs.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

const std::string ModelFrameData = std::string(QUORVEL_TEST_DATA_DIR);

using testkit::ChildTree;
using testkit::PixelsDiffering;

class ModelFrame : public TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    // The program's default renderer: it draws the frame's own quads after the scene.
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    Viewport->SetName("Viewport1");
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { Messages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(FOldHandler);
    TViewportTest::TearDown();
  }
  std::vector<uint8_t> Frame(TQuorvelViewport* AViewport = nullptr) {
    AViewport = AViewport ? AViewport : Viewport;
    AViewport->DoFixedIntervalTimer(nullptr);
    return AViewport->GetFrameBitmap()->Pixels();
  }
  // A model of the form loading its source as the program does (in the progress window).
  TQuorvelModel* AddModel(const char* AFile) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetName("Model1");
    model->SetParent(Viewport);
    model->SetSource(ModelFrameData + AFile);
    EXPECT_EQ(Messages, "");
    return model;
  }

  std::string Messages;
  TShowMessageHandler FOldHandler;
  // The load's progress window waits on the clock.
  testkit::TWindowWatch Watch{Time};
};

TEST_F(ModelFrame, ARefusedLoadLeavesTheModelAndTheFrameAsTheyWere) {
  TQuorvelModel* model = AddModel("/obj/box.obj");
  const std::vector<uint8_t> before = Frame();
  ASSERT_NE(testkit::PixelOf(Viewport->GetFrameBitmap(), W / 2, H / 2), claBlue) << "the box shows";
  const std::string tree = ChildTree(model);
  TCustomDef* def = model->GetDef();
  const size_t components = model->ComponentList().size();
  // Loading does not clear: the second load meets the first one's mesh name. The names come
  // from a count of the process's loads: read from the model as built.
  ASSERT_FALSE(model->GetMeshes().empty());
  const std::string meshName = model->GetMeshes()[0]->GetQualifiedName(), modelName = model->GetQualifiedName();
  ASSERT_NE(meshName, "");
  try {
    model->LoadFromFile(ModelFrameData + "/obj/box.obj");
    ADD_FAILURE() << "the load went through";
  } catch (const Exception& e) {
    std::string expected("TQuorvelMesh.LoadFromDefinition(): control \"");
    expected.append(meshName).append("\" already exists in ").append(modelName).append(" (");
    expected.append(ModelFrameData).append("/obj/box.obj)");
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_EQ(ChildTree(model), tree);
  EXPECT_EQ(model->GetDef(), def);
  EXPECT_EQ(model->ComponentList().size(), components);
  EXPECT_EQ(PixelsDiffering(Frame(), before), 0);
  EXPECT_EQ(PixelsDiffering(Frame(), before), 0);
  // The model still clears and loads as before.
  model->Clear();
  model->LoadFromFile(ModelFrameData + "/obj/box.obj");
  EXPECT_EQ(ChildTree(model), tree);
  EXPECT_EQ(PixelsDiffering(Frame(), before), 0);
}

// The meshes are rebuilt from the embedded copy with the materials of the model file; a
// material the program gave the whole model must come back over them, one given to the model
// alone (which draws nothing of its own) must not.
TEST_F(ModelFrame, AMaterialGivenToTheWholeModelComesBackWithTheForm) {
  TQuorvelModel* model = AddModel("/../../demo/assets/monkey.obj");
  model->SetWrapMode(TMeshWrapMode::Resize);
  const std::vector<uint8_t> mtl = Frame();
  auto* phong = New<TQuorvelPhongMaterialSource>(Form.get());
  phong->SetName("ModelMaterial");
  phong->SetEmissive(claRed);
  struct Case {
    const char* Name;
    std::function<void()> Give;
    bool Shows;
  } cases[] = {
      {"to the model alone", [&] { model->SetMaterialSource(phong); }, false},
      {"to all its meshes", [&] { model->ApplyMaterialToAll(phong); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Give();
    const std::vector<uint8_t> given = Frame();
    EXPECT_EQ(PixelsDiffering(mtl, given) > 100, c.Shows);
    const std::string text = WriteComponentResource(Form.get());
    EXPECT_NE(text.find("MaterialSource = ModelMaterial"), std::string::npos) << text;
    TOwned<TForm> again(New<TForm>(nullptr));
    ReadComponentResource(again.get(), text);
    again->Show();
    auto* viewport = dynamic_cast<TQuorvelViewport*>(again->FindComponent("Viewport1"));
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(PixelsDiffering(Frame(viewport), given), 0);
    EXPECT_TRUE(WriteComponentResource(again.get()) == text) << "written back the same";
  }
}

// A half-built mesh (a definition, no vertices yet) draws nothing: the instance matrices it
// set for its draw must not reach the renderer's own quads after it.
TEST_F(ModelFrame, AMeshWithNothingToDrawLeavesTheFrameAsItWas) {
  struct Case {
    const char* Name;
    bool Static;
  } cases[] = {{"vertices of its own, none yet", false}, {"static, without buffers", true}};
  AddCube(claRed);
  const std::vector<uint8_t> before = Frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TMeshDef> def(New<TMeshDef>(nullptr));
    if (c.Static) def->SetIsStatic(true);
    auto* mesh = New<TQuorvelMesh>(Form.get());
    mesh->SetParent(Viewport);
    mesh->SetDef(def.get());
    EXPECT_EQ(PixelsDiffering(Frame(), before), 0);
    Free(mesh);
  }
}

}  // namespace
}  // namespace quorvel
