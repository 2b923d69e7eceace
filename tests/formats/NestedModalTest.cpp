// Modal loops nested from handlers: while the progress window runs its loop, a timer's handler
// opens the load-options dialog, and while that one runs, another handler opens a plain dialog.
// Once all three are gone, later dialogs of the same process must still wait for their own
// close (neither ending at once nor hanging). Each runs as a program does: a process of its
// own, Application->Run, input through the window system's queue, a watchdog.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Task.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/UtilsDialogs.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

// A dialog with one button that answers mrOk.
TForm* OkDialog(const std::string& ACaption) {
  auto* dialog = New<TForm>(nullptr);
  dialog->SetCaption(ACaption);
  dialog->SetClientWidth(120);
  dialog->SetClientHeight(60);
  auto* ok = New<TButton>(dialog);
  ok->SetName("OK");
  ok->SetParent(dialog);
  ok->SetBounds(10, 10, 80, 30);
  ok->SetModalResult(mrOk);
  return dialog;
}

// The newest form in its modal loop, or null.
TForm* TopModalForm() {
  const auto& forms = TForm::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it)
    if ((*it)->GetIsModal()) return *it;
  return nullptr;
}

// A timer that fires once, when enabled, and runs AWork (which may run a modal loop).
TTimer* OneShotTimer(TComponent* AOwner, bool AEnabled, std::function<void()> AWork) {
  auto* timer = New<TTimer>(AOwner);
  timer->SetInterval(10);
  timer->SetEnabled(AEnabled);
  timer->SetOnTimer(TNotifyEvent([timer, work = std::move(AWork)](TObject*) {
    timer->SetEnabled(false);
    work();
  }));
  return timer;
}

enum class TWindowKind { Progress, Options, Plain };

// Three modal windows, each opened by a timer's handler run by the loop of the one before (the
// first by Run's loop), each closed by its button or its close box once the next has closed.
enum class TOpener { Timer, SelfFreeingTimer, Click };
struct TNesting {
  const char* Name;
  TWindowKind Kinds[3];
  bool CloseBox;
  TOpener Opener = TOpener::Timer;
};

// Runs a road, then, from a handler of Run's loop again, plain dialogs, the options dialog and
// the progress window, each closed by the driver as the first time: each must wait for that.
void NestThenShowLater(const TNesting& ARoad) {
  Application->Initialize();
  std::vector<std::string> boxes;
  const TShowMessageHandler previous = SetShowMessageHandler([&](const std::string& AMsg) { boxes.push_back(AMsg); });
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetClientWidth(40);
  main->SetClientHeight(30);

  std::vector<std::string> seen;
  TForm* clickedOn = nullptr;  // the modal form the driver last closed
  bool closeBox = ARoad.CloseBox;
  int depth = -1;              // the deepest window of the road open now
  bool opened[3] = {};
  TTimer* later = nullptr;
  // One window of a kind, opened and waited for; answers what it ended with.
  const auto open = [&](TWindowKind AKind, const std::string& AName) -> std::string {
    switch (AKind) {
      case TWindowKind::Progress: {
        bool ran = false;
        TProgressForm::Open(AName, [&](TProgressForm*) { ran = true; });
        return ran ? "job ran" : "no job";
      }
      case TWindowKind::Options: {
        TQuorvelLoadOptions options;
        options.ImportLights = false;
        return TLoadOptionsForm::Execute(options).ImportLights ? "lights" : "no lights";
      }
      case TWindowKind::Plain: {
        TForm* dialog = OkDialog(AName);
        const TModalResult result = dialog->ShowModal();
        const bool clicked = clickedOn == dialog;
        Free(dialog);
        return std::to_string(result) + (clicked ? " closed by the user" : " closed by itself");
      }
    }
    return "";
  };
  std::function<void()> works[3];
  for (int d = 0; d < 3; ++d)
    works[d] = [&, d] {
      opened[d] = true;
      depth = d;
      seen.push_back(std::to_string(d) + " " + open(ARoad.Kinds[d], "depth " + std::to_string(d)));
      depth = d - 1;
      if (d == 0) later->SetEnabled(true);
    };
  TTimer* openers[3] = {};
  for (int d = 0; d < 3; ++d) {
    openers[d] = New<TTimer>(main);
    openers[d]->SetInterval(10);
    openers[d]->SetEnabled(d == 0);
    openers[d]->SetOnTimer(TNotifyEvent([&, d](TObject*) {
      // Read before the handler frees its timer, and its own closure with it.
      const std::function<void()>* work = &works[d];
      if (ARoad.Opener == TOpener::SelfFreeingTimer) {
        TTimer*& timer = openers[d];
        Free(std::exchange(timer, nullptr));
      } else {
        openers[d]->SetEnabled(false);
      }
      (*work)();
    }));
  }
  later = OneShotTimer(main, false, [&] {
    closeBox = false;
    for (int i = 0; i < 3; ++i) seen.push_back("later " + open(TWindowKind::Plain, "later"));
    seen.push_back("later " + open(TWindowKind::Options, "later"));
    seen.push_back("later " + open(TWindowKind::Progress, "later"));
    Application->Terminate();
  });

  // The user: acts on the topmost modal window only, a few ticks after it came up. A window
  // is told from the one before by its life, not its address: a later dialog may take the
  // freed one's (outside a sanitizer's quarantine).
  TForm* top = nullptr;
  TWatched<TForm> topAlive;
  int ticks = 0;
  const TStopwatch watch = TStopwatch::StartNew();
  auto* driver = New<TTimer>(main);
  driver->SetInterval(10);
  driver->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (watch.GetElapsedMilliseconds() > 40000) {
      ADD_FAILURE() << "no end; seen so far: " << testing::PrintToString(seen);
      Application->Terminate();
      return;
    }
    TForm* now = TopModalForm();
    if (now != top || (top && !topAlive)) {
      top = now;
      topAlive = now;
      ticks = 0;
    }
    if (!top || ++ticks < 3) return;
    if (depth >= 0 && depth < 2 && !opened[depth + 1]) {
      if (ticks == 3) {
        if (ARoad.Opener == TOpener::Click) {
          // A button opens the next window when the opener is a click: on the topmost modal
          // window, the only one that takes the mouse.
          auto* opener = New<TButton>(top);
          opener->SetParent(top);
          opener->SetBounds(0, 0, 40, 30);
          opener->OnClick = [&](TObject*) { works[depth + 1](); };
          testkit::ClickOn(opener);
        } else
          openers[depth + 1]->SetEnabled(true);
      }
      return;
    }
    const auto close = [&](TControl* AButton) {
      clickedOn = top;
      if (closeBox)
        testkit::PressCloseBox(top);
      else
        testkit::ClickOn(AButton);
    };
    if (dynamic_cast<TProgressForm*>(top)) {
      // It closes when its job ran, unless the close box comes first.
      if (closeBox && ticks == 3) close(nullptr);
    } else if (auto* options = dynamic_cast<TLoadOptionsForm*>(top)) {
      if (ticks == 3) testkit::ClickOn(options->GetImportLights());
      if (ticks == 6) close(options->GetOKButton());
    } else if (ticks == 3) {
      close(static_cast<TControl*>(top->FindComponent("OK")));
    }
  }));

  Application->Run();
  SetShowMessageHandler(previous);
  EXPECT_TRUE(boxes.empty()) << testing::PrintToString(boxes);
  const auto expected = [&](TWindowKind AKind) -> std::string {
    switch (AKind) {
      case TWindowKind::Progress: return "job ran";
      case TWindowKind::Options: return "lights";
      case TWindowKind::Plain: return ARoad.CloseBox ? "2 closed by the user" : "1 closed by the user";
    }
    return "";
  };
  EXPECT_EQ(seen, (std::vector<std::string>{"2 " + expected(ARoad.Kinds[2]), "1 " + expected(ARoad.Kinds[1]),
                                            "0 " + expected(ARoad.Kinds[0]), "later 1 closed by the user",
                                            "later 1 closed by the user", "later 1 closed by the user", "later lights",
                                            "later job ran"}));
}

const TNesting KNestings[] = {
    {"ProgressOptionsPlain", {TWindowKind::Progress, TWindowKind::Options, TWindowKind::Plain}, false},
    {"OptionsOptionsPlain", {TWindowKind::Options, TWindowKind::Options, TWindowKind::Plain}, false},
    {"PlainOptionsOptions", {TWindowKind::Plain, TWindowKind::Options, TWindowKind::Options}, false},
    {"ProgressProgressOptions", {TWindowKind::Progress, TWindowKind::Progress, TWindowKind::Options}, false},
    {"OptionsPlainProgressClosedByTheirBoxes", {TWindowKind::Options, TWindowKind::Plain, TWindowKind::Progress}, true},
    {"PlainPlainPlainClosedByTheirBoxes", {TWindowKind::Plain, TWindowKind::Plain, TWindowKind::Plain}, true},
    {"OptionsProgressPlainFromClicks", {TWindowKind::Options, TWindowKind::Progress, TWindowKind::Plain}, false, TOpener::Click},
    {"PlainOptionsProgressFromClicksClosedByTheirBoxes", {TWindowKind::Plain, TWindowKind::Options, TWindowKind::Progress}, true, TOpener::Click},
    {"ProgressOptionsPlainFromSelfFreeingTimers", {TWindowKind::Progress, TWindowKind::Options, TWindowKind::Plain}, false, TOpener::SelfFreeingTimer},
};

class NestedModalChild : public ::testing::TestWithParam<TNesting> {};
TEST_P(NestedModalChild, DISABLED_DialogsAfterNestedModalLoopsWaitForTheirOwnClose) { NestThenShowLater(GetParam()); }
INSTANTIATE_TEST_SUITE_P(, NestedModalChild, ::testing::ValuesIn(KNestings), [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A progress window's job may open another (a load that loads a package): deeper than the task
// pool has workers, each job still runs, innermost first.
TEST(NestedJobsChild, DISABLED_ProgressWindowsOpenedByTheirJobsNestDeeperThanThePool) {
  Application->Initialize();
  const int deepest = TTask::PoolSize() + 1;
  std::vector<int> ran;
  std::function<void(int)> open = [&](int ADepth) {
    TProgressForm::Open("depth " + std::to_string(ADepth), [&, ADepth](TProgressForm*) {
      if (ADepth < deepest) open(ADepth + 1);
      ran.push_back(ADepth);
    });
  };
  open(1);
  std::vector<int> innermostFirst;
  for (int d = deepest; d >= 1; --d) innermostFirst.push_back(d);
  EXPECT_EQ(ran, innermostFirst);
  EXPECT_EQ(testkit::NewestForm<TProgressForm>(), nullptr);
}

TEST(NestedJobs, ProgressWindowsOpenedByTheirJobsNestDeeperThanThePool) {
  testkit::ExpectChildPasses("NestedJobsChild", "ProgressWindowsOpenedByTheirJobsNestDeeperThanThePool", 60);
}

class NestedModal : public ::testing::TestWithParam<TNesting> {};
TEST_P(NestedModal, DialogsAfterNestedModalLoopsWaitForTheirOwnClose) {
  testkit::ExpectRunsAsAProgram(std::string("NestedModalChild.DISABLED_DialogsAfterNestedModalLoopsWaitForTheirOwnClose/") +
                                    GetParam().Name,
                                60);
}
INSTANTIATE_TEST_SUITE_P(, NestedModal, ::testing::ValuesIn(KNestings), [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace quorvel
