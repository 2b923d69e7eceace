/*
 * Implements the default material, which prints GLSL text from a vertex and a fragment node
 * builder whose defines are set by switch properties, registers the two texts under names built
 * from its own address, and at each apply fills one uniform block (FShaderData) from the context,
 * passes, lights and fog before uploading it. Its source component owns the bitmap pool, the pass
 * inputs and the streaming of switches and float colours; it forwards properties to the material
 * and keeps the pool's default entries in line with the textures the material's defines allow. A
 * change goes through DoChange, which builds the texts at once or marks them stale while texts are
 * deferred. DoApply then catches up stale texts, re-registers the program when flagged, claims or
 * registers the uniform entries, runs every feeder and uploads. While a form loads, pool entries
 * and the material's copy of the pool wait until Loaded.
 */
#include "lib/materials/MaterialDefault.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "framework/classes/Filer.h"
#include "framework/classes/Messages.h"
#include "framework/gui3d/Context3D.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffers.h"
#include "lib/context/ContextShader.h"
#include "lib/formats/LoggingForm.h"
#include "lib/materials/MaterialDefaultGLSLBuilders.h"
#include "lib/materials/MaterialPresetProperties.h"
#include "lib/passes/Controller.h"
#include "lib/passes/ControllerPassesCustomDepth.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesRefraction.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/passes/ControllerPassesVSMBlur.h"
#include "lib/passes/ControllerPassesVSMStoreDepth.h"
#include "lib/scene/ControlComponents.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelDefaultMaterialRef, "Quorvel.Material.Default")
FW_CLASS_NO_MEMBERS(TQuorvelDefaultMaterialRef)
FW_CLASS_IMPL(TQuorvelDefaultMaterial, "Quorvel.Material.Default")
FW_CLASS_NO_MEMBERS(TQuorvelDefaultMaterial)
FW_CLASS_IMPL(TQuorvelDefaultMaterialSource, "Quorvel.Material.Default")

void TQuorvelDefaultMaterialSource::Register(ClassBuilder<TQuorvelDefaultMaterialSource>& b) {
  // Each Prop binds a streamed name to a getter and setter pair of the source; most of those
  // setters forward to the material, so a value read from a form lands in the material's block or
  // builder defines.
  b.Prop("ShadingModel", &Self::GetShadingModel, &Self::SetShadingModel)
      .Prop("ShadingIntensity", &Self::GetShadingIntensity, &Self::SetShadingIntensity)
      .Prop("Brightness", &Self::GetBrightness, &Self::SetBrightness)
      .Prop("MeasureTime", &Self::GetMeasureTime, &Self::SetMeasureTime)
      .Prop("Color", &Self::GetColor, &Self::SetColor)
      .Prop("Diffuse", &Self::GetDiffuse, &Self::SetDiffuse)
      .Prop("Emissive", &Self::GetEmissive, &Self::SetEmissive)
      .Prop("Ambient", &Self::GetAmbient, &Self::SetAmbient)
      .Prop("Specular", &Self::GetSpecular, &Self::SetSpecular)
      .Prop("Shininess", &Self::GetShininess, &Self::SetShininess)
      .Prop("ClippingColor", &Self::GetClippingColor, &Self::SetClippingColor)
      .Prop("NormalIntensity", &Self::GetNormalIntensity, &Self::SetNormalIntensity)
      .Prop("InverseNormalMapping", &Self::GetInverseNormalMapping, &Self::SetInverseNormalMapping)
      .Prop("ParallaxLevels", &Self::GetParallaxLevels, &Self::SetParallaxLevels)
      .Prop("MetallicBias", &Self::GetMetallicBias, &Self::SetMetallicBias)
      .Prop("RoughnessBias", &Self::GetRoughnessBias, &Self::SetRoughnessBias)
      .Prop("AOBias", &Self::GetAOBias, &Self::SetAOBias)
      .Prop("NearLimit", &Self::GetNearLimit, &Self::SetNearLimit)
      .Prop("FarLimit", &Self::GetFarLimit, &Self::SetFarLimit)
      .Prop("Shadows", &Self::GetShadows, &Self::SetShadows)
      .Prop("ShadowMethod", &Self::GetShadowMethod, &Self::SetShadowMethod)
      .Prop("MainShadowMapPass", &Self::GetMainShadowMapPass, &Self::SetMainShadowMapPass)
      .Prop("DepthPass", &Self::GetDepthPass, &Self::SetDepthPass)
      .Prop("ReflectionPass", &Self::GetReflectionPass, &Self::SetReflectionPass)
      .Prop("RefractionPass", &Self::GetRefractionPass, &Self::SetRefractionPass)
      .Prop("EnvironmentPass", &Self::GetEnvironmentPass, &Self::SetEnvironmentPass)
      .Prop("Reflections", &Self::GetReflections, &Self::SetReflections)
      .Prop("Refractions", &Self::GetRefractions, &Self::SetRefractions)
      .Prop("Environment", &Self::GetEnvironment, &Self::SetEnvironment)
      .Prop("ReflectionPower", &Self::GetReflectionPower, &Self::SetReflectionPower)
      .Prop("RefractionPower", &Self::GetRefractionPower, &Self::SetRefractionPower)
      .Prop("VertexShader", &Self::GetVertexShader, &Self::SetVertexShader)
      .Prop("SurfaceShader", &Self::GetSurfaceShader, &Self::SetSurfaceShader)
      .Prop("Behaviours", &Self::GetBehaviours, &Self::SetBehaviours)
      .Prop("Bitmaps", &Self::GetBitmaps, &Self::SetBitmaps);
}

namespace {
// Ties the streamed class name to the source class when the unit is registered.
const TUnitRegistration MaterialDefaultUnit{
    StreamedClassUnit("Quorvel.Material.Default", &TQuorvelDefaultMaterialSource::StaticClass)};
}  // namespace

// Indexed by the tonemapping value: entry 0 is null and adds no define. SetTonemapping removes
// every name and then adds the one at the value's index, e.g. value 5 adds TONEMAP_REINHARD.
const char* const TonemappingDefines[11] = {nullptr,
                                            "TONEMAP_EXPOSURE",
                                            "TONEMAP_ACES_NARKOWICZ",
                                            "TONEMAP_ACES_HILL",
                                            "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                            "TONEMAP_REINHARD",
                                            "TONEMAP_LUMABASED_REINHARD",
                                            "TONEMAP_WP_LUMABASED_REINHARD",
                                            "TONEMAP_ROMBINDAHOUSE",
                                            "TONEMAP_FILMIC",
                                            "TONEMAP_UNCHARTED2"};

namespace {

// Lower bound first, as the property table says.
float ClampValue(float AValue, float AMin, float AMax) {
  // A NaN compares false in both tests and is returned unchanged.
  if (AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

// Divides the stopwatch timestamp by ten million, e.g. 25,000,000 gives 2.5.
double TimeStampSeconds() { return static_cast<double>(TStopwatch::GetTimeStamp()) / 10'000'000.0; }

}  // namespace

// ===== TQuorvelDefaultMaterial ===============================================================

TQuorvelDefaultMaterial::TQuorvelDefaultMaterial(TQuorvelDefaultMaterialSource* ASource)
    : FSource(ASource), FShaderData(TQuorvelShaderData::Create()) {}

// All releasing happens in BeforeDestruction; the members' own destructors do the rest.
TQuorvelDefaultMaterial::~TQuorvelDefaultMaterial() = default;

// Seeds X, Y and Z of the time info with one stamp, so the first DoApplyTimeInfo, which moves Y
// into Z, has a previous stamp to keep. The PBR and parallax defaults set here lie inside the
// ranges their setters clamp to.
void TQuorvelDefaultMaterial::AfterConstruction() {
  TCustomMaterial::AfterConstruction();  // the build
  // Made after the base build: the texture pool created during that build cannot have the ref as
  // owner yet.
  FRef.reset(New<TQuorvelDefaultMaterialRef>(this));
  // Started here because DoApplyTimeInfo writes the elapsed time since construction into
  // TimeInfo.W.
  FStopWatch.Start();
  const float t = static_cast<float>(TimeStampSeconds());
  FShaderData->TimeInfo = TVector3D(t, t, t, 0);
  FNormalIntensity = 1.0f;
  FInverseNormalMapping = false;
  // Overwritten at every apply by DoApplyMatrices from FNormalIntensity and the inverse flag.
  FShaderData->PassData.NormalIntensity = 1.0f;
  FShaderData->PassData.ParallaxLevels = 16;
  FShaderData->PassData.PBRMetallic = 0.25f;
  FShaderData->PassData.PBRRoughness = 0.75f;
  FShaderData->PassData.PBRAO = 1.0f;
}

void TQuorvelDefaultMaterial::BeforeDestruction() {
  // The cached program's block entry points into this object, and the names carry its
  // address: both must go, in or out of a scene, before the memory can be reused. The program
  // goes with the last material of its text (when the shaders are unregistered).
  ReleaseUniformBuffers();
  // Cleared only after ReleaseUniformBuffers, which needs both shaders to find the program.
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  TShaderManager::UnregisterShader(ShaderName(TContextShaderKind::VertexShader));
  TShaderManager::UnregisterShader(ShaderName(TContextShaderKind::PixelShader));
  // Behaviours are told the material is going before the collection is freed.
  if (FBehaviours) FBehaviours->SetDestroying();
  FBehaviours.reset();
  FTextures.reset();
  FBlankTexture.reset();
  FVSNode.reset();
  FFSNode.reset();
  FRef.reset();
  // The base teardown runs last, after every member that points back at this material is gone.
  TCustomMaterial::BeforeDestruction();
}

// Formats the address as 16 upper-case hex digits, e.g. an object at 0x1A2B gives
// "default-0000000000001A2B.fvs"; the buffer holds 16 digits plus the terminator.
std::string TQuorvelDefaultMaterial::ShaderName(TContextShaderKind AKind) const {
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  return std::string("default-") + hex + (AKind == TContextShaderKind::VertexShader ? ".fvs" : ".fps");
}

// Builds the texture pool, the behaviours and both builders with FBuilding set, so the setters'
// DoChange calls return at once. Each text is built immediately unless the source defers texts;
// then FTextsStale makes the first UpdateTexts build both.
void TQuorvelDefaultMaterial::DoInitialize() {
  FBuilding = true;
  DoCreateTexturePool();
  // The collection is kept across rebuilds; only its material pointer is set again.
  if (!FBehaviours) FBehaviours.reset(New<TQuorvelMaterialBehaviourCollection>(this));
  FBehaviours->SetMaterial(this);
  // Vertex first, then fragment: each build calls DoGetTextureShaderVariables for its own stage,
  // and the fragment one writes PoolTextures last.
  DoCreateVertexShaderNode();
  if (!TextsDeferred()) DoUpdateVertexShader();
  DoCreateFragmentShaderNode();
  if (!TextsDeferred()) DoUpdateFragmentShader();
  FTextsStale = TextsDeferred();
  FBuilding = false;
}

void TQuorvelDefaultMaterial::DoCreateTexturePool() {
  // The pool's owner is the ref, which does not exist yet during the build.
  if (!FTextures) FTextures.reset(New<TQuorvelTexturePool>(nullptr));
  // Cleared on every initialize, so a rebuild starts from an empty texture pool that
  // FillTexturePool or DoCopyTexturePool refills.
  FTextures->Clear();
}

void TQuorvelDefaultMaterial::DoCreateVertexShaderNode() {
  // A new builder starts with none of the old defines, so the program is flagged for
  // re-registration.
  FUpdateShaderProgram = true;
  FVSNode.reset(New<TQuorvelGLSLVertexShader>(this));
}

void TQuorvelDefaultMaterial::DoCreateFragmentShaderNode() {
  FUpdateShaderProgram = true;
  FFSNode.reset(New<TQuorvelGLSLFragmentShader>(this));
}

// Models 1 to 3 leave exactly one of the three model defines and model 0 leaves none; any other
// value keeps the defines as they were.
void TQuorvelDefaultMaterial::ApplyShadingModelDefines(TQuorvelNodeBuilder* ABuilder) const {
  switch (FShaderData->ShadingModel) {
    case 0:
      ABuilder->RemoveDefine("PHONG");
      ABuilder->RemoveDefine("BLINNPHONG");
      ABuilder->RemoveDefine("PBR");
      break;
    case 1:
      ABuilder->AddDefine("PHONG");
      ABuilder->RemoveDefine("BLINNPHONG");
      ABuilder->RemoveDefine("PBR");
      break;
    case 2:
      ABuilder->AddDefine("BLINNPHONG");
      ABuilder->RemoveDefine("PHONG");
      ABuilder->RemoveDefine("PBR");
      break;
    case 3:
      ABuilder->AddDefine("PBR");
      ABuilder->RemoveDefine("PHONG");
      ABuilder->RemoveDefine("BLINNPHONG");
      break;
    default:
      break;
  }
}

namespace {

// The features that sample a pass's output, and the defines that put each in the text.
enum TPassFeature : uint32_t { pfShadows = 1, pfEnvironment = 2, pfReflection = 4, pfRefraction = 8 };

// Bits of MissingPassFeatures select rows here, and BuildStageSource prints the text without every
// define of a selected row, e.g. a shadow pass with no output drops SHADOW, SHADOWMAPPING and
// VARIANCESHADOWMAPPING.
const struct {
  TPassFeature Feature;
  std::vector<std::string> Defines;
} PassFeatureDefines[] = {
    {pfShadows, {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
    {pfEnvironment, {"ENVIRONMENT"}},
    {pfReflection, {"REFLECTION"}},
    {pfRefraction, {"REFRACTION"}},
};

// The pass whose texture matrix a shadow slot holding APass uses; null when APass gives no
// shadow map.
TQuorvelRenderPassController* ShadowMatrixPass(TQuorvelRenderPassController* APass) {
  if (quorvel::Is<TQuorvelRenderPassSMStoreDepth>(APass) || quorvel::Is<TQuorvelRenderPassVSMStoreDepth>(APass))
    return APass;
  // A blur pass counts only when its input is a VSM depth pass; the matrix then comes from that
  // input, not from the blur.
  if (quorvel::Is<TQuorvelRenderPassVSMBlur>(APass) && quorvel::Is<TQuorvelRenderPassVSMStoreDepth>(APass->GetInputPass()))
    return APass->GetInputPass();
  return nullptr;
}

}  // namespace

// A feature is missing when its pass is absent or has no output texture, e.g. an environment pass
// linked but without output sets bit 2. Shadows also need slot 0 to hold a pass that
// ShadowMatrixPass accepts; with no source every bit is set.
uint32_t TQuorvelDefaultMaterial::MissingPassFeatures() {
  const auto gives = [](TQuorvelRenderPassController* APass) { return APass && APass->GetOutputTexture(); };
  uint32_t missing = 0;
  // The shaders sample shadow map 0 only.
  TQuorvelRenderPassController* shadow = FSource ? FSource->GetShadowMapPass(0) : nullptr;
  if (!ShadowMatrixPass(shadow) || !gives(shadow)) missing |= pfShadows;
  if (!FSource || !gives(FSource->GetEnvironmentPass())) missing |= pfEnvironment;
  if (!FSource || !gives(FSource->GetReflectionPass())) missing |= pfReflection;
  if (!FSource || !gives(FSource->GetRefractionPass())) missing |= pfRefraction;
  return missing;
}

// Builds one stage: the shared defines are set, the texture variables are collected (which also
// hands the builder its sampler declarations), and the text is printed without the defines of
// missing features, so no text samples a pass that gives nothing. AIndex ends at the number of
// texture variables listed.
void TQuorvelDefaultMaterial::BuildStageSource(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind,
                                               int32_t& AIndex, TContextShaderSource& ASource) {
  AIndex = 0;
  ABuilder->AddDefine("CLIPPINGPLANE");
  ApplyShadingModelDefines(ABuilder);
  const TContextShaderVariables variables = DoGetTextureShaderVariables(AKind, AIndex);
  // Stored so DoApply can rebuild both texts when the set of ready passes changes.
  FMissingPassFeatures = MissingPassFeatures();
  std::vector<std::string> skipped;
  for (const auto& row : PassFeatureDefines)
    if (FMissingPassFeatures & row.Feature) skipped.insert(skipped.end(), row.Defines.begin(), row.Defines.end());
  ASource = TContextShaderSource(TContextShaderArch::GLSL,
                                 TContextShaderSource::CodeFromText(ABuilder->ToStringWithout(skipped)));
  AddShaderVariables(ASource, variables);
}

void TQuorvelDefaultMaterial::DoBuildVertexShaderSource() {
  // Does nothing until DoInitialize has made the vertex builder.
  if (FVSNode) BuildStageSource(FVSNode.get(), TContextShaderKind::VertexShader, FVSVarIndex, FVSShaderSource);
}

void TQuorvelDefaultMaterial::DoBuildFragmentShaderSource() {
  if (FFSNode) BuildStageSource(FFSNode.get(), TContextShaderKind::PixelShader, FFSVarIndex, FFSShaderSource);
}

void TQuorvelDefaultMaterial::DoUpdateVertexShader() {
  // The behaviours receive the builder after the text has been printed from it; either way the
  // program is flagged for re-registration at the next apply.
  DoBuildVertexShaderSource();
  UpdateBehaviourShaders(FVSNode.get(), TContextShaderKind::VertexShader);
  FUpdateShaderProgram = true;
}

void TQuorvelDefaultMaterial::DoUpdateFragmentShader() {
  DoBuildFragmentShaderSource();
  UpdateBehaviourShaders(FFSNode.get(), TContextShaderKind::PixelShader);
  FUpdateShaderProgram = true;
}

void TQuorvelDefaultMaterial::UpdateBehaviourShaders(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind) {
  // Each behaviour is given the builder in collection order.
  if (!FBehaviours) return;
  for (int i = 0; i < FBehaviours->GetCount(); ++i) FBehaviours->Items(i)->OnUpdateShader(ABuilder, AKind);
}

void TQuorvelDefaultMaterial::RegisterBehaviourUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram) {
  if (!FBehaviours) return;
  for (int i = 0; i < FBehaviours->GetCount(); ++i)
    FBehaviours->Items(i)->OnRegisterUniformBuffer(this, AContext, AProgram);
}

// Assigns into the existing collection, so the call has no effect until DoInitialize has made one.
void TQuorvelDefaultMaterial::SetBehaviours(TQuorvelMaterialBehaviourCollection* Value) {
  // The items' AssignTo attaches each behaviour through SetBehaviour.
  if (FBehaviours) FBehaviours->Assign(Value);
}

// Lists the pool's textures of one stage as shader variables numbered from AIndex, and tells the
// builder which sampler uniforms to declare. With the pool declared as an array, plain entries
// become PoolTexture[j] and the builder declares one array sized to their count; dynamic entries
// and those kept out of the array are declared under their own names. The array size is also
// written to the block's PoolTextures.
TContextShaderVariables TQuorvelDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind,
                                                                            int32_t& AIndex) {
  TQuorvelGLSLNodeBuilder* builder;
  if (AKind == TContextShaderKind::VertexShader)
    builder = FVSNode.get();
  else if (AKind == TContextShaderKind::PixelShader)
    builder = FFSNode.get();
  else
    throw Exception("TQuorvelDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
  // Both builders exist once DoInitialize has run.
  if (!builder) throw Exception("texture node not found in uniform globals");

  TContextShaderVariables result;
  std::vector<TQuorvelGLSLNodeBuilder::TTextureUniform> uniforms;
  // Without a pool the builder declares no samplers and no variables are returned.
  if (!FTextures) {
    builder->SetTextureUniforms({});
    return result;
  }
  const bool asArray = FTextures->GetDeclareAsArray();
  int32_t j = 0;
  for (int i = 0; i < FTextures->GetCount(); ++i) {
    TQuorvelTexturePoolEntry* entry = FTextures->Items(i);
    if (entry->GetShaderKind() != AKind) continue;
    // An entry with an empty display name is skipped and takes no index.
    if (!asArray || entry->GetIsDynamic() || entry->GetIgnoreInArray()) {
      std::string name = entry->GetDisplayName();
      if (name.empty()) continue;
      result.emplace_back(name, TContextShaderVariableKind::Texture, AIndex, 0);
      uniforms.push_back({std::move(name), entry->GetTextureKind()});
    } else {
      result.emplace_back(Format("PoolTexture[%d]", {j}), TContextShaderVariableKind::Texture, AIndex, 0);
      ++j;
    }
    // Every listed entry, named or array element, takes the next index; e.g. three pixel entries
    // of which one is dynamic give indices 0, 1, 2 and array elements 0 and 1.
    ++AIndex;
  }
  // Two array entries give one uniform PoolTexture[2]; with none, only the fragment stage still
  // declares a one-element array and the vertex stage declares nothing.
  if (asArray) {
    if (j > 0)
      uniforms.push_back({Format("PoolTexture[%d]", {j})});
    else if (AKind == TContextShaderKind::PixelShader)
      uniforms.push_back({"PoolTexture[1]"});
    // Both stages write this field, so the stage built last (fragment, in DoInitialize and
    // BuildTexts) decides the value.
    FShaderData->Material.PoolTextures = j;
  } else {
    FShaderData->Material.PoolTextures = 0;
  }
  builder->SetTextureUniforms(std::move(uniforms));
  return result;
}

void TQuorvelDefaultMaterial::DoRemoveShaderProgram() {
  // The program is shared with the materials of the same text; it goes with the last of them
  // (the cache is process-wide: whether or not a scene is begun).
  ReleaseUniformBuffers();
  // With both pointers null, a later ReleaseUniformBuffers returns at once until
  // DoRegisterShaderProgram sets them again.
  FVertexShader = nullptr;
  FPixelShader = nullptr;
}

// Clears the program's entries only while its ShaderData entry still points into this material, so
// another material of the same text that has since claimed the program keeps its entries.
void TQuorvelDefaultMaterial::ReleaseUniformBuffers() {
  if (!FVertexShader || !FPixelShader) return;
  TShaderProgram* program = TQuorvelContext::GetProgram(FVertexShader, FPixelShader);
  if (!program) return;
  const PUniformBufferStruct block = program->GetUniformBufferByName("ShaderData");
  if (block && block->Data == &FShaderData.Get()) program->ClearUniformBuffers();
}

namespace {

// Asked at every switch of material on a shared program: the name is made once.
const std::string& BlockName() {
  static const std::string name("ShaderData");
  return name;
}

}  // namespace

// Repoints an existing registration at this material when the layout matches: ShaderData must be
// entry 0 and every behaviour must claim its own entries, so that the running total equals the
// program's count, e.g. the block plus two behaviours claiming one each gives 3. A missing block,
// a block not first, a behaviour returning a negative count or a different total clears the
// program and registers from scratch.
void TQuorvelDefaultMaterial::ClaimUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram) {
  // One lookup gives both the entry and whether it is the first.
  const int32_t index = AProgram->IndexOfUniformBuffer(BlockName());
  const PUniformBufferStruct block = index < 0 ? nullptr : AProgram->UniformBufferAt(index);
  // Already this material's entry: nothing to repoint.
  if (block && block->Data == &FShaderData.Get()) return;
  // Pointing the entries at this material's blocks costs no GL objects; only a program that
  // holds another set of blocks is registered anew.
  int32_t claimed = -1;
  if (block && index == 0) {
    block->Data = &FShaderData.Get();
    block->Size = sizeof(TQuorvelShaderData);
    // Store is set to the shared buffer, as BindBlockStore expects before it uploads.
    block->Store = block->Buffer;
    claimed = 1;
    for (int i = 0; FBehaviours && claimed > 0 && i < FBehaviours->GetCount(); ++i) {
      const int32_t n = FBehaviours->Items(i)->ClaimUniformBuffer(AProgram);
      claimed = n < 0 ? -1 : claimed + n;
    }
  }
  // claimed stays -1 when the block is absent or not first, and -1 matches no count of entries.
  if (claimed == AProgram->UniformBufferCount()) return;
  AProgram->ClearUniformBuffers();
  DoRegisterUniformBuffers(AContext, AProgram);
}

// Registers both texts under this object's names after dropping the old shader pointers; the error
// flag is cleared so a new text gets a fresh attempt at compiling in DoApply.
void TQuorvelDefaultMaterial::DoRegisterShaderProgram() {
  FErrorOnBuildingShader = false;
  DoRemoveShaderProgram();
  FVertexShader = TShaderManager::RegisterShaderFromData(ShaderName(TContextShaderKind::VertexShader),
                                                         TContextShaderKind::VertexShader, "", {FVSShaderSource});
  FPixelShader = TShaderManager::RegisterShaderFromData(ShaderName(TContextShaderKind::PixelShader),
                                                        TContextShaderKind::PixelShader, "", {FFSShaderSource});
  FUpdateShaderProgram = false;
}

void TQuorvelDefaultMaterial::DoRegisterUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram) {
  if (!AProgram) return;
  // A program shared with other materials of this text may list the block already, pointing
  // into another material.
  if (const PUniformBufferStruct block =
          AProgram->RegisterUniformBuffer("ShaderData", &FShaderData.Get(), sizeof(TQuorvelShaderData))) {
    // Store is set to the buffer so BindBlockStore writes into it.
    block->Data = &FShaderData.Get();
    block->Size = sizeof(TQuorvelShaderData);
    block->Store = block->Buffer;
  }
  // Behaviour blocks are registered after ShaderData, the order ClaimUniformBuffers checks for
  // with ShaderData at entry 0.
  RegisterBehaviourUniformBuffers(AContext, AProgram);
}

// Per-draw entry: stale texts are caught up, both texts are rebuilt when pass readiness changed,
// the program is re-registered when flagged, and the base apply compiles and binds it. The uniform
// entries are then made this material's, every feeder writes into the block and one upload
// follows. A compile failure at design time is logged and stops applying until a re-registration
// clears the flag; at run time it is rethrown.
void TQuorvelDefaultMaterial::DoApply(TContext3D* AContext) {
  UpdateTexts();
  // A pass linked, freed or given its output since the texts were built.
  if (MissingPassFeatures() != FMissingPassFeatures) {
    DoUpdateVertexShader();
    DoUpdateFragmentShader();
  }
  const bool rebuilt = FUpdateShaderProgram;
  if (rebuilt) DoRegisterShaderProgram();
  // Set by a design-time compile failure: nothing is applied until the text changes and
  // DoRegisterShaderProgram clears it.
  if (FErrorOnBuildingShader) return;
  try {
    TCustomMaterial::DoApply(AContext);
  } catch (const Exception& e) {
    if (FSource && FSource->GetComponentState().Contains(csDesigning)) {
      // An unnamed source shows as "?".
      const std::string name = FSource->GetName().empty() ? std::string("?") : FSource->GetName();
      const std::string who = Format("%s (%s)", {name, std::string(FSource->ClassName())});
      TLoggingForm::Open(Format("%s - failed to compile shader ...", {who}), e.Message(), true);
      FErrorOnBuildingShader = true;
      return;
    }
    throw;
  }
  TShaderProgram* program = TQuorvelContext::GetCurrentProgram();
  // Claimed on every apply, not only after a rebuild: the program is shared with the other
  // materials of this text, and drawing with their blocks would show their values. The block
  // is registered first: a first entry pointing at this material's data is its own, found
  // without a lookup by name (a material drawn for many objects in a row).
  const PUniformBufferStruct first = program && !rebuilt ? program->UniformBufferAt(0) : nullptr;
  // When the first entry already points here, neither registration nor claiming runs.
  const bool own = first && first->Data == &FShaderData.Get();
  // Registered afresh after a rebuild or when the program has no ShaderData entry; otherwise the
  // existing entries are only repointed.
  if (program && !own && (rebuilt || program->IndexOfUniformBuffer(BlockName()) < 0))
    DoRegisterUniformBuffers(AContext, program);
  else if (program && !own)
    ClaimUniformBuffers(AContext, program);
  // By the class table: a dynamic cast per draw showed in the frame's profile.
  auto* context = ClassCast<TQuorvelContext>(AContext);
  // A null context leaves the block unfed and unpushed; a context of another class throws.
  if (!context) {
    if (AContext) throw EInvalidCast("Invalid class typecast");
    return;
  }
  // The feeders write block fields and set textures; nothing reaches the buffer until
  // BindBlockStore below.
  DoApplyBehaviours(context);
  if (FMeasureTime) DoApplyTimeInfo(context);
  DoApplyMatrices(context);
  DoApplyTexturePool(context);
  DoApplyInputs(context);
  DoApplyShadowMaps(context);
  DoApplyReflection(context);
  DoApplyRefraction(context);
  DoApplyDepth(context);
  DoApplyEnvironment(context);
  DoApplyLights(context);
  DoApplyFog(context);
  // BindBlockStore runs before the push: it sets the entry's Store and uploads ShaderData when its
  // data or version changed.
  if (program) {
    BindBlockStore(program);
    program->PushUniformBuffers();
  }
}

// Uploads only when the buffer last held another material's data or an older version of this one,
// so consecutive draws of one unchanged material write nothing. A buffer sized exactly as the
// block is mapped and written in two parts; any other size gets the whole block pushed.
void TQuorvelDefaultMaterial::BindBlockStore(TShaderProgram* AProgram) {
  const PUniformBufferStruct block = AProgram->UniformBufferAt(0);
  // Only for this material's own first entry with a buffer.
  if (!block || block->Data != &FShaderData.Get() || !block->Buffer) return;
  block->Store = block->Buffer;
  const uint64_t version = FShaderData.Version();
  if (block->Uploaded == &FShaderData.Get() && block->UploadedVersion == version) return;
  // One buffer per program, written at each switch of material: a buffer per material made
  // the driver read each material's whole block, cold, at every draw of a scene of many. Only
  // the lights the block counts are written: the shaders read no further, and the rest of the
  // array is the larger part of the block.
  using D = TQuorvelShaderData;
  TBufferObject* buffer = block->Buffer;
  const auto* data = reinterpret_cast<const uint8_t*>(&FShaderData.Get());
  buffer->Bind();
  // Unbinds on every exit, exceptions included.
  auto unbind = Finally([buffer] { buffer->Unbind(); });
  auto* mapped = buffer->GetSize() == intptr_t(sizeof(D))
                     ? static_cast<uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::WriteOnly))
                     : nullptr;
  if (mapped) {
    // The count is clamped to the array's range, so a negative count writes no lights and a large
    // one at most ShaderDataLightCount.
    const size_t lights = size_t(std::clamp(FShaderData.Get().LightsCount, 0, ShaderDataLightCount));
    // First part: everything before the lights plus the counted lights, e.g. with 2 lights
    // offsetof(Lights) plus two light records.
    std::memcpy(mapped, data, offsetof(D, Lights) + lights * sizeof(TQuorvelShaderLight));
    // Second part: from LightsCount to the end of the block; this relies on LightsCount lying
    // after the Lights array in the layout.
    std::memcpy(mapped + offsetof(D, LightsCount), data + offsetof(D, LightsCount), sizeof(D) - offsetof(D, LightsCount));
    buffer->SynchronizedUnmap();
  } else {
    buffer->Push(data, sizeof(D));
  }
  // Records which data and version the buffer now holds, for the early return above.
  block->Uploaded = data;
  block->UploadedVersion = version;
}

// True only when a source exists and asks to defer; a material without a source builds its texts
// at once.
bool TQuorvelDefaultMaterial::TextsDeferred() const { return FSource && FSource->DefersTexts(); }

void TQuorvelDefaultMaterial::DoChange() {
  // During DoInitialize the builders are built directly, so changes made there are ignored.
  if (FBuilding) return;
  // A form sets a switch or a pool entry per property: building the texts for each would
  // make a read cost its settings times a build.
  if (TextsDeferred()) {
    FTextsStale = true;
    FUpdateShaderProgram = true;
  } else {
    BuildTexts();
  }
  // The base change notification runs in both cases, after the texts are built or marked.
  TCustomMaterial::DoChange();
}

void TQuorvelDefaultMaterial::BuildTexts() {
  // The source's texture pool is caught up before the texts, so the samplers each text declares
  // follow the current pool.
  if (FSource) FSource->CatchUpTexturePool();
  DoUpdateVertexShader();
  DoUpdateFragmentShader();
  FTextsStale = false;
}

// Called from DoApply: builds once for all changes made while texts were deferred, after
// DoCatchUpDefines.
void TQuorvelDefaultMaterial::UpdateTexts() {
  if (!FTextsStale || FBuilding) return;
  DoCatchUpDefines();
  BuildTexts();
}

// Copies each builder's defines from another material, skipping a null or identical source, then
// builds or marks the texts through DoChange.
void TQuorvelDefaultMaterial::CopyDefines(const TQuorvelDefaultMaterial* ASource) {
  if (!ASource || ASource == this) return;
  if (FVSNode && ASource->FVSNode) FVSNode->CopyDefines(ASource->FVSNode.get());
  if (FFSNode && ASource->FFSNode) FFSNode->CopyDefines(ASource->FFSNode.get());
  DoChange();
}

// Forces a re-registration at the next apply even when the texts come out unchanged.
void TQuorvelDefaultMaterial::UpdateShaderProgram() {
  FUpdateShaderProgram = true;
  DoChange();
}

// Linear search; returns the first entry with that display name, or null without a pool.
TQuorvelTexturePoolEntry* TQuorvelDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
  if (!FTextures) return nullptr;
  for (int i = 0; i < FTextures->GetCount(); ++i)
    if (FTextures->Items(i)->GetDisplayName() == AName) return FTextures->Items(i);
  return nullptr;
}

// Reads the allowed flags from the builders' current defines; a missing builder leaves its flags
// as they were. Shadow maps need SHADOW plus one of the two method defines.
void TQuorvelDefaultMaterial::DoUpdateAllowedTextures() {
  if (FVSNode) FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
  if (FFSNode) {
    FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
    FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
    FAllowDepthTexture = FFSNode->Defined("DEPTH");
    FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
    FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
    FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
    FAllowShadowMapTexture = FFSNode->Defined("SHADOW") &&
                             (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
  }
}

// Replaces the texture pool's entries with copies of the given collection, in order.
void TQuorvelDefaultMaterial::DoCopyTexturePool(TCollection* ABitmapPool) {
  if (!ABitmapPool || !FTextures) return;
  FTextures->Clear();
  // A handler of an entry's adding that freed it (or the pool) ends the copy.
  for (int i = 0; i < ABitmapPool->GetCount(); ++i) {
    TQuorvelTexturePoolEntry* entry = FTextures->Add();
    if (!entry) return;
    entry->Assign(ABitmapPool->GetItem(i));
  }
}

// ---- value properties ------------------------------------------------------------------------

TQuorvelShadingModel TQuorvelDefaultMaterial::GetShadingModel() const {
  // Only the low byte is kept, e.g. a stored 258 reads as model 2.
  return static_cast<TQuorvelShadingModel>(static_cast<uint8_t>(FShaderData->ShadingModel & 0xFF));
}
void TQuorvelDefaultMaterial::SetShadingModel(TQuorvelShadingModel Value) {
  FShaderData->ShadingModel = static_cast<int32_t>(Value);
  DoChange();
}
// The value setters clamp rather than reject, e.g. 12 becomes 10 and -1 becomes 0, and call no
// DoChange: they change block values, not the text.
void TQuorvelDefaultMaterial::SetShadingIntensity(float Value) { FShaderData->ShadingIntensity = ClampValue(Value, 0, 10); }
void TQuorvelDefaultMaterial::SetBrightness(float Value) { FShaderData->Brightness = ClampValue(Value, 0, 10); }
// Turning it on restamps X, Y and Z so the first DoApplyTimeInfo keeps a recent previous stamp;
// turning it off leaves the last values, which DoApply then stops updating.
void TQuorvelDefaultMaterial::SetMeasureTime(bool Value) {
  FMeasureTime = Value;
  if (Value) {
    const float t = static_cast<float>(TimeStampSeconds());
    FShaderData->TimeInfo = TVector3D(t, t, t, 0);
  }
}
// Clamped to 0..100; the Blinn material's 50 passes unchanged.
void TQuorvelDefaultMaterial::SetShininess(float Value) { FShaderData->Material.Shininess = ClampValue(Value, 0, 100); }
// Kept outside the block: DoApplyMatrices writes it, negated when InverseNormalMapping is on, e.g.
// 2 becomes -2.
void TQuorvelDefaultMaterial::SetNormalIntensity(float Value) { FNormalIntensity = ClampValue(Value, 0, 10); }
void TQuorvelDefaultMaterial::SetParallaxLevels(int32_t Value) {
  // Clamped to 4..256, e.g. 1 becomes 4 and 300 becomes 256.
  FShaderData->PassData.ParallaxLevels = Value < 4 ? 4 : (Value > 256 ? 256 : Value);
}
void TQuorvelDefaultMaterial::SetTonemappingExposure(float Value) {
  // Clamped to 0..10.
  FShaderData->Material.ToneMapExp = std::min(std::max(Value, 0.0f), 10.0f);
}
void TQuorvelDefaultMaterial::SetMetallicBias(float Value) { FShaderData->PassData.PBRMetallic = ClampValue(Value, 0, 1); }
void TQuorvelDefaultMaterial::SetRoughnessBias(float Value) {
  FShaderData->PassData.PBRRoughness = ClampValue(Value, 0, 1);
}
void TQuorvelDefaultMaterial::SetAOBias(float Value) { FShaderData->PassData.PBRAO = ClampValue(Value, 0, 1); }

// ---- switch properties -----------------------------------------------------------------------

void TQuorvelDefaultMaterial::AddDefineBoth(const char* AName) {
  // Dereferences both builders directly, so it must be called after DoInitialize.
  FVSNode->AddDefine(AName);
  FFSNode->AddDefine(AName);
}
void TQuorvelDefaultMaterial::RemoveDefineBoth(const char* AName) {
  FVSNode->RemoveDefine(AName);
  FFSNode->RemoveDefine(AName);
}
bool TQuorvelDefaultMaterial::DefinedBoth(const char* AName) const {
  // True only when both builders hold the define.
  return FVSNode->Defined(AName) && FFSNode->Defined(AName);
}
bool TQuorvelDefaultMaterial::DefinedFragment(const char* AName) const { return FFSNode && FFSNode->Defined(AName); }
void TQuorvelDefaultMaterial::EnsureTexturing() {
  // Adds USE_TEXTURE when either builder lacks it, so a define held by one builder ends up in
  // both.
  if (!DefinedBoth("USE_TEXTURE")) AddDefineBoth("USE_TEXTURE");
}

// Switches held in both builders: the getter needs the define in each, the setter changes both and
// then builds or marks the texts.
#define QUORVEL_BOTH_SWITCH(Prop, Define)                                          \
  bool TQuorvelDefaultMaterial::Get##Prop() const { return DefinedBoth(Define); } \
  void TQuorvelDefaultMaterial::Set##Prop(bool Value) {                            \
    if (Value)                                                                     \
      AddDefineBoth(Define);                                                       \
    else                                                                           \
      RemoveDefineBoth(Define);                                                    \
    DoChange();                                                                    \
  }
QUORVEL_BOTH_SWITCH(UseLighting, "LIGHTING")
QUORVEL_BOTH_SWITCH(UseSpecular, "USE_SPECULAR")
QUORVEL_BOTH_SWITCH(UseVertexColor, "USE_VERTEXCOLOR")
#undef QUORVEL_BOTH_SWITCH

// Switches of a texture map: texturing on, the define in both builders.
#define QUORVEL_MAP_SWITCH(Prop, Define)                                                          \
  bool TQuorvelDefaultMaterial::Get##Prop() const { return DefinedBoth("USE_TEXTURE") && DefinedFragment(Define); } \
  void TQuorvelDefaultMaterial::Set##Prop(bool Value) {                                           \
    if (Value) {                                                                                  \
      EnsureTexturing();                                                                          \
      AddDefineBoth(Define);                                                                      \
    } else {                                                                                      \
      RemoveDefineBoth(Define);                                                                   \
    }                                                                                             \
    DoChange();                                                                                   \
  }
QUORVEL_MAP_SWITCH(UseDisplacementMapping, "DISPLACEMENT")
QUORVEL_MAP_SWITCH(UseSpecularMapping, "SPECULARMAP")
QUORVEL_MAP_SWITCH(UseEmissiveTexture, "EMISSIVEMAP")
QUORVEL_MAP_SWITCH(UseDepthMap, "DEPTH")
#undef QUORVEL_MAP_SWITCH

// Switches of the fragment builder only.
#define QUORVEL_FRAGMENT_SWITCH(Prop, Define)                                          \
  bool TQuorvelDefaultMaterial::Get##Prop() const { return DefinedFragment(Define); } \
  void TQuorvelDefaultMaterial::Set##Prop(bool Value) {                                \
    if (Value)                                                                         \
      FFSNode->AddDefine(Define);                                                      \
    else                                                                               \
      FFSNode->RemoveDefine(Define);                                                   \
    DoChange();                                                                        \
  }
QUORVEL_FRAGMENT_SWITCH(UsePBRAlbedoTexture, "PBR_TEX_ALBEDO")
QUORVEL_FRAGMENT_SWITCH(UsePBRMetallicTexture, "PBR_TEX_METALLIC")
QUORVEL_FRAGMENT_SWITCH(UsePBRRoughnessTexture, "PBR_TEX_ROUGHNESS")
QUORVEL_FRAGMENT_SWITCH(UsePBRAOTexture, "PBR_TEX_AO")
QUORVEL_FRAGMENT_SWITCH(UsePBREmissiveTexture, "PBR_TEX_EMISSIVE")
QUORVEL_FRAGMENT_SWITCH(UsePBRSpecularTexture, "SpecularMapTexture")
QUORVEL_FRAGMENT_SWITCH(UseColorClipping, "USE_COLORCLIP")
#undef QUORVEL_FRAGMENT_SWITCH

bool TQuorvelDefaultMaterial::GetUseTexturing() const { return DefinedBoth("USE_TEXTURE"); }
// Turning texturing off also drops USE_TEXTURE0, so texture 0 reads off afterwards and turning
// texturing back on does not restore it.
void TQuorvelDefaultMaterial::SetUseTexturing(bool Value) {
  if (Value) {
    AddDefineBoth("USE_TEXTURE");
  } else {
    RemoveDefineBoth("USE_TEXTURE");
    FFSNode->RemoveDefine("USE_TEXTURE0");
  }
  DoChange();
}

bool TQuorvelDefaultMaterial::GetUseTexture0() const {
  return DefinedBoth("USE_TEXTURE") && DefinedFragment("USE_TEXTURE0");
}
void TQuorvelDefaultMaterial::SetUseTexture0(bool Value) {
  if (Value) {
    EnsureTexturing();
    FFSNode->AddDefine("USE_TEXTURE0");
  } else {
    FFSNode->RemoveDefine("USE_TEXTURE0");
  }
  DoChange();
}

bool TQuorvelDefaultMaterial::GetUseNormalMapping() const {
  return DefinedBoth("USE_TEXTURE") && DefinedFragment("NORMALMAP");
}
// Normal mapping takes BUMP with it in both builders, on and off.
void TQuorvelDefaultMaterial::SetUseNormalMapping(bool Value) {
  if (Value) {
    EnsureTexturing();
    AddDefineBoth("NORMALMAP");
    AddDefineBoth("BUMP");
  } else {
    RemoveDefineBoth("NORMALMAP");
    RemoveDefineBoth("BUMP");
  }
  DoChange();
}

// Reads the fragment builder only, though the setter changes both.
bool TQuorvelDefaultMaterial::GetUseParallaxOcclusion() const { return DefinedFragment("POM"); }
void TQuorvelDefaultMaterial::SetUseParallaxOcclusion(bool Value) {
  if (Value)
    AddDefineBoth("POM");
  else
    RemoveDefineBoth("POM");
  DoChange();
}

bool TQuorvelDefaultMaterial::GetUseAlphaCutoff() const { return DefinedFragment("USE_ALPHACUTOFF"); }
// The block's AlphaCutoff.X mirrors the define: 1 with it, 0 without.
void TQuorvelDefaultMaterial::SetUseAlphaCutoff(bool Value) {
  if (Value) {
    FFSNode->AddDefine("USE_ALPHACUTOFF");
    FShaderData->Material.AlphaCutoff.X = 1.0f;
  } else {
    FFSNode->RemoveDefine("USE_ALPHACUTOFF");
    FShaderData->Material.AlphaCutoff.X = 0.0f;
  }
  DoChange();
}

// Every tonemapping define is removed first, so at most one remains: value 10 adds
// TONEMAP_UNCHARTED2, while 0 or any index past the table adds nothing.
void TQuorvelDefaultMaterial::SetTonemapping(TQuorvelTonemapping Value) {
  for (const char* define : TonemappingDefines)
    if (define) FFSNode->RemoveDefine(define);
  FTonemapping = Value;
  const auto index = static_cast<size_t>(Value);
  if (index < std::size(TonemappingDefines) && TonemappingDefines[index]) FFSNode->AddDefine(TonemappingDefines[index]);
  DoChange();
}

// Turning shadows on also turns texturing on and adds one method define while removing the other;
// off removes all three. FShadows is stored first so SetShadowMethod can replay it.
void TQuorvelDefaultMaterial::SetShadows(bool Value) {
  FShadows = Value;
  if (Value) {
    AddDefineBoth("SHADOW");
    if (!GetUseTexturing()) SetUseTexturing(true);
    if (FShadowMethod == TQuorvelShadowMethod::ShadowMapping) {
      RemoveDefineBoth("VARIANCESHADOWMAPPING");
      AddDefineBoth("SHADOWMAPPING");
    } else {
      RemoveDefineBoth("SHADOWMAPPING");
      AddDefineBoth("VARIANCESHADOWMAPPING");
    }
  } else {
    RemoveDefineBoth("SHADOW");
    RemoveDefineBoth("SHADOWMAPPING");
    RemoveDefineBoth("VARIANCESHADOWMAPPING");
  }
  DoChange();
}

// Replays SetShadows with the stored flag, so the new method's define replaces the old one only
// while shadows are on; with shadows off it only rebuilds.
void TQuorvelDefaultMaterial::SetShadowMethod(TQuorvelShadowMethod Value) {
  FShadowMethod = Value;
  SetShadows(FShadows);
}

// On also turns texturing on; off leaves texturing as it is.
void TQuorvelDefaultMaterial::SetDepthMapping(bool Value) {
  FDepthMapping = Value;
  if (Value) {
    if (!GetUseTexturing()) SetUseTexturing(true);
    AddDefineBoth("DEPTH");
  } else {
    RemoveDefineBoth("DEPTH");
  }
  DoChange();
}

// Refused before any change when the pool has no room for the reflection entry, counting an
// environment entry that will go as freed. Reflections and environment exclude each other, so
// turning this on turns environment off; the source then brings its default entries in line with
// the new defines.
void TQuorvelDefaultMaterial::SetReflections(bool Value) {
  if (Value && FSource)
    FSource->CheckPoolRoom({"ReflectionTexture"}, FEnvironment ? std::vector<std::string>{"EnvironmentTexture"}
                                                                : std::vector<std::string>{});
  FReflections = Value;
  if (Value) {
    if (FEnvironment) {
      FEnvironment = false;
      RemoveDefineBoth("ENVIRONMENT");
    }
    if (!GetUseTexturing()) SetUseTexturing(true);
    AddDefineBoth("REFLECTION");
  } else {
    RemoveDefineBoth("REFLECTION");
  }
  DoChange();
  if (FSource) FSource->UpdateDefaultBitmaps();
}

// Same rules as SetReflections, for the refraction entry and define.
void TQuorvelDefaultMaterial::SetRefractions(bool Value) {
  if (Value && FSource)
    FSource->CheckPoolRoom({"RefractionTexture"}, FEnvironment ? std::vector<std::string>{"EnvironmentTexture"}
                                                                : std::vector<std::string>{});
  FRefractions = Value;
  if (Value) {
    if (FEnvironment) {
      FEnvironment = false;
      RemoveDefineBoth("ENVIRONMENT");
    }
    if (!GetUseTexturing()) SetUseTexturing(true);
    AddDefineBoth("REFRACTION");
  } else {
    RemoveDefineBoth("REFRACTION");
  }
  DoChange();
  if (FSource) FSource->UpdateDefaultBitmaps();
}

// Environment turns reflections and refractions off, and their entries count as leaving when room
// is checked, e.g. a full pool holding both still fits the environment entry.
void TQuorvelDefaultMaterial::SetEnvironment(bool Value) {
  if (Value && FSource) {
    std::vector<std::string> leaving;
    if (FReflections) leaving.emplace_back("ReflectionTexture");
    if (FRefractions) leaving.emplace_back("RefractionTexture");
    FSource->CheckPoolRoom({"EnvironmentTexture"}, leaving);
  }
  FEnvironment = Value;
  if (Value) {
    if (FReflections) {
      FReflections = false;
      RemoveDefineBoth("REFLECTION");
    }
    if (FRefractions) {
      FRefractions = false;
      RemoveDefineBoth("REFRACTION");
    }
    if (!GetUseTexturing()) SetUseTexturing(true);
    AddDefineBoth("ENVIRONMENT");
  } else {
    RemoveDefineBoth("ENVIRONMENT");
  }
  DoChange();
  if (FSource) FSource->UpdateDefaultBitmaps();
}

// ---- feeders ---------------------------------------------------------------------------------

void TQuorvelDefaultMaterial::DoApplyBehaviours(TQuorvelContext* AContext) {
  // Each behaviour is applied in collection order, before the material's own feeders.
  if (!FBehaviours) return;
  for (int i = 0; i < FBehaviours->GetCount(); ++i) FBehaviours->Items(i)->Apply(this, AContext);
}

// Z receives the previous apply's stamp and Y the current one; W is the stopwatch's elapsed ticks
// times 1e-7. X keeps the stamp from construction or the last SetMeasureTime.
void TQuorvelDefaultMaterial::DoApplyTimeInfo(TQuorvelContext* /*AContext*/) {
  TQuorvelShaderData& d = FShaderData.Edit();  // the clock moves at every apply
  d.TimeInfo.Z = d.TimeInfo.Y;
  d.TimeInfo.Y = static_cast<float>(TimeStampSeconds());
  d.TimeInfo.W = static_cast<float>(static_cast<double>(FStopWatch.GetElapsedTicks()) * 1e-7);
}

// Feeds the geometry state: scene, frustum and their overlap, the viewport, clip plane and option
// bits, and the matrices with the eye position and view direction.
void TQuorvelDefaultMaterial::DoApplyMatrices(TQuorvelContext* C) {
  const TMatrix3D M = C->GetCurrentMatrix();
  const TMatrix3D V = C->GetCurrentCameraMatrix();
  const TMatrix3D P = C->GetCurrentProjectionMatrix();
  // With no instances set, the draw gets one instance holding the current model matrix.
  if (C->GetInstanceCount() == 0) C->SetInstances(1, &M);
  const TBoundingBox scene = C->GetSceneBoundary();
  const TBoundingBox frustum = C->GetFrustumBoundary();
  TQuorvelShaderData& d = FShaderData.Unmarked();
  FShaderData.Put(d.SceneMin, TVector3D(scene.Left, scene.Top, scene.Near, 1.0f));
  FShaderData.Put(d.SceneMax, TVector3D(scene.Right, scene.Bottom, scene.Far, 1.0f));
  FShaderData.Put(d.FrustumMin, TVector3D(frustum.Left, frustum.Top, frustum.Near, 1.0f));
  FShaderData.Put(d.FrustumMax, TVector3D(frustum.Right, frustum.Bottom, frustum.Far, 1.0f));
  // An empty intersection is passed as it comes out.
  FShaderData.Put(d.BoundaryMin, TVector3D(std::max(frustum.Left, scene.Left), std::max(frustum.Top, scene.Top),
                                           std::max(frustum.Near, scene.Near), 1.0f));
  FShaderData.Put(d.BoundaryMax, TVector3D(std::min(frustum.Right, scene.Right), std::min(frustum.Bottom, scene.Bottom),
                                           std::min(frustum.Far, scene.Far), 1.0f));
  FShaderData.Put(d.ViewSize, TVector3D(static_cast<float>(C->GetWidth()), static_cast<float>(C->GetHeight()),
                                        C->GetNearPlane(), C->GetFarPlane()));
  // Option bits: clip plane enabled and translucent rendering.
  int32_t options = 0;
  // Only clipping plane 0 is fed; when disabled its vector is written as zeros.
  const TClipPlaneF& clip = *C->GetClippingPlane(0);
  if (clip.Enabled) {
    FShaderData.Put(d.ClippingPlane, clip.Plane.AsVector3D());
    options |= ShaderDataClipPlaneFlag;
  } else {
    FShaderData.Put(d.ClippingPlane, TVector3D(0, 0, 0, 0));
  }
  if (C->IsTranslucentRendering()) options |= ShaderDataIsTranslucent;
  FShaderData.Put(d.Options, options);
  // From the matrices at hand: asked of the context, the projection was made a second time per draw.
  FShaderData.Put(d.ModelViewProjectionMatrix, C->GetCurrentState(TContextState::cs2DScene)
                                                   ? C->GetCurrentModelViewProjectionMatrix()
                                                   : M * V * P);
  FShaderData.Put(d.ViewMatrix, V);
  FShaderData.Put(d.ProjectionMatrix, P);
  // Camera position from the view matrix: the negated products of the rotation rows with the
  // translation row, e.g. identity rotation and translation (0,0,-5) give (0,0,5).
  FShaderData.Put(d.EyePos, TVector3D(-(V.m11 * V.m41 + V.m12 * V.m42 + V.m13 * V.m43),
                                      -(V.m21 * V.m41 + V.m22 * V.m42 + V.m23 * V.m43),
                                      -(V.m31 * V.m41 + V.m32 * V.m42 + V.m33 * V.m43), 1.0f));
  // The view direction is the negated third column of the view matrix.
  FShaderData.Put(d.ViewDir, TPoint3D(-V.m13, -V.m23, -V.m33));
  FShaderData.Put(d.PassData.NormalIntensity, FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity);
}

// Feeds opacity and translucent distance, each entry's tiling, and binds each non-dynamic entry's
// texture under the name the text declares: PoolTexture[k] for array members, counted in pool
// order, otherwise the display name.
void TQuorvelDefaultMaterial::DoApplyTexturePool(TQuorvelContext* C) {
  TQuorvelShaderData& d = FShaderData.Unmarked();
  FShaderData.Put(d.Material.Features.X, C->GetCurrentOpacity());
  FShaderData.Put(d.PassData.TranslucentDistance, C->GetTranslucentDistance());
  if (!FTextures) return;
  FShaderData.Put(d.Material.Textures, int32_t(FTextures->GetCount()));
  const bool asArray = FTextures->GetDeclareAsArray();
  int32_t k = 0;
  for (int i = 0; i < FTextures->GetCount(); ++i) {
    TQuorvelTexturePoolEntry* entry = FTextures->Items(i);
    // The block has 16 slots; the source's cap keeps pools within them, this keeps the record whole.
    if (i < ShaderMaterialTextureCount) FShaderData.Put(d.Material.Texture[i].Tiling, entry->GetTiling());
    // Dynamic entries get no texture here; DoApplyInputs and the pass feeders bind the passes'
    // outputs.
    if (entry->GetIsDynamic()) continue;
    std::string name;
    if (asArray && !entry->GetIgnoreInArray())
      name = Format("PoolTexture[%d]", {k++});
    else
      name = entry->GetDisplayName();
    TTexture* texture = entry->GetTexture();
    // An empty bitmap has no texture: the sampler would read whatever the unit last held, or
    // black, and a textured lit surface without its image would show no light at all.
    if ((!texture || texture->GetHandle() == 0) && entry->GetTextureKind() == TQuorvelTextureKind::Texture2D)
      texture = BlankTexture();
    C->SetShaderVariable(name, texture);
  }
}

namespace {

// The blank texture every material samples while it holds it. One between them: a texture of
// its own per material made every draw of a scene of many materials switch textures.
std::weak_ptr<TQuorvelTexture>& SharedBlankTexture() {
  static std::weak_ptr<TQuorvelTexture> shared;
  return shared;
}

}  // namespace

// Reuses this material's texture, then the shared one, and makes a 1x1 white texture only when
// neither has a live handle. The new texture replaces the shared pointer, which stays usable while
// any material holds it.
TTexture* TQuorvelDefaultMaterial::BlankTexture() {
  if (FBlankTexture && FBlankTexture->GetHandle() != 0) return FBlankTexture.get();
  FBlankTexture = SharedBlankTexture().lock();
  if (FBlankTexture && FBlankTexture->GetHandle() != 0) return FBlankTexture.get();
  // Freed through the framework's Free when the last holder lets go.
  FBlankTexture.reset(TQuorvelTexture::Create(), [](TQuorvelTexture* ATexture) { Free(ATexture); });
  FBlankTexture->SetSize(1, 1);
  FBlankTexture->SetPixelFormat(TPixelFormat::BGRA);
  FBlankTexture->Initialize();
  const uint32_t white = 0xFFFFFFFF;
  FBlankTexture->UpdateTexture(&white, sizeof(white));
  SharedBlankTexture() = FBlankTexture;
  return FBlankTexture.get();
}

void TQuorvelDefaultMaterial::ReleaseBlankTexture() {
  // The handle belongs to the context that went: the next material to ask makes a new one.
  if (FBlankTexture && SharedBlankTexture().lock() == FBlankTexture) SharedBlankTexture().reset();
  FBlankTexture.reset();
}

// Binds each linked pass's output under its key, except the shadow keys, which DoApplyShadowMaps
// binds only while shadows are on.
void TQuorvelDefaultMaterial::DoApplyInputs(TQuorvelContext* C) {
  if (!FSource) return;
  for (const auto& [key, pass] : FSource->GetInputs()) {
    if (!pass || key.starts_with("ShadowMapTexture")) continue;
    C->SetShaderVariable(key, pass->GetOutputTexture());
  }
}

// Keys are "ShadowMapTexture" followed by a slot number, e.g. "ShadowMapTexture3" gives slot 3. A
// key with no number, a slot outside 0..ShaderDataShadowMapCount-1 or a pass that ShadowMatrixPass
// rejects is skipped. The slot's matrix comes from the depth pass, the texture from the linked
// pass itself.
void TQuorvelDefaultMaterial::DoApplyShadowMaps(TQuorvelContext* C) {
  if (!FSource || !FShadows) return;
  static constexpr std::string_view prefix = "ShadowMapTexture";
  for (const auto& [key, input] : FSource->GetInputs()) {
    if (!key.starts_with(prefix)) continue;
    TQuorvelRenderPassController* pass = input;
    const std::string rest = key.substr(prefix.size());
    int32_t n = 0;
    if (!TryStrToInt(rest, n) || n < 0 || n >= ShaderDataShadowMapCount) continue;
    TQuorvelRenderPassController* matrixPass = ShadowMatrixPass(pass);
    if (!matrixPass) continue;
    FShaderData.Put(FShaderData.Unmarked().PassData.ShadowMapMatrix[n], matrixPass->GetTextureMatrix(C, true));
    C->SetShaderVariable(key, pass->GetOutputTexture());
  }
}

// The switches first: a lookup in the builder's defines, cold in a scene of many materials, is
// the dearer test.
void TQuorvelDefaultMaterial::DoApplyReflection(TQuorvelContext* C) {
  if (!FSource || !FReflections || !FFSNode->Defined("REFLECTION")) return;
  TQuorvelRenderPassController* pass = FSource->GetReflectionPass();
  // A power at or below zero writes no matrix, leaving the last one written.
  if (!pass || !pass->GetEnabled() || GetReflectionPower() <= 0) return;
  TMatrix3D& slot = FShaderData.Unmarked().PassData.ReflectTextureMatrix;
  // The matrix comes from the pass when it is a reflection pass, or from its input when that is;
  // otherwise nothing is written.
  if (quorvel::Is<TQuorvelRenderPassReflection>(pass))
    FShaderData.Put(slot, pass->GetTextureMatrix(C, true));
  else if (TQuorvelRenderPassController* input = pass->GetInputPass();
           input && quorvel::Is<TQuorvelRenderPassReflection>(input))
    FShaderData.Put(slot, input->GetTextureMatrix(C, true));
}

// Refraction needs the pass itself to be a refraction pass, and its matrix is asked for with false
// where reflection asks with true.
void TQuorvelDefaultMaterial::DoApplyRefraction(TQuorvelContext* C) {
  if (!FSource || !FRefractions || !FFSNode->Defined("REFRACTION")) return;
  TQuorvelRenderPassController* pass = FSource->GetRefractionPass();
  if (!pass || !pass->GetEnabled() || !quorvel::Is<TQuorvelRenderPassRefraction>(pass) || GetRefractionPower() <= 0)
    return;
  FShaderData.Put(FShaderData.Unmarked().PassData.RefractTextureMatrix, pass->GetTextureMatrix(C, false));
}

// Needs no switch field, only the DEPTH define and an enabled custom-depth pass; nothing is bound
// while the pass has no output.
void TQuorvelDefaultMaterial::DoApplyDepth(TQuorvelContext* C) {
  TQuorvelRenderPassController* pass = FSource ? FSource->GetDepthPass() : nullptr;
  if (!pass || !FFSNode->Defined("DEPTH")) return;
  if (!pass->GetEnabled() || !quorvel::Is<TQuorvelRenderPassCustomDepth>(pass)) return;
  if (TTexture* texture = pass->GetOutputTexture()) C->SetShaderVariable("DepthTexture", texture);
}

// Writes a fixed bias into the reflection matrix slot: scale 0.5 and offset 0.5 on each axis, so
// -1 maps to 0 and 1 to 1. Environment excludes reflections, so the two feeders do not share the
// slot in one material.
void TQuorvelDefaultMaterial::DoApplyEnvironment(TQuorvelContext* /*C*/) {
  if (!FSource || !FEnvironment || !FFSNode->Defined("ENVIRONMENT")) return;
  TQuorvelRenderPassController* pass = FSource->GetEnvironmentPass();
  if (!pass || !pass->GetEnabled() || !quorvel::Is<TQuorvelRenderPassEnvironment>(pass)) return;
  TMatrix3D bias = TMatrix3D::Identity();
  bias.m11 = bias.m22 = bias.m33 = 0.5f;
  bias.m41 = bias.m42 = bias.m43 = 0.5f;
  FShaderData.Put(FShaderData.Unmarked().PassData.ReflectTextureMatrix, bias);
}

// Packs the enabled lights from the front of the array and stops at ShaderDataLightCount; e.g.
// lights on, off, on fill Lights[0] and Lights[1] with a count of 2. Slots past the count keep old
// data, which BindBlockStore does not upload.
void TQuorvelDefaultMaterial::DoApplyLights(TQuorvelContext* C) {
  int32_t n = 0;
  for (const TQuorvelShaderLight& light : C->GetShaderLights()) {
    if (!light.IsEnabled()) continue;
    FShaderData.Put(FShaderData.Unmarked().Lights[n++], light);
    if (n >= ShaderDataLightCount) break;
  }
  FShaderData.Put(FShaderData.Unmarked().LightsCount, n);
}

// The fog mode carries the enabled flag ORed over the mode value; start and end are clamped to
// 0.1..1000, e.g. 0 becomes 0.1.
void TQuorvelDefaultMaterial::DoApplyFog(TQuorvelContext* C) {
  const TQuorvelFogSettings& fog = C->GetFog();
  TQuorvelShaderData& d = FShaderData.Unmarked();
  FShaderData.Put(d.FogMode, (fog.Enabled ? ShaderDataFogEnabled : 0) | static_cast<int32_t>(fog.Mode));
  FShaderData.Put(d.FogDensity, fog.Density);
  FShaderData.Put(d.FogStart, std::max(0.1f, std::min(1000.0f, fog.FogStart)));
  FShaderData.Put(d.FogEnd, std::max(0.1f, std::min(1000.0f, fog.FogEnd)));
  FShaderData.Put(d.FogColor, fog.Color);
}

// ===== TQuorvelDefaultMaterialSource =========================================================

namespace {

// One default pool entry's settings, passed to AddBitmap by UpdateDefaultBitmapEntries.
struct TDefaultEntry {
  const char* Name;
  TPixelFormatEx Format;
  bool IsDynamic, IgnoreInArray, ProtectFormatSettings;
  TContextShaderKind ShaderKind;
  TQuorvelTextureKind TextureKind;
};

std::string PoolFullMessage() {
  return Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d",
                {TQuorvelDefaultMaterialSource::MaxPoolTextures});
}

// The eight shadow entry names, "ShadowMapTexture0" to "ShadowMapTexture7", built once.
const std::vector<std::string>& ShadowMapEntryNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int32_t i = 0; i < 8; ++i) n.push_back(Format("%s%d", {std::string("ShadowMapTexture"), i}));
    return n;
  }();
  return names;
}

}  // namespace

// Exact match against the eight names only.
bool TQuorvelDefaultMaterialSource::IsShadowMapEntry(const std::string& AName) {
  return std::find(ShadowMapEntryNames().begin(), ShadowMapEntryNames().end(), AName) != ShadowMapEntryNames().end();
}

TQuorvelDefaultMaterialSource::TQuorvelDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {
  // What concerns a source it hears through its links (the listeners of its changes, its
  // behaviours) and its watched inputs: not every insertion and removal in its form, which
  // would make each new component of a form of many sources cost a step per source.
  SetHearsOwnerTree(false);
}

TQuorvelDefaultMaterialSource::~TQuorvelDefaultMaterialSource() = default;

// Runs with texts deferred, records the starting colours the float colour streaming compares with,
// makes the pool and, unless loading, its default entries, and records the preset switch bits
// SwitchHasData compares with.
void TQuorvelDefaultMaterialSource::AfterConstruction() {
  auto deferred = DeferTexts();  // the preset sets switch after switch
  TMaterialSource::AfterConstruction();  // CreateMaterial
  if (TQuorvelDefaultMaterial* m = DefaultMaterial())
    FStartColours = {m->GetEmissive(), m->GetAmbient(), m->GetDiffuse(), m->GetSpecular(), m->GetClippingColor()};
  FInputs.clear();
  CreateBitmapPool();
  if (!GetComponentState().Contains(csLoading)) DoUpdateDefaultBitmaps();
  // The switch state after construction is the baseline a form writes against: rows equal to it
  // are stored only in the cases SwitchHasData lists.
  FPresetSwitches = SwitchDefines();
  // A context reset drops the blank texture and refills the pool; the subscription id is kept for
  // BeforeDestruction.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessage&) { DoContextReset(); });
}

void TQuorvelDefaultMaterialSource::BeforeDestruction() {
  // Unsubscribed first, so a context reset during the rest of the teardown no longer reaches this
  // source.
  if (FContextResetOvrId >= 0) TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
  FContextResetOvrId = -1;
  FInputs.clear();
  // The material's texture pool refers to the pool's textures: the material goes first.
  SetMaterial(nullptr);
  FBitmaps.reset();
  TMaterialSource::BeforeDestruction();
}

TMaterial* TQuorvelDefaultMaterialSource::CreateMaterial() { return New<TQuorvelDefaultMaterial>(this); }

// Picks which float colour an 8-bit value stands for: the current colour if it converts to that
// value, else the starting colour if that does, else the plain 8-bit conversion.
TAlphaColorF TQuorvelDefaultMaterialSource::ChannelColour(TAlphaColor AValue, const TAlphaColorF& ACurrent,
                                                          const TAlphaColorF& AStart) {
  if (ACurrent.ToAlphaColor() == AValue) return ACurrent;
  if (AStart.ToAlphaColor() == AValue) return AStart;
  return TAlphaColorF(AValue);
}

// With texts deferred: map switches whose entries were read are turned back on, the stored
// switches applied, then the default entries made once.
void TQuorvelDefaultMaterialSource::Loaded() {
  auto deferred = DeferTexts();
  TMaterialSource::Loaded();
  RestoreMapSwitches();
  ApplyReadSwitches();
  DoUpdateDefaultBitmaps();
}

namespace {

// The switches of the material, by the define that holds each in the fragment builder.
// UseTexturing stays last: the map switches turn texturing on as they are set.
const struct {
  const char* Name;
  const char* Define;
  void (TQuorvelDefaultMaterial::*Set)(bool);
} SourceSwitchRows[] = {
    {"UseLighting", "LIGHTING", &TQuorvelDefaultMaterial::SetUseLighting},
    {"UseSpecular", "USE_SPECULAR", &TQuorvelDefaultMaterial::SetUseSpecular},
    {"UseTexture0", "USE_TEXTURE0", &TQuorvelDefaultMaterial::SetUseTexture0},
    {"UseDisplacementMapping", "DISPLACEMENT", &TQuorvelDefaultMaterial::SetUseDisplacementMapping},
    {"UseNormalMapping", "NORMALMAP", &TQuorvelDefaultMaterial::SetUseNormalMapping},
    {"UseSpecularMapping", "SPECULARMAP", &TQuorvelDefaultMaterial::SetUseSpecularMapping},
    {"UseEmissiveTexture", "EMISSIVEMAP", &TQuorvelDefaultMaterial::SetUseEmissiveTexture},
    {"UseDepthMap", "DEPTH", &TQuorvelDefaultMaterial::SetUseDepthMap},
    {"UseParallaxOcclusion", "POM", &TQuorvelDefaultMaterial::SetUseParallaxOcclusion},
    {"UsePBRAlbedoTexture", "PBR_TEX_ALBEDO", &TQuorvelDefaultMaterial::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", "PBR_TEX_METALLIC", &TQuorvelDefaultMaterial::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", "PBR_TEX_ROUGHNESS", &TQuorvelDefaultMaterial::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", "PBR_TEX_AO", &TQuorvelDefaultMaterial::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", "PBR_TEX_EMISSIVE", &TQuorvelDefaultMaterial::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", "SpecularMapTexture", &TQuorvelDefaultMaterial::SetUsePBRSpecularTexture},
    {"UseVertexColor", "USE_VERTEXCOLOR", &TQuorvelDefaultMaterial::SetUseVertexColor},
    {"UseColorClipping", "USE_COLORCLIP", &TQuorvelDefaultMaterial::SetUseColorClipping},
    {"UseAlphaCutoff", "USE_ALPHACUTOFF", &TQuorvelDefaultMaterial::SetUseAlphaCutoff},
    {"UseTexturing", "USE_TEXTURE", &TQuorvelDefaultMaterial::SetUseTexturing},
};
// Index of UseTexturing, the last row.
constexpr size_t TexturingRow = std::size(SourceSwitchRows) - 1;
// The switch bits travel in 32-bit masks, one bit per row.
static_assert(std::size(SourceSwitchRows) <= 32, "one bit per row");

// A colour in floats as a form keeps it beside its 8-bit property: "R G B A", each as short as
// reads back the same float.
std::string FloatColourText(const TAlphaColorF& AColour) {
  // e.g. (1, 0.5, 0, 1) becomes "1 0.5 0 1".
  std::string text;
  for (float channel : {AColour.R, AColour.G, AColour.B, AColour.A}) {
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, channel);
    if (!text.empty()) text += ' ';
    text.append(digits, error == std::errc() ? end : digits);
  }
  return text;
}

// Parses exactly four finite floats, skipping spaces before each; trailing text or spaces, NaN and
// infinity all throw, e.g. "1 0.5 0 1" parses and "1 0.5 0" throws.
TAlphaColorF FloatColourOf(std::string_view AText, const char* AName) {
  float channels[4];
  const char* at = AText.data();
  const char* const end = AText.data() + AText.size();
  for (float& channel : channels) {
    while (at < end && *at == ' ') ++at;
    const auto [next, error] = std::from_chars(at, end, channel);
    if (error != std::errc() || !std::isfinite(channel))
      throw EReadError(Format("Invalid colour \"%s\" for %s", {std::string(AText), std::string(AName)}));
    at = next;
  }
  if (at != end) throw EReadError(Format("Invalid colour \"%s\" for %s", {std::string(AText), std::string(AName)}));
  return TAlphaColorF(channels[0], channels[1], channels[2], channels[3]);
}

}  // namespace

// Bit i is set when row i's define is in the fragment builder; zero without a material or fragment
// builder.
uint32_t TQuorvelDefaultMaterialSource::SwitchDefines() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  TQuorvelGLSLFragmentShader* fs = m ? m->GetFragmentShaderNode() : nullptr;
  if (!fs) return 0;
  uint32_t bits = 0;
  for (size_t i = 0; i < std::size(SourceSwitchRows); ++i)
    if (fs->Defined(SourceSwitchRows[i].Define)) bits |= 1u << i;
  return bits;
}

// Decides whether a switch row is written: never when the class publishes it as a property, always
// when it differs from the preset, and otherwise texturing when a depth link, shadows,
// reflections, refractions or environment is on, and the depth map switch when a depth pass is
// linked.
bool TQuorvelDefaultMaterialSource::SwitchHasData(size_t ARow, uint32_t ADefines) const {
  const auto& row = SourceSwitchRows[ARow];
  if (ClassType()->FindProperty(row.Name)) return false;  // stored as a property
  // XOR with the preset bits, e.g. preset 0b101 and current 0b100 differ in row 0 only.
  if (((ADefines ^ FPresetSwitches) >> ARow) & 1u) return true;
  // A reader's links and stored settings turn these on by themselves; the form says whether
  // they stay so.
  const bool depthLinked = GetDepthPass() != nullptr;
  if (ARow == TexturingRow) return depthLinked || GetShadows() || GetReflections() || GetRefractions() || GetEnvironment();
  return std::string_view(row.Name) == "UseDepthMap" && depthLinked;
}

// Defines one boolean per switch row and one float colour text per colour. Reading only records
// values in the read masks, which ApplyReadSwitches applies later; writing reads the live defines.
void TQuorvelDefaultMaterialSource::DefineProperties(TFiler* Filer) {
  TMaterialSource::DefineProperties(Filer);
  if (!DefaultMaterial()) return;
  // A reader asks this for every property it reads: the defines are looked up once.
  const uint32_t defines = SwitchDefines();
  for (size_t i = 0; i < std::size(SourceSwitchRows); ++i)
    Filer->DefineProperty(
        SourceSwitchRows[i].Name,
        [this, i](TReader* r) {
          const bool value = r->ReadBoolean();
          // The material is not touched here; the value waits in the masks for ApplyReadSwitches.
          FReadSwitchMask |= 1u << i;
          FReadSwitchValues = value ? FReadSwitchValues | 1u << i : FReadSwitchValues & ~(1u << i);
        },
        [this, i](TWriter* w) { w->WriteBoolean((SwitchDefines() >> i) & 1u); }, SwitchHasData(i, defines));
  // The colour properties hold 8 bits a channel: a colour given in floats that they do not
  // hold is kept whole beside them, read after them.
  using Self = TQuorvelDefaultMaterialSource;
  const struct {
    const char* Name;
    TAlphaColorF (Self::*Get)() const;
    void (Self::*Set)(const TAlphaColorF&);
    const TAlphaColorF& Start;
  } colours[] = {{"EmissiveF", &Self::GetEmissiveF, &Self::SetEmissiveF, FStartColours.Emissive},
                 {"AmbientF", &Self::GetAmbientF, &Self::SetAmbientF, FStartColours.Ambient},
                 {"DiffuseF", &Self::GetDiffuseF, &Self::SetDiffuseF, FStartColours.Diffuse},
                 {"SpecularF", &Self::GetSpecularF, &Self::SetSpecularF, FStartColours.Specular},
                 {"ClippingColorF", &Self::GetClippingColorF, &Self::SetClippingColorF, FStartColours.Clipping}};
  // A colour is written as text only when its 8-bit form would read back as something else, e.g. a
  // channel of 0.5 becomes 128, which reads back as about 0.502, so it is written unless the start
  // colour is 0.5 there.
  for (const auto& c : colours) {
    const TAlphaColorF value = (this->*c.Get)();
    // What a reader makes of the 8-bit property on a source as the class makes it.
    const bool beyondEightBits = ChannelColour(value.ToAlphaColor(), c.Start, c.Start) != value;
    Filer->DefineProperty(
        c.Name, [this, set = c.Set, name = c.Name](TReader* r) { (this->*set)(FloatColourOf(r->ReadString(), name)); },
        [value](TWriter* w) { w->WriteString(FloatColourText(value)); }, beyondEightBits);
  }
}

// Applies the switch values a reader recorded and clears the masks so they apply once. The rows
// before texturing go through their setters, which may turn texturing on; texturing is then set in
// both builders to the stored value or, if it was not stored, to its state before those setters.
void TQuorvelDefaultMaterialSource::ApplyReadSwitches() {
  const uint32_t mask = FReadSwitchMask, values = FReadSwitchValues;
  FReadSwitchMask = FReadSwitchValues = 0;
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  if (!m || !mask) return;
  // Texturing ends as the form said, or as it was before the map switches ensured it.
  const bool texturing = (mask >> TexturingRow) & 1u ? (values >> TexturingRow) & 1u : m->GetUseTexturing();
  for (size_t i = 0; i < TexturingRow; ++i)
    if ((mask >> i) & 1u) (m->*SourceSwitchRows[i].Set)((values >> i) & 1u);
  for (TQuorvelNodeBuilder* builder : {static_cast<TQuorvelNodeBuilder*>(m->GetVertexShaderNode()),
                                       static_cast<TQuorvelNodeBuilder*>(m->GetFragmentShaderNode())}) {
    if (!builder) continue;
    if (texturing)
      builder->AddDefine("USE_TEXTURE");
    else
      builder->RemoveDefine("USE_TEXTURE");
  }
  // One DoChange for the texturing define, which the builder edits above set without a setter.
  m->DoChange();
}

// Copies another source's switches by recording every row as read with that source's defines,
// under deferred texts, then brings the default entries in line.
void TQuorvelDefaultMaterialSource::CopySwitches(const TQuorvelDefaultMaterialSource* ASource) {
  if (!ASource) return;
  auto deferred = DeferTexts();
  // Every row, the published ones too: a published switch set through its property may move
  // another (texturing) that the row of the source holds otherwise.
  FReadSwitchMask = (1u << std::size(SourceSwitchRows)) - 1;
  FReadSwitchValues = ASource->SwitchDefines();
  ApplyReadSwitches();
  DoUpdateDefaultBitmaps();
}

// True when the class publishes UseTexturing, so a form stores it as a property.
bool TQuorvelDefaultMaterialSource::StoresTexturing() const { return ClassType()->FindProperty("UseTexturing"); }

void TQuorvelDefaultMaterialSource::RestoreMapSwitches() {
  // The map switches are not stored in a form, but their entries are: an entry read whose
  // switch is off was written with it on, and it would be dropped by the rebuild otherwise.
  // A linked depth pass has already made its own entry admitted, so it turns no switch on.
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  if (!m || !FBitmaps) return;
  m->DoUpdateAllowedTextures();
  // A switch the class stores was read as it was written: an entry it left does not turn it on.
  const struct {
    const char* Entry;
    const char* Switch;
    bool Allowed;
    void (TQuorvelDefaultMaterial::*Set)(bool);
  } rows[] = {
      {"Texture0", "UseTexture0", m->GetAllowTexture0(), &TQuorvelDefaultMaterial::SetUseTexture0},
      {"NormalMapTexture", "UseNormalMapping", m->GetAllowNormalMapTexture(),
       &TQuorvelDefaultMaterial::SetUseNormalMapping},
      {"DisplacementMapTexture", "UseDisplacementMapping", m->GetAllowDisplacementMapTexture(),
       &TQuorvelDefaultMaterial::SetUseDisplacementMapping},
      {"DepthTexture", "UseDepthMap", m->GetAllowDepthTexture(), &TQuorvelDefaultMaterial::SetUseDepthMap},
  };
  // A switch is turned on only when its define is off, no published property stores it and its
  // entry was read, e.g. a read "NormalMapTexture" entry with normal mapping off turns normal
  // mapping on.
  for (const auto& row : rows)
    if (!row.Allowed && !ClassType()->FindProperty(row.Switch) && FindBitmapEntryByName(row.Entry))
      (m->*row.Set)(true);
}

// Removal notices are also passed to the material's behaviour collection; other operations go only
// to the base.
void TQuorvelDefaultMaterialSource::Notification(TComponent* AComponent, TOperation Operation) {
  TMaterialSource::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (TQuorvelDefaultMaterial* m = DefaultMaterial())
    if (TQuorvelMaterialBehaviourCollection* behaviours = m->GetBehaviours())
      behaviours->Notification(AComponent, Operation);
}

TQuorvelRenderPassController* TQuorvelDefaultMaterialSource::GetInput(const std::string& AKey) const {
  auto it = FInputs.find(AKey);
  // The pointer, not the watch: a watch made as the answer would join and leave the pass's
  // watchers at every ask.
  return it == FInputs.end() ? nullptr : it->second.get();
}

void TQuorvelDefaultMaterialSource::SetInput(const std::string& AKey, TQuorvelRenderPassController* APass) {
  // A freed pass leaves its key, as a nil assignment does: the shadow feeder walks all keys.
  TWatched<TQuorvelRenderPassController>& input = FInputs[AKey];
  input = APass;
  // A freed depth pass goes as a nil assignment does, with the depth mapping: a form holds the
  // mapping only as the link, so what it writes would not read back otherwise. Only with a
  // pass: the handler, while it runs, assigns nil here.
  if (AKey == "DepthTexture" && APass)
    input.OnFree([this](TObject*) {
      // Skipped while the source itself is being destroyed.
      if (!GetComponentState().Contains(csDestroying)) SetDepthPass(nullptr);
    });
}

// Linking a pass needs room for the depth entry first; linking or unlinking also switches depth
// mapping, which turns texturing on when it is off.
void TQuorvelDefaultMaterialSource::SetDepthPass(TQuorvelRenderPassController* Value) {
  if (Value) CheckPoolRoom({"DepthTexture"});
  SetInput("DepthTexture", Value);
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) {
    // A form links its passes after all its properties are read: the texturing it stored
    // stays, or the source it writes back would differ from the one it read.
    const bool keepUntextured =
        GetComponentState().Contains(csLoading) && !m->GetUseTexturing() && StoresTexturing();
    m->SetDepthMapping(Value != nullptr);
    if (keepUntextured && m->GetUseTexturing()) m->SetUseTexturing(false);
  }
  // The depth text samples the entry: it comes with the switch.
  UpdateDefaultBitmaps();
}

TQuorvelRenderPassController* TQuorvelDefaultMaterialSource::GetShadowMapPass(int32_t AIndex) const {
  // Asked at every apply for the first map: its name is made once (and not copied).
  static const std::string first = Format("%s%d", {std::string("ShadowMapTexture"), 0});
  if (AIndex == 0) return GetInput(first);
  return GetInput(Format("%s%d", {std::string("ShadowMapTexture"), AIndex}));
}

// Any index is stored; DoApplyShadowMaps ignores slots past ShaderDataShadowMapCount.
void TQuorvelDefaultMaterialSource::SetShadowMapPass(int32_t AIndex, TQuorvelRenderPassController* Value) {
  SetInput(Format("%s%d", {std::string("ShadowMapTexture"), AIndex}), Value);
}

// ---- bitmap pool ------------------------------------------------------------------------------

void TQuorvelDefaultMaterialSource::CreateBitmapPool() {
  // The pool is created once, but its update handler is set on every call, so any pool change
  // refills the material's texture pool.
  if (!FBitmaps) FBitmaps.reset(New<TQuorvelBitmapPool>(this));
  FBitmaps->SetOnUpdate(TNotifyEvent([this](TObject*) { UpdateTexturePool(); }));
}

void TQuorvelDefaultMaterialSource::SetBitmaps(TQuorvelBitmapPool* Value) {
  CreateBitmapPool();
  // A pool over MaxPoolTextures is refused before anything changes.
  if (Value && Value->GetCount() > MaxPoolTextures) throw Exception(PoolFullMessage());
  // The switches' entries join the given pool at once (a form's source, at Loaded); when they
  // find no room, the pool is given back as it was, so the texts never sample a missing entry.
  TOwned<TQuorvelBitmapPool> before(New<TQuorvelBitmapPool>(this));
  before->Assign(FBitmaps.get());
  FBitmaps->Assign(Value);
  try {
    DoUpdateDefaultBitmaps();
  } catch (...) {
    FBitmaps->Assign(before.get());
    UpdateTexturePool();
    throw;
  }
}

// Linear search for the first entry with that display name; null without a pool.
TQuorvelBitmapPoolEntry* TQuorvelDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const {
  if (!FBitmaps) return nullptr;
  for (int i = 0; i < FBitmaps->GetCount(); ++i)
    if (FBitmaps->Items(i)->GetDisplayName() == AName) return FBitmaps->Items(i);
  return nullptr;
}

TQuorvelTextureBitmap* TQuorvelDefaultMaterialSource::FindBitmapByName(const std::string& AName) const {
  TQuorvelBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  return entry ? entry->GetBitmap() : nullptr;
}

// Map entries are static, kept out of the array, sampled in the pixel stage as 2D textures with
// RGBA8 storage.
TQuorvelBitmapPoolEntry* TQuorvelDefaultMaterialSource::AddMapEntry(const char* AName, TPixelFormatEx AFormat,
                                                                    bool AProtectFormatSettings) {
  return AddBitmap(AName, TPixelFormatEx::RGBA8, AFormat, TQuorvelTextureDataType::dtUnsignedByte, false, true,
                   AProtectFormatSettings, TContextShaderKind::PixelShader, TQuorvelTextureKind::Texture2D);
}

// Adds the entry only when absent, checking room first, then refreshes the texture pool.
void TQuorvelDefaultMaterialSource::EnsureMapEntry(const char* AName, TPixelFormatEx AFormat) {
  if (FindBitmapEntryByName(AName)) return;
  CheckPoolRoom({AName});
  AddMapEntry(AName, AFormat, true);
  UpdateTexturePool();
}

// Counts the pool as it would be after the change: each absent added name adds one, each present
// removed name subtracts one, and a count over MaxPoolTextures throws; e.g. a pool one short of
// the cap fits one new name but not two. Skipped while loading.
void TQuorvelDefaultMaterialSource::CheckPoolRoom(const std::vector<std::string>& AAdded,
                                                  const std::vector<std::string>& ARemoved) const {
  if (GetComponentState().Contains(csLoading)) return;
  int32_t count = FBitmaps ? FBitmaps->GetCount() : 0;
  for (const std::string& name : AAdded)
    if (!FindBitmapEntryByName(name)) ++count;
  for (const std::string& name : ARemoved)
    if (FindBitmapEntryByName(name)) --count;
  if (count > MaxPoolTextures) throw Exception(PoolFullMessage());
}

// Finds or creates the named entry and then sets all its settings, so a call on an existing entry
// refreshes it. An entry of another texture kind is removed and made anew, e.g. a 2D entry asked
// for as a cube map.
TQuorvelBitmapPoolEntry* TQuorvelDefaultMaterialSource::AddBitmap(
    const std::string& AName, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
    TQuorvelTextureDataType ADataType, bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
    TContextShaderKind AShaderKind, TQuorvelTextureKind ATextureKind) {
  CreateBitmapPool();
  if (AName.empty()) throw Exception("failed to add bitmap to pool - no entry name supplied!");
  TQuorvelBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  if (entry && entry->GetTextureKind() != ATextureKind) {
    RemoveBitmap(AName);
    entry = nullptr;
  }
  // The cap guards new entries only: refreshing an existing one on a full pool is no growth.
  if (!entry) {
    if (FBitmaps->GetCount() >= MaxPoolTextures) throw Exception(PoolFullMessage());
    entry = FBitmaps->Add();
    if (!entry) throw Exception("failed to add bitmap to pool - the new entry was freed while it was added");
    entry->SetDisplayName(AName);
  }
  entry->SetIsDynamic(AIsDynamic);
  entry->SetIgnoreInArray(AIgnoreInArray);
  entry->SetShaderKind(AShaderKind);
  entry->SetPixelFormat(ATextureKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
  return entry;
}

// The material's texture copy goes too, found by the bitmap's texture reference, before the pool
// entry is deleted.
void TQuorvelDefaultMaterialSource::RemoveBitmap(const std::string& AName) {
  TQuorvelBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  if (!entry) return;
  if (TQuorvelDefaultMaterial* m = DefaultMaterial())
    if (TQuorvelTexturePool* textures = m->GetTextures()) {
      const int index = textures->IndexOfTexture(entry->GetBitmap()->GetTextureReference());
      if (index >= 0) textures->Delete(index);
    }
  FBitmaps->Delete(entry->GetIndex());
}

void TQuorvelDefaultMaterialSource::UpdateTexturePool() {
  // A form changes the pool per entry and per entry property: while it is read, the
  // material's copy waits for the texts, whose samplers it declares.
  if (GetComponentState().Contains(csLoading))
    FTexturePoolStale = true;
  else
    FillTexturePool();
  // The material then builds or marks its texts, so the declared samplers follow the pool.
  if (FMaterial) FMaterial->DoChange();
}

// Called by the material before it builds texts, so a pool changed while loading is copied first.
void TQuorvelDefaultMaterialSource::CatchUpTexturePool() {
  if (FTexturePoolStale) FillTexturePool();
}

// Rebuilds the material's texture pool from the bitmap pool in order, unsetting each bitmap's
// texture reference before copying it; the stale flag clears even without a material.
void TQuorvelDefaultMaterialSource::FillTexturePool() {
  FTexturePoolStale = false;
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  if (m && m->GetTextures()) {
    m->GetTextures()->Clear();
    CreateBitmapPool();
    for (int i = 0; i < FBitmaps->GetCount(); ++i) {
      TQuorvelBitmapPoolEntry* entry = FBitmaps->Items(i);
      entry->GetBitmap()->UnsetTextureReference();
      TQuorvelTexturePoolEntry* texture = m->GetTextures()->Add();
      if (!texture) break;  // a handler of its adding freed it
      texture->Assign(entry);
    }
  }
}

void TQuorvelDefaultMaterialSource::DoUpdateDefaultBitmaps() {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  // A source being read makes its entries once, in Loaded: its switches come in the form's
  // order, and one that takes an entry away may come after one that adds some.
  if (!m || GetComponentState().Contains(csLoading)) return;
  // The allowed flags are recomputed from the current defines before the entries follow them.
  m->DoUpdateAllowedTextures();
  UpdateDefaultBitmapEntries();
}

// Makes the default entries follow the allowed flags: allowed ones are added or refreshed and the
// others removed, removals in a first pass and additions in a second, then the texture pool is
// refilled.
void TQuorvelDefaultMaterialSource::UpdateDefaultBitmapEntries() {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  if (!m) return;
  using enum TPixelFormatEx;
  using enum TContextShaderKind;
  using enum TQuorvelTextureKind;
  const struct {
    TDefaultEntry Entry;
    bool Allowed;
  } rows[] = {
      {{"Texture0", BGRA, false, true, false, PixelShader, Texture2D}, m->GetAllowTexture0()},
      {{"NormalMapTexture", RGBA, false, true, true, PixelShader, Texture2D}, m->GetAllowNormalMapTexture()},
      {{"DisplacementMapTexture", RGBA, false, true, true, VertexShader, Texture2D},
       m->GetAllowDisplacementMapTexture()},
      {{"DepthTexture", BGRA, true, false, true, PixelShader, Texture2D}, m->GetAllowDepthTexture()},
      {{"ReflectionTexture", RGBA, true, false, true, PixelShader, Texture2D}, m->GetAllowReflectionTexture()},
      {{"RefractionTexture", RGBA, true, false, true, PixelShader, Texture2D}, m->GetAllowRefractionTexture()},
      {{"EnvironmentTexture", RGBA, true, false, true, PixelShader, CubeMap}, m->GetAllowEnvironmentTexture()},
  };
  // Every entry that goes leaves before any new one comes, so that a swap (environment for
  // reflections) fits a full pool; additions append either way, so the order is the same.
  const TDefaultEntry shadow{"ShadowMapTexture", RGBA, true, false, true, PixelShader, Texture2D};
  for (const bool adding : {false, true}) {
    auto apply = [&](const TDefaultEntry& e, const std::string& name, bool allowed) {
      if (allowed && adding)
        AddBitmap(name, RGBA8, e.Format, TQuorvelTextureDataType::dtUnsignedByte, e.IsDynamic, e.IgnoreInArray,
                  e.ProtectFormatSettings, e.ShaderKind, e.TextureKind);
      else if (!allowed && !adding)
        RemoveBitmap(name);
    };
    for (const auto& row : rows) apply(row.Entry, row.Entry.Name, row.Allowed);
    for (const std::string& name : ShadowMapEntryNames()) apply(shadow, name, m->GetAllowShadowMapTexture());
  }
  UpdateTexturePool();
}

// Refilling the pool lets the material copy the entries anew after the reset.
void TQuorvelDefaultMaterialSource::DoContextReset() {
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->ReleaseBlankTexture();
  UpdateTexturePool();
}

// With no such entry, returns null at design time and otherwise throws AMessage or a text naming
// the entry.
TBitmap* TQuorvelDefaultMaterialSource::GetEntryBitmap(const char* AName, const char* AMessage) const {
  if (TQuorvelTextureBitmap* bitmap = FindBitmapByName(AName)) return bitmap;
  if (IsDesigning()) return nullptr;
  if (AMessage) throw Exception(AMessage);
  throw Exception(Format("%s not activated in material", {std::string(AName)}));
}

// Indices 0 to 2 pick X, Y, Z; any other index, negative too, picks W.
float TQuorvelDefaultMaterialSource::GetDisplacementComponent(int32_t AIndex) const {
  const TVector3D d = GetDisplacement();
  switch (AIndex) {
    case 0:
      return d.X;
    case 1:
      return d.Y;
    case 2:
      return d.Z;
    default:
      return d.W;
  }
}

// Same index rule as the getter: any index other than 0 to 2 writes W.
void TQuorvelDefaultMaterialSource::SetDisplacementComponent(int32_t AIndex, float AValue) {
  TVector3D d = GetDisplacement();
  switch (AIndex) {
    case 0:
      d.X = AValue;
      break;
    case 1:
      d.Y = AValue;
      break;
    case 2:
      d.Z = AValue;
      break;
    default:
      d.W = AValue;
      break;
  }
  SetDisplacement(d);
}

TBitmap* TQuorvelDefaultMaterialSource::GetTexture() const { return GetEntryBitmap("Texture0"); }
TBitmap* TQuorvelDefaultMaterialSource::GetNormalMap() const { return GetEntryBitmap("NormalMapTexture"); }
TBitmap* TQuorvelDefaultMaterialSource::GetDisplacementMap() const { return GetEntryBitmap("DisplacementMapTexture"); }

// With an entry, the bitmap is copied into it. Without one, a non-null bitmap makes the default
// entries follow the current defines and is copied into Texture0 if that entry now exists; null
// with no entry does nothing.
void TQuorvelDefaultMaterialSource::SetTexture(TBitmap* Value) {
  TBitmap* bitmap = GetTexture();
  if (bitmap) {
    bitmap->Assign(Value);
    return;
  }
  if (!Value) return;
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->DoUpdateAllowedTextures();
  UpdateDefaultBitmapEntries();
  if (TQuorvelTextureBitmap* entry = FindBitmapByName("Texture0")) entry->Assign(Value);
}

// Copies only into an existing entry; without one, GetEntryBitmap returns null at design time and
// throws otherwise.
void TQuorvelDefaultMaterialSource::SetNormalMap(TBitmap* Value) {
  if (TBitmap* bitmap = GetNormalMap()) bitmap->Assign(Value);
}

void TQuorvelDefaultMaterialSource::SetDisplacementMap(TBitmap* Value) {
  if (TBitmap* bitmap = GetDisplacementMap()) bitmap->Assign(Value);
}

// The index is a position in the bitmap pool; an index giving no bitmap pool entry yields (0,0) at
// design time and throws otherwise.
TPointF TQuorvelDefaultMaterialSource::GetTextureTiling(int32_t AIndex) const {
  if (!FBitmaps) return TPointF(0, 0);
  TCollectionItem* item = FBitmaps->GetItem(AIndex);
  auto* entry = dynamic_cast<TQuorvelBitmapPoolEntry*>(item);
  if (!entry) {
    if (IsDesigning()) return TPointF(0, 0);
    throw Exception("TQuorvelDefaultMaterialSource.GetTextureTiling - invalid texture index");
  }
  return entry->GetTiling();
}

// Tiling lives on the pool entry; refilling the texture pool carries it to the material for the
// next apply.
void TQuorvelDefaultMaterialSource::SetTextureTiling(int32_t AIndex, const TPointF& AValue) {
  if (!FBitmaps) return;
  TCollectionItem* item = FBitmaps->GetItem(AIndex);
  auto* entry = dynamic_cast<TQuorvelBitmapPoolEntry*>(item);
  if (!entry) {
    if (IsDesigning()) return;
    throw Exception("TQuorvelDefaultMaterialSource.GetTextureTiling - invalid texture index");
  }
  entry->SetTiling(AValue);
  UpdateTexturePool();
}

TVector3D TQuorvelDefaultMaterialSource::GetDisplacement() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m ? m->GetDisplacement() : TVector3D(0, 0, 0, 0);
}
void TQuorvelDefaultMaterialSource::SetDisplacement(const TVector3D& Value) {
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->SetDisplacement(Value);
}

// ---- behaviours -------------------------------------------------------------------------------

TQuorvelMaterialBehaviourCollection* TQuorvelDefaultMaterialSource::GetBehaviours() const {
  // Null while the source is being destroyed.
  if (GetComponentState().Contains(csDestroying)) return nullptr;
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m ? m->GetBehaviours() : nullptr;
}

void TQuorvelDefaultMaterialSource::SetBehaviours(TQuorvelMaterialBehaviourCollection* Value) {
  if (GetComponentState().Contains(csDestroying)) return;
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->SetBehaviours(Value);
}

// Position of the first item holding the behaviour, or -1.
int32_t TQuorvelDefaultMaterialSource::IndexOfMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) const {
  TQuorvelMaterialBehaviourCollection* behaviours = GetBehaviours();
  if (!behaviours) return -1;
  for (int i = 0; i < behaviours->GetCount(); ++i)
    if (behaviours->Items(i)->GetBehaviour() == ABehaviour) return i;
  return -1;
}

// Adds one item per behaviour, named "<source>_<behaviour>"; a null behaviour, one already
// attached or a missing collection adds nothing.
void TQuorvelDefaultMaterialSource::AttachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) {
  TQuorvelMaterialBehaviourCollection* behaviours = GetBehaviours();
  if (!ABehaviour || !behaviours || MaterialBehaviourAttached(ABehaviour)) return;
  auto* item = behaviours->AddItem<TQuorvelMaterialBehaviourItem>();
  if (!item) return;  // a handler of its adding freed it
  item->SetDisplayName(Format("%s_%s", {GetName(), ABehaviour->GetName()}));
  item->SetBehaviour(ABehaviour);
}

void TQuorvelDefaultMaterialSource::DetachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) {
  const int32_t index = IndexOfMaterialBehaviour(ABehaviour);
  if (index >= 0) GetBehaviours()->Delete(index);
}

void TQuorvelDefaultMaterialSource::ClearMaterialsBehaviours() {
  if (TQuorvelMaterialBehaviourCollection* behaviours = GetBehaviours()) behaviours->Clear();
}

// Searches up the component tree for a component of the model class, by its registered name.
TFwObject* TQuorvelDefaultMaterialSource::FindModel() { return FindComponentUpwards(this, "Quorvel.Model.TQuorvelModel"); }

// ---- user snippets ----------------------------------------------------------------------------

namespace {

// Returns the source lines of the builder's first function node of the given type among its
// globals; null when the builder, its globals or the node is absent.
template <class TFunc>
TStrings* FindSnippetLines(TQuorvelNodeBuilder* ABuilder) {
  if (!ABuilder || !ABuilder->GetGlobals()) return nullptr;
  auto* node = ABuilder->GetGlobals()->GetFunctions()->FindNode<TFunc>("", false);
  return node ? node->GetSourceCode() : nullptr;
}

}  // namespace

TStrings* TQuorvelDefaultMaterialSource::GetVertexShader() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m ? FindSnippetLines<TQuorvelVertexShaderFuncNode>(m->GetVertexShaderNode()) : nullptr;
}

// Assigns the lines in place and rebuilds; without the node the value is dropped.
void TQuorvelDefaultMaterialSource::SetVertexShader(TStrings* Value) {
  if (TStrings* lines = GetVertexShader()) {
    lines->Assign(Value);
    FMaterial->DoChange();
  }
}

TStrings* TQuorvelDefaultMaterialSource::GetSurfaceShader() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m ? FindSnippetLines<TQuorvelSurfaceShaderFuncNode>(m->GetFragmentShaderNode()) : nullptr;
}

void TQuorvelDefaultMaterialSource::SetSurfaceShader(TStrings* Value) {
  if (TStrings* lines = GetSurfaceShader()) {
    lines->Assign(Value);
    FMaterial->DoChange();
  }
}

// ---- forwarders -------------------------------------------------------------------------------

#define QUORVEL_FORWARD(Type, Prop, Zero)                                                           \
  Type TQuorvelDefaultMaterialSource::Get##Prop() const {                                            \
    TQuorvelDefaultMaterial* m = DefaultMaterial();                                                  \
    return m ? m->Get##Prop() : Zero;                                                                \
  }                                                                                                  \
  void TQuorvelDefaultMaterialSource::Set##Prop(Type Value) {                                        \
    if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->Set##Prop(Value);                         \
  }
// Forwards a property to a material accessor under another name, e.g. EmissiveF to Emissive;
// without a material the getter returns a default TAlphaColorF and the setter does nothing.
#define QUORVEL_FORWARD_CREF(Type, Prop, MProp)                                                     \
  Type TQuorvelDefaultMaterialSource::Get##Prop() const {                                            \
    TQuorvelDefaultMaterial* m = DefaultMaterial();                                                  \
    return m ? m->Get##MProp() : Type();                                                             \
  }                                                                                                  \
  void TQuorvelDefaultMaterialSource::Set##Prop(const Type& Value) {                                 \
    if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->Set##MProp(Value);                        \
  }
// Forwarders whose switch admits a default texture: the entries follow the defines, and a
// switch whose entry finds no room is refused before its define changes.
#define QUORVEL_FORWARD_BITMAPS(Prop, Entry)                                                        \
  bool TQuorvelDefaultMaterialSource::Get##Prop() const {                                            \
    TQuorvelDefaultMaterial* m = DefaultMaterial();                                                  \
    return m ? m->Get##Prop() : false;                                                               \
  }                                                                                                  \
  void TQuorvelDefaultMaterialSource::Set##Prop(bool Value) {                                        \
    if (Value) CheckPoolRoom({Entry});                                                               \
    if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->Set##Prop(Value);                         \
    UpdateDefaultBitmaps();                                                                          \
  }

// Without a material the getters return the last argument, e.g. Blinn-Phong for the shading model,
// and the setters do nothing.
QUORVEL_FORWARD(TQuorvelShadingModel, ShadingModel, TQuorvelShadingModel::smBlinnPhong)
QUORVEL_FORWARD(float, ShadingIntensity, 0.0f)
QUORVEL_FORWARD(float, Brightness, 0.0f)
QUORVEL_FORWARD(bool, MeasureTime, false)
QUORVEL_FORWARD(float, Shininess, 0.0f)
QUORVEL_FORWARD(float, NormalIntensity, 0.0f)
QUORVEL_FORWARD(bool, InverseNormalMapping, false)
QUORVEL_FORWARD(int32_t, ParallaxLevels, 0)
QUORVEL_FORWARD(float, MetallicBias, 0.0f)
QUORVEL_FORWARD(float, RoughnessBias, 0.0f)
QUORVEL_FORWARD(float, AOBias, 0.0f)
QUORVEL_FORWARD(float, NearLimit, 0.0f)
QUORVEL_FORWARD(float, FarLimit, 0.0f)
QUORVEL_FORWARD(float, AlphaCutoff, 0.0f)
QUORVEL_FORWARD(float, TonemappingExposure, 0.0f)
QUORVEL_FORWARD(TQuorvelTonemapping, Tonemapping, TQuorvelTonemapping::tmNone)
QUORVEL_FORWARD(float, ReflectionPower, 0.0f)
QUORVEL_FORWARD(float, RefractionPower, 0.0f)
QUORVEL_FORWARD(bool, UseLighting, false)
QUORVEL_FORWARD(bool, UseSpecular, false)
QUORVEL_FORWARD(bool, UseEmissiveTexture, false)
QUORVEL_FORWARD(bool, UsePBRAlbedoTexture, false)
QUORVEL_FORWARD(bool, UsePBRMetallicTexture, false)
QUORVEL_FORWARD(bool, UsePBRRoughnessTexture, false)
QUORVEL_FORWARD(bool, UsePBRAOTexture, false)
QUORVEL_FORWARD(bool, UsePBREmissiveTexture, false)
QUORVEL_FORWARD(bool, UseVertexColor, false)
QUORVEL_FORWARD(bool, UseColorClipping, false)
QUORVEL_FORWARD(bool, UseAlphaCutoff, false)
QUORVEL_FORWARD(bool, Reflections, false)
QUORVEL_FORWARD(bool, Refractions, false)
QUORVEL_FORWARD(bool, Environment, false)
QUORVEL_FORWARD_CREF(TAlphaColorF, EmissiveF, Emissive)
QUORVEL_FORWARD_CREF(TAlphaColorF, AmbientF, Ambient)
QUORVEL_FORWARD_CREF(TAlphaColorF, DiffuseF, Diffuse)
QUORVEL_FORWARD_CREF(TAlphaColorF, SpecularF, Specular)
QUORVEL_FORWARD_CREF(TAlphaColorF, ClippingColorF, ClippingColor)
QUORVEL_FORWARD_BITMAPS(UseTexture0, "Texture0")
QUORVEL_FORWARD_BITMAPS(UseDisplacementMapping, "DisplacementMapTexture")
QUORVEL_FORWARD_BITMAPS(UseNormalMapping, "NormalMapTexture")
QUORVEL_FORWARD_BITMAPS(UseDepthMap, "DepthTexture")
#undef QUORVEL_FORWARD
#undef QUORVEL_FORWARD_CREF
#undef QUORVEL_FORWARD_BITMAPS

// Switches that sample a map the default entries do not make: the entry comes first, and
// texturing, whose coordinates the sample reads.
#define QUORVEL_FORWARD_MAP(Prop, Entry, Format)                                                    \
  bool TQuorvelDefaultMaterialSource::Get##Prop() const {                                            \
    TQuorvelDefaultMaterial* m = DefaultMaterial();                                                  \
    return m ? m->Get##Prop() : false;                                                               \
  }                                                                                                  \
  void TQuorvelDefaultMaterialSource::Set##Prop(bool Value) {                                        \
    TQuorvelDefaultMaterial* m = DefaultMaterial();                                                  \
    if (!m) return;                                                                                  \
    if (Value) {                                                                                     \
      EnsureMapEntry(Entry, Format);                                                                 \
      if (!m->GetUseTexturing()) m->SetUseTexturing(true);                                           \
    }                                                                                                \
    m->Set##Prop(Value);                                                                             \
  }
QUORVEL_FORWARD_MAP(UseSpecularMapping, "SpecularMapTexture", TPixelFormatEx::BGRA)
QUORVEL_FORWARD_MAP(UsePBRSpecularTexture, "SpecularMapTexture", TPixelFormatEx::BGRA)
QUORVEL_FORWARD_MAP(UseParallaxOcclusion, "POMTexture", TPixelFormatEx::RGBA)
#undef QUORVEL_FORWARD_MAP

bool TQuorvelDefaultMaterialSource::GetUseTexturing() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m && m->GetUseTexturing();
}

// Forwards to the material, then brings the default entries in line with the new defines.
void TQuorvelDefaultMaterialSource::SetUseTexturing(bool Value) {
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->SetUseTexturing(Value);
  // Texturing off takes "USE_TEXTURE0" with it: its entry goes too, so that no form keeps it.
  UpdateDefaultBitmaps();
}

bool TQuorvelDefaultMaterialSource::GetShadows() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m && m->GetShadows();
}

void TQuorvelDefaultMaterialSource::SetShadows(bool Value) {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  // Eight entries at once may not fit: refused before the defines or the flag change.
  if (Value && m) CheckPoolRoom(ShadowMapEntryNames());
  if (m) m->SetShadows(Value);
  UpdateDefaultBitmaps();
}

// Shadow mapping is the answer without a material.
TQuorvelShadowMethod TQuorvelDefaultMaterialSource::GetShadowMethod() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m ? m->GetShadowMethod() : TQuorvelShadowMethod::ShadowMapping;
}
// A method change swaps the method defines, so the default entries follow.
void TQuorvelDefaultMaterialSource::SetShadowMethod(TQuorvelShadowMethod Value) {
  if (TQuorvelDefaultMaterial* m = DefaultMaterial()) m->SetShadowMethod(Value);
  UpdateDefaultBitmaps();
}

}  // namespace quorvel
