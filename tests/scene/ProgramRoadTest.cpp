// Roads a program takes with forms that come and go. Each runs in a process of its own with
// nothing prepared: the shared GL context is made on the first form's window as a program's
// is, and frames come from each viewport's own frame timer on the real clock, served by the
// program's message pass. The child tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <string>

#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/utils/UtilsTimer.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::PixelOf;

// Runs the message pass until APredicate holds, for at most 20 s; whether it held.
bool PumpUntil(const std::function<bool()>& APredicate) {
  const TStopwatch watch = TStopwatch::StartNew();
  while (!APredicate()) {
    if (watch.GetElapsedMilliseconds() > 20000) return false;
    Application->ProcessMessages();
    TThread::Sleep(1);
  }
  return true;
}

std::string Joined(const TLogCapture& ALog) {
  std::string text;
  for (const std::string& line : ALog.Lines()) text += line + "\n";
  return text;
}

// A form as a program builds one: a viewport with the renderer it comes with, one cube.
struct TRoadForm {
  static constexpr int32_t W = 64, H = 48;

  explicit TRoadForm(TAlphaColor AFill) {
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetColor(claBlue);
    Cube = New<testkit::TFilledCube>(Form.get());
    Cube->Fill = AFill;
    Cube->SetWidth(2);
    Cube->SetHeight(2);
    Cube->SetDepth(2);
    Cube->SetParent(Viewport);
    Cube->OnDraw = [this] {
      ++Renders;
      if (const TQuorvelTimer* timer = Viewport->GetFrameTimer()) TicksAtLastFrame = timer->GetTickCount();
    };
    Form->Show();
  }
  // Whether the last frame the viewport copied out shows the cube in AFill at its centre.
  bool Shows(TAlphaColor AFill) const {
    const TBitmap* frame = Viewport->GetFrameBitmap();
    return frame && frame->GetWidth() == W && NearColor(PixelOf(frame, W / 2, H / 2), AFill);
  }
  // Waits until the frame timer has drawn ACount frames more and the last one shows AFill.
  bool DrawsNewFrames(TAlphaColor AFill, int ACount = 3) {
    const int target = Renders + ACount;
    return PumpUntil([&] { return Renders >= target && Shows(AFill); });
  }

  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;  // owned by the form
  testkit::TFilledCube* Cube = nullptr;  // owned by the form
  int Renders = 0;
  int64_t TicksAtLastFrame = 0;  // the frame timer's count when the last frame was drawn
};

void RunsAsAProgram(const std::string& AChild) {
  const testkit::TChildRun run =
      testkit::RunSelf("", "ProgramRoadChild.DISABLED_" + AChild + " --gtest_also_run_disabled_tests");
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0) << run.Output;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

TEST(ProgramRoadChild, DISABLED_AFormFreedAndAnotherOpenedBothDraw) {
  Application->Initialize();
  TLogCapture log;
  for (const TAlphaColor fill : {claRed, claLime}) {
    TRoadForm road(fill);
    EXPECT_TRUE(road.DrawsNewFrames(fill)) << "form with " << std::hex << uint32_t(fill) << "\n" << Joined(log);
  }
}

TEST(ProgramRoadChild, DISABLED_TwoFormsTheFirstFreedTheSecondDrawsOn) {
  Application->Initialize();
  TLogCapture log;
  auto first = std::make_unique<TRoadForm>(claRed);
  TRoadForm second(claLime);
  ASSERT_TRUE(first->DrawsNewFrames(claRed)) << Joined(log);
  ASSERT_TRUE(second.DrawsNewFrames(claLime)) << Joined(log);
  first.reset();
  second.Cube->Fill = claYellow;
  EXPECT_TRUE(second.DrawsNewFrames(claYellow, 10)) << Joined(log);
  EXPECT_FALSE(log.Contains("frame timer:")) << Joined(log);
}

TEST(ProgramRoadChild, DISABLED_AViewportFreedWithATickPendingGoesQuietly) {
  Application->Initialize();
  TRoadForm road(claRed);
  ASSERT_TRUE(road.DrawsNewFrames(claRed));
  // The timer fires and then waits for the main thread, which does not pump now: once it has
  // fired after the last frame, that tick is pending when the viewport goes.
  TQuorvelTimer* timer = road.Viewport->GetFrameTimer();
  const TStopwatch watch = TStopwatch::StartNew();
  while (timer->GetTickCount() <= road.TicksAtLastFrame && watch.GetElapsedMilliseconds() < 20000)
    TThread::Sleep(1);
  ASSERT_GT(timer->GetTickCount(), road.TicksAtLastFrame);
  std::vector<std::string> shown;
  const TShowMessageHandler previous =
      SetShowMessageHandler([&](const std::string& AMessage) { shown.push_back(AMessage); });
  TLogCapture log;
  const int renders = road.Renders;
  Free(road.Viewport);
  road.Viewport = nullptr;
  EXPECT_EQ(road.Renders, renders) << "drawn on its way out";
  EXPECT_TRUE(log.Lines().empty()) << Joined(log);
  EXPECT_TRUE(shown.empty()) << shown.front();
  // The form stays and goes on without it.
  road.Form->Repaint();
  const TStopwatch after = TStopwatch::StartNew();
  while (after.GetElapsedMilliseconds() < 100) Application->ProcessMessages();
  EXPECT_TRUE(log.Lines().empty()) << Joined(log);
  EXPECT_TRUE(shown.empty());
  SetShowMessageHandler(previous);
}

TEST(ProgramRoads, AFormFreedAndAnotherOpenedBothDraw) { RunsAsAProgram("AFormFreedAndAnotherOpenedBothDraw"); }

TEST(ProgramRoads, TwoFormsTheFirstFreedTheSecondDrawsOn) { RunsAsAProgram("TwoFormsTheFirstFreedTheSecondDrawsOn"); }

TEST(ProgramRoads, AViewportFreedWithATickPendingGoesQuietly) {
  RunsAsAProgram("AViewportFreedWithATickPendingGoesQuietly");
}

}  // namespace
}  // namespace quorvel
