// A program changes the colours of a loaded model's materials at run time and keeps them by
// the calls the model's header names (each material source stored into its material
// definition, the model into its own, the definition embedded again): its form, read in a
// fresh process, draws the edited colours, not the file's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "framework/gui/Timer.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_edits_kept_test {

using testkit::FrameByHand;
using testkit::PixelsDiffering;
using testkit::ReadFile;

constexpr int32_t kW = 96, kH = 80;
constexpr int kColumns = 16, kRows = 15;  // 240 tiles, a material each

std::string ShareDir() { return testkit::SharedDir("QUORVEL_EDITS_DIR"); }

// A grid of 240 tiles facing the camera, each with a material of its own colour. The colours
// are sixteenths: a model file keeps a colour to four decimals, which a sixteenth needs no
// more than.
void WriteTiles(const std::string& ADir) {
  std::ofstream mtl(ADir + "/tiles.mtl");
  std::ofstream obj(ADir + "/tiles.obj");
  obj << "mtllib tiles.mtl\n";
  for (int n = 0; n < kColumns * kRows; ++n) {
    const int c = n % kColumns, r = n / kColumns;
    mtl << "newmtl Tile" << n << "\nKd " << (c + 1) / 16.0f << " " << (r + 1) / 16.0f << " 0.25\n\n";
    const float x = float(c) - kColumns / 2.0f, y = float(r) - kRows / 2.0f;
    for (const auto& [dx, dy] : {std::pair{0.05f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f}, {0.95f, 0.05f}})
      obj << "v " << (x + dx) * 0.25f << " " << (y + dy) * 0.25f << " 0\n";
    obj << "vn 0 0 -1\nusemtl Tile" << n << "\nf " << 4 * n + 1 << "//" << n + 1 << " " << 4 * n + 2 << "//" << n + 1
        << " " << 4 * n + 3 << "//" << n + 1 << " " << 4 * n + 4 << "//" << n + 1 << "\n";
  }
}

// Every mesh the model built, depth first.
void EachMesh(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachMesh(m, AVisit);
  }
}

// The road the model's header names: each material source into its material definition, the
// model into its definition, and the definition embedded again (the form then writes it).
void KeepEdits(TQuorvelModel* AModel) {
  EachMesh(AModel, [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    TMeshDef* def = m->GetMeshDef();
    if (source && def && def->GetMaterial() && def->GetMaterial()->GetReference())
      source->StoreToDefinition(def->GetMaterial()->GetReference());
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

// The first process: loads the tiles, recolours every material from a timer inside Run, keeps
// the edits, draws and writes its form and frame.
TEST(ModelEditsKeptChild, DISABLED_RecoloursKeepsAndWritesItsForm) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  WriteTiles(dir);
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
  viewport->SetColor(claBlack);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -4}, {0, 0, -4});
  auto* model = New<TQuorvelModel>(form);
  model->SetName("Model1");
  model->SetParent(viewport);
  model->SetSource(dir + "/tiles.obj");
  form->Show();

  // Every material the model made, once (meshes of one material share it).
  std::vector<TQuorvelDefaultMaterialSource*> sources;
  EachMesh(model, [&](TQuorvelMesh* m) {
    auto* s = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    if (s && std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
  });
  ASSERT_EQ(sources.size(), size_t(kColumns * kRows));

  auto* timer = New<TTimer>(form);
  timer->SetInterval(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool recoloured = false;
  timer->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (!recoloured) {
      for (size_t n = 0; n < sources.size(); ++n)
        sources[n]->SetDiffuseF(TAlphaColorF{0.25f, float(n % 8) / 8.0f, 1.0f - float(n % 16) / 16.0f, 1});
      KeepEdits(model);
      recoloured = true;
    }
    if (recoloured || std::chrono::steady_clock::now() > deadline) {
      timer->SetEnabled(false);
      Application->Terminate();
    }
  }));
  const std::vector<uint8_t> before = FrameByHand(viewport);
  viewport->SetManualRendering(false);
  viewport->SetUseFixedFrameRate(true);
  Application->Run();
  ASSERT_TRUE(recoloured);
  const std::vector<uint8_t> frame = FrameByHand(viewport);
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
  // The edits show: most of the tiles' pixels changed.
  EXPECT_GT(PixelsDiffering(frame, std::string(before.begin(), before.end())), kW * kH / 4);
  std::ofstream(dir + "/form.txt", std::ios::binary) << WriteComponentResource(form);
  std::ofstream(dir + "/frame.bgra", std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  std::filesystem::remove(dir + "/tiles.obj");  // the second process has only the form
  std::filesystem::remove(dir + "/tiles.mtl");
  TApplication::Finalize();
}

// The second process: reads the form and draws.
TEST(ModelEditsKeptChild, DISABLED_ReadsTheFormAndDrawsTheEditedColours) {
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
  EXPECT_EQ(PixelsDiffering(FrameByHand(viewport), before), 0);
  TApplication::Finalize();
}

void RunChild(const std::string& ADir, const std::string& AChild) {
  testkit::ExpectChildPasses("ModelEditsKeptChild", AChild, 180, "QUORVEL_EDITS_DIR='" + ADir + "'");
}

TEST(ModelEditsKept, ColoursChangedAtRunTimeAndKeptDrawInAFreshProcess) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-edits-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  RunChild(dir.string(), "RecoloursKeepsAndWritesItsForm");
  if (!HasFailure()) RunChild(dir.string(), "ReadsTheFormAndDrawsTheEditedColours");
  std::filesystem::remove_all(dir);
}

}  // namespace model_edits_kept_test
}  // namespace quorvel
