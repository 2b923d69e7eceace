// A second view of a scene through proxies takes the mouse as a user gives it to a running
// program: clicks go through the window system's queue while Application->Run() serves them,
// onto proxies of a model read from an OBJ file and of a dummy holding a cube. The program runs
// in a process of its own with a watchdog; the child test is disabled and runs only through
// its parent.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace proxy_mouse_road {
namespace {

using testkit::TStepsUntil;

TQuorvelViewport* AddViewport(TForm* AForm, const char* AName, float ALeft) {
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetName(AName);
  viewport->SetParent(AForm);
  viewport->SetAlign(TAlignLayout::None);
  viewport->SetBounds(ALeft, 0, 200, 160);
  viewport->SetColor(claBlue);
  viewport->SetDiagnosticsActive(true);
  return viewport;
}

// Where a 3D object's origin lies on the form, through its viewport's camera.
TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X, p.Y, p.Z)));
}

TEST(ProxyMouseChild, DISABLED_ProxiesInASecondViewTakeTheClicksOnWhatTheyDraw) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(400);
  form->SetClientHeight(160);
  TQuorvelViewport* first = AddViewport(form, "Viewport1", 0);
  TQuorvelViewport* second = AddViewport(form, "Viewport2", 200);
  testkit::AddCameraAndLight(form, first, {0, 0, -5}, {2, -3, -4});
  auto* camera2 = New<TQuorvelCamera>(form);
  camera2->SetParent(second);
  camera2->GetPosition()->SetPoint({0, 0, -5});
  second->SetCamera(camera2);
  second->SetUsingDesignCamera(false);
  auto* light2 = New<TQuorvelLight>(form);
  light2->SetParent(second);
  light2->SetLightType(TLightType::Point);
  light2->GetPosition()->SetPoint({2, -3, -4});

  auto* model = New<TQuorvelModel>(form);
  model->SetName("Model1");
  model->SetParent(first);
  model->GetPosition()->SetPoint({-1, 0, 0});
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  ASSERT_FALSE(model->Children().empty());
  auto* dummy = New<TDummy>(form);
  dummy->SetName("Dummy1");
  dummy->SetParent(first);
  dummy->GetPosition()->SetPoint({1, 0, 0});
  auto* cube = New<TQuorvelCube>(form);
  cube->SetName("Cube1");
  cube->SetParent(dummy);

  // The second view shows both through proxies, elsewhere than in the first.
  std::vector<std::string> seen;
  auto proxyOf = [&](TControl3D* ASource, const char* AName, const TPoint3D& AAt) {
    auto* proxy = New<TProxyObject>(form);
    proxy->SetName(AName);
    proxy->SetParent(second);
    proxy->SetSourceObject(ASource);
    proxy->GetPosition()->SetPoint(AAt);
    proxy->SetHitTest(true);
    const std::string name = AName;
    proxy->OnMouseDown = [&seen, name](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      seen.push_back(name);
    };
    return proxy;
  };
  TProxyObject* modelProxy = proxyOf(model, "ModelProxy", {0.8f, 0.6f, 0});
  TProxyObject* dummyProxy = proxyOf(dummy, "DummyProxy", {-0.8f, -0.6f, 0});
  second->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { seen.push_back("Viewport2"); };
  first->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { seen.push_back("Viewport1"); };

  struct TClick {
    const char* What;
    std::function<TPointF()> At;
    std::string Reaches;
  };
  const TClick clicks[] = {
      {"the model's proxy", [&] { return OnForm(second, modelProxy); }, "ModelProxy"},
      {"the dummy's proxy", [&] { return OnForm(second, dummyProxy); }, "DummyProxy"},
      {"the second view's background", [&] { return TPointF(390, 150); }, "Viewport2"},
      // Where the model's proxy stands, but in the first view: nothing of it is there.
      {"the first view at the proxy's place",
       [&] { return TPointF(OnForm(second, modelProxy).X - 200, OnForm(second, modelProxy).Y); }, "Viewport1"},
  };
  std::vector<TStepsUntil::TStep> steps;
  // Each proxy draws its source where it is clicked: a proxy drawing nothing would still take
  // the clicks of what it does not show.
  steps.push_back({[&] { return second->GetDiagnostics().TotalFrames >= 3; }, [&] {
                     const std::unique_ptr<TBitmap> shot(second->MakeScreenshot());
                     for (TProxyObject* proxy : {modelProxy, dummyProxy}) {
                       const TVector3D at = proxy->GetAbsolutePosition();
                       const TPointF p = second->WorldToScreen(TPoint3D(at.X, at.Y, at.Z));
                       EXPECT_FALSE(testkit::NearColor(testkit::PixelOf(shot.get(), int32_t(p.X), int32_t(p.Y)),
                                                       claBlue, 8))
                           << proxy->GetName() << " draws nothing of its source at " << p.X << "," << p.Y;
                     }
                   }});
  auto watch = std::make_shared<TStopwatch>();
  for (const TClick& c : clicks) {
    steps.push_back({nullptr, [&, c, watch] {
                       seen.clear();
                       *watch = TStopwatch::StartNew();
                       testkit::ClickAt(form, c.At());
                     }});
    steps.push_back({[&, watch] { return !seen.empty() || watch->GetElapsedMilliseconds() > 3000; },
                     [&, c] {
                       ASSERT_EQ(seen.size(), 1u) << c.What;
                       EXPECT_EQ(seen[0], c.Reaches) << c.What;
                     }});
  }
  TStepsUntil run(std::move(steps));
  Application->Run();
  EXPECT_TRUE(run.Done());
}

TEST(ProxyMouse, ProxiesInASecondViewTakeTheClicksOnWhatTheyDraw) {
  testkit::ExpectRunsAsAProgram("ProxyMouseChild.DISABLED_ProxiesInASecondViewTakeTheClicksOnWhatTheyDraw", 60);
}

}  // namespace
}  // namespace proxy_mouse_road
}  // namespace quorvel
