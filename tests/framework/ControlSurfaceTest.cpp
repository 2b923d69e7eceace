// What a control's anchors, padding, clipping, pointer, drag mode and drag highlight do on a
// form, and where a press with automatic drag becomes a drag: mouse input goes through the
// window system's queue to the form.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/platform/Platform.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace control_surface {
namespace {

// Fixture giving each test a shown 100 x 100 white form; controls made with Make are owned by that
// form whatever their parent, and mouse helpers queue SDL events that reach the form only when the
// application processes messages.
class ControlSurface : public ::testing::Test {
protected:
  void SetUp() override {
    PlatformInitialize();
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(100);
    Form->SetClientHeight(100);
    Form->SetFill(claWhite);
    Form->Show();
  }
  // TRectF here is (Left, Top, Right, Bottom) and SetBounds takes a width and height, so
  // TRectF(10, 10, 40, 30) becomes a 30 x 20 control at (10, 10).
  TControl* Make(TControl* AParent, const TRectF& ABounds) {
    auto* c = New<TControl>(Form.get());
    c->SetParent(AParent);
    c->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
    return c;
  }
  // Fills the control with a colour when it paints.
  static void Fill(TControl* AControl, TAlphaColor AColor) {
    AControl->OnPaint = [AColor](TObject*, TCanvas* ACanvas, const TRectF& ARect) { ACanvas->FillRect(ARect, AColor); };
  }
  // Paints the whole form again on each call, so a pixel always reflects the current state. The
  // rows come bottom-up, so Y is flipped: on the 100-high form, Y = 0 reads row 99. The bytes are
  // packed as ARGB so they compare with colour constants.
  TAlphaColor Pixel(int32_t X, int32_t Y) {
    const std::vector<TRGBA8> rows = testkit::PaintForm(Form.get());
    const TRGBA8 p = rows[size_t(Form->GetClientHeight() - 1 - Y) * size_t(Form->GetClientWidth()) + size_t(X)];
    return TAlphaColor(uint32_t(p.A) << 24 | uint32_t(p.R) << 16 | uint32_t(p.G) << 8 | p.B);
  }
  // A full or failed queue fails the test with SDL's reason rather than losing the event.
  void Push(SDL_Event AEvent) { ASSERT_EQ(SDL_PushEvent(&AEvent), 1) << SDL_GetError(); }
  // A left-button press or release aimed at the form's window by its ID; a single click count
  // keeps it from being taken for a double click.
  void Button(bool ADown, int X, int Y) {
    SDL_Event e{};
    e.type = ADown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = Form->GetWindow()->WindowID();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = ADown ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = X;
    e.button.y = Y;
    Push(e);
  }
  // AHeld sets the left-button mask, which marks the move as made with the button held, as a drag
  // needs.
  void Motion(int X, int Y, bool AHeld) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = Form->GetWindow()->WindowID();
    e.motion.state = AHeld ? SDL_BUTTON_LMASK : 0;
    e.motion.x = X;
    e.motion.y = Y;
    Push(e);
  }
  TOwned<TForm> Form;
};

// The parent grows by 20 across and 30 down. A right anchor alone moves the child by 20, and with
// a left anchor it stretches it by 20. A bottom anchor moves it down by 30. With no anchors it
// moves half of each: 10 and 15, giving (20, 25, 50, 45).
TEST_F(ControlSurface, AnchorsKeepTheDistancesToTheSidesAsTheParentResizes) {
  struct TCase {
    TAnchors Anchors;
    TRectF After;  // the child (10, 10, 30 x 20) once the parent grew from 80 x 60 to 100 x 90
  };
  const std::vector<TCase> cases = {
      {{akLeft, akTop}, TRectF(10, 10, 40, 30)},
      {{akLeft, akTop, akRight}, TRectF(10, 10, 60, 30)},
      {{akTop, akRight}, TRectF(30, 10, 60, 30)},
      {{akLeft, akBottom}, TRectF(10, 40, 40, 60)},
      {{akLeft, akTop, akRight, akBottom}, TRectF(10, 10, 60, 60)},
      {{}, TRectF(20, 25, 50, 45)},
  };
  for (const TCase& c : cases) {
    // A fresh parent and child per case, so one case's anchors never affect the next.
    TControl* parent = Make(Form.get(), TRectF(0, 0, 80, 60));
    TControl* child = Make(parent, TRectF(10, 10, 40, 30));
    child->SetAnchors(c.Anchors);
    parent->SetBounds(0, 0, 100, 90);
    EXPECT_EQ(child->GetBoundsRect(), c.After) << c.Anchors.ToString();
    // And back again.
    parent->SetBounds(0, 0, 80, 60);
    EXPECT_EQ(child->GetBoundsRect(), TRectF(10, 10, 40, 30)) << c.Anchors.ToString();
    Free(parent);
  }
}

TEST_F(ControlSurface, PaddingKeepsAlignedChildrenInside) {
  TControl* parent = Make(Form.get(), TRectF(0, 0, 80, 60));
  parent->GetPadding()->SetRect(TRectF(5, 6, 7, 8));
  TControl* top = Make(parent, TRectF(0, 0, 10, 10));
  top->SetAlign(TAlignLayout::Top);
  TControl* client = Make(parent, TRectF(0, 0, 10, 10));
  client->SetAlign(TAlignLayout::Client);
  EXPECT_EQ(top->GetBoundsRect(), TRectF(5, 6, 73, 16));
  EXPECT_EQ(client->GetBoundsRect(), TRectF(5, 16, 73, 52));
  // Changing one side of the padding realigns the children at once.
  parent->GetPadding()->SetLeft(0);
  EXPECT_EQ(client->GetBoundsRect(), TRectF(0, 16, 73, 52));
}

TEST_F(ControlSurface, ClipChildrenKeepsChildrenInsideForPaintAndMouse) {
  // The child sits at (20, 20) inside the parent at (10, 10), so on the form it covers (30, 30) to
  // (70, 70). (45, 45) lies in both, while (60, 60) lies in the child but past the parent's edge
  // at 50.
  TControl* parent = Make(Form.get(), TRectF(10, 10, 50, 50));
  TControl* child = Make(parent, TRectF(20, 20, 60, 60));  // reaches (70, 70) on the form
  Fill(child, claRed);
  for (bool clip : {false, true}) {
    parent->SetClipChildren(clip);
    EXPECT_EQ(Pixel(45, 45), claRed) << "inside both, clip " << clip;
    EXPECT_EQ(Pixel(60, 60), clip ? claWhite : claRed) << "outside the parent, clip " << clip;
    // With clipping on, the part outside the parent is neither painted nor hit, so the form itself
    // answers there.
    EXPECT_EQ(Form->ObjectAtPoint(TPointF(60, 60)), clip ? static_cast<IControl*>(Form.get()) : child)
        << "clip " << clip;
    EXPECT_EQ(Form->ObjectAtPoint(TPointF(45, 45)), static_cast<IControl*>(child));
  }
}

// Clicks and drops find a control by the same walk, but the designer clicks a hidden control
// (to select it there) and nothing is ever dropped on one.
TEST_F(ControlSurface, TheDesignerClicksHiddenControlsButNothingIsDroppedOnOne) {
  TControl* parent = Make(Form.get(), TRectF(10, 10, 80, 80));
  TControl* child = Make(parent, TRectF(10, 10, 40, 40));  // (20, 20) to (60, 60) on the form
  struct TRow {
    const char* What;
    TControl* Hidden;
    bool Designing;
    TControl* Click;  // what the parent's ObjectAtPoint answers at (40, 40)
    TControl* Drop;   // its FindTarget
  };
  const TRow rows[] = {
      {"all shown", nullptr, false, child, child},
      {"all shown, in the designer", nullptr, true, child, child},
      {"the child hidden", child, false, parent, parent},
      {"the child hidden, in the designer", child, true, child, parent},
      {"the parent hidden", parent, false, nullptr, nullptr},
      {"the parent hidden, in the designer", parent, true, child, nullptr},
  };
  // Each row sets both visibilities, so a control hidden in one row is shown again in the next.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    Form->SetDesigning(row.Designing);
    parent->SetVisible(row.Hidden != parent);
    child->SetVisible(row.Hidden != child);
    EXPECT_EQ(parent->ObjectAtPoint(TPointF(40, 40)), static_cast<IControl*>(row.Click));
    EXPECT_EQ(parent->FindTarget(TPointF(40, 40), TDragObject{}), static_cast<IControl*>(row.Drop));
    // Beside the child, the parent itself answers wherever it is reached.
    EXPECT_EQ(parent->ObjectAtPoint(TPointF(70, 70)), row.Click ? static_cast<IControl*>(parent) : nullptr);
    EXPECT_EQ(parent->FindTarget(TPointF(70, 70), TDragObject{}), row.Drop ? static_cast<IControl*>(parent) : nullptr);
  }
  // Designing mode is left off once the rows are done.
  Form->SetDesigning(false);
}

TEST_F(ControlSurface, AnAcceptedDragIsFramedUnlessTheHighlightIsOff) {
  TControl* target = Make(Form.get(), TRectF(20, 20, 80, 80));
  Fill(target, claLime);
  // Captured by reference, so each case can change whether the handler accepts the drag.
  bool accept = true;
  target->OnDragOver = [&accept](TObject*, const TDragObject&, const TPointF&, TDragOperation& Operation) {
    if (accept) Operation = TDragOperation::Copy;
  };
  const TAlphaColor frame = TControl::DragHighlightColor;
  struct TCase {
    bool Accept, Highlight;
    TAlphaColor Edge;
  };
  // (20, 50) is on the target's left edge, where the frame is drawn, while (50, 50) is inside it.
  // The frame shows only when the drag is accepted and the highlight is on.
  for (const TCase& c : {TCase{true, true, frame}, TCase{true, false, claLime}, TCase{false, true, claLime}}) {
    accept = c.Accept;
    target->SetEnableDragHighlight(c.Highlight);
    TDragObject data;
    TDragOperation operation = TDragOperation::None;
    target->DragEnter(data, TPointF(50, 50));
    target->DragOver(data, TPointF(50, 50), operation);
    EXPECT_EQ(Pixel(20, 50), c.Edge) << "accept " << c.Accept << ", highlight " << c.Highlight;
    EXPECT_EQ(Pixel(50, 50), claLime);
    // Leaving removes the frame, whichever case drew it.
    target->DragLeave();
    EXPECT_EQ(Pixel(20, 50), claLime) << "after the drag left";
  }
}

TEST_F(ControlSurface, ThePointerIsTheOneOfTheControlUnderTheMouseOrOfItsParents) {
  TControl* panel = Make(Form.get(), TRectF(0, 0, 60, 60));
  panel->SetCursor(crHandPoint);
  TControl* inner = Make(panel, TRectF(10, 10, 20, 20));
  TControl* edit = Make(panel, TRectF(40, 40, 50, 50));
  edit->SetCursor(crIBeam);
  (void)inner;
  struct TCase {
    int X, Y;
    TCursor Shown;
  };
  for (const TCase& c : {TCase{15, 15, crHandPoint}, TCase{45, 45, crIBeam}, TCase{30, 30, crHandPoint},
                         TCase{80, 80, crArrow}}) {
    Motion(c.X, c.Y, false);
    // Events reach the form only here, so the pointer shown is checked after each move is handled.
    Application->ProcessMessages();
    EXPECT_EQ(Form->GetCursorShown(), c.Shown) << c.X << "," << c.Y;
  }
  // A change shows at once where the mouse is.
  Motion(45, 45, false);
  Application->ProcessMessages();
  // crDefault makes edit fall back to its parent's hand without another move, since the mouse is
  // still over it.
  edit->SetCursor(crDefault);
  EXPECT_EQ(Form->GetCursorShown(), crHandPoint);
}

TEST_F(ControlSurface, APressWithAutomaticDragBecomesADragOnlyPastTheThreshold) {
  TControl* source = Make(Form.get(), TRectF(10, 10, 90, 90));
  source->SetDragMode(TDragMode::dmAutomatic);
  std::vector<std::string> seen;
  source->OnClick = [&seen](TObject*) { seen.push_back("click"); };
  source->OnDragEnd = [&seen](TObject*) { seen.push_back("drag end"); };
  struct TCase {
    int DX, DY;
    bool Drags;
  };
  const int limit = int(TForm::DragThreshold);
  // The threshold is checked on each axis: (limit, -limit) stays a click although its diagonal is
  // longer than limit, while limit + 1 on one axis drags.
  for (const TCase& c : {TCase{0, 0, false}, TCase{1, 0, false}, TCase{limit, -limit, false}, TCase{-2, 3, false},
                         TCase{limit + 1, 0, true}, TCase{0, -limit - 1, true}, TCase{20, 20, true}}) {
    seen.clear();
    // A move without the button places the mouse before the press, so the press lands on source.
    Motion(50, 50, false);
    Button(true, 50, 50);
    // The hand's way there, one pixel at a time.
    for (int i = 1; i <= 3; ++i) Motion(50 + c.DX * i / 3, 50 + c.DY * i / 3, true);
    Button(false, 50 + c.DX, 50 + c.DY);
    // The whole press, moves and release are handled in one go; each case must give exactly one
    // click or one drag end.
    Application->ProcessMessages();
    EXPECT_EQ(seen, (std::vector<std::string>{c.Drags ? "drag end" : "click"})) << c.DX << "," << c.DY;
  }
}

}  // namespace
}  // namespace control_surface
}  // namespace quorvel
