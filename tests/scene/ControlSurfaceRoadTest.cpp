// The viewport's control events and drag and drop between 2D and 3D as a program gets them:
// a form class read from its text holds an inventory list with automatic drag and a viewport
// whose every control event (enter, leave, double click, drag, paint, resize) names a method of
// the form; a crate in the viewport takes drops and clicks. Input goes through the window
// system's queue while Application->Run() serves it; each handler runs as often as the input
// asks. A press that a hand's jitter moves a pixel or two stays a click. The child test runs in
// a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/gui/ListBox.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/InputCases.h"

namespace quorvel {
namespace control_surface_road {

using testkit::InputSteps;
using testkit::NameOf;
using testkit::PushButton;
using testkit::PushMotion;
using testkit::Seen;
using testkit::TInputCase;
using testkit::TStepsUntil;

class TSurfaceForm : public TForm {
  FW_CLASS(TSurfaceForm, TForm)

public:
  explicit TSurfaceForm(TComponent* AOwner) : TForm(AOwner) {}

  TListBox* Inventory = nullptr;
  TQuorvelViewport* Viewport1 = nullptr;
  TQuorvelCube* Crate = nullptr;
  // The item a press on the list picked up, and where each drop put which item.
  std::string Held;
  std::vector<std::string> Drops;
  int Paintings = 0;
  int Paints = 0;

  void See(TObject* ASender, const char* AEvent) { Seen().push_back(NameOf(ASender) + "." + AEvent); }
  void ListMouseDown(TObject* S, TMouseButton, TShiftState, float X, float Y) {
    See(S, "OnMouseDown");
    const int32_t item = Inventory->ItemAtPoint(X, Y);
    Held = item >= 0 ? Inventory->GetItems()->Get(item) : "";
  }
  void AnyClick(TObject* S) { See(S, "OnClick"); }
  void AnyDblClick(TObject* S) { See(S, "OnDblClick"); }
  void AnyKeyDown(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyDown"); }
  void AnyKeyUp(TObject* S, uint16_t&, char32_t&, TShiftState) { See(S, "OnKeyUp"); }
  void AnyMouseEnter(TObject* S) { See(S, "OnMouseEnter"); }
  void AnyMouseLeave(TObject* S) { See(S, "OnMouseLeave"); }
  void AnyDragEnd(TObject* S) { See(S, "OnDragEnd"); }
  void AnyDragLeave(TObject* S) { See(S, "OnDragLeave"); }
  void AnyResize(TObject* S) { See(S, "OnResize"); }
  void AnyResized(TObject* S) { See(S, "OnResized"); }
  void ViewDragEnter(TObject* S, const TDragObject&, const TPointF&) { See(S, "OnDragEnter"); }
  // Takes items from the inventory only.
  void ViewDragOver(TObject* S, const TDragObject& Data, const TPointF&, TDragOperation& Operation) {
    See(S, "OnDragOver");
    if (Data.Source == Inventory) Operation = TDragOperation::Move;
  }
  void ViewDragDrop(TObject* S, const TDragObject& Data, const TPointF& Point) {
    See(S, "OnDragDrop");
    // The point is the viewport's own: its left edge is the list's right one.
    const bool local = Point.X >= 0 && Point.X < Viewport1->GetWidth();
    Drops.push_back(NameOf(S) + ":" + Held + (Data.Source == Inventory && local ? "" : " (wrong data)"));
  }
  void CrateDragEnter(TObject* S, const TDragObject&, const TPoint3D&) { See(S, "OnDragEnter"); }
  void CrateDragOver(TObject* S, const TDragObject& Data, const TPoint3D&, TDragOperation& Operation) {
    See(S, "OnDragOver");
    if (Data.Source == Inventory) Operation = TDragOperation::Copy;
  }
  void CrateDragDrop(TObject* S, const TDragObject& Data, const TPoint3D&) {
    See(S, "OnDragDrop");
    Drops.push_back(NameOf(S) + ":" + Held + (Data.Source == Inventory ? "" : " (wrong data)"));
  }
  void ViewPainting(TObject*, TCanvas* Canvas, const TRectF&) { Paintings += Canvas != nullptr; }
  // A mark over the frame, in the viewport's top-left corner.
  void ViewPaint(TObject*, TCanvas* Canvas, const TRectF& ARect) {
    if (Canvas == nullptr) return;
    ++Paints;
    Canvas->FillRect(TRectF(ARect.Left, ARect.Top, ARect.Left + 6, ARect.Top + 6), claRed);
  }
};

FW_CLASS_IMPL(TSurfaceForm, "Quorvel.Test.ControlSurfaceRoad")
void TSurfaceForm::Register(ClassBuilder<TSurfaceForm>& b) {
  b.Field("Inventory", &Self::Inventory, Reference)
      .Field("Viewport1", &Self::Viewport1, Reference)
      .Field("Crate", &Self::Crate, Reference)
      .Method("ListMouseDown", &Self::ListMouseDown)
      .Method("AnyClick", &Self::AnyClick)
      .Method("AnyDblClick", &Self::AnyDblClick)
      .Method("AnyKeyDown", &Self::AnyKeyDown)
      .Method("AnyKeyUp", &Self::AnyKeyUp)
      .Method("AnyMouseEnter", &Self::AnyMouseEnter)
      .Method("AnyMouseLeave", &Self::AnyMouseLeave)
      .Method("AnyDragEnd", &Self::AnyDragEnd)
      .Method("AnyDragLeave", &Self::AnyDragLeave)
      .Method("AnyResize", &Self::AnyResize)
      .Method("AnyResized", &Self::AnyResized)
      .Method("ViewDragEnter", &Self::ViewDragEnter)
      .Method("ViewDragOver", &Self::ViewDragOver)
      .Method("ViewDragDrop", &Self::ViewDragDrop)
      .Method("CrateDragEnter", &Self::CrateDragEnter)
      .Method("CrateDragOver", &Self::CrateDragOver)
      .Method("CrateDragDrop", &Self::CrateDragDrop)
      .Method("ViewPainting", &Self::ViewPainting)
      .Method("ViewPaint", &Self::ViewPaint);
}

const char* const kFormText = R"(object SurfaceForm: TSurfaceForm
  ClientHeight = 240
  ClientWidth = 320
  object Inventory: TListBox
    Align = Left
    Width = 80.000000000000000000
    DragMode = dmAutomatic
    OnMouseDown = ListMouseDown
    OnClick = AnyClick
    OnDragEnd = AnyDragEnd
  end
  object Viewport1: TQuorvelViewport
    Align = Client
    Camera = Camera1
    Color = claBlack
    UsingDesignCamera = False
    DiagnosticsActive = True
    Cursor = -21
    OnClick = AnyClick
    OnDblClick = AnyDblClick
    OnKeyDown = AnyKeyDown
    OnKeyUp = AnyKeyUp
    OnMouseEnter = AnyMouseEnter
    OnMouseLeave = AnyMouseLeave
    OnDragEnter = ViewDragEnter
    OnDragOver = ViewDragOver
    OnDragDrop = ViewDragDrop
    OnDragLeave = AnyDragLeave
    OnDragEnd = AnyDragEnd
    OnPainting = ViewPainting
    OnPaint = ViewPaint
    OnResize = AnyResize
    OnResized = AnyResized
    object Camera1: TQuorvelCamera
      Position.Z = -8.000000000000000000
    end
    object Light1: TQuorvelLight
      LightType = Point
      Position.Z = -4.000000000000000000
    end
    object Crate: TQuorvelCube
      HitTest = True
      DragMode = dmAutomatic
      Position.X = 1.500000000000000000
      OnClick = AnyClick
      OnDragEnter = CrateDragEnter
      OnDragOver = CrateDragOver
      OnDragDrop = CrateDragDrop
      OnDragLeave = AnyDragLeave
      OnDragEnd = AnyDragEnd
    end
  end
end
)";

// A press at AFrom, moves with the button held through AVia, the release at the last point.
void PushPressMovesRelease(TForm* AForm, const TPointF& AFrom, const std::vector<TPointF>& AVia) {
  PushMotion(AForm, AFrom, false);
  PushButton(AForm, true, AFrom, 1);
  for (const TPointF& p : AVia) PushMotion(AForm, p, true);
  PushButton(AForm, false, AVia.empty() ? AFrom : AVia.back(), 1);
}

TEST(ControlSurfaceRoadChild, DISABLED_ViewportEventsAndDragsBetween2DAnd3D) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TSurfaceForm::StaticClass());
  RegisterFormResource("TSurfaceForm", kFormText);
  TSurfaceForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_TRUE(form->Inventory && form->Viewport1 && form->Crate);
  // Each handler the reader bound is the handler code makes from the same method of the form.
  using F = TSurfaceForm;
  TQuorvelViewport* view = form->Viewport1;
  const std::pair<const char*, bool> sameAsInCode[] = {
      {"Inventory.OnMouseDown", form->Inventory->OnMouseDown.SameMethod(TMouseEvent::Method(form, &F::ListMouseDown))},
      {"Inventory.OnClick", form->Inventory->OnClick.SameMethod(TNotifyEvent::Method(form, &F::AnyClick))},
      {"Viewport1.OnDblClick", view->OnDblClick.SameMethod(TNotifyEvent::Method(form, &F::AnyDblClick))},
      {"Viewport1.OnDragEnter", view->OnDragEnter.SameMethod(TDragEnterEvent::Method(form, &F::ViewDragEnter))},
      {"Viewport1.OnDragOver", view->OnDragOver.SameMethod(TDragOverEvent::Method(form, &F::ViewDragOver))},
      {"Viewport1.OnDragDrop", view->OnDragDrop.SameMethod(TDragDropEvent::Method(form, &F::ViewDragDrop))},
      {"Viewport1.OnPaint", view->OnPaint.SameMethod(TOnPaintEvent::Method(form, &F::ViewPaint))},
      {"Viewport1.OnResized", view->OnResized.SameMethod(TNotifyEvent::Method(form, &F::AnyResized))},
      {"Crate.OnDragOver", form->Crate->OnDragOver.SameMethod(TDragOverEvent3D::Method(form, &F::CrateDragOver))},
      // Another method is another handler.
      {"Viewport1.OnPaint is not OnPainting's method",
       !view->OnPaint.SameMethod(TOnPaintEvent::Method(form, &F::ViewPainting))},
  };
  for (const auto& [what, same] : sameAsInCode) EXPECT_TRUE(same) << what;
  form->Inventory->GetItems()->Add("Sword");
  form->Inventory->GetItems()->Add("Shield");
  form->Show();

  TQuorvelViewport* viewport = form->Viewport1;
  const TPointF sword(40, 11), shield(40, 33), listEmpty(40, 200);
  const TPointF background(100, 225);  // the viewport's lower left, away from the crate
  const auto crate = [viewport, form] {
    const TVector3D p = form->Crate->GetAbsolutePosition();
    return viewport->LocalToScreen(viewport->WorldToScreen(TPoint3D(p.X, p.Y, p.Z)));
  };
  const auto cursorIs = [form](TCursor AExpected, const char* AWhere) {
    EXPECT_EQ(form->GetCursorShown(), AExpected) << "the pointer " << AWhere;
  };

  const std::vector<TInputCase> cases = {
      {"the mouse comes over the list", [&] { PushMotion(form, listEmpty, false); }, {}},
      {"the mouse goes on to the viewport",
       [&] {
         cursorIs(crArrow, "over the list");
         PushMotion(form, background, false);
       },
       {{"Viewport1.OnMouseEnter", 1}}},
      {"a double click on the viewport",
       [&] {
         cursorIs(crHandPoint, "over the viewport");
         PushButton(form, true, background, 1);
         PushButton(form, false, background, 1);
         PushButton(form, true, background, 2);
         PushButton(form, false, background, 2);
       },
       {{"Viewport1.OnDblClick", 1}},
       {"Viewport1.OnClick"}},
      {"a key while the viewport clicked has the focus", [&] { testkit::PressKey(form, SDLK_F2); },
       {{"Viewport1.OnKeyDown", 1}, {"Viewport1.OnKeyUp", 1}}},
      // A hand's jitter: a pixel, then three, from where the press was.
      {"a press on the list that the hand moves a little",
       [&] { PushPressMovesRelease(form, shield, {{shield.X + 1, shield.Y}, {shield.X + 3, shield.Y - 2}}); },
       {{"Viewport1.OnMouseLeave", 1}, {"Inventory.OnMouseDown", 1}, {"Inventory.OnClick", 1}}},
      {"a press on the crate that the hand moves a little",
       [&] {
         const TPointF at = crate();
         PushPressMovesRelease(form, at, {{at.X, at.Y + 1}, {at.X - 2, at.Y + 3}});
       },
       {{"Crate.OnClick", 1}}},
      {"the sword dragged from the list onto the viewport",
       [&] { PushPressMovesRelease(form, sword, {{sword.X + 8, sword.Y}, {background.X, background.Y - 20}, background}); },
       {{"Inventory.OnMouseDown", 1},
        {"Viewport1.OnDragEnter", 1},
        {"Viewport1.OnDragDrop", 1},
        {"Inventory.OnDragEnd", 1},
        // Where the drop left the mouse.
        {"Viewport1.OnMouseEnter", 1}},
       {"Viewport1.OnDragOver"}},
      {"the shield dragged from the list over the viewport onto the crate",
       [&] {
         const TPointF to = crate();
         PushPressMovesRelease(form, shield, {{shield.X + 8, shield.Y}, background, {to.X, to.Y + 1}, to});
       },
       {{"Viewport1.OnMouseLeave", 1},
        {"Inventory.OnMouseDown", 1},
        {"Viewport1.OnDragEnter", 1},
        {"Viewport1.OnDragLeave", 1},
        {"Crate.OnDragEnter", 1},
        {"Crate.OnDragDrop", 1},
        {"Inventory.OnDragEnd", 1}},
       {"Viewport1.OnDragOver", "Crate.OnDragOver"}},
      {"the crate dragged out of the viewport onto the list, which takes nothing",
       [&] {
         const TPointF from = crate();
         PushPressMovesRelease(form, from, {{from.X + 6, from.Y}, background, listEmpty});
       },
       {{"Crate.OnDragEnter", 1},
        {"Crate.OnDragLeave", 1},
        {"Viewport1.OnDragEnter", 1},
        {"Viewport1.OnDragLeave", 1},
        {"Crate.OnDragEnd", 1}},
       {"Crate.OnDragOver", "Viewport1.OnDragOver"}},
      {"the form made wider", [&] { form->SetClientWidth(360); },
       {{"Viewport1.OnResize", 1}, {"Viewport1.OnResized", 1}}},
  };
  TStepsUntil steps(InputSteps([viewport] { return viewport->GetDiagnostics().TotalFrames >= 3; }, Seen(), cases));
  Application->Run();
  EXPECT_TRUE(steps.Done());
  EXPECT_EQ(form->Drops, (std::vector<std::string>{"Viewport1:Sword", "Crate:Shield"}));
  // The paint handlers ran around the viewport's own paint, on the form's canvas: the mark of
  // OnPaint lies over the frame.
  EXPECT_GT(form->Paintings, 0);
  EXPECT_GT(form->Paints, 0);
  const std::vector<TRGBA8> shown = testkit::PaintForm(form);
  const int32_t h = form->GetClientHeight(), w = form->GetClientWidth();
  ASSERT_EQ(shown.size(), size_t(w) * size_t(h));
  // Rows bottom-up: the viewport's top-left corner is at (80, 0).
  const TRGBA8 mark = shown[size_t(h - 1 - 2) * size_t(w) + 82];
  EXPECT_TRUE(mark.R > 200 && mark.G < 50 && mark.B < 50) << int(mark.R) << " " << int(mark.G) << " " << int(mark.B);
  TApplication::Finalize();
  UnregisterFormResource("TSurfaceForm");
}

TEST(ControlSurfaceRoad, ViewportEventsAndDragsBetween2DAnd3D) {
  testkit::ExpectRunsAsAProgram("ControlSurfaceRoadChild.DISABLED_ViewportEventsAndDragsBetween2DAnd3D", 90);
}

}  // namespace control_surface_road
}  // namespace quorvel
