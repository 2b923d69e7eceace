/*
 * Implements a blur post pass that draws a screen rectangle through one of three pixel shaders: a
 * radial blur, or a separable fast or Gaussian blur run as a horizontal and a vertical step. The
 * pass owns a TBlurMaterialSource, whose TBlurMaterial holds the blur settings, picks the shader
 * for the current iteration and finds the input texture. DoOnRenderPass stores the iteration on
 * the source before the material is applied. In ping-pong mode it also points the material's input
 * and the renderer's target at a scratch texture or the final output, so the two steps alternate
 * between them.
 */
#include "lib/passes/ControllerPassesCustomBlur.h"

#include <algorithm>
#include <string>

#include "framework/classes/Messages.h"
#include "framework/gui3d/Camera.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/PassShaders.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

// Only the pass publishes properties; the material and its source register none.
FW_CLASS_IMPL(TBlurMaterial, "Quorvel.Controller.Passes.CustomBlur")
FW_CLASS_NO_MEMBERS(TBlurMaterial)
FW_CLASS_IMPL(TBlurMaterialSource, "Quorvel.Controller.Passes.CustomBlur")
FW_CLASS_NO_MEMBERS(TBlurMaterialSource)
FW_CLASS_IMPL(TQuorvelRenderPassBlur, "Quorvel.Controller.Passes.CustomBlur")
// What the material holds is what the pass draws: a form gives back the blur that was drawn.
void TQuorvelRenderPassBlur::Register(ClassBuilder<TQuorvelRenderPassBlur>& b) {
  // Every property forwards to the material or its source, so each one needs the source that
  // InitializeRenderPass makes.
  b.Prop("BlurType", &Self::GetBlurType, &Self::SetBlurType)
      .Prop("BlurMode", &Self::GetBlurMode, &Self::SetBlurMode)
      .Prop("BlurAmount", &Self::GetBlurAmount, &Self::SetBlurAmount)
      .Prop("PingPongMode", &Self::GetPingPongMode, &Self::SetPingPongMode)
      .Prop("Exposure", &Self::GetExposure, &Self::SetExposure);
}

// The weights are indexed by tap, 0 to 18, for the offsets -9 to +9 that FastBlurText samples; the
// table is symmetric around index 9.
const float TBlurMaterial::FastBlurWeights[19] = {
    0.03887254f,   0.0431734808f, 0.0473619401f, 0.0513192490f, 0.0549249202f, 0.0580626540f, 0.0606265292f,
    0.0625268966f, 0.0636955872f, 0.03887254f,   0.0636955872f, 0.0625268966f, 0.0606265292f, 0.0580626540f,
    0.0549249202f, 0.0513192490f, 0.0473619401f, 0.0431734808f, 0.03887254f};

namespace {

// The common head of every pixel shader here: the input sampler, the interpolated position and
// texture coordinate, the colour output at location 0, then the shared lookup macros.
const char* const kPixelHead = R"(#version 430
uniform sampler2D _Input;
in vec4 v_Position;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
)" QUORVEL_PASS_LOOKUPS;

// Adds the centre sample to 8 samples along each of 32 directions, at 1/8 to 8/8 of _Radius. Only
// rgb is scaled by _Exposure, curved and gamma-corrected; alpha gets just the division.
const char* const kRadial = R"(
uniform vec2 _Radius;
uniform float _Exposure;
vec3 ACESFilm(vec3 color) {
  return clamp(color * (2.51 * color + 0.03) / (color * (2.43 * color + 0.59) + 0.14), 0.0, 1.0);
}
void main() {
  vec4 color = tex2D(_Input, TEX0.xy);
  for (int d = 0; d < 32; ++d) {
    float angle = float(d) * (6.28318530718 / 32.0);
    vec2 step = vec2(cos(angle), sin(angle)) * _Radius;
    for (int i = 1; i <= 8; ++i) color += tex2D(_Input, TEX0.xy + step * (float(i) / 8.0));
  }
  // 8 x 32 - 15: brighter than the average of the 257 samples, as the look asks.
  color /= 241.0;
  o_FragColor = vec4(pow(ACESFilm(color.rgb * _Exposure), vec3(1.0 / 2.2)), color.a);
}
)";

// Taps at -9 .. +9 steps of 1 / _Width along BLUR_DIR, clamped into the texture.
std::string FastBlurText(const char* ADirection) {
  // std::to_string prints six decimals, so each weight reaches the shader rounded, for example
  // 0.03887254 becomes "0.038873".
  std::string weights;
  for (int i = 0; i < 19; ++i) weights += (i ? ", " : "") + std::to_string(double(TBlurMaterial::FastBlurWeights[i]));
  return std::string(kPixelHead) + "#define BLUR_DIR " + ADirection + "\nuniform float _Width;\n" +
         "const float Weights[19] = float[19](" + weights + R"();
void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 19; ++i) {
    vec2 uv = clamp(TEX0.xy + BLUR_DIR * (float(i - 9) / _Width), 0.0, 1.0);
    sum += tex2D(_Input, uv) * Weights[i];
  }
  o_FragColor = sum;
}
)";
}

std::string GaussBlurText(const char* ADirection) {
  // With KERNEL_SIZE 35 the loop runs k from -17 to 17, 35 taps one texel of 1/_Width apart.
  // Dividing by the summed weights cancels the constant factor of gauss, so the result keeps the
  // input's brightness.
  return std::string(kPixelHead) + "#define BLUR_DIR " + ADirection + "\n" + R"(uniform float _Width;
#define KERNEL_SIZE 35
const float sigma = 7.0;
float gauss(float x) { return 1.0 / (2.0 * 3.14159265 * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma)); }
void main() {
  vec2 step = vec2(1.0 / _Width);
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int k = -KERNEL_SIZE / 2; k <= KERNEL_SIZE / 2; ++k) {
    float w = gauss(float(k)) + gauss(float(k) + 1.0);
    sum += tex2D(_Input, TEX0.xy + float(k) * step * BLUR_DIR) * w;
    total += w;
  }
  o_FragColor = sum / total;
}
)";
}

bool IsDesigningBlur(const TComponent* AComponent) {
  // A null component counts as not designing.
  return AComponent && AComponent->GetComponentState().Contains(csDesigning);
}

// The picture drawn before APass in this frame: the renderer it took over from (the viewport's
// main renderer) or the post pass attached to that one. Never the pass's own output: the
// context it draws on renders into that, and a blur of it would only feed on itself.
TTexture* SceneBefore(TQuorvelRenderPassController* APass) {
  TQuorvelViewport* viewport = APass->GetViewport();
  if (!viewport) return nullptr;
  // The renderer this pass took over from comes first; without one, the viewport's main renderer
  // is used.
  TRenderer* renderer = APass->GetPreviousRenderer() ? APass->GetPreviousRenderer() : viewport->GetMainPassRenderer();
  if (!renderer) return nullptr;
  TRenderer* source = renderer->GetAttachedRenderer();
  if (!source || source == APass->GetRenderer()) source = renderer;
  // A renderer without a composite texture yields null, and GetInputTexture then tries the
  // context's texture.
  return source->GetCompositeTexture() ? source->GetCompositeTexture()->GetTexture() : nullptr;
}

// Separable types run as a horizontal and a vertical step; the radial blur draws in one step.
bool IsSeparable(TPassBlurType AType) {
  return AType == TPassBlurType::FastBlur || AType == TPassBlurType::GaussianBlur;
}


}  // namespace

// ---- material -------------------------------------------------------------------------------

TBlurMaterial::TBlurMaterial(TQuorvelRenderPassMaterialSource* ASource) : TQuorvelRenderPassMaterial(ASource) {}

// For example 20 becomes 15 and -1 becomes 0. Zero makes DoApply fall back to a width of 32, or a
// radius of 0.
void TBlurMaterial::SetBlurAmount(float Value) { FBlurAmount = std::clamp(Value, 0.0f, 15.0f); }

void TBlurMaterial::SetInputTexture(TTexture* Value) {
  // DoChange runs even when the same texture is set again.
  if (FInputTexture != Value) FInputTexture = Value;
  DoChange();
}

TQuorvelRenderPassBlur* TBlurMaterial::OwnerBlur() const {
  // Null when there is no source, or when the owner pass is not a blur pass.
  return FSource ? dynamic_cast<TQuorvelRenderPassBlur*>(FSource->GetOwnerPass()) : nullptr;
}

bool TBlurMaterial::InSecondStep() const {
  TQuorvelRenderPassBlur* pass = OwnerBlur();
  auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
  // True for odd iterations (1, 3, ...) in ping-pong mode, the steps that read the scratch
  // texture.
  return pass && source && pass->GetPingPongMode() && source->GetIteration() % 2 == 1;
}

TTexture* TBlurMaterial::GetInputTexture(TContext3D* AContext) {
  // The vertical step blurs what the horizontal one drew, never the input again.
  if (IsSeparable(FBlurType) && InSecondStep()) return FInputTexture;
  TQuorvelRenderPassBlur* pass = OwnerBlur();
  // The first match wins: the input pass's output, then the scene drawn before this pass, then the
  // context's own texture. The result is kept in FInputTexture.
  if (TQuorvelRenderPassController* input = FSource ? FSource->GetInputPass() : nullptr)
    FInputTexture = input->GetOutputTexture();
  else if (TTexture* scene = pass ? SceneBefore(pass) : nullptr)
    FInputTexture = scene;
  else
    FInputTexture = AContext ? AContext->GetTexture() : nullptr;
  return FInputTexture;
}

TContextShader* TBlurMaterial::ChoosePixelShader() const {
  // The radial blur has one shader for every iteration.
  if (!IsSeparable(FBlurType)) return FPixelShader;
  TQuorvelRenderPassBlur* pass = OwnerBlur();
  bool vertical;
  // In ping-pong mode the iteration picks the direction: with two iterations, 0 is horizontal and
  // 1 is vertical. Otherwise the blur mode picks it.
  if (pass && pass->GetPingPongMode()) {
    auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
    vertical = source && source->GetIteration() % 2 != 0;
  } else {
    vertical = FBlurMode == TPassBlurMode::Vertical;
  }
  if (FBlurType == TPassBlurType::FastBlur) return vertical ? FFastBlurV : FFastBlurH;
  return vertical ? FGaussBlurV : FGaussBlurH;
}

void TBlurMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // The static texts are built once and are identical for every material, so equal texts can share
  // GL shaders across materials.
  static const std::string fastH = FastBlurText("vec2(1.0, 0.0)"), fastV = FastBlurText("vec2(0.0, 1.0)");
  static const std::string gaussH = GaussBlurText("vec2(1.0, 0.0)"), gaussV = GaussBlurText("vec2(0.0, 1.0)");
  static const std::string radial = std::string(kPixelHead) + kRadial;
  // The separable shaders share one layout: the input texture in slot 0 and the width float in
  // slot 1.
  const TContextShaderVariables separable{{"Input", K::Texture, 0, 0}, {"Width", K::Float, 1, 1}};
  FVertexShader = RegisterPassShader("CustomBlur", this, TContextShaderKind::VertexShader, QUORVEL_PASS_RECT_VERTEX,
                                     {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  FPixelShader = RegisterPassShader(
      "CustomRadialBlurH", this, TContextShaderKind::PixelShader, radial.c_str(),
      {{"Input", K::Texture, 0, 0}, {"Radius", K::Float2, 1, 1}, {"Exposure", K::Float, 2, 1}});
  FFastBlurH = RegisterPassShader("CustomFastBlurH", this, TContextShaderKind::PixelShader, fastH.c_str(), separable);
  FFastBlurV = RegisterPassShader("CustomFastBlurV", this, TContextShaderKind::PixelShader, fastV.c_str(), separable);
  FGaussBlurH = RegisterPassShader("CustomGaussBlurH", this, TContextShaderKind::PixelShader, gaussH.c_str(), separable);
  FGaussBlurV = RegisterPassShader("CustomGaussBlurV", this, TContextShaderKind::PixelShader, gaussV.c_str(), separable);
}

void TBlurMaterial::DoApply(TContext3D* AContext) {
  // The pixel shader is chosen on each apply, since the iteration, and with it the direction,
  // changes between steps.
  AContext->SetShaders(FVertexShader, ChoosePixelShader());
  TQuorvelRenderPassController* pass = FSource ? FSource->GetOwnerPass() : nullptr;
  if (auto* ctx = dynamic_cast<TQuorvelContext*>(AContext))
    ctx->SetShaderVariable("ModelViewProjMatrix",
                           pass ? pass->GetCurrentModelViewProjectionMatrix() : ctx->GetCurrentModelViewProjectionMatrix());
  TTexture* input = GetInputTexture(AContext);
  // An empty input raises, except for a source in design state, which draws with none.
  if (!input && !IsDesigningBlur(FSource)) throw Exception("blur pass - input texture empty");
  AContext->SetShaderVariable("Input", input);
  const TVector3D exposure(FExposure, 0, 0, 0);
  AContext->SetShaderVariable("Exposure", std::span<const TVector3D>(&exposure, 1));
  // Without an input texture or a positive amount, the shader falls back to context-derived
  // values.
  const bool sized = input && FBlurAmount > 0;
  if (IsSeparable(FBlurType)) {
    float width = 32;
    if (sized)
      width = float(FBlurMode == TPassBlurMode::Horizontal ? input->GetWidth() : input->GetHeight()) / FBlurAmount;
    const TVector3D value(width, 0, 0, 0);
    AContext->SetShaderVariable("Width", std::span<const TVector3D>(&value, 1));
  } else {
    // The radius is amount times 4 pixels in texture units: amount 2 on an 800×600 input gives
    // (8/800, 8/600) = (0.01, 0.0133).
    const float r = FBlurAmount * 4;
    const float w = float(sized ? input->GetWidth() : AContext->GetWidth());
    const float h = float(sized ? input->GetHeight() : AContext->GetHeight());
    const TVector3D radius(r / w, r / h, 0, 0);
    AContext->SetShaderVariable("Radius", std::span<const TVector3D>(&radius, 1));
  }
}

// ---- material source ------------------------------------------------------------------------

TBlurMaterialSource::TBlurMaterialSource(TQuorvelRenderPassController* AOwnerPass)
    : TQuorvelRenderPassMaterialSource(AOwnerPass) {
  // A context reset reruns DoPassesChanged, so the material again picks up the input pass's output
  // texture on the new context.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject* Sender, const TMessage&) { DoPassesChanged(Sender); });
}

void TBlurMaterialSource::BeforeDestruction() {
  // The subscribed handler captures this, so it has to be removed before the source goes away.
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
  TQuorvelRenderPassMaterialSource::BeforeDestruction();
}

TMaterial* TBlurMaterialSource::CreateMaterial() {
  // FHasMaterial records that the material has been made.
  FHasMaterial = true;
  return New<TBlurMaterial>(this);
}

void TBlurMaterialSource::DoPassesChanged(TObject*) {
  // Without an input pass nothing changes, and GetInputTexture finds the scene or the context
  // texture itself.
  if (FInputPass) Blur()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---- pass -----------------------------------------------------------------------------------

TQuorvelRenderPassBlur::TQuorvelRenderPassBlur(TComponent* AOwner, const std::string& AId)
    : TQuorvelRenderPassController(AOwner, AId) {}

// Null without a source; the property accessors below dereference the material and source
// unchecked.
TBlurMaterial* TQuorvelRenderPassBlur::Material() const { return BlurSource() ? BlurSource()->Blur() : nullptr; }

TPassBlurType TQuorvelRenderPassBlur::GetBlurType() const { return Material()->GetBlurType(); }

void TQuorvelRenderPassBlur::SetBlurType(TPassBlurType Value) {
  Material()->SetBlurType(Value);
  // A form that held the count (written before the type) keeps it.
  if (FIterationsRead && GetComponentState().Contains(csLoading)) return;
  // Separable types need two iterations for their horizontal and vertical steps; the radial blur
  // needs one.
  SetIterations(IsSeparable(Value) ? 2 : 1);
}

TPassBlurMode TQuorvelRenderPassBlur::GetBlurMode() const { return Material()->GetBlurMode(); }
void TQuorvelRenderPassBlur::SetBlurMode(TPassBlurMode Value) { Material()->SetBlurMode(Value); }
float TQuorvelRenderPassBlur::GetBlurAmount() const { return Material()->GetBlurAmount(); }
void TQuorvelRenderPassBlur::SetBlurAmount(float Value) { Material()->SetBlurAmount(Value); }
float TQuorvelRenderPassBlur::GetExposure() const { return BlurSource()->GetExposure(); }
void TQuorvelRenderPassBlur::SetExposure(float Value) { BlurSource()->SetExposure(Value); }

void TQuorvelRenderPassBlur::SetIterations(int32_t Value) {
  // A form holds the count the pass had, which its defaults may have set past this rule (the
  // variance shadow blur runs its radial blur twice).
  const bool reading = GetComponentState().Contains(csLoading);
  // FIterationsRead latches once a count is set while loading, and Loaded clears it.
  FIterationsRead = FIterationsRead || reading;
  const bool radial = Material() && GetBlurType() == TPassBlurType::RadialBlur;
  // Outside loading, a radial blur is forced to one iteration: SetIterations(3) gives 1 at run
  // time but keeps 3 while a form is read.
  TQuorvelRenderPassController::SetIterations(radial && !reading ? 1 : Value);
}

void TQuorvelRenderPassBlur::Loaded() {
  FIterationsRead = false;
  TQuorvelRenderPassController::Loaded();
}

TTexture* TQuorvelRenderPassBlur::GetFinalOutputTexture() {
  TRenderer* renderer = GetRenderer();
  // In ping-pong mode the final target is the renderer's composite texture, which DoOnRenderPass
  // attaches in turn with the scratch texture.
  if (FPingPongMode && renderer && renderer->GetCompositeTexture()) return renderer->GetCompositeTexture()->GetTexture();
  return GetOutputTexture();
}

TQuorvelRenderPassMaterialSource* TQuorvelRenderPassBlur::CreateMaterialSource() {
  return New<TBlurMaterialSource>(this);
}

void TQuorvelRenderPassBlur::InitializeRenderPass() {
  TQuorvelRenderPassController::InitializeRenderPass();
  // Set on the fields directly, since the setters may act on a pass that is only half set up.
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = kAllRendererFlags;
  using F = TBlendFactor;
  FBlendings = TBlendSettings{};
  // Slot 0 is reset to an add equation with factor One in all four slots; every other slot keeps
  // the TBlendSettings defaults.
  FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, F::bfOne, F::bfOne, F::bfOne, F::bfOne);
  // An existing source is detached from the pass before it is freed, and a fresh one takes its
  // place.
  if (TQuorvelRenderPassMaterialSource* old = GetShader()) {
    SetShader(nullptr);
    Free(old);
  }
  SetShader(CreateMaterialSource());
  // Assigned directly, so SetIterations' radial rule does not run here.
  FIterations = 1;
  FPingPongMode = true;
}

void TQuorvelRenderPassBlur::CreateRenderer() {
  // Any flags set earlier are replaced by all flags before the base class builds the renderer.
  FRendererFlags = kAllRendererFlags;
  TQuorvelRenderPassController::CreateRenderer();
}

void TQuorvelRenderPassBlur::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  TQuorvelRenderPassController::DoOnRenderPass(ACount, APass);
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  ctx->SetMemoryBarrierBits(
      TMemoryBarrierFlags::FromBits((uint64_t(1) << (int(TMemoryBarrierFlag::ShaderStorageBarrierBit) + 1)) - 1));
  ctx->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn,
                         TContextState::csFrontFace});
  if (TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr) {
    ctx->SetCameraMatrix(camera->GetCameraMatrix());
    ctx->SetCameraAngleOfView(camera->GetAngleOfView());
  }
  // Stored before the material is applied, so ChoosePixelShader and InSecondStep see this
  // iteration.
  BlurSource()->SetIteration(ACount);
  if (!FPingPongMode) return;
  TBlurMaterial* material = Material();
  TTexture* output = GetFinalOutputTexture();
  // The first step of a pair draws into the scratch texture and the second reads it there:
  // no iteration samples the texture it draws into. The last iteration draws the output.
  if (ACount % 2 == 1) {
    material->SetInputTexture(FScratch.For(output));
    TPassScratch::AttachTarget(this, output);
    return;
  }
  // The first even step stores the input it resolves; later even steps reuse that stored input.
  if (FBaseTexture)
    material->SetInputTexture(FBaseTexture);
  else
    FBaseTexture = material->GetInputTexture();
  // With 2 iterations: step 0 is not last (0 < 1), so it draws into scratch; step 1 reads the
  // scratch and draws into the output. With 1 iteration, step 0 draws straight into the output.
  const bool last = ACount >= std::max(FIterations, 1) - 1;
  TPassScratch::AttachTarget(this, last ? output : FScratch.For(output));
  // The target is cleared to transparent black before each even step draws.
  if (TFrameBufferObject* fbo = GetFBO())
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0}, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

void TQuorvelRenderPassBlur::DoOnEndRenderPass(int32_t ACount, TRenderPass* APass) {
  // Depth test and depth write stay off through the end of the pass, before the base class runs
  // its end-of-pass handling.
  if (RendererContext() && dynamic_cast<TQuorvelContext*>(RendererContext())) {
    TContext3D* ctx = RendererContext();
    ctx->SetContextState(TContextState::csZTestOff);
    ctx->SetContextState(TContextState::csZWriteOff);
    ctx->SetContextState(TContextState::csFrontFace);
  }
  TQuorvelRenderPassController::DoOnEndRenderPass(ACount, APass);
}

void TQuorvelRenderPassBlur::BeforeDestruction() {
  // The pass made this source, so it frees it; the scratch texture is released before the base
  // class is torn down.
  TQuorvelRenderPassMaterialSource* shader = GetShader();
  SetShader(nullptr);
  FreeQuietly(shader, "blur material source");
  FScratch.Release();
  TQuorvelRenderPassController::BeforeDestruction();
}

namespace {

// Registering the class lets forms create the pass by class name; finalization removes it again.
void InitControllerPassesCustomBlurUnit() { RegisterClasses({TQuorvelRenderPassBlur::StaticClass()}); }
void FinControllerPassesCustomBlurUnit() { UnRegisterClasses({TQuorvelRenderPassBlur::StaticClass()}); }
const TUnitRegistration ControllerPassesCustomBlurUnit{{"Quorvel.Controller.Passes.CustomBlur", {}, &InitControllerPassesCustomBlurUnit, &FinControllerPassesCustomBlurUnit}};

}  // namespace

}  // namespace quorvel
