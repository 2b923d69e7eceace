// The events of the 2D controls as a program gets them: a form class read from its text holds
// a button, a check box, an edit, a memo, a list, a combo box, a label and a group box, each
// with every mouse and key event (and its change event) naming a method of the form. Input goes
// through the window system's queue while Application->Run() serves it: the mouse comes onto
// each control, clicks, double-clicks and turns the wheel over it, and a key is pressed while it
// has the focus; a list item is dragged over the memo onto the edit; the form is made wider.
// Each handler runs as often as the input asks and no other runs. The same again with the
// handlers assigned each way a program can (in code from the form's methods, by name, or left as
// the reader bound them), as assigned and after the form was written and read. Each child test
// runs in a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/gui/ListBox.h"
#include "framework/gui/StdCtrls.h"
#include "framework/rtl/Log.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/InputCases.h"

namespace quorvel {
namespace control_events_road {

using testkit::InputSteps;
using testkit::NameOf;
using testkit::PushButton;
using testkit::PushMotion;
using testkit::Seen;
using testkit::TInputCase;
using testkit::TStepsUntil;

class TControlEventsForm : public TForm {
  FW_CLASS(TControlEventsForm, TForm)

public:
  explicit TControlEventsForm(TComponent* AOwner) : TForm(AOwner) {}
  int Paintings = 0;
  int Paints = 0;

  static void See(TObject* ASender, const char* AEvent) { Seen().push_back(NameOf(ASender) + "." + AEvent); }
  void AnyClick(TObject* S) { See(S, "OnClick"); }
  void AnyDblClick(TObject* S) { See(S, "OnDblClick"); }
  void AnyChange(TObject* S) { See(S, "OnChange"); }
  void AnyMouseEnter(TObject* S) { See(S, "OnMouseEnter"); }
  void AnyMouseLeave(TObject* S) { See(S, "OnMouseLeave"); }
  void AnyMouseDown(TObject* S, TMouseButton, TShiftState, float, float) { See(S, "OnMouseDown"); }
  void AnyMouseUp(TObject* S, TMouseButton, TShiftState, float, float) { See(S, "OnMouseUp"); }
  void AnyMouseMove(TObject* S, TShiftState, float, float) { See(S, "OnMouseMove"); }
  void AnyMouseWheel(TObject* S, TShiftState, int32_t, bool&) { See(S, "OnMouseWheel"); }
  void AnyKeyDown(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyDown"); }
  void AnyKeyUp(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyUp"); }
  void AnyDragEnter(TObject* S, const TDragObject&, const TPointF&) { See(S, "OnDragEnter"); }
  void AnyDragOver(TObject* S, const TDragObject&, const TPointF&, TDragOperation& Operation) {
    See(S, "OnDragOver");
    Operation = TDragOperation::Move;
  }
  void AnyDragDrop(TObject* S, const TDragObject&, const TPointF&) { See(S, "OnDragDrop"); }
  void AnyDragLeave(TObject* S) { See(S, "OnDragLeave"); }
  void AnyDragEnd(TObject* S) { See(S, "OnDragEnd"); }
  void AnyResize(TObject* S) { See(S, "OnResize"); }
  void AnyResized(TObject* S) { See(S, "OnResized"); }
  void AnyPainting(TObject*, TCanvas* Canvas, const TRectF&) { Paintings += Canvas != nullptr; }
  void AnyPaint(TObject*, TCanvas* Canvas, const TRectF&) { Paints += Canvas != nullptr; }
};

FW_CLASS_IMPL(TControlEventsForm, "Quorvel.Test.ControlEventsRoad")
void TControlEventsForm::Register(ClassBuilder<TControlEventsForm>& b) {
  b.Method("AnyClick", &Self::AnyClick)
      .Method("AnyDblClick", &Self::AnyDblClick)
      .Method("AnyChange", &Self::AnyChange)
      .Method("AnyMouseEnter", &Self::AnyMouseEnter)
      .Method("AnyMouseLeave", &Self::AnyMouseLeave)
      .Method("AnyMouseDown", &Self::AnyMouseDown)
      .Method("AnyMouseUp", &Self::AnyMouseUp)
      .Method("AnyMouseMove", &Self::AnyMouseMove)
      .Method("AnyMouseWheel", &Self::AnyMouseWheel)
      .Method("AnyKeyDown", &Self::AnyKeyDown)
      .Method("AnyKeyUp", &Self::AnyKeyUp)
      .Method("AnyDragEnter", &Self::AnyDragEnter)
      .Method("AnyDragOver", &Self::AnyDragOver)
      .Method("AnyDragDrop", &Self::AnyDragDrop)
      .Method("AnyDragLeave", &Self::AnyDragLeave)
      .Method("AnyDragEnd", &Self::AnyDragEnd)
      .Method("AnyResize", &Self::AnyResize)
      .Method("AnyResized", &Self::AnyResized)
      .Method("AnyPainting", &Self::AnyPainting)
      .Method("AnyPaint", &Self::AnyPaint);
}

// One control of the form: its class, its place and what its text adds.
struct TPlaced {
  const char* Name;
  const char* Class;
  TRectF Bounds;
  const char* Extra;
  bool HasChange;
};

const std::vector<TPlaced> kControls = {
    {"Button1", "TButton", TRectF(10, 10, 110, 40), "", false},
    {"Check1", "TCheckBox", TRectF(130, 10, 250, 40), "", true},
    {"Edit1", "TEdit", TRectF(10, 60, 130, 90), "    Anchors = [akLeft, akTop, akRight]\n", false},
    {"Memo1", "TMemo", TRectF(150, 60, 270, 140), "", false},
    {"List1", "TListBox", TRectF(290, 10, 410, 110),
     "    DragMode = dmAutomatic\n    Items.Strings = (\n      'Sword'\n      'Shield')\n", true},
    {"Combo1", "TComboBox", TRectF(10, 160, 130, 190), "    Items.Strings = (\n      'Red'\n      'Blue')\n", true},
    {"Label1", "TLabel", TRectF(150, 160, 250, 190), "    HitTest = True\n", false},
    {"Group1", "TGroupBox", TRectF(290, 160, 440, 260), "", false},
};

const char* const kEvents[][2] = {
    {"OnClick", "AnyClick"},         {"OnDblClick", "AnyDblClick"},     {"OnMouseEnter", "AnyMouseEnter"},
    {"OnMouseLeave", "AnyMouseLeave"}, {"OnMouseDown", "AnyMouseDown"}, {"OnMouseUp", "AnyMouseUp"},
    {"OnMouseMove", "AnyMouseMove"}, {"OnMouseWheel", "AnyMouseWheel"}, {"OnKeyDown", "AnyKeyDown"},
    {"OnKeyUp", "AnyKeyUp"},         {"OnDragEnter", "AnyDragEnter"},   {"OnDragOver", "AnyDragOver"},
    {"OnDragDrop", "AnyDragDrop"},   {"OnDragLeave", "AnyDragLeave"},   {"OnDragEnd", "AnyDragEnd"},
    {"OnResize", "AnyResize"},       {"OnResized", "AnyResized"},       {"OnPainting", "AnyPainting"},
    {"OnPaint", "AnyPaint"}};

std::string Number(float AValue) {
  std::string text = std::to_string(int(AValue));
  return text.append(".000000000000000000");
}

// The form's text: every control with every event bound by name.
std::string FormText() {
  std::string text = "object ControlEventsForm: TControlEventsForm\n  ClientHeight = 300\n  ClientWidth = 460\n";
  text += "  OnClick = AnyClick\n  OnMouseDown = AnyMouseDown\n  OnMouseUp = AnyMouseUp\n";
  text += "  OnKeyDown = AnyKeyDown\n  OnKeyUp = AnyKeyUp\n";
  for (const TPlaced& c : kControls) {
    text.append("  object ").append(c.Name).append(": ").append(c.Class).append("\n");
    text.append("    Position.X = ").append(Number(c.Bounds.Left)).append("\n");
    text.append("    Position.Y = ").append(Number(c.Bounds.Top)).append("\n");
    text.append("    Width = ").append(Number(c.Bounds.Width())).append("\n");
    text.append("    Height = ").append(Number(c.Bounds.Height())).append("\n");
    text.append(c.Extra);
    for (const auto& e : kEvents) text.append("    ").append(e[0]).append(" = ").append(e[1]).append("\n");
    if (c.HasChange) text.append("    OnChange = AnyChange\n");
    text.append("  end\n");
  }
  return text + "end\n";
}

std::string Event(const char* AControl, const char* AEvent) {
  std::string name = AControl;
  return name.append(".").append(AEvent);
}

// The inputs of the table below, served by Application->Run() to the form's controls.
void ServeInputs(TControlEventsForm* form) {
  form->Show();
  const std::string self = form->GetName();

  std::vector<TInputCase> cases;
  const char* previous = nullptr;
  const auto with = [](std::map<std::string, int> ARuns, const std::string& AEvent, int ATimes) {
    if (ATimes > 0) ARuns[AEvent] = ATimes;
    return ARuns;
  };
  for (const TPlaced& c : kControls) {
    const std::string name = c.Name;
    const bool list = name == "List1", combo = name == "Combo1", check = name == "Check1";
    // The list's first item; the middle elsewhere.
    const TPointF at = list ? TPointF(c.Bounds.Left + 40, c.Bounds.Top + 8) : c.Bounds.CenterPoint();
    std::map<std::string, int> enter = {{Event(c.Name, "OnMouseEnter"), 1}};
    if (previous) enter[Event(previous, "OnMouseLeave")] = 1;
    cases.push_back({"the mouse comes onto a control", [form, at] { PushMotion(form, at, false); }, enter,
                     {Event(c.Name, "OnMouseMove")}});
    cases.push_back({"the wheel over it", [form, at] { testkit::WheelAt(form, at, 1); },
                     {{Event(c.Name, "OnMouseWheel"), 1}}, {Event(c.Name, "OnMouseMove")}});
    const auto click = [form, at] {
      PushButton(form, true, at, 1);
      PushButton(form, false, at, 1);
    };
    // The list selects its first item; the check box turns over; the combo box drops down.
    cases.push_back({"a click on it", click,
                     with({{Event(c.Name, "OnMouseDown"), 1}, {Event(c.Name, "OnMouseUp"), 1}, {Event(c.Name, "OnClick"), 1}},
                          Event(c.Name, "OnChange"), list || check ? 1 : 0)});
    // The press gave it the focus.
    cases.push_back({"a key while it has the focus", [form] { testkit::PressKey(form, SDLK_F2); },
                     {{Event(c.Name, "OnKeyDown"), 1},
                      {Event(c.Name, "OnKeyUp"), 1},
                      {Event(self.c_str(), "OnKeyDown"), 1},
                      {Event(self.c_str(), "OnKeyUp"), 1}}});
    if (combo) {
      // The second item of the drop-down, which the mouse leaves the box for.
      cases.push_back({"an item chosen from its drop-down",
                       [form, c] {
                         const TPointF item(c.Bounds.Left + 20, c.Bounds.Bottom + 1 + 20 * 1.5f);
                         PushButton(form, true, item, 1);
                         PushButton(form, false, item, 1);
                       },
                       {{Event(c.Name, "OnChange"), 1}, {Event(c.Name, "OnMouseLeave"), 1}}});
      cases.push_back({"the mouse comes back onto it", [form, at] { PushMotion(form, at, false); },
                       {{Event(c.Name, "OnMouseEnter"), 1}}, {Event(c.Name, "OnMouseMove")}});
      previous = c.Name;
      continue;
    }
    cases.push_back({"a double click on it",
                     [form, at] {
                       PushButton(form, true, at, 1);
                       PushButton(form, false, at, 1);
                       PushButton(form, true, at, 2);
                       PushButton(form, false, at, 2);
                     },
                     with({{Event(c.Name, "OnMouseDown"), 2},
                           {Event(c.Name, "OnMouseUp"), 2},
                           {Event(c.Name, "OnClick"), 2},
                           {Event(c.Name, "OnDblClick"), 1}},
                          Event(c.Name, "OnChange"), check ? 2 : 0)});
    previous = c.Name;
  }
  // The form itself, where no control is.
  const TPointF empty(450, 290);
  cases.push_back({"a click on the form itself",
                   [form, empty] {
                     PushMotion(form, empty, false);
                     PushButton(form, true, empty, 1);
                     PushButton(form, false, empty, 1);
                   },
                   {{Event(previous, "OnMouseLeave"), 1},
                    {Event(self.c_str(), "OnMouseDown"), 1},
                    {Event(self.c_str(), "OnMouseUp"), 1},
                    {Event(self.c_str(), "OnClick"), 1}}});
  // A list item dragged straight off the list, over the memo, onto the edit, which takes it.
  const TPointF sword(330, 30), memo(200, 100), edit(60, 75);
  cases.push_back({"a list item dragged over the memo onto the edit",
                   [form, sword, memo, edit] {
                     PushMotion(form, sword, false);
                     PushButton(form, true, sword, 1);
                     for (const TPointF& p : {memo, TPointF(memo.X, memo.Y - 5), edit}) PushMotion(form, p, true);
                     PushButton(form, false, edit, 1);
                   },
                   {{"List1.OnMouseEnter", 1},
                    {"List1.OnMouseDown", 1},
                    {"Memo1.OnDragEnter", 1},
                    {"Memo1.OnDragLeave", 1},
                    {"Edit1.OnDragEnter", 1},
                    {"Edit1.OnDragDrop", 1},
                    {"List1.OnDragEnd", 1},
                    {"List1.OnMouseLeave", 1},
                    {"Edit1.OnMouseEnter", 1}},
                   {"Memo1.OnDragOver", "Edit1.OnDragOver", "List1.OnMouseMove"}});
  // The edit is anchored on both sides: it grows with the form.
  cases.push_back({"the form made wider", [form] { form->SetClientWidth(520); },
                   {{"Edit1.OnResize", 1}, {"Edit1.OnResized", 1}}});
  TStepsUntil steps(InputSteps([form] { return form->Paints > 0; }, Seen(), cases));
  Application->Run();
  EXPECT_TRUE(steps.Done());
  // Every control's paint handlers ran around its own paint.
  EXPECT_GE(form->Paintings, int(kControls.size()));
  EXPECT_GE(form->Paints, int(kControls.size()));
}

TEST(ControlEventsRoadChild, DISABLED_EveryControlEventFromTheQueue) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TControlEventsForm::StaticClass());
  RegisterFormResource("TControlEventsForm", FormText());
  TControlEventsForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  ServeInputs(form);
  TApplication::Finalize();
  UnregisterFormResource("TControlEventsForm");
}

TEST(ControlEventsRoad, EveryControlEventFromTheQueue) {
  testkit::ExpectRunsAsAProgram("ControlEventsRoadChild.DISABLED_EveryControlEventFromTheQueue", 120);
}

// The ways a program assigns a handler.
enum class TWay { Method, Name, Reader };

// The handler of AMethod made in code: from the form's method, or bound by its name.
template <class E, class M>
E Made(TWay AWay, TControlEventsForm* f, const char* AName, M AMethod) {
  const E method = E::Method(f, AMethod);
  return AWay == TWay::Method ? method : E(AName, method.Function());
}

using F = TControlEventsForm;
using TAssign = void (*)(TControl*, F*, TWay);

// Each event of a control, assigned in code one way or the other.
const std::pair<const char*, TAssign> kAssigns[] = {
    {"OnClick", [](TControl* c, F* f, TWay w) { c->OnClick = Made<TNotifyEvent>(w, f, "AnyClick", &F::AnyClick); }},
    {"OnDblClick",
     [](TControl* c, F* f, TWay w) { c->OnDblClick = Made<TNotifyEvent>(w, f, "AnyDblClick", &F::AnyDblClick); }},
    {"OnMouseEnter",
     [](TControl* c, F* f, TWay w) { c->OnMouseEnter = Made<TNotifyEvent>(w, f, "AnyMouseEnter", &F::AnyMouseEnter); }},
    {"OnMouseLeave",
     [](TControl* c, F* f, TWay w) { c->OnMouseLeave = Made<TNotifyEvent>(w, f, "AnyMouseLeave", &F::AnyMouseLeave); }},
    {"OnMouseDown",
     [](TControl* c, F* f, TWay w) { c->OnMouseDown = Made<TMouseEvent>(w, f, "AnyMouseDown", &F::AnyMouseDown); }},
    {"OnMouseUp", [](TControl* c, F* f, TWay w) { c->OnMouseUp = Made<TMouseEvent>(w, f, "AnyMouseUp", &F::AnyMouseUp); }},
    {"OnMouseMove",
     [](TControl* c, F* f, TWay w) { c->OnMouseMove = Made<TMouseMoveEvent>(w, f, "AnyMouseMove", &F::AnyMouseMove); }},
    {"OnMouseWheel",
     [](TControl* c, F* f, TWay w) { c->OnMouseWheel = Made<TMouseWheelEvent>(w, f, "AnyMouseWheel", &F::AnyMouseWheel); }},
    {"OnKeyDown", [](TControl* c, F* f, TWay w) { c->OnKeyDown = Made<TKeyEvent>(w, f, "AnyKeyDown", &F::AnyKeyDown); }},
    {"OnKeyUp", [](TControl* c, F* f, TWay w) { c->OnKeyUp = Made<TKeyEvent>(w, f, "AnyKeyUp", &F::AnyKeyUp); }},
    {"OnDragEnter",
     [](TControl* c, F* f, TWay w) { c->OnDragEnter = Made<TDragEnterEvent>(w, f, "AnyDragEnter", &F::AnyDragEnter); }},
    {"OnDragOver",
     [](TControl* c, F* f, TWay w) { c->OnDragOver = Made<TDragOverEvent>(w, f, "AnyDragOver", &F::AnyDragOver); }},
    {"OnDragDrop",
     [](TControl* c, F* f, TWay w) { c->OnDragDrop = Made<TDragDropEvent>(w, f, "AnyDragDrop", &F::AnyDragDrop); }},
    {"OnDragLeave",
     [](TControl* c, F* f, TWay w) { c->OnDragLeave = Made<TNotifyEvent>(w, f, "AnyDragLeave", &F::AnyDragLeave); }},
    {"OnDragEnd", [](TControl* c, F* f, TWay w) { c->OnDragEnd = Made<TNotifyEvent>(w, f, "AnyDragEnd", &F::AnyDragEnd); }},
    {"OnResize", [](TControl* c, F* f, TWay w) { c->OnResize = Made<TNotifyEvent>(w, f, "AnyResize", &F::AnyResize); }},
    {"OnResized", [](TControl* c, F* f, TWay w) { c->OnResized = Made<TNotifyEvent>(w, f, "AnyResized", &F::AnyResized); }},
    {"OnPainting",
     [](TControl* c, F* f, TWay w) { c->OnPainting = Made<TOnPaintEvent>(w, f, "AnyPainting", &F::AnyPainting); }},
    {"OnPaint", [](TControl* c, F* f, TWay w) { c->OnPaint = Made<TOnPaintEvent>(w, f, "AnyPaint", &F::AnyPaint); }},
    {"OnChange",
     [](TControl* c, F* f, TWay w) {
       const TNotifyEvent e = Made<TNotifyEvent>(w, f, "AnyChange", &F::AnyChange);
       if (auto* check = dynamic_cast<TCheckBox*>(c)) check->OnChange = e;
       if (auto* list = dynamic_cast<TListBox*>(c)) list->OnChange = e;
       if (auto* combo = dynamic_cast<TComboBox*>(c)) combo->OnChange = e;
     }},
};

// The form's own events, as its text binds them.
const char* const kFormEvents[] = {"OnClick", "OnMouseDown", "OnMouseUp", "OnKeyDown", "OnKeyUp"};

// Every event of every control (and the form's own) assigned one of the three ways, the way
// turning from event to event and from control to control: each event meets each way on some
// control. Answers how many were assigned each way.
std::map<TWay, int> AssignEachWay(TControlEventsForm* AForm) {
  std::map<TWay, int> ways;
  const auto assign = [&](TControl* AControl, size_t AAt, const char* AEvent, int AEventIndex) {
    const TWay way = TWay((AAt + size_t(AEventIndex)) % 3);
    ++ways[way];
    if (way == TWay::Reader) return;
    for (const auto& [event, assigner] : kAssigns)
      if (std::string(event) == AEvent) assigner(AControl, AForm, way);
  };
  for (size_t at = 0; at < kControls.size(); ++at) {
    auto* control = dynamic_cast<TControl*>(AForm->FindComponent(kControls[at].Name));
    EXPECT_NE(control, nullptr) << kControls[at].Name;
    if (!control) continue;
    int index = 0;
    for (const auto& [event, assigner] : kAssigns)
      if (std::string(event) != "OnChange" || kControls[at].HasChange) assign(control, at, event, index++);
  }
  int index = 0;
  for (const char* event : kFormEvents) assign(AForm, kControls.size(), event, index++);
  return ways;
}

// Each event property of the form and its controls, found from their classes, with the method
// name a form gives its handler ("" when unassigned).
std::map<std::string, std::string> EventNames(TControlEventsForm* AForm) {
  std::vector<TComponent*> objects = {AForm};
  for (const TPlaced& c : kControls) objects.push_back(AForm->FindComponent(c.Name));
  std::map<std::string, std::string> names;
  for (TComponent* o : objects) {
    if (!o) continue;
    for (const TPropInfo* prop : o->ClassType()->GetProperties()) {
      if (!prop->IsReadable() || prop->Kind == tkClass) continue;
      const TValue v = prop->GetValue(o);
      const TValueTypeInfo* type = v.TypeInfo();
      const event_detail::TEventBinder* binder = type && type->Type ? event_detail::FindEventBinder(*type->Type) : nullptr;
      if (binder) names[o->GetName() + "." + prop->Name] = event_detail::StreamedMethodName(*binder, v, AForm);
    }
  }
  return names;
}

// The form read from its text, its handlers assigned each way; with AWrittenAndRead the form is
// written, freed and read from what it wrote. Every event names the method the text named, and
// the input runs each handler as the reader's own bindings do.
void HandlersAssignedEachWay(bool AWrittenAndRead) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TControlEventsForm::StaticClass());
  RegisterFormResource("TControlEventsForm", FormText());
  TControlEventsForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  const std::map<std::string, std::string> bound = EventNames(form);
  const std::map<TWay, int> ways = AssignEachWay(form);
  for (const TWay way : {TWay::Method, TWay::Name, TWay::Reader}) EXPECT_GE(ways.at(way), 40) << int(way);
  EXPECT_EQ(EventNames(form), bound);
  if (AWrittenAndRead) {
    std::string text;
    form = testkit::FormMadeAgainFromItsText(form, "TControlEventsForm", &text);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(EventNames(form), bound) << text;
  }
  ServeInputs(form);
  TApplication::Finalize();
  UnregisterFormResource("TControlEventsForm");
}

TEST(ControlEventsEachWayChild, DISABLED_AsAssigned) { HandlersAssignedEachWay(false); }

TEST(ControlEventsEachWayChild, DISABLED_WrittenAndRead) { HandlersAssignedEachWay(true); }

TEST(ControlEventsEachWay, HandlersAssignedEachWayRunFromTheQueue) {
  testkit::ExpectRunsAsAProgram("ControlEventsEachWayChild.DISABLED_AsAssigned", 120);
}

TEST(ControlEventsEachWay, HandlersAssignedEachWayAreWrittenReadAndRunFromTheQueue) {
  testkit::ExpectRunsAsAProgram("ControlEventsEachWayChild.DISABLED_WrittenAndRead", 120);
}

}  // namespace control_events_road
}  // namespace quorvel
