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
#include "framework/gui/Timer.h"
#include "framework/rtl/Watched.h"
#include "tests/support/ChildRun.h"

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

TEST(NestedPasses, AFormClosedWithCaFreeGoesInTheOutermostPassOnly) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AFormClosedWithCaFreeGoesInTheOutermostPassOnly");
}

TEST(NestedPasses, AFormClosedWithCaFreeInAModalLoopGoesAfterTheLoop) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AFormClosedWithCaFreeInAModalLoopGoesAfterTheLoop");
}

}  // namespace
}  // namespace quorvel
