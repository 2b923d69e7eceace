/*
 * Implements the camera control: it publishes its angle of view and target as properties and
 * starts at (0, 0, -5). It holds its target through a free notification, so the pointer is cleared
 * when the target is freed. It drops out of hit tests while its own viewport looks through it. It
 * builds the view matrix either toward the target or along its own direction.
 */
#include "framework/gui3d/Camera.h"

#include <cmath>

namespace quorvel {

FW_CLASS_IMPL(TCamera, "Fw.Controls3D")

void TCamera::Register(ClassBuilder<TCamera>& b) {
  b.Prop("AngleOfView", &Self::GetAngleOfView, &Self::SetAngleOfView)
      .Prop("Target", &Self::GetTarget, &Self::SetTarget)
      // The target is left to the engine camera's copy, which keeps its free notification.
      .Field("FAngleOfView", &Self::FAngleOfView);
}

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {
  const TPoint3D start(0, 0, -5);
  GetPosition()->SetDefaultValue(start);
  // Position and local matrix are both set from the same start point, so they agree without a
  // change notification being raised.
  GetPosition()->SetPointNoChange(start);
  // Not MatrixChanged: virtual calls wait for AfterConstruction.
  SetLocalMatrix(TMatrix3D::CreateTranslation(start));
}

void TCamera::SetAngleOfView(float Value) {
  if (FAngleOfView == Value) return;
  FAngleOfView = Value;
  Repaint();
}

void TCamera::SetTarget(TControl3D* Value) {
  if (FTarget == Value) return;
  // The old target's notification is withdrawn first, so freeing a former target later does not
  // reach this camera.
  if (FTarget) FTarget->RemoveFreeNotification(this);
  FTarget = Value;
  if (FTarget) FTarget->FreeNotification(this);
  Repaint();
}

void TCamera::Notification(TComponent* AComponent, TOperation Operation) {
  TControl3D::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FTarget) FTarget = nullptr;
}

bool TCamera::CheckHitTest(bool AHitTest) const {
  // The viewport's current camera is excluded from hit tests whatever AHitTest asks.
  if (FViewport && FViewport->GetCurrentCamera() == this) return false;
  return TControl3D::CheckHitTest(AHitTest);
}

TMatrix3D TCamera::GetCameraMatrix() const {
  const TPoint3D eye(GetAbsolutePosition());
  const TVector3D up = GetAbsoluteUp();
  const TPoint3D ownCeiling(-up.X, -up.Y, -up.Z);
  if (FTarget && FTarget != this) {
    const TPoint3D dir = TPoint3D(FTarget->GetAbsolutePosition()) - eye;
    // A target at the eye's own position (distance up to 1e-6) gives no direction, so it falls
    // through to the free-camera path below.
    if (dir.Length() > 1e-6f) {
      // A target straight above or below leaves no "up" to keep: take the camera's own.
      TPoint3D ceiling(0, -1, 0);
      // Fallback chain: world -Y, then the camera's own ceiling, then +Z. For example, dir (0, 5,
      // 0) normalizes to (0, 1, 0), which is parallel to (0, -1, 0), so the camera's own ceiling
      // is taken.
      if (ceiling.CrossProduct(dir.Normalize()).Length() < 1e-5f) ceiling = ownCeiling;
      if (ceiling.CrossProduct(dir.Normalize()).Length() < 1e-5f) ceiling = {0, 0, 1};
      return TMatrix3D::CreateLookAtDirRH(eye, dir, ceiling);
    }
  }
  // Free camera: it looks along its own absolute direction, with its own ceiling as up.
  const TVector3D d = GetAbsoluteDirection();
  return TMatrix3D::CreateLookAtDirRH(eye, {d.X, d.Y, d.Z}, ownCeiling);
}

}  // namespace quorvel
