// The 3D objects' mouse, key and drag events as a program gets them: a form class read from its
// text names a method of its own for every event of two cubes and of a model read from an OBJ
// file; clicks, a double click, the wheel, moves on and off, keys and a drag go through the
// window system's queue while Application->Run() serves them, and each handler runs as often
// as the input asks, on the object under the mouse (or holding the focus) only. The child test
// runs in a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/InputCases.h"

namespace quorvel {
namespace events3d_road {

using testkit::InputSteps;
using testkit::NameOf;
using testkit::PushButton;
using testkit::PushMotion;
using testkit::Seen;
using testkit::TInputCase;
using testkit::TStepsUntil;

class TEventsForm : public TForm {
  FW_CLASS(TEventsForm, TForm)

public:
  explicit TEventsForm(TComponent* AOwner) : TForm(AOwner) {}

  TQuorvelViewport* Viewport1 = nullptr;
  TQuorvelCube* Cube1 = nullptr;
  TQuorvelCube* Cube2 = nullptr;
  TQuorvelModel* Model1 = nullptr;
  // What the last drop carried.
  std::string DroppedSource;

  void See(TObject* ASender, const char* AEvent) { Seen().push_back(NameOf(ASender) + "." + AEvent); }
  void ObjMouseDown(TObject* S, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) { See(S, "OnMouseDown"); }
  void ObjMouseMove(TObject* S, TShiftState, float, float, TVector3D, TVector3D) { See(S, "OnMouseMove"); }
  void ObjMouseUp(TObject* S, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) { See(S, "OnMouseUp"); }
  void ObjClick(TObject* S) { See(S, "OnClick"); }
  void ObjDblClick(TObject* S) { See(S, "OnDblClick"); }
  // Handled: the viewport below does not get the wheel too.
  void ObjMouseWheel(TObject* S, TShiftState, int32_t, bool& Handled) {
    See(S, "OnMouseWheel");
    Handled = true;
  }
  void ObjMouseEnter(TObject* S) { See(S, "OnMouseEnter"); }
  void ObjMouseLeave(TObject* S) { See(S, "OnMouseLeave"); }
  // Takes the key: the form does not get it too. The key's release is left to the form.
  void ObjKeyDown(TObject* S, uint16_t& Key, char32_t& KeyChar, TShiftState) {
    See(S, Key == 'A' && KeyChar == U'a' ? "OnKeyDown" : "OnKeyDown with another key");
    Key = 0;
    KeyChar = 0;
  }
  void ObjKeyUp(TObject* S, uint16_t& Key, char32_t&, TShiftState) {
    See(S, Key == 'A' ? "OnKeyUp" : "OnKeyUp with another key");
  }
  void ObjDragEnter(TObject* S, const TDragObject&, const TPoint3D&) { See(S, "OnDragEnter"); }
  // Accepts: the drop reaches OnDragDrop.
  void ObjDragOver(TObject* S, const TDragObject&, const TPoint3D& Point, TDragOperation& Operation) {
    See(S, "OnDragOver");
    Operation = TDragOperation::Move;
  }
  void ObjDragDrop(TObject* S, const TDragObject& Data, const TPoint3D&) {
    See(S, "OnDragDrop");
    DroppedSource = NameOf(Data.Source);
  }
  void ObjDragEnd(TObject* S) { See(S, "OnDragEnd"); }
  void ObjDragLeave(TObject* S) { See(S, "OnDragLeave"); }
  // The viewport's and the form's own.
  void ViewClick(TObject* S) { See(S, "OnClick"); }
  void ViewMouseWheel(TObject* S, TShiftState, int32_t, bool&) { See(S, "OnMouseWheel"); }
  void AnyKeyDown(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyDown"); }
  void AnyKeyUp(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyUp"); }
};

FW_CLASS_IMPL(TEventsForm, "Quorvel.Test.Events3DRoad")
void TEventsForm::Register(ClassBuilder<TEventsForm>& b) {
  b.Field("Viewport1", &Self::Viewport1, Reference)
      .Field("Cube1", &Self::Cube1, Reference)
      .Field("Cube2", &Self::Cube2, Reference)
      .Field("Model1", &Self::Model1, Reference)
      .Method("ObjMouseDown", &Self::ObjMouseDown)
      .Method("ObjMouseMove", &Self::ObjMouseMove)
      .Method("ObjMouseUp", &Self::ObjMouseUp)
      .Method("ObjClick", &Self::ObjClick)
      .Method("ObjDblClick", &Self::ObjDblClick)
      .Method("ObjMouseWheel", &Self::ObjMouseWheel)
      .Method("ObjMouseEnter", &Self::ObjMouseEnter)
      .Method("ObjMouseLeave", &Self::ObjMouseLeave)
      .Method("ObjKeyDown", &Self::ObjKeyDown)
      .Method("ObjKeyUp", &Self::ObjKeyUp)
      .Method("ObjDragEnter", &Self::ObjDragEnter)
      .Method("ObjDragOver", &Self::ObjDragOver)
      .Method("ObjDragDrop", &Self::ObjDragDrop)
      .Method("ObjDragEnd", &Self::ObjDragEnd)
      .Method("ObjDragLeave", &Self::ObjDragLeave)
      .Method("ViewClick", &Self::ViewClick)
      .Method("ViewMouseWheel", &Self::ViewMouseWheel)
      .Method("AnyKeyDown", &Self::AnyKeyDown)
      .Method("AnyKeyUp", &Self::AnyKeyUp);
}

// Every 3D event of an object, each bound to the form's method of its kind.
const char* const KAllEvents = R"(
      OnMouseDown = ObjMouseDown
      OnMouseMove = ObjMouseMove
      OnMouseUp = ObjMouseUp
      OnClick = ObjClick
      OnDblClick = ObjDblClick
      OnMouseWheel = ObjMouseWheel
      OnMouseEnter = ObjMouseEnter
      OnMouseLeave = ObjMouseLeave
      OnKeyDown = ObjKeyDown
      OnKeyUp = ObjKeyUp
      OnDragEnter = ObjDragEnter
      OnDragOver = ObjDragOver
      OnDragDrop = ObjDragDrop
      OnDragEnd = ObjDragEnd
      OnDragLeave = ObjDragLeave)";

// Two cubes side by side and a model above them, before a camera looking along +Z. The right
// cube drags automatically.
std::string FormText() {
  return std::string(R"(object EventsForm: TEventsForm
  ClientHeight = 240
  ClientWidth = 320
  OnKeyDown = AnyKeyDown
  OnKeyUp = AnyKeyUp
  object Viewport1: TQuorvelViewport
    Align = Client
    Camera = Camera1
    Color = claBlack
    UsingDesignCamera = False
    DiagnosticsActive = True
    OnClick = ViewClick
    OnMouseWheel = ViewMouseWheel
    OnKeyDown = AnyKeyDown
    OnKeyUp = AnyKeyUp
    object Camera1: TQuorvelCamera
      Position.Z = -8.000000000000000000
    end
    object Light1: TQuorvelLight
      LightType = Point
      Position.Y = -3.000000000000000000
      Position.Z = -4.000000000000000000
    end
    object Cube1: TQuorvelCube
      HitTest = True
      Position.X = -2.000000000000000000)") +
         KAllEvents + R"(
    end
    object Cube2: TQuorvelCube
      HitTest = True
      DragMode = dmAutomatic
      Position.X = 2.000000000000000000)" +
         KAllEvents + R"(
    end
    object Model1: TQuorvelModel
      HitTest = True
      Position.Y = -1.800000000000000000)" +
         KAllEvents + R"(
    end
  end
end
)";
}

// The middle of a 3D object on the form, through the camera as it is now.
TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X, p.Y, p.Z)));
}

// The inputs of the table below, served by Application->Run() to the form's objects.
void ServeInputs(TEventsForm* form) {
  // The model comes from its file as a program gives it one.
  form->Model1->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  ASSERT_FALSE(form->Model1->Children().empty());
  form->Show();

  TQuorvelViewport* viewport = form->Viewport1;
  TQuorvelCube* cube1 = form->Cube1;
  TQuorvelCube* cube2 = form->Cube2;
  TQuorvelModel* model = form->Model1;
  const TPointF background(160, 230);  // below everything
  const auto on = [viewport](TControl3D* AObject) { return OnForm(viewport, AObject); };
  const auto click = [form](const TPointF& P, int AClicks) {
    PushButton(form, true, P, AClicks);
    PushButton(form, false, P, AClicks);
  };
  const auto key = [form](SDL_Keycode AKey) { testkit::PressKey(form, AKey); };

  // The model's rows run whatever its pick answers: where it answers no pick they fail.
  EXPECT_EQ(viewport->ObjectAtPoint(on(model)), model) << "the model answers no pick at its middle";
  std::vector<TInputCase> cases = {
          {"the mouse comes over the left cube", [&] { PushMotion(form, on(cube1), false); },
           {{"Cube1.OnMouseEnter", 1}},
           {"Cube1.OnMouseMove"}},
          {"a click on it", [&] { click(on(cube1), 1); },
           {{"Cube1.OnMouseDown", 1}, {"Cube1.OnMouseUp", 1}, {"Cube1.OnClick", 1}}},
          {"a double click on it",
           [&] {
             click(on(cube1), 1);
             click(on(cube1), 2);
           },
           {{"Cube1.OnMouseDown", 2}, {"Cube1.OnMouseUp", 2}, {"Cube1.OnClick", 1}, {"Cube1.OnDblClick", 1}}},
          {"the wheel over it, which its handler takes", [&] { testkit::WheelAt(form, on(cube1), 1); },
           {{"Cube1.OnMouseWheel", 1}},
           {"Cube1.OnMouseMove"}},
          {"a key while it has the focus: its handler takes the press, the release goes on to the form",
           [&] { key(SDLK_a); },
           {{"Cube1.OnKeyDown", 1}, {"Cube1.OnKeyUp", 1}, {"EventsForm.OnKeyUp", 1}}},
          // Pressed on the right cube, moved a little (the drag starts over the cube itself),
          // then to the background and on to the left cube, released there.
          {"the right cube dragged onto the left one",
           [&] {
             const TPointF from = on(cube2), to = on(cube1);
             PushMotion(form, from, false);
             PushButton(form, true, from, 1);
             PushMotion(form, {from.X + 6, from.Y}, true);
             PushMotion(form, {(from.X + to.X) / 2, to.Y}, true);
             PushMotion(form, to, true);
             PushButton(form, false, to, 1);
           },
           {{"Model1.OnMouseLeave", 1},
            {"Cube2.OnMouseEnter", 1},
            {"Cube2.OnMouseDown", 1},
            {"Cube2.OnDragEnter", 1},
            {"Cube2.OnDragOver", 1},
            {"Cube2.OnDragLeave", 1},
            {"Cube1.OnDragEnter", 1},
            {"Cube1.OnDragOver", 1},
            {"Cube1.OnDragDrop", 1},
            {"Cube2.OnDragEnd", 1},
            // Where the drop left the mouse.
            {"Cube2.OnMouseLeave", 1},
            {"Cube1.OnMouseEnter", 1}},
           {"Cube2.OnMouseMove"}},
          {"a click on the background and a key: the viewport has the focus, the form gets the key too",
           [&] {
             PushMotion(form, background, false);
             click(background, 1);
             key(SDLK_a);
           },
           {{"Cube1.OnMouseLeave", 1},
            {"Viewport1.OnClick", 1},
            {"Viewport1.OnKeyDown", 1},
            {"Viewport1.OnKeyUp", 1},
            {"EventsForm.OnKeyDown", 1},
            {"EventsForm.OnKeyUp", 1}}},
          {"the wheel over the background", [&] { testkit::WheelAt(form, background, 1); },
           {{"Viewport1.OnMouseWheel", 1}}},
  };
  // The model's rows come after the key on the left cube.
  const std::vector<TInputCase> modelCases = {
      {"the mouse goes over to the model", [&] { PushMotion(form, on(model), false); },
       {{"Cube1.OnMouseLeave", 1}, {"Model1.OnMouseEnter", 1}},
       {"Model1.OnMouseMove"}},
      {"a click and a key on the model",
       [&] {
         click(on(model), 1);
         key(SDLK_a);
       },
       {{"Model1.OnMouseDown", 1},
        {"Model1.OnMouseUp", 1},
        {"Model1.OnClick", 1},
        {"Model1.OnKeyDown", 1},
        {"Model1.OnKeyUp", 1},
        {"EventsForm.OnKeyUp", 1}}},
      {"the wheel over the model", [&] { testkit::WheelAt(form, on(model), -1); },
       {{"Model1.OnMouseWheel", 1}},
       {"Model1.OnMouseMove"}},
  };
  cases.insert(cases.begin() + 5, modelCases.begin(), modelCases.end());
  TStepsUntil steps(InputSteps([viewport] { return viewport->GetDiagnostics().TotalFrames >= 3; }, Seen(), cases));
  Application->Run();
  EXPECT_TRUE(steps.Done());
  EXPECT_EQ(form->DroppedSource, "Cube2");
}

void ExpectEveryHandlerIsItsMethod(TEventsForm* AForm, TControl3D* AObject);

TEST(Events3DRoadChild, DISABLED_EveryEventOfAFormsObjectsRunsWhereTheInputGoes) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TEventsForm::StaticClass());
  RegisterFormResource("TEventsForm", FormText());
  TEventsForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_TRUE(form->Viewport1 && form->Cube1 && form->Cube2 && form->Model1);
  for (TControl3D* o : {static_cast<TControl3D*>(form->Cube1), static_cast<TControl3D*>(form->Cube2),
                        static_cast<TControl3D*>(form->Model1)})
    ExpectEveryHandlerIsItsMethod(form, o);
  ServeInputs(form);
  TApplication::Finalize();
  UnregisterFormResource("TEventsForm");
}

// Every event of a 3D object assigned in code from the form's published methods.
void AssignByMethod(TEventsForm* f, TControl3D* o) {
  using F = TEventsForm;
  o->OnMouseDown = TMouseEvent3D::Method(f, &F::ObjMouseDown);
  o->OnMouseMove = TMouseMoveEvent3D::Method(f, &F::ObjMouseMove);
  o->OnMouseUp = TMouseEvent3D::Method(f, &F::ObjMouseUp);
  o->OnClick = TNotifyEvent::Method(f, &F::ObjClick);
  o->OnDblClick = TNotifyEvent::Method(f, &F::ObjDblClick);
  o->OnMouseWheel = TMouseWheelEvent::Method(f, &F::ObjMouseWheel);
  o->OnMouseEnter = TNotifyEvent::Method(f, &F::ObjMouseEnter);
  o->OnMouseLeave = TNotifyEvent::Method(f, &F::ObjMouseLeave);
  o->OnKeyDown = TKeyEvent::Method(f, &F::ObjKeyDown);
  o->OnKeyUp = TKeyEvent::Method(f, &F::ObjKeyUp);
  o->OnDragEnter = TDragEnterEvent3D::Method(f, &F::ObjDragEnter);
  o->OnDragOver = TDragOverEvent3D::Method(f, &F::ObjDragOver);
  o->OnDragDrop = TDragDropEvent3D::Method(f, &F::ObjDragDrop);
  o->OnDragEnd = TNotifyEvent::Method(f, &F::ObjDragEnd);
  o->OnDragLeave = TNotifyEvent::Method(f, &F::ObjDragLeave);
}

template <auto AEvent>
bool SameEvent(const TControl3D* A, const TControl3D* B) {
  return (A->*AEvent).SameMethod(B->*AEvent);
}

// Every handler the reader bound to a 3D object is the handler code makes from the same method
// of the same form: a program that compares its handlers finds the ones the form gave.
void ExpectEveryHandlerIsItsMethod(TEventsForm* AForm, TControl3D* AObject) {
  TOwned<TQuorvelCube> inCode(New<TQuorvelCube>(nullptr));
  AssignByMethod(AForm, inCode.get());
  using C = TControl3D;
  const std::pair<const char*, bool (*)(const C*, const C*)> events[] = {
      {"OnMouseDown", &SameEvent<&C::OnMouseDown>},   {"OnMouseMove", &SameEvent<&C::OnMouseMove>},
      {"OnMouseUp", &SameEvent<&C::OnMouseUp>},       {"OnClick", &SameEvent<&C::OnClick>},
      {"OnDblClick", &SameEvent<&C::OnDblClick>},     {"OnMouseWheel", &SameEvent<&C::OnMouseWheel>},
      {"OnMouseEnter", &SameEvent<&C::OnMouseEnter>}, {"OnMouseLeave", &SameEvent<&C::OnMouseLeave>},
      {"OnKeyDown", &SameEvent<&C::OnKeyDown>},       {"OnKeyUp", &SameEvent<&C::OnKeyUp>},
      {"OnDragEnter", &SameEvent<&C::OnDragEnter>},   {"OnDragOver", &SameEvent<&C::OnDragOver>},
      {"OnDragDrop", &SameEvent<&C::OnDragDrop>},     {"OnDragEnd", &SameEvent<&C::OnDragEnd>},
      {"OnDragLeave", &SameEvent<&C::OnDragLeave>},
  };
  for (const auto& [name, same] : events) EXPECT_TRUE(same(AObject, inCode.get())) << AObject->GetName() << "." << name;
  // Another method of the same form is another handler.
  EXPECT_FALSE(AObject->OnClick.SameMethod(inCode->OnDblClick)) << AObject->GetName();
}

// The same bound by name, as a program binds a handler it names itself.
template <class E, class M>
E ByName(TEventsForm* f, const char* AName, M AMethod) {
  const E method = E::Method(f, AMethod);
  return E(AName, method.Function());
}
void AssignByName(TEventsForm* f, TControl3D* o) {
  using F = TEventsForm;
  o->OnMouseDown = ByName<TMouseEvent3D>(f, "ObjMouseDown", &F::ObjMouseDown);
  o->OnMouseMove = ByName<TMouseMoveEvent3D>(f, "ObjMouseMove", &F::ObjMouseMove);
  o->OnMouseUp = ByName<TMouseEvent3D>(f, "ObjMouseUp", &F::ObjMouseUp);
  o->OnClick = ByName<TNotifyEvent>(f, "ObjClick", &F::ObjClick);
  o->OnDblClick = ByName<TNotifyEvent>(f, "ObjDblClick", &F::ObjDblClick);
  o->OnMouseWheel = ByName<TMouseWheelEvent>(f, "ObjMouseWheel", &F::ObjMouseWheel);
  o->OnMouseEnter = ByName<TNotifyEvent>(f, "ObjMouseEnter", &F::ObjMouseEnter);
  o->OnMouseLeave = ByName<TNotifyEvent>(f, "ObjMouseLeave", &F::ObjMouseLeave);
  o->OnKeyDown = ByName<TKeyEvent>(f, "ObjKeyDown", &F::ObjKeyDown);
  o->OnKeyUp = ByName<TKeyEvent>(f, "ObjKeyUp", &F::ObjKeyUp);
  o->OnDragEnter = ByName<TDragEnterEvent3D>(f, "ObjDragEnter", &F::ObjDragEnter);
  o->OnDragOver = ByName<TDragOverEvent3D>(f, "ObjDragOver", &F::ObjDragOver);
  o->OnDragDrop = ByName<TDragDropEvent3D>(f, "ObjDragDrop", &F::ObjDragDrop);
  o->OnDragEnd = ByName<TNotifyEvent>(f, "ObjDragEnd", &F::ObjDragEnd);
  o->OnDragLeave = ByName<TNotifyEvent>(f, "ObjDragLeave", &F::ObjDragLeave);
}

// Each event property of each object, found from the object's class, with the method name a
// form gives its handler ("" when unassigned).
std::map<std::string, std::string> EventNames(TEventsForm* AForm) {
  std::map<std::string, std::string> names;
  for (TComponent* o : {static_cast<TComponent*>(AForm), static_cast<TComponent*>(AForm->Viewport1),
                        static_cast<TComponent*>(AForm->Cube1), static_cast<TComponent*>(AForm->Cube2),
                        static_cast<TComponent*>(AForm->Model1)})
    for (const TPropInfo* prop : o->ClassType()->GetProperties()) {
      if (!prop->IsReadable() || prop->Kind == tkClass) continue;
      const TValue v = prop->GetValue(o);
      const TValueTypeInfo* type = v.TypeInfo();
      const event_detail::TEventBinder* binder = type && type->Type ? event_detail::FindEventBinder(*type->Type) : nullptr;
      if (binder) names[o->GetName() + "." + prop->Name] = event_detail::StreamedMethodName(*binder, v, AForm);
    }
  return names;
}

// An object replaced by its copy (Duplicate), which takes its name and place.
template <class T>
T* ReplacedByItsCopy(TEventsForm* AForm, T* AObject) {
  T* copy = dynamic_cast<T*>(AObject->Duplicate(AForm));
  EXPECT_NE(copy, nullptr) << AObject->GetName();
  if (!copy) return AObject;
  const std::string name = AObject->GetName();
  TFwObject* parent = AObject->GetParent();
  Free(AObject);
  copy->SetName(name);
  copy->SetParent(parent);
  return copy;
}

// Handlers assigned each way a program can (in code from the form's methods, by name, and as
// the form reader bound them), the form written and read again: every event comes back bound
// to its method, and the input runs each handler as the form first read does. With ACopies
// the objects holding them are copies of the ones they were assigned to.
void HandlersAssignedEachWay(bool ACopies) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TEventsForm::StaticClass());
  RegisterFormResource("TEventsForm", FormText());
  TEventsForm* first = nullptr;
  Application->CreateForm(first);
  ASSERT_TRUE(first->Viewport1 && first->Cube1 && first->Cube2 && first->Model1);
  AssignByMethod(first, first->Cube1);
  AssignByName(first, first->Cube2);
  // Model1 keeps what the reader bound.
  first->Viewport1->SetOnClick(TNotifyEvent::Method(first, &TEventsForm::ViewClick));
  first->Viewport1->SetOnMouseWheel(TMouseWheelEvent::Method(first, &TEventsForm::ViewMouseWheel));
  first->Viewport1->SetOnKeyDown(TKeyEvent::Method(first, &TEventsForm::AnyKeyDown));
  first->Viewport1->SetOnKeyUp(ByName<TKeyEvent>(first, "AnyKeyUp", &TEventsForm::AnyKeyUp));
  first->SetOnKeyDown(TKeyEvent::Method(first, &TEventsForm::AnyKeyDown));
  first->SetOnKeyUp(TKeyEvent::Method(first, &TEventsForm::AnyKeyUp));
  const std::map<std::string, std::string> assigned = EventNames(first);
  if (ACopies) {
    first->Model1->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
    first->Cube1 = ReplacedByItsCopy(first, first->Cube1);
    first->Cube2 = ReplacedByItsCopy(first, first->Cube2);
    first->Model1 = ReplacedByItsCopy(first, first->Model1);
    EXPECT_EQ(EventNames(first), assigned);
  }
  std::string text;
  TEventsForm* form = testkit::FormMadeAgainFromItsText(first, "TEventsForm", &text);
  ASSERT_TRUE(form->Viewport1 && form->Cube1 && form->Cube2 && form->Model1);
  const std::map<std::string, std::string> read = EventNames(form);
  EXPECT_EQ(read, assigned) << text;
  int bound = 0;
  for (const auto& [event, method] : assigned) bound += !method.empty();
  EXPECT_GE(bound, 3 * 15 + 6) << text;
  for (TControl3D* o : {static_cast<TControl3D*>(form->Cube1), static_cast<TControl3D*>(form->Cube2),
                        static_cast<TControl3D*>(form->Model1)})
    ExpectEveryHandlerIsItsMethod(form, o);
  ServeInputs(form);
  TApplication::Finalize();
  UnregisterFormResource("TEventsForm");
}

TEST(Events3DRoadChild, DISABLED_HandlersAssignedEachWayAreWrittenReadAndRun) { HandlersAssignedEachWay(false); }

TEST(Events3DRoadChild, DISABLED_CopiesKeepTheHandlersAssignedEachWay) { HandlersAssignedEachWay(true); }

TEST(Events3DRoad, CopiesKeepTheHandlersAssignedEachWay) {
  testkit::ExpectRunsAsAProgram("Events3DRoadChild.DISABLED_CopiesKeepTheHandlersAssignedEachWay", 90);
}

TEST(Events3DRoad, HandlersAssignedEachWayAreWrittenReadAndRun) {
  testkit::ExpectRunsAsAProgram("Events3DRoadChild.DISABLED_HandlersAssignedEachWayAreWrittenReadAndRun", 90);
}

TEST(Events3DRoad, EveryEventOfAFormsObjectsRunsWhereTheInputGoes) {
  testkit::ExpectRunsAsAProgram("Events3DRoadChild.DISABLED_EveryEventOfAFormsObjectsRunsWhereTheInputGoes", 90);
}

}  // namespace events3d_road
}  // namespace quorvel
