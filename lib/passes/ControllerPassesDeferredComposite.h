/*
 * Declares the composite pass, its material source and material, and the uniform record they share
 * with the fragment shader. The pass reaches its material only through the source installed as its
 * shader, and its texture, saturation and blur properties are forwarded there. The material keeps
 * the record and uploads it on each apply.
 */
#pragma once
// The deferred composition: merges the targets a composite renderer filled (opaque albedo,
// translucent accumulation and coverage, emissive) and an optional global illumination into
// the renderer's composite texture, with three optional saturation adjustments. It draws one
// screen rectangle with the renderer's own context and is run by that renderer only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/math/Point3D.h"
#include "framework/rtl/Watched.h"
#include "lib/context/ContextTypesLights.h"
#include "lib/passes/Controller.h"

namespace quorvel {

class TDeferredCompositeMaterialSource;

// The std140 image of the uniform block "CompositeShaderData".
struct TCompositeShaderData {
  // A vec3 followed by an int packs into one 16-byte std140 slot, and Saturation with EmissiveBlur
  // below packs the same way.
  TPoint3D VoxelCenter;
  int32_t GlobalIllum = 0;
  // x, y and z drive the three saturation steps: opaque albedo, averaged translucent colour and
  // the blended result. 0 turns a step off and 1 keeps the colour as it is.
  TPoint3D Saturation;
  int32_t EmissiveBlur = 0;
  int32_t VoxelSize = 0;
  float ShadowLimit = 0;
  float Reflection = 0;
  int32_t NumberOfLights = 0;
  // Eight slots, matching MAX_LIGHTS in the fragment text.
  TQuorvelShaderLight Lights[8];
};
// 1200 is 48 header bytes plus eight lights of 144 bytes each, so a changed field here fails to
// compile instead of silently shifting the block.
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, GlobalIllum) == 12 && offsetof(TCompositeShaderData, Saturation) == 16 &&
              offsetof(TCompositeShaderData, EmissiveBlur) == 28 && offsetof(TCompositeShaderData, VoxelSize) == 32 &&
              offsetof(TCompositeShaderData, ShadowLimit) == 36 && offsetof(TCompositeShaderData, Reflection) == 40 &&
              offsetof(TCompositeShaderData, NumberOfLights) == 44 && offsetof(TCompositeShaderData, Lights) == 48);

class TDeferredCompositeMaterial : public TQuorvelRenderPassMaterial {
  FW_CLASS(TDeferredCompositeMaterial, TQuorvelRenderPassMaterial)

public:
  explicit TDeferredCompositeMaterial(TQuorvelRenderPassMaterialSource* ASource);
  ~TDeferredCompositeMaterial() override;

  // The GLSL texts (vertex, fragment).
  static const char* const VertexShaderText;
  static const char* const PixelShaderText;

  TTexture* GetAlbedoTexture() const { return FAlbedoTexture; }
  virtual void SetAlbedoTexture(TTexture* Value);
  TTexture* GetTranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
  virtual void SetTranslucentAlbedoTexture(TTexture* Value);
  TTexture* GetAlphaTexture() const { return FAlphaTexture; }
  virtual void SetAlphaTexture(TTexture* Value);
  TTexture* GetPositionTexture() const { return FPositionTexture; }
  virtual void SetPositionTexture(TTexture* Value);
  TTexture* GetNormalsTexture() const { return FNormalsTexture; }
  virtual void SetNormalsTexture(TTexture* Value);
  TTexture* GetEmissiveTexture() const { return FEmissiveTexture; }
  virtual void SetEmissiveTexture(TTexture* Value);
  // Saturation and blur are written straight into the record and reach the shader at the next
  // apply's push.
  const TPoint3D& GetSaturation() const { return FShaderData.Saturation; }
  void SetSaturation(const TPoint3D& Value) { FShaderData.Saturation = Value; }
  int32_t GetEmissiveBlur() const { return FShaderData.EmissiveBlur; }
  void SetEmissiveBlur(int32_t Value) { FShaderData.EmissiveBlur = Value; }
  const TCompositeShaderData& GetShaderData() const { return FShaderData; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

private:
  void Store(TWatched<TTexture>& AField, TTexture* Value);

  TWatched<TTexture> FAlbedoTexture;
  TWatched<TTexture> FTranslucentAlbedoTexture;
  TWatched<TTexture> FAlphaTexture;
  TWatched<TTexture> FPositionTexture;
  TWatched<TTexture> FNormalsTexture;
  TWatched<TTexture> FEmissiveTexture;
  // Handed to the uniform block as its data on each apply.
  TCompositeShaderData FShaderData{};
  bool FShaderDataRegistered = false;
};

class TDeferredCompositeMaterialSource : public TQuorvelRenderPassMaterialSource {
  FW_CLASS(TDeferredCompositeMaterialSource, TQuorvelRenderPassMaterialSource)

public:
  using TQuorvelRenderPassMaterialSource::TQuorvelRenderPassMaterialSource;
  // The cast is unchecked because CreateMaterial only ever builds a TDeferredCompositeMaterial.
  TDeferredCompositeMaterial* Composite() const { return static_cast<TDeferredCompositeMaterial*>(GetMaterial()); }

protected:
  TMaterial* CreateMaterial() override;
  // Changes to the pass list are ignored by this source.
  void DoPassesChanged(TObject*) override {}
};

class TQuorvelRenderPassDeferredComposite : public TQuorvelRenderPassController {
  FW_CLASS(TQuorvelRenderPassDeferredComposite, TQuorvelRenderPassController)

public:
  explicit TQuorvelRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId = "");
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  bool IsInternalRenderPass() const override { return true; }

  TTexture* GetAlbedo() const { return Material()->GetAlbedoTexture(); }
  void SetAlbedo(TTexture* Value) { Material()->SetAlbedoTexture(Value); }
  TTexture* GetTranslucentAlbedo() const { return Material()->GetTranslucentAlbedoTexture(); }
  void SetTranslucentAlbedo(TTexture* Value) { Material()->SetTranslucentAlbedoTexture(Value); }
  TTexture* GetAlpha() const { return Material()->GetAlphaTexture(); }
  void SetAlpha(TTexture* Value) { Material()->SetAlphaTexture(Value); }
  TTexture* GetPosition() const { return Material()->GetPositionTexture(); }
  void SetPosition(TTexture* Value) { Material()->SetPositionTexture(Value); }
  TTexture* GetNormals() const { return Material()->GetNormalsTexture(); }
  void SetNormals(TTexture* Value) { Material()->SetNormalsTexture(Value); }
  TTexture* GetEmissive() const { return Material()->GetEmissiveTexture(); }
  void SetEmissive(TTexture* Value) { Material()->SetEmissiveTexture(Value); }
  TPoint3D GetSaturation() const { return Material()->GetSaturation(); }
  void SetSaturation(const TPoint3D& Value) { Material()->SetSaturation(Value); }
  int32_t GetEmissiveBlur() const { return Material()->GetEmissiveBlur(); }
  // Clamped to 0 .. 15.
  void SetEmissiveBlur(int32_t Value);
  TQuorvelRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass; }
  void SetGlobalIllumPass(TQuorvelRenderPassController* Value);
  // Returns the source's material; it is usable once InitializeRenderPass has installed the
  // source.
  TDeferredCompositeMaterial* Material() const;

protected:
  void InitializeRenderPass() override;
  void CreateRenderer() override;
  TQuorvelRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int32_t ACount, TRenderPass* APass) override;

private:
  // Watched, and cleared in Notification when the illumination pass is freed.
  TWatched<TQuorvelRenderPassController> FGlobalIllumPass;
};

}  // namespace quorvel
