// A published event's handler may free its form or its own control, as a program's "close"
// or "remove" does; the method that ran the handler stops there. Every event is fired the way
// a program meets it: from the window system's queue or a timer, inside the message pass.
// What would go on with the freed object is a use-after-free that ASan reports.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/ListBox.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/Timer.h"
#include "framework/platform/Platform.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Watched.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

using testkit::ClickAt;
using testkit::ClickOn;
using testkit::PressCloseBox;
using testkit::WheelAt;

// Runs AAction from a timer's handler at the next message pass, as a program's code runs.
void FromATimer(TForm* AForm, std::function<void()> AAction) {
  // The timer gets the form as its owner argument and fires only from a message pass, so AAction
  // never runs while the case is still being arranged.
  auto* timer = New<TTimer>(AForm);
  timer->SetInterval(1);
  timer->SetOnTimer(TNotifyEvent([timer, AAction](TObject*) {
    // Disabled before AAction runs, so the action runs once even when it enters a modal loop whose
    // passes would fire this timer again.
    timer->SetEnabled(false);
    AAction();
  }));
}

// Places a control of class T on the form, near its top left corner, at its own size.
template <class T>
T* Place(TForm* AForm) {
  auto* control = New<T>(AForm);
  control->SetParent(AForm);
  // Keeps the size the control has after construction; with its corner at (10, 10), the points the
  // cases use, such as (20, 20), fall inside it.
  control->SetBounds(10, 10, control->GetWidth(), control->GetHeight());
  return control;
}

// One row per event; Name prefixes every failure message of the runs that use it.
struct TCase {
  const char* Name;
  // Builds what the handler belongs to, hooks AFree into that handler and queues what fires
  // it; answers the control whose handler it is (the form for the form's own events).
  std::function<TControl*(TForm* AForm, const std::function<void()>& AFree)> Arrange;
};

// Each Arrange only hooks the handler and queues the input or timer; nothing fires until the
// test's loop runs a pass, so victim is already set when free is called.
const TCase KCases[] = {
    {"a button's OnClick",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* button = Place<TButton>(f);
       // With a modal result the button also has the form's result to set after OnClick, a step
       // that must not touch a form or button the handler freed.
       button->SetModalResult(mrOk);
       button->OnClick = [free](TObject*) { free(); };
       ClickOn(button);
       return button;
     }},
    {"a check box's OnChange",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* box = Place<TCheckBox>(f);
       box->SetOnChange(TNotifyEvent([free](TObject*) { free(); }));
       ClickOn(box);
       return box;
     }},
    {"a check box's OnClick",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* box = Place<TCheckBox>(f);
       box->OnClick = [free](TObject*) { free(); };
       ClickOn(box);
       return box;
     }},
    {"a control's OnMouseDown",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* button = Place<TButton>(f);
       button->OnMouseDown = [free](TObject*, TMouseButton, TShiftState, float, float) { free(); };
       ClickOn(button);
       return button;
     }},
    {"a control's OnMouseUp",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* button = Place<TButton>(f);
       button->OnMouseUp = [free](TObject*, TMouseButton, TShiftState, float, float) { free(); };
       ClickOn(button);
       return button;
     }},
    {"a control's OnMouseWheel, not handling the wheel",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* button = Place<TButton>(f);
       button->OnMouseWheel = [free](TObject*, TShiftState, int32_t, bool&) { free(); };
       // The handler leaves the handled flag as it came, so the wheel would go on to other
       // controls after it.
       WheelAt(f, TPointF(20, 20), 1);
       return button;
     }},
    {"a list box's OnChange, an item clicked",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* list = Place<TListBox>(f);
       list->GetItems()->Add("one");
       list->GetItems()->Add("two");
       list->SetOnChange(TNotifyEvent([free](TObject*) { free(); }));
       // A click 20 right of and 5 below the list's corner selects an item, which fires OnChange.
       ClickAt(f, TPointF(30, 15));
       return list;
     }},
    {"a list box's OnChange, its selected item deleted by the program",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* list = Place<TListBox>(f);
       list->GetItems()->Add("one");
       list->GetItems()->Add("two");
       // The selection is made before OnChange is hooked, so it frees nothing. Deleting the
       // selected item from a timer then changes the selection inside a pass.
       list->SetItemIndex(0);
       list->SetOnChange(TNotifyEvent([free](TObject*) { free(); }));
       FromATimer(f, [list] { list->DeleteItem(0); });
       return list;
     }},
    {"a combo box's OnClick",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* combo = Place<TComboBox>(f);
       combo->GetItems()->Add("one");
       combo->OnClick = [free](TObject*) { free(); };
       ClickOn(combo);
       return combo;
     }},
    {"a combo box's OnChange, an item picked from its list",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* combo = Place<TComboBox>(f);
       combo->GetItems()->Add("one");
       combo->GetItems()->Add("two");
       combo->SetOnChange(TNotifyEvent([free](TObject*) { free(); }));
       combo->DropDown();
       const TRectF list = combo->GetDropDownRect();
       // Aims at the middle of the second row: with 20-pixel items, 1 + 20 * 1.5 = 31 pixels below
       // the list's top. That falls in the row starting at 21.
       ClickAt(f, TPointF(list.Left + 10, list.Top + 1 + combo->GetItemHeight() * 1.5f));
       return combo;
     }},
    {"an aligned control's OnResize, the window resized",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* panel = Place<TButton>(f);
       // Client alignment makes the button follow the form's size, so growing the form by 20
       // resizes it and fires its OnResize.
       panel->SetAlign(TAlignLayout::Client);
       panel->OnResize = [free](TObject*) { free(); };
       FromATimer(f, [f] { f->SetClientWidth(f->GetClientWidth() + 20); });
       return panel;
     }},
    {"a memo's OnResize, the window resized by the user",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* memo = Place<TMemo>(f);
       memo->SetAlign(TAlignLayout::Top);
       memo->OnResize = [free](TObject*) { free(); };
       // Builds the event the window system sends when the user resizes the window, and puts it on
       // SDL's queue. SDL_PushEvent answers 1 when it is queued.
       SDL_Event e{};
       e.type = SDL_WINDOWEVENT;
       e.window.windowID = f->GetWindow()->WindowID();
       e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
       e.window.data1 = int(f->GetClientWidth()) + 30;
       // Only the width changes (30 more); the memo is top-aligned, so its width follows and
       // OnResize fires.
       e.window.data2 = int(f->GetClientHeight());
       EXPECT_EQ(SDL_PushEvent(&e), 1);
       return memo;
     }},
    {"the form's OnResize, the window resized by the user",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       f->OnResize = [free](TObject*) { free(); };
       SDL_Event e{};
       e.type = SDL_WINDOWEVENT;
       e.window.windowID = f->GetWindow()->WindowID();
       e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
       e.window.data1 = int(f->GetClientWidth()) + 30;
       // The height also grows by 10, so the form's size changes in both directions.
       e.window.data2 = int(f->GetClientHeight()) + 10;
       EXPECT_EQ(SDL_PushEvent(&e), 1);
       return f;
     }},
    {"the form's OnClose, the close box pressed",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       f->OnClose = [free](TObject*, TCloseAction& action) {
         // caFree gives the close path freeing of its own to do after the handler, on top of what
         // the handler already freed.
         action = caFree;
         free();
       };
       PressCloseBox(f);
       return f;
     }},
    {"the form's OnClose, closed from a timer",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       f->OnClose = [free](TObject*, TCloseAction&) { free(); };
       FromATimer(f, [f] { f->Close(); });
       return f;
     }},
    {"the form's OnClose while it is modal, the close box pressed",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       f->OnClose = [free](TObject*, TCloseAction& action) {
         action = caFree;
         free();
       };
       // The close-box press is queued before ShowModal starts, so the modal loop's passes take
       // it. ShowModal must then answer mrCancel.
       FromATimer(f, [f] {
         f->Hide();
         PressCloseBox(f);
         EXPECT_EQ(f->ShowModal(), mrCancel);
       });
       return f;
     }},
    {"a button's OnClick while its form is modal",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       auto* button = Place<TButton>(f);
       button->SetModalResult(mrOk);
       button->OnClick = [free, f](TObject*) {
         // The watch turns false if free() destroyed the form, so the form is only used when just
         // the button went.
         const TWatched<TForm> form(f);
         free();
         // Where only the button went, the form is closed as a program's handler would.
         if (form) form->SetModalResult(mrCancel);
       };
       FromATimer(f, [f, button] {
         f->Hide();
         ClickOn(button);
         EXPECT_EQ(f->ShowModal(), mrCancel);
       });
       return button;
     }},
    {"the form's OnShow as it goes modal",
     [](TForm* f, const std::function<void()>& free) -> TControl* {
       // OnShow fires as ShowModal shows the form again after Hide.
       f->OnShow = [free](TObject*) { free(); };
       FromATimer(f, [f] {
         f->Hide();
         EXPECT_EQ(f->ShowModal(), mrCancel);
       });
       return f;
     }},
};

class HandlersFreeTheirForm : public ::testing::Test {
protected:
  // Runs before each test, ahead of any application or form.
  void SetUp() override { PlatformInitialize(); }
};

TEST_F(HandlersFreeTheirForm, EveryEventWhoseHandlerFreesTheFormOrItsControlStopsThere) {
  // Each of the 18 cases runs twice, freeing the form and then the control. For the form's own
  // events both runs free the form.
  for (const bool freesForm : {true, false}) {
    for (const TCase& c : KCases) {
      const std::string what = std::string(c.Name) + (freesForm ? " frees the form" : " frees its control");
      TOwned<TApplication> app(New<TApplication>(nullptr));
      auto* form = New<TForm>(app.get());
      form->SetClientWidth(240);
      form->SetClientHeight(180);
      form->Show();
      // One pass before Arrange, so the shown window exists when cases read its window ID or queue
      // input for it.
      app->ProcessMessages();
      // The watch starts empty and turns false once its object is freed, which ends the loop
      // below.
      TWatched<TObject> victim;
      int fired = 0;
      // Captures victim by reference, so it frees whatever victim holds when the handler calls it,
      // not what it held here.
      const std::function<void()> free = [&] {
        ++fired;
        Free(victim.get());
      };
      TControl* control = c.Arrange(form, free);
      victim = freesForm ? static_cast<TObject*>(form) : static_cast<TObject*>(control);
      const TStopwatch watch = TStopwatch::StartNew();
      // A handler that never fires ends at 5 seconds, and fired stays 0.
      while (victim && watch.GetElapsedMilliseconds() < 5000) {
        app->ProcessMessages();
        TThread::Sleep(1);
      }
      // Exactly one call: a handler run again after its object was freed would count 2.
      EXPECT_EQ(fired, 1) << what;
      EXPECT_FALSE(victim) << what;
      const bool formListed = std::find(TForm::Forms().begin(), TForm::Forms().end(), form) != TForm::Forms().end();
      // The form stays listed only when the control was freed and is not the form. For example,
      // "the form's OnResize" with freesForm false still frees the form.
      EXPECT_EQ(formListed, !(freesForm || control == form)) << what;
      // The program goes on.
      app->ProcessMessages();
    }
  }
}

}  // namespace
}  // namespace quorvel
