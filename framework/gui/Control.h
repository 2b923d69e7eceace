#pragma once
// TControl: a 2D control placed in its parent (a form or another control), painted on the
// form's canvas and fed the form's mouse events.
//
// Coordinates: Position is relative to the parent control; "absolute" and "screen"
// coordinates are the form's client coordinates (the form's window is the screen here).
// Alignment: the parent places its aligned children in child order, each inside its
// Margins: Top/MostTop stack from the top, Bottom/MostBottom from the bottom, Left/Right
// (and their Most variants) from the sides, then Client fills what is left; Contents fills
// the whole parent. The other layouts are stored and leave the bounds alone.
// Painting: Repaint asks the scene (the form) to paint again; the form paints every
// visible control inside one canvas scene, parents before children, each in its own local
// coordinates (the canvas offset is set to the control's absolute position).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FwObject.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Rect.h"
#include "framework/rtl/Set.h"
#include "framework/rtl/Value.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

class TCanvas;
class TControl;
class TForm;

enum class TAlignLayout : uint8_t {
  None = 0,
  Top = 1,
  Left = 2,
  Right = 3,
  Bottom = 4,
  MostTop = 5,
  MostBottom = 6,
  MostLeft = 7,
  MostRight = 8,
  Client = 9,
  Contents = 10,
  Center = 11,
  VertCenter = 12,
  HorzCenter = 13,
  Horizontal = 14,
  Vertical = 15,
  Scale = 16,
  Fit = 17,
  FitLeft = 18,
  FitRight = 19
};
FW_ENUM(TAlignLayout, None, Top, Left, Right, Bottom, MostTop, MostBottom, MostLeft, MostRight, Client, Contents,
        Center, VertCenter, HorzCenter, Horizontal, Vertical, Scale, Fit, FitLeft, FitRight)

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
FW_ENUM(TMouseButton, mbLeft, mbRight, mbMiddle)

enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen, ssCommand };
FW_ENUM(TShiftStateItem, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen, ssCommand)
using TShiftState = TSet<TShiftStateItem>;

using TMouseEvent = TEvent<void(TObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y)>;
using TMouseMoveEvent = TEvent<void(TObject* Sender, TShiftState Shift, float X, float Y)>;
// WheelDelta: 120 per notch, positive away from the user. A handler sets Handled to keep the
// wheel from the control's parents.
using TMouseWheelEvent = TEvent<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta, bool& Handled)>;

// Key: the key's virtual-key code (the VK_ codes of framework/platform/Windows.h; letters and
// digits are their upper-case ASCII codes); KeyChar: the character the key types, 0 for one
// that types none (the release carries both as the press did). A handler that sets both to 0
// keeps the key from the form.
using TKeyEvent = TEvent<void(TObject* Sender, uint16_t& Key, char32_t& KeyChar, TShiftState Shift)>;
// Painting: ARect is the control's local rectangle on Canvas (local coordinates).
using TOnPaintEvent = TEvent<void(TObject* Sender, TCanvas* Canvas, const TRectF& ARect)>;

// What is being dragged: the object it comes from, files, and any data.
struct TDragObject {
  TObject* Source = nullptr;
  std::vector<std::string> Files;
  TValue Data;
};

// What a drop would do; a drag-over handler that leaves None refuses the drop.
enum class TDragOperation : uint8_t { None = 0, Move = 1, Copy = 2, Link = 3 };
FW_ENUM(TDragOperation, None, Move, Copy, Link)

// Drag events of 2D controls: Point in the control's local coordinates.
using TDragEnterEvent = TEvent<void(TObject* Sender, const TDragObject& Data, const TPointF& Point)>;
using TDragOverEvent =
    TEvent<void(TObject* Sender, const TDragObject& Data, const TPointF& Point, TDragOperation& Operation)>;
using TDragDropEvent = TDragEnterEvent;

// Automatic: a left press moved past the form's drag threshold while held drags the control
// (see framework/gui/Form.h). Ordinals are stored in definitions: keep them.
enum class TDragMode : uint8_t { dmManual = 0, dmAutomatic = 1 };
FW_ENUM(TDragMode, dmManual, dmAutomatic)

// The sides of its parent a control keeps its distance to when the parent is resized.
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
FW_ENUM(TAnchorKind, akLeft, akTop, akRight, akBottom)
using TAnchors = TSet<TAnchorKind>;

// The mouse pointer shown over a control: crDefault takes the parent's, crNone hides it.
using TCursor = int32_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crSQLWait = -17;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

// What receives the mouse: 2D controls and (in the 3D layer) 3D controls. Not reference
// counted; found with dynamic_cast.
class IControl {
public:
  virtual ~IControl() = default;
  virtual TFwObject* GetObject() = 0;
  virtual bool GetVisible() const = 0;
  // The control under the point (form client coordinates), or null.
  virtual IControl* ObjectAtPoint(const TPointF& AScreenPoint) = 0;
  // The control a drag of AData would drop on at the point, or null.
  virtual IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) = 0;
  virtual TPointF ScreenToLocal(const TPointF& AScreenPoint) const = 0;
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, float X, float Y) = 0;
  virtual void MouseMove(TShiftState Shift, float X, float Y) = 0;
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, float X, float Y) = 0;
  virtual void MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) = 0;
  virtual void MouseClick(TMouseButton Button, TShiftState Shift, float X, float Y) = 0;
  // The second press of a double click, after its MouseDown (ssDouble in its Shift).
  virtual void DblClick() {}
  // The mouse came over the control (ObjectAtPoint answers it), or went off it.
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  // The keys of the focused control (see TKeyEvent).
  virtual void KeyDown(uint16_t& /*Key*/, char32_t& /*KeyChar*/, TShiftState /*Shift*/) {}
  virtual void KeyUp(uint16_t& /*Key*/, char32_t& /*KeyChar*/, TShiftState /*Shift*/) {}
  // A drag over the control (points in form client coordinates): it came over it, moves over
  // it (Operation starts None each time), is dropped on it (only when the last DragOver left
  // an operation), or went off it without a drop.
  virtual void DragEnter(const TDragObject& /*Data*/, const TPointF& /*AScreenPoint*/) {}
  virtual void DragOver(const TDragObject& /*Data*/, const TPointF& /*AScreenPoint*/, TDragOperation& /*Operation*/) {}
  virtual void DragDrop(const TDragObject& /*Data*/, const TPointF& /*AScreenPoint*/) {}
  virtual void DragLeave() {}
  // On the drag's source, when the drag ended, dropped or not.
  virtual void DragEnd() {}
  // Whether a press on the control that moves while the left button is held drags it.
  virtual bool GetAutoDrag() const { return false; }
  // The pointer the form shows over the control (crDefault: its parent's).
  virtual TCursor GetCursor() const { return crDefault; }
};

// The form a control lives in: its canvas, scale and repainting.
class IScene {
public:
  virtual ~IScene() = default;
  virtual TCanvas* GetSceneCanvas() = 0;
  virtual float GetSceneScale() const = 0;
  // Marks a rectangle (form client coordinates) for painting at the next message pass.
  virtual void AddUpdateRect(const TRectF& R) = 0;
  virtual TFwObject* GetSceneObject() = 0;
};

// X, Y of a control; OnChange runs after either changed.
class TPosition : public TPersistent {
  FW_CLASS(TPosition, TPersistent)

public:
  TPosition() = default;
  void Assign(TPersistent* Source) override;
  float GetX() const { return FPoint.X; }
  float GetY() const { return FPoint.Y; }
  void SetX(float Value) { SetPoint(TPointF(Value, FPoint.Y)); }
  void SetY(float Value) { SetPoint(TPointF(FPoint.X, Value)); }
  TPointF GetPoint() const { return FPoint; }
  void SetPoint(const TPointF& Value);
  std::function<void()> OnChange;

private:
  TPointF FPoint;
};

// Four distances around a control (its Margins): where alignment keeps it from its
// neighbours and its parent's edges. OnChange runs after any of them changed.
class TBounds : public TPersistent {
  FW_CLASS(TBounds, TPersistent)

public:
  TBounds() = default;
  void Assign(TPersistent* Source) override;
  float GetLeft() const { return FRect.Left; }
  float GetTop() const { return FRect.Top; }
  float GetRight() const { return FRect.Right; }
  float GetBottom() const { return FRect.Bottom; }
  void SetLeft(float Value) { SetRect(TRectF(Value, FRect.Top, FRect.Right, FRect.Bottom)); }
  void SetTop(float Value) { SetRect(TRectF(FRect.Left, Value, FRect.Right, FRect.Bottom)); }
  void SetRight(float Value) { SetRect(TRectF(FRect.Left, FRect.Top, Value, FRect.Bottom)); }
  void SetBottom(float Value) { SetRect(TRectF(FRect.Left, FRect.Top, FRect.Right, Value)); }
  // The same distance on every side.
  void SetAll(float Value) { SetRect(TRectF(Value, Value, Value, Value)); }
  TRectF GetRect() const { return FRect; }
  void SetRect(const TRectF& Value);
  std::function<void()> OnChange;

private:
  TRectF FRect;
};

// Width, Height of a control; PlatformDefault is stored only.
class TControlSize : public TPersistent {
  FW_CLASS(TControlSize, TPersistent)

public:
  TControlSize() = default;
  void Assign(TPersistent* Source) override;
  float GetWidth() const { return FSize.Width; }
  float GetHeight() const { return FSize.Height; }
  void SetWidth(float Value) { SetSize(TSizeF(Value, FSize.Height)); }
  void SetHeight(float Value) { SetSize(TSizeF(FSize.Width, Value)); }
  TSizeF GetSize() const { return FSize; }
  void SetSize(const TSizeF& Value);
  bool GetPlatformDefault() const { return FPlatformDefault; }
  void SetPlatformDefault(bool Value) { FPlatformDefault = Value; }
  std::function<void()> OnChange;

private:
  TSizeF FSize;
  bool FPlatformDefault = false;
};

class TControl : public TFwObject, public IControl {
  FW_CLASS(TControl, TFwObject)

public:
  // The frame of a control a drag over it is accepted by (EnableDragHighlight).
  static constexpr float DragHighlightThickness = 2;
  static constexpr TAlphaColor DragHighlightColor = TAlphaColor(0xFF1E90FF);

  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // ---- Place and size
  TAlignLayout GetAlign() const { return FAlign; }
  virtual void SetAlign(TAlignLayout Value);
  TPosition* GetPosition() const { return FPosition.get(); }
  TControlSize* GetSize() const { return FSize.get(); }
  TBounds* GetMargins() const { return FMargins.get(); }
  float GetWidth() const { return FWidth; }
  float GetHeight() const { return FHeight; }
  void SetWidth(float Value) { SetBounds(FX, FY, Value, FHeight); }
  void SetHeight(float Value) { SetBounds(FX, FY, FWidth, Value); }
  // Negative sizes become 0. A changed size runs Resize, then realigns the children. An
  // aligned control inside a parent control is placed again by its parent: it keeps only
  // the size its layout leaves free (the height of a Top control, the width of a Left one).
  virtual void SetBounds(float X, float Y, float AWidth, float AHeight);
  TRectF GetLocalRect() const { return TRectF(0, 0, FWidth, FHeight); }
  TRectF GetBoundsRect() const { return TRectF(FX, FY, FX + FWidth, FY + FHeight); }
  TPointF GetAbsolutePosition() const;
  TRectF GetAbsoluteRect() const;
  TPointF LocalToAbsolute(const TPointF& P) const { return P + GetAbsolutePosition(); }
  TPointF AbsoluteToLocal(const TPointF& P) const { return P - GetAbsolutePosition(); }
  TPointF ScreenToLocal(const TPointF& P) const override { return AbsoluteToLocal(P); }
  TPointF LocalToScreen(const TPointF& P) const { return LocalToAbsolute(P); }
  // Places the aligned children again (after a size change of this control).
  void Realign();
  // Where this control places its aligned children (local coordinates); the default is
  // the whole control.
  virtual TRectF GetContentRect() const;
  // The form this control lives in, or null.
  TForm* GetParentForm() const;

  // ---- State
  bool GetVisible() const override { return FVisible; }
  virtual void SetVisible(bool Value);
  // Visible, and every parent control up to the form visible as well.
  bool GetParentedVisible() const;
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool GetHitTest() const { return FHitTest; }
  void SetHitTest(bool Value) { FHitTest = Value; }
  bool GetLocked() const { return FLocked; }
  void SetLocked(bool Value) { FLocked = Value; }
  float GetOpacity() const { return FOpacity; }
  void SetOpacity(float Value);
  // Anchored to the right (bottom) side, a control keeps its distance to that side of its
  // parent control as the parent's size changes: it grows when anchored to both sides, moves
  // when to that one alone, and keeps its centre when to neither. Aligned controls are placed
  // by their layout instead.
  TAnchors GetAnchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value) { FAnchors = Value; }
  // The distances inside the control that its aligned children keep (GetContentRect).
  TBounds* GetPadding() const { return FPadding.get(); }
  // Children are painted and hit only inside the control's rectangle.
  bool GetClipChildren() const { return FClipChildren; }
  void SetClipChildren(bool Value);
  // Kept for forms: the software canvas cannot cut a child's shape out of its parent.
  bool GetClipParent() const { return FClipParent; }
  void SetClipParent(bool Value) { FClipParent = Value; }
  // Kept for forms and programs: the software canvas paints and hit-tests controls upright and
  // unscaled. RotationCenter is a fraction of the size ((0.5, 0.5) the middle).
  float GetRotationAngle() const { return FRotationAngle; }
  void SetRotationAngle(float Value) { FRotationAngle = Value; }
  TPosition* GetRotationCenter() const { return FRotationCenter.get(); }
  TPosition* GetScale() const { return FScale.get(); }
  // The pointer the form shows while the mouse is over the control (see TForm).
  TCursor GetCursor() const override { return FCursor; }
  void SetCursor(TCursor Value);
  TDragMode GetDragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  bool GetAutoDrag() const override { return FDragMode == TDragMode::dmAutomatic; }
  // While a drag over the control is accepted (its last DragOver left an operation), the
  // control is painted with a frame, unless EnableDragHighlight is off.
  bool GetEnableDragHighlight() const { return FEnableDragHighlight; }
  void SetEnableDragHighlight(bool Value);
  bool GetIsDragOver() const { return FIsDragOver; }
  // The framework has no menus: the component is kept (and cleared when it is freed) for the
  // program's own right-click handling.
  TComponent* GetPopupMenu() const;
  void SetPopupMenu(TComponent* Value);
  // Opacity times that of every parent control.
  float GetAbsoluteOpacity() const;

  // ---- Updates: a counter only (nested brackets)
  virtual void BeginUpdate() { ++FUpdating; }
  virtual void EndUpdate() {
    if (FUpdating > 0) --FUpdating;
  }
  bool GetIsUpdating() const { return FUpdating > 0; }
  int32_t GetUpdateCount() const { return FUpdating; }

  // ---- Painting
  // The form (scene) this control lives in, or null.
  IScene* GetScene() const;
  // The canvas to paint on: the one of a running PaintTo, else the form's; null without form.
  TCanvas* GetCanvas() const;
  // Asks the form to paint this control again at the next message pass.
  virtual void Repaint();
  void RepaintRect(const TRectF& ARect);
  // The rectangle (form coordinates) to repaint, computed by DoGetUpdateRect.
  void RecalcUpdateRect() { FUpdateRect = DoGetUpdateRect(); }
  TRectF GetUpdateRect() const { return FUpdateRect; }
  TRectF GetClipRect() const { return GetLocalRect(); }
  // Paints this control and its children into ACanvas with its top-left corner at
  // ARect's top-left, inside a scene of that canvas. AParent is accepted for symmetry. Into
  // a canvas other than its form's, the control asked for paints even when hidden (a picture
  // of it, as of a form never shown); its hidden children stay out.
  void PaintTo(TCanvas* ACanvas, const TRectF& ARect, TFwObject* AParent = nullptr);
  // Paints with the canvas offset at AOrigin (the form's paint and PaintTo use it).
  void PaintInternal(TCanvas* ACanvas, const TPointF& AOrigin);
  // Whether the paint in progress draws into a canvas other than its form's (PaintTo into a
  // bitmap's canvas): what it draws is not on the screen.
  bool GetPaintingOffScreen() const;
  virtual void UpdateEffects() {}

  // ---- Mouse
  TFwObject* GetObject() override { return this; }
  IControl* ObjectAtPoint(const TPointF& AScreenPoint) override;
  // The visible children, last first, then this control as ObjectAtPoint would hit it.
  IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  void MouseMove(TShiftState Shift, float X, float Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  void MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) override;
  void MouseClick(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  virtual void Click() { OnClick(this); }
  void KeyDown(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) override { OnKeyDown(this, Key, KeyChar, Shift); }
  void KeyUp(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) override { OnKeyUp(this, Key, KeyChar, Shift); }
  void DblClick() override { OnDblClick(this); }
  void MouseEnter() override { OnMouseEnter(this); }
  void MouseLeave() override { OnMouseLeave(this); }
  void DragEnter(const TDragObject& Data, const TPointF& AScreenPoint) override;
  void DragOver(const TDragObject& Data, const TPointF& AScreenPoint, TDragOperation& Operation) override;
  void DragDrop(const TDragObject& Data, const TPointF& AScreenPoint) override;
  void DragLeave() override;
  void DragEnd() override { OnDragEnd(this); }

  TNotifyEvent OnResize;
  // After a size change, once the children are placed again.
  TNotifyEvent OnResized;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TDragEnterEvent OnDragEnter;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TNotifyEvent OnDragLeave;
  TNotifyEvent OnDragEnd;
  // Before and after the control paints itself (its children come after both).
  TOnPaintEvent OnPainting;
  TOnPaintEvent OnPaint;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  // A form's own keys, and a focused control's (see TForm).
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;

  const TNotifyEvent& GetOnResize() const { return OnResize; }
  void SetOnResize(const TNotifyEvent& Value) { OnResize = Value; }
  const TNotifyEvent& GetOnClick() const { return OnClick; }
  void SetOnClick(const TNotifyEvent& Value) { OnClick = Value; }
  const TMouseEvent& GetOnMouseDown() const { return OnMouseDown; }
  void SetOnMouseDown(const TMouseEvent& Value) { OnMouseDown = Value; }
  const TMouseMoveEvent& GetOnMouseMove() const { return OnMouseMove; }
  void SetOnMouseMove(const TMouseMoveEvent& Value) { OnMouseMove = Value; }
  const TMouseEvent& GetOnMouseUp() const { return OnMouseUp; }
  void SetOnMouseUp(const TMouseEvent& Value) { OnMouseUp = Value; }
  const TMouseWheelEvent& GetOnMouseWheel() const { return OnMouseWheel; }
  void SetOnMouseWheel(const TMouseWheelEvent& Value) { OnMouseWheel = Value; }
  const TKeyEvent& GetOnKeyDown() const { return OnKeyDown; }
  void SetOnKeyDown(const TKeyEvent& Value) { OnKeyDown = Value; }
  const TKeyEvent& GetOnKeyUp() const { return OnKeyUp; }
  void SetOnKeyUp(const TKeyEvent& Value) { OnKeyUp = Value; }
  const TNotifyEvent& GetOnResized() const { return OnResized; }
  void SetOnResized(const TNotifyEvent& Value) { OnResized = Value; }
  const TNotifyEvent& GetOnDblClick() const { return OnDblClick; }
  void SetOnDblClick(const TNotifyEvent& Value) { OnDblClick = Value; }
  const TNotifyEvent& GetOnMouseEnter() const { return OnMouseEnter; }
  void SetOnMouseEnter(const TNotifyEvent& Value) { OnMouseEnter = Value; }
  const TNotifyEvent& GetOnMouseLeave() const { return OnMouseLeave; }
  void SetOnMouseLeave(const TNotifyEvent& Value) { OnMouseLeave = Value; }
  const TDragEnterEvent& GetOnDragEnter() const { return OnDragEnter; }
  void SetOnDragEnter(const TDragEnterEvent& Value) { OnDragEnter = Value; }
  const TDragOverEvent& GetOnDragOver() const { return OnDragOver; }
  void SetOnDragOver(const TDragOverEvent& Value) { OnDragOver = Value; }
  const TDragDropEvent& GetOnDragDrop() const { return OnDragDrop; }
  void SetOnDragDrop(const TDragDropEvent& Value) { OnDragDrop = Value; }
  const TNotifyEvent& GetOnDragLeave() const { return OnDragLeave; }
  void SetOnDragLeave(const TNotifyEvent& Value) { OnDragLeave = Value; }
  const TNotifyEvent& GetOnDragEnd() const { return OnDragEnd; }
  void SetOnDragEnd(const TNotifyEvent& Value) { OnDragEnd = Value; }
  const TOnPaintEvent& GetOnPainting() const { return OnPainting; }
  void SetOnPainting(const TOnPaintEvent& Value) { OnPainting = Value; }
  const TOnPaintEvent& GetOnPaint() const { return OnPaint; }
  void SetOnPaint(const TOnPaintEvent& Value) { OnPaint = Value; }

protected:
  // Draws the control on GetCanvas() in local coordinates; the default draws nothing.
  virtual void Paint() {}
  // After the size changed; the default fires OnResize.
  virtual void Resize() { OnResize(this); }
  // Whether the control takes the mouse (ObjectAtPoint asks); the default answers AHitTest.
  virtual bool CheckHitTest(bool AHitTest) const { return AHitTest; }
  // ObjectAtPoint and FindTarget asking AControls, the children that are controls in their
  // order: a parent of thousands of other children that keeps that list tests no child's class
  // at each pick.
  IControl* ObjectAtPointAmong(const TPointF& AScreenPoint, const std::vector<TControl*>& AControls);
  IControl* FindTargetAmong(const TPointF& AScreenPoint, const TDragObject& AData,
                            const std::vector<TControl*>& AControls);
  // The one body of the four above: FindTarget's when AData is given, asking AControls when
  // given, else the children that are controls.
  IControl* PickAt(const TPointF& AScreenPoint, const TDragObject* AData, const std::vector<TControl*>* AControls);
  // The update rectangle; the default is the absolute rectangle.
  virtual TRectF DoGetUpdateRect() const { return GetAbsoluteRect(); }
  void ParentChanged() override;
  TControl* GetParentControl() const;
  // Lets the parent control place this control when it is aligned.
  void ApplyAlign();
  // Sets the bounds without asking the parent to place the control (alignment uses it).
  void DoSetBounds(float X, float Y, float AWidth, float AHeight);
  bool IsAlignedInParent() const;

  float FX = 0;
  float FY = 0;
  float FWidth = 0;
  float FHeight = 0;

private:
  void PositionChanged();
  void SizeChanged();
  // Moves and sizes the children that are not aligned by their anchors, after this control's
  // size changed by (ADeltaW, ADeltaH).
  void AnchorChildren(float ADeltaW, float ADeltaH);
  void SetIsDragOver(bool Value);

  TOwned<TPosition> FPosition;
  TOwned<TControlSize> FSize;
  TOwned<TBounds> FMargins;
  TAlignLayout FAlign = TAlignLayout::None;
  bool FVisible = true;
  bool FEnabled = true;
  bool FHitTest = true;
  bool FLocked = false;
  bool FSettingBounds = false;
  bool FRealigning = false;
  float FOpacity = 1;
  int32_t FUpdating = 0;
  TRectF FUpdateRect;
  TCanvas* FPaintCanvas = nullptr;  // the canvas of the paint in progress: PaintInternal sets and restores it
  TOwned<TBounds> FPadding;
  TOwned<TPosition> FRotationCenter;
  TOwned<TPosition> FScale;
  TAnchors FAnchors{akLeft, akTop};
  bool FClipChildren = false;
  bool FClipParent = false;
  float FRotationAngle = 0;
  TCursor FCursor = crDefault;
  TDragMode FDragMode = TDragMode::dmManual;
  bool FEnableDragHighlight = true;
  bool FIsDragOver = false;
  TWatched<TComponent> FPopupMenu;

  void PaintSelfAndChildren(TCanvas* ACanvas, const TPointF& AOrigin);
  bool OffScreen(TCanvas* ACanvas) const;
};

// Publishes on AClass what the framework's controls publish beside TControl's own: anchors,
// padding, clipping, transform, pointer, drag and drop, popup menu, and the double-click,
// enter, leave, drag, paint and resized events. The viewport and the 2D controls call it from
// their Register; a form does not publish them.
template <class T>
void PublishControlSurface(ClassBuilder<T>& b) {
  b.Prop("Anchors", &TControl::GetAnchors, &TControl::SetAnchors)
      .Prop("ClipChildren", &TControl::GetClipChildren, &TControl::SetClipChildren)
      .Prop("ClipParent", &TControl::GetClipParent, &TControl::SetClipParent)
      .Prop("Cursor", &TControl::GetCursor, &TControl::SetCursor)
      .Prop("DragMode", &TControl::GetDragMode, &TControl::SetDragMode)
      .Prop("EnableDragHighlight", &TControl::GetEnableDragHighlight, &TControl::SetEnableDragHighlight)
      .Prop("Padding", &TControl::GetPadding)
      .Prop("PopupMenu", &TControl::GetPopupMenu, &TControl::SetPopupMenu)
      .Prop("RotationAngle", &TControl::GetRotationAngle, &TControl::SetRotationAngle)
      .Prop("RotationCenter", &TControl::GetRotationCenter)
      .Prop("Scale", &TControl::GetScale)
      .Prop("OnResized", &TControl::GetOnResized, &TControl::SetOnResized)
      .Prop("OnDblClick", &TControl::GetOnDblClick, &TControl::SetOnDblClick)
      .Prop("OnMouseEnter", &TControl::GetOnMouseEnter, &TControl::SetOnMouseEnter)
      .Prop("OnMouseLeave", &TControl::GetOnMouseLeave, &TControl::SetOnMouseLeave)
      .Prop("OnDragEnter", &TControl::GetOnDragEnter, &TControl::SetOnDragEnter)
      .Prop("OnDragOver", &TControl::GetOnDragOver, &TControl::SetOnDragOver)
      .Prop("OnDragDrop", &TControl::GetOnDragDrop, &TControl::SetOnDragDrop)
      .Prop("OnDragLeave", &TControl::GetOnDragLeave, &TControl::SetOnDragLeave)
      .Prop("OnDragEnd", &TControl::GetOnDragEnd, &TControl::SetOnDragEnd)
      .Prop("OnPainting", &TControl::GetOnPainting, &TControl::SetOnPainting)
      .Prop("OnPaint", &TControl::GetOnPaint, &TControl::SetOnPaint);
}

}  // namespace quorvel
