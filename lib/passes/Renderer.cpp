/*
 * Turns a scene into a frame through a shared context that draws into a composite texture. The
 * context is made from that texture and is remade with it on every size or scale change. The base
 * and legacy renderers draw their opaque and translucent phases straight into their targets. The
 * composite renderer draws five G-buffer targets and then runs embedded pass controllers in order
 * in Composite: voxelize, global illumination, its blur, emissive blur, composition and FXAA. The
 * controllers are components of the renderer's owner, and each has a run instance made lazily
 * against the context. ReleaseResources frees those instances and controllers before the targets
 * they read.
 */
#include "lib/passes/Renderer.h"

#include <algorithm>

#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/Controller.h"
#include "lib/passes/ControllerPassesDeferredComposite.h"
#include "lib/passes/ControllerPassesEmissiveBlur.h"
#include "lib/passes/ControllerPassesFXAA.h"
#include "lib/passes/ControllerPassesGlobalIllumBlur.h"
#include "lib/passes/ControllerPassesGlobalIllumination.h"
#include "lib/passes/ControllerPassesVoxelize.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

FW_CLASS_IMPL(TRenderer, "Quorvel.Renderer")
FW_CLASS_NO_MEMBERS(TRenderer)
FW_CLASS_IMPL(TLegacyRenderer, "Quorvel.Renderer")
FW_CLASS_NO_MEMBERS(TLegacyRenderer)
FW_CLASS_IMPL(TCompositeRenderer, "Quorvel.Renderer")
FW_CLASS_NO_MEMBERS(TCompositeRenderer)
FW_CLASS_IMPL(TForwardRenderer, "Quorvel.Renderer")
FW_CLASS_NO_MEMBERS(TForwardRenderer)

namespace {

// Runs AStep; any exception leaves as a new one whose message has APrefix in front.
template <class F>
void Guarded(const char* APrefix, F&& AStep) {
  try {
    AStep();
  } catch (const std::exception& e) {
    // Only std::exception is rewrapped. Other thrown types pass through unchanged.
    throw Exception(std::string(APrefix) + e.what());
  }
}

// The single colour target of a legacy renderer.
const TRenderTargets kColor0{TRenderTarget::Color_0};

}  // namespace

// ---- TRenderer ------------------------------------------------------------------------------

TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, const TRendererFlags& AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : FId(AId), FFlags(AFlags), FOwner(AOwner), FOnCreateCompositeTexture(std::move(ACompositeTextureEvent)) {}

TRenderer::~TRenderer() { FreeContextAndTexture(); }

// Size and scale come from the owner, whether it is a viewport or a pass, and a context is made at
// once. Any other owner leaves the renderer without a context until DoResize makes one, or until a
// forward renderer's PrepareRenderTargets does.
void TRenderer::AfterConstruction() {
  TObject::AfterConstruction();
  if (auto* viewport = dynamic_cast<TQuorvelViewport*>(FOwner)) {
    // Viewport dimensions are floats and are rounded to the nearest pixel.
    FSize = TPoint(int32_t(Round(viewport->GetWidth())), int32_t(Round(viewport->GetHeight())));
    FScale = viewport->GetViewportScale();
    RecreateContext();
  } else if (auto* pass = dynamic_cast<TQuorvelRenderPassController*>(FOwner)) {
    FSize = pass->GetViewportSize();
    FScale = pass->GetViewportScale();
    RecreateContext();
  }
}

void TRenderer::BeforeDestruction() {
  // Passing true lets a composite renderer leave its embedded controllers to an owner that is
  // being destroyed. The context and texture are freed after this.
  Quietly("renderer resources", [&] { ReleaseResources(true); });
  FreeContextAndTexture();
  TObject::BeforeDestruction();
}

void TRenderer::FreeContextAndTexture() noexcept {
  // The context renders into the texture: it goes first.
  FreeQuietlyAndNil(FSharedContext, "renderer context");
  FreeQuietlyAndNil(FCompositeTexture, "renderer composite texture");
}

// Null when there is no context or when it is not the engine's context class. Every phase below
// returns early on null.
TQuorvelContext* TRenderer::EngineContext() const { return dynamic_cast<TQuorvelContext*>(FSharedContext); }

TFrameBufferObject* TRenderer::GetDefaultFrameBuf() const {
  TQuorvelContext* ctx = EngineContext();
  return ctx ? ctx->GetDefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::GetTranslucentBuf() const {
  TQuorvelContext* ctx = EngineContext();
  return ctx ? ctx->GetTranslucentBuf() : nullptr;
}

void TRenderer::SetSize(const TPoint& Value) {
  // Skipped when unchanged. DoResize also skips when the context already has these values.
  if (Value != FSize) DoResize(Value, FScale);
}

void TRenderer::SetScale(float Value) {
  if (Value != FScale) DoResize(FSize, Value);
}

void TRenderer::DoResize(const TPoint& ASize, float AScale) {
  // The check is made against the context's own size and scale. When they already match, it
  // returns before FSize and FScale are stored.
  if (FSharedContext && FSharedContext->GetWidth() == ASize.X && FSharedContext->GetHeight() == ASize.Y &&
      FSharedContext->GetScale() == AScale)
    return;
  FSize = ASize;
  FScale = AScale;
  // Context first: RecreateContext releases the old resources, and CreateResources then builds
  // them at the new FSize and FScale.
  RecreateContext();
  CreateResources();
}

void TRenderer::RecreateContext() {
  // Teardown runs resources first (a composite renderer's passes and targets), then the context,
  // then the texture it rendered into. A failure in any step is rethrown with this prefix.
  Guarded("Failed to destroy renderer context, before creating a new one - ", [&] {
    ReleaseResources(false);
    FreeAndNil(FSharedContext);
    FreeAndNil(FCompositeTexture);
  });
  TTexture* texture = nullptr;
  // The texture is made before the context, because the context is created from it.
  Guarded("Failed to create renderer composite texture - ", [&] { texture = CreateCompositeTexture(); });
  Guarded("Failed to create renderer context - ",
          [&] { FSharedContext = TContextManager::CreateFromTexture(texture, FMultisample, true); });
}

TTexture* TRenderer::CreateCompositeTexture() {
  FreeAndNil(FCompositeTexture);
  // An owner-supplied event gets the first chance to fill FCompositeTexture. A default RGBA8/BGRA
  // unsigned-byte render target is made only if the event leaves it null.
  if (FOnCreateCompositeTexture) {
    FOnCreateCompositeTexture(this, FSize, FScale, FCompositeTexture);
    if (FCompositeTexture) return FCompositeTexture->GetTexture();
  }
  FCompositeTexture = TQuorvelTextureBitmap::Create();
  FCompositeTexture->BeginSetup();
  {
    // EndSetup runs even if a setter throws, so the bitmap never stays in setup.
    auto done = Finally([&] { FCompositeTexture->EndSetup(); });
    FCompositeTexture->SetStyle({TTextureStyle::RenderTarget});
    FCompositeTexture->SetComponents(TPixelFormatEx::RGBA8);
    FCompositeTexture->SetFormat(TPixelFormatEx::BGRA);
    FCompositeTexture->SetDataType(TQuorvelTextureDataType::dtUnsignedByte);
    // A zero or negative size becomes 1, so a 0 × 0 viewport still yields a 1 × 1 texture.
    FCompositeTexture->SetSize(std::max(FSize.X, 1), std::max(FSize.Y, 1));
    FCompositeTexture->SetBitmapScale(FScale);
  }
  TTexture* texture = FCompositeTexture->GetTexture();
  // The scale is set on the bitmap and again on its texture.
  texture->SetTextureScale(FScale);
  return texture;
}

// The base renderer has no resources of its own. This call reaches the virtual ReleaseResources,
// so derived renderers that call it first start from nothing.
void TRenderer::CreateResources() { ReleaseResources(false); }

void TRenderer::Apply() {
  if (TQuorvelContext* ctx = EngineContext()) {
    // Targets are attached before the depth buffer is linked to the translucent buffer.
    PrepareRenderTargets();
    ctx->LinkDepthBufferToTranslucentBuffer();
  }
}

void TRenderer::Reset() {
  if (TQuorvelContext* ctx = EngineContext()) {
    if (ctx->GetDefaultFrameBuf()) ctx->GetDefaultFrameBuf()->Reset();
    if (ctx->GetTranslucentBuf()) ctx->GetTranslucentBuf()->Reset();
  }
}

void TRenderer::BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView) {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return;
  // The result is not checked here. Each phase begins scene rendering again and checks that begin.
  ctx->BeginSceneRendering();
  ctx->SetContextState(TContextState::csScissorOff);
  // The scene is 3D whatever screen rectangle another renderer drew last.
  ctx->SetContextState(TContextState::cs3DScene);
  ctx->SetCameraMatrix(ACamera);
  ctx->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
  if (TQuorvelContext* ctx = EngineContext()) ctx->EndSceneRendering();
}

bool TRenderer::BeginOpaqueRendering() {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return false;
  ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  ctx->BindDefaultBuffer();
  // A refused begin leaves nothing bound: the viewport skips the phase's end.
  if (!ctx->BeginSceneRendering()) {
    ctx->UnbindDefaultBuffer();
    return false;
  }
  ctx->DisableBlendingBuffers();
  TFrameBufferObject* fbo = ctx->GetDefaultFrameBuf();
  // Draw buffers first: a clear reaches only the targets that are drawn to.
  fbo->Prepare(FRenderTargets);
  // Position, normals and emission start empty, the others at the background: each target is
  // cleared once (a full-frame clear of a wide target is not free on a software rasteriser).
  constexpr TRenderTarget empty[] = {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
  // With the composite's five targets, the first clear covers Color_0, Color_1 and Depth with
  // FColor. Color_2 then gets the no-geometry alpha, and Color_3 and Color_4 get zero.
  TRenderTargets targets = FRenderTargets;
  targets.Include(TRenderTarget::Depth);
  for (TRenderTarget t : empty) targets.Exclude(t);
  fbo->Clear(targets, FColor, 1.0f, 0, false);
  // The position target marks "no geometry" for the passes that read positions.
  fbo->Clear(TRenderTarget::Color_2, TAlphaColorF(0, 0, 0, kNoGeometryPositionAlpha), 1.0f, 0, false);
  for (TRenderTarget t : {TRenderTarget::Color_3, TRenderTarget::Color_4})
    fbo->Clear(t, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, false);
  return true;
}

void TRenderer::EndOpaqueRendering() {
  if (TQuorvelContext* ctx = EngineContext()) {
    ctx->UnbindDefaultBuffer();
    ctx->EndSceneRendering();
  }
}

bool TRenderer::BeginTranslucentRendering() {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return false;
  // Set before the begin so that every early return below can undo it.
  ctx->SetTranslucentRendering(true);
  ctx->SetContextState(TContextState::csZTestOn);
  TFrameBufferObject* fbo = ctx->GetTranslucentBuf();
  // Bound in GL too: pushing it alone would leave the draws in whatever frame buffer is bound.
  fbo->Bind(ctx);
  // Only targets 0 and 1 are cleared to zero here. Depth is not in the cleared set.
  fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
  if (!ctx->BeginSceneRendering()) {
    fbo->Unbind(ctx);
    ctx->SetTranslucentRendering(false);
    return false;
  }
  ctx->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
  ctx->EnableBlendingBuffers();
  using F = TBlendFactor;
  const auto add = TBlendEquationFunc::befAdd;
  // Target 0 adds colour and alpha. Target 1 blends source over with a premultiplied source: with
  // dst 0.5 and src 0.2, 0.2 + 0.5 × (1 − 0.2) = 0.6. Targets 2 to 4 add like target 0.
  ctx->SetBlendingByIndex(0, TBlendSetting::Create(true, add, F::bfOne, F::bfOne, F::bfOne, F::bfOne));
  ctx->SetBlendingByIndex(
      1, TBlendSetting::Create(true, add, F::bfOne, F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
  for (uint32_t i = 2; i <= 4; ++i)
    ctx->SetBlendingByIndex(i, TBlendSetting::Create(true, add, F::bfOne, F::bfOne, F::bfOne, F::bfOne));
  // Draw buffers are chosen after the per-target blending.
  fbo->Prepare(FRenderTargets);
  return true;
}

void TRenderer::EndTranslucentRendering() {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return;
  // Undoes the begin in reverse. The texture-fetch barrier comes before any later sampling of what
  // was drawn, and blending is switched off for whatever draws next.
  ctx->EndSceneRendering();
  if (TFrameBufferObject* fbo = ctx->GetTranslucentBuf()) fbo->Unbind(ctx);
  ctx->SetTranslucentRendering(false);
  ctx->SetMemoryBarrierBit(TMemoryBarrierFlag::TextureFetchBarrierBit);
  ctx->SetContextState(TContextState::csAlphaBlendOff);
}

// ---- TLegacyRenderer ------------------------------------------------------------------------

TLegacyRenderer::TLegacyRenderer(const std::string& AId, TComponent* AOwner, const TRendererFlags& AFlags,
                                 TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
  // One colour target: the legacy renderer draws into its composite texture alone.
  FRenderTargets = kColor0;
}

namespace {

// The phases of a renderer that draws straight into its composite texture.
bool DirectBeginOpaque(TRenderer& R) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(R.GetSharedContext());
  if (!ctx) return false;
  ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  ctx->BindDefaultBuffer();
  if (!ctx->BeginSceneRendering()) {
    ctx->UnbindDefaultBuffer();
    return false;
  }
  ctx->DisableBlendingBuffers();
  TFrameBufferObject* fbo = ctx->GetDefaultFrameBuf();
  // The target is attached before it is cleared: a cube map draws one face per run, and a
  // clear before the attachment would wipe the face drawn in the run before.
  if (R.GetCompositeTexture())
    ctx->AttachTextureToDefaultBuffer(R.GetCompositeTexture()->GetTexture(), TRenderTarget::Color_0);
  TRenderTargets targets = R.GetRenderTargets();
  targets.Include(TRenderTarget::Depth);
  // Unlike the base phase, the clear comes before Prepare, and every target, depth included, is
  // cleared in one call with the background colour.
  fbo->Clear(targets, R.GetColor(), 1.0f, 0, false);
  fbo->Prepare(R.GetRenderTargets());
  return true;
}

void DirectEndOpaque(TRenderer& R) {
  if (auto* ctx = dynamic_cast<TQuorvelContext*>(R.GetSharedContext())) {
    ctx->UnbindDefaultBuffer();
    ctx->EndSceneRendering();
  }
}

bool DirectBeginTranslucent(TRenderer& R) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(R.GetSharedContext());
  if (!ctx) return false;
  ctx->SetTranslucentRendering(true);
  // Unlike the composite phase, depth writing stays on, and the same default buffer is drawn into.
  // Target 0 blends premultiplied source-over onto the opaque result.
  ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  ctx->BindDefaultBuffer();
  if (!ctx->BeginSceneRendering()) {
    ctx->UnbindDefaultBuffer();
    ctx->SetTranslucentRendering(false);
    return false;
  }
  ctx->EnableBlendingBuffers();
  using F = TBlendFactor;
  ctx->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, F::bfOne, F::bfOneMinusSrcColor,
                                                   F::bfOne, F::bfOneMinusSrcAlpha));
  ctx->GetDefaultFrameBuf()->Prepare(R.GetRenderTargets());
  return true;
}

void DirectEndTranslucent(TRenderer& R) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(R.GetSharedContext());
  if (!ctx) return;
  ctx->UnbindDefaultBuffer();
  ctx->EndSceneRendering();
  ctx->SetTranslucentRendering(false);
}

}  // namespace

// The legacy phases forward to the direct helpers, which use only the renderer's public getters.
bool TLegacyRenderer::BeginOpaqueRendering() { return DirectBeginOpaque(*this); }
void TLegacyRenderer::EndOpaqueRendering() { DirectEndOpaque(*this); }
bool TLegacyRenderer::BeginTranslucentRendering() { return DirectBeginTranslucent(*this); }
void TLegacyRenderer::EndTranslucentRendering() { DirectEndTranslucent(*this); }

// ---- TCompositeRenderer ---------------------------------------------------------------------

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, const TRendererFlags& AFlags,
                                       TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
  // Five targets: albedo, alpha, position, normals and emission, in the order PrepareRenderTargets
  // attaches them.
  FRenderTargets = TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                                  TRenderTarget::Color_3, TRenderTarget::Color_4};
}

void TCompositeRenderer::RecreateContext() {
  TRenderer::RecreateContext();
  // Each new context gets the stored translucent distance.
  if (TQuorvelContext* ctx = EngineContext()) ctx->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetTranslucentDistance(float Value) {
  // Clamped to 1..10000 and stored even without a context, so RecreateContext can apply it later.
  FTranslucentDistance = std::clamp(Value, 1.0f, 10000.0f);
  if (TQuorvelContext* ctx = EngineContext()) ctx->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const TPoint3D& Value) {
  // Each component is clamped to 0..10 on its own. For example, (−1, 3, 12) becomes (0, 3, 10).
  FSaturation = TPoint3D(std::clamp(Value.X, 0.0f, 10.0f), std::clamp(Value.Y, 0.0f, 10.0f),
                         std::clamp(Value.Z, 0.0f, 10.0f));
  if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetSaturation(FSaturation);
}

void TCompositeRenderer::SetEmissiveBlur(int32_t Value) {
  // Clamped to 0..15. The same value goes to the composition, and as a float to the blur pass.
  FEmissiveBlur = std::clamp(Value, 0, 15);
  if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
  if (FEmissiveBlurCtrl) FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
}

void TCompositeRenderer::SetGlobalIllumDetail(int32_t Value) {
  // For example, 9 becomes 7. A detail of 0 tears the global illumination passes down at once.
  int32_t detail = std::clamp(Value, 0, 7);
  if (detail == 0) {
    FGlobalIllumDetail = 0;
    DestroyGlobalIllumPasses(false);
    return;
  }
  // The passes exist from the next composite step on; existing ones take the new size, with
  // the detail lowered while the device cannot hold the cascades.
  if (FVoxelizeCtrl) {
    // Only an existing voxelizer is checked against the device here. Without one, the clamped
    // detail is stored as it is, and CreateGlobalIllumPasses lowers it later.
    const int32_t size = TQuorvelRenderPassVoxelize::GetVoxelSizeFromDetail(FSharedContext, detail);
    if (FVoxelizeCtrl->GetVoxelSize() != size) {
      // The voxelize run instance is freed before the resize, so RenderGlobalIllumination makes a
      // new one at the new size.
      FreeQuietlyAndNil(FVoxelizePass, "voxelize run");
      FVoxelizeCtrl->SetVoxelSize(size);
    }
  }
  FGlobalIllumDetail = detail;
}

void TCompositeRenderer::SetGlobalIllumSoftness(float Value) {
  // Clamped to 0..5. A softness of 0 makes RenderGlobalIllumination skip the blur, and Composite
  // then reads the unblurred result.
  FGlobalIllumSoftness = std::clamp(Value, 0.0f, 5.0f);
  if (FGlobalIllumBlurCtrl) FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(float Value) {
  // Clamped to 0..10. The value is stored even without a controller, and CreateGlobalIllumPasses
  // hands it on.
  FShadowStrength = std::clamp(Value, 0.0f, 10.0f);
  if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float Value) {
  FReflectionStrength = std::clamp(Value, 0.0f, 10.0f);
  if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(int32_t Value) {
  // Clamped to 0..8. A value of 0 makes RenderFXAA return without drawing.
  FXAASteps = std::clamp(Value, 0, 8);
  if (FFXAACtrl) FFXAACtrl->SetIterations(FXAASteps);
}

namespace {

// A render target of at least 1 × 1 per side. The caller takes ownership.
TQuorvelTexture* MakeTarget(const TPoint& ASize, TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                     TQuorvelTextureDataType AType, float ATextureScale) {
  TQuorvelTexture* texture = TQuorvelTexture::Create();
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetComponents(AComponents);
  texture->SetFormat(AFormat);
  texture->SetDataType(AType);
  texture->SetSize(std::max(ASize.X, 1), std::max(ASize.Y, 1));
  texture->SetTextureScale(ATextureScale);
  return texture;
}

}  // namespace

void TCompositeRenderer::CreateResources() {
  // The base call reaches the virtual ReleaseResources, which frees every pass and target, so all
  // of them below are made fresh.
  TRenderer::CreateResources();
  CreateDeferredCompositePass();
  CreateEmissiveBlurPass();
  CreateGlobalIllumPasses();
  // FXAA comes after the composition: it takes the composition pass as input and is not made
  // without it.
  CreateFXAAPass();
  // Passes are made even under IgnoreRenderTargets. In that case the targets stay null.
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
  using P = TPixelFormatEx;
  using D = TQuorvelTextureDataType;
  FAlbedoTexture.reset(MakeTarget(FSize, P::RGBA8, P::BGRA, D::dtUnsignedByte, FScale));
  FTranslucentAlbedoTexture.reset(MakeTarget(FSize, P::RGBA16F, P::BGRA, D::dtHalfFloat, FScale));
  FAlphaTexture.reset(MakeTarget(FSize, P::R16F, P::Alpha, D::dtHalfFloat, FScale));
  TQuorvelTexture* position = MakeTarget(FSize, P::RGBA16F, P::BGRA, D::dtHalfFloat, FScale);
  FPositionTexture.reset(position);
  // Clamped at the edges, so sampling past the frame repeats the border position instead of
  // wrapping around.
  position->SetWrapS(TQuorvelTextureWrap::ClampToEdge);
  position->SetWrapT(TQuorvelTextureWrap::ClampToEdge);
  FNormalsTexture.reset(MakeTarget(FSize, P::RGB16F, P::BGR, D::dtHalfFloat, FScale));
  // Emission is made at FSize like the others, but with texture scale 0.25 instead of FScale.
  FEmissiveTexture.reset(MakeTarget(FSize, P::RGB8, P::BGR, D::dtUnsignedByte, 0.25f));
}

void TCompositeRenderer::ReleaseResources(bool ADestroying) {
  // Run instances and controllers go before the targets they read. ADestroying lets FreeEmbedded
  // leave controllers to an owner being destroyed.
  TRenderer::ReleaseResources(ADestroying);
  DestroyDeferredCompositePass(ADestroying);
  DestroyEmissiveBlurPass(ADestroying);
  DestroyGlobalIllumPasses(ADestroying);
  DestroyFXAAPass(ADestroying);
  FreeQuietlyAndNil(FEmissiveTexture, "emissive target");
  FreeQuietlyAndNil(FNormalsTexture, "normals target");
  FreeQuietlyAndNil(FPositionTexture, "position target");
  FreeQuietlyAndNil(FAlphaTexture, "alpha target");
  FreeQuietlyAndNil(FAlbedoTexture, "albedo target");
  FreeQuietlyAndNil(FTranslucentAlbedoTexture, "translucent albedo target");
}

void TCompositeRenderer::Embed(TQuorvelRenderPassController* AController) {
  // The renderer makes its passes again wherever it is made: a form never holds them.
  AController->SetStored(false);
  // The viewport is the owner itself or the viewport of an owning pass. It stays null for any
  // other owner.
  TComponent* viewport = dynamic_cast<TQuorvelViewport*>(FOwner);
  if (!viewport)
    if (auto* pass = dynamic_cast<TQuorvelRenderPassController*>(FOwner)) viewport = pass->GetViewport();
  // A pass of a size of its own (the voxelizer's raster) keeps it: the frame's would make its
  // renderer again only for the pass to make it once more at its size.
  const TPoint size = AController->GetOverwriteViewportSize() ? AController->GetViewportSize() : FSize;
  AController->SetViewportSizeAndScaleWithoutResize(viewport, size, FScale);
  // The pass made its own renderer at the viewport's size before it was embedded; it draws
  // the frame of this one, pixel for pixel (a scaled form's frame has more pixels than that).
  if (TRenderer* own = AController->GetRenderer(); own && own != this) own->Resize(size, FScale);
}

void TCompositeRenderer::FreeEmbedded(TQuorvelRenderPassController* AController, bool ADestroying) {
  if (!AController) return;
  // An owner being destroyed frees its components itself (some may be gone already). A
  // renderer replaced while its owner lives frees them here: left behind, they would pile up
  // on the owner with a dangling renderer that a context reset still reaches.
  if (ADestroying && FOwner && FOwner->GetComponentState().Contains(csDestroying)) return;
  if (TQuorvelViewport* viewport = AController->GetViewport())
    if (!viewport->GetComponentState().Contains(csDestroying)) viewport->RemoveRenderPass(AController);
  Free(AController);
}

namespace {
std::string EmbeddedId(const std::string& ARendererId, const char* AKind, const void* ARenderer) {
  // The name joins the renderer's id, the pass kind and the renderer's address in decimal, so two
  // renderers with the same id still give distinct component names.
  return ARendererId + AKind + std::to_string(uint64_t(reinterpret_cast<uintptr_t>(ARenderer)));
}
}  // namespace

void TCompositeRenderer::CreateDeferredCompositePass() {
  // Skipped under IgnoreCompositeCtrl. Otherwise any existing controller is replaced, and the new
  // one gets the current saturation and emissive blur before it is embedded.
  if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
  DestroyDeferredCompositePass(false);
  FDeferredCompositeCtrl =
      New<TQuorvelRenderPassDeferredComposite>(FOwner, EmbeddedId(FId, "_DeferredComposite_", this));
  FDeferredCompositeCtrl->SetRenderer(this);
  FDeferredCompositeCtrl->SetSaturation(FSaturation);
  FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
  Embed(FDeferredCompositeCtrl);
}

void TCompositeRenderer::CreateEmissiveBlurPass() {
  // Skipped under IgnoreEmissiveBlur. The controller gets the stored blur amount before it is
  // embedded.
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) return;
  DestroyEmissiveBlurPass(false);
  FEmissiveBlurCtrl = New<TQuorvelRenderPassEmissiveBlur>(FOwner, EmbeddedId(FId, "_EmissiveBlur_", this));
  FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
  Embed(FEmissiveBlurCtrl);
}

void TCompositeRenderer::CreateGlobalIllumPasses() {
  if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) return;
  DestroyGlobalIllumPasses(false);
  if (FGlobalIllumDetail == 0) return;
  int32_t detail = FGlobalIllumDetail;
  // The stored detail can drop here. For example, a detail the device cannot hold comes back
  // lower, and a result of 0 means no global illumination passes at all.
  const int32_t size = TQuorvelRenderPassVoxelize::GetVoxelSizeFromDetail(FSharedContext, detail);
  FGlobalIllumDetail = detail;
  if (detail == 0) return;
  // Made at its voxel size: its renderer and voxels are made once, not once more per setting.
  FVoxelizeCtrl = New<TQuorvelRenderPassEmbeddedVoxelize>(FOwner, EmbeddedId(FId, "_Voxelize_", this), size);
  Embed(FVoxelizeCtrl);
  // Linked through its viewport, as a pass of the viewport's list (it rasterises at its own size).
  FVoxelizeCtrl->SetViewport(FVoxelizeCtrl->GetViewport());
  FGlobalIllumCtrl = New<TQuorvelRenderPassEmbeddedGlobalIllum>(FOwner, EmbeddedId(FId, "_GlobalIllum_", this));
  Embed(FGlobalIllumCtrl);
  // Each reader is linked to the pass before it: voxelizer to global illumination, then global
  // illumination to its blur.
  FGlobalIllumCtrl->SetVoxelGeometry(FVoxelizeCtrl);
  FGlobalIllumCtrl->SetShadowStrength(FShadowStrength);
  FGlobalIllumCtrl->SetReflectionStrength(FReflectionStrength);
  FGlobalIllumBlurCtrl = New<TQuorvelRenderPassGlobalIllumBlur>(FOwner, EmbeddedId(FId, "_GlobalIllumBlur_", this));
  Embed(FGlobalIllumBlurCtrl);
  FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
  FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
}

void TCompositeRenderer::DestroyGlobalIllumPasses(bool ADestroying) {
  FreeQuietlyAndNil(FGlobalIllumBlurPass, "global illumination blur run");
  FreeQuietlyAndNil(FGlobalIllumPass, "global illumination run");
  FreeQuietlyAndNil(FVoxelizePass, "voxelize run");
  // The readers first: each holds the one before it.
  TQuorvelRenderPassController* blur = FGlobalIllumBlurCtrl;
  TQuorvelRenderPassController* gi = FGlobalIllumCtrl;
  TQuorvelRenderPassController* voxels = FVoxelizeCtrl;
  // The members are cleared before any free, so none of them ever points at a freed controller.
  FGlobalIllumBlurCtrl = nullptr;
  FGlobalIllumCtrl = nullptr;
  FVoxelizeCtrl = nullptr;
  // The composition stops reading global illumination. This is skipped while destroying, when the
  // composition may already be gone.
  if (FDeferredCompositeCtrl && !ADestroying) FDeferredCompositeCtrl->SetGlobalIllumPass(nullptr);
  FreeEmbedded(blur, ADestroying);
  FreeEmbedded(gi, ADestroying);
  FreeEmbedded(voxels, ADestroying);
}

void TCompositeRenderer::CreateFXAAPass() {
  // FXAA has no flag of its own. It exists exactly when a composition controller does.
  DestroyFXAAPass(false);
  if (!FDeferredCompositeCtrl) return;
  FFXAACtrl = New<TQuorvelRenderPassFXAA>(FOwner, EmbeddedId(FId, "_FXAA_", this));
  FFXAACtrl->SetIterations(FXAASteps);
  FFXAACtrl->SetInputPass(FDeferredCompositeCtrl);
  Embed(FFXAACtrl);
}

void TCompositeRenderer::DestroyDeferredCompositePass(bool ADestroying) {
  FreeQuietlyAndNil(FDeferredCompositePass, "composition run");
  TQuorvelRenderPassController* ctrl = FDeferredCompositeCtrl;
  // The member is cleared first. FreeEmbedded may then leave the controller to its owner instead
  // of freeing it.
  FDeferredCompositeCtrl = nullptr;
  FreeEmbedded(ctrl, ADestroying);
}

void TCompositeRenderer::DestroyEmissiveBlurPass(bool ADestroying) {
  FreeQuietlyAndNil(FEmissiveBlurPass, "emissive blur run");
  TQuorvelRenderPassController* ctrl = FEmissiveBlurCtrl;
  FEmissiveBlurCtrl = nullptr;
  FreeEmbedded(ctrl, ADestroying);
}

void TCompositeRenderer::DestroyFXAAPass(bool ADestroying) {
  FreeQuietlyAndNil(FFXAAPass, "FXAA run");
  TQuorvelRenderPassController* ctrl = FFXAACtrl;
  FFXAACtrl = nullptr;
  FreeEmbedded(ctrl, ADestroying);
}

bool TCompositeRenderer::BeginOpaqueRendering() {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return false;
  // A renderer made again without a resize after it (a renderer type read from a form) has no
  // targets yet: drawn without them, its frame would be black.
  if (!FAlbedoTexture && !FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) Apply();
  // Albedo is attached to target 0 every frame, because Composite attaches the composite texture
  // there.
  if (FAlbedoTexture) ctx->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
  return TRenderer::BeginOpaqueRendering();
}

void TCompositeRenderer::EndOpaqueRendering() {
  TRenderer::EndOpaqueRendering();
}

bool TCompositeRenderer::BeginTranslucentRendering() {
  return TRenderer::BeginTranslucentRendering();
}

void TCompositeRenderer::EndTranslucentRendering() {
  TRenderer::EndTranslucentRendering();
}

TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext) {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return nullptr;
  // Returns the emission texture the composition reads. That is the raw target when blurring is
  // off, either by the flag or by an amount below 1, and the blur pass's final output otherwise.
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1) return FEmissiveTexture.get();
  // The instance, amount and input are set up once per instance. CreateResources frees the
  // instance along with the targets, so a new instance picks up the new emissive texture.
  if (!FEmissiveBlurPass) {
    // Made again after a reset of the embedded passes, as the composition is.
    if (!FEmissiveBlurCtrl) CreateEmissiveBlurPass();
    if (!FEmissiveBlurCtrl) throw Exception("renderer do not contain emissive blur render-pass");
    FEmissiveBlurPass.reset(FEmissiveBlurCtrl->CreateRenderPassInstance(ctx));
    FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
    FEmissiveBlurCtrl->SetEmissiveTexture(FEmissiveTexture.get());
  }
  ctx->ExecuteRenderPass(FEmissiveBlurPass.get(), ARenderContext);
  return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

void TCompositeRenderer::RenderGlobalIllumination(PRenderContext ARenderContext) {
  TQuorvelContext* ctx = EngineContext();
  // Runs voxelize, then global illumination, then its blur when softness is above 0. Each reads
  // the output of the one before.
  if (!ctx || FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail == 0) return;
  // Made on first use after the detail rose above 0, and again after a reset of the embedded
  // passes, as the composition is.
  if (!FVoxelizeCtrl) CreateGlobalIllumPasses();
  if (FGlobalIllumDetail == 0) return;  // the device holds no cascades
  if (!FVoxelizePass) {
    if (!FVoxelizeCtrl) throw Exception("renderer do not contain global illumination voxelize render-pass");
    FVoxelizePass.reset(FVoxelizeCtrl->CreateRenderPassInstance(ctx));
  }
  ctx->ExecuteRenderPass(FVoxelizePass.get(), ARenderContext);
  if (!FGlobalIllumPass) {
    if (!FGlobalIllumCtrl) throw Exception("renderer do not contain global illumination render-pass");
    FGlobalIllumPass.reset(FGlobalIllumCtrl->CreateRenderPassInstance(ctx));
    // Bound once per instance. CreateResources frees the instances along with the targets, so a
    // new instance binds the new targets.
    FGlobalIllumCtrl->SetPosition(FPositionTexture.get());
    FGlobalIllumCtrl->SetNormals(FNormalsTexture.get());
    FGlobalIllumCtrl->SetVoxelGeometry(FVoxelizeCtrl);
  }
  ctx->ExecuteRenderPass(FGlobalIllumPass.get(), ARenderContext);
  if (FGlobalIllumSoftness <= 0) return;
  if (!FGlobalIllumBlurPass) {
    if (!FGlobalIllumBlurCtrl) throw Exception("renderer do not contain global illumination blurring render-pass");
    FGlobalIllumBlurPass.reset(FGlobalIllumBlurCtrl->CreateRenderPassInstance(ctx));
    FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
  }
  ctx->ExecuteRenderPass(FGlobalIllumBlurPass.get(), ARenderContext);
}

void TCompositeRenderer::Composite(PRenderContext ARenderContext) {
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return;
  // The mask sets every barrier bit from 0 up to and including ShaderStorageBarrierBit. For
  // example, with that bit at index 3, (1 << 4) − 1 = 0b1111 sets bits 0..3.
  ctx->SetMemoryBarrierBits(TMemoryBarrierFlags::FromBits((uint64_t(1) << (int(TMemoryBarrierFlag::ShaderStorageBarrierBit) + 1)) - 1));
  // Global illumination and emissive blur run first, because the composition reads their outputs.
  RenderGlobalIllumination(ARenderContext);
  TTexture* emissive = RenderEmissiveBlur(ARenderContext);
  if (!FDeferredCompositePass) {
    // The embedded passes come with the targets; a renderer whose targets were made before a
    // reset of its passes makes them again here, like PrepareRenderTargets does the targets.
    if (!FDeferredCompositeCtrl && !FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
      CreateDeferredCompositePass();
      CreateFXAAPass();
    }
    if (!FDeferredCompositeCtrl) throw Exception("renderer do not contain composite render-pass");
    FDeferredCompositePass.reset(FDeferredCompositeCtrl->CreateRenderPassInstance(ctx));
  }
  // The composite texture takes target 0 for the composition's output. BeginOpaqueRendering puts
  // albedo back there on the next frame.
  if (FCompositeTexture) ctx->AttachTextureToDefaultBuffer(FCompositeTexture->GetTexture(), TRenderTarget::Color_0);
  TQuorvelRenderPassDeferredComposite* c = FDeferredCompositeCtrl;
  // Inputs are set every frame, so the composition always reads the current targets and emission
  // texture.
  c->SetAlbedo(FAlbedoTexture.get());
  c->SetTranslucentAlbedo(FTranslucentAlbedoTexture.get());
  c->SetAlpha(FAlphaTexture.get());
  c->SetPosition(FPositionTexture.get());
  c->SetNormals(FNormalsTexture.get());
  c->SetEmissive(emissive);
  c->SetEmissiveBlur(FEmissiveBlur);
  // The global illumination source is the blurred result when softness is above 0 and a blur
  // controller exists, the raw pass otherwise, and none when the detail is 0.
  TQuorvelRenderPassController* gi = nullptr;
  if (FGlobalIllumDetail > 0 && FGlobalIllumCtrl)
    gi = FGlobalIllumSoftness > 0 && FGlobalIllumBlurCtrl ? static_cast<TQuorvelRenderPassController*>(FGlobalIllumBlurCtrl)
                                                          : FGlobalIllumCtrl;
  c->SetGlobalIllumPass(gi);
  ctx->ExecuteRenderPass(FDeferredCompositePass.get(), ARenderContext);
  // FXAA runs last, on the composition's output.
  RenderFXAA(ARenderContext);
}

void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext) {
  TQuorvelContext* ctx = EngineContext();
  // Zero steps skip FXAA. Its input, the composition's output texture, is bound once per instance.
  if (!ctx || FXAASteps == 0) return;
  if (!FFXAAPass) {
    if (!FFXAACtrl) throw Exception("renderer do not contain fxaa render-pass");
    FFXAAPass.reset(FFXAACtrl->CreateRenderPassInstance(ctx));
    FFXAACtrl->SetIterations(FXAASteps);
    FFXAACtrl->SetCompositeInputTexture(FDeferredCompositeCtrl->GetOutputTexture());
  }
  if (FFXAAPass) ctx->ExecuteRenderPass(FFXAAPass.get(), ARenderContext);
}

// ---- TForwardRenderer -----------------------------------------------------------------------

TForwardRenderer::TForwardRenderer(const std::string& AId, TComponent* AOwner, const TRendererFlags& AFlags,
                                   TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TCompositeRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {}

void TForwardRenderer::PrepareRenderTargets() {
  // A forward renderer can make its own context here, for example when its owner was neither a
  // viewport nor a pass.
  if (!FSharedContext) RecreateContext();
  TQuorvelContext* ctx = EngineContext();
  if (!ctx) return;
  // If any of these targets is missing, every resource is made again, passes included.
  if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture) CreateResources();
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
    // With both flags set there are no targets and no composition. Both buffers draw straight into
    // the composite texture, or have null attached when there is none.
    TTexture* composite = FCompositeTexture ? FCompositeTexture->GetTexture() : nullptr;
    ctx->AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
    ctx->AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
    return;
  }
  // Alpha, position, normals and emission are shared by both buffers. Target 0 is albedo in the
  // default buffer and translucent albedo in the translucent buffer.
  ctx->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
  ctx->AttachTextureToDefaultBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
  ctx->AttachTextureToDefaultBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
  ctx->AttachTextureToDefaultBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
  ctx->AttachTextureToDefaultBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
  ctx->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
  ctx->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
  ctx->AttachTextureToTranslucentBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
  ctx->AttachTextureToTranslucentBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
  ctx->AttachTextureToTranslucentBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
}

}  // namespace quorvel
