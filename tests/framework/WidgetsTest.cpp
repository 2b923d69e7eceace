// The standard controls on a real form: their default sizes and pictures (golden images),
// what synthetic clicks and wheel turns do to them through the window system's queue, the
// aligned layout with margins, streaming, and modal forms with their results.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/gui/ListBox.h"
#include "framework/gui/StdCtrls.h"
#include "framework/platform/Platform.h"
#include "framework/rtl/Log.h"
#include "tests/support/FormScript.h"
#include "tests/support/GoldenImage.h"

namespace quorvel {
namespace {

using testkit::ClickAt;
using testkit::ClickOn;
using testkit::TFormScript;
using testkit::WheelAt;

// Each picture case looks for its reference image here as its Name plus ".png", so a case's name
// and its golden file must match.
const std::string GoldenDir = std::string(QUORVEL_TEST_DATA_DIR) + "/golden/widgets/";

// Every test gets a fresh 400 x 300 form that is shown; TOwned frees it, and every control owned
// by it, when the fixture goes.
class Widgets : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs before any form is made, so the form below is created on an initialized platform.
    PlatformInitialize();
    Form.reset(New<TForm>(nullptr));
    Form->SetBounds(0, 0, 400, 300);
    // The form is shown so that synthetic mouse events pushed to the window system can be routed
    // to it.
    Form->Show();
  }
  // Runs message passes until the events pushed so far are handled.
  void Pump(int APasses = 2) {
    // Runs a fixed number of ProcessMessages passes rather than waiting for an empty queue; the
    // modal test uses Pump(1) to run exactly one pass.
    for (int i = 0; i < APasses; ++i) GetApplication().ProcessMessages();
  }
  template <class T>
  T* Add(float X, float Y, float W = 0, float H = 0) {
    // The form owns the control, so the fixture's TOwned frees it and no test deletes it.
    T* control = New<T>(Form.get());
    // The parent is set before the bounds, so the control sits in the form's control tree, where
    // the mouse events find it, before it is placed.
    control->SetParent(Form.get());
    control->SetBounds(X, Y, W > 0 ? W : control->GetWidth(), H > 0 ? H : control->GetHeight());
    return control;
  }
  TOwned<TForm> Form;
};

// ---- Default sizes and pictures ------------------------------------------------------------

TEST_F(Widgets, DefaultSizesAndPicturesMatchTheGoldenImages) {
  // Make builds a control with no owner; Width and Height are its defaults, checked before Dress
  // sets content and before the picture size is applied.
  struct Case {
    const char* Name;
    std::function<TControl*(TComponent*)> Make;
    float Width, Height;                       // the default size
    std::function<void(TControl*)> Dress;      // what the picture shows
    // The size the control is painted at, which must be the golden image's size.
    float PictureWidth, PictureHeight;
  } cases[] = {
      {"label", [](TComponent* o) { return New<TLabel>(o); }, 120, 17,
       [](TControl* c) { static_cast<TLabel*>(c)->SetText("Loading model ..."); }, 160, 24},
      {"button", [](TComponent* o) { return New<TButton>(o); }, 80, 22,
       [](TControl* c) { static_cast<TButton*>(c)->SetText("OK"); }, 120, 32},
      {"checkbox", [](TComponent* o) { return New<TCheckBox>(o); }, 120, 19,
       [](TControl* c) {
         static_cast<TCheckBox*>(c)->SetText("Import Lights");
         static_cast<TCheckBox*>(c)->SetIsChecked(true);
       },
       160, 32},
      {"groupbox", [](TComponent* o) { return New<TGroupBox>(o); }, 120, 100,
       [](TControl* c) { static_cast<TGroupBox*>(c)->SetText("Textures"); }, 160, 60},
      {"edit", [](TComponent* o) { return New<TEdit>(o); }, 100, 22,
       [](TControl* c) { static_cast<TEdit*>(c)->SetText("/models/monkey.obj"); }, 160, 32},
      {"memo", [](TComponent* o) { return New<TMemo>(o); }, 100, 100,
       [](TControl* c) {
         auto* memo = static_cast<TMemo*>(c);
         memo->SetFontSize(10);
         memo->SetText("first line\nsecond line\nthird line");
       },
       160, 60},
      {"listbox", [](TComponent* o) { return New<TListBox>(o); }, 200, 200,
       [](TControl* c) {
         auto* list = static_cast<TListBox*>(c);
         list->GetItems()->SetText("walk.dae\nrun.dae\njump.dae");
         list->SetItemIndex(1);
       },
       160, 80},
      {"combobox", [](TComponent* o) { return New<TComboBox>(o); }, 100, 22,
       [](TControl* c) {
         auto* combo = static_cast<TComboBox*>(c);
         combo->GetItems()->SetText("No Caching\nAll Attributes");
         combo->SetItemIndex(1);
       },
       160, 32},
  };
  // Each case gets its own ownerless control held by TOwned, so it is freed at the end of its
  // iteration and no case sees another's state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TControl> control(c.Make(nullptr));
    // The defaults are read first, because Dress and the SetBounds below both change what the
    // control reports.
    EXPECT_EQ(control->GetWidth(), c.Width);
    EXPECT_EQ(control->GetHeight(), c.Height);
    c.Dress(control.get());
    control->SetBounds(0, 0, c.PictureWidth, c.PictureHeight);
    // PaintControl renders the control off any form; the picture size is cast to int32_t for the
    // comparison with the PNG named after the case.
    EXPECT_TRUE(MatchesGoldenImage(testkit::PaintControl(control.get()), int32_t(c.PictureWidth),
                                   int32_t(c.PictureHeight), GoldenDir + c.Name + ".png", {2, 8}));
  }
}

// ---- Mouse ---------------------------------------------------------------------------------

TEST_F(Widgets, ClicksAndWheelTurnsReachTheControlUnderTheMouse) {
  // Handlers append in the order they fire, and the whole sequence is compared at once, so both
  // the order and the count of events matter.
  std::vector<std::string> events;
  auto* check = Add<TCheckBox>(10, 10);
  // Records the checked state after each toggle, so two clicks give "check 1" and then "check 0".
  check->OnChange = [&](TObject*) { events.push_back("check " + std::to_string(check->GetIsChecked())); };
  auto* label = Add<TLabel>(10, 40);
  label->SetText("not a target");
  auto* button = Add<TButton>(10, 70);
  button->OnClick = [&](TObject*) { events.push_back("button"); };
  // The rows follow from the height: 68 = 1 + 3 x 22 + 1, so each later y inside the list is
  // computed as top 10 + a one-pixel edge + rows x 22.
  auto* list = Add<TListBox>(200, 10, 150, 68);  // three rows of 22 show
  // Six items with three rows shown means the first visible item can reach at most 6 - 3 = 3,
  // which the "list down past the end" case expects.
  list->GetItems()->SetText("a\nb\nc\nd\ne\nf");
  list->OnChange = [&](TObject*) { events.push_back("list " + std::to_string(list->GetItemIndex())); };
  auto* memo = Add<TMemo>(200, 100, 150, 60);
  // With twenty lines, scrolling down stops with the first visible line at 20 minus the visible
  // line count.
  for (int i = 0; i < 20; ++i) memo->GetLines()->Add("line " + std::to_string(i));

  ClickOn(check);
  ClickOn(check);
  // The label adds no entry to events, which the expected vector confirms.
  ClickOn(label);  // takes no mouse: the form's empty area gets it
  ClickOn(button);
  // y = 10 + 1 + 22 + 5 = 38: past the list's top edge and its first row, and 5 pixels into the
  // second row, so index 1 is chosen and "list 1" is recorded.
  ClickAt(Form.get(), TPointF(210, 10 + 1 + 22 + 5));  // second row
  // The clicks above are only queued; nothing reaches the handlers until the messages are
  // processed here.
  Pump();
  EXPECT_EQ(events, (std::vector<std::string>{"check 1", "check 0", "button", "list 1"}));

  struct WheelCase {
    const char* Name;
    TControl* Target;
    // Positive notches scroll up and negative ones scroll down, as the cases below show.
    int Notches;
    int32_t First;  // first visible line / item after the turn
  } wheel[] = {
      {"memo down three lines a notch", memo, -2, 6},
      {"memo up past the top stops at 0", memo, 5, 0},
      {"memo down past the end stops at the last page", memo, -20, 20 - memo->GetVisibleLineCount()},
      {"list down one item a notch", list, -1, 1},
      {"list down past the end", list, -10, 3},
  };
  // The cases run in order, and each turn starts where the previous one left off: memo -2 notches
  // goes from 0 to 6, +5 would reach -9 and is clamped to 0, and -20 is clamped to the last page.
  for (const WheelCase& c : wheel) {
    SCOPED_TRACE(c.Name);
    // The absolute rect puts the wheel point in form coordinates, 5 pixels inside the target's
    // top-left corner.
    const TRectF r = c.Target->GetAbsoluteRect();
    WheelAt(Form.get(), TPointF(r.Left + 5, r.Top + 5), c.Notches);
    Pump();
    // Memo cases compare the first visible line and list cases the first visible item.
    EXPECT_EQ(c.Target == memo ? memo->GetFirstVisibleLine() : list->GetFirstVisibleItem(), c.First);
  }
  // A click on a scrolled list picks the row shown there.
  ClickAt(Form.get(), TPointF(210, 10 + 1 + 5));
  Pump();
  // The list is left scrolled to first item 3, so y = 10 + 1 + 5 = 16 lies in the top row shown,
  // which holds item 3 ("d").
  EXPECT_EQ(list->GetItemIndex(), 3);
}

TEST_F(Widgets, ComboBoxDropsItsListOverTheFormAndAClickChooses) {
  // A combo at top 20 and 32 high ends at 52, where the dropped list is expected to begin.
  auto* combo = Add<TComboBox>(20, 20, 160, 32);
  combo->GetItems()->SetText("Unlimited\n128 x 128 px\n256 x 256 px");
  combo->SetItemIndex(0);
  // This button spans y 60 to 100, inside the band from 52 to 120 that the dropped list covers.
  auto* below = Add<TButton>(20, 60, 160, 40);  // under the dropped list
  int belowClicks = 0;
  below->OnClick = [&](TObject*) { ++belowClicks; };

  ClickOn(combo);
  Pump();
  ASSERT_TRUE(combo->GetDroppedDown());
  const TRectF list = combo->GetDropDownRect();
  EXPECT_EQ(list.Top, 52);
  // Three rows of 22 plus 2 for the edges: 52 + 68 = 120.
  EXPECT_EQ(list.Bottom, 52 + 3 * 22 + 2);
  // The list is above the button: a click on its third row chooses and does not reach it.
  ClickAt(Form.get(), TPointF(40, list.Top + 1 + 2 * 22 + 5));
  // The click just queued is at y = 52 + 1 + 2 x 22 + 5 = 102, 5 pixels into the third row, so
  // index 2 is chosen.
  Pump();
  EXPECT_FALSE(combo->GetDroppedDown());
  EXPECT_EQ(combo->GetItemIndex(), 2);
  EXPECT_EQ(combo->GetSelected(), "256 x 256 px");
  // The dropped list consumed the click, so the button's OnClick never ran.
  EXPECT_EQ(belowClicks, 0);

  // A click outside the list closes it and changes nothing.
  ClickOn(combo);
  // A second click on the combo opens the list again, now with index 2 selected.
  Pump();
  ASSERT_TRUE(combo->GetDroppedDown());
  // (350, 250) is outside both the combo and its dropped list.
  ClickAt(Form.get(), TPointF(350, 250));
  Pump();
  EXPECT_FALSE(combo->GetDroppedDown());
  EXPECT_EQ(combo->GetItemIndex(), 2);

  // Near the bottom of the form the list opens upwards.
  combo->SetBounds(20, 250, 160, 32);
  // At top 250 the combo ends at 282, and a list opening downward would reach 282 + 68 = 350, past
  // the 300-high form; it opens upward instead, ending at the combo's top.
  EXPECT_EQ(combo->GetDropDownRect().Bottom, 250);
}

TEST_F(Widgets, ListDeletesKeepTheSelectionOnItsItem) {
  auto* list = Add<TListBox>(0, 0);
  list->GetItems()->SetText("a\nb\nc");
  list->SetItemIndex(2);
  // Deleting an item before the selection shifts the selected index from 2 down to 1.
  list->DeleteItem(0);
  EXPECT_EQ(list->GetItemIndex(), 1) << "still on c";
  // Deleting the selected item itself clears the selection to -1.
  list->DeleteItem(1);
  EXPECT_EQ(list->GetItemIndex(), -1);
  // After two deletes one item is left, so index 5 is out of range and the count stays 1.
  list->DeleteItem(5);  // out of range: nothing
  EXPECT_EQ(list->GetCount(), 1);
  // An index past the end is not taken, and the selection stays -1.
  list->SetItemIndex(7);
  EXPECT_EQ(list->GetItemIndex(), -1);
}

// ---- Layout --------------------------------------------------------------------------------

TEST_F(Widgets, AlignedChildrenStackInsideTheirMargins) {
  // The form is narrowed to 200 x 300; every expected rectangle below is worked out from this
  // size.
  Form->SetBounds(0, 0, 200, 300);
  // Every control is owned by the form, whatever its parent, so the fixture frees them all,
  // including the one inside the group; the margins and size are set before the parent and the
  // alignment.
  auto make = [&](TControl* parent, TAlignLayout align, float size, float margin) {
    auto* c = New<TButton>(Form.get());
    c->GetMargins()->SetAll(margin);
    c->SetBounds(0, 0, size, size);
    c->SetParent(parent);
    c->SetAlign(align);
    return c;
  };
  // 200 wide with margin 8 gives left 8 and right 192; top 8, and 8 + 40 = 48 at the bottom.
  auto* top1 = make(Form.get(), TAlignLayout::Top, 40, 8);
  // With no margins, it starts below top1's bottom margin at 48 + 8 = 56, is 20 high (so ends at
  // 76), and spans the full width.
  auto* top2 = make(Form.get(), TAlignLayout::Top, 20, 0);
  // Bottom 300 - 8 = 292, top 292 - 30 = 262, and left and right inset by the margin to 8 and 192.
  auto* bottom = make(Form.get(), TAlignLayout::Bottom, 30, 8);
  // Takes the band between 76 and the bottom control's top margin at 262 - 8 = 254, 50 wide from x
  // 0.
  auto* left = make(Form.get(), TAlignLayout::Left, 50, 0);
  // What remains is x 50 to 200 and y 76 to 254; the margin of 4 gives (54, 80, 196, 250).
  auto* client = make(Form.get(), TAlignLayout::Client, 1, 4);
  // The group box is parented to the client button and fills it, giving 196 - 54 = 142 by 250 - 80
  // = 170 in the client's own coordinates.
  auto* group = New<TGroupBox>(Form.get());
  group->SetParent(client);
  group->SetAlign(TAlignLayout::Client);
  // Inside the 142-wide group with margin 8, this runs from x 8 to 134 and, 32 high, from the
  // expected top 12 down to 44.
  auto* inner = make(group, TAlignLayout::Top, 32, 8);
  struct Case {
    const char* Name;
    TControl* Control;
    TRectF Bounds;
  } cases[] = {
      {"top with margins", top1, TRectF(8, 8, 192, 48)},
      {"second top below the first's bottom margin", top2, TRectF(0, 56, 200, 76)},
      {"bottom", bottom, TRectF(8, 262, 192, 292)},
      {"left in what is left", left, TRectF(0, 76, 50, 254)},
      {"client fills the rest inside its margins", client, TRectF(54, 80, 196, 250)},
      {"group fills its parent", group, TRectF(0, 0, 142, 170)},
      {"top inside a group starts below the caption band", inner, TRectF(8, 12, 134, 44)},
  };
  // The four edges are compared separately, so a failure names the edge that differs, and the
  // trace names the phase and the case.
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(when) + ": " + c.Name);
      const TRectF b = c.Control->GetBoundsRect();
      EXPECT_EQ(b.Left, c.Bounds.Left);
      EXPECT_EQ(b.Top, c.Bounds.Top);
      EXPECT_EQ(b.Right, c.Bounds.Right);
      EXPECT_EQ(b.Bottom, c.Bounds.Bottom);
    }
  };
  check("built");
  // Moving an aligned control by hand is undone; a resize of the form places everything again.
  top1->SetBounds(50, 50, 10, 40);
  // Shrinking the form and restoring it lays every aligned control out again, so the rectangles
  // built above are expected once more.
  Form->SetBounds(0, 0, 100, 100);
  Form->SetBounds(0, 0, 200, 300);
  check("after moves and resizes");
  // A top control keeps a new height, and the controls below it move.
  top1->SetHeight(50);
  // top1 now ends at 8 + 50 = 58, and top2 follows its bottom margin at 58 + 8 = 66.
  EXPECT_EQ(top2->GetBoundsRect().Top, 66);
}

TEST_F(Widgets, ControlsStreamWithTheirProperties) {
  // A separate form, not the fixture's, so only these four named components are written.
  TOwned<TForm> form(New<TForm>(nullptr));
  // The names written are the ones FindComponent looks up in the copy.
  form->SetName("Dialog");
  auto* group = New<TGroupBox>(form.get());
  group->SetName("Group");
  group->SetParent(form.get());
  group->SetText("Animations");
  group->GetMargins()->SetAll(8);
  group->SetAlign(TAlignLayout::Top);
  // Owned by the form but parented to the group, so the stream must carry the parent as well as
  // the owner, which the GetParent check verifies.
  auto* combo = New<TComboBox>(form.get());
  combo->SetName("Caching");
  combo->SetParent(group);
  combo->GetItems()->SetText("No Caching\nAll Attributes");
  combo->SetItemIndex(1);
  auto* button = New<TButton>(form.get());
  button->SetName("OK");
  button->SetParent(form.get());
  button->SetModalResult(mrOk);
  auto* check = New<TCheckBox>(form.get());
  check->SetName("Check");
  check->SetParent(group);
  check->SetIsChecked(true);
  // The whole form is written to text, and that text is printed when a lookup or the item index
  // check fails.
  const std::string text = WriteComponentResource(form.get());

  TOwned<TForm> copy(New<TForm>(nullptr));
  // The copy is filled in place from the text, creating components with the same names, owners and
  // parents.
  ReadComponentResource(copy.get(), text);
  auto* group2 = dynamic_cast<TGroupBox*>(copy->FindComponent("Group"));
  auto* combo2 = dynamic_cast<TComboBox*>(copy->FindComponent("Caching"));
  auto* button2 = dynamic_cast<TButton*>(copy->FindComponent("OK"));
  auto* check2 = dynamic_cast<TCheckBox*>(copy->FindComponent("Check"));
  // ASSERT stops the test here, because the checks below dereference all four components.
  ASSERT_TRUE(group2 && combo2 && button2 && check2) << text;
  EXPECT_EQ(group2->GetText(), "Animations");
  EXPECT_EQ(group2->GetMargins()->GetLeft(), 8);
  EXPECT_EQ(group2->GetAlign(), TAlignLayout::Top);
  EXPECT_EQ(combo2->GetParent(), group2);
  EXPECT_EQ(combo2->GetItems()->Count(), 2);
  EXPECT_EQ(combo2->GetItemIndex(), 1) << text;
  EXPECT_EQ(button2->GetModalResult(), mrOk);
  EXPECT_TRUE(check2->GetIsChecked());
}

// ---- Modal forms ---------------------------------------------------------------------------

TEST_F(Widgets, ModalLoopEndsWithTheResultOfAButtonOrTheCloseBox) {
  TOwned<TForm> dialog(New<TForm>(nullptr));
  dialog->SetBorderStyle(TFmxFormBorderStyle::Single);
  dialog->SetFormPosition(TFormPosition::ScreenCenter);
  dialog->SetBounds(0, 0, 300, 200);
  auto* ok = New<TButton>(dialog.get());
  ok->SetParent(dialog.get());
  ok->SetBounds(10, 10, 80, 30);
  // A click on this button ends the modal loop, and ShowModal returns mrOk.
  ok->SetModalResult(mrOk);
  std::vector<std::string> closes;
  TCloseAction answer = caHide;
  // Records the modal result as OnClose sees it, gives the current answer, then resets it to
  // caHide, so a caNone answer refuses only one close.
  dialog->OnClose = [&](TObject*, TCloseAction& Action) {
    closes.push_back("close " + std::to_string(dialog->GetModalResult()));
    Action = answer;
    answer = caHide;
  };
  int shows = 0;
  // Counted once per ShowModal call; two calls are expected.
  dialog->OnShow = [&](TObject*) { ++shows; };

  {
    // The steps act on the dialog while ShowModal waits; Done confirms that every step ran before
    // the loop ended.
    TFormScript script({[&] { ClickOn(ok); }});
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_TRUE(script.Done());
  }
  // Closing with caHide leaves the form hidden and no longer modal.
  EXPECT_FALSE(dialog->GetVisible());
  EXPECT_FALSE(dialog->GetIsModal());
  // Centred on the display.
  SDL_Rect screen{};
  // SDL_GetDisplayBounds returns 0 on success; display 0 is the one the centring is checked
  // against.
  ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
  // Integer centring: on a display 1920 wide at x 0, (1920 - 300) / 2 = 810.
  EXPECT_EQ(dialog->GetLeft(), screen.x + (screen.w - 300) / 2);
  EXPECT_EQ(dialog->GetTop(), screen.y + (screen.h - 200) / 2);

  // The close box ends the loop with mrCancel; an OnClose answering caNone keeps it going.
  answer = caNone;
  {
    // First press: OnClose answers caNone and the loop goes on; the empty step lets a pass go by;
    // the second press, now answered with caHide, ends the loop.
    TFormScript script({[&] { testkit::PressCloseBox(dialog.get()); }, [] {},
                        [&] { testkit::PressCloseBox(dialog.get()); }});
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
  }
  // One entry from the OK close and one for each close-box press, including the refused one.
  EXPECT_EQ(closes, (std::vector<std::string>{"close 1", "close 2", "close 2"}));
  EXPECT_EQ(shows, 2);

  // caFree asks for the form to go at the next pass.
  TForm* freed = New<TForm>(nullptr);
  // A form left to free itself, so it is not held by TOwned.
  freed->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  // With no result set, the loop keeps running until the script's step sets mrYes.
  freed->SetModalResult(mrNone);
  {
    TFormScript script({[&] { freed->SetModalResult(mrYes); }});
    EXPECT_EQ(freed->ShowModal(), mrYes);
  }
  // caFree only marks the form; it still exists right after ShowModal returns.
  EXPECT_TRUE(freed->GetFreeRequested());
  // One pass performs the requested free, after which the form is gone from TForm::Forms().
  Pump(1);
  const auto& forms = TForm::Forms();
  EXPECT_EQ(std::find(forms.begin(), forms.end(), freed), forms.end());
}

// ---- The open dialog -----------------------------------------------------------------------

TEST_F(Widgets, OpenDialogAsksTheInstalledChooser) {
  const std::string dir = std::string(QUORVEL_TEST_DATA_DIR);
  const std::string real = dir + "/BitmapRgba4x3.png";
  TOwned<TOpenDialog> dialog(New<TOpenDialog>(nullptr));
  dialog->SetTitle("Select an animation file ...");

  // Returns the chooser that was installed, which is restored at the end so later tests find it
  // again.
  TOpenDialogHandler previous = SetOpenDialogHandler(nullptr);
  {
    TLogCapture log;
    // With no chooser installed, Execute answers false and logs one line naming the dialog's
    // title.
    EXPECT_FALSE(dialog->Execute());
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("Select an animation file ..."), std::string::npos) << log.Lines()[0];
  }
  // Chosen is what the chooser returns, and it answers true whenever Chosen is not empty; Answer
  // and Files are what Execute leaves after the options filter that choice.
  struct Case {
    const char* Name;
    TOpenOptions Options;
    std::vector<std::string> Chosen;
    bool Answer;
    std::vector<std::string> Files;
  } cases[] = {
      {"several files", {ofAllowMultiSelect}, {real, dir + "/missing.dae"}, true, {real, dir + "/missing.dae"}},
      {"files must exist", {ofAllowMultiSelect, ofFileMustExist}, {real, dir + "/missing.dae"}, true, {real}},
      {"paths must exist", {ofPathMustExist}, {dir + "/nowhere/a.dae"}, false, {}},
      {"one file without multi-select", {}, {real, real}, true, {real}},
      {"cancelled", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dialog->SetOptions(c.Options);
    // The lambda captures c by reference and is replaced on every iteration, before that case's
    // Execute.
    SetOpenDialogHandler([&](TOpenDialog& d) {
      EXPECT_EQ(d.GetTitle(), "Select an animation file ...");
      d.Files() = c.Chosen;
      return !c.Chosen.empty();
    });
    EXPECT_EQ(dialog->Execute(), c.Answer);
    EXPECT_EQ(dialog->Files(), c.Files);
    if (c.Answer) {
      // The file name is the first of the kept files.
      EXPECT_EQ(dialog->GetFileName(), c.Files[0]);
    }
  }
  SetOpenDialogHandler(previous);
}

// The chooser is the program's (a window of its own, whose loop runs the program's handlers):
// the dialog may be freed meanwhile, with the form that owns it. Execute then answers no file.
TEST_F(Widgets, OpenDialogFreedWhileTheChooserRunsAnswersNoFile) {
  const std::string real = std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapRgba4x3.png";
  // A raw pointer, because the chooser frees this form itself.
  TForm* form = New<TForm>(nullptr);
  // The dialog is owned by the form, so freeing the form inside the chooser frees the dialog while
  // its Execute is still running.
  auto* dialog = New<TOpenDialog>(form);
  int asked = 0;
  TOpenDialogHandler previous = SetOpenDialogHandler([&](TOpenDialog& d) {
    ++asked;
    d.Files() = {real};
    Free(form);
    return true;
  });
  // The chooser set a file and answered true, yet Execute answers false, because its dialog was
  // freed.
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(asked, 1);
  // Restores the installed chooser for the tests that follow.
  SetOpenDialogHandler(previous);
}

}  // namespace
}  // namespace quorvel
