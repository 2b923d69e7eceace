// A viewport drawn by hand inside a running program: with manual rendering on, a timer's
// handler inside Application->Run() changes the scene and makes a frame; then the form paints
// again (asked to, and resized) and the window keeps that frame: no paint makes one of its own,
// and none shows the form's fill where the viewport is; a screenshot copies the frame shown.
// The program runs in a process of its own with a watchdog; the child test is disabled and runs
// only through its parent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/gui/Timer.h"
#include "framework/gui3d/Material.h"
#include "framework/rtl/Log.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace manual_frame_road {
namespace {

using testkit::TStepsUntil;

TEST(ManualFrameRoadChild, DISABLED_ATimerMakesTheFramesAndPaintsKeepThem) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetClientWidth(160);
  form->SetClientHeight(120);
  form->SetFill(claWhite);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlue);
  viewport->SetDiagnosticsActive(true);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetManualRendering(true);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -5}, {0, 0, -5});
  auto* source = New<TColorMaterialSource>(form);
  source->SetColor(claRed);
  auto* cube = New<TQuorvelCube>(form);
  cube->SetParent(viewport);
  cube->SetWidth(2);
  cube->SetHeight(2);
  cube->SetDepth(2);
  cube->SetMaterialSource(source);

  // Each tick gives the cube the next colour and draws one frame.
  const std::vector<TAlphaColor> colours = {claLime, claYellow};
  size_t ticks = 0;
  auto* timer = New<TTimer>(form);
  timer->SetInterval(40);
  timer->SetEnabled(false);
  timer->SetOnTimer([&](TObject*) {
    timer->SetEnabled(false);
    source->SetColor(colours[ticks]);
    viewport->RenderManual();
    ++ticks;
  });
  auto middle = [&] {
    TOwned<TBitmap> window(New<TBitmap>());
    EXPECT_TRUE(form->GetWindowCanvas()->ReadWindowPixels(window.get()));
    const TPointF p = viewport->LocalToScreen(TPointF(viewport->GetWidth() / 2, viewport->GetHeight() / 2));
    return testkit::PixelOf(window.get(), int32_t(p.X), int32_t(p.Y));
  };
  int64_t framesMade = 0;
  int passes = 0;
  std::vector<TStepsUntil::TStep> steps;
  for (size_t i = 0; i < colours.size(); ++i) {
    steps.push_back({nullptr, [&] { timer->SetEnabled(true); }});
    steps.push_back({[&, i] { return ticks == i + 1; }, [&] {
                       framesMade = viewport->GetDiagnostics().TotalFrames;
                       passes = 0;
                       // Asked to paint, and made to by a new size.
                       form->Repaint();
                       form->SetClientWidth(form->GetClientWidth() == 160 ? 170 : 160);
                     }});
    steps.push_back({[&] { return ++passes > 5; }, [&, i] {
                       const TAlphaColor pixel = middle();
                       EXPECT_TRUE(testkit::NearColor(pixel, colours[i], 40))
                           << "after frame " << i + 1 << ": " << std::hex << ToCardinal(pixel);
                       EXPECT_EQ(viewport->GetDiagnostics().TotalFrames, framesMade)
                           << "a paint made a frame of its own";
                       // A screenshot copies the frame shown.
                       const std::unique_ptr<TBitmap> shot(viewport->MakeScreenshot());
                       const TAlphaColor shotMiddle =
                           testkit::PixelOf(shot.get(), shot->GetWidth() / 2, shot->GetHeight() / 2);
                       EXPECT_TRUE(testkit::NearColor(shotMiddle, colours[i], 40))
                           << "the screenshot after frame " << i + 1 << ": " << std::hex << ToCardinal(shotMiddle);
                     }});
  }
  TStepsUntil run(std::move(steps));
  Application->Run();
  EXPECT_TRUE(run.Done());
  EXPECT_EQ(ticks, colours.size());
}

TEST(ManualFrameRoad, ATimerInsideRunMakesTheFramesAndThePaintsAfterItKeepThem) {
  testkit::ExpectRunsAsAProgram("ManualFrameRoadChild.DISABLED_ATimerMakesTheFramesAndPaintsKeepThem", 60);
}

}  // namespace
}  // namespace manual_frame_road
}  // namespace quorvel
