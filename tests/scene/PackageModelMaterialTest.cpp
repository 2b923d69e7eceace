// A model loaded from an asset package and given one material for all its meshes, on a form
// written and read back: the meshes read back are painted by that material, whatever order the
// form's lines and components come in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/classes/FormText.h"
#include "framework/gui/Dialogs.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace package_model_material {
namespace {

namespace fs = std::filesystem;

// The line of AText that holds ANeedle, taken out (with its line end); empty when none.
std::string TakeLine(std::string& AText, const std::string& ANeedle) {
  // The start is one past the newline before the needle; with none before it, rfind gives npos and
  // adding one wraps to 0. Example: in "a\nMaterialToAll = True\nb" the needle is at 2, so start
  // is 2 and end is 23, and the taken line keeps its '\n'.
  const size_t at = AText.find(ANeedle);
  if (at == std::string::npos) return "";
  const size_t start = AText.rfind('\n', at) + 1;
  const size_t end = AText.find('\n', at) + 1;
  std::string line = AText.substr(start, end - start);
  AText.erase(start, end - start);
  return line;
}

// Empty when the texts are equal, else the first line where they part.
std::string FirstDifferentLine(const std::string& A, const std::string& B) {
  // Both texts agree up to the first differing character, so one line start serves both. Example:
  // "x\ny" and "x\nz" differ at 2; rfind from 1 finds the newline at 1, from is 2, and the answer
  // is "y" / "z".
  if (A == B) return "";
  size_t at = 0;
  while (at < A.size() && at < B.size() && A[at] == B[at]) ++at;
  const size_t start = A.rfind('\n', at > 0 ? at - 1 : 0);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return "\"" + A.substr(from, A.find('\n', at) - from) + "\" / \"" + B.substr(from, B.find('\n', at) - from) + "\"";
}

// Each test gets a folder holding a copy of box.obj, and every message the code shows is collected
// so that a case can expect none.
class PackageModelMaterial : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    Viewport->SetName("Viewport1");
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    Dir = fs::temp_directory_path() / ("quorvel-package-material-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    fs::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj", Dir / "box.obj");
    // The handler captures this, so TearDown puts the old handler back before the fixture goes
    // away.
    OldHandler = SetShowMessageHandler([this](const std::string& AMsg) { Messages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(OldHandler);
    TViewportTest::TearDown();
    fs::remove_all(Dir);
  }
  std::vector<uint8_t> Frame(TQuorvelViewport* AViewport) {
    // One tick of the fixed-interval timer draws the frame whose pixels are returned; the test
    // turns on the fixed frame rate for its viewports.
    AViewport->DoFixedIntervalTimer(nullptr);
    return AViewport->GetFrameBitmap()->Pixels();
  }
  // The assets manager of the form, with the package "pkg" holding box.obj (written to its file).
  void AddManager() {
    auto* manager = New<TQuorvelAssetsManager>(Form.get());
    manager->SetName("Assets");
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
    package->SetFilename((Dir / "pkg.zip").string());
    // A failure here returns from this method only, before Manager is set.
    ASSERT_NE(package->AddAssetFromFile((Dir / "box.obj").string()), nullptr);
    Manager = manager;
  }
  TQuorvelModel* AddModel() {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetName("Model1");
    model->SetParent(Viewport);
    return model;
  }
  // Every mesh of the model, over the whole children tree.
  static void CollectMeshes(TFwObject* AObject, std::vector<TQuorvelMesh*>& AMeshes) {
    for (TFwObject* child : AObject->Children()) {
      if (auto* mesh = dynamic_cast<TQuorvelMesh*>(child)) AMeshes.push_back(mesh);
      CollectMeshes(child, AMeshes);
    }
  }

  fs::path Dir;
  // When the test resets Form for the next case, this manager is freed with the old form.
  TQuorvelAssetsManager* Manager = nullptr;  // owned by the form
  std::string Messages;
  TShowMessageHandler OldHandler;
  testkit::TWindowWatch Watch{Time};
};

// Each case builds a new form and checks that written text, edited as the case says, reads back
// with every mesh using the one material.
TEST_F(PackageModelMaterial, TheMaterialGivenToAllMeshesComesBackWithTheForm) {
  struct TCase {
    const char* Name;
    bool ManagerFirst;
    // Changes the written text before it is read.
    std::function<void(std::string&)> Edit;
  } cases[] = {
      {"as written", true, nullptr},
      {"the manager after the model", false, nullptr},
      {"the flag before the model's other lines",
       true,
       [](std::string& AText) {
         const std::string flag = TakeLine(AText, "MaterialToAll = True");
         const size_t header = AText.find("object Model1");
         // The flag goes right after the "object Model1" header, so it is read before any of the
         // model's other properties.
         AText.insert(AText.find('\n', header) + 1, flag);
       }},
      {"the flag after the source, the manager last",
       false,
       [](std::string& AText) {
         const std::string flag = TakeLine(AText, "MaterialToAll = True");
         const size_t source = AText.find("Source = 'box.obj'");
         // Here the flag is read after the model's source has been set.
         AText.insert(AText.find('\n', source) + 1, flag);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Resetting frees the previous case's form together with the components it owns.
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    Viewport->SetColor(claBlue);
    Viewport->SetUseFixedFrameRate(true);
    // Made first: a parentless source read back is written before the manager.
    auto* phong = New<TQuorvelPhongMaterialSource>(Form.get());
    phong->SetName("ModelMaterial");
    phong->SetEmissive(claRed);
    TQuorvelModel* model = nullptr;
    // Which of the manager and the model is created first decides the order in which they are
    // written to the form text.
    if (c.ManagerFirst) AddManager();
    model = AddModel();
    if (!c.ManagerFirst) AddManager();
    ASSERT_NE(Manager, nullptr);
    model->SetAssetsManager(Manager);
    model->SetPackageName("pkg");
    model->SetSource("box.obj");
    ASSERT_NE(model->GetModelDef(), nullptr);
    const std::vector<uint8_t> own = Frame(Viewport);
    // A centre pixel that is not the blue background shows that the box was drawn.
    ASSERT_NE(testkit::PixelOf(Viewport->GetFrameBitmap(), W / 2, H / 2), claBlue) << "the box shows";

    model->ApplyMaterialToAll(phong);
    const std::vector<uint8_t> given = Frame(Viewport);
    // More than 100 changed pixels show that the emissive red material is in use.
    EXPECT_GT(testkit::PixelsDiffering(own, given), 100) << "the material shows";

    const std::string written = WriteComponentResource(Form.get());
    // The flag must be present here, since the edits below move its line and TakeLine finds
    // nothing without it.
    ASSERT_NE(written.find("MaterialToAll = True"), std::string::npos) << written;
    std::string text = written;
    if (c.Edit) c.Edit(text);
    TOwned<TForm> again(New<TForm>(nullptr));
    ReadComponentResource(again.get(), text);
    again->Show();
    auto* modelBack = dynamic_cast<TQuorvelModel*>(again->FindComponent("Model1"));
    auto* phongBack = again->FindComponent("ModelMaterial");
    auto* viewport = dynamic_cast<TQuorvelViewport*>(again->FindComponent("Viewport1"));
    ASSERT_TRUE(modelBack && phongBack && viewport);
    ASSERT_NE(modelBack->GetModelDef(), nullptr) << "loaded from the package";
    std::vector<TQuorvelMesh*> meshes;
    CollectMeshes(modelBack, meshes);
    ASSERT_FALSE(meshes.empty());
    // Each mesh must point at the very source object that was read back, not at a copy.
    for (TQuorvelMesh* mesh : meshes) EXPECT_EQ(mesh->GetMaterialSource(), phongBack) << mesh->GetName();
    EXPECT_EQ(testkit::PixelsDiffering(Frame(viewport), given), 0);
    // The read form is compared with the unedited text, so lines that an edit moved must be
    // written back in their first order.
    EXPECT_EQ(FirstDifferentLine(WriteComponentResource(again.get()), written), "");
    EXPECT_EQ(Messages, "");
    // Clearing per case keeps one case's messages from failing the next.
    Messages.clear();
  }
}

}  // namespace
}  // namespace package_model_material
}  // namespace quorvel
