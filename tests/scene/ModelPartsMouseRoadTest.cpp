// Clicks on a model of two parts, as a running program gets them: through the window system's
// queue while Application->Run() serves them. The model (a small box before a wide one, its
// front part taking no hits, its back part with HitTest and a handler of its own) is read every
// way a program reads one: from an OBJ file, from a model file, from a package, as a copy, and
// shown by a proxy. Over the front box the model answers, over the back box alone its back part;
// a handler that frees the front part lets the next click at the same pixel through to the back.
// The program runs in a process of its own with a watchdog; the child test is disabled and runs
// only through its parent.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/PickSubjects.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_parts_mouse_road {
namespace {

using testkit::TStepsUntil;

TQuorvelMesh* PartOf(TFwObject* AModel, const std::string& AId) {
  for (TFwObject* child : AModel->Children()) {
    auto* mesh = dynamic_cast<TQuorvelMesh*>(child);
    if (mesh && mesh->GetDef() && mesh->GetDef()->GetId() == AId) return mesh;
    if (TQuorvelMesh* found = PartOf(child, AId)) return found;
  }
  return nullptr;
}

TEST(ModelPartsMouseChild, DISABLED_ClicksOnAModelOfTwoPartsReadEveryWay) {
  Log::SetQuiet(true);
  std::string messages;
  const TShowMessageHandler oldHandler =
      SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  const testkit::TTempFolder folder("quorvel-parts-mouse-");
  testkit::WriteFrontBack(folder.Path());
  {
    TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, (folder.Path() / "fb.obj").string()));
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(def.get(), (folder.Path() / "fb.q3m").string());
  }

  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(640);
  form->SetClientHeight(200);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlue);
  viewport->SetDiagnosticsActive(true);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -8}, {0, 0, -8});
  auto* manager = New<TQuorvelAssetsManager>(form);
  manager->SetName("Assets");
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
  package->SetFilename((folder.Path() / "pkg.zip").string());
  ASSERT_TRUE(package->AddAssetFromFile((folder.Path() / "fb.obj").string()));

  std::vector<std::string> seen;
  // Each way of reading the model, with the name its handlers write.
  struct TSubject {
    std::string Name;
    TControl3D* Shown = nullptr;  // what the click is on: the model, or the proxy
    TQuorvelModel* Model = nullptr;
  };
  std::vector<TSubject> subjects;
  auto fromSource = [&](const std::string& ASource, bool APackage) {
    auto* model = New<TQuorvelModel>(form);
    if (APackage) {
      model->SetAssetsManager(manager);
      model->SetPackageName("pkg");
    }
    model->SetSource(ASource);
    return model;
  };
  TQuorvelModel* original = fromSource((folder.Path() / "fb.obj").string(), false);
  subjects.push_back({"obj", original, original});
  TQuorvelModel* fromModelFile = fromSource((folder.Path() / "fb.q3m").string(), false);
  subjects.push_back({"q3m", fromModelFile, fromModelFile});
  TQuorvelModel* fromPackage = fromSource("fb.obj", true);
  subjects.push_back({"package", fromPackage, fromPackage});
  auto* copy = dynamic_cast<TQuorvelModel*>(original->Duplicate(form));
  ASSERT_NE(copy, nullptr);
  subjects.push_back({"copy", copy, copy});
  auto* proxy = New<TProxyObject>(form);
  proxy->SetSourceObject(original);
  subjects.push_back({"proxy", proxy, nullptr});
  ASSERT_EQ(messages, "");
  const float across[] = {-3.4f, -1.7f, 0, 1.7f, 3.4f};
  for (size_t i = 0; i < subjects.size(); ++i) {
    TSubject& s = subjects[i];
    s.Shown->SetParent(viewport);
    s.Shown->GetPosition()->SetPoint({across[i], 0, 0});
    s.Shown->SetHitTest(true);
    const std::string name = s.Name;
    s.Shown->OnMouseDown = [&seen, name](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      seen.push_back(name);
    };
    if (!s.Model) continue;
    TQuorvelMesh* front = PartOf(s.Model, "Front");
    TQuorvelMesh* back = PartOf(s.Model, "Back");
    ASSERT_NE(front, nullptr) << name;
    ASSERT_NE(back, nullptr) << name;
    ASSERT_FALSE(front->GetHitTest()) << name;
    back->SetHitTest(true);
    back->OnMouseDown = [&seen, name](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      seen.push_back(name + ".back");
    };
  }

  // Over the front box's middle, and over a corner of the back box that nothing lies before.
  auto frontAt = [&](const TSubject& s) {
    const TVector3D at = s.Shown->GetAbsolutePosition();
    return viewport->WorldToScreen({at.X, at.Y, -0.9f});
  };
  auto backAt = [&](const TSubject& s) {
    const TVector3D at = s.Shown->GetAbsolutePosition();
    return viewport->WorldToScreen({at.X + 0.75f, at.Y + 0.75f, 0.3f});
  };
  struct TClick {
    std::string What;
    std::function<TPointF()> At;
    std::string Reaches;
    bool Red;  // the front box's colour there, else the back box's
  };
  std::vector<TClick> clicks;
  for (const TSubject& s : subjects) {
    clicks.push_back({s.Name + ": the front part", [&, s] { return frontAt(s); }, s.Name, true});
    clicks.push_back({s.Name + ": the back part alone", [&, s] { return backAt(s); },
                      s.Model ? s.Name + ".back" : s.Name, false});
  }
  std::vector<TStepsUntil::TStep> steps;
  steps.push_back({[&] { return viewport->GetDiagnostics().TotalFrames >= 3; }, nullptr});
  auto watch = std::make_shared<TStopwatch>();
  auto clickStep = [&](const TClick& c) {
    // What is drawn at the pixel is what the click must reach.
    steps.push_back({nullptr, [&, c, watch] {
                       const std::unique_ptr<TBitmap> shot(viewport->MakeScreenshot());
                       const TPointF p = c.At();
                       const TAlphaColor pixel = testkit::PixelOf(shot.get(), int32_t(p.X), int32_t(p.Y));
                       const int r = RedOf(pixel), g = GreenOf(pixel);
                       EXPECT_TRUE(c.Red ? r > 2 * g + 20 : g > 2 * r + 20)
                           << c.What << ": the pixel at " << p.X << "," << p.Y << " is " << std::hex << ToCardinal(pixel);
                       seen.clear();
                       *watch = TStopwatch::StartNew();
                       testkit::ClickAt(form, viewport->LocalToScreen(p));
                     }});
    steps.push_back({[&, watch] { return !seen.empty() || watch->GetElapsedMilliseconds() > 3000; },
                     [&, c] {
                       ASSERT_EQ(seen.size(), 1u) << c.What;
                       EXPECT_EQ(seen[0], c.Reaches) << c.What;
                     }});
  };
  for (const TClick& c : clicks) clickStep(c);
  // A handler inside the loop frees the front part of the model read from the OBJ file; the
  // next click at the same pixel reaches the part now drawn there.
  steps.push_back({nullptr, [&] {
                     original->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float, TVector3D,
                                                 TVector3D) {
                       seen.push_back("obj");
                       Free(PartOf(original, "Front"));
                     };
                   }});
  clickStep(clicks[0]);
  auto freedAt = std::make_shared<int64_t>(0);
  steps.push_back({[&] { return PartOf(original, "Front") == nullptr; },
                   [&, freedAt] { *freedAt = viewport->GetDiagnostics().TotalFrames; }});
  steps.push_back({[&, freedAt] { return viewport->GetDiagnostics().TotalFrames >= *freedAt + 2; }, nullptr});
  clickStep({"obj, the front part freed: the back part at the front part's pixel", clicks[0].At, "obj.back", false});
  TStepsUntil run(std::move(steps));
  Application->Run();
  EXPECT_TRUE(run.Done());
  EXPECT_EQ(messages, "");
  SetShowMessageHandler(oldHandler);
}

TEST(ModelPartsMouse, ClicksOnAModelOfTwoPartsReadEveryWay) {
  testkit::ExpectRunsAsAProgram("ModelPartsMouseChild.DISABLED_ClicksOnAModelOfTwoPartsReadEveryWay", 90);
}

}  // namespace
}  // namespace model_parts_mouse_road
}  // namespace quorvel
