/*
 * Merges a deferred renderer's targets into one image by drawing a single screen rectangle. The
 * pass holds a material source, the source builds one composite material, and the pass's
 * properties forward to that material's textures and uniform record. Before each draw the pass
 * clears and prepares its frame buffer and sets an identity camera. On apply, the material uploads
 * the record with up to eight enabled context lights and the illumination flag, and binds the six
 * targets plus the optional illumination output.
 */
#include "lib/passes/ControllerPassesDeferredComposite.h"

#include <algorithm>
#include <cstring>

#include "framework/gui3d/Camera.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextShader.h"
#include "lib/passes/PassShaders.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

FW_CLASS_IMPL(TDeferredCompositeMaterial, "Quorvel.Controller.Passes.Deferred.Composite")
FW_CLASS_NO_MEMBERS(TDeferredCompositeMaterial)
FW_CLASS_IMPL(TDeferredCompositeMaterialSource, "Quorvel.Controller.Passes.Deferred.Composite")
FW_CLASS_NO_MEMBERS(TDeferredCompositeMaterialSource)
FW_CLASS_IMPL(TQuorvelRenderPassDeferredComposite, "Quorvel.Controller.Passes.Deferred.Composite")
void TQuorvelRenderPassDeferredComposite::Register(ClassBuilder<TQuorvelRenderPassDeferredComposite>& b) {
  // The published properties are the pass's forwarding accessors, so reading or writing them acts
  // on the material; GlobalIllumPass is the only one the pass holds itself.
  b.Prop("Albedo", &Self::GetAlbedo, &Self::SetAlbedo)
      .Prop("TranslucentAlbedo", &Self::GetTranslucentAlbedo, &Self::SetTranslucentAlbedo)
      .Prop("Alpha", &Self::GetAlpha, &Self::SetAlpha)
      .Prop("Position", &Self::GetPosition, &Self::SetPosition)
      .Prop("Normals", &Self::GetNormals, &Self::SetNormals)
      .Prop("Emissive", &Self::GetEmissive, &Self::SetEmissive)
      .Prop("Saturation", &Self::GetSaturation, &Self::SetSaturation)
      .Prop("EmissiveBlur", &Self::GetEmissiveBlur, &Self::SetEmissiveBlur)
      .Prop("GlobalIllumPass", &Self::GetGlobalIllumPass, &Self::SetGlobalIllumPass);
}

// Passes the texture coordinate through and builds each clip coordinate as the dot product of one
// matrix row with the position.
const char* const TDeferredCompositeMaterial::VertexShaderText = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
// The matrix arrives as four rows (the context's matrix convention).
uniform vec4 _ModelViewProjMatrix[4];
out vec4 TEX0;
void main() {
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_ModelViewProjMatrix[0], p), dot(_ModelViewProjMatrix[1], p), dot(_ModelViewProjMatrix[2], p),
                     dot(_ModelViewProjMatrix[3], p));
}
)";

// The block layout here has to match TCompositeShaderData byte for byte. The shader starts from
// opaque albedo and blends in the averaged translucent colour by the coverage read from the alpha
// texture. Example: accumulated rgb (0.8, 0.4, 0.2) with weight 2 averages to (0.4, 0.2, 0.1);
// with coverage 0.25 over opaque (1, 1, 1) the result is (0.85, 0.8, 0.775). A Saturation channel
// at 0.001 or below skips its step. An illumination gi.a of 0.95 gives 0.05, which is raised to
// ShadowLimit 0.1.
const char* const TDeferredCompositeMaterial::PixelShaderText = R"(#version 430
struct Light {
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Scattering;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
  float _Intensity;
  int _Enabled;
};
#define MAX_LIGHTS 8
layout (binding=0, std140) uniform CompositeShaderData {
  vec3 _VoxelCenter;
  int _GlobalIllum;
  vec3 _Saturation;
  int _EmissiveBlur;
  int _VoxelSize;
  float _ShadowLimit;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler2D _EmissiveTexture;
uniform sampler2D _GlobalIllumination;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
)" QUORVEL_PASS_LOOKUPS R"(
const vec3 W = vec3(0.2125, 0.7154, 0.0721);
vec3 saturate(vec3 c, float s) { return mix(vec3(dot(c, W)), c, s); }
void main() {
  vec2 uv = TEX0.xy;
  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);
  float weight = accum.a;
  vec3 color = tex2D(_AlbedoTexture, uv).rgb;
  if (_Saturation.x > 0.001) color = saturate(color, _Saturation.x);
  if (weight > 0.00000001) {
    float alpha = tex2D(_AlphaTexture, uv).r;
    accum.rgb = accum.rgb / weight;
    if (_Saturation.y > 0.001) accum.rgb = saturate(accum.rgb, _Saturation.y);
    color = color * (1.0 - alpha) + accum.rgb * alpha;
    if (_Saturation.z > 0.001) color = saturate(color, _Saturation.z);
  }
  if (_EmissiveBlur > 0) color += tex2D(_EmissiveTexture, uv).rgb;
  if (_GlobalIllum > 0) {
    vec4 gi = tex2D(_GlobalIllumination, uv);
    color += gi.rgb * _Reflection;
    color *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
  }
  o_FragColor = vec4(color, 1.0);
}
)";

// ---- material -------------------------------------------------------------------------------

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TQuorvelRenderPassMaterialSource* ASource)
    : TQuorvelRenderPassMaterial(ASource) {
  // Zeroing the whole record clears its padding and all eight light slots, since the record goes
  // to the uniform block as raw bytes. ShadowLimit 0.1 keeps illumination shadow from darkening a
  // pixel below a tenth, and Reflection 1 adds the illumination colour at full strength.
  std::memset(static_cast<void*>(&FShaderData), 0, sizeof(FShaderData));
  FShaderData.ShadowLimit = 0.1f;
  FShaderData.Reflection = 1.0f;
  FShaderData.NumberOfLights = 0;
}

TDeferredCompositeMaterial::~TDeferredCompositeMaterial() {
  FAlbedoTexture = FTranslucentAlbedoTexture = FAlphaTexture = nullptr;
  FPositionTexture = FNormalsTexture = FEmissiveTexture = nullptr;
}

// Assigns only on a change but calls DoChange either way, so setting the same texture again still
// reports a change.
void TDeferredCompositeMaterial::Store(TWatched<TTexture>& AField, TTexture* Value) {
  if (AField != Value) AField = Value;
  DoChange();
}

void TDeferredCompositeMaterial::SetAlbedoTexture(TTexture* Value) { Store(FAlbedoTexture, Value); }
void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(TTexture* Value) {
  Store(FTranslucentAlbedoTexture, Value);
}
void TDeferredCompositeMaterial::SetAlphaTexture(TTexture* Value) { Store(FAlphaTexture, Value); }
void TDeferredCompositeMaterial::SetPositionTexture(TTexture* Value) { Store(FPositionTexture, Value); }
void TDeferredCompositeMaterial::SetNormalsTexture(TTexture* Value) { Store(FNormalsTexture, Value); }
void TDeferredCompositeMaterial::SetEmissiveTexture(TTexture* Value) { Store(FEmissiveTexture, Value); }

// Both stages register under one name. The matrix takes four rows from slot 0, and the seven
// samplers take texture units 0 to 6 in the order the fragment text declares them.
void TDeferredCompositeMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = RegisterPassShader("deferred.composite", this, TContextShaderKind::VertexShader, VertexShaderText,
                                     {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  FPixelShader = RegisterPassShader("deferred.composite", this, TContextShaderKind::PixelShader, PixelShaderText,
                                    {{"AlbedoTexture", K::Texture, 0, 1},
                                     {"TranslucentAlbedoTexture", K::Texture, 1, 1},
                                     {"AlphaTexture", K::Texture, 2, 1},
                                     {"PositionTexture", K::Texture, 3, 1},
                                     {"NormalsTexture", K::Texture, 4, 1},
                                     {"EmissiveTexture", K::Texture, 5, 1},
                                     {"GlobalIllumination", K::Texture, 6, 1}});
}

void TDeferredCompositeMaterial::DoApply(TContext3D* AContext) {
  // Only the engine's own context carries shader lights and named variables, so any other context
  // raises EInvalidCast before anything is applied.
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  if (!ctx) throw EInvalidCast("Invalid class typecast");
  TQuorvelRenderPassMaterial::DoApply(AContext);
  TShaderProgram* program = TQuorvelContext::GetCurrentProgram();
  // With no current program nothing is registered or pushed, but lights, matrix and textures are
  // still set on the context.
  if (program) {
    // A program made from equal texts may be shared: the block always reads this material's record.
    if (PUniformBufferStruct block = program->RegisterUniformBuffer("CompositeShaderData", &FShaderData,
                                                                     sizeof(FShaderData)))
      block->Data = &FShaderData;
    FShaderDataRegistered = true;
  }
  // Without an owning composite pass the method stops after the block registration: no lights,
  // matrix or textures are set.
  auto* pass = FSource ? dynamic_cast<TQuorvelRenderPassDeferredComposite*>(FSource->GetOwnerPass()) : nullptr;
  if (!pass) return;
  int32_t count = 0;
  // Copies enabled lights in the context's order until eight are taken, matching MAX_LIGHTS.
  // Example: of ten lights with the second disabled, lights 1 and 3 to 9 fill the slots. Slots
  // past NumberOfLights keep what they held before.
  for (const TQuorvelShaderLight& light : ctx->GetShaderLights()) {
    if (count == 8) break;
    if (light.IsEnabled()) FShaderData.Lights[count++] = light;
  }
  FShaderData.NumberOfLights = count;
  ctx->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix());
  ctx->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
  ctx->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
  ctx->SetShaderVariable("AlphaTexture", FAlphaTexture);
  ctx->SetShaderVariable("PositionTexture", FPositionTexture);
  ctx->SetShaderVariable("NormalsTexture", FNormalsTexture);
  ctx->SetShaderVariable("EmissiveTexture", FEmissiveTexture);
  // With an illumination pass set, its output feeds unit 6 and the shader's GlobalIllum branch.
  // Without one, the flag and voxel centre are zeroed so the branch is skipped.
  if (TQuorvelRenderPassController* gi = pass->GetGlobalIllumPass()) {
    FShaderData.GlobalIllum = 1;
    ctx->SetShaderVariable("GlobalIllumination", gi->GetOutputTexture());
  } else {
    FShaderData.VoxelCenter = TPoint3D(0, 0, 0);
    FShaderData.GlobalIllum = 0;
  }
  // The push comes last so the upload carries this call's lights and flag; pushed earlier, the
  // block would hold the previous apply's values.
  if (program) program->PushUniformBuffers();
}

// Marks that a material exists and returns the one already made if there is one, so repeated calls
// never build a second material.
TMaterial* TDeferredCompositeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return GetMaterial() ? GetMaterial() : New<TDeferredCompositeMaterial>(this);
}

// ---- pass -----------------------------------------------------------------------------------

TQuorvelRenderPassDeferredComposite::TQuorvelRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId)
    : TQuorvelRenderPassController(AOwner, AId) {}

// Relies on GetShader being the composite source that InitializeRenderPass installs; every
// forwarding accessor goes through here.
TDeferredCompositeMaterial* TQuorvelRenderPassDeferredComposite::Material() const {
  auto* source = static_cast<TDeferredCompositeMaterialSource*>(GetShader());
  return source->Composite();
}

// Configures a post pass that draws one rectangle into its frame buffer without a renderer of its
// own. Blend slot 0 is reset and given the add equation with factor one throughout. The material
// source is installed last, so Material() works from then on.
void TQuorvelRenderPassDeferredComposite::InitializeRenderPass() {
  TQuorvelRenderPassController::InitializeRenderPass();
  FType = TRenderPassType::Post;
  FBlendings = TBlendSettings{};
  SetRenderer(nullptr);
  FMethod = TRenderPassMethod::RectToFBO;
  using F = TBlendFactor;
  FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, F::bfOne, F::bfOne, F::bfOne, F::bfOne);
  SetShader(CreateMaterialSource());
}

TQuorvelRenderPassMaterialSource* TQuorvelRenderPassDeferredComposite::CreateMaterialSource() {
  // Returns the installed source when there is one, so a second call doesn't replace the material.
  return GetShader() ? GetShader() : New<TDeferredCompositeMaterialSource>(this);
}

// The pass draws with the renderer it is given and never owns one.
void TQuorvelRenderPassDeferredComposite::CreateRenderer() {}

void TQuorvelRenderPassDeferredComposite::SetEmissiveBlur(int32_t Value) {
  // Example: 20 becomes 15 and -3 becomes 0; the shader only tests for a value above zero.
  Material()->SetEmissiveBlur(std::clamp(Value, 0, 15));
}

void TQuorvelRenderPassDeferredComposite::SetGlobalIllumPass(TQuorvelRenderPassController* Value) {
  // Moves the free notification from the old pass to the new one, so Notification can clear the
  // reference when that pass is freed; an equal value changes nothing.
  if (FGlobalIllumPass == Value) return;
  if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
  FGlobalIllumPass = Value;
  if (Value) Value->FreeNotification(this);
}

void TQuorvelRenderPassDeferredComposite::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  TQuorvelRenderPassController::DoOnRenderPass(ACount, APass);
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  // Colour target 0 is cleared to opaque black and depth to 1, then only colour 0 is prepared as
  // the draw target.
  if (TFrameBufferObject* fbo = GetFBO())
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF(0, 0, 0, 1), 1.0f, 0,
               false);
  if (TFrameBufferObject* fbo = GetFBO()) fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  // An identity camera keeps the rectangle in screen space, while the viewport camera's angle of
  // view is still passed on.
  ctx->SetCameraMatrix(TMatrix3D::Identity());
  TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
  if (camera) ctx->SetCameraAngleOfView(camera->GetAngleOfView());
}

void TQuorvelRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelRenderPassController::Notification(AComponent, Operation);
  // Drops the illumination pass once it is freed, so DoApply never reads a freed pass.
  if (Operation == opRemove && AComponent && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

void TQuorvelRenderPassDeferredComposite::BeforeDestruction() {
  // The source is detached before it is freed so the pass holds no reference to it during the
  // free, and the base teardown runs after.
  TQuorvelRenderPassMaterialSource* shader = GetShader();
  SetShader(nullptr);
  FreeQuietly(shader, "composition material source");
  TQuorvelRenderPassController::BeforeDestruction();
}

}  // namespace quorvel
