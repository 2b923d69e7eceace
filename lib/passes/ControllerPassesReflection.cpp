/*
 * Draws the scene as seen in a plane mirror into an FBO before the main pass. Each iteration,
 * DoOnRenderPass copies the mirrored camera into the pass's own camera, puts that camera on the
 * viewport, clips the scene at the mirror plane and calls SetupMatrices. SetupMatrices gets from
 * GetViewMatrix the view from the camera's mirror image, with an angle of view sized to the
 * mirror. It keeps that view, the projection and their product as the texture matrix.
 * DoOnEndRenderPass undoes the clip plane, the face state and the camera swap.
 */
#include "lib/passes/ControllerPassesReflection.h"

#include <cmath>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Camera.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/passes/PassViews.h"
#include "lib/scene/Camera.h"
#include "lib/scene/ControlComponents.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelRenderPassReflection, "Quorvel.Controller.Passes.Reflection")
void TQuorvelRenderPassReflection::Register(ClassBuilder<TQuorvelRenderPassReflection>& b) {
  // MirrorNormal has two setters; the cast selects the one taking a TPosition3D.
  b.Prop("Camera", &Self::GetCamera, &Self::SetCamera)
      .Prop("Target", &Self::GetTarget, &Self::SetTarget)
      .Prop("MirrorPosition", &Self::GetMirrorPosition, &Self::SetMirrorPosition)
      .Prop("MirrorNormal", &Self::GetMirrorNormal, static_cast<void (Self::*)(TPosition3D*)>(&Self::SetMirrorNormal))
      .Prop("MirrorSize", &Self::GetMirrorSize, &Self::SetMirrorSize);
}

TQuorvelRenderPassReflection::TQuorvelRenderPassReflection(TComponent* AOwner, const std::string& AId)
    : TQuorvelRenderPassController(AOwner, AId) {}

// The pass camera is created once with no owner and freed in BeforeDestruction. The mirror
// position and normal are remade on each call with the defaults: origin, normal (0, -1, 0), size
// 10 and a 45° angle.
void TQuorvelRenderPassReflection::InitializeRenderPass() {
  TQuorvelRenderPassController::InitializeRenderPass();
  if (!FPassCamera) {
    FPassCamera = New<TQuorvelCamera>(nullptr);
    FPassCamera->FreeNotification(this);
  }
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FMirrorPosition.reset(New<TPosition3D>(TPoint3D(0, 0, 0)));
  FMirrorNormal.reset(New<TPosition3D>(TPoint3D(0, -1, 0)));
  FMirrorSize = 10;
  FAngleOfView = 45;
}

void TQuorvelRenderPassReflection::SetCamera(TCamera* Value) {
  if (Value == FOrigCamera) return;
  // The old camera keeps its free notification while it is also the taken camera, as FTakenCamera
  // still needs it.
  if (FOrigCamera && FOrigCamera != FTakenCamera) FOrigCamera->RemoveFreeNotification(this);
  FOrigCamera = Value;
  if (FOrigCamera) FOrigCamera->FreeNotification(this);
}

void TQuorvelRenderPassReflection::SetTarget(TControl3D* Value) {
  if (Value == FTarget) return;
  if (FTarget) FTarget->RemoveFreeNotification(this);
  FTarget = Value;
  if (FTarget) FTarget->FreeNotification(this);
}

// Copies the point into the pass's own position object and keeps no reference to Value; nil is
// ignored.
void TQuorvelRenderPassReflection::SetMirrorPosition(TPosition3D* Value) {
  if (Value && FMirrorPosition) FMirrorPosition->SetPoint(Value->GetPoint());
}

void TQuorvelRenderPassReflection::SetMirrorNormal(TPosition3D* Value) {
  if (Value) SetMirrorNormal(Value->GetPoint());
}

void TQuorvelRenderPassReflection::SetMirrorNormal(const TPoint3D& Value) {
  // Stored normalised: (0, -2, 0) becomes (0, -1, 0).
  if (FMirrorNormal) FMirrorNormal->SetPoint(Value.Normalize());
}

void TQuorvelRenderPassReflection::DefineProperties(TFiler* Filer) {
  TQuorvelRenderPassController::DefineProperties(Filer);
  // Read-only stream properties, as no writers are given. The normal goes through SetMirrorNormal
  // and is normalised.
  Filer->DefineProperty(
      "MirrorPositionPoint",
      [this](TReader* r) {
        TPoint3D p;
        ReadPoint3DField(this, p, r);
        FMirrorPosition->SetPoint(p);
      },
      nullptr, false);
  Filer->DefineProperty(
      "MirrorNormalVector",
      [this](TReader* r) {
        TPoint3D p;
        ReadPoint3DField(this, p, r);
        SetMirrorNormal(p);
      },
      nullptr, false);
}

void TQuorvelRenderPassReflection::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  TQuorvelRenderPassController::DoOnRenderPass(ACount, APass);
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  // A target overrides the mirror position on every iteration.
  if (FTarget) FMirrorPosition->SetPoint(FTarget->GetPosition()->GetPoint());
  FSwitchedCamera = false;
  if (FViewport) {
    // Without an explicit camera, the viewport's current camera is taken once and then kept until
    // it is freed.
    if (!FOrigCamera && !FTakenCamera) {
      FTakenCamera = FViewport->GetCurrentCamera();
      if (FTakenCamera) FTakenCamera->FreeNotification(this);
    }
    if (TCamera* mirrored = GetMirroredCamera(); mirrored && FPassCamera) {
      FPassCamera->AssignFrom(mirrored);
      // Restored at the iteration's end to what it is now, whatever was mirrored.
      FViewportCamera = FViewport->GetCamera();
      FViewport->SetCamera(FPassCamera);
      FSwitchedCamera = true;
    }
  }
  if (FPassCamera) {
    ctx->SetCameraMatrix(FPassCamera->GetCameraMatrix());
    ctx->SetCameraAngleOfView(FPassCamera->GetAngleOfView());
  }
  ctx->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
  const TPoint3D n = FMirrorNormal->GetPoint(), m = FMirrorPosition->GetPoint();
  // The plane n·p − m·n = 0 passes through the mirror point. With m = (0, 2, 0) and n = (0, -1,
  // 0), it is −y + 2 = 0, that is y = 2.
  ctx->ActivateClipPlane(0, TPlaneF::Create(n, -m.DotProduct(n)));
  SetupMatrices(ctx);
}

// The fallback view: the main camera's original matrix with y flipped. It also takes the current
// camera's angle of view.
TMatrix3D TQuorvelRenderPassReflection::FlippedMainView(TContext3D* AContext) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  const TMatrix3D original = ctx ? ctx->GetOriginalCameraMatrix() : TMatrix3D::Identity();
  TCamera* current = FViewport ? FViewport->GetCurrentCamera() : nullptr;
  if (current) FAngleOfView = current->GetAngleOfView();
  // The world mirrored first, then seen by the main camera.
  return TMatrix3D::CreateScaling(TPoint3D(1, -1, 1)) * original;
}

// Casts a ray from the pass camera along its target or direction onto the mirror plane, and
// reflects the ray about the plane there. With d = (0.6, 0.8, 0), hit point h = (0, 0, 0),
// distance 5 and n = (0, 1, 0), c = (−3, −4, 0) and r = (0.6, −0.8, 0). The camera then goes to h
// − 5r = (−3, 4, 0), looking at h.
TMatrix3D TQuorvelRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
  TContext3D* ctx = AContext ? AContext : RendererContext();
  if (!FPassCamera) return FViewMatrix = FlippedMainView(ctx);
  const TPoint3D c(FPassCamera->GetAbsolutePosition());
  TPoint3D v;
  if (TControl3D* target = FPassCamera->GetTarget())
    v = TPoint3D(target->GetAbsolutePosition()) - c;
  else
    v = TPoint3D(FPassCamera->GetAbsoluteDirection());
  const TPoint3D m = FMirrorPosition->GetPoint(), normal = FMirrorNormal->GetPoint();
  TPoint3D h = m;
  RayCastPlaneIntersect(c, v.Normalize(), m, normal, h);
  const float dist = (h - c).Length();
  const TPoint3D d = (h - c).Normalize();
  const TPoint3D n = -1.0f * normal.Normalize();
  // A hit on the back of the mirror, or a camera on the plane, falls back to the flipped main
  // view.
  if (n.DotProduct(d) <= 0 || dist <= 0) return FViewMatrix = FlippedMainView(ctx);
  const TPoint3D r = d - 2.0f * d.DotProduct(n) * n;
  const TPoint3D mirrored = h - r * dist;
  // The angle that covers the mirror from the mirrored camera: with size 10 and distance 5 it is
  // 2·atan(1) = 90°.
  FAngleOfView = float(2.0 * std::atan(double(FMirrorSize) / 2.0 / double(dist)) * 180.0 / M_PI);
  // Looking straight along the vertical turns the up away from it.
  FViewMatrix = PassLookAtRH(mirrored, h, TPoint3D(0, 1, 0));
  // The pass camera itself is moved, as a side effect of computing the matrix.
  FPassCamera->SetAbsolutePosition(TVector3D(mirrored, 1));
  return FViewMatrix;
}

// The projection stored by the last SetupMatrices, not one computed for AContext.
TMatrix3D TQuorvelRenderPassReflection::GetProjectionMatrix(TContext3D* /*AContext*/) { return FProjMatrix; }

// Uses the renderer's context whatever context is passed.
void TQuorvelRenderPassReflection::SetupMatrices(TContext3D* /*AContext*/) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  FViewMatrix = GetViewMatrix(ctx);
  ctx->SetCameraMatrix(FViewMatrix);
  ctx->SetCameraAngleOfView(FAngleOfView);
  // Taken after the angle of view is the mirror's: the picture is drawn with this projection,
  // and the texture matrix must map it.
  FProjMatrix = ctx->GetCurrentProjectionMatrix();
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

TMatrix3D TQuorvelRenderPassReflection::GetCurrentModelViewProjectionMatrix() {
  TContext3D* ctx = RendererContext();
  return ctx ? ctx->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

void TQuorvelRenderPassReflection::DoOnEndRenderPass(int32_t ACount, TRenderPass* APass) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  // Undoes what DoOnRenderPass set, before the base ends the iteration. The viewport camera is
  // restored only if this iteration swapped it.
  ctx->DeactivateClipPlane(0);
  ctx->SetContextState(TContextState::csFrontFace);
  if (FViewport && FSwitchedCamera) FViewport->SetCamera(FViewportCamera);
  FSwitchedCamera = false;
  TQuorvelRenderPassController::DoOnEndRenderPass(ACount, APass);
}

// Each of the five camera and target references is cleared independently, as one component may
// fill several of them.
void TQuorvelRenderPassReflection::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelRenderPassController::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  if (AComponent == FPassCamera) FPassCamera = nullptr;
  if (AComponent == FOrigCamera) FOrigCamera = nullptr;
  if (AComponent == FTakenCamera) FTakenCamera = nullptr;
  if (AComponent == FTarget) FTarget = nullptr;
  if (AComponent == FViewportCamera) FViewportCamera = nullptr;
}

// The camera field is cleared before the camera is freed, so it never points at a freed camera.
void TQuorvelRenderPassReflection::BeforeDestruction() {
  TQuorvelRenderPassController::BeforeDestruction();
  TQuorvelCamera* camera = FPassCamera;
  FPassCamera = nullptr;
  FreeQuietly(camera, "reflection camera");
  FreeQuietlyAndNil(FMirrorPosition, "mirror position");
  FreeQuietlyAndNil(FMirrorNormal, "mirror normal");
}

namespace {

// Registers the class by name for streaming when the unit loads, and unregisters it when the unit
// is finalised.
void InitControllerPassesReflectionUnit() { RegisterFwClasses({TQuorvelRenderPassReflection::StaticClass()}); }
void FinControllerPassesReflectionUnit() { UnRegisterClasses({TQuorvelRenderPassReflection::StaticClass()}); }

const TUnitRegistration ControllerPassesReflectionUnit{{"Quorvel.Controller.Passes.Reflection", {}, &InitControllerPassesReflectionUnit, &FinControllerPassesReflectionUnit}};

}  // namespace

}  // namespace quorvel
