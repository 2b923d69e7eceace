#pragma once
// The default material and its source. The material owns a vertex and a fragment builder and
// turns them into GLSL whenever a property changes the defines (while its source is made or
// read, once at the end, or when a reader asks for the texts first); it registers the two
// texts as a pair of shaders named after itself at its next apply, and every apply fills its
// "ShaderData" block, binds its pool textures and the outputs of the passes it reads, and
// uploads the block. The source is the component forms and meshes use: it forwards every
// property to its material and owns the bitmap pool and the pass inputs.
//
// Lifetime: the source owns the material; the material's program goes with it (a later
// material at the same address must never meet the old program or its block pointer).
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui3d/Material.h"
#include "framework/math/Point.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/context/MaterialTypes.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/materials/MaterialDefaultGLSL.h"
#include "lib/materials/MaterialDefaultShaderData.h"

namespace quorvel {

class TContext3D;
class TQuorvelContext;
class TShaderProgram;
class TBufferObject;
class TQuorvelRenderPassController;
class TCustomDef;
class TQuorvelDefaultMaterial;
class TQuorvelDefaultMaterialSource;

// The define of each tone map (index = ordinal; none for tmNone).
extern const char* const TonemappingDefines[11];

// Refers back to its material; owner of the material's texture pool.
class TQuorvelDefaultMaterialRef : public TPersistent {
  FW_CLASS(TQuorvelDefaultMaterialRef, TPersistent)

public:
  explicit TQuorvelDefaultMaterialRef(TQuorvelDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}
  TQuorvelDefaultMaterial* GetMaterial() const { return FMaterial; }

private:
  TQuorvelDefaultMaterial* FMaterial;  // the material that owns this reference
};

class TQuorvelDefaultMaterial : public TCustomMaterial {
  FW_CLASS(TQuorvelDefaultMaterial, TCustomMaterial)

public:
  explicit TQuorvelDefaultMaterial(TQuorvelDefaultMaterialSource* ASource);
  ~TQuorvelDefaultMaterial() override;
  // The build (DoInitialize), then the values of a new material.
  void AfterConstruction() override;
  // Drops the program and unregisters the two shader names.
  void BeforeDestruction() override;

  // Rebuilds both texts (the text changed), then tells the material's users. While the
  // source defers its texts (it is being made or read), the texts are only marked stale.
  void DoChange() override;
  // Marks the program for registration at the next apply, then DoChange.
  void UpdateShaderProgram();
  // Builds both texts now when a deferred change left them stale; their readers and the
  // apply call it, so a text is never seen out of date.
  void UpdateTexts();
  // Both builders take the defines of ASource's, those a program added in code with them, and
  // the texts are built again.
  void CopyDefines(const TQuorvelDefaultMaterial* ASource);

  TQuorvelDefaultMaterialRef* GetRef() const { return FRef.get(); }
  TQuorvelDefaultMaterialSource* GetSource() const { return FSource; }
  TQuorvelTexturePool* GetTextures() const { return FTextures.get(); }
  TQuorvelMaterialBehaviourCollection* GetBehaviours() const { return FBehaviours.get(); }
  // The given collection's items into this material's own, each behaviour attached through
  // its item's SetBehaviour.
  void SetBehaviours(TQuorvelMaterialBehaviourCollection* Value);
  TQuorvelGLSLVertexShader* GetVertexShaderNode() const { return FVSNode.get(); }
  TQuorvelGLSLFragmentShader* GetFragmentShaderNode() const { return FFSNode.get(); }
  // The block, the texts and their pool-texture count as the texts were built (UpdateTexts first).
  const TQuorvelShaderData& GetShaderData() const { return BuiltTexts().FShaderData.Get(); }
  // For a change from outside: the block is uploaded again at the next apply.
  TQuorvelShaderData& ShaderData() { return const_cast<TQuorvelDefaultMaterial&>(BuiltTexts()).FShaderData.Edit(); }
  const TContextShaderSource& GetVSShaderSource() const { return BuiltTexts().FVSShaderSource; }
  const TContextShaderSource& GetFSShaderSource() const { return BuiltTexts().FFSShaderSource; }
  bool GetUpdateShaderProgramPending() const { return FUpdateShaderProgram; }
  bool GetErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
  // The first pool entry of that display name (exact), or null.
  virtual TQuorvelTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;

  // --- value properties -----------------------------------------------------------------
  virtual TQuorvelShadingModel GetShadingModel() const;
  virtual void SetShadingModel(TQuorvelShadingModel Value);
  virtual float GetShadingIntensity() const { return FShaderData->ShadingIntensity; }
  virtual void SetShadingIntensity(float Value);
  virtual float GetBrightness() const { return FShaderData->Brightness; }
  virtual void SetBrightness(float Value);
  bool GetMeasureTime() const { return FMeasureTime; }
  virtual void SetMeasureTime(bool Value);
  virtual double GetStartTime() const { return FShaderData->TimeInfo.X; }
  virtual void SetStartTime(double Value) { FShaderData->TimeInfo.X = static_cast<float>(Value); }
  virtual double GetRenderTime() const { return FShaderData->TimeInfo.Y; }
  virtual void SetRenderTime(double Value) { FShaderData->TimeInfo.Y = static_cast<float>(Value); }
  virtual double GetLastTime() const { return FShaderData->TimeInfo.Z; }
  virtual void SetLastTime(double Value) { FShaderData->TimeInfo.Z = static_cast<float>(Value); }
  virtual double GetDeltaTime() const { return FShaderData->TimeInfo.W; }
  virtual TAlphaColorF GetEmissive() const { return FShaderData->Material.Emissive; }
  virtual void SetEmissive(const TAlphaColorF& Value) { FShaderData->Material.Emissive = Value; }
  virtual TAlphaColorF GetDiffuse() const { return FShaderData->Material.Diffuse; }
  virtual void SetDiffuse(const TAlphaColorF& Value) { FShaderData->Material.Diffuse = Value; }
  virtual TAlphaColorF GetAmbient() const { return FShaderData->Material.Ambient; }
  virtual void SetAmbient(const TAlphaColorF& Value) { FShaderData->Material.Ambient = Value; }
  virtual TAlphaColorF GetSpecular() const { return FShaderData->Material.Specular; }
  virtual void SetSpecular(const TAlphaColorF& Value) { FShaderData->Material.Specular = Value; }
  virtual float GetShininess() const { return FShaderData->Material.Shininess; }
  virtual void SetShininess(float Value);
  virtual TAlphaColorF GetClippingColor() const { return FShaderData->Material.Clipping; }
  virtual void SetClippingColor(const TAlphaColorF& Value) { FShaderData->Material.Clipping = Value; }
  virtual float GetNormalIntensity() const { return FNormalIntensity; }
  virtual void SetNormalIntensity(float Value);
  virtual bool GetInverseNormalMapping() const { return FInverseNormalMapping; }
  virtual void SetInverseNormalMapping(bool Value) { FInverseNormalMapping = Value; }
  virtual int32_t GetParallaxLevels() const { return FShaderData->PassData.ParallaxLevels; }
  virtual void SetParallaxLevels(int32_t Value);
  virtual float GetAlphaCutoff() const { return FShaderData->Material.AlphaCutoff.Y; }
  virtual void SetAlphaCutoff(float Value) { FShaderData->Material.AlphaCutoff.Y = Value; }
  virtual float GetTonemappingExposure() const { return FShaderData->Material.ToneMapExp; }
  virtual void SetTonemappingExposure(float Value);
  virtual float GetMetallicBias() const { return FShaderData->PassData.PBRMetallic; }
  virtual void SetMetallicBias(float Value);
  virtual float GetRoughnessBias() const { return FShaderData->PassData.PBRRoughness; }
  virtual void SetRoughnessBias(float Value);
  virtual float GetAOBias() const { return FShaderData->PassData.PBRAO; }
  virtual void SetAOBias(float Value);
  virtual float GetNearLimit() const { return FShaderData->ViewSize.Z; }
  virtual void SetNearLimit(float Value) { FShaderData->ViewSize.Z = Value; }
  virtual float GetFarLimit() const { return FShaderData->ViewSize.W; }
  virtual void SetFarLimit(float Value) { FShaderData->ViewSize.W = Value; }
  virtual float GetReflectionPower() const { return FShaderData->PassData.ReflectionPower; }
  virtual void SetReflectionPower(float Value) { FShaderData->PassData.ReflectionPower = Value; }
  virtual float GetRefractionPower() const { return FShaderData->PassData.RefractionPower; }
  virtual void SetRefractionPower(float Value) { FShaderData->PassData.RefractionPower = Value; }
  TVector3D GetDisplacement() const { return FShaderData->Material.Displacement; }
  void SetDisplacement(const TVector3D& Value) { FShaderData->Material.Displacement = Value; }

  // --- switch properties ----------------------------------------------------------------
  virtual bool GetUseLighting() const;
  virtual void SetUseLighting(bool Value);
  virtual bool GetUseSpecular() const;
  virtual void SetUseSpecular(bool Value);
  virtual bool GetUseTexturing() const;
  virtual void SetUseTexturing(bool Value);
  virtual bool GetUseTexture0() const;
  virtual void SetUseTexture0(bool Value);
  virtual bool GetUseDisplacementMapping() const;
  virtual void SetUseDisplacementMapping(bool Value);
  virtual bool GetUseNormalMapping() const;
  virtual void SetUseNormalMapping(bool Value);
  virtual bool GetUseSpecularMapping() const;
  virtual void SetUseSpecularMapping(bool Value);
  virtual bool GetUseEmissiveTexture() const;
  virtual void SetUseEmissiveTexture(bool Value);
  virtual bool GetUseDepthMap() const;
  virtual void SetUseDepthMap(bool Value);
  virtual bool GetUseParallaxOcclusion() const;
  virtual void SetUseParallaxOcclusion(bool Value);
  virtual bool GetUsePBRAlbedoTexture() const;
  virtual void SetUsePBRAlbedoTexture(bool Value);
  virtual bool GetUsePBRMetallicTexture() const;
  virtual void SetUsePBRMetallicTexture(bool Value);
  virtual bool GetUsePBRRoughnessTexture() const;
  virtual void SetUsePBRRoughnessTexture(bool Value);
  virtual bool GetUsePBRAOTexture() const;
  virtual void SetUsePBRAOTexture(bool Value);
  virtual bool GetUsePBREmissiveTexture() const;
  virtual void SetUsePBREmissiveTexture(bool Value);
  virtual bool GetUsePBRSpecularTexture() const;
  virtual void SetUsePBRSpecularTexture(bool Value);
  virtual bool GetUseVertexColor() const;
  virtual void SetUseVertexColor(bool Value);
  virtual bool GetUseColorClipping() const;
  virtual void SetUseColorClipping(bool Value);
  virtual bool GetUseAlphaCutoff() const;
  virtual void SetUseAlphaCutoff(bool Value);
  virtual TQuorvelTonemapping GetTonemapping() const { return FTonemapping; }
  virtual void SetTonemapping(TQuorvelTonemapping Value);
  virtual bool GetShadows() const { return FShadows; }
  virtual void SetShadows(bool Value);
  virtual TQuorvelShadowMethod GetShadowMethod() const { return FShadowMethod; }
  virtual void SetShadowMethod(TQuorvelShadowMethod Value);
  virtual bool GetDepthMapping() const { return FDepthMapping; }
  virtual void SetDepthMapping(bool Value);
  virtual bool GetReflections() const { return FReflections; }
  virtual void SetReflections(bool Value);
  virtual bool GetRefractions() const { return FRefractions; }
  virtual void SetRefractions(bool Value);
  virtual bool GetEnvironment() const { return FEnvironment; }
  virtual void SetEnvironment(bool Value);

  // Which default textures the current defines admit (read by the source).
  bool GetAllowTexture0() const { return FAllowTexture0; }
  bool GetAllowNormalMapTexture() const { return FAllowNormalMapTexture; }
  bool GetAllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
  bool GetAllowDepthTexture() const { return FAllowDepthTexture; }
  bool GetAllowReflectionTexture() const { return FAllowReflectionTexture; }
  bool GetAllowRefractionTexture() const { return FAllowRefractionTexture; }
  bool GetAllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
  bool GetAllowShadowMapTexture() const { return FAllowShadowMapTexture; }

  // --- feeders --------------------------------------------------------------------------
  virtual void DoApplyTexturePool(TQuorvelContext* AContext);
  // The texture sampled for a 2D entry whose bitmap holds no image yet; dropped when the
  // context is reset, as its handle belongs to the old one.
  TTexture* BlankTexture();
  void ReleaseBlankTexture();
  virtual void DoApplyInputs(TQuorvelContext* AContext);
  virtual void DoApplyLights(TQuorvelContext* AContext);
  virtual void DoApplyShadowMaps(TQuorvelContext* AContext);
  virtual void DoApplyReflection(TQuorvelContext* AContext);
  virtual void DoApplyRefraction(TQuorvelContext* AContext);
  virtual void DoApplyDepth(TQuorvelContext* AContext);
  virtual void DoApplyEnvironment(TQuorvelContext* AContext);
  virtual void DoApplyMatrices(TQuorvelContext* AContext);
  virtual void DoApplyTimeInfo(TQuorvelContext* AContext);
  virtual void DoApplyFog(TQuorvelContext* AContext);
  virtual void DoApplyBehaviours(TQuorvelContext* AContext);

  // --- build steps ----------------------------------------------------------------------
  virtual TContextShaderVariables DoGetTextureShaderVariables(TContextShaderKind AKind, int32_t& AIndex);
  virtual void DoRemoveShaderProgram();
  virtual void DoRegisterShaderProgram();
  virtual void DoRegisterUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram);
  virtual void DoCreateVertexShaderNode();
  virtual void DoBuildVertexShaderSource();
  virtual void DoUpdateVertexShader();
  virtual void DoCreateFragmentShaderNode();
  virtual void DoBuildFragmentShaderSource();
  virtual void DoUpdateFragmentShader();
  virtual void DoUpdateAllowedTextures();
  virtual void DoCreateTexturePool();
  virtual void DoCopyTexturePool(TCollection* ABitmapPool);

  // Each behaviour item's block after "ShaderData", and its stage update, in collection order.
  void RegisterBehaviourUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram);
  // Materials of equal text share a program, whose blocks point into the material applied
  // last: the apply points them at this material's data again (registering anew when the
  // program holds blocks this material does not).
  void ClaimUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram);
  // Clears the blocks of this material's program when they point into this material; the
  // program itself stays for the others of its text.
  void ReleaseUniformBuffers();
  // Writes the block into the program's buffer of it when that holds another material's block
  // or an older version of this one (the entry points at this material's data).
  void BindBlockStore(TShaderProgram* AProgram);
  void UpdateBehaviourShaders(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind);

  // The shader names of this material ("default-" + 16 upper-case hex digits of the address).
  std::string ShaderName(TContextShaderKind AKind) const;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

  // Add/remove a define in both builders (vertex first).
  void AddDefineBoth(const char* AName);
  void RemoveDefineBoth(const char* AName);
  bool DefinedBoth(const char* AName) const;
  bool DefinedFragment(const char* AName) const;
  void EnsureTexturing();
  // The shading-model defines of one builder.
  void ApplyShadingModelDefines(TQuorvelNodeBuilder* ABuilder) const;
  // The pass features (bits of TPassFeature) whose pass gives no texture: the source links
  // none, or the pass has no output. Their defines stay out of the program text, so a switch
  // set before its pass is linked draws as if it were off.
  uint32_t MissingPassFeatures();
  // The stage text of one builder into its source.
  void BuildStageSource(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind, int32_t& AIndex,
                        TContextShaderSource& ASource);
  // Whether changes only mark the texts stale: the source is being made or read.
  bool TextsDeferred() const;
  // Both texts from the builders as they are.
  void BuildTexts();
  // Before the one build that stands for the deferred ones: a kind whose build changes its
  // own defines afterwards makes that change here, as the earlier builds would have.
  virtual void DoCatchUpDefines() {}
  // This material with its texts up to date.
  const TQuorvelDefaultMaterial& BuiltTexts() const {
    if (FTextsStale) const_cast<TQuorvelDefaultMaterial*>(this)->UpdateTexts();
    return *this;
  }

  TOwned<TQuorvelDefaultMaterialRef> FRef;
  TQuorvelDefaultMaterialSource* FSource;  // the source that makes and frees this material
  TQuorvelShaderBlock FShaderData;
  float FNormalIntensity = 1.0f;
  bool FInverseNormalMapping = false;
  TOwned<TQuorvelGLSLVertexShader> FVSNode;
  TContextShaderSource FVSShaderSource;
  int32_t FVSVarIndex = 0;
  TOwned<TQuorvelGLSLFragmentShader> FFSNode;
  TContextShaderSource FFSShaderSource;
  int32_t FFSVarIndex = 0;
  bool FErrorOnBuildingShader = false;
  bool FUpdateShaderProgram = false;
  bool FAllowTexture0 = false, FAllowNormalMapTexture = false, FAllowDisplacementMapTexture = false,
       FAllowDepthTexture = false, FAllowReflectionTexture = false, FAllowRefractionTexture = false,
       FAllowEnvironmentTexture = false, FAllowShadowMapTexture = false;
  TStopwatch FStopWatch;
  bool FMeasureTime = false;
  TOwned<TQuorvelTexturePool> FTextures;
  std::shared_ptr<TQuorvelTexture> FBlankTexture;  // shared by the materials (BlankTexture)
  TOwned<TQuorvelMaterialBehaviourCollection> FBehaviours;
  bool FShadows = false;
  TQuorvelShadowMethod FShadowMethod = TQuorvelShadowMethod::ShadowMapping;
  TQuorvelTonemapping FTonemapping = TQuorvelTonemapping::tmNone;
  bool FReflections = false, FRefractions = false, FDepthMapping = false, FEnvironment = false;
  // The builders are about to be made: a DoChange in between rebuilds nothing.
  bool FBuilding = false;
  // A change while the source deferred the texts: they wait for UpdateTexts.
  bool FTextsStale = false;
  // MissingPassFeatures as the texts were last built.
  uint32_t FMissingPassFeatures = 0;
};

// Pass inputs by sampler name; ordered so that the feeders walk them the same way each time.
using TQuorvelRenderPassInputs = std::map<std::string, TWatched<TQuorvelRenderPassController>>;

class TQuorvelDefaultMaterialSource : public TMaterialSource {
  FW_CLASS(TQuorvelDefaultMaterialSource, TMaterialSource)

public:
  static constexpr int32_t MaxPoolTextures = 16;

  explicit TQuorvelDefaultMaterialSource(TComponent* AOwner);
  ~TQuorvelDefaultMaterialSource() override;
  // The material (inherited), Inputs, the bitmap pool, the default entries (unless loading)
  // and the context-reset subscription.
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // The switches read, the map switches the pool implies and the default entries, with the
  // texts built once at the end.
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Whether the material's changes only mark its texts stale: while the source is made (its
  // preset sets switch after switch), read (up to the end of its Loaded) or loaded from a
  // definition.
  bool DefersTexts() const { return FDeferTexts > 0 || GetComponentState().Contains(csLoading); }
  // The switches the class does not publish, each where a reader would not come to its state
  // by itself: the preset turns it otherwise, or a stored setting or a link moves it.
  void DefineProperties(TFiler* Filer) override;

  TQuorvelDefaultMaterial* DefaultMaterial() const { return dynamic_cast<TQuorvelDefaultMaterial*>(FMaterial); }

  // --- forwarded properties -------------------------------------------------------------
  TQuorvelShadingModel GetShadingModel() const;
  void SetShadingModel(TQuorvelShadingModel Value);
  float GetShadingIntensity() const;
  void SetShadingIntensity(float Value);
  float GetBrightness() const;
  void SetBrightness(float Value);
  bool GetMeasureTime() const;
  void SetMeasureTime(bool Value);
  TAlphaColorF GetEmissiveF() const;
  void SetEmissiveF(const TAlphaColorF& Value);
  TAlphaColorF GetAmbientF() const;
  void SetAmbientF(const TAlphaColorF& Value);
  TAlphaColorF GetDiffuseF() const;
  void SetDiffuseF(const TAlphaColorF& Value);
  TAlphaColorF GetSpecularF() const;
  void SetSpecularF(const TAlphaColorF& Value);
  TAlphaColorF GetClippingColorF() const;
  void SetClippingColorF(const TAlphaColorF& Value);
  // The colours as 8-bit channels. Setting the colour the getter answers changes nothing,
  // and the one it answered for the source's starting colour brings that colour back: some
  // start between two channels (ambient 0.5, specular 0.75, the PBR ambient 0.03).
  TAlphaColor GetEmissive() const { return GetEmissiveF().ToAlphaColor(); }
  void SetEmissive(TAlphaColor Value) { SetEmissiveF(ChannelColour(Value, GetEmissiveF(), FStartColours.Emissive)); }
  TAlphaColor GetAmbient() const { return GetAmbientF().ToAlphaColor(); }
  void SetAmbient(TAlphaColor Value) { SetAmbientF(ChannelColour(Value, GetAmbientF(), FStartColours.Ambient)); }
  TAlphaColor GetColor() const { return GetDiffuseF().ToAlphaColor(); }
  void SetColor(TAlphaColor Value) { SetDiffuseF(ChannelColour(Value, GetDiffuseF(), FStartColours.Diffuse)); }
  TAlphaColor GetDiffuse() const { return GetColor(); }
  void SetDiffuse(TAlphaColor Value) { SetColor(Value); }
  TAlphaColor GetSpecular() const { return GetSpecularF().ToAlphaColor(); }
  void SetSpecular(TAlphaColor Value) { SetSpecularF(ChannelColour(Value, GetSpecularF(), FStartColours.Specular)); }
  TAlphaColor GetClippingColor() const { return GetClippingColorF().ToAlphaColor(); }
  void SetClippingColor(TAlphaColor Value) {
    SetClippingColorF(ChannelColour(Value, GetClippingColorF(), FStartColours.Clipping));
  }
  float GetShininess() const;
  void SetShininess(float Value);
  float GetNormalIntensity() const;
  void SetNormalIntensity(float Value);
  bool GetInverseNormalMapping() const;
  void SetInverseNormalMapping(bool Value);
  int32_t GetParallaxLevels() const;
  void SetParallaxLevels(int32_t Value);
  float GetMetallicBias() const;
  void SetMetallicBias(float Value);
  float GetRoughnessBias() const;
  void SetRoughnessBias(float Value);
  float GetAOBias() const;
  void SetAOBias(float Value);
  float GetNearLimit() const;
  void SetNearLimit(float Value);
  float GetFarLimit() const;
  void SetFarLimit(float Value);
  float GetAlphaCutoff() const;
  void SetAlphaCutoff(float Value);
  float GetTonemappingExposure() const;
  void SetTonemappingExposure(float Value);
  TQuorvelTonemapping GetTonemapping() const;
  void SetTonemapping(TQuorvelTonemapping Value);
  float GetReflectionPower() const;
  void SetReflectionPower(float Value);
  float GetRefractionPower() const;
  void SetRefractionPower(float Value);

  bool GetUseLighting() const;
  void SetUseLighting(bool Value);
  bool GetUseSpecular() const;
  void SetUseSpecular(bool Value);
  bool GetUseTexturing() const;
  void SetUseTexturing(bool Value);
  // The forwarders of switches that admit a default texture refresh the default entries, so
  // the sampler the new text samples is declared.
  bool GetUseTexture0() const;
  void SetUseTexture0(bool Value);
  bool GetUseDisplacementMapping() const;
  void SetUseDisplacementMapping(bool Value);
  bool GetUseNormalMapping() const;
  void SetUseNormalMapping(bool Value);
  bool GetUseSpecularMapping() const;
  void SetUseSpecularMapping(bool Value);
  bool GetUseEmissiveTexture() const;
  void SetUseEmissiveTexture(bool Value);
  bool GetUseDepthMap() const;
  void SetUseDepthMap(bool Value);
  bool GetUseParallaxOcclusion() const;
  void SetUseParallaxOcclusion(bool Value);
  bool GetUsePBRAlbedoTexture() const;
  void SetUsePBRAlbedoTexture(bool Value);
  bool GetUsePBRMetallicTexture() const;
  void SetUsePBRMetallicTexture(bool Value);
  bool GetUsePBRRoughnessTexture() const;
  void SetUsePBRRoughnessTexture(bool Value);
  bool GetUsePBRAOTexture() const;
  void SetUsePBRAOTexture(bool Value);
  bool GetUsePBREmissiveTexture() const;
  void SetUsePBREmissiveTexture(bool Value);
  bool GetUsePBRSpecularTexture() const;
  void SetUsePBRSpecularTexture(bool Value);
  bool GetUseVertexColor() const;
  void SetUseVertexColor(bool Value);
  bool GetUseColorClipping() const;
  void SetUseColorClipping(bool Value);
  bool GetUseAlphaCutoff() const;
  void SetUseAlphaCutoff(bool Value);

  bool GetShadows() const;
  void SetShadows(bool Value);
  TQuorvelShadowMethod GetShadowMethod() const;
  void SetShadowMethod(TQuorvelShadowMethod Value);
  bool GetReflections() const;
  void SetReflections(bool Value);
  bool GetRefractions() const;
  void SetRefractions(bool Value);
  bool GetEnvironment() const;
  void SetEnvironment(bool Value);

  // --- pass inputs ----------------------------------------------------------------------
  // The getters below are asked at every apply: their keys are made once.
  const TQuorvelRenderPassInputs& GetInputs() const { return FInputs; }
  TQuorvelRenderPassController* GetInput(const std::string& AKey) const;
  // Add-or-set: nil keeps the key with a nil value. The source hears of the pass's removal.
  void SetInput(const std::string& AKey, TQuorvelRenderPassController* APass);
  TQuorvelRenderPassController* GetDepthPass() const {
    static const std::string key("DepthTexture");
    return GetInput(key);
  }
  void SetDepthPass(TQuorvelRenderPassController* Value);
  TQuorvelRenderPassController* GetReflectionPass() const {
    static const std::string key("ReflectionTexture");
    return GetInput(key);
  }
  void SetReflectionPass(TQuorvelRenderPassController* Value) { SetInput("ReflectionTexture", Value); }
  TQuorvelRenderPassController* GetRefractionPass() const {
    static const std::string key("RefractionTexture");
    return GetInput(key);
  }
  void SetRefractionPass(TQuorvelRenderPassController* Value) { SetInput("RefractionTexture", Value); }
  TQuorvelRenderPassController* GetEnvironmentPass() const {
    static const std::string key("EnvironmentTexture");
    return GetInput(key);
  }
  void SetEnvironmentPass(TQuorvelRenderPassController* Value) { SetInput("EnvironmentTexture", Value); }
  TQuorvelRenderPassController* GetShadowMapPass(int32_t AIndex) const;
  void SetShadowMapPass(int32_t AIndex, TQuorvelRenderPassController* Value);
  TQuorvelRenderPassController* GetMainShadowMapPass() const { return GetShadowMapPass(0); }
  void SetMainShadowMapPass(TQuorvelRenderPassController* Value) { SetShadowMapPass(0, Value); }

  // --- bitmaps --------------------------------------------------------------------------
  TQuorvelBitmapPool* GetBitmaps() const { return FBitmaps.get(); }
  void SetBitmaps(TQuorvelBitmapPool* Value);
  virtual TQuorvelBitmapPoolEntry* AddBitmap(const std::string& AName, TPixelFormatEx AInternalFormat,
                                             TPixelFormatEx AFormat, TQuorvelTextureDataType ADataType,
                                             bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
                                             TContextShaderKind AShaderKind, TQuorvelTextureKind ATextureKind);
  void RemoveBitmap(const std::string& AName);
  TQuorvelTextureBitmap* FindBitmapByName(const std::string& AName) const;
  TQuorvelBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;
  void UpdateDefaultBitmaps() { DoUpdateDefaultBitmaps(); }
  // The material's pool from the bitmaps, then a change (the texts declare its samplers).
  virtual void UpdateTexturePool();
  // The material's pool from the bitmaps when a read left it behind them.
  void CatchUpTexturePool();
  virtual TPointF GetTextureTiling(int32_t AIndex) const;
  virtual void SetTextureTiling(int32_t AIndex, const TPointF& AValue);
  // The bitmaps of "Texture0", "NormalMapTexture", "DisplacementMapTexture": raise when the
  // entry is missing, nil while designing. A source without a texture gets its "Texture0"
  // entry from SetUseTexture0(true) (the others from their own switches).
  TBitmap* GetTexture() const;
  void SetTexture(TBitmap* Value);
  TBitmap* GetNormalMap() const;
  void SetNormalMap(TBitmap* Value);
  TBitmap* GetDisplacementMap() const;
  void SetDisplacementMap(TBitmap* Value);
  TVector3D GetDisplacement() const;
  void SetDisplacement(const TVector3D& Value);

  // --- behaviours -----------------------------------------------------------------------
  // The material's collection; nil while the source is destroyed or has no material.
  TQuorvelMaterialBehaviourCollection* GetBehaviours() const;
  void SetBehaviours(TQuorvelMaterialBehaviourCollection* Value);
  // The first item holding ABehaviour; -1 when none or without a collection.
  int32_t IndexOfMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) const;
  bool MaterialBehaviourAttached(TQuorvelMaterialBehaviour* ABehaviour) const {
    return IndexOfMaterialBehaviour(ABehaviour) >= 0;
  }
  // A new item "<source>_<behaviour>" holding ABehaviour, unless it is attached already.
  void AttachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour);
  void DetachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour);
  void ClearMaterialsBehaviours();
  // The nearest model up the parent chain (found by its class name), or nil.
  TFwObject* FindModel();

  // --- user snippets --------------------------------------------------------------------
  TStrings* GetVertexShader() const;
  void SetVertexShader(TStrings* Value);
  TStrings* GetSurfaceShader() const;
  void SetSurfaceShader(TStrings* Value);

  // --- definitions ----------------------------------------------------------------------
  // A new default source owned by AOwner, loaded from ADef; nil (nothing made) when ADef is
  // not a material definition. A load that raises frees the source again.
  static TQuorvelDefaultMaterialSource* CreateFromDefinition(TComponent* AOwner, TCustomDef* ADef);
  // Both do nothing unless ADef is a TMaterialDef.
  virtual void LoadFromDefinition(TCustomDef* ADef);
  virtual void StoreToDefinition(TCustomDef* ADef);
  // The pool name of a texture channel; beyond Depth "Texture%d" with AIndex + 1 (one name per
  // texture, never a channel's).
  static std::string ChannelEntryName(TColorChannelDef AChannel, int32_t AIndex);
  // Whether a pool entry is one of the eight shadow maps ("ShadowMapTexture0" .. 7).
  static bool IsShadowMapEntry(const std::string& AName);
  // The channel of a pool name; UserSpecific for a name of no channel.
  static TColorChannelDef EntryChannel(const std::string& AName);

  // The switches of ASource, as a copy of it takes them: most are not published, and a copy
  // reads no form that would carry them. Then the default entries they admit.
  void CopySwitches(const TQuorvelDefaultMaterialSource* ASource);

  // Runs on TContextResetMessage: the texture pool is made anew.
  virtual void DoContextReset();
  // Raises the pool's cap message when making the missing entries of AAdded, after taking out
  // the present ones of ARemoved, would pass the cap. Switches call it before they change
  // anything; a source being read is checked once its entries are made (Loaded).
  void CheckPoolRoom(const std::vector<std::string>& AAdded, const std::vector<std::string>& ARemoved = {}) const;

protected:
  TMaterial* CreateMaterial() override;
  // Defers the texts until the returned guard goes (spans nest): the last one builds them,
  // unless it goes with an exception (then their first reader does).
  [[nodiscard]] auto DeferTexts() {
    ++FDeferTexts;
    return Finally([this, uncaught = std::uncaught_exceptions()] {
      --FDeferTexts;
      if (std::uncaught_exceptions() > uncaught) return;
      if (TQuorvelDefaultMaterial* m = DefaultMaterial(); m && !DefersTexts()) m->UpdateTexts();
    });
  }
  virtual void CreateBitmapPool();
  // At Loaded: turns on the unstored map switches whose entries the form's pool holds.
  void RestoreMapSwitches();
  // One bit per row of the switch table: whether the fragment builder holds its define.
  uint32_t SwitchDefines() const;
  // Whether a form must carry the switch of that row (see DefineProperties), given SwitchDefines.
  bool SwitchHasData(size_t ARow, uint32_t ADefines) const;
  // At Loaded: the switches a form carried, applied last, so that links and stored settings
  // read before them do not move them.
  void ApplyReadSwitches();
  // Whether a form keeps UseTexturing (the presets that publish it); elsewhere the switches
  // that need texturing bring it back.
  bool StoresTexturing() const;
  // What a colour setter stores for AValue: ACurrent when it converts to AValue, else AStart
  // when that does, else AValue itself.
  static TAlphaColorF ChannelColour(TAlphaColor AValue, const TAlphaColorF& ACurrent, const TAlphaColorF& AStart);
  void FillTexturePool();
  // Adds or removes each default entry by what the material admits, then UpdateTexturePool.
  virtual void UpdateDefaultBitmapEntries();
  virtual void DoUpdateDefaultBitmaps();
  bool IsDesigning() const { return GetComponentState().Contains(csDesigning); }
  // A map of the pixel stage: RGBA8 unsigned bytes, not dynamic, ignored in arrays, 2D.
  TQuorvelBitmapPoolEntry* AddMapEntry(const char* AName, TPixelFormatEx AFormat, bool AProtectFormatSettings);
  // The entry a map switch samples, made when missing (the cap checked first), so that the
  // switch never leaves a text that samples an undeclared sampler.
  void EnsureMapEntry(const char* AName, TPixelFormatEx AFormat);
  // The bitmap of an entry; raises AMessage, by default "<name> not activated in material"
  // (nil while designing).
  TBitmap* GetEntryBitmap(const char* AName, const char* AMessage = nullptr) const;
  // Moves the entries of those names to the front, in that order; the others follow as they were.
  void ArrangeEntries(const std::vector<std::string>& AOrder);
  // X, Y, Z of the displacement vector for 0, 1, 2; W (the scale along the normal) otherwise.
  float GetDisplacementComponent(int32_t AIndex) const;
  void SetDisplacementComponent(int32_t AIndex, float AValue);
  // The four components as properties (published by the normal-map and POM sources).
  float GetDisplacementX() const { return GetDisplacementComponent(0); }
  void SetDisplacementX(float Value) { SetDisplacementComponent(0, Value); }
  float GetDisplacementY() const { return GetDisplacementComponent(1); }
  void SetDisplacementY(float Value) { SetDisplacementComponent(1, Value); }
  float GetDisplacementZ() const { return GetDisplacementComponent(2); }
  void SetDisplacementZ(float Value) { SetDisplacementComponent(2, Value); }
  float GetDisplacementDir() const { return GetDisplacementComponent(3); }
  void SetDisplacementDir(float Value) { SetDisplacementComponent(3, Value); }

  TOwned<TQuorvelBitmapPool> FBitmaps;
  TQuorvelRenderPassInputs FInputs;
  int32_t FContextResetOvrId = -1;
  // The switch defines as the class's material made them (SwitchDefines at construction).
  uint32_t FPresetSwitches = 0;
  // Open spans of DeferTexts (construction, Loaded, a definition's load).
  int32_t FDeferTexts = 0;
  // UpdateTexturePool ran while the source was read: the material's pool is behind.
  bool FTexturePoolStale = false;
  // The switches a form being read carried, and their values.
  uint32_t FReadSwitchMask = 0, FReadSwitchValues = 0;
  // The material's colours as the class made them (at construction).
  struct {
    TAlphaColorF Emissive{0, 0, 0, 0}, Ambient{0, 0, 0, 0}, Diffuse{0, 0, 0, 0}, Specular{0, 0, 0, 0},
        Clipping{0, 0, 0, 0};
  } FStartColours;
};

}  // namespace quorvel
