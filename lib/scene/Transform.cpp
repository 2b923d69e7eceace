/*
 * Builds a scene node's local transform from a definition's matrix and property dictionary, and
 * writes both back. LoadFromDefinition first takes the whole matrix through
 * SetLocalTransformMatrix, which derives place, scale, quaternion and angles from it.
 * LoadPropertiesFromDefinition then reads each property, but only where DefinitionGives allows it.
 * A RotationAngle property reconciles the matrix's turn with the stored angles through
 * TakeTurnOfMatrix, then restores the matrix with RebuildLocalMatrixKeeping. StoreToDefinition
 * writes the local matrix and every property.
 */
#include "lib/scene/Transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/classes/StoredProperties.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"

#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/defs/DefWriteRoute.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

TQuaternion3D TurnOfMatrix(const TMatrix3D& AMatrix, const TPoint3D& AScale) {
  TPoint3D scale = ExtractScale(AMatrix);
  // A zero, negative or NaN row length cannot be divided out, so the plain extracted rotation is
  // used instead.
  if (!(scale.X > 0 && scale.Y > 0 && scale.Z > 0)) return ExtractRotation(AMatrix);
  if (AScale.X < 0) scale.X = -scale.X;
  if (AScale.Y < 0) scale.Y = -scale.Y;
  if (AScale.Z < 0) scale.Z = -scale.Z;
  // Dividing each row by its signed length moves a mirror into the scale. With AScale.X = -2 and a
  // row length of 2, row 0 is divided by -2, so the quaternion sees no reflection.
  return TQuaternion3D(TMatrix3D::CreateScaling(scale).Inverse() * AMatrix);
}

void TakeTurnOfMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, const TPoint3D& AScale, const TPoint3D& AAngles) {
  const TQuaternion3D ofMatrix = TurnOfMatrix(AMatrix, AScale);
  // Angles that are not finite, or are all within 1e-4 degrees of zero, count as no turn and give
  // the identity.
  const bool finite = std::isfinite(AAngles.X) && std::isfinite(AAngles.Y) && std::isfinite(AAngles.Z);
  const bool none = !finite || (std::fabs(AAngles.X) <= 1e-4f && std::fabs(AAngles.Y) <= 1e-4f && std::fabs(AAngles.Z) <= 1e-4f);
  // The turn of the angles as the framework makes it from none.
  constexpr float kRad = std::numbers::pi_v<float> / 180;
  // The three axis turns are composed as X, then Y, then Z.
  const TQuaternion3D ofAngles =
      none ? TQuaternion3D::Identity()
           : TQuaternion3D(TPoint3D(1, 0, 0), AAngles.X * kRad) * TQuaternion3D(TPoint3D(0, 1, 0), AAngles.Y * kRad) *
                 TQuaternion3D(TPoint3D(0, 0, 1), AAngles.Z * kRad);
  const TPoint3D axis = ofMatrix.ImagPart;
  // A quaternion whose imaginary part is zero (within 1e-5) is the identity turn, whatever its
  // real part's sign.
  const bool turned = std::fabs(axis.X) > 1e-5f || std::fabs(axis.Y) > 1e-5f || std::fabs(axis.Z) > 1e-5f;
  // q and -q are the same turn. The sign of the 4D dot product flips the matrix's quaternion onto
  // the angles' side, so the components can be compared directly.
  const float sign = ofMatrix.RealPart * ofAngles.RealPart + axis.X * ofAngles.ImagPart.X + axis.Y * ofAngles.ImagPart.Y +
                                 axis.Z * ofAngles.ImagPart.Z < 0
                         ? -1.0f
                         : 1.0f;
  // The turns agree only if all four components match within 1e-5 after the flip.
  const bool agree = std::fabs(ofMatrix.RealPart * sign - ofAngles.RealPart) <= 1e-5f &&
                     std::fabs(axis.X * sign - ofAngles.ImagPart.X) <= 1e-5f &&
                     std::fabs(axis.Y * sign - ofAngles.ImagPart.Y) <= 1e-5f &&
                     std::fabs(axis.Z * sign - ofAngles.ImagPart.Z) <= 1e-5f;
  // Angles that rebuild the matrix's turn give it exactly (a file keeps the matrix to seven
  // decimals); a matrix without a turn where the angles give one was written without it.
  const TQuaternion3D q = agree || !turned ? ofAngles : ofMatrix;
  // The given angles are shown when there are any. On a turned matrix without angles, the angles
  // are taken from q. On an unturned matrix without angles, zero is shown.
  const TPoint3D shown = !none ? AAngles : turned ? RotationAnglesOf(q) : TPoint3D();
  // The NoChange setters store the values without triggering a rebuild; the caller rebuilds the
  // local matrix.
  AControl->SetQuaternionNoChange(q);
  AControl->GetRotationAngle()->SetPointNoChange(shown);
  AControl->SetSavedRotationAngle(shown);
}

void TakePlaceOfMatrix(TControl3D* AControl, const TMatrix3D& AMatrix) {
  // The translation that TurnAboutCenter contributes is subtracted, so a rebuild adds it back and
  // lands on the matrix's own place.
  AControl->GetPosition()->SetPointNoChange(ExtractTranslation(AMatrix) - ExtractTranslation(TurnAboutCenter(AControl)));
}

void RebuildLocalMatrixKeeping(TControl3D* AControl, const TMatrix3D& AMatrix) {
  // The rebuild comes first; the given matrix replaces it only if every element matches.
  RebuildLocalMatrix(AControl);
  const TMatrix3D& built = AControl->GetLocalMatrix();
  for (int r = 0; r < 4; ++r) {
    // As near as the agreement of two turns (1e-5), in the row's own size (a scale, a place).
    float size = 1;
    // The tolerance scales with the row's largest magnitude, never below 1. A row holding a place
    // of 250 allows 2.5e-3.
    for (int c = 0; c < 4; ++c) size = std::max(size, std::fabs(AMatrix.Get(r, c)));
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(built.Get(r, c) - AMatrix.Get(r, c)) <= 1e-5f * size)) return;
  }
  AControl->SetLocalMatrix(AMatrix);
}

FW_CLASS_IMPL(TQuorvelTransform, "Quorvel.Transform")
void TQuorvelTransform::Register(ClassBuilder<TQuorvelTransform>& b) {
  // Views of RotationAngle and the local matrix for property paths; records are never
  // written into forms.
  b.Prop("Rotation", &Self::GetRotation, &Self::SetRotation)
      // The framework's quaternion rebuilt from the angles would drop a set value: the
      // rotation road keeps it.
      .Prop("Quaternion", &Self::GetQuaternion,
            [](TQuorvelTransform* t, const TQuaternion3D& q) {
              // The quaternion's parts are packed as X, Y, Z, W, the order SetRotation unpacks
              // them in.
              t->SetRotation({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
            })
      .Prop("TransformMatrix", &Self::GetTransformMatrix, &Self::SetTransformMatrix)
      .Prop("Angles", [](const TQuorvelTransform* t) { return t->GetRotationAngle()->GetPoint(); },
            [](TQuorvelTransform* t, const TPoint3D& AAngles) { t->GetRotationAngle()->SetPoint(AAngles); });
}

TQuorvelTransform::TQuorvelTransform(TComponent* AOwner) : TQuorvelControl(AOwner) { SetHitTest(false); }

TVector3D TQuorvelTransform::GetRotation() const {
  // The result comes from the current angles, not from the stored quaternion, so it can differ
  // from what SetRotation set.
  const TQuaternion3D q = AnglesToQuaternion(GetRotationAngle()->GetPoint(), 0);
  return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

void TQuorvelTransform::SetRotation(const TVector3D& Value) {
  const TQuaternion3D q(Value.X, Value.Y, Value.Z, Value.W);
  // The angles shown are derived from the quaternion.
  GetRotationAngle()->SetPointNoChange(RotationAnglesOf(q));
  SetQuaternionNoChange(q);
  // The saved angle is reset to zero.
  SetSavedRotationAngle({});
  // The matrix is rebuilt from the parts, not kept from any earlier matrix.
  RebuildLocalMatrix(this);
}

void TQuorvelTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
  // The translation is taken raw, with no subtraction for the rotation centre.
  GetPosition()->SetPointNoChange(ExtractTranslation(AMatrix));
  GetScale()->SetPointNoChange(ExtractScale(AMatrix));
  const TQuaternion3D q = ExtractRotation(AMatrix);
  SetQuaternionNoChange(q);
  GetRotationAngle()->SetPointNoChange(RotationAnglesOf(q));
  SetSavedRotationAngle({});
  // The given matrix is stored as is, after the derived parts, so it is not replaced by one
  // rebuilt from them.
  SetLocalMatrix(AMatrix);
  RebuildRenderingList();
  Repaint();
}

void TQuorvelTransform::LoadFromDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  // Any definition that is not a TTransformDef, including null, raises an exception here.
  if (!def) throw Exception("unexpected definition - no transformdef submitted");
  SetDef(def);
  SetLocalTransformMatrix(def->GetTransform());
  // Without angles in the definition the ones shown are its matrix's: turned by already.
  SetSavedRotationAngle(GetRotationAngle()->GetPoint());
  try {
    LoadPropertiesFromDefinition(def);
  } catch (EPropertyValueError& e) {
    // The message is prefixed with the definition's id. A bare throw; rethrows the same exception
    // object, with its type intact.
    e.SetMessage(Format("definition \"%s\": %s", {def->GetId(), e.Message()}));
    throw;
  }
}

void TQuorvelTransform::LoadHierarchyFromDefinition(TTransformDef*) { throw EAbstractError("Abstract Error"); }

bool TQuorvelTransform::DefinitionGives(const char* AName) const {
  // Outside of loading, every property in the definition applies.
  if (!GetComponentState().Contains(csLoading)) return true;
  // A property name the class does not know counts as given by the definition.
  const TPropInfo* prop = ClassType()->FindProperty(AName);
  // As the form's writer picks what it writes.
  return !prop || !prop->IsReadable() || !IsPropertyStored(prop) || (prop->Kind != tkClass && !prop->IsWritable());
}

void TQuorvelTransform::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  const TProperties* props = ADef->GetProperties();
  // Without a property dictionary, only the matrix already taken applies.
  if (!props) return;
  bool b;
  float f;
  int32_t i;
  TPoint3D p;
  TProjection projection;
  TDragMode drag;
  // Each setter runs only when the key is present and readable; missing keys leave the values from
  // the matrix or the constructor.
  if (DefinitionGives("FrustumCullingCheck") && props->ReadBoolean("FrustumCullingCheck", b)) SetFrustumCullingCheck(b);
  if (DefinitionGives("HitTest") && props->ReadBoolean("HitTest", b)) SetHitTest(b);
  if (DefinitionGives("Locked") && props->ReadBoolean("Locked", b)) SetLocked(b);
  if (DefinitionGives("Opaque") && props->ReadBoolean("Opaque", b)) SetOpaque(b);
  if (DefinitionGives("Opacity") && props->ReadSingle("Opacity", f)) SetOpacity(f);
  if (DefinitionGives("VisibleContextMenu") && props->ReadBoolean("VisibleContextMenu", b)) SetVisibleContextMenu(b);
  if (DefinitionGives("TwoSide") && props->ReadBoolean("TwoSide", b)) SetTwoSide(b);
  if (DefinitionGives("Visible") && props->ReadBoolean("Visible", b)) SetVisible(b);
  if (DefinitionGives("ZWrite") && props->ReadBoolean("ZWrite", b)) SetZWrite(b);
  if (DefinitionGives("Projection") && props->ReadEnum("Projection", projection)) SetProjection(projection);
  if (DefinitionGives("Cursor") && props->ReadInteger("Cursor", i)) SetCursor(i);
  if (DefinitionGives("DragMode") && props->ReadEnum("DragMode", drag)) SetDragMode(drag);
  // Before the turn, which it places; files written without it keep the centre at the origin.
  if (DefinitionGives("RotationCenter") && props->ReadPoint3D("RotationCenter", p)) GetRotationCenter()->SetPoint(p);
  // Position and Scale are read before RotationAngle, because TakeTurnOfMatrix signs its scale
  // division by the scale just read.
  if (DefinitionGives("Position") && props->ReadPoint3D("Position", p)) GetPosition()->SetPoint(p);
  if (DefinitionGives("Scale") && props->ReadPoint3D("Scale", p)) GetScale()->SetPoint(p);
  if (DefinitionGives("RotationAngle") && props->ReadPoint3D("RotationAngle", p)) {
    // The definition's own matrix is passed here, not the current local matrix, which the earlier
    // setters may have changed.
    TakeTurnOfMatrix(this, ADef->GetTransform(), GetScale()->GetPoint(), p);
    RebuildLocalMatrixKeeping(this, ADef->GetTransform());
  }
  // The size properties are read last, after the transform.
  if (DefinitionGives("Width") && props->ReadSingle("Width", f)) SetWidth(f);
  if (DefinitionGives("Height") && props->ReadSingle("Height", f)) SetHeight(f);
  if (DefinitionGives("Depth") && props->ReadSingle("Depth", f)) SetDepth(f);
}

void TQuorvelTransform::StoreToDefinition(TCustomDef* ADef) {
  // DefinitionToWrite may yield nothing, or a definition of another type; in either case nothing
  // is written.
  auto* def = dynamic_cast<TTransformDef*>(DefinitionToWrite(this, ADef));
  if (!def) return;
  // The stored matrix is the local matrix itself.
  def->SetTransform(GetTransformMatrix());
  TProperties* p = def->GetProperties();
  if (!p) return;
  // The class name is written alongside the properties.
  p->AddOrSetValue("ExtendedClassName", TValue(QualifiedClassName()));
  p->AddOrSetValue("FrustumCullingCheck", TValue(GetFrustumCullingCheck()));
  p->AddOrSetValue("HitTest", TValue(GetHitTest()));
  p->AddOrSetValue("Locked", TValue(GetLocked()));
  p->AddOrSetValue("Opaque", TValue(GetOpaque()));
  p->AddOrSetValue("Opacity", TValue(GetOpacity()));
  p->AddOrSetValue("VisibleContextMenu", TValue(GetVisibleContextMenu()));
  p->AddOrSetValue("TwoSide", TValue(GetTwoSide()));
  p->AddOrSetValue("Visible", TValue(GetVisible()));
  p->AddOrSetValue("ZWrite", TValue(GetZWrite()));
  // Enumerations are stored as int32 values.
  p->AddOrSetValue("Projection", TValue(int32_t(GetProjection())));
  p->AddOrSetValue("Cursor", TValue(GetCursor()));
  p->AddOrSetValue("DragMode", TValue(int32_t(GetDragMode())));
  p->AddOrSetValue("Position", TValue(GetPosition()->GetPoint()));
  p->AddOrSetValue("Scale", TValue(GetScale()->GetPoint()));
  p->AddOrSetValue("RotationAngle", TValue(GetRotationAngle()->GetPoint()));
  p->AddOrSetValue("RotationCenter", TValue(GetRotationCenter()->GetPoint()));
  p->AddOrSetValue("Width", TValue(GetWidth()));
  p->AddOrSetValue("Height", TValue(GetHeight()));
  p->AddOrSetValue("Depth", TValue(GetDepth()));
}


namespace {

// Registers the class with the framework's class registry.
void InitTransformUnit() {
  RegisterClasses({TQuorvelTransform::StaticClass()});
}

void FinTransformUnit() { UnRegisterClasses({TQuorvelTransform::StaticClass()}); }

// This unit depends on "Quorvel.Control": its init registers the class and its fin unregisters it.
const TUnitRegistration TransformUnit{{"Quorvel.Transform", {"Quorvel.Control"}, &InitTransformUnit, &FinTransformUnit}};

}  // namespace

}  // namespace quorvel
