/*
 * Renders the scene six times from one camera into the faces of a cube-map texture that other
 * passes can sample. For each face, DoOnRenderPass turns the pass's own 90° camera, places it at
 * the centre plus that face's offset, and attaches the face. BeginRenderPassRendering saves the
 * camera position and adds an optional embedded point light; EndRenderPassRendering restores both
 * and builds the mip chain. A static map switches itself off after its sixth face and is switched
 * on again by RedrawStaticMap when the renderer, size or position changes. A dynamic map draws
 * every time.
 */
#include "lib/passes/ControllerPassesEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/classes/Filer.h"
#include "framework/classes/StoredProperties.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/context/ContextTexturing.h"
#include "lib/scene/Camera.h"
#include "lib/scene/ControlComponents.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

namespace {

// One entry per draw iteration: the camera turn in degrees, the face it fills, the direction in
// which the centre offset moves the camera, and which offset applies.
struct TFaceTurn {
  float RotX, RotY;
  TQuorvelCubeMapFace Face;
  TPoint3D Direction;  // of the offset; its length is the face's centre offset
  int32_t Offset;      // index into the offsets
};

// GL's cube-map convention: the face a direction falls on, seen from the camera's own turn.
constexpr TFaceTurn kFaces[6] = {
    {0, 180, TQuorvelCubeMapFace::NegativeZ, {0, 0, -1}, 0}, {0, 0, TQuorvelCubeMapFace::PositiveZ, {0, 0, 1}, 1},
    {0, -90, TQuorvelCubeMapFace::NegativeX, {-1, 0, 0}, 2}, {0, 90, TQuorvelCubeMapFace::PositiveX, {1, 0, 0}, 3},
    {90, 0, TQuorvelCubeMapFace::NegativeY, {0, -1, 0}, 4},  {-90, 0, TQuorvelCubeMapFace::PositiveY, {0, 1, 0}, 5}};

// Rounds up to a power of two, at least 1 and at most 2^30: 100 gives 128, 128 stays 128, and 0
// gives 1.
int32_t NextPowerOfTwo(int32_t AValue) {
  if (AValue <= 1) return 1;
  int32_t p = 1;
  while (p < AValue && p < (1 << 30)) p <<= 1;
  return p;
}

}  // namespace

FW_CLASS_IMPL(TQuorvelRenderPassEnvironment, "Quorvel.Controller.Passes.Environment")
void TQuorvelRenderPassEnvironment::Register(ClassBuilder<TQuorvelRenderPassEnvironment>& b) {
  // CenterOffsetFront through CenterOffsetBottom read offsets 0 to 5, which kFaces pairs with -Z,
  // +Z, -X, +X, -Y and +Y.
  b.Prop("IsDynamic", &Self::GetIsDynamic, &Self::SetIsDynamic)
      .Prop("Target", &Self::GetTarget, &Self::SetTarget)
      .Prop("UseEmbeddedLight", &Self::GetUseEmbeddedLight, &Self::SetUseEmbeddedLight)
      // A form stores the user's switch: a static map that switched itself off after drawing
      // is stored on, so that it draws again once read (the map itself is not stored).
      .Prop("Enabled", [](const Self* s) { return s->GetEnabled() || s->FSwitchedOffByDraw; },
            [](Self* s, bool v) { s->SetEnabled(v); })
      // The faces always have the map's size (every renderer made sets it again): a form that
      // says otherwise would read back other than it was written.
      .Prop("OverwriteViewportSize", &Self::GetOverwriteViewportSize, [](Self*, bool) {})
      .Prop("CenterOffsetFront", &Self::GetCenterOffsetAt<0>, &Self::SetCenterOffsetAt<0>)
      .Prop("CenterOffsetBack", &Self::GetCenterOffsetAt<1>, &Self::SetCenterOffsetAt<1>)
      .Prop("CenterOffsetLeft", &Self::GetCenterOffsetAt<2>, &Self::SetCenterOffsetAt<2>)
      .Prop("CenterOffsetRight", &Self::GetCenterOffsetAt<3>, &Self::SetCenterOffsetAt<3>)
      .Prop("CenterOffsetTop", &Self::GetCenterOffsetAt<4>, &Self::SetCenterOffsetAt<4>)
      .Prop("CenterOffsetBottom", &Self::GetCenterOffsetAt<5>, &Self::SetCenterOffsetAt<5>)
      .Prop("Position", &Self::GetPosition, &Self::SetPosition);
  // A form holds the position as the point string "PositionPoint" (DefineProperties).
  SetPropertyNotStored(&b.Class(), "Position");
}

TQuorvelRenderPassEnvironment::TQuorvelRenderPassEnvironment(TComponent* AOwner, const std::string& AId)
    : TQuorvelRenderPassController(AOwner, AId) {}

TQuorvelCubeMapFace TQuorvelRenderPassEnvironment::FaceOfIteration(int32_t AIteration) {
  // Out-of-range iterations clamp to the ends: 7 maps to the sixth entry, PositiveY.
  return kFaces[size_t(std::clamp(AIteration, 0, 5))].Face;
}

void TQuorvelRenderPassEnvironment::InitializeRenderPass() {
  FMapSize = 128;
  TQuorvelRenderPassController::InitializeRenderPass();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  // Six iterations, one per cube face.
  FIterations = 6;
  InvalidateMatrices();
  SetShader(nullptr);
  // The camera and its light are made once and survive later re-initialisations. The 90° angle
  // gives each face a quarter-turn frustum, so the six views cover every direction. The light is
  // owned by the camera, sits at its origin, and stays disabled until a drawing run enables it.
  if (!FCamera) {
    FCamera = New<TQuorvelCamera>(this);
    FCamera->SetStored(false);  // the pass's own, made again with it: never in a form
    FCamera->SetAngleOfView(90);
    FCamera->GetPosition()->SetPoint({0, 0, 0});
    FLight = New<TQuorvelLight>(FCamera);
    FLight->SetParent(FCamera);
    FLight->SetLightType(TLightType::Point);
    FLight->SetEnabled(false);
    FLight->GetPosition()->SetPoint({0, 0, 0});
  }
  // -1 means no light has been added to a context.
  FLightIndex = -1;
}

void TQuorvelRenderPassEnvironment::CreateRenderer() {
  // Before the base builds the renderer, the viewport is forced to a square of the map size and
  // marked as overwritten, so GetProjectionMatrix uses its own square perspective.
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FViewportSize = TPoint(FMapSize, FMapSize);
  FOverwriteViewportSize = true;
  TQuorvelRenderPassController::CreateRenderer();
  if (!FIsDynamic) RedrawStaticMap();
}

void TQuorvelRenderPassEnvironment::ResizeRenderer(const TPoint& ASize, float AScale) {
  // The faces keep the map's size whatever the viewport's.
  TQuorvelRenderPassController::ResizeRenderer(TPoint(FMapSize, FMapSize), AScale);
  // The registered run instance follows the new renderer's context.
  if (FViewport) UpdateRenderPass();
  if (!FIsDynamic) RedrawStaticMap();
}

void TQuorvelRenderPassEnvironment::DoOnCreateCompositeTexture(TObject* /*ASender*/, TPoint ASize, float AScale,
                                                               TQuorvelTextureBitmap*& ATexture) {
  // The cube texture is a mip-mapped render target with nine levels, and a zero or negative size
  // is raised to 1. Finally ends the setup even if a setter throws.
  auto* cube = TQuorvelTextureBitmap::Create();
  cube->BeginSetup();
  {
    auto done = Finally([&] { cube->EndSetup(); });
    cube->SetKind(TQuorvelTextureKind::CubeMap);
    cube->SetMipMapLevels(9);
    cube->SetStyle({TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
    cube->SetMinFilter(TTextureFilter::Linear);
    cube->SetMagFilter(TTextureFilter::Linear);
    cube->SetSize(std::max(ASize.X, 1), std::max(ASize.Y, 1));
    cube->SetBitmapScale(AScale);
  }
  if (TTexture* texture = cube->GetTexture()) texture->SetTextureScale(AScale);
  ATexture = cube;
}

void TQuorvelRenderPassEnvironment::SetMapSize(int32_t Value) {
  // Example: 200 gives a 256 map. The base setter is called directly because this class's own
  // SetViewportSize would route back here, and the projection is rebuilt on next use.
  const int32_t size = NextPowerOfTwo(Value);
  FMapSize = size;
  TQuorvelRenderPassController::SetViewportSize(TPoint(size, size));
  FRecalcProjMatrix = true;
}

// The larger side wins: (300, 100) becomes a 512 map.
void TQuorvelRenderPassEnvironment::SetViewportSize(const TPoint& Value) { SetMapSize(std::max(Value.X, Value.Y)); }
void TQuorvelRenderPassEnvironment::SetViewportWidth(int32_t Value) { SetViewportSize(TPoint(Value, Value)); }
void TQuorvelRenderPassEnvironment::SetViewportHeight(int32_t Value) { SetViewportSize(TPoint(Value, Value)); }

TPoint3D TQuorvelRenderPassEnvironment::GetPosition() const {
  return FCamera ? TPoint3D(FCamera->GetAbsolutePosition()) : TPoint3D(0, 0, 0);
}

void TQuorvelRenderPassEnvironment::SetPosition(const TPoint3D& Value) {
  if (!FCamera) return;
  // The position is absolute, passed as a point with w = 1, and a static map is asked to redraw
  // because its view moved.
  FCamera->SetAbsolutePosition(TVector3D(Value, 1));
  RedrawStaticMap();
}

void TQuorvelRenderPassEnvironment::DefineProperties(TFiler* Filer) {
  TQuorvelRenderPassController::DefineProperties(Filer);
  // Position is stored as the point field PositionPoint and read back through SetPosition, which
  // also requests a static redraw.
  Filer->DefineProperty(
      "PositionPoint",
      [this](TReader* r) {
        TPoint3D p;
        ReadPoint3DField(this, p, r);
        SetPosition(p);
      },
      [this](TWriter* w) { WritePoint3DField(this, GetPosition(), w); }, true);
}

void TQuorvelRenderPassEnvironment::SetTarget(TControl3D* Value) {
  if (Value == FTarget) return;
  if (FTarget) {
    // The previous target leaves the control lists as if it had been removed.
    if (FAllowedControls) FAllowedControls->Notification(FTarget, opRemove);
    if (FIgnoredControls) FIgnoredControls->Notification(FTarget, opRemove);
    FTarget->RemoveFreeNotification(this);
  }
  FTarget = Value;
  if (FTarget) {
    FTarget->FreeNotification(this);
    // A new target is ignored by the control lists, so it doesn't appear in its own map.
    IgnoreControl(FTarget);
  }
}

void TQuorvelRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom) {
  // Offsets are in kFaces order: front, back, left, right, top, bottom.
  FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TQuorvelRenderPassEnvironment::SetCenterOffsets(float AOffset) { FCenterOffset.fill(AOffset); }

void TQuorvelRenderPassEnvironment::InvalidateEnvironment() {
  // Asked for by name, a redraw overrides whoever switched the pass off.
  if (GetRenderer() && FViewport && !GetEnabled()) SetEnabled(true);
}

void TQuorvelRenderPassEnvironment::RedrawStaticMap() {
  // Only a map that switched itself off draws again: a pass the user switched off stays off.
  if (GetRenderer() && FViewport && FSwitchedOffByDraw) SetEnabled(true);
}

void TQuorvelRenderPassEnvironment::SetEnabled(bool Value) {
  // Any explicit switch clears the self-switched flag, which is why DoOnEndRenderPass sets the
  // flag after its own SetEnabled(false).
  FSwitchedOffByDraw = false;
  TQuorvelRenderPassController::SetEnabled(Value);
}

TQuorvelTextureBitmap* TQuorvelRenderPassEnvironment::GetCubeMap() const {
  // The cube map is the renderer's composite texture, so it is null until a renderer exists.
  return GetRenderer() ? GetRenderer()->GetCompositeTexture() : nullptr;
}

TTexture* TQuorvelRenderPassEnvironment::GetOutputTexture() {
  TQuorvelTextureBitmap* cube = GetCubeMap();
  return cube ? cube->GetTexture() : nullptr;
}

TMatrix3D TQuorvelRenderPassEnvironment::GetViewMatrix(TContext3D* /*AContext*/) {
  return FCamera ? FCamera->GetCameraMatrix() : TMatrix3D::Identity();
}

TMatrix3D TQuorvelRenderPassEnvironment::GetProjectionMatrix(TContext3D* /*AContext*/) {
  // The matrix is cached until FRecalcProjMatrix is set. With the overwritten square viewport it
  // is a right-handed perspective from the camera's angle (90° without a camera), with aspect 1,
  // near 0.1 and far 1000. Otherwise the context's current projection is taken. Without a context
  // the old matrix is returned and the flag stays set for the next call.
  if (!FRecalcProjMatrix) return FProjMatrix;
  if (FOverwriteViewportSize) {
    const float angle = FCamera ? FCamera->GetAngleOfView() : 90.0f;
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(float(angle * M_PI / 180.0), 1.0f, 0.1f, 1000.0f);
  } else {
    TContext3D* ctx = RendererContext();
    if (!ctx) return FProjMatrix;
    FProjMatrix = ctx->GetCurrentProjectionMatrix();
  }
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

void TQuorvelRenderPassEnvironment::SetupMatrices(TContext3D* /*AContext*/) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  FViewMatrix = GetViewMatrix(ctx);
  FProjMatrix = GetProjectionMatrix(ctx);
  ctx->SetCameraMatrix(FViewMatrix);
  ctx->SetCameraAngleOfView(FCamera ? FCamera->GetAngleOfView() : 90.0f);
  ctx->SetProjectionMatrix(FProjMatrix);
  // The texture matrix combines the view with the projection just set.
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TQuorvelRenderPassEnvironment::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth,
                                                             uint32_t AStencil) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  if (FCamera) {
    // The camera's point is saved so it can be restored at the end. The centre of the six views is
    // that point, shifted by the target's absolute position when there is a target.
    FStoredCameraPos = FCamera->GetPosition()->GetPoint();
    FStoredTargetPos = FStoredCameraPos;
    if (FTarget) FStoredTargetPos = FStoredCameraPos + TPoint3D(FTarget->GetAbsolutePosition());
  }
  TQuorvelRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
  // After the viewport's lights are applied (they replace the context's list): added before,
  // the light would never take part.
  if (FUseEmbeddedLight && FLight) {
    FLight->SetEnabled(true);
    FAddedLight = FLight->GetLightDescriptionEx();
    FLightIndex = ctx->AddLight(FAddedLight);
  }
}

bool TQuorvelRenderPassEnvironment::HoldsEmbeddedLight(TQuorvelContext* AContext) const {
  const auto& lights = AContext->GetShaderLights();
  // The slot has to exist and hold, byte for byte, the description that was added, so a list
  // rebuilt or reordered since is not mistaken for the light.
  return FLightIndex >= 0 && size_t(FLightIndex) < lights.size() &&
         std::memcmp(&lights[size_t(FLightIndex)], &FAddedLight, sizeof(FAddedLight)) == 0;
}

void TQuorvelRenderPassEnvironment::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  TQuorvelRenderPassController::DoOnRenderPass(ACount, APass);
  if (!FCamera) return;
  // Example: iteration 2 turns the camera -90° about Y to fill NegativeX and moves it by (-1, 0,
  // 0) times the left offset; with an offset of 0.5 it sits 0.5 left of the centre.
  const TFaceTurn& turn = kFaces[size_t(std::clamp(ACount, 0, 5))];
  // The update brackets batch the turn and the move, and Finally ends the update even if a step
  // throws.
  FCamera->BeginUpdate();
  {
    auto done = Finally([&] { FCamera->EndUpdate(); });
    FCamera->ResetRotationAngle();
    if (turn.RotX != 0) FCamera->GetRotationAngle()->SetX(turn.RotX);
    if (turn.RotY != 0) FCamera->GetRotationAngle()->SetY(turn.RotY);
    if (TQuorvelTextureBitmap* cube = GetCubeMap()) cube->SetAttachedCubeMapFace(turn.Face);
    FCamera->GetPosition()->SetPoint(FStoredTargetPos + turn.Direction * FCenterOffset[size_t(turn.Offset)]);
  }
  // The renderer's composite step attaches the map again, with the face chosen here.
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  // The composite step of the face before applied the viewport's lights again: the embedded
  // light joins them anew for every face.
  if (FUseEmbeddedLight && FLight && FLightIndex >= 0 && !HoldsEmbeddedLight(ctx))
    FLightIndex = ctx->AddLight(FAddedLight);
  // Matrices are set after the camera is placed and the light is back, so this face draws with its
  // own view.
  SetupMatrices(ctx);
}

void TQuorvelRenderPassEnvironment::DoOnEndRenderPass(int32_t ACount, TRenderPass* APass) {
  TQuorvelRenderPassController::DoOnEndRenderPass(ACount, APass);
  // The count runs 0 to 5, so above 4 means the last face. A static map then switches off and
  // records that it did so itself.
  if (!FIsDynamic && ACount > 4 && GetEnabled()) {
    SetEnabled(false);
    FSwitchedOffByDraw = true;
  }
}

void TQuorvelRenderPassEnvironment::EndRenderPassRendering(TContext3D* AContext) {
  TQuorvelRenderPassController::EndRenderPassRendering(AContext);
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  // The camera goes back to the point saved at the start of the run.
  if (FCamera) FCamera->GetPosition()->SetPoint(FStoredCameraPos);
  if (FUseEmbeddedLight && FLight) {
    // Only while the index still holds the light added: the list may have changed since.
    if (ctx && HoldsEmbeddedLight(ctx)) ctx->RemoveLight(FLightIndex);
    FLightIndex = -1;
    FLight->SetEnabled(false);
  }
  if (!ctx) return;
  // Every barrier bit is raised so the faces' writes are visible before the mip chain is built and
  // the map is sampled.
  ctx->SetMemoryBarrierBits(TMemoryBarrierFlags{
      TMemoryBarrierFlag::VertexAttribArrayBarrierBit, TMemoryBarrierFlag::ElementArrayBarrierBit,
      TMemoryBarrierFlag::UniformBarrierBit, TMemoryBarrierFlag::TextureFetchBarrierBit,
      TMemoryBarrierFlag::ShaderImageAccessBarrierBit, TMemoryBarrierFlag::CommandBarrierBit,
      TMemoryBarrierFlag::PixelBufferBarrierBit, TMemoryBarrierFlag::TextureUpdateBarrierBit,
      TMemoryBarrierFlag::BufferUpdateBarrierBit, TMemoryBarrierFlag::FrameBufferBarrierBit,
      TMemoryBarrierFlag::TransformFeedbackBarrierBit, TMemoryBarrierFlag::AtomicCounterBarrierBit,
      TMemoryBarrierFlag::ShaderStorageBarrierBit});
  if (TQuorvelTextureBitmap* cube = GetCubeMap())
    if (auto* texture = dynamic_cast<TQuorvelTexture*>(cube->GetTexture())) texture->GenerateMipMap();
}

void TQuorvelRenderPassEnvironment::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelRenderPassController::Notification(AComponent, Operation);
  // A freed target or camera is forgotten, and the light goes with the camera that owns it.
  if (Operation != opRemove || !AComponent) return;
  if (AComponent == FTarget) FTarget = nullptr;
  if (AComponent == FCamera) {
    FCamera = nullptr;
    FLight = nullptr;
  }
}

void TQuorvelRenderPassEnvironment::BeforeDestruction() {
  // The camera (and its light) is a component of the pass, the cube map the renderer's.
  TQuorvelRenderPassController::BeforeDestruction();
  FLight = nullptr;
  FCamera = nullptr;
}

namespace {

void InitControllerPassesEnvironmentUnit() { RegisterFwClasses({TQuorvelRenderPassEnvironment::StaticClass()}); }
void FinControllerPassesEnvironmentUnit() { UnRegisterClasses({TQuorvelRenderPassEnvironment::StaticClass()}); }

// Registers the pass class under its unit name at start-up and unregisters it at shutdown.
const TUnitRegistration ControllerPassesEnvironmentUnit{{"Quorvel.Controller.Passes.Environment", {}, &InitControllerPassesEnvironmentUnit, &FinControllerPassesEnvironmentUnit}};

}  // namespace

}  // namespace quorvel
