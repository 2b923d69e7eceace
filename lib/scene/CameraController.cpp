/*
 * Moves a camera smoothly from mouse input: the controller is a dummy that the camera is parented
 * to and aims at, so turning or moving the controller orbits the camera. Mouse and wheel handlers
 * of a taken-over viewport add to impulses (rotation in X, up/down in Y, zoom in Z, plus a
 * separate shift vector). On each timer tick DoTimerStep feeds every active impulse through
 * StepAxis, which limits and shrinks it and turns what it removed into movement scaled by the
 * elapsed time. Rotation turns the controller about Y, up/down and zoom move the camera's local Y
 * and Z, and shifts move the controller along the camera's axes. OnBeforeModify and OnAfterModify
 * bracket each axis step, and because they may free objects, the step watches what it uses.
 */
#include "lib/scene/CameraController.h"

#include "framework/rtl/Units.h"

#include <cmath>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Context3D.h"
#include "framework/rtl/Finally.h"
#include "lib/scene/Viewport.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelSmoothCameraController, "Quorvel.Camera")
void TQuorvelSmoothCameraController::Register(ClassBuilder<TQuorvelSmoothCameraController>& b) {
  // Index 0 (Rotate) maps to a vector's X, 1 (UpAndDown) to its Y and 2 (Zoom) to its Z; each
  // Limit pair is a range whose X is the minimum and Y the maximum, which is how StepAxis clamps
  // to it.
  b.Prop("Types", &Self::GetTypes, &Self::SetTypes)
      .Prop("ImpulseLimitRotate", &Self::GetAxis<&Self::FImpulseLimit, 0>, &Self::SetAxis<&Self::FImpulseLimit, 0>)
      .Prop("ImpulseLimitUpAndDown", &Self::GetAxis<&Self::FImpulseLimit, 1>, &Self::SetAxis<&Self::FImpulseLimit, 1>)
      .Prop("ImpulseLimitZoom", &Self::GetAxis<&Self::FImpulseLimit, 2>, &Self::SetAxis<&Self::FImpulseLimit, 2>)
      .Prop("IntensityRotate", &Self::GetAxis<&Self::FIntensity, 0>, &Self::SetAxis<&Self::FIntensity, 0>)
      .Prop("IntensityUpAndDown", &Self::GetAxis<&Self::FIntensity, 1>, &Self::SetAxis<&Self::FIntensity, 1>)
      .Prop("IntensityZoom", &Self::GetAxis<&Self::FIntensity, 2>, &Self::SetAxis<&Self::FIntensity, 2>)
      .Prop("DampingRotate", &Self::GetAxis<&Self::FDamping, 0>, &Self::SetAxis<&Self::FDamping, 0>)
      .Prop("DampingUpAndDown", &Self::GetAxis<&Self::FDamping, 1>, &Self::SetAxis<&Self::FDamping, 1>)
      .Prop("DampingZoom", &Self::GetAxis<&Self::FDamping, 2>, &Self::SetAxis<&Self::FDamping, 2>)
      .Prop("LimitRotationMin", &Self::GetBound<&Self::FLimitX, false>, &Self::SetBound<&Self::FLimitX, false>)
      .Prop("LimitRotationMax", &Self::GetBound<&Self::FLimitX, true>, &Self::SetBound<&Self::FLimitX, true>)
      .Prop("LimitUpAndDownMin", &Self::GetBound<&Self::FLimitY, false>, &Self::SetBound<&Self::FLimitY, false>)
      .Prop("LimitUpAndDownMax", &Self::GetBound<&Self::FLimitY, true>, &Self::SetBound<&Self::FLimitY, true>)
      .Prop("LimitZoomMin", &Self::GetBound<&Self::FLimitZ, false>, &Self::SetBound<&Self::FLimitZ, false>)
      .Prop("LimitZoomMax", &Self::GetBound<&Self::FLimitZ, true>, &Self::SetBound<&Self::FLimitZ, true>)
      .Prop("ShiftImpulseLimit", &Self::GetShiftImpulseLimit, &Self::SetShiftImpulseLimit)
      .Prop("ShiftDamping", &Self::GetShiftDamping, &Self::SetShiftDamping)
      .Prop("ShiftIntensity", &Self::GetShiftIntensity, &Self::SetShiftIntensity)
      .Prop("Camera", &Self::GetCamera, &Self::SetCamera)
      .Prop("Viewport", &Self::GetViewport3D, &Self::SetViewport3D)
      .Prop("ShowController", &Self::GetShowController, &Self::SetShowController)
      .Prop("Interval", &Self::GetInterval, &Self::SetInterval)
      .Prop("Enabled", &Self::GetEnabled, &Self::SetEnabled)
      .Prop("OnBeforeModify", [](const Self* c) { return c->OnBeforeModify; },
            [](Self* c, const TOnCameraControllerEvent& e) { c->OnBeforeModify = e; })
      .Prop("OnAfterModify", [](const Self* c) { return c->OnAfterModify; },
            [](Self* c, const TOnCameraControllerEvent& e) { c->OnAfterModify = e; });
}

TQuorvelSmoothCameraController::TQuorvelSmoothCameraController(TComponent* AOwner) : TDummy(AOwner) {
  // Bound once here, so Release can recognize them with SameMethod on the viewport.
  FOnInternalMouseDown = TMouseEvent::Method(this, &Self::DoMouseDown);
  FOnInternalMouseUp = TMouseEvent::Method(this, &Self::DoMouseUp);
  FOnInternalMouseMove = TMouseMoveEvent::Method(this, &Self::DoMouseMove);
  FOnInternalMouseWheel = TMouseWheelEvent::Method(this, &Self::DoMouseWheel);
  // The timer belongs to the controller and is not streamed; it drives DoTimerStep.
  FTimer = New<TTimer>(this);
  FTimer->SetStored(false);
  FTimer->SetInterval(33);
  FTimer->SetOnTimer(TNotifyEvent::Method(this, &Self::DoTimerStep));
  // Measures the time between steps; DoTimerStep reads it and restarts it.
  FStopWatch = TStopwatch::StartNew();
  // The viewport took its mouse handlers with it.
  FViewport.OnFree([this](TObject*) { Release(nullptr); });
}

TQuorvelSmoothCameraController::~TQuorvelSmoothCameraController() = default;

void TQuorvelSmoothCameraController::BeforeDestruction() {
  // The viewport gets its own handlers back before the controller goes, so it no longer calls into
  // it.
  if (FViewport) {
    Release(FViewport);
    FViewport = nullptr;
  }
  FCamera = nullptr;
  if (FTimer) {
    FTimer->SetEnabled(false);
    FreeQuietlyAndNil(FTimer, "camera controller timer");
  }
  TDummy::BeforeDestruction();
}

void TQuorvelSmoothCameraController::Notification(TComponent* AComponent, TOperation Operation) {
  TDummy::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // With the timer gone elsewhere, the Interval and Enabled accessors fall back to 0 and false,
  // and their setters do nothing.
  if (AComponent == FTimer) FTimer = nullptr;
}

void TQuorvelSmoothCameraController::SetCamera(TCamera* Value) {
  FCamera = Value;
  if (!Value) return;
  // Parenting to the controller and aiming at it makes every move of the controller carry the
  // camera around that point.
  Value->SetParent(this);
  Value->SetTarget(this);
  // A camera at the origin would sit on the point it orbits, so it is moved back to (0,-10,-25).
  if (Point3DIsZero(Value->GetPosition()->GetPoint(), 1e-7f)) Value->GetPosition()->SetPoint({0, -10, -25});
}

void TQuorvelSmoothCameraController::SetViewport3D(TControl* Value) {
  // Setting the same viewport again returns early; otherwise TakeOver would save the internal
  // handlers as the stored ones.
  if (Value && !Value->Is<TQuorvelViewport>()) return;
  if (Value == FViewport) return;
  if (FViewport) Release(FViewport);
  FViewport = Value;
  if (FViewport) TakeOver(FViewport);
}

void TQuorvelSmoothCameraController::TakeOver(TControl* AViewport) {
  // The handlers are saved before they are replaced, so the application's handlers are kept and
  // forwarded.
  FOnStoredMouseDown = AViewport->OnMouseDown;
  FOnStoredMouseUp = AViewport->OnMouseUp;
  FOnStoredMouseMove = AViewport->OnMouseMove;
  FOnStoredMouseWheel = AViewport->OnMouseWheel;
  AViewport->OnMouseDown = FOnInternalMouseDown;
  AViewport->OnMouseUp = FOnInternalMouseUp;
  AViewport->OnMouseMove = FOnInternalMouseMove;
  AViewport->OnMouseWheel = FOnInternalMouseWheel;
}

void TQuorvelSmoothCameraController::Release(TControl* AViewport) {
  // A handler the application put in place after the take-over stays; a freed viewport (nil)
  // took all of them with it.
  if (AViewport) {
    // Restored only where the internal handler is still in place, matched by SameMethod.
    if (AViewport->OnMouseDown.SameMethod(FOnInternalMouseDown)) AViewport->OnMouseDown = FOnStoredMouseDown;
    if (AViewport->OnMouseUp.SameMethod(FOnInternalMouseUp)) AViewport->OnMouseUp = FOnStoredMouseUp;
    if (AViewport->OnMouseMove.SameMethod(FOnInternalMouseMove)) AViewport->OnMouseMove = FOnStoredMouseMove;
    if (AViewport->OnMouseWheel.SameMethod(FOnInternalMouseWheel)) AViewport->OnMouseWheel = FOnStoredMouseWheel;
  }
  FOnStoredMouseDown.Clear();
  FOnStoredMouseUp.Clear();
  FOnStoredMouseMove.Clear();
  FOnStoredMouseWheel.Clear();
}

uint32_t TQuorvelSmoothCameraController::GetInterval() const { return FTimer ? FTimer->GetInterval() : 0; }

void TQuorvelSmoothCameraController::SetInterval(uint32_t Value) {
  if (FTimer) FTimer->SetInterval(Value);
}

bool TQuorvelSmoothCameraController::GetEnabled() const { return FTimer && FTimer->GetEnabled(); }

void TQuorvelSmoothCameraController::SetEnabled(bool Value) {
  // Setting the same value returns early. Enabling restarts the stopwatch, so the first step does
  // not count the time the timer was off.
  if (!FTimer || FTimer->GetEnabled() == Value) return;
  FTimer->SetEnabled(Value);
  if (Value) {
    FStopWatch.Reset();
    FStopWatch.Start();
  }
}

void TQuorvelSmoothCameraController::AddImpulse(const TPointF& AOfs) {
  FImpulse.X += AOfs.X;
  // Both Y entry points negate their input: a mouse moving down the screen (positive delta) gives
  // a negative up/down impulse.
  FImpulse.Y -= AOfs.Y;
}

void TQuorvelSmoothCameraController::AddXImpulse(float AAngle) { FImpulse.X += AAngle; }

void TQuorvelSmoothCameraController::AddYImpulse(float AAngle) { FImpulse.Y -= AAngle; }

void TQuorvelSmoothCameraController::Zoom(float AStrength) { FImpulse.Z += AStrength; }

void TQuorvelSmoothCameraController::Shift(const TPoint3D& AOfs) { FShiftImpulse = FShiftImpulse + AOfs; }

bool TQuorvelSmoothCameraController::StepAxis(TQuorvelSmoothCameraControlType AType, float& AImpulse, float& AValue,
                                              float ALimit, float ADamping, float AIntensity, const TPointF& ARange,
                                              bool AWrap) {
  // AImpulse is one of this controller's fields: a handler that frees the controller ends here.
  const TWatched<TQuorvelSmoothCameraController> self(this);
  OnBeforeModify(this, AType, AValue);
  if (!self) return false;
  // s keeps the impulse's sign, so the step moves the value in the direction of the impulse.
  const float s = AImpulse > 0 ? 1.0f : AImpulse < 0 ? -1.0f : 0.0f;
  if (std::fabs(AImpulse) > ALimit) AImpulse = s * ALimit;
  // ln 0 is -inf, and 0 × -inf is NaN.
  const float dec = AImpulse == 0 ? 0.0f : s * std::log(std::fabs(AImpulse)) * ADamping;
  AImpulse -= dec;
  // Example: impulse 5, limit 10, damping 0.5, intensity×dt 1: dec = ln 5 × 0.5 ≈ 0.805, the
  // impulse becomes ≈ 4.195 and the value grows by √0.805 ≈ 0.897.
  float value = AValue + s * AIntensity * std::sqrt(std::fabs(dec));
  if (AWrap) {
    // Wrapping maps the angle into [0,360): 370 becomes 10, and -30 stays -30 after the trunc and
    // then becomes 330, before the range clamp.
    value -= std::trunc(value / 360) * 360;
    if (value < 0) value += 360;
  }
  AValue = ClampSingle(value, ARange.X, ARange.Y);
  OnAfterModify(this, AType, AValue);
  // False when a modify handler freed the controller; the caller must then touch no field.
  return bool(self);
}

void TQuorvelSmoothCameraController::DoTimerStep(TObject*) {
  // FIsUpdating keeps a tick that comes in while a step is still running from starting a second
  // step.
  if (!FCamera || FIsUpdating) return;
  // The modify handlers may free the controller, its camera or the viewport: what they freed is
  // neither written nor ended, and the step stops where it stands.
  const TWatched<TQuorvelSmoothCameraController> self(this);
  const TWatched<TControl> viewport(FViewport.get());
  if (viewport) viewport->BeginUpdate();
  BeginUpdate();
  FIsUpdating = true;
  auto done = Finally([&] {
    if (self) {
      FIsUpdating = false;
      EndUpdate();
    }
    if (viewport) viewport->EndUpdate();
  });
  // In seconds: a 33 ms gap gives 0.033, which scales each intensity so the speed per second does
  // not depend on the interval.
  const float dt = float(FStopWatch.GetElapsedMilliseconds()) / 1000.0f;
  FStopWatch.Reset();
  FStopWatch.Start();

  // shift starts at zero on each tick, so for a shift axis StepAxis returns just this tick's
  // movement, limited to ±1000 and not wrapped.
  TPoint3D shift;
  const TQuorvelSmoothCameraControlType shiftTypes[3] = {scctShiftX, scctShiftY, scctShiftZ};
  float* impulses[3] = {&FShiftImpulse.X, &FShiftImpulse.Y, &FShiftImpulse.Z};
  float* shifts[3] = {&shift.X, &shift.Y, &shift.Z};
  for (int i = 0; i < 3; ++i)
    if (FTypes.Contains(shiftTypes[i]) && std::fabs(*impulses[i]) >= FShiftDamping + 0.01f) {
      if (!StepAxis(shiftTypes[i], *impulses[i], *shifts[i], FShiftImpulseLimit, FShiftDamping,
                    FShiftIntensity * dt, {-1000, 1000}, false) ||
          !FCamera)
        return;
    }
  // The shift is taken along the camera's absolute left, up and direction axes and is added to the
  // controller's position, which carries the camera along.
  const TVector3D offset =
      FCamera->GetAbsoluteLeft() * shift.X + FCamera->GetAbsoluteDirection() * shift.Z + FCamera->GetAbsoluteUp() * shift.Y;
  GetPosition()->SetPoint(GetPosition()->GetPoint() + TPoint3D(offset.X, offset.Y, offset.Z));

  // Unlike the other axes, rotation needs an impulse of at least twice its damping (plus 0.01)
  // before it steps.
  if (FTypes.Contains(scctRotateY) && std::fabs(FImpulse.X) >= FDamping.X * 2 + 0.01f) {
    float angle = GetRotationAngle()->GetY();
    if (!StepAxis(scctRotateY, FImpulse.X, angle, FImpulseLimit.X, FDamping.X, FIntensity.X * dt, FLimitX, true))
      return;
    GetRotationAngle()->SetY(angle);
    // A handler may have cleared the camera while the controller survived, so the camera is
    // checked again before the next axes use it.
    if (!FCamera) return;
  }
  if (FTypes.Contains(scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f) {
    // Up/down and zoom move the camera within the controller's frame, toward or away from the
    // point it orbits.
    float y = FCamera->GetPosition()->GetY();
    if (!StepAxis(scctMoveY, FImpulse.Y, y, FImpulseLimit.Y, FDamping.Y, FIntensity.Y * dt, FLimitY, false) ||
        !FCamera)
      return;
    FCamera->GetPosition()->SetY(y);
  }
  if (FTypes.Contains(scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f) {
    float z = FCamera->GetPosition()->GetZ();
    if (!StepAxis(scctZoom, FImpulse.Z, z, FImpulseLimit.Z, FDamping.Z, FIntensity.Z * dt, FLimitZ, false) ||
        !FCamera)
      return;
    FCamera->GetPosition()->SetZ(z);
  }
}

void TQuorvelSmoothCameraController::DoMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, float X,
                                                 float Y) {
  FMouseMove = true;
  // The press anchors the first drag delta.
  FLastMousePos = TPointF(X, Y);
  FOnStoredMouseDown(Sender, Button, Shift, X, Y);
}

void TQuorvelSmoothCameraController::DoMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, float X,
                                               float Y) {
  FMouseMove = false;
  FOnStoredMouseUp(Sender, Button, Shift, X, Y);
}

void TQuorvelSmoothCameraController::DoMouseMove(TObject* Sender, TShiftState AShift, float X, float Y) {
  if (FMouseMove) {
    const TPointF delta(X - FLastMousePos.X, Y - FLastMousePos.Y);
    // A left drag feeds rotation and up/down. A right drag shifts: with Shift held it moves
    // sideways and vertically, otherwise sideways and forward, with the mouse moving up giving a
    // positive Z along the camera's direction.
    if (AShift.Contains(ssLeft))
      AddImpulse(delta);
    else if (AShift.Contains(ssRight))
      Shift(AShift.Contains(ssShift) ? TPoint3D(delta.X, delta.Y, 0) : TPoint3D(delta.X, 0, -delta.Y));
  }
  // Kept current on every move, so each delta counts only the distance since the last event.
  FLastMousePos = TPointF(X, Y);
  // The stored handlers are always forwarded, so the application still receives its mouse events.
  FOnStoredMouseMove(Sender, AShift, X, Y);
}

void TQuorvelSmoothCameraController::DoMouseWheel(TObject* Sender, TShiftState AShift, int32_t WheelDelta,
                                                  bool& Handled) {
  // A wheel delta of 120 adds a zoom impulse of 18, or 240 with Shift held.
  Zoom(float(WheelDelta) * (AShift.Contains(ssShift) ? 2.0f : 0.15f));
  // Handled is set before forwarding, so the stored handler sees true and may still change it.
  Handled = true;
  FOnStoredMouseWheel(Sender, AShift, WheelDelta, Handled);
}

void TQuorvelSmoothCameraController::Render() {
  // Drawn while designing, or at run time when ShowController is set.
  if (!FShowController && !IsDesigning()) return;
  TContext3D* ctx = GetContext();
  if (!ctx || !ctx->Valid()) return;
  // A broken gizmo must not stop the frame.
  try {
    // Two wire cubes at an eighth and a quarter of the dummy's size mark the point the camera
    // orbits.
    ctx->DrawCube({0, 0, 0}, {GetWidth() / 8, GetHeight() / 8, GetDepth() / 8}, 1, TAlphaColor(0xFFFFFFFF));
    ctx->DrawCube({0, 0, 0}, {GetWidth() / 4, GetHeight() / 4, GetDepth() / 4}, 1, TAlphaColor(0xFFFF0000));
  } catch (const std::exception&) {
  }
}

}  // namespace quorvel
