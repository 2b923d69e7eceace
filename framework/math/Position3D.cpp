/*
 * Implements the published point. Register exposes X, Y, Z, Point and Vector as properties, and
 * every setter compares before it stores, so a value that does not change raises no event.
 */
#include "framework/math/Position3D.h"

namespace quorvel {

FW_CLASS_IMPL(TPosition3D, "Fw.Types")

void TPosition3D::Register(ClassBuilder<TPosition3D>& b) {
  b.Prop("X", &Self::GetX, &Self::SetX)
      .Prop("Y", &Self::GetY, &Self::SetY)
      .Prop("Z", &Self::GetZ, &Self::SetZ)
      .Prop("Point", &Self::GetPoint, &Self::SetPoint)
      .Prop("Vector", &Self::GetVector, &Self::SetVector);
}

TPosition3D::TPosition3D(const TPoint3D& ADefaultValue) : FPoint(ADefaultValue), FDefaultValue(ADefaultValue) {}

void TPosition3D::SetPoint(const TPoint3D& AValue) {
  // Uses exact float equality on each axis, so setting the same point again raises nothing.
  if (FPoint.X == AValue.X && FPoint.Y == AValue.Y && FPoint.Z == AValue.Z) return;
  FPoint = AValue;
  if (OnChange) OnChange(this);
}

void TPosition3D::SetAxis(float TPoint3D::* AAxis, float AValue, const TChangeEvent& AAxisEvent) {
  if (FPoint.*AAxis == AValue) return;
  FPoint.*AAxis = AValue;
  // The axis event replaces OnChange rather than adding to it: with OnChangeX set, SetX(2) on a
  // point with X = 1 raises only OnChangeX.
  if (AAxisEvent)
    AAxisEvent(this);
  else if (OnChange)
    OnChange(this);
}

void TPosition3D::SetX(float AValue) { SetAxis(&TPoint3D::X, AValue, OnChangeX); }
void TPosition3D::SetY(float AValue) { SetAxis(&TPoint3D::Y, AValue, OnChangeY); }
void TPosition3D::SetZ(float AValue) { SetAxis(&TPoint3D::Z, AValue, OnChangeZ); }

bool TPosition3D::IsDefault() const {
  return FPoint.X == FDefaultValue.X && FPoint.Y == FDefaultValue.Y && FPoint.Z == FDefaultValue.Z;
}

}  // namespace quorvel
