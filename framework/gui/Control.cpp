/*
 * Implements control geometry, alignment, painting, hit testing and drag and mouse dispatch.
 * Position, size, margins and padding are sub-objects whose OnChange callbacks lead back into
 * SetBounds, Realign or ApplyAlign. DoSetBounds stores the bounds and then, on a resize, runs
 * Resize, AnchorChildren, Realign and OnResized in that order. Walks up the parents stop at the
 * scene, the form's client area, which is the origin of absolute coordinates. Any handler may free
 * a control or its form, so a TWatched guard is checked after each call that can run one.
 */
#include "framework/gui/Control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

// Registers the set property type and the same four classes that FinControlUnit unregisters; both
// are handed to the unit registration below.
void InitControlUnit() {
  RegisterSetPropertyType<TAnchorKind>();
  RegisterClasses({TPosition::StaticClass(), TControlSize::StaticClass(), TBounds::StaticClass(), TControl::StaticClass()});
}
void FinControlUnit() {
  UnRegisterClasses({TPosition::StaticClass(), TControlSize::StaticClass(), TBounds::StaticClass(), TControl::StaticClass()});
}

// Whether AControl is a scene (a form's client area), where walks up the parents stop. The cross
// cast walks the whole type graph, and fails for every control but the form: its answer, which
// the dynamic type alone decides (during construction too), is kept for the few types such walks
// meet. A type met under another type_info (another library's copy) is only cast again.
bool IsScene(const TControl* AControl) {
  // One cached answer: a type_info address and whether that type is a scene; a null Type never
  // matches a real typeid.
  struct TKnown {
    const std::type_info* Type = nullptr;
    bool Scene = false;
  };
  // Per thread, so the cache needs no lock; four slots, replaced round-robin.
  thread_local std::array<TKnown, 4> known;
  thread_local size_t next = 0;
  // The dynamic type is compared by address, so a type seen under another type_info object misses
  // the cache and is cast again.
  const std::type_info* type = &typeid(*AControl);
  for (const TKnown& k : known)
    if (k.Type == type) return k.Scene;
  const bool scene = dynamic_cast<const IScene*>(AControl) != nullptr;
  // Overwrites the oldest slot: with five types met in turn, the fifth replaces slot 0 and next
  // becomes 1.
  known[next] = {type, scene};
  next = (next + 1) % known.size();
  return scene;
}

// The Most variants stack exactly like the plain ones here.
bool StacksTop(TAlignLayout A) { return A == TAlignLayout::Top || A == TAlignLayout::MostTop; }
bool StacksBottom(TAlignLayout A) { return A == TAlignLayout::Bottom || A == TAlignLayout::MostBottom; }
bool StacksLeft(TAlignLayout A) { return A == TAlignLayout::Left || A == TAlignLayout::MostLeft; }
bool StacksRight(TAlignLayout A) { return A == TAlignLayout::Right || A == TAlignLayout::MostRight; }
// Aligns that Realign positions itself; a child with any other align is left in place by Realign
// and moved by AnchorChildren instead.
bool IsPlaced(TAlignLayout A) {
  return StacksTop(A) || StacksBottom(A) || StacksLeft(A) || StacksRight(A) || A == TAlignLayout::Client ||
         A == TAlignLayout::Contents;
}
const TUnitRegistration ControlUnit{{"Fw.Controls", {}, &InitControlUnit, &FinControlUnit}};

}  // namespace

// ---- TPosition, TControlSize --------------------------------------------------------------

FW_CLASS_IMPL(TPosition, "Fw.Controls")
void TPosition::Register(ClassBuilder<TPosition>& b) {
  b.Prop("X", &Self::GetX, &Self::SetX).Prop("Y", &Self::GetY, &Self::SetY);
}

// Copies through SetPoint, so OnChange fires only when the point really changes; any other source
// goes to TPersistent::Assign.
void TPosition::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TPosition*>(Source)) {
    SetPoint(source->FPoint);
    return;
  }
  TPersistent::Assign(Source);
}

void TPosition::SetPoint(const TPointF& Value) {
  // Exact comparison: an unchanged value fires nothing, which ends the round trip between OnChange
  // and SetBounds.
  if (Value.X == FPoint.X && Value.Y == FPoint.Y) return;
  FPoint = Value;
  if (OnChange) OnChange();
}

FW_CLASS_IMPL(TBounds, "Fw.Controls")
void TBounds::Register(ClassBuilder<TBounds>& b) {
  b.Prop("Left", &Self::GetLeft, &Self::SetLeft)
      .Prop("Top", &Self::GetTop, &Self::SetTop)
      .Prop("Right", &Self::GetRight, &Self::SetRight)
      .Prop("Bottom", &Self::GetBottom, &Self::SetBottom);
}

void TBounds::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TBounds*>(Source)) {
    SetRect(source->FRect);
    return;
  }
  TPersistent::Assign(Source);
}

void TBounds::SetRect(const TRectF& Value) {
  // A distance that is not a finite number would carry into every bound of the layout.
  auto fix = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  // Each bound that is NaN or infinite becomes 0, for example (NaN, 5, 10, 20) is stored as (0, 5,
  // 10, 20).
  const TRectF v(fix(Value.Left), fix(Value.Top), fix(Value.Right), fix(Value.Bottom));
  // Compared after fixing, so setting Left to infinity while Left is 0 fires no OnChange.
  if (v.Left == FRect.Left && v.Top == FRect.Top && v.Right == FRect.Right && v.Bottom == FRect.Bottom) return;
  FRect = v;
  if (OnChange) OnChange();
}

FW_CLASS_IMPL(TControlSize, "Fw.Controls")
void TControlSize::Register(ClassBuilder<TControlSize>& b) {
  b.Prop("Width", &Self::GetWidth, &Self::SetWidth)
      .Prop("Height", &Self::GetHeight, &Self::SetHeight)
      .Prop("PlatformDefault", &Self::GetPlatformDefault, &Self::SetPlatformDefault);
}

void TControlSize::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TControlSize*>(Source)) {
    // Copied before SetSize so it is already in place when OnChange runs; a change of this flag
    // alone fires no OnChange.
    FPlatformDefault = source->FPlatformDefault;
    SetSize(source->FSize);
    return;
  }
  TPersistent::Assign(Source);
}

void TControlSize::SetSize(const TSizeF& Value) {
  if (Value.Width == FSize.Width && Value.Height == FSize.Height) return;
  FSize = Value;
  if (OnChange) OnChange();
}

// ---- TControl -----------------------------------------------------------------------------

FW_CLASS_IMPL(TControl, "Fw.Controls")
void TControl::Register(ClassBuilder<TControl>& b) {
  // The surface the framework's controls publish beyond these: PublishControlSurface.
  b.Prop("Align", &Self::GetAlign, &Self::SetAlign)
      .Prop("Position", &Self::GetPosition)
      .Prop("Size", &Self::GetSize)
      .Prop("Margins", &Self::GetMargins)
      .Prop("Width", &Self::GetWidth, &Self::SetWidth)
      .Prop("Height", &Self::GetHeight, &Self::SetHeight)
      .Prop("Visible", &Self::GetVisible, &Self::SetVisible)
      .Prop("Enabled", &Self::GetEnabled, &Self::SetEnabled)
      .Prop("HitTest", &Self::GetHitTest, &Self::SetHitTest)
      .Prop("Locked", &Self::GetLocked, &Self::SetLocked)
      .Prop("Opacity", &Self::GetOpacity, &Self::SetOpacity)
      .Prop("OnResize", &Self::GetOnResize, &Self::SetOnResize)
      .Prop("OnClick", &Self::GetOnClick, &Self::SetOnClick)
      .Prop("OnMouseDown", &Self::GetOnMouseDown, &Self::SetOnMouseDown)
      .Prop("OnMouseMove", &Self::GetOnMouseMove, &Self::SetOnMouseMove)
      .Prop("OnMouseUp", &Self::GetOnMouseUp, &Self::SetOnMouseUp)
      .Prop("OnMouseWheel", &Self::GetOnMouseWheel, &Self::SetOnMouseWheel)
      .Prop("OnKeyDown", &Self::GetOnKeyDown, &Self::SetOnKeyDown)
      .Prop("OnKeyUp", &Self::GetOnKeyUp, &Self::SetOnKeyUp);
}

// RotationCenter and Scale get their start values while they have no OnChange, so nothing runs;
// only the four sub-objects wired below call back into the control.
TControl::TControl(TComponent* AOwner) : TFwObject(AOwner) {
  FPosition.reset(New<TPosition>());
  FSize.reset(New<TControlSize>());
  FMargins.reset(New<TBounds>());
  FPadding.reset(New<TBounds>());
  FRotationCenter.reset(New<TPosition>());
  FRotationCenter->SetPoint(TPointF(0.5f, 0.5f));
  FScale.reset(New<TPosition>());
  FScale->SetPoint(TPointF(1, 1));
  // A margin belongs to the parent's layout, so it realigns the parent; padding shapes this
  // control's content rectangle, so it realigns its own children.
  FMargins->OnChange = [this] { ApplyAlign(); };
  FPadding->OnChange = [this] { Realign(); };
  FPosition->OnChange = [this] { PositionChanged(); };
  FSize->OnChange = [this] { SizeChanged(); };
}

TControl::~TControl() = default;

void TControl::PositionChanged() {
  // DoSetBounds sets FSettingBounds while it syncs the sub-objects, so their echo is ignored here;
  // a position change keeps the current size.
  if (FSettingBounds) return;
  SetBounds(FPosition->GetX(), FPosition->GetY(), FWidth, FHeight);
}

void TControl::SizeChanged() {
  if (FSettingBounds) return;
  SetBounds(FX, FY, FSize->GetWidth(), FSize->GetHeight());
}

TControl* TControl::GetParentControl() const { return ClassCast<TControl>(GetParent()); }

// True only for a placing align, a parent control and a control that is not itself a scene.
bool TControl::IsAlignedInParent() const {
  return IsPlaced(FAlign) && GetParentControl() != nullptr && !IsScene(this);
}

// Realign calls DoSetBounds directly, so only changes made through SetBounds ask the parent to
// realign.
void TControl::SetBounds(float X, float Y, float AWidth, float AHeight) {
  // An OnResize handler may free the control or its form.
  const TWatched<TControl> self(this);
  DoSetBounds(X, Y, AWidth, AHeight);
  if (self) ApplyAlign();
}

void TControl::DoSetBounds(float X, float Y, float AWidth, float AHeight) {
  // The negated test also catches NaN: a width of -5 or NaN is stored as 0.
  if (!(AWidth > 0)) AWidth = 0;
  if (!(AHeight > 0)) AHeight = 0;
  // Worked out before the fields are overwritten; the old size gives the deltas for
  // AnchorChildren.
  const bool moved = X != FX || Y != FY;
  const bool resized = AWidth != FWidth || AHeight != FHeight;
  const float oldWidth = FWidth, oldHeight = FHeight;
  FX = X;
  FY = Y;
  FWidth = AWidth;
  FHeight = AHeight;
  // The sub-objects follow without calling back.
  FSettingBounds = true;
  FPosition->SetPoint(TPointF(X, Y));
  FSize->SetSize(TSizeF(AWidth, AHeight));
  FSettingBounds = false;
  // The sub-objects are synced even when nothing changed, and then nothing more happens.
  if (!moved && !resized) return;
  if (resized) {
    // Its own OnResize handler, or a child's, may free the control or its form.
    const TWatched<TControl> self(this);
    // Example: width 100 to 140 gives AnchorChildren deltas of 40 and 0, before Realign places the
    // aligned children in the new size.
    Resize();
    if (!self) return;
    AnchorChildren(AWidth - oldWidth, AHeight - oldHeight);
    if (!self) return;
    Realign();
    if (!self) return;
    OnResized(this);
    if (!self) return;
  }
  // Reached on a move or a resize, unless the control was freed on the way.
  Repaint();
}

// Sums FX and FY of the control and its ancestors below the scene, so the result is relative to
// the form's client area; a scene itself gives (0, 0).
TPointF TControl::GetAbsolutePosition() const {
  TPointF p(0, 0);
  for (const TControl* c = this; c != nullptr; c = c->GetParentControl()) {
    if (IsScene(c)) break;  // the form's client area is the origin
    p = p + TPointF(c->FX, c->FY);
  }
  return p;
}

TRectF TControl::GetAbsoluteRect() const {
  const TPointF p = GetAbsolutePosition();
  return TRectF(p.X, p.Y, p.X + FWidth, p.Y + FHeight);
}

void TControl::Realign() {
  // A child's Resize handler may move a sibling: one pass at a time.
  if (FRealigning) return;
  // A child's OnResize handler may free a sibling, this control or its form: each is watched,
  // and a child freed by its own handler keeps the place it was given.
  const TWatched<TControl> self(this);
  // Finally resets the flag on every exit, unless the control was freed.
  FRealigning = true;
  auto done = Finally([&] {
    if (self) FRealigning = false;
  });
  // The free area starts as the content rectangle and shrinks as each stacked child takes its
  // strip.
  TRectF free = GetContentRect();
  // A snapshot of watched pointers, since handlers run during placement may change the children or
  // free them.
  std::vector<TWatched<TControl>> children;
  std::vector<TWatched<TControl>> clients;
  for (TFwObject* child : Children())
    if (auto* c = dynamic_cast<TControl*>(child)) children.emplace_back(c);
  for (const TWatched<TControl>& watched : children) {
    if (!self) return;
    TControl* c = watched;
    if (c == nullptr || !IsPlaced(c->FAlign)) continue;
    const TRectF m = c->FMargins->GetRect();
    // Space across the free area minus the child's margins, never negative.
    const float width = std::max(0.0f, free.Right - free.Left - m.Left - m.Right);
    const float height = std::max(0.0f, free.Bottom - free.Top - m.Top - m.Bottom);
    const float w = c->FWidth, h = c->FHeight;
    // A child freed by its own handler still takes its earlier size; otherwise the size
    // DoSetBounds actually stored, which may be clamped to 0.
    auto heightNow = [&] { return watched ? c->FHeight : h; };
    auto widthNow = [&] { return watched ? c->FWidth : w; };
    // Example: free.Top 0, margins top 2 and bottom 3, height 20: the child goes to y 2 and
    // free.Top becomes 25; it keeps its height and gets the full width.
    if (StacksTop(c->FAlign)) {
      c->DoSetBounds(free.Left + m.Left, free.Top + m.Top, width, h);
      free.Top += m.Top + heightNow() + m.Bottom;
    } else if (StacksBottom(c->FAlign)) {
      // Placed upward from free.Bottom with its own height.
      c->DoSetBounds(free.Left + m.Left, free.Bottom - m.Bottom - h, width, h);
      free.Bottom -= m.Top + heightNow() + m.Bottom;
    } else if (StacksLeft(c->FAlign)) {
      // Left and right stacks keep the child's width and stretch its height.
      c->DoSetBounds(free.Left + m.Left, free.Top + m.Top, w, height);
      free.Left += m.Left + widthNow() + m.Right;
    } else if (StacksRight(c->FAlign)) {
      c->DoSetBounds(free.Right - m.Right - w, free.Top + m.Top, w, height);
      free.Right -= m.Left + widthNow() + m.Right;
    } else if (c->FAlign == TAlignLayout::Contents) {
      // Covers the whole control, ignoring padding, margins and the free area, and takes no space
      // from the others.
      c->DoSetBounds(0, 0, FWidth, FHeight);
    } else {
      // Client children wait until every stacked child is placed; more than one client child gets
      // the same remaining rectangle.
      clients.emplace_back(c);
    }
  }
  for (const TWatched<TControl>& c : clients) {
    if (!self) return;
    if (!c) continue;
    const TRectF m = c->FMargins->GetRect();
    // The size may be negative when the margins exceed the free area; DoSetBounds clamps it to 0.
    c->DoSetBounds(free.Left + m.Left, free.Top + m.Top, free.Right - free.Left - m.Left - m.Right,
                   free.Bottom - free.Top - m.Top - m.Bottom);
  }
}

// Moves or stretches the children that Realign does not place, by the parent's change in size.
void TControl::AnchorChildren(float ADeltaW, float ADeltaH) {
  if (ADeltaW == 0 && ADeltaH == 0) return;
  // A child's OnResize handler may free a sibling, this control or its form.
  const TWatched<TControl> self(this);
  std::vector<TWatched<TControl>> children;
  for (TFwObject* child : Children())
    if (auto* c = dynamic_cast<TControl*>(child); c && !IsPlaced(c->FAlign)) children.emplace_back(c);
  // One side moves the control, both stretch it, neither keeps its centre.
  auto follow = [](bool ANear, bool AFar, float ADelta, float& APos, float& ASize) {
    if (ANear && AFar) ASize += ADelta;
    else if (AFar) APos += ADelta;
    else if (!ANear) APos += ADelta / 2;
  };
  for (const TWatched<TControl>& watched : children) {
    if (!self) return;
    TControl* c = watched;
    if (c == nullptr) continue;
    const TAnchors a = c->FAnchors;
    // The common left and top anchoring changes nothing, so SetBounds is not called.
    if (a.Contains(akLeft) && a.Contains(akTop) && !a.Contains(akRight) && !a.Contains(akBottom)) continue;
    float x = c->FX, y = c->FY, w = c->FWidth, h = c->FHeight;
    follow(a.Contains(akLeft), a.Contains(akRight), ADeltaW, x, w);
    follow(a.Contains(akTop), a.Contains(akBottom), ADeltaH, y, h);
    // SetBounds lets the child's own resize reach its children in turn.
    c->SetBounds(x, y, w, h);
  }
}

// Clamped so the rectangle is never inverted: width 10 with padding left 8 and right 8 gives Left
// 8 and Right max(8, 2) = 8, an empty width.
TRectF TControl::GetContentRect() const {
  const TRectF p = FPadding->GetRect();
  const float left = std::min(p.Left, FWidth), top = std::min(p.Top, FHeight);
  return TRectF(left, top, std::max(left, FWidth - p.Right), std::max(top, FHeight - p.Bottom));
}

void TControl::SetClipChildren(bool Value) {
  if (Value == FClipChildren) return;
  FClipChildren = Value;
  Repaint();
}

void TControl::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  FCursor = Value;
  // The pointer changes at once when the mouse is over the control already.
  if (TForm* form = GetParentForm()) form->UpdateCursor();
}

void TControl::SetEnableDragHighlight(bool Value) {
  if (Value == FEnableDragHighlight) return;
  FEnableDragHighlight = Value;
  // The highlight shows only while something is dragged over, so only then does the change need a
  // repaint.
  if (FIsDragOver) Repaint();
}

TComponent* TControl::GetPopupMenu() const { return FPopupMenu; }
void TControl::SetPopupMenu(TComponent* Value) { FPopupMenu = Value; }

void TControl::SetIsDragOver(bool Value) {
  if (Value == FIsDragOver) return;
  FIsDragOver = Value;
  // Likewise only a highlighting control repaints.
  if (FEnableDragHighlight) Repaint();
}

void TControl::DragEnter(const TDragObject& Data, const TPointF& AScreenPoint) {
  // Drag handlers receive points in local coordinates.
  OnDragEnter(this, Data, ScreenToLocal(AScreenPoint));
}

void TControl::DragOver(const TDragObject& Data, const TPointF& AScreenPoint, TDragOperation& Operation) {
  // A handler may free the control.
  const TWatched<TControl> self(this);
  OnDragOver(this, Data, ScreenToLocal(AScreenPoint), Operation);
  // The operation the handler chose decides the highlight: None turns it off.
  if (self) SetIsDragOver(Operation != TDragOperation::None);
}

void TControl::DragDrop(const TDragObject& Data, const TPointF& AScreenPoint) {
  // The highlight goes before the drop handler runs.
  SetIsDragOver(false);
  OnDragDrop(this, Data, ScreenToLocal(AScreenPoint));
}

void TControl::DragLeave() {
  SetIsDragOver(false);
  OnDragLeave(this);
}

void TControl::ApplyAlign() {
  // A control that is not placed, or sits on a scene, leaves its parent's layout alone.
  if (IsAlignedInParent()) GetParentControl()->Realign();
}

TForm* TControl::GetParentForm() const {
  for (TFwObject* o = GetParent(); o != nullptr; o = o->GetParent())
    if (auto* scene = dynamic_cast<IScene*>(o)) return dynamic_cast<TForm*>(scene);
  return nullptr;
}

void TControl::SetAlign(TAlignLayout Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  ApplyAlign();
}

void TControl::ParentChanged() {
  TFwObject::ParentChanged();
  // Aligning may run the control's OnResize handler, which may free it.
  const TWatched<TControl> self(this);
  // A new parent may place the control, which may run its OnResize handler.
  ApplyAlign();
  if (self) Repaint();
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  // Repaint while visible, so that the area it leaves is painted too.
  if (FVisible) Repaint();
  FVisible = Value;
  Repaint();
}

// True when the control and every ancestor below the scene are visible; the scene's own visibility
// is not asked.
bool TControl::GetParentedVisible() const {
  for (const TControl* c = this; c != nullptr; c = c->GetParentControl()) {
    if (IsScene(c)) break;
    if (!c->FVisible) return false;
  }
  return true;
}

void TControl::SetOpacity(float Value) {
  // NaN or infinity becomes 1; other values are clamped, for example 1.5 becomes 1.
  Value = std::isfinite(Value) ? std::clamp(Value, 0.0f, 1.0f) : 1.0f;
  if (Value == FOpacity) return;
  FOpacity = Value;
  Repaint();
}

// The product up to the scene: 0.5 inside a parent of 0.5 gives 0.25.
float TControl::GetAbsoluteOpacity() const {
  float opacity = 1;
  for (const TControl* c = this; c != nullptr; c = c->GetParentControl()) {
    if (IsScene(c)) break;
    opacity *= c->FOpacity;
  }
  return opacity;
}

IScene* TControl::GetScene() const {
  // Starts at the control itself, so a scene returns itself; GetParentForm starts at the parent.
  for (TFwObject* o = const_cast<TControl*>(this); o != nullptr; o = o->GetParent())
    if (auto* scene = dynamic_cast<IScene*>(o)) return scene;
  return nullptr;
}

TCanvas* TControl::GetCanvas() const {
  // While painting, the canvas being painted, which may be off screen; otherwise the scene's
  // canvas.
  if (FPaintCanvas != nullptr) return FPaintCanvas;
  IScene* scene = GetScene();
  return scene != nullptr ? scene->GetSceneCanvas() : nullptr;
}

void TControl::Repaint() {
  // Skipped during destruction; the rectangle goes to the scene in absolute coordinates.
  if (GetComponentState().Contains(csDestroying)) return;
  if (IScene* scene = GetScene()) scene->AddUpdateRect(GetAbsoluteRect());
}

void TControl::RepaintRect(const TRectF& ARect) {
  if (IScene* scene = GetScene()) {
    const TPointF p = GetAbsolutePosition();
    // ARect is local, so the absolute position is added to it.
    scene->AddUpdateRect(TRectF(ARect.Left + p.X, ARect.Top + p.Y, ARect.Right + p.X, ARect.Bottom + p.Y));
  }
}

void TControl::PaintInternal(TCanvas* ACanvas, const TPointF& AOrigin) {
  if (ACanvas == nullptr || !FVisible) return;
  PaintSelfAndChildren(ACanvas, AOrigin);
}

// Off screen means painting into a canvas other than the scene's, or having no scene.
bool TControl::GetPaintingOffScreen() const { return FPaintCanvas != nullptr && OffScreen(FPaintCanvas); }

bool TControl::OffScreen(TCanvas* ACanvas) const {
  IScene* scene = GetScene();
  return scene == nullptr || ACanvas != scene->GetSceneCanvas();
}

void TControl::PaintSelfAndChildren(TCanvas* ACanvas, const TPointF& AOrigin) {
  TCanvas* previousCanvas = FPaintCanvas;
  const TPointF previousOffset = ACanvas->GetOffset();
  struct TRestore {
    TControl* Self;
    TCanvas* Canvas;
    TCanvas* PreviousCanvas;
    TPointF PreviousOffset;
    // The destructor restores the paint canvas and offset on every way out, early returns
    // included.
    ~TRestore() {
      Self->FPaintCanvas = PreviousCanvas;
      Canvas->SetOffset(PreviousOffset);
    }
  } restore{this, ACanvas, previousCanvas, previousOffset};
  FPaintCanvas = ACanvas;
  // With the offset at the origin, Paint and the handlers draw in local coordinates.
  ACanvas->SetOffset(AOrigin);
  // A paint handler may free the control: what it had is not touched after that.
  const TWatched<TControl> self(this);
  // Order: OnPainting, Paint, OnPaint, the children, then the drag highlight on top.
  OnPainting(this, ACanvas, GetLocalRect());
  if (!self) return;
  Paint();
  OnPaint(this, ACanvas, GetLocalRect());
  if (!self) return;
  {
    // Children inside this control's rectangle alone, within whatever clip was set already.
    const TRectF previousClip = ACanvas->GetClipRect();
    struct TRestoreClip {
      TCanvas* Canvas;
      TRectF Clip;
      ~TRestoreClip() { Canvas->SetClipRect(Clip); }
    } restoreClip{ACanvas, previousClip};
    if (FClipChildren) {
      // The clip is in canvas units with no offset applied, so the rectangle is built from AOrigin
      // and intersected with the clip already set.
      TRectF mine(AOrigin.X, AOrigin.Y, AOrigin.X + FWidth, AOrigin.Y + FHeight);
      ACanvas->SetClipRect(TRectF(std::max(mine.Left, previousClip.Left), std::max(mine.Top, previousClip.Top),
                                  std::min(mine.Right, previousClip.Right), std::min(mine.Bottom, previousClip.Bottom)));
    }
    // Children paint in list order, later ones over earlier ones; each origin is this origin plus
    // the child's X and Y.
    for (TFwObject* child : Children()) {
      if (auto* control = dynamic_cast<TControl*>(child))
        control->PaintInternal(ACanvas, AOrigin + TPointF(control->FX, control->FY));
      if (!self) return;
    }
  }
  if (FIsDragOver && FEnableDragHighlight) {
    // A frame inside the edge, over the children.
    ACanvas->SetOffset(AOrigin);
    // At most half the size, so opposite strips never overlap: thickness 3 on a 4 by 100 control
    // gives 2; the side strips run between the top and bottom ones, so corners are filled once.
    const float t = std::min({DragHighlightThickness, FWidth / 2, FHeight / 2});
    ACanvas->FillRect(TRectF(0, 0, FWidth, t), DragHighlightColor);
    ACanvas->FillRect(TRectF(0, FHeight - t, FWidth, FHeight), DragHighlightColor);
    ACanvas->FillRect(TRectF(0, t, t, FHeight - t), DragHighlightColor);
    ACanvas->FillRect(TRectF(FWidth - t, t, FWidth, FHeight - t), DragHighlightColor);
  }
}

void TControl::PaintTo(TCanvas* ACanvas, const TRectF& ARect, TFwObject*) {
  // Opens its own scene and ends it in the destructor; only the rectangle's top-left is used, as
  // the origin.
  if (ACanvas == nullptr || !ACanvas->BeginScene()) return;
  struct TEnd {
    TCanvas* Canvas;
    ~TEnd() { Canvas->EndScene(); }
  } end{ACanvas};
  // On its form's canvas a hidden control stays hidden.
  if (FVisible || OffScreen(ACanvas)) PaintSelfAndChildren(ACanvas, ARect.TopLeft());
}

// The four entry points share PickAt: AData makes it a drop-target search, AControls replaces the
// children as candidates.
IControl* TControl::ObjectAtPoint(const TPointF& AScreenPoint) { return PickAt(AScreenPoint, nullptr, nullptr); }

IControl* TControl::ObjectAtPointAmong(const TPointF& AScreenPoint, const std::vector<TControl*>& AControls) {
  return PickAt(AScreenPoint, nullptr, &AControls);
}

IControl* TControl::FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) {
  return PickAt(AScreenPoint, &AData, nullptr);
}

IControl* TControl::FindTargetAmong(const TPointF& AScreenPoint, const TDragObject& AData,
                                    const std::vector<TControl*>& AControls) {
  return PickAt(AScreenPoint, &AData, &AControls);
}

IControl* TControl::PickAt(const TPointF& AScreenPoint, const TDragObject* AData,
                           const std::vector<TControl*>* AControls) {
  // The designer clicks hidden controls too; nothing is dropped on one.
  if (!FVisible && (AData || !GetComponentState().Contains(csDesigning))) return nullptr;
  // With clipping, a point outside this control hits neither it nor any child.
  if (FClipChildren && !GetAbsoluteRect().Contains(AScreenPoint)) return nullptr;
  // Each candidate is asked through FindTarget or ObjectAtPoint, so the search descends through
  // every level.
  auto ask = [&](TControl* AControl) {
    return AData ? AControl->FindTarget(AScreenPoint, *AData) : AControl->ObjectAtPoint(AScreenPoint);
  };
  if (AControls) {
    // From last to first, so the control painted on top is found first.
    for (auto it = AControls->rbegin(); it != AControls->rend(); ++it)
      if (IControl* hit = ask(*it)) return hit;
  } else {
    const auto& children = Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (auto* control = ClassCast<TControl>(*it))
        if (IControl* hit = ask(control)) return hit;
  }
  // The control itself comes after all its children; the point is compared with GetAbsoluteRect,
  // so it is in that rectangle's coordinates.
  if (CheckHitTest(FHitTest) && GetAbsoluteRect().Contains(AScreenPoint)) return this;
  return nullptr;
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, float X, float Y) {
  OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, float X, float Y) { OnMouseMove(this, Shift, X, Y); }

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, float X, float Y) {
  OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) {
  OnMouseWheel(this, Shift, WheelDelta, Handled);
}

void TControl::MouseClick(TMouseButton Button, TShiftState, float, float) {
  // Only the left button counts as a click.
  if (Button == mbLeft) Click();
}

}  // namespace quorvel
