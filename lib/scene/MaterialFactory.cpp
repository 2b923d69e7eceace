/*
 * Builds the material sources a control draws with from a model's material definitions.
 * CreateMaterial first resolves a reference definition and reuses a source already tagged with it
 * under the mesh's model (or under the owner), then tries Stored, which rebuilds a custom
 * definition that names a source class. Only when Stored gives nothing does it choose a builder by
 * the definition's kind. The builders share small steps (CutOff, BaseColours, Emissive,
 * Highlights, BaseTexture) that copy definition values into the source, and Bitmap fetches each
 * channel's image. Each new source is tagged with its definition, owned by the control, marked not
 * stored and parented to it before it is returned.
 */
#include "lib/scene/MaterialFactory.h"

#include <cmath>

#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialBumpMap.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialLayered.h"
#include "lib/materials/MaterialNormalMap.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/materials/MaterialVertexColor.h"
#include "lib/scene/Control.h"
#include "lib/scene/Mesh.h"

namespace quorvel {

namespace {

using TSource = TQuorvelDefaultMaterialSource;

// Pre-order: a component is tested before the components it owns.
TMaterialSource* FindByTag(TComponent* ARoot, TObject* ATag) {
  // Depth first over owned components: with two sources tagged alike, the first met in this order
  // wins.
  for (TComponent* c : ARoot->ComponentList()) {
    if (auto* source = dynamic_cast<TMaterialSource*>(c); source && source->GetTagObject() == ATag) return source;
    if (TMaterialSource* found = FindByTag(c, ATag)) return found;
  }
  return nullptr;
}

// The texture's asset bitmap (null without a texture). A cached standalone asset hands out a
// copy even when none is asked for; the copy is freed once the source has taken its pixels.
struct TAssetBitmap {
  TBitmap* Bitmap = nullptr;
  TOwned<TBitmap> Copy;
  operator TBitmap*() const { return Bitmap; }
};

TAssetBitmap Bitmap(TMaterialDef* ADef, TColorChannelDef AChannel) {
  TAssetBitmap result;
  TTextureDef* texture = ADef->GetTexture(AChannel);
  if (!texture) return result;
  auto* asset = dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef());
  // An image its package lacks draws as none (an empty one: the sources take no null); the
  // asset logged the miss.
  if (asset && asset->GetNamedByDescriptor() && !asset->GetBitmap()) {
    // The result owns the empty bitmap, so it is freed like any other copy once the setter is
    // done.
    result.Copy.reset(New<TBitmap>());
    result.Bitmap = result.Copy.get();
    return result;
  }
  result.Bitmap = texture->GetAssetBitmapInstance(false);
  // Only the asset's own bitmap is left unowned. Any other instance, including every bitmap of a
  // texture without a texture asset, is owned by the result.
  if (!asset || result.Bitmap != asset->GetBitmap()) result.Copy.reset(result.Bitmap);
  return result;
}

void CutOff(TSource* S, TMaterialDef* D) {
  S->SetUseColorClipping(D->GetUseClipping());
  S->SetClippingColorF(D->GetClipping());
  S->SetUseAlphaCutoff(D->GetUseAlphaCutoff());
  S->SetAlphaCutoff(D->GetAlphaCutoff());
  S->SetTonemapping(D->GetTonemapping());
}

void BaseColours(TSource* S, TMaterialDef* D) {
  S->SetDiffuseF(D->GetDiffuse());
  S->SetAmbientF(D->GetAmbient());
}

void Emissive(TSource* S, TMaterialDef* D) { S->SetEmissiveF(D->GetEmissive()); }

// A power below 1 is a fraction of 100; the source's own clamp still applies.
void Highlights(TSource* S, TMaterialDef* D) {
  S->SetSpecularF(D->GetSpecular());
  const float pow = D->GetSpecPow();
  // For example, 0.5 gives ceil(50) = 50, 0.123 gives ceil(12.3) = 13, and 32.2 gives 33.
  S->SetShininess(pow < 1.0f ? std::ceil(pow * 100.0f) : std::ceil(pow));
  S->SetBrightness(D->GetBrightness());
  S->SetReflectionPower(D->GetReflectionPower());
  S->SetReflections(D->GetUseReflection());
  S->SetRefractionPower(D->GetRefractionPower());
  S->SetRefractions(D->GetUseRefraction());
}

void BaseTexture(TSource* S, TMaterialDef* D) {
  if (D->GetTexture(TColorChannelDef::Diffuse)) {
    S->SetUseTexturing(true);
    S->SetUseTexture0(true);
    // The TAssetBitmap temporary lives to the end of this statement, so SetTexture reads the
    // bitmap before any copy is freed.
    S->SetTexture(Bitmap(D, TColorChannelDef::Diffuse));
    S->UpdateDefaultBitmaps();
  } else {
    S->SetUseTexturing(false);
    S->SetUseTexture0(false);
  }
}

template <class T>
T* Make(TQuorvelControl* AOwner, TMaterialDef* ADef) {
  auto* source = New<T>(AOwner);
  // The tag is what FindByTag compares, so a later request for the same definition under this
  // owner returns this source.
  source->SetTagObject(ADef);
  return source;
}

TSource* Plain(TQuorvelControl* AOwner, TMaterialDef* D, bool AVertexColor) {
  // The vertex-colour source is cast to the shared base; either way texturing is switched off
  // below, whatever textures the definition has.
  TSource* s = AVertexColor ? static_cast<TSource*>(Make<TQuorvelVertexColorMaterialSource>(AOwner, D))
                            : Make<TQuorvelLambertMaterialSource>(AOwner, D);
  s->SetUseTexturing(false);
  s->SetUseTexture0(false);
  s->SetUseVertexColor(AVertexColor);
  s->SetUseLighting(true);
  CutOff(s, D);
  BaseColours(s, D);
  Emissive(s, D);
  Highlights(s, D);
  return s;
}

template <class T>
TSource* Textured(TQuorvelControl* AOwner, TMaterialDef* D) {
  TSource* s = Make<T>(AOwner, D);
  s->SetUseLighting(true);
  CutOff(s, D);
  BaseColours(s, D);
  Emissive(s, D);
  Highlights(s, D);
  // Texture last: BaseTexture overrides the texturing switches only when a diffuse texture exists.
  BaseTexture(s, D);
  return s;
}

TSource* NormalMapped(TQuorvelControl* AOwner, TMaterialDef* D) {
  auto* s = Make<TQuorvelNormalMapMaterialSource>(AOwner, D);
  s->SetUseTexturing(true);
  s->SetUseLighting(true);
  CutOff(s, D);
  BaseColours(s, D);
  Highlights(s, D);
  if (D->GetTexture(TColorChannelDef::Diffuse)) {
    s->SetUseTexture0(true);
    s->SetTexture(Bitmap(D, TColorChannelDef::Diffuse));
  } else {
    s->SetUseTexture0(false);
  }
  // A normal map is set only when the definition has one; the bitmaps are refreshed once, after
  // all are set.
  if (D->GetTexture(TColorChannelDef::Normal)) s->SetNormalMap(Bitmap(D, TColorChannelDef::Normal));
  s->UpdateDefaultBitmaps();
  return s;
}

TSource* BumpMapped(TQuorvelControl* AOwner, TMaterialDef* D) {
  auto* s = Make<TQuorvelBumpMapMaterialSource>(AOwner, D);
  s->SetUseTexturing(true);
  s->SetUseLighting(true);
  CutOff(s, D);
  BaseColours(s, D);
  Emissive(s, D);
  Highlights(s, D);
  if (D->GetTexture(TColorChannelDef::Diffuse)) {
    s->SetUseTexture0(true);
    s->SetTexture(Bitmap(D, TColorChannelDef::Diffuse));
  } else {
    s->SetUseTexturing(false);
  }
  if (D->GetTexture(TColorChannelDef::Normal)) s->SetNormalMap(Bitmap(D, TColorChannelDef::Normal));
  // The specular map is taken only from its own channel; an absent channel leaves the source's
  // default.
  if (D->GetTexture(TColorChannelDef::Specular)) s->SetSpecularMap(Bitmap(D, TColorChannelDef::Specular));
  s->UpdateDefaultBitmaps();
  return s;
}

TSource* Custom(TQuorvelControl* AOwner, TMaterialDef* D) {
  auto* s = Make<TQuorvelDefaultMaterialSource>(AOwner, D);
  // The definition's own switches come first; a diffuse texture then forces texturing on whatever
  // they said.
  s->SetShadingModel(D->GetShadingModel());
  s->SetUseTexturing(D->GetUseTexturing());
  s->SetUseTexture0(D->GetUseTexture0());
  s->SetUseLighting(D->GetUseLighting());
  s->SetUseVertexColor(D->GetUseVertexColor());
  s->SetUseSpecular(D->GetUseSpecular());
  CutOff(s, D);
  BaseColours(s, D);
  Emissive(s, D);
  Highlights(s, D);
  if (D->GetTexture(TColorChannelDef::Diffuse)) {
    s->SetUseTexturing(true);
    s->SetUseTexture0(true);
    s->SetTexture(Bitmap(D, TColorChannelDef::Diffuse));
    s->UpdateDefaultBitmaps();
  }
  return s;
}

TSource* PBR(TQuorvelControl* AOwner, TMaterialDef* D) {
  auto* s = Make<TQuorvelPBRMaterialSource>(AOwner, D);
  // Texture0 is always on for PBR; each map below has its own switch that follows whether its
  // channel exists.
  s->SetUseTexturing(true);
  s->SetUseTexture0(true);
  s->SetUseLighting(D->GetUseLighting());
  CutOff(s, D);
  s->SetUseParallaxOcclusion(false);
  s->SetNormalIntensity(1.0f);
  BaseColours(s, D);
  Emissive(s, D);
  Highlights(s, D);
  // Biases are copied whether or not the matching texture follows.
  s->SetMetallicBias(D->GetMetallic());
  s->SetRoughnessBias(D->GetRoughness());
  s->SetAOBias(D->GetAO());
  using C = TColorChannelDef;
  const bool albedo = D->GetTexture(C::Diffuse);
  s->SetUsePBRAlbedoTexture(albedo);
  if (albedo) s->SetTexture(Bitmap(D, C::Diffuse));
  if (D->GetTexture(C::Normal)) s->SetNormalMap(Bitmap(D, C::Normal));
  const bool metallic = D->GetTexture(C::Metalness);
  s->SetUsePBRMetallicTexture(metallic);
  if (metallic) s->SetMetalnessTexture(Bitmap(D, C::Metalness));
  const bool roughness = D->GetTexture(C::Roughness);
  s->SetUsePBRRoughnessTexture(roughness);
  if (roughness) s->SetRoughnessTexture(Bitmap(D, C::Roughness));
  const bool ao = D->GetTexture(C::AO);
  s->SetUsePBRAOTexture(ao);
  if (ao) s->SetAmbientOcclusionTexture(Bitmap(D, C::AO));
  const bool emissive = D->GetTexture(C::Emissive);
  s->SetUsePBREmissiveTexture(emissive);
  if (emissive) {
    s->SetEmissiveTexture(Bitmap(D, C::Emissive));
    // Overrides the colour Emissive copied earlier, once an emissive texture is present.
    s->SetEmissiveF(TAlphaColorF{1, 1, 1, 1});
  }
  const bool specular = D->GetTexture(C::Specular);
  s->SetUsePBRSpecularTexture(specular);
  if (specular) s->SetSpecularMap(Bitmap(D, C::Specular));
  if (D->GetTexture(C::Displacement)) s->SetDisplacementMap(Bitmap(D, C::Displacement));
  s->UpdateDefaultBitmaps();
  return s;
}

// A material a source was stored into names the source's class and keeps every switch (the
// custom kind): that class reads it back whole, as the source was. Null for any other material.
TSource* Stored(TQuorvelControl* AOwner, TMaterialDef* D) {
  const std::string& type = D->GetTypeName();
  // Only the custom kind qualifies, and an empty type name means no class was recorded.
  if (D->GetKind() != TMaterialDefKind::mkCustom || type.empty()) return nullptr;
  const size_t dot = type.rfind('.');
  // The class is looked up by the part after the last dot, e.g. "A.B.Name" looks up "Name"; a name
  // without a dot is used whole.
  const TClass* cls = GetClass(dot == std::string::npos ? std::string_view(type) : std::string_view(type).substr(dot + 1));
  // The full qualified name must match too, so a class of the same short name elsewhere is refused
  // and the kind builders run instead.
  if (!cls || !cls->InheritsFrom(TSource::StaticClass()) || cls->QualifiedClassName() != type) return nullptr;
  // Held owned until the load succeeds: a throw from LoadFromDefinition frees the half-made
  // source.
  TOwned<TSource> source(cls->CreateAs<TSource>(AOwner));
  // Parented first: the behaviours it names are found through its model.
  source->SetParent(AOwner);
  source->LoadFromDefinition(D);
  // Released to the caller, which still marks it not stored and parents it again.
  return source.release();
}

TSource* Default(TQuorvelControl* AOwner, TMaterialDef* D) {
  // Every kind not handled above draws as Lambert, with vertex colour off.
  auto* s = Make<TQuorvelLambertMaterialSource>(AOwner, D);
  if (D->GetTexture(TColorChannelDef::Diffuse)) {
    s->SetUseTexturing(true);
    s->SetUseTexture0(true);
    s->SetUseLighting(true);
    s->SetUseVertexColor(false);
    CutOff(s, D);
    BaseColours(s, D);
    Highlights(s, D);
    // With a diffuse texture the emissive colour is not copied, unlike the untextured branch.
    s->SetTexture(Bitmap(D, TColorChannelDef::Diffuse));
  } else {
    s->SetUseLighting(true);
    s->SetUseVertexColor(false);
    s->SetUseTexturing(false);
    s->SetUseTexture0(false);
    CutOff(s, D);
    BaseColours(s, D);
    Emissive(s, D);
    Highlights(s, D);
  }
  return s;
}

}  // namespace

TMaterialSource* TQuorvelMaterial::CreateMaterial(TQuorvelControl* AOwner, TModelDef* AModel, TMaterialRefDef* ADef) {
  // Null model or reference gives null; nothing is created.
  if (!AModel || !ADef) return nullptr;
  if (TMaterialDef* material = ADef->GetReference()) {
    if (AOwner) {
      TComponent* root = AOwner;
      // A mesh inside a model searches the whole model, so parts sharing one definition share one
      // source. Any other owner searches only below itself.
      if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AOwner); mesh && mesh->GetModel()) root = mesh->GetModel();
      // A reused source is returned as it is, without being marked or parented again.
      if (TMaterialSource* found = FindByTag(root, material)) return found;
    }
    return CreateMaterial(AOwner, material);
  }
  // A reference without a resolved definition falls back to the model's material of the same id;
  // an unknown id gives null.
  TMaterialDef* material = AModel->GetMaterial(ADef->GetId());
  return material ? CreateMaterial(AOwner, material) : nullptr;
}

TMaterialSource* TQuorvelMaterial::CreateMaterial(TQuorvelControl* AOwner, TMaterialDef* ADef) {
  if (!ADef) return nullptr;
  // Stored is tried for every kind, but only a custom definition naming a source class yields one.
  TMaterialSource* source = Stored(AOwner, ADef);
  if (!source) switch (ADef->GetKind()) {
    case TMaterialDefKind::mkColor: source = Plain(AOwner, ADef, false); break;
    case TMaterialDefKind::mkLambert: source = Textured<TQuorvelLambertMaterialSource>(AOwner, ADef); break;
    case TMaterialDefKind::mkPhong: source = Textured<TQuorvelPhongMaterialSource>(AOwner, ADef); break;
    case TMaterialDefKind::mkBlinnPhong: source = Textured<TQuorvelBlinnMaterialSource>(AOwner, ADef); break;
    case TMaterialDefKind::mkNormalMap: source = NormalMapped(AOwner, ADef); break;
    case TMaterialDefKind::mkBumpMap: source = BumpMapped(AOwner, ADef); break;
    case TMaterialDefKind::mkVertexColor: source = Plain(AOwner, ADef, true); break;
    case TMaterialDefKind::mkCustom: source = Custom(AOwner, ADef); break;
    case TMaterialDefKind::mkPBR: source = PBR(AOwner, ADef); break;
    case TMaterialDefKind::mkLayered: {
      auto* layered = Make<TQuorvelLayeredMaterialSource>(AOwner, ADef);
      if (const TMaterialDef::TMaterialList* layers = ADef->GetMaterials())
        for (TMaterialDef* layer : *layers) {
          // Each layer is made through the same path, so it is owned, tagged and parented to
          // AOwner, not to the layered source.
          TMaterialSource* sub = CreateMaterial(AOwner, layer);
          auto* item = static_cast<TQuorvelLayeredMaterialItem*>(layered->GetMaterials()->Add());
          if (!item) continue;  // a handler of its adding freed it
          item->SetMaterial(sub);  // through the setter: the layered source must hear when a layer goes
        }
      source = layered;
      break;
    }
    default: source = Default(AOwner, ADef); break;
  }
  // Marked not stored, as the parts a mesh builds are: the source is made again from the
  // definition rather than read from a form.
  source->SetStored(false);
  source->SetParent(AOwner);
  return source;
}

}  // namespace quorvel
