#pragma once
// TControl3D: the 3D node of a scene (position, rotation, scale, size, flags, rendering and
// picking hooks), the interface IViewport3D, and the published position object.
//
// IControl (framework/gui/Control.h) is the mouse interface of 2D and 3D controls alike: a
// 3D control answers ObjectAtPoint by a pick ray through its viewport and fires its 3D mouse
// events with that ray.
//
// Transform rules:
// - The rotation is held as a quaternion. Setting an angle of RotationAngle multiplies the
//   quaternion by the turn about that axis by the normalised delta from the angle saved at the
//   last turn (q := q x Create(axis, delta)), so rotations compose about the control's axes as
//   turned so far, and setting an angle back does not undo a turn unless the deltas cancel.
// - Local matrix (row vectors, first factor acts first): scaling(Scale) when a component
//   differs from 1 by more than 1e-4; the quaternion's rotation, about RotationCenter when a
//   component of it differs from 0 by more than 0.001; translation(Position) when a component
//   differs from 0 by more than 0.001. With all three angles within 1e-4 of 0 the quaternion
//   and the saved angles are reset and no rotation applies.
// - The quaternion's matrix turns row vectors by +angle about the axis, as
//   TMatrix3D::CreateRotation does (QuaternionToRotationMatrix).
// - AbsoluteMatrix = LocalMatrix x parent's AbsoluteMatrix (3D parents only), cached; a change
//   marks the control and its 3D descendants for recomputation.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FwObject.h"
#include "framework/gui/Control.h"
#include "framework/math/BoundingBox.h"
#include "framework/math/Matrix3D.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/math/Position3D.h"
#include "framework/math/RayTriangle.h"
#include <functional>
#include <limits>

#include "framework/math/Quaternion3D.h"
#include "framework/rtl/Enum.h"

namespace quorvel {

class TContext3D;
class TCamera;
class TLight;
class TControl3D;
class TProxyObject;

// Ordinals are streamed: keep them.
enum class TProjection : uint8_t { Camera = 0, Screen = 1 };
FW_ENUM(TProjection, Camera, Screen)

// What a 3D control asks of the 2D control that hosts its scene.
class IViewport3D {
public:
  virtual ~IViewport3D() = default;
  virtual TFwObject* GetObject() = 0;
  virtual TContext3D* GetContext() = 0;
  virtual bool GetUsingDesignCamera() = 0;
  virtual TCamera* GetViewportCamera() = 0;
  virtual float GetViewportScale() = 0;
  virtual int GetLightCount() = 0;
  virtual TLight* GetLight(int AIndex) = 0;
  virtual TCamera* GetCurrentCamera() = 0;
  virtual void SetViewportCamera(TCamera* AValue) = 0;
  virtual void AddLight(TLight* ALight) = 0;
  virtual void RemoveLight(TLight* ALight) = 0;
  virtual TPointF ScreenToLocal(const TPointF& P) = 0;
  virtual TPointF LocalToScreen(const TPointF& P) = 0;
  // A redraw request.
  virtual void NeedRender() = 0;
};

// The position objects of 3D controls (the axes, published by TPosition3D, reach property
// paths such as "Position.X"), with an Assign that scripts call.
class TControlPosition3D : public TPosition3D {
  FW_CLASS(TControlPosition3D, TPosition3D)

public:
  explicit TControlPosition3D(const TPoint3D& ADefaultValue = {}) : TPosition3D(ADefaultValue) {}
};

// "(x,y,z,w)" with the run-time's float text, as the "Quanternion" stream value holds it.
std::string QuaternionToText(const TQuaternion3D& AValue);
// Raises EConvertError for text that is not four finite numbers in parentheses. A zero
// quaternion reads as the identity.
TQuaternion3D TextToQuaternion(std::string_view AText);
// The row-vector rotation matrix of a quaternion: Create(axis, a) turns by +a about axis.
TMatrix3D QuaternionToRotationMatrix(const TQuaternion3D& AValue);

// The rotation step of RotationAngle: the change of an angle since ASaved, wrapped into
// [0, 360), turns AQuaternion about that axis (composed in the order applied); the angle is
// then read back wrapped. A whole-point change turns X, Y, Z in this order and calls
// AMatrixChanged once at the end. False when nothing turned.
bool AccumulateAxisRotation(TQuaternion3D& AQuaternion, TPoint3D& ASaved, TPosition3D& AAngles, int AAxis,
                            const std::function<void()>& AMatrixChanged);
bool AccumulateRotation(TQuaternion3D& AQuaternion, TPoint3D& ASaved, TPosition3D& AAngles,
                        const std::function<void()>& AMatrixChanged);

// Moves on with every change that can move what a pick may hit (a matrix, a size, a child
// joining or leaving, vertices written): a box kept for picking holds while it stays.
uint64_t PickGeometryStamp();
void PickGeometryChanged();

// While a proxy lends its place to the controls it shows, their matrices are not where they
// stand: a box made then is not kept. A TPickPlacesLent lends for its lifetime.
bool PickPlacesLent();
class TPickPlacesLent {
public:
  TPickPlacesLent();
  ~TPickPlacesLent();
  TPickPlacesLent(const TPickPlacesLent&) = delete;
  TPickPlacesLent& operator=(const TPickPlacesLent&) = delete;
};

// The nearest of hits offered one by one: only a strictly nearer hit replaces the kept one, so
// the first of equal hits stays.
struct TNearestHit {
  explicit TNearestHit(float ALimit = std::numeric_limits<float>::infinity()) : Distance(ALimit) {}
  bool Offer(float ADistance) {
    if (!(ADistance < Distance)) return false;
    Distance = ADistance;
    Found = true;
    return true;
  }
  float Distance;
  bool Found = false;
};

// A ray made ready for a walk over boxes kept four to a block, as TPickChildren keeps them: per
// axis its start, its inverse direction, the offsets in a block of the side it enters by and the
// side it leaves by, and whether it runs along the axis at all (as TRayBoxTest reads it: across
// an axis only its start is tested).
struct TBoxWalkRay {
  TBoxWalkRay() = default;
  TBoxWalkRay(const TPoint3D& AStart, const TPoint3D& ADir);
  float Pos[3] = {0, 0, 0};
  float Inverse[3] = {0, 0, 0};
  uint8_t Enter[3] = {0, 0, 0};
  uint8_t Leave[3] = {0, 0, 0};
  bool Along[3] = {false, false, false};
};

// One pick over a scene: the point, the projection being picked, the nearest hit offered so
// far, and the ray through the point, made once per viewport and context. Controls that are
// not 3D are asked through AAskOther (their ObjectAtPoint or drop-target search).
class TPickQuery {
public:
  using TAsk = std::function<IControl*(IControl*)>;
  TPickQuery(const TPointF& APoint, TProjection AProjection, const TAsk& AAskOther, float ANearest = 65535)
      : FPoint(APoint), FProjection(AProjection), FNearest(ANearest), FAskOther(AAskOther) {}
  const TPointF& GetPoint() const { return FPoint; }
  TProjection GetProjection() const { return FProjection; }
  float GetNearest() const { return FNearest; }
  // A hit ADistance away: true, and the nearest from now on, when nearer than all before, or as
  // near as the nearest taken since the query began or last turned Fresh. The walks that offer
  // hits ask the children last first, so of equal hits the later offered is the one lower in
  // the tree (the lowest index): it wins, as ObjectAtPoint's rule says.
  bool Offer(float ADistance);
  // A hit that must be nearer than the nearest so far by more than rounding, because it may be
  // the same triangle as that one reached another way: true, and the nearest from now on.
  bool OfferNearer(float ADistance);
  // The hits taken so far come before whatever is offered next: an equal hit no longer replaces
  // them. A walk that asks objects first first (RayCastIntersect's) turns each one's ask Fresh.
  void Fresh() { FTaken = false; }
  // The absolute ray of the projection being picked through the point, as AControl's
  // viewport and context cast it; false without a context.
  bool Ray(const TControl3D& AControl, TVector3D& APos, TVector3D& ADir);
  // Whether that ray meets the absolute box ABox (with a little slack).
  bool Meets(const TControl3D& AControl, const TBoundingBox& ABox);
  // That ray made ready for boxes grown by GrownForRay; null without a context.
  const TRayBoxTest* BoxTest(const TControl3D& AControl);
  // That ray made ready for a walk over kept boxes; null without a context.
  const TBoxWalkRay* WalkRay(const TControl3D& AControl);
  IControl* AskOther(IControl* AControl) const { return FAskOther(AControl); }

private:
  TPointF FPoint;
  TProjection FProjection;
  float FNearest;
  bool FTaken = false;
  const TAsk& FAskOther;
  IViewport3D* FRayViewport = nullptr;
  TContext3D* FRayContext = nullptr;
  bool FHasRay = false;
  TVector3D FRayPos, FRayDir;
  TRayBoxTest FBoxTest;
  TBoxWalkRay FWalkRay;
};

// An object's children as a pick asks them, in one array: each with its 3D control or else its
// IControl, the box around all that it and its tree may hit and the projections there. Made
// again when the children or the pick stamp change, so that a pick over thousands of children
// tests boxes in a row and asks only those the ray meets. The boxes lie apart from the entries,
// four to a block, each bound of the four side by side: a walk tests four boxes at once and
// reads nothing else.
class TPickChildren {
public:
  // A tree holding a control that is no 3D control: it is asked in every projection.
  static constexpr uint8_t OtherBit = 0x80;
  static constexpr size_t None = size_t(-1);
  struct TEntry {
    TControl3D* Control3D = nullptr;
    IControl* Control = nullptr;
    // TControl3D::ProjectionBit of each control of the tree, OtherBit for a control not 3D.
    uint8_t Projections = 0;
    // Whether its box is kept (grown by GrownForRay); when not, the tree is always asked and the
    // box kept for it is all space.
    bool Boxed = false;
  };
  const std::vector<TEntry>& Of(const TFwObject& AParent);
  // Of all the entries, as Of last made them.
  uint8_t Projections() const { return FProjections; }
  // The entries of children that are controls but not 3D ones, in order, as Of last made them.
  const std::vector<size_t>& Others() const { return FOthers; }
  // Calls AAsk(entry) for each entry that may answer AQuery (last first, or first first): of
  // its projection or holding a control that is not 3D, and met by the ray where boxed.
  template <class F>
  void AskMet(const TFwObject& AParent, TPickQuery& AQuery, bool ALastFirst, const F& AAsk);

  // The index of the entry nearest AFrom, from AFrom on (down, when ALastFirst), whose kept box
  // ARay meets; None when none does. AFrom past the entries starts at the last one going down.
  size_t NextMet(const TBoxWalkRay& ARay, size_t AFrom, bool ALastFirst) const;

private:
  void Make(const TFwObject& AParent, uint64_t AStamp);
  static void Bound(TEntry& AEntry, size_t AIndex, std::vector<float>& ABlocks);

  std::vector<TEntry> FEntries;
  // The kept boxes: a block of 24 floats for each four entries, the lows of X, Y, Z and then the
  // highs, four of each. Lanes past the entries hold an empty box.
  std::vector<float> FBlocks;
  uint64_t FChildrenStamp = 0;  // of the children the entries were made of
  std::vector<size_t> FFollowClock;  // entries whose box is made again at every pick
  std::vector<size_t> FOthers;
  uint64_t FStamp = 0;
  bool FMade = false;
  uint8_t FProjections = 0;
};

using TRenderEvent = TEvent<void(TObject* Sender, TContext3D* Context)>;
// Mouse events of 3D controls: X, Y local to the viewport, and the absolute pick ray.
using TMouseEvent3D = TEvent<void(TObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y,
                                  TVector3D RayPos, TVector3D RayDir)>;
using TMouseMoveEvent3D =
    TEvent<void(TObject* Sender, TShiftState Shift, float X, float Y, TVector3D RayPos, TVector3D RayDir)>;
// Drag events of 3D controls: Point is where the pick ray under the mouse meets the control,
// in absolute space.
using TDragEnterEvent3D = TEvent<void(TObject* Sender, const TDragObject& Data, const TPoint3D& Point)>;
using TDragOverEvent3D =
    TEvent<void(TObject* Sender, const TDragObject& Data, const TPoint3D& Point, TDragOperation& Operation)>;
using TDragDropEvent3D = TDragEnterEvent3D;

class TControl3D : public TFwObject, public IControl {
  FW_CLASS(TControl3D, TFwObject)

public:
  explicit TControl3D(TComponent* AOwner);
  ~TControl3D() override;

  void BeforeDestruction() override;
  void DefineProperties(TFiler* Filer) override;

  // IControl. ObjectAtPoint: the children, last first (every one is asked; the lowest index
  // that answers wins), else this control when its pick ray through P hits it nearer than
  // the global pick distance, for the global pick projection. ScreenToLocal: the viewport's.
  TFwObject* GetObject() override { return this; }
  bool GetVisible() const override { return FVisible; }
  IControl* ObjectAtPoint(const TPointF& P) override;
  // As ObjectAtPoint, asking the children for their drop targets.
  IControl* FindTarget(const TPointF& P, const TDragObject& AData) override;
  TPointF ScreenToLocal(const TPointF& P) const override;
  void MouseDown(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  void MouseMove(TShiftState Shift, float X, float Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  void MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) override;
  // OnClick for the left button, but not for the release of a double click's second press.
  void MouseClick(TMouseButton Button, TShiftState Shift, float X, float Y) override;
  void DblClick() override;
  void MouseEnter() override;
  void MouseLeave() override;
  void KeyDown(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) override;
  void DragEnter(const TDragObject& Data, const TPointF& P) override;
  void DragOver(const TDragObject& Data, const TPointF& P, TDragOperation& Operation) override;
  void DragDrop(const TDragObject& Data, const TPointF& P) override;
  void DragLeave() override;
  void DragEnd() override;

  // The framework's mouse, key and drag events, fired as the form routes its input (see
  // framework/gui/Form.h) to the control that the viewport's pick answers.
  TMouseEvent3D OnMouseDown;
  TMouseMoveEvent3D OnMouseMove;
  TMouseEvent3D OnMouseUp;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TDragEnterEvent3D OnDragEnter;
  TDragOverEvent3D OnDragOver;
  TDragDropEvent3D OnDragDrop;
  TNotifyEvent OnDragEnd;
  TNotifyEvent OnDragLeave;

  // Transform objects, owned by the control; setting copies the point (with notification).
  TPosition3D* GetPosition() const { return FPosition.get(); }
  void SetPosition(TPosition3D* Value);
  TPosition3D* GetRotationAngle() const { return FRotationAngle.get(); }
  void SetRotationAngle(TPosition3D* Value);
  TPosition3D* GetScale() const { return FScale.get(); }
  void SetScale(TPosition3D* Value);
  TPosition3D* GetRotationCenter() const { return FRotationCenter.get(); }
  void SetRotationCenter(TPosition3D* Value);

  // The stored rotation. SetQuaternion stores it as given and rebuilds the local matrix (the
  // reset rule still applies when all angles are near zero).
  const TQuaternion3D& GetQuaternion() const { return FQuaternion; }
  void SetQuaternion(const TQuaternion3D& Value);
  // For the engine's own matrix routines, which write these without any rebuild.
  void SetQuaternionNoChange(const TQuaternion3D& Value) { FQuaternion = Value; }
  const TPoint3D& GetSavedRotationAngle() const { return FSavedRotationAngle; }
  void SetSavedRotationAngle(const TPoint3D& Value) { FSavedRotationAngle = Value; }
  const TMatrix3D& GetLocalMatrix() const { return FLocalMatrix; }
  // Stores the matrix as it is and marks the absolute matrices (no repaint, no list rebuild).
  void SetLocalMatrix(const TMatrix3D& Value);

  // Rebuilds the local matrix from Position, the quaternion (with RotationCenter) and Scale,
  // marks the absolute matrices, rebuilds the rendering list and repaints. Nothing while the
  // control is being destroyed.
  virtual void MatrixChanged(TObject* Sender);
  // No rotation: identity quaternion, zero saved and shown angles, then MatrixChanged.
  virtual void ResetRotationAngle();
  // Marks the absolute matrices of this control and of its 3D descendants.
  void RecalcAbsolute();

  const TMatrix3D& GetAbsoluteMatrix() const;
  const TMatrix3D& GetInvertAbsoluteMatrix() const;
  // The control's origin in absolute space (W = 1).
  TVector3D GetAbsolutePosition() const;
  // Moves the control so that its origin lies at the absolute point AValue (divided by W).
  void SetAbsolutePosition(const TVector3D& AValue);
  // Unit directions of the local X, Y and Z axes in absolute space (W = 0).
  TVector3D GetAbsoluteLeft() const;
  TVector3D GetAbsoluteUp() const;
  TVector3D GetAbsoluteDirection() const;
  // Homogeneous transforms with W as given (W = 1 for points, 0 for directions).
  TVector3D AbsoluteToLocalVector(const TVector3D& AValue) const;
  TVector3D LocalToAbsoluteVector(const TVector3D& AValue) const;
  // Directions: W is taken as 0.
  TVector3D AbsoluteToLocalDirection(const TVector3D& AValue) const;
  TVector3D LocalToAbsoluteDirection(const TVector3D& AValue) const;
  TPoint3D AbsoluteToLocal(const TPoint3D& AValue) const;
  TPoint3D LocalToAbsolute(const TPoint3D& AValue) const;
  // The size box (±Width/2, ±Height/2, ±Depth/2) and the box around its eight corners in
  // absolute space.
  TBoundingBox GetLocalBounds() const;
  TBoundingBox GetGlobalBounds() const;

  // Size. The setters call Resize3D and repaint when the value changes.
  float GetWidth() const { return FWidth; }
  virtual void SetWidth(float Value);
  float GetHeight() const { return FHeight; }
  virtual void SetHeight(float Value);
  float GetDepth() const { return FDepth; }
  virtual void SetDepth(float Value);

  bool GetOpaque() const { return FOpaque; }
  void SetOpaque(bool Value);
  float GetOpacity() const { return FOpacity; }
  // Clamped to [0, 1]; NaN reads as 1.
  void SetOpacity(float Value);
  // Opacity times the absolute opacity of the 3D parent.
  float GetAbsoluteOpacity() const;
  virtual void SetVisible(bool Value);
  bool GetHitTest() const { return FHitTest; }
  void SetHitTest(bool Value) { FHitTest = Value; }
  bool GetLocked() const { return FLocked; }
  void SetLocked(bool Value) { FLocked = Value; }
  bool GetDesignLocked() const { return FDesignLocked; }
  void SetDesignLocked(bool Value) { FDesignLocked = Value; }
  TProjection GetProjection() const { return FProjection; }
  virtual void SetProjection(TProjection Value);
  bool GetTwoSide() const { return FTwoSide; }
  void SetTwoSide(bool Value);
  bool GetZWrite() const { return FZWrite; }
  void SetZWrite(bool Value);

  // The viewport the control lies in (through its parents) and that viewport's context.
  IViewport3D* GetViewport() const { return FViewport; }
  TContext3D* GetContext() const;
  // Sets the viewport of this control and of its 3D descendants.
  virtual void SetNewViewport(IViewport3D* AViewport);

  // Repaint requests are held back while updating.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  bool IsUpdating() const { return FUpdating > 0; }
  // Asks the viewport for a redraw.
  void Repaint();

  // Draws the control with its context: Render, OnRender, then the children (RenderChildren).
  // Nothing without a context.
  void RenderInternal();
  // The control's own drawing; nothing here.
  virtual void Render() {}
  const TRenderEvent& GetOnRender() const { return FOnRender; }
  void SetOnRender(const TRenderEvent& Value) { FOnRender = Value; }

  // The direct 3D children to draw in RenderChildren: opaque ones first, each group in child
  // order.
  const std::vector<TControl3D*>& GetRenderingList() const { return FRenderingList; }
  void RebuildRenderingList();
  void ClearRenderingList() {
    FRenderingList.clear();
    FRenderingListFlat = false;
  }
  // How many children rebuilds of these lists have visited while a TCounting lives, in all controls.
  static uint64_t RenderingListRebuildVisits();
  // How many entries the searches for a leaving child in these lists have visited while a TCounting lives.
  static uint64_t RenderingListSearchSteps();

  // How many controls RecalcAbsolute has marked while a TCounting lives (work a test can count).
  static uint64_t AbsoluteMarks();

  // Ray cast in local space; the hit is answered in absolute space. The default hits the size
  // box (the nearest face in front of the ray start, or the exit face from inside).
  bool RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection);
  // Whether the control takes hits: at run time AHitTest when it draws there (DrawsAtRunTime
  // or an OnRender handler), so that an object nobody sees never takes the click of what lies
  // behind it; at design time when it is visible, not locked and not design-locked. HitTest
  // itself keeps its value either way.
  virtual bool CheckHitTest(bool AHitTest) const;

  // The pick of this control and its tree under AQuery's point: the children, last first
  // (every one is asked; the nearest hit wins, the lowest index among equals), else this
  // control when its ray cast is hit nearer than AQuery's nearest hit so far. A control whose
  // pick box the ray misses answers nothing without asking its tree.
  IControl* Pick(TPickQuery& AQuery);
  // Pick without testing this control's own pick box first (its entry in its parent's array
  // has been tested).
  IControl* PickTree(TPickQuery& AQuery);
  // Whether this control's own ray cast meets all that its children draw (a model's picture):
  // it is then asked also when a child was hit, and answers when it is hit nearer than that
  // child (a part in front that takes no hits itself stands for it).
  virtual bool PickCoversChildren() const { return false; }
  // The absolute box around all that a pick of this control and its tree may hit, and the
  // projections (ProjectionBit) of the controls there joined to AProjections; false when not known, and the tree is
  // then always asked.
  virtual bool GetPickBounds(TBoundingBox& ABox, uint8_t& AProjections) { return false; }
  static uint8_t ProjectionBit(TProjection AProjection) { return uint8_t(1u << unsigned(AProjection)); }
  // Whether the box of GetPickBounds follows the clock, made again at every call.
  virtual bool GetPickBoundsFollowClock() const { return false; }
  // The children as a pick asks them.
  const std::vector<TPickChildren::TEntry>& GetPickChildren() { return FPickChildren.Of(*this); }
  // TPickChildren::AskMet over the children.
  template <class F>
  void AskPickChildren(TPickQuery& AQuery, bool ALastFirst, const F& AAsk) {
    FPickChildren.AskMet(*this, AQuery, ALastFirst, AAsk);
  }
  // ProjectionBit of this control and every control below it, OtherBit for one not 3D.
  uint8_t GetTreeProjections() {
    FPickChildren.Of(*this);
    return uint8_t(ProjectionBit(FProjection) | FPickChildren.Projections());
  }

  // Where a pick begun at one control (ObjectAtPoint, FindTarget) starts and leaves its nearest
  // hit distance, and the projection it picks: a pass that asks controls one by one shares them.
  static float GetGlobalDistance();
  static void SetGlobalDistance(float Value);
  static TProjection GetGlobalProjection();
  static void SetGlobalProjection(TProjection Value);

  // Fetches into the cache, without waiting, what the last draw of this control read: a render
  // list calls it an entry ahead. In a scene of thousands the objects one draw reads lie far
  // apart, and each cold one stalled the draw.
  void PrefetchDraw() const noexcept {
    for (const uintptr_t at : FDrawTouches) {
      if (at == 0) return;
      for (uintptr_t line = 0; line < DrawTouchLines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(at + 64 * line));
    }
  }
  // The record PrefetchDraw reads, for a render list to fetch an entry further ahead.
  void PrefetchDrawTouches() const noexcept {
    __builtin_prefetch(FDrawTouches);
    __builtin_prefetch(reinterpret_cast<const char*>(FDrawTouches) + sizeof(FDrawTouches) - 1);
  }

protected:
  static constexpr int DrawTouchCount = 12;
  static constexpr int DrawTouchLines = 4;  // the first lines of each object: its hot fields lie there
  // Where the objects the last draw read lie, up to the first 0: addresses, not pointers, only
  // ever prefetched (an object freed since costs a wasted fetch, no fault).
  uintptr_t FDrawTouches[DrawTouchCount] = {};

  // Called instead of OnRender when OnRender holds a handler of the control's own that cannot
  // free it, and answers true: no watch of the control and no hold of the handler per draw.
  virtual bool RenderOwnHandler(TContext3D*) { return false; }
  // Rotation handlers of RotationAngle: the whole point, and one axis.
  virtual void RotationChanged(TObject* Sender);
  virtual void RotationXChanged(TObject* Sender);
  virtual void RotationYChanged(TObject* Sender);
  virtual void RotationZChanged(TObject* Sender);
  // After Width, Height or Depth changed.
  virtual void Resize3D() {}
  virtual void RenderChildren();
  // False for what draws nothing of its own at run time (lights, cameras, dummies).
  virtual bool DrawsAtRunTime() const { return true; }
  virtual bool DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection);
  // Fills the absolute pick ray through the viewport point P (local to the viewport).
  // False when there is no context to ask.
  virtual bool PickRay(const TPointF& P, TVector3D& RayPos, TVector3D& RayDir);
  // Where the pick ray through the form point P meets the control (absolute), else the ray's
  // start.
  TPoint3D DragPoint(const TPointF& P);

  void DoAddObject(TFwObject* AObject) override;
  void DoInsertObject(int Index, TFwObject* AObject) override;
  void DoRemoveObject(TFwObject* AObject) override;
  void ParentChanged() override;

  TControl3D* ParentControl3D() const;
  bool IsDesigning() const { return GetComponentState().Contains(csDesigning); }

  // Set and cleared as the control joins and leaves the viewport's tree, which frees it.
  IViewport3D* FViewport = nullptr;

private:
  friend class TProxyObject;

  TMatrix3D BuildLocalMatrix();
  // RecalcAbsolute for a place lent for one call: the pick stamp stays.
  void MarkAbsolute();
  // RenderInternal without the children: false when there is no context or OnRender freed the
  // control. A proxy walks its source's tree with it.
  bool RenderOwn();
  IControl* PickChildrenOrSelf(const TPointF& P, const std::function<IControl*(IControl*)>& AAskChild);
  TPickChildren FPickChildren;
  void RotateAxis(int AAxis);
  void ChildAdded(TFwObject* AObject);
  // Takes a leaving child out of FRenderingList, the list as a rebuild would leave it.
  void DropFromRenderingList(const TFwObject* AObject);

  TOwned<TControlPosition3D> FPosition;
  TOwned<TControlPosition3D> FRotationAngle;
  TOwned<TControlPosition3D> FScale;
  TOwned<TControlPosition3D> FRotationCenter;
  TQuaternion3D FQuaternion;
  TPoint3D FSavedRotationAngle;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  // What a draw reads of the control follows in declaration order, in three cache lines: a
  // frame of many controls reads each from memory.
  mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
  mutable bool FRecalcAbsolute = true;

  float FWidth = 1;
  float FHeight = 1;
  float FDepth = 1;
  bool FOpaque = false;
  float FOpacity = 1;
  bool FVisible = true;
  bool FHitTest = true;
  bool FLocked = false;
  bool FDesignLocked = false;
  TProjection FProjection = TProjection::Camera;
  bool FTwoSide = false;
  bool FZWrite = true;
  int FUpdating = 0;
  std::vector<TControl3D*> FRenderingList;
  TRenderEvent FOnRender;
  // The list is the one RebuildRenderingList makes of the children, so that a child added last
  // joins it without a rebuild.
  bool FRenderingListFlat = false;
  mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
};

template <class F>
void TPickChildren::AskMet(const TFwObject& AParent, TPickQuery& AQuery, bool ALastFirst, const F& AAsk) {
  const std::vector<TEntry>& entries = Of(AParent);
  const uint8_t want = uint8_t(TControl3D::ProjectionBit(AQuery.GetProjection()) | OtherBit);
  if (!(FProjections & want)) return;
  // A copy: an answer may cast another viewport's ray with the same query. Made at the first
  // boxed entry, as that entry's viewport casts it.
  TBoxWalkRay ray;
  bool rayAsked = false, hasRay = false;
  const size_t n = entries.size();
  for (size_t k = 0; k < n; ++k) {
    size_t i = ALastFirst ? n - 1 - k : k;
    if (hasRay) {
      // Most entries of a large scene are passed by their box alone. Entries and boxes are read
      // again after each answer, which may make them again (a nested pick of the same parent):
      // those past the end, made again shorter, are passed.
      i = NextMet(ray, i, ALastFirst);
      if (i == None || (!ALastFirst && i >= n)) break;
      k = ALastFirst ? n - 1 - i : i;
    }
    if (i >= entries.size()) continue;
    const TEntry& entry = entries[i];
    if (!(entry.Projections & want)) continue;
    if (entry.Boxed && !hasRay) {
      // Without a ray no boxed tree answers.
      if (rayAsked) continue;
      rayAsked = true;
      const TBoxWalkRay* made = AQuery.WalkRay(*entry.Control3D);
      if (!made) continue;
      ray = *made;
      hasRay = true;
      // This entry again, now by its box: k comes back to it (through a wrap at 0).
      --k;
      continue;
    }
    const TEntry asked = entry;
    AAsk(asked);
  }
}

}  // namespace quorvel
