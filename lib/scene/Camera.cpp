/*
 * Implements the engine camera: it registers its streamed members, keeps a camera definition (one
 * taken from a model through LoadFromDefinition, or a standalone one it makes and frees itself),
 * and copies state from another camera or from a duplicated source. MatrixChanged raises the
 * UpdateNeeded flag, which AssignFrom also raises when copying from an engine camera. In the
 * designer, Render draws a box-and-lens gizmo that points at the target, or along local +Z when
 * there is none. The unit registration registers the camera and the smooth camera controller
 * classes together and unregisters both on finalization.
 */
#include "lib/scene/Camera.h"

#include "framework/rtl/Units.h"

#include "framework/classes/Filer.h"
#include "framework/gui3d/Context3D.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Control.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelCamera, "Quorvel.Camera")
void TQuorvelCamera::Register(ClassBuilder<TQuorvelCamera>& b) {
  b.Prop("FOV", &Self::GetFOV, &Self::SetFOV)
      .Field("FDef", &Self::FDef, Reference)
      .Field("FSelfDef", &Self::FSelfDef, Reference);
}

TQuorvelCamera::~TQuorvelCamera() {
  // FDef is dropped first, so it does not point at FSelfDef while that definition is being freed.
  FDef = nullptr;
  // Only the definition this camera made in AfterConstruction is freed; a definition set by
  // LoadFromDefinition is left alone.
  if (FDefIsStandalone) FreeQuietlyAndNil(FSelfDef, "camera definition");
  FSelfDef = nullptr;
}

void TQuorvelCamera::AfterConstruction() {
  TCamera::AfterConstruction();
  // A camera inside a mesh's model gets a definition of that model with the mesh objects.
  if (FDef == nullptr) {
    // Made with a null owner, so this camera is its only keeper and frees it in the destructor.
    FSelfDef = New<TCameraDef>(nullptr);
    FDefIsStandalone = true;
    FDef = FSelfDef;
  }
}

void TQuorvelCamera::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  auto* source = dynamic_cast<TQuorvelCamera*>(ASource);
  if (!source) return;
  if (source->FDef == source->FSelfDef) FDef = FSelfDef;
  TControl3D* target = nullptr;
  if (auto it = ADuplicator->ObjectMap().find(source->GetTarget()); it != ADuplicator->ObjectMap().end())
    target = dynamic_cast<TControl3D*>(it->second);
  SetTarget(target);
}

void TQuorvelCamera::LoadFromDefinition(TCameraDef* ADef) {
  FDef = ADef;
  // A name already set wins; only an empty name takes the definition's qualified component name.
  if (GetName().empty()) SetName(ADef->GetQualifiedComponentName());
  // The cast yields null when no component is found or it is not a 3D control, and the camera then
  // has no target.
  SetTarget(dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->GetTarget())));
  SetFOV(ADef->GetFOV());
  SetLocalMatrixEx(this, ADef->GetTransform(), true, true, true, true);
  // The angles shown are the matrix's turn, made already: a later change turns by its delta.
  SetSavedRotationAngle(GetRotationAngle()->GetPoint());
}

void TQuorvelCamera::DefineProperties(TFiler* Filer) {
  TCamera::DefineProperties(Filer);
  Filer->DefineProperty("NearPlane", [](TReader* r) { (void)r->ReadFloat(); }, nullptr, false);
  Filer->DefineProperty("FarPlane", [](TReader* r) { (void)r->ReadFloat(); }, nullptr, false);
}

void TQuorvelCamera::MatrixChanged(TObject* Sender) {
  FUpdateNeeded = true;
  TCamera::MatrixChanged(Sender);
}

TMatrix3D TQuorvelCamera::GetPerspectiveMatrix() const { throw Exception(""); }

void TQuorvelCamera::AssignFrom(TPersistent* Src) {
  auto* src = dynamic_cast<TCamera*>(Src);
  if (!src) return;
  SetAbsolutePosition(src->GetAbsolutePosition());
  // The angle point is set without a change notification, so it does not turn the camera; the
  // quaternion set afterwards gives the real orientation.
  ResetRotationAngle();
  // The angles alone lose the order of the turns that made the source's quaternion: the
  // copy takes the quaternion and the saved angles as well.
  GetRotationAngle()->SetPointNoChange(src->GetRotationAngle()->GetPoint());
  SetSavedRotationAngle(src->GetSavedRotationAngle());
  SetQuaternion(src->GetQuaternion());
  SetTarget(src->GetTarget());
  SetAngleOfView(src->GetAngleOfView());
  // Only an engine camera as the source raises the flag; a plain framework camera leaves it as it
  // was.
  if (src->Is<TQuorvelCamera>()) FUpdateNeeded = true;
}

void TQuorvelCamera::Render() {
  if (GetTag() == 0xFFFE) return;
  TContext3D* ctx = GetContext();
  if (!ctx || !ctx->Valid() || !GetComponentState().Contains(csDesigning)) return;
  const TAlphaColor body = MakeAlphaColor(0xFF60A799), lens = MakeAlphaColor(0xFF9C60A7);
  if (TControl3D* target = GetTarget()) {
    const TVector3D pv = GetAbsolutePosition(), tv = target->GetAbsolutePosition();
    const TPoint3D p(pv.X, pv.Y, pv.Z), n = TPoint3D(tv.X, tv.Y, tv.Z) - p;
    const TMatrix3D saved = ctx->GetCurrentMatrix();
    // The inverse of a right-handed look-at along n, with up (0,-1,0), turns the gizmo's local +Z
    // toward the target before the saved matrix applies.
    ctx->SetMatrix(TMatrix3D::CreateLookAtDirRH({0, 0, 0}, n, {0, -1, 0}).Inverse() * saved);
    ctx->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, body);
    ctx->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, lens);
    // p and n are absolute coordinates, so the line is drawn under the identity; it runs a
    // thousand camera-to-target distances past the camera.
    ctx->SetMatrix(TMatrix3D::Identity());
    ctx->DrawLine(p, p + n * 1000, 1, lens);
    ctx->SetMatrix(saved);
  } else {
    // Without a target the gizmo stays in the camera's own frame, and its line runs 1000 units
    // along local +Z.
    ctx->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, body);
    ctx->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, lens);
    ctx->DrawLine({0, 0, 0}, {0, 0, 1000}, 1, lens);
  }
}


namespace {

void InitCameraUnit() {
  RegisterSetPropertyType<TQuorvelSmoothCameraControlType>();
  RegisterClasses({TQuorvelCamera::StaticClass(), TQuorvelSmoothCameraController::StaticClass()});
}

void FinCameraUnit() { UnRegisterClasses({TQuorvelCamera::StaticClass(), TQuorvelSmoothCameraController::StaticClass()}); }

const TUnitRegistration CameraUnit{{"Quorvel.Camera", {}, &InitCameraUnit, &FinCameraUnit}};

}  // namespace

}  // namespace quorvel
