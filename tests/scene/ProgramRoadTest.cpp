// Roads a program takes with forms that come and go. Each runs in a process of its own with
// nothing prepared: the shared GL context is made on the first form's window as a program's
// is, and frames come from each viewport's own frame timer on the real clock, served by the
// program's message pass. The child tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/utils/UtilsTimer.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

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
  for (const std::string& line : ALog.Lines())
    if (line.size() < 1000) text += line + "\n";  // not the driver's list of GL extensions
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

void RunsAsAProgram(const std::string& AChild, int AWatchdogSeconds = 30) {
  testkit::ExpectChildPasses("ProgramRoadChild", AChild, AWatchdogSeconds);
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

// ---- Closing and freeing from the program's own handlers while frames run ---------------------
//
// The program: a plain main form created first, and 3D forms it opens (Application owns them):
// a viewport drawing one cube, with a button below it. Everything happens in handlers of the
// running Application: a timer on the main form opens the forms and clicks their buttons
// through the window system's queue; the closing and freeing is done by button and timer
// handlers that work a moment first, so that the frame timers' ticks wait for the main thread
// when they go on.

struct T3DForm {
  static constexpr int32_t W = 64, H = 48;

  T3DForm() {
    TForm* form = nullptr;
    Application->CreateForm(form);
    Form = form;
    form->SetClientWidth(W);
    form->SetClientHeight(H + 30);
    form->OnDestroy = [this](TObject*) { Destroyed = true; };
    Viewport = New<TQuorvelViewport>(form);
    Viewport->SetAlign(TAlignLayout::None);
    Viewport->SetBounds(0, 0, W, H);
    Viewport->SetColor(claBlue);
    auto* cube = New<testkit::TFilledCube>(form);
    cube->Fill = claRed;
    cube->SetWidth(2);
    cube->SetHeight(2);
    cube->SetDepth(2);
    cube->SetParent(Viewport);
    cube->OnDraw = [this] {
      ++Renders;
      TicksAtLastFrame = FrameTicks();
    };
    Button = New<TButton>(form);
    Button->SetParent(form);
    Button->SetBounds(0, H + 4, W, 22);
    form->Show();
  }
  int64_t FrameTicks() const {
    const TQuorvelTimer* timer = Viewport ? Viewport->GetFrameTimer() : nullptr;
    return timer ? timer->GetTickCount() : 0;
  }

  TWatched<TForm> Form;
  TWatched<TQuorvelViewport> Viewport;  // owned by the form
  TButton* Button = nullptr;             // owned by the form
  int Renders = 0;                       // frames drawn (the state outlives the form)
  int64_t TicksAtLastFrame = 0;          // the frame timer's count when the last was drawn
  bool Destroyed = false;
};

// Works a moment as a handler does: 50 ms at least, and until each form's frame timer has a
// tick that is not drawn yet (one waiting for the main thread, or one on the stack below).
void WorkAMoment(const std::vector<T3DForm*>& AForms) {
  auto allDue = [&] {
    for (const T3DForm* f : AForms)
      if (f->FrameTicks() == f->TicksAtLastFrame) return false;
    return true;
  };
  const TStopwatch watch = TStopwatch::StartNew();
  while (watch.GetElapsedMilliseconds() < 50 || (!allDue() && watch.GetElapsedMilliseconds() < 2000))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// How the 3D forms of a round go.
enum class TGoing { ButtonCloses, TimerCloses, TimerFreesForms, TimerFreesViewports };

// AForms 3D forms are opened per round, for ARounds rounds, and go as AGoing says; between
// rounds the program checks that each went and that the next ones draw.
void RunRounds(int AForms, int ARounds, TGoing AGoing) {
  Application->Initialize();
  TLogCapture log;
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetClientWidth(40);
  main->SetClientHeight(30);

  std::vector<std::unique_ptr<T3DForm>> all;  // every form's state, kept to the end
  std::vector<T3DForm*> open;
  int round = 0;
  enum { Open, WaitDrawn, WaitGone } step = Open;
  TStopwatch stepWatch = TStopwatch::StartNew();
  auto next = [&](decltype(step) AStep) {
    step = AStep;
    stepWatch = TStopwatch::StartNew();
  };

  // The program's own timer on the main form that closes or frees the 3D forms. A call made
  // when no frame is on its way (every frame timer's last tick drawn: so the call is in no
  // tick either) works a moment, while the frame timers fire and wait for the main thread;
  // the next call, overdue by then, comes from inside the first of those ticks: it works a
  // moment and acts.
  auto* closer = New<TTimer>(main);
  closer->SetEnabled(false);
  closer->SetInterval(10);
  bool armed = false;
  closer->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (!armed) {
      for (const T3DForm* f : open)
        if (f->FrameTicks() != f->TicksAtLastFrame) return;
      WorkAMoment(open);
      armed = true;
      return;
    }
    WorkAMoment(open);
    closer->SetEnabled(false);
    for (T3DForm* f : open) {
      if (AGoing == TGoing::TimerCloses) f->Form->Close();
      if (AGoing == TGoing::TimerFreesForms) Free(f->Form.get());
      if (AGoing == TGoing::TimerFreesViewports) Free(f->Viewport.get());
    }
  }));

  auto* driver = New<TTimer>(main);
  driver->SetInterval(5);
  driver->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (stepWatch.GetElapsedMilliseconds() > 15000) {
      ADD_FAILURE() << "round " << round << " made no progress in step " << int(step) << "\n" << Joined(log);
      driver->SetEnabled(false);
      Application->Terminate();
      return;
    }
    switch (step) {
      case Open:
        open.clear();
        for (int i = 0; i < AForms; ++i) {
          all.push_back(std::make_unique<T3DForm>());
          T3DForm* f = all.back().get();
          open.push_back(f);
          f->Form->OnClose = [](TObject*, TCloseAction& AAction) { AAction = caFree; };
          f->Button->OnClick = [f](TObject*) {
            WorkAMoment({f});
            f->Form->Close();
          };
        }
        next(WaitDrawn);
        break;
      case WaitDrawn:
        for (const T3DForm* f : open)
          if (f->Renders < 2) return;
        if (AGoing == TGoing::ButtonCloses) {
          // All clicks arrive in one message pass.
          for (const T3DForm* f : open) testkit::ClickOn(f->Button);
        } else {
          armed = false;
          closer->SetEnabled(true);
        }
        next(WaitGone);
        break;
      case WaitGone:
        if (AGoing == TGoing::TimerFreesViewports) {
          // The forms go on without their viewports; the program frees them afterwards.
          for (const T3DForm* f : open)
            if (f->Viewport) return;
          for (const T3DForm* f : open) Free(f->Form.get());
        }
        for (const T3DForm* f : open)
          if (!f->Destroyed || f->Form) return;
        if (++round == ARounds) {
          // A tick already on its way (a loaded machine queues several) must not open a round more.
          driver->SetEnabled(false);
          Application->Terminate();
          return;
        }
        next(Open);
        break;
    }
  }));
  Application->Run();
  // After a failure, forms may be left whose handlers refer to this frame.
  for (const auto& f : all) {
    if (f->Form) f->Form->OnDestroy = nullptr;
    Free(f->Form.get());
  }
  EXPECT_EQ(round, ARounds) << Joined(log);
  EXPECT_EQ(all.size(), size_t(AForms * ARounds));
  for (const auto& f : all) EXPECT_TRUE(f->Destroyed);
  EXPECT_FALSE(log.Contains("frame timer:")) << Joined(log);
}

TEST(ProgramRoadChild, DISABLED_AButtonClosesItsFormWhileFramesRun) { RunRounds(1, 20, TGoing::ButtonCloses); }
TEST(ProgramRoadChild, DISABLED_ButtonsCloseTwoFormsWhileFramesRun) { RunRounds(2, 20, TGoing::ButtonCloses); }
TEST(ProgramRoadChild, DISABLED_ATimerClosesAFormWhileFramesRun) { RunRounds(1, 20, TGoing::TimerCloses); }
TEST(ProgramRoadChild, DISABLED_ATimerClosesTwoFormsWhileFramesRun) { RunRounds(2, 20, TGoing::TimerCloses); }
TEST(ProgramRoadChild, DISABLED_FormsFreedInsideAFrameTicksMessagePass) { RunRounds(2, 10, TGoing::TimerFreesForms); }
TEST(ProgramRoadChild, DISABLED_ViewportsFreedInsideAFrameTicksMessagePass) {
  RunRounds(2, 10, TGoing::TimerFreesViewports);
}

TEST(ProgramRoads, AFormFreedAndAnotherOpenedBothDraw) { RunsAsAProgram("AFormFreedAndAnotherOpenedBothDraw"); }

TEST(ProgramRoads, TwoFormsTheFirstFreedTheSecondDrawsOn) { RunsAsAProgram("TwoFormsTheFirstFreedTheSecondDrawsOn"); }

TEST(ProgramRoads, AViewportFreedWithATickPendingGoesQuietly) {
  RunsAsAProgram("AViewportFreedWithATickPendingGoesQuietly");
}

TEST(ProgramRoads, AButtonClosesItsFormWhileFramesRun) { RunsAsAProgram("AButtonClosesItsFormWhileFramesRun"); }
TEST(ProgramRoads, ButtonsCloseTwoFormsWhileFramesRun) { RunsAsAProgram("ButtonsCloseTwoFormsWhileFramesRun"); }
TEST(ProgramRoads, ATimerClosesAFormWhileFramesRun) { RunsAsAProgram("ATimerClosesAFormWhileFramesRun"); }
TEST(ProgramRoads, ATimerClosesTwoFormsWhileFramesRun) { RunsAsAProgram("ATimerClosesTwoFormsWhileFramesRun"); }
TEST(ProgramRoads, FormsFreedInsideAFrameTicksMessagePass) { RunsAsAProgram("FormsFreedInsideAFrameTicksMessagePass"); }
TEST(ProgramRoads, ViewportsFreedInsideAFrameTicksMessagePass) {
  RunsAsAProgram("ViewportsFreedInsideAFrameTicksMessagePass");
}

}  // namespace
}  // namespace quorvel
