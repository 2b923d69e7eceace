/*
 * Renders the depth of the render list into a single-channel half-float texture. The material
 * registers its vertex and pixel shaders once in DoInitialize, and DoApply picks a pair by depth
 * method: window depth from gl_FragCoord.z, clip-space z from the model-view-projection product,
 * or view-space z from view times model. The pass sets itself up as a pre pass that draws the list
 * into a frame buffer, and it replaces any material source it holds with a new depth source. Each
 * run clears to black and the default depth, prepares colour target 0 and sets the view and
 * projection. The composite texture comes from CreateDepthTexture in the format that
 * DepthTextureFormat gives, which subclasses can override.
 */
#include "lib/passes/ControllerPassesCustomDepth.h"

#include <algorithm>

#include "framework/gui3d/Camera.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/PassShaders.h"
#include "lib/passes/PassViews.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

FW_CLASS_IMPL(TCustomDepthMaterial, "Quorvel.Controller.Passes.CustomDepth")
FW_CLASS_NO_MEMBERS(TCustomDepthMaterial)
FW_CLASS_IMPL(TCustomDepthMaterialSource, "Quorvel.Controller.Passes.CustomDepth")
FW_CLASS_NO_MEMBERS(TCustomDepthMaterialSource)
FW_CLASS_IMPL(TQuorvelRenderPassCustomDepth, "Quorvel.Controller.Passes.CustomDepth")
void TQuorvelRenderPassCustomDepth::Register(ClassBuilder<TQuorvelRenderPassCustomDepth>& b) {
  // Streamed through getters and setters that forward to the material source, so without a source
  // the value reads as dmDefault and writes are dropped.
  b.Prop("DepthMethod", &Self::GetDepthMethod, &Self::SetDepthMethod);
}

namespace {

// Window depth only needs the clip position; the pixel shader reads gl_FragCoord.z, which is
// already mapped to the depth range.
const char* const kDepthVertex = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
void main() { gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0); }
)";

// Used for dmModelViewPosZ: passes the view-space position so the pixel shader can store its z
// rather than a projected depth.
const char* const kDepthMVZVertex = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main() {
  // Row vectors: the model matrix acts first.
  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// Used for dmMVPPosZ: the stored value is clip-space z before the divide by w, so it is not the
// same as the window depth.
const char* const kDepthMVPZVertex = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
void main() {
  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  gl_Position = v_Position;
}
)";

const char* const kDepthPixel = R"(#version 430
layout (location = 0) out float o_Depth;
void main() { o_Depth = gl_FragCoord.z; }
)";

const char* const kDepthZPixel = R"(#version 430
in vec4 v_Position;
layout (location = 0) out float o_Depth;
void main() { o_Depth = v_Position.z; }
)";


}  // namespace

// ---- material -------------------------------------------------------------------------------

void TCustomDepthMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // Shared by the default and MVPZ vertex shaders, which read only the model-view-projection
  // matrix.
  const TContextShaderVariables mvp{{"ModelViewProjMatrix", K::Matrix, 0, 4}};
  FVertexShader = RegisterPassShader("CustomDepth", this, TContextShaderKind::VertexShader, kDepthVertex, mvp);
  FVertexShaderMVZ = RegisterPassShader(
      "CustomDepthMVZ", this, TContextShaderKind::VertexShader, kDepthMVZVertex,
      {{"ModelViewProjMatrix", K::Matrix, 0, 4}, {"ModelMatrix", K::Matrix, 1, 4}, {"ViewMatrix", K::Matrix, 2, 4}});
  FVertexShaderMVPZ = RegisterPassShader("CustomDepthMVPZ", this, TContextShaderKind::VertexShader, kDepthMVPZVertex, mvp);
  FPixelShader = RegisterPassShader("CustomDepth", this, TContextShaderKind::PixelShader, kDepthPixel, {});
  // One name for every instance: the shader manager hands them all one shader.
  FPixelShaderZ = TShaderManager::RegisterShaderFromData(
      "CustomDepthZ.fps", TContextShaderKind::PixelShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(kDepthZPixel), {})});
}

// Does nothing on a context that is not a TQuorvelContext. When the source has an owning pass, the
// matrix is the pass's, so the view and projection that SetupMatrices built for this run apply
// instead of the context's own.
void TCustomDepthMaterial::ApplyDepthStates(TContext3D* AContext) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  if (!ctx) return;
  // Blending off: the depth shaders write no alpha, and a blended store summed the depths of
  // overlapping surfaces (the nearest never won).
  ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace,
                         TContextState::csAlphaBlendOff});
  TQuorvelRenderPassController* pass = FSource ? FSource->GetOwnerPass() : nullptr;
  ctx->SetShaderVariable("ModelViewProjMatrix",
                         pass ? pass->GetCurrentModelViewProjectionMatrix() : ctx->GetCurrentModelViewProjectionMatrix(),
                         true);
}

void TCustomDepthMaterial::DoApply(TContext3D* AContext) {
  // Any value other than the two named methods, dmDefault included, falls through to the
  // window-depth shader pair.
  switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ:
      AContext->SetShaders(FVertexShaderMVPZ, FPixelShaderZ);
      break;
    case TDepthMethod::dmModelViewPosZ:
      AContext->SetShaders(FVertexShaderMVZ, FPixelShaderZ);
      break;
    default:
      AContext->SetShaders(FVertexShader, FPixelShader);
      break;
  }
  // Shaders are bound before this check, so a context of another type still gets them, but it gets
  // no states and no uniforms.
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  if (!ctx) return;
  ApplyDepthStates(ctx);
  // Only the view-space method needs separate model and view matrices, because its vertex shader
  // multiplies them itself.
  if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
    ctx->SetShaderVariable("ModelMatrix", ctx->GetCurrentMatrix(), true);
    ctx->SetShaderVariable("ViewMatrix", ctx->GetCurrentCameraMatrix(), true);
  }
}

TDepthMethod TCustomDepthMaterialSource::GetDepthMethod() const {
  return static_cast<TCustomDepthMaterial*>(GetMaterial())->GetDepthMethod();
}

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod Value) {
  static_cast<TCustomDepthMaterial*>(GetMaterial())->SetDepthMethod(Value);
}

TMaterial* TCustomDepthMaterialSource::CreateMaterial() {
  // Set before the material is created, so the flag already holds while New runs.
  FHasMaterial = true;
  return New<TCustomDepthMaterial>(this);
}

// ---- pass -----------------------------------------------------------------------------------

TQuorvelRenderPassCustomDepth::TQuorvelRenderPassCustomDepth(TComponent* AOwner, const std::string& AId)
    : TQuorvelRenderPassController(AOwner, AId) {}

void TQuorvelRenderPassCustomDepth::BeforeDestruction() {
  // Detached before it is freed, so GetShader returns null during the free and during the base
  // class's teardown that follows.
  TQuorvelRenderPassMaterialSource* shader = GetShader();
  SetShader(nullptr);
  FreeQuietly(shader, "depth material source");
  TQuorvelRenderPassController::BeforeDestruction();
}

TDepthMethod TQuorvelRenderPassCustomDepth::GetDepthMethod() const {
  auto* source = dynamic_cast<TCustomDepthMaterialSource*>(GetShader());
  return source ? source->GetDepthMethod() : TDepthMethod::dmDefault;
}

void TQuorvelRenderPassCustomDepth::SetDepthMethod(TDepthMethod Value) {
  if (auto* source = dynamic_cast<TCustomDepthMaterialSource*>(GetShader())) source->SetDepthMethod(Value);
}

void TQuorvelRenderPassCustomDepth::SetMapSize(const TPoint& Value) {
  SetViewportSize(Value);
  // Flags the projection to be rebuilt for the new map size on the next run.
  FRecalcProjMatrix = true;
}

void TQuorvelRenderPassCustomDepth::InitializeRenderPass() {
  // The base setup runs first; the lines below override its type, method and defaults.
  TQuorvelRenderPassController::InitializeRenderPass();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRendererFlags = kAllRendererFlags;
  InvalidateMatrices();
  FDefaultColor = claBlack;
  // Depth 1 is the farthest value, which matches the white border of the depth texture.
  FDefaultDepth = 1.0f;
  // Any source already held is freed and replaced, so re-initialising always leaves the pass with
  // a depth source.
  if (TQuorvelRenderPassMaterialSource* old = GetShader()) {
    SetShader(nullptr);
    Free(old);
  }
  SetShader(CreateMaterialSource());
}

TQuorvelRenderPassMaterialSource* TQuorvelRenderPassCustomDepth::CreateMaterialSource() {
  return New<TCustomDepthMaterialSource>(this);
}

void TQuorvelRenderPassCustomDepth::CreateRenderer() {
  TQuorvelRenderPassController::CreateRenderer();
  // Only colour target 0 is kept, because the depth is written to that colour channel and sampled
  // from it.
  if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

void TQuorvelRenderPassCustomDepth::DepthTextureFormat(TPixelFormatEx& AComponents, TPixelFormatEx& AFormat) const {
  // A single 16-bit float channel; moment-map subclasses widen this to two channels.
  AComponents = TPixelFormatEx::R16F;
  AFormat = TPixelFormatEx::R;
}

TQuorvelTextureBitmap* CreateDepthTexture(const TPoint& ASize, float AScale, TPixelFormatEx AComponents,
                                          TPixelFormatEx AFormat) {
  TQuorvelTextureBitmap* texture = TQuorvelTextureBitmap::Create();
  {
    texture->BeginSetup();
    // EndSetup runs even if a setter below throws, so the bitmap never stays in setup mode.
    auto done = Finally([&] { texture->EndSetup(); });
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetDataType(TQuorvelTextureDataType::dtHalfFloat);
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetMinFilter(TTextureFilter::Linear);
    texture->SetMagFilter(TTextureFilter::Linear);
    texture->SetWrapS(TQuorvelTextureWrap::ClampToBorder);
    texture->SetWrapT(TQuorvelTextureWrap::ClampToBorder);
    // Samples outside the map read 1, the farthest depth.
    texture->SetBorderColor(TAlphaColorF(1, 1, 1, 1));
    // Each side is at least 1: a requested size of 0x512 gives a 1x512 texture.
    texture->SetSize(std::max(ASize.X, 1), std::max(ASize.Y, 1));
    texture->SetBitmapScale(AScale);
  }
  // The scale is also given to the underlying texture after setup ends.
  texture->GetTexture()->SetTextureScale(AScale);
  return texture;
}

void TQuorvelRenderPassCustomDepth::DoOnCreateCompositeTexture(TObject*, TPoint ASize, float AScale,
                                                               TQuorvelTextureBitmap*& ATexture) {
  TPixelFormatEx components, format;
  DepthTextureFormat(components, format);
  ATexture = CreateDepthTexture(ASize, AScale, components, format);
}

void TQuorvelRenderPassCustomDepth::SetupMatrices(TContext3D* AContext) {
  const TMatrix3D view = GetViewMatrix(AContext);
  const TMatrix3D projection = GetProjectionMatrix(AContext);
  // With row vectors the view acts first, so view * projection maps world space into this pass's
  // clip space.
  FTextureMatrix = view * projection;
  AContext->SetCameraMatrix(view);
  // The angle of view comes from the viewport's camera whenever there is one, even when the view
  // is a light's.
  if (TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr)
    AContext->SetCameraAngleOfView(camera->GetAngleOfView());
}

void TQuorvelRenderPassCustomDepth::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  // The base run comes first; the states and clear below then apply to this pass's render target.
  TQuorvelRenderPassController::DoOnRenderPass(ACount, APass);
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                         TContextState::csScissorOff, TContextState::csFrontFace});
  // Colour is cleared to FDefaultColor and depth to FDefaultDepth; stencil is cleared to 0.
  ctx->ClearEx(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
  if (TFrameBufferObject* fbo = GetFBO()) fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  SetupMatrices(ctx);
}

TMatrix3D TQuorvelRenderPassCustomDepth::LightView(TLight* ALight, TContext3D* AContext) {
  // Without a light this calls the base controller's view explicitly, bypassing any override, and
  // leaves FViewMatrix unchanged.
  if (!ALight) return TQuorvelRenderPassController::GetViewMatrix(AContext);
  // The frustum is null when the pass has no viewport.
  const TQuorvelFrustum* frustum = FViewport ? &FViewport->GetCurrentFrustum() : nullptr;
  // The light's view is stored in FViewMatrix, so GetViewMatrixField reflects the last light used.
  FViewMatrix = quorvel::LightView(ALight->GetLightDescription(), frustum).Matrix;
  return FViewMatrix;
}

TLight* TQuorvelRenderPassCustomDepth::SourceLight() const {
  // Sources that do not implement IDepthLightSource report no light.
  auto* source = dynamic_cast<IDepthLightSource*>(GetShader());
  return source ? source->LightField() : nullptr;
}

void TQuorvelRenderPassCustomDepth::SetSourceLight(TLight* Value) {
  auto* source = dynamic_cast<IDepthLightSource*>(GetShader());
  if (source) source->LightField() = Value;
}

namespace {

// Registers the pass class so forms can stream it; the finaliser removes it again.
void InitControllerPassesCustomDepthUnit() { RegisterClasses({TQuorvelRenderPassCustomDepth::StaticClass()}); }
void FinControllerPassesCustomDepthUnit() { UnRegisterClasses({TQuorvelRenderPassCustomDepth::StaticClass()}); }
const TUnitRegistration ControllerPassesCustomDepthUnit{{"Quorvel.Controller.Passes.CustomDepth", {}, &InitControllerPassesCustomDepthUnit, &FinControllerPassesCustomDepthUnit}};

}  // namespace

}  // namespace quorvel
