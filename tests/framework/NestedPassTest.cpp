// Message passes run from inside a handler (a frame tick, a modal loop, a handler that keeps
// the window alive while it works): a form closed with caFree there goes only when the
// outermost pass comes, after the handlers below have returned. Each runs as a program does:
// in a process of its own with a watchdog, its handlers inside Application->Run(); the child
// tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

bool Alive(const TForm* AForm) {
  const auto& forms = TForm::Forms();
  return std::find(forms.begin(), forms.end(), AForm) != forms.end();
}

TEST(NestedPassesChild, DISABLED_AFormClosedWithCaFreeGoesInTheOutermostPassOnly) {
  Application->Initialize();
  TForm* form = New<TForm>(nullptr);
  TWatched<TForm> watch(form);
  form->OnClose = [](TObject*, TCloseAction& AAction) { AAction = caFree; };
  form->Show();
  std::vector<std::string> seen;
  // A timer whose handler closes the form, then runs passes of its own, as a frame tick does
  // (one of them nested once more), and still uses the form afterwards.
  TTimer* timer = New<TTimer>(nullptr);
  timer->SetInterval(1);
  timer->SetOnTimer(TNotifyEvent([&](TObject*) {
    timer->SetEnabled(false);
    form->Close();
    Application->ProcessMessages();
    seen.push_back(watch ? "alive after a nested pass" : "freed in a nested pass");
    TTimer* inner = New<TTimer>(nullptr);
    inner->SetInterval(1);
    inner->SetOnTimer(TNotifyEvent([&](TObject*) {
      inner->SetEnabled(false);
      Application->ProcessMessages();
      seen.push_back(watch ? "alive two passes deep" : "freed two passes deep");
    }));
    while (inner->GetEnabled()) Application->ProcessMessages();
    Free(inner);
    seen.push_back(watch && watch->GetFreeRequested() ? "handler done" : "form gone under its handler");
    // Run ends after this pass, the outermost one.
    Application->Terminate();
  }));
  Application->Run();
  Free(timer);
  EXPECT_EQ(seen, (std::vector<std::string>{"alive after a nested pass", "alive two passes deep", "handler done"}));
  // The outermost pass that ran the handler frees the form at its end.
  EXPECT_FALSE(watch);
  EXPECT_FALSE(Alive(form));
}

TEST(NestedPassesChild, DISABLED_AFormClosedWithCaFreeInAModalLoopGoesAfterTheLoop) {
  Application->Initialize();
  TForm* other = New<TForm>(nullptr);
  TWatched<TForm> otherWatch(other);
  other->OnClose = [](TObject*, TCloseAction& AAction) { AAction = caFree; };
  other->Show();
  TOwned<TForm> dialog(New<TForm>(nullptr));
  bool aliveWhenTheLoopEnded = false;
  // A handler opens the dialog (the loop's passes are nested in the handler's pass); inside,
  // a timer closes the other form and ends the loop a few passes later.
  TTimer* opener = New<TTimer>(nullptr);
  opener->SetInterval(1);
  int passes = 0;
  const int32_t handle = Application->AddTickHandler([&] {
    if (!dialog->GetIsModal()) return;
    if (passes == 0) other->Close();
    if (++passes == 5) dialog->SetModalResult(mrOk);
  });
  opener->SetOnTimer(TNotifyEvent([&](TObject*) {
    opener->SetEnabled(false);
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    aliveWhenTheLoopEnded = bool(otherWatch);
    Application->Terminate();
  }));
  Application->Run();
  Application->RemoveTickHandler(handle);
  Free(opener);
  EXPECT_TRUE(aliveWhenTheLoopEnded);
  EXPECT_FALSE(otherWatch);
}

// Input queued ahead (a user typing ahead of the program, a script): the click that opens a
// dialog and the click on its button are in the queue together. The dialog's loop, run by the
// first click's handler, takes the second; neither waits for the other.
TEST(NestedPassesChild, DISABLED_AModalLoopOpenedByAnEventTakesTheInputQueuedBehindIt) {
  Application->Initialize();
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetClientWidth(120);
  main->SetClientHeight(60);
  auto* open = New<TButton>(main);
  open->SetParent(main);
  open->SetBounds(10, 10, 80, 30);
  TOwned<TForm> dialog(New<TForm>(nullptr));
  dialog->SetClientWidth(120);
  dialog->SetClientHeight(60);
  auto* ok = New<TButton>(dialog.get());
  ok->SetParent(dialog.get());
  ok->SetBounds(10, 10, 80, 30);
  ok->SetModalResult(mrOk);
  std::vector<TModalResult> results;
  open->OnClick = [&](TObject*) { results.push_back(dialog->ShowModal()); };

  int step = 0, ticks = 0;
  const TStopwatch watch = TStopwatch::StartNew();
  TTimer* driver = New<TTimer>(main);
  driver->SetInterval(10);
  driver->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (watch.GetElapsedMilliseconds() > 10000) {
      ADD_FAILURE() << "stuck in step " << step;
      Application->Terminate();
      return;
    }
    switch (step) {
      case 0:  // both clicks queued at once
        testkit::ClickOn(open);
        testkit::ClickOn(ok);
        step = 1;
        break;
      case 1:  // then the same dialog once more, a click at a time
        if (results.size() < 1 || dialog->GetIsModal()) return;
        testkit::ClickOn(open);
        step = 2;
        break;
      case 2:
        if (!dialog->GetIsModal() || ++ticks < 3) return;
        testkit::ClickOn(ok);
        step = 3;
        break;
      case 3:
        if (results.size() == 2) Application->Terminate();
        break;
    }
  }));
  Application->Run();
  EXPECT_EQ(results, (std::vector<TModalResult>{mrOk, mrOk}));
}

TEST(NestedPasses, AModalLoopOpenedByAnEventTakesTheInputQueuedBehindIt) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AModalLoopOpenedByAnEventTakesTheInputQueuedBehindIt");
}

TEST(NestedPasses, AFormClosedWithCaFreeGoesInTheOutermostPassOnly) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AFormClosedWithCaFreeGoesInTheOutermostPassOnly");
}

TEST(NestedPasses, AFormClosedWithCaFreeInAModalLoopGoesAfterTheLoop) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AFormClosedWithCaFreeInAModalLoopGoesAfterTheLoop");
}

}  // namespace
}  // namespace quorvel
