// A model viewer as a user writes one: models from an OBJ file, from a model file and from a
// package stand side by side; a click on the textured model recolours one of its parts, a click
// on the two-part model frees one part, a click on the package model moves it; S keeps the
// edits, writes the scene as a form and each model as a model file into one folder. After one
// save the package model is moved again and the scene saved again, as an editor saves. A fresh
// process with only that folder reads the form, and the model files, and draws what the first
// drew. Input goes through the window system's queue while Application->Run() serves it; each
// program runs in a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_viewer_test {

using testkit::PixelsDiffering;
using testkit::PixelsLit;
using testkit::ReadFile;
using testkit::TStepsUntil;

constexpr int32_t kW = 360, kH = 160;
constexpr float kCameraZ = -7;

std::string ShareDir() { return testkit::SharedDir("QUORVEL_VIEWER_DIR"); }

void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary).write(AData.data(), std::streamsize(AData.size()));
}

void CopyData(const std::string& AName, const std::string& ADir) {
  std::filesystem::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + AName, ADir + "/" + AName,
                             std::filesystem::copy_options::overwrite_existing);
}

// Two boxes side by side, one material each: the part the viewer frees.
void WritePair(const std::string& ADir) {
  std::ofstream(ADir + "/pair.mtl") << "newmtl Red\nKd 0.75 0.125 0.125\n\nnewmtl Blue\nKd 0.125 0.25 0.75\n";
  std::ofstream obj(ADir + "/pair.obj");
  obj << "mtllib pair.mtl\n";
  int base = 0;
  for (const auto& [name, x, material] : {std::tuple{"Left", -0.45f, "Red"}, std::tuple{"Right", 0.45f, "Blue"}}) {
    obj << "o " << name << "\n";
    for (int corner = 0; corner < 8; ++corner)
      obj << "v " << x + ((corner & 1) ? 0.35f : -0.35f) << " " << ((corner & 2) ? 0.35f : -0.35f) << " "
          << ((corner & 4) ? 0.35f : -0.35f) << "\n";
    obj << "usemtl " << material << "\n";
    static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : kFaces)
      obj << "f " << base + f[0] + 1 << " " << base + f[1] + 1 << " " << base + f[2] + 1 << " " << base + f[3] + 1 << "\n";
    base += 8;
  }
}

// A frame by hand as the bytes the frame files hold.
std::string FrameByHand(TQuorvelViewport* AViewport) {
  const std::vector<uint8_t> pixels = testkit::FrameByHand(AViewport);
  return std::string(pixels.begin(), pixels.end());
}

// The scene's models, a line each: name, place, turn, size, and its meshes by name, depth first.
std::string Objects(TForm* AForm) {
  std::vector<std::string> lines;
  for (TComponent* c : AForm->ComponentList()) {
    auto* model = dynamic_cast<TQuorvelModel*>(c);
    if (!model) continue;
    std::ostringstream line;
    char place[160];
    const TPoint3D p = model->GetPosition()->GetPoint(), r = model->GetRotationAngle()->GetPoint(),
                   s = model->GetScale()->GetPoint();
    std::snprintf(place, sizeof place, "at %a %a %a turned %a %a %a sized %a %a %a", double(p.X), double(p.Y),
                  double(p.Z), double(r.X), double(r.Y), double(r.Z), double(s.X), double(s.Y), double(s.Z));
    line << model->GetName() << " " << place << " meshes";
    testkit::EachMesh(model, [&](TQuorvelMesh* m) { line << " " << m->GetName(); });
    lines.push_back(line.str() + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

const char* const kModels[] = {"Spider", "Pair", "Crate"};

void AddLooking(TForm* AForm, TQuorvelViewport* AViewport) {
  const testkit::TCameraAndLight looking = testkit::AddCameraAndLight(AForm, AViewport, {0, 0, kCameraZ}, {2, -3, -5});
  looking.Camera->SetName("Camera");
  looking.Light->SetName("Light");
}

TQuorvelViewport* AddViewport(TForm* AForm) {
  AForm->SetClientWidth(kW);
  AForm->SetClientHeight(kH);
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetName("View");
  viewport->SetParent(AForm);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlack);
  viewport->SetDiagnosticsActive(true);
  AddLooking(AForm, viewport);
  return viewport;
}

TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject, float ADx = 0) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X + ADx, p.Y, p.Z)));
}

// The first process: the viewer, used through the mouse and the keyboard.
TEST(ModelViewerChild, DISABLED_ShowsEditsAndSavesItsScene) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const std::string src = dir + "/src", out = dir + "/out";
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(out);
  for (const char* name : {"spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg", "SpiderTex.jpg",
                           "drkwood2.jpg", "engineflare1.jpg", "box.obj"})
    CopyData(name, src);
  WritePair(src);
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();

  // A model file the viewer opens: the pair written by the engine's own writer first.
  {
    TOwned<TQuorvelModel> loaded(New<TQuorvelModel>(nullptr));
    loaded->LoadFromFile(src + "/pair.obj");
    TQuorvelQ3MExporter exporter;
    exporter.SetZipped(true);
    exporter.SaveToFile(loaded->GetModelDef(), src + "/pair.q3m");
  }

  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Viewer");
  TQuorvelViewport* view = AddViewport(form);

  auto* spider = New<TQuorvelModel>(form);
  spider->SetName("Spider");
  spider->SetParent(view);
  spider->GetScale()->SetPoint({0.01f, 0.01f, 0.01f});
  spider->GetPosition()->SetPoint({-2.6f, 0, 0});
  spider->GetRotationAngle()->SetPoint({0, 30, 0});
  spider->SetSource(src + "/spider.obj");

  auto* pair = New<TQuorvelModel>(form);
  pair->SetName("Pair");
  pair->SetParent(view);
  pair->GetRotationAngle()->SetPoint({20, 30, 0});
  pair->SetSource(src + "/pair.q3m");

  auto* assets = New<TQuorvelAssetsManager>(form);
  assets->SetName("Assets");
  TQuorvelAssetsPackage* package = assets->AddEmptyPackage("props");
  package->SetFilename(out + "/props.zip");
  ASSERT_NE(package->AddAssetFromFile(src + "/box.obj"), nullptr);
  auto* crate = New<TQuorvelModel>(form);
  crate->SetName("Crate");
  crate->SetParent(view);
  crate->GetPosition()->SetPoint({2.6f, 0, 0});
  crate->GetRotationAngle()->SetPoint({30, 40, 0});
  crate->SetAssetsManager(assets);
  crate->SetPackageName("props");
  crate->SetSource("box.obj");

  int edits = 0, saves = 0;
  for (TQuorvelModel* model : {spider, pair, crate}) model->SetHitTest(true);
  // A click on the spider recolours the part that is its first mesh.
  spider->OnClick = [&](TObject*) {
    TQuorvelDefaultMaterialSource* source = nullptr;
    testkit::EachMesh(spider, [&](TQuorvelMesh* m) {
      if (!source) source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    });
    if (source) source->SetDiffuseF(TAlphaColorF{0.25f, 0.75f, 0.5f, 1});
    EXPECT_NE(source, nullptr) << "the spider's parts have their own materials";
    ++edits;
  };
  // A click on the pair frees its right box.
  pair->OnClick = [&](TObject*) {
    ASSERT_EQ(pair->GetMeshes().size(), 1u);
    TQuorvelMesh* boxes = pair->GetMeshes().front();
    ASSERT_EQ(boxes->GetMeshes().size(), 2u);
    Free(boxes->GetMeshes().back());
    ++edits;
  };
  // A click on the crate moves it up.
  crate->OnClick = [&](TObject*) {
    TPoint3D at = crate->GetPosition()->GetPoint();
    at.Y += 0.5f;
    crate->GetPosition()->SetPoint(at);
    ++edits;
  };
  // S: keep, then write the scene and each model into the one folder.
  form->OnKeyDown = [&](TObject*, uint16_t& AKey, char32_t&, TShiftState) {
    if (AKey != 'S') return;
    for (TQuorvelModel* model : {spider, pair, crate}) {
      testkit::KeepByTheReadmeRoad(model);
      TQuorvelQ3MExporter exporter;
      exporter.SetZipped(true);
      exporter.SaveToFile(model->GetModelDef(), out + "/" + model->GetName() + ".q3m");
    }
    WriteFile(out + "/scene.form", WriteComponentResource(form));
    WriteFile(dir + "/scene.objects", Objects(form));
    WriteFile(dir + "/scene.frame", FrameByHand(view));
    view->SetManualRendering(false);
    view->SetUseFixedFrameRate(true);
    ++saves;
  };

  form->Show();
  const std::string loaded = FrameByHand(view);
  view->SetManualRendering(false);
  view->SetUseFixedFrameRate(true);
  ASSERT_GT(PixelsLit(loaded), 3000) << "the three models draw";

  auto edited = [&](int n) { return [&edits, n] { return edits >= n; }; };
  auto saved = [&](int n) { return [&saves, n] { return saves >= n; }; };
  std::vector<TStepsUntil::TStep> steps = {
      {[&] { return view->GetDiagnostics().TotalFrames >= 3; },
       [&] {
         testkit::MoveTo(form, OnForm(view, spider));
         testkit::ClickAt(form, OnForm(view, spider));
       }},
      {edited(1),
       [&] {
         // The right box, right of the pair's middle.
         testkit::MoveTo(form, OnForm(view, pair, 0.45f));
         testkit::ClickAt(form, OnForm(view, pair, 0.45f));
       }},
      {edited(2), [&] { testkit::PressKey(form, SDLK_s); }},
      {saved(1),
       [&] {
         testkit::MoveTo(form, OnForm(view, crate));
         testkit::ClickAt(form, OnForm(view, crate));
       }},
      {edited(3), [&] { testkit::PressKey(form, SDLK_s); }},
      {saved(2), [&] { Application->Terminate(); }},
  };
  TStepsUntil run(std::move(steps), 30000);
  Application->Run();
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(messages, "");
  EXPECT_EQ(pair->GetMeshes().front()->GetMeshes().size(), 1u);
  EXPECT_GT(PixelsDiffering(ReadFile(dir + "/scene.frame"), loaded), 100) << "the edits show";
  // The fresh process has the saved folder only.
  std::filesystem::remove_all(src);
  TApplication::Finalize();
}

// The second process: reads the form, then the model files, and draws as the first drew.
TEST(ModelViewerChild, DISABLED_ReadsTheFolderAndDrawsTheSame) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const std::string out = dir + "/out";
  ASSERT_FALSE(std::filesystem::exists(dir + "/src"));
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  const TLogCapture log;
  Application->Initialize();
  const std::string frame = ReadFile(dir + "/scene.frame");
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);

  // The form.
  std::string places;
  {
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentResource(form, ReadFile(out + "/scene.form"));
    auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    form->Show();
    places = Objects(form);
    EXPECT_EQ(places, ReadFile(dir + "/scene.objects"));
    EXPECT_EQ(PixelsDiffering(FrameByHand(view), frame), 0) << "the form";
    Free(form);
  }

  // The model files, each placed where the form placed its model.
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Files");
  TQuorvelViewport* view = AddViewport(form);
  std::istringstream lines(ReadFile(dir + "/scene.objects"));
  std::string line;
  int models = 0;
  while (std::getline(lines, line)) {
    char name[32];
    double p[3], r[3], s[3];
    ASSERT_EQ(std::sscanf(line.c_str(), "%31s at %la %la %la turned %la %la %la sized %la %la %la", name, &p[0], &p[1],
                          &p[2], &r[0], &r[1], &r[2], &s[0], &s[1], &s[2]),
              10)
        << line;
    auto* model = New<TQuorvelModel>(form);
    model->SetName(name);
    model->SetParent(view);
    model->SetSource(out + "/" + name + ".q3m");
    model->GetPosition()->SetPoint(TPoint3D(float(p[0]), float(p[1]), float(p[2])));
    model->GetRotationAngle()->SetPoint(TPoint3D(float(r[0]), float(r[1]), float(r[2])));
    model->GetScale()->SetPoint(TPoint3D(float(s[0]), float(s[1]), float(s[2])));
    ++models;
  }
  EXPECT_EQ(models, 3);
  form->Show();
  EXPECT_EQ(Objects(form), places);
  EXPECT_EQ(PixelsDiffering(FrameByHand(view), frame), 0) << "the model files";
  EXPECT_EQ(messages, "");
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("fail"), std::string::npos) << line;
  TApplication::Finalize();
}

void RunChild(const std::string& ADir, const std::string& AChild) {
  testkit::ExpectChildPasses("ModelViewerChild", AChild, 150, "QUORVEL_VIEWER_DIR='" + ADir + "'");
}

TEST(ModelViewer, ASceneEditedAndSavedIsReadByAFreshProcessWithOnlyItsFolder) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-viewer-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  RunChild(dir.string(), "ShowsEditsAndSavesItsScene");
  if (!HasFailure()) RunChild(dir.string(), "ReadsTheFolderAndDrawsTheSame");
  std::filesystem::remove_all(dir);
}

}  // namespace model_viewer_test
}  // namespace quorvel
