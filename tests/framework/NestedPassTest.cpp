// Message passes run from inside a handler (a frame tick, a modal loop, a handler that keeps
// the window alive while it works): a form closed with caFree there goes only when the
// outermost pass comes, after the handlers below have returned. Each runs as a program does:
// in a process of its own with a watchdog, its handlers inside Application->Run(); the child
// tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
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

// While a modal form runs, the mouse reaches only the innermost modal form and the windows it
// opened; the others get none of it (clicks, moves, the wheel), while their timers, paints and
// close boxes go on. Nested: the outer dialog is as blocked as the main form. Once the loops
// end, input reaches every form again.
TEST(NestedPassesChild, DISABLED_AModalFormTakesTheInputOfTheOtherForms) {
  Application->Initialize();
  std::vector<std::string> seen;
  auto watch = [&seen](TButton* AButton) {
    const std::string n = AButton->GetName();
    AButton->OnMouseDown = [&seen, n](TObject*, TMouseButton, TShiftState, float, float) { seen.push_back(n + ".Down"); };
    AButton->OnMouseMove = [&seen, n](TObject*, TShiftState, float, float) { seen.push_back(n + ".Move"); };
    AButton->OnMouseWheel = [&seen, n](TObject*, TShiftState, int32_t, bool&) { seen.push_back(n + ".Wheel"); };
    AButton->OnClick = [&seen, n](TObject*) { seen.push_back(n + ".Click"); };
  };
  auto makeForm = [](TComponent* AOwner, const char* AName) {
    auto* f = New<TForm>(AOwner);
    f->SetName(AName);
    f->SetClientWidth(200);
    f->SetClientHeight(60);
    return f;
  };
  auto button = [&watch](TForm* AForm, const char* AName, float AX) {
    auto* b = New<TButton>(AForm);
    b->SetName(AName);
    b->SetParent(AForm);
    b->SetBounds(AX, 10, 50, 30);
    watch(b);
    return b;
  };
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetName("Main");
  main->SetClientWidth(200);
  main->SetClientHeight(60);
  TButton* mainButton = button(main, "MainButton", 10);
  TButton* open = button(main, "Open", 70);
  TOwned<TForm> other(makeForm(nullptr, "Other"));  // shown before the dialog
  TButton* otherButton = button(other.get(), "OtherButton", 10);
  TOwned<TForm> outer(makeForm(nullptr, "Outer"));
  TButton* outerButton = button(outer.get(), "OuterButton", 10);
  TButton* nest = button(outer.get(), "Nest", 70);
  TButton* showTool = button(outer.get(), "ShowTool", 130);
  TOwned<TForm> tool(makeForm(nullptr, "Tool"));  // shown by the dialog: it opened it
  TButton* toolButton = button(tool.get(), "ToolButton", 10);
  TForm* owned = makeForm(outer.get(), "Owned");  // the dialog's own, shown before it runs
  TButton* ownedButton = button(owned, "OwnedButton", 10);
  TOwned<TForm> inner(makeForm(nullptr, "Inner"));
  TButton* innerButton = button(inner.get(), "InnerButton", 10);
  std::vector<std::string> loops;
  open->OnClick = [&](TObject*) {
    seen.push_back("Open.Click");
    loops.push_back("outer " + std::to_string(outer->ShowModal()));
  };
  nest->OnClick = [&](TObject*) {
    seen.push_back("Nest.Click");
    loops.push_back("inner " + std::to_string(inner->ShowModal()));
  };
  showTool->OnClick = [&](TObject*) {
    seen.push_back("ShowTool.Click");
    tool->Show();
  };
  int mainTimer = 0;
  TTimer* timer = New<TTimer>(main);  // the blocked form's timer still runs
  timer->SetInterval(10);
  timer->SetOnTimer(TNotifyEvent([&](TObject*) { ++mainTimer; }));
  main->Show();
  other->Show();
  owned->Show();

  // Every input to a form, and whether it must arrive.
  struct TInput {
    TButton* On;
    bool Arrives;
  };
  size_t mark = 0;
  auto give = [&](std::vector<TInput> AInputs) {
    std::vector<testkit::TStepsUntil::TStep> steps;
    steps.push_back({nullptr, [&mark, &seen, AInputs] {
                       mark = seen.size();
                       for (const TInput& in : AInputs) {
                         auto* form = dynamic_cast<TForm*>(in.On->GetOwner());
                         const TRectF r = in.On->GetAbsoluteRect();
                         const TPointF p((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
                         testkit::MoveTo(form, p);
                         testkit::WheelAt(form, p, 1);
                         testkit::ClickAt(form, p);
                       }
                     }});
    // The last input that arrives shows the queue is through.
    std::string last;
    for (const TInput& in : AInputs)
      if (in.Arrives) last = in.On->GetName() + ".Click";
    steps.push_back({[&mark, &seen, last] { return std::find(seen.begin() + long(mark), seen.end(), last) != seen.end(); },
                     [&mark, &seen, AInputs] {
                       std::string since;
                       for (size_t i = mark; i < seen.size(); ++i) since += seen[i] + " ";
                       for (const TInput& in : AInputs)
                         for (const char* e : {".Down", ".Move", ".Wheel", ".Click"}) {
                           const std::string event = in.On->GetName() + e;
                           const bool got = std::find(seen.begin() + long(mark), seen.end(), event) != seen.end();
                           EXPECT_EQ(got, in.Arrives) << event << "; seen: " << since;
                         }
                     }});
    return steps;
  };
  auto modal = [](TForm* AForm) { return testkit::TStepsUntil::TStep{[AForm] { return AForm->GetIsModal(); }, nullptr}; };
  std::vector<testkit::TStepsUntil::TStep> steps;
  auto add = [&steps](std::vector<testkit::TStepsUntil::TStep> AMore) {
    steps.insert(steps.end(), AMore.begin(), AMore.end());
  };
  add(give({{mainButton, true}, {otherButton, true}, {open, true}}));
  add({modal(outer.get())});
  // The blocked forms first: the dialog's click arriving last shows theirs were dropped.
  add(give({{mainButton, false}, {otherButton, false}, {ownedButton, true}, {showTool, true}}));
  add(give({{open, false}, {toolButton, true}, {outerButton, true}}));
  add({{nullptr, [&] { testkit::PressCloseBox(other.get()); }}});
  add({{[&] { return !other->GetVisible(); }, nullptr}});
  add(give({{nest, true}}));
  add({modal(inner.get())});
  add(give({{mainButton, false}, {outerButton, false}, {toolButton, false}, {ownedButton, false}, {innerButton, true}}));
  add({{nullptr, [&] { inner->SetModalResult(mrOk); }}});
  add({{[&] { return !inner->GetIsModal(); }, nullptr}});
  add(give({{mainButton, false}, {outerButton, true}}));
  add({{nullptr, [&] { outer->SetModalResult(mrOk); }}});
  add({{[&] { return !outer->GetIsModal(); }, nullptr}});
  add(give({{toolButton, true}, {mainButton, true}}));
  testkit::TStepsUntil run(std::move(steps), 10000);
  Application->Run();
  EXPECT_TRUE(run.Done());
  EXPECT_EQ(loops, (std::vector<std::string>{"inner 1", "outer 1"}));
  EXPECT_GT(mainTimer, 0) << "the blocked form's timer ran";
}

TEST(NestedPasses, AModalFormTakesTheInputOfTheOtherForms) {
  testkit::ExpectRunsAsAProgram("NestedPassesChild.DISABLED_AModalFormTakesTheInputOfTheOtherForms");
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
