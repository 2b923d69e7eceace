// The default source to and from material definitions.
#include <cmath>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/MaterialTypes.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefWriteRoute.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/ControlComponents.h"

namespace quorvel {

namespace {

const char* const ChannelNames[] = {"Texture0",          "AmbientTexture",    "EmissiveTexture",
                                    "SpecularMapTexture", "NormalMapTexture", "OpacityTexture",
                                    "ReflectionTexture", "RefractionTexture", "EnvironmentTexture",
                                    "LightMap",          "DisplacementMapTexture", "MetalnessTexture",
                                    "RoughnessTexture",  "AmbientOcclusionTexture", "HeightMap",
                                    "POMTexture",        "DepthTexture",      "UserTexture"};
static_assert(std::size(ChannelNames) == 18);

// The extension of that id, added when missing.
TExtensionDef* Extension(TMaterialDef* ADef, const char* AId) {
  if (TExtensionDef* e = ADef->GetExtension(AId)) return e;
  return ADef->AddExtension(AId);
}

const char* const MapKeys[] = {"UseNormalMapping",      "UseSpecularMapping",     "UseEmissiveTexture",
                               "UseDepthMap",           "UseDisplacementMapping", "UsePBRAlbedoTexture",
                               "UsePBRMetallicTexture", "UsePBRRoughnessTexture", "UsePBRAOTexture",
                               "UsePBREmissiveTexture", "UsePBRSpecularTexture"};

using TSwitchGet = bool (TQuorvelDefaultMaterialSource::*)() const;
using TSwitchSet = void (TQuorvelDefaultMaterialSource::*)(bool);
struct TMapSwitch {
  TSwitchGet Get;
  TSwitchSet Set;
};
const TMapSwitch MapSwitches[] = {
    {&TQuorvelDefaultMaterialSource::GetUseNormalMapping, &TQuorvelDefaultMaterialSource::SetUseNormalMapping},
    {&TQuorvelDefaultMaterialSource::GetUseSpecularMapping, &TQuorvelDefaultMaterialSource::SetUseSpecularMapping},
    {&TQuorvelDefaultMaterialSource::GetUseEmissiveTexture, &TQuorvelDefaultMaterialSource::SetUseEmissiveTexture},
    {&TQuorvelDefaultMaterialSource::GetUseDepthMap, &TQuorvelDefaultMaterialSource::SetUseDepthMap},
    {&TQuorvelDefaultMaterialSource::GetUseDisplacementMapping,
     &TQuorvelDefaultMaterialSource::SetUseDisplacementMapping},
    {&TQuorvelDefaultMaterialSource::GetUsePBRAlbedoTexture, &TQuorvelDefaultMaterialSource::SetUsePBRAlbedoTexture},
    {&TQuorvelDefaultMaterialSource::GetUsePBRMetallicTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRMetallicTexture},
    {&TQuorvelDefaultMaterialSource::GetUsePBRRoughnessTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRRoughnessTexture},
    {&TQuorvelDefaultMaterialSource::GetUsePBRAOTexture, &TQuorvelDefaultMaterialSource::SetUsePBRAOTexture},
    {&TQuorvelDefaultMaterialSource::GetUsePBREmissiveTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBREmissiveTexture},
    {&TQuorvelDefaultMaterialSource::GetUsePBRSpecularTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRSpecularTexture},
};
static_assert(std::size(MapSwitches) == std::size(MapKeys));

// The name of the image a material stores for its pool entry: its own among the images of
// its model (the model finds images by name), with an extension the asset can decode by.
std::string StoredImageName(const TMaterialDef* ADef, const std::string& AEntry) {
  const std::string& id = ADef->GetId();
  return (id.empty() ? AEntry : id + "." + AEntry) + ".png";
}

// An image kept under the name of the file it came from (none for a package's image). Upright,
// the entry holds the file's image turned by the flips of the texture that showed it.
struct TFileImage {
  std::string Name;
  bool Upright = false;
  TTextureFlippings Flipping;
};

// For each pool entry, the file its image came from while the image is still as that file
// decodes (else an empty name): stored under the file's name, the image is the one the model
// already knows by that name, and a model file ships the file's own bytes instead of a new
// encoding. An upright asset hands its file's image out turned as its texture asks, and the
// entry holds it so. Entries of user-specific channels keep the stored names, which name the
// entry.
std::vector<TFileImage> UnchangedFileImages(const TQuorvelBitmapPool* APool, const TMaterialDef* ADef) {
  std::vector<TFileImage> names(APool ? size_t(APool->GetCount()) : 0);
  const TMaterialDef::TTextureList* textures = ADef->GetTextures();
  if (!textures) return names;
  for (size_t i = 0; i < names.size(); ++i) {
    const TQuorvelBitmapPoolEntry* entry = APool->Items(int(i));
    const TBitmap* image = entry->GetBitmap();
    if (image->IsEmpty() || TQuorvelDefaultMaterialSource::EntryChannel(entry->GetDisplayName()) ==
                                TColorChannelDef::UserSpecific)
      continue;
    for (const TTextureDef* texture : *textures) {
      auto* asset = texture ? dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef()) : nullptr;
      if (!asset) continue;
      TBitmap* held = nullptr;
      try {
        held = asset->GetBitmap();
      } catch (const Exception&) {
        continue;  // named by nothing it decodes as
      }
      if (!held || held->GetWidth() != image->GetWidth() || held->GetHeight() != image->GetHeight()) continue;
      // A package's image is its file's, turned in place while drawn: the entry holds it upright
      // when it holds the file's image turned as the texture asks. It has no file of its own.
      const bool packaged = !asset->GetIsStandalone();
      TOwned<TBitmap> filedHold;
      TBitmap* filed = packaged ? asset->GetFiledBitmap(filedHold) : held;
      const TBitmap* shown = filed;
      TOwned<TBitmap> turned;
      const bool upright = packaged || asset->GetUpright();
      if (upright && !texture->GetFlipping().IsEmpty()) {
        turned.reset(New<TBitmap>());
        turned->Assign(filed);
        if (texture->GetFlipping().Contains(TTextureFlipping::Vertical)) turned->FlipVertical();
        if (texture->GetFlipping().Contains(TTextureFlipping::Horizontal)) turned->FlipHorizontal();
        shown = turned.get();
      }
      if (shown->Pixels() != image->Pixels()) continue;
      // The image the texture showed first: a file decodes only when that is still the entry's.
      if (!packaged && ImageFileShows(asset->GetOriginalFilename(), held)) {
        names[i] = {asset->GetOriginalFilename(), upright, texture->GetFlipping()};
        break;
      }
      // Its file gone or changed: stored under the entry's name, still as the file held it.
      if (upright) {
        names[i] = {"", true, texture->GetFlipping()};
        break;
      }
    }
    if (!names[i].Name.empty() || names[i].Upright) continue;
    // An image edited or given in code where its channel's texture turned a file's image: it is
    // held turned as that image was, and stored standing as that file's stood, so that other
    // programs show it the right way up and it is turned again when made.
    const TColorChannelDef channel = TQuorvelDefaultMaterialSource::EntryChannel(entry->GetDisplayName());
    for (const TTextureDef* texture : *textures) {
      auto* asset = texture ? dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef()) : nullptr;
      if (!asset || texture->GetChannel() != channel || texture->GetFlipping().IsEmpty()) continue;
      if (asset->GetUpright() || !asset->GetIsStandalone()) names[i] = {"", true, texture->GetFlipping()};
      break;
    }
  }
  return names;
}

// The pool entry a stored image was made for: its name less the material and the extension
// (a definition stored before images had them names the entry alone).
std::string EntryOfStoredImage(std::string AImage) {
  if (AImage.size() > 4 && AImage.ends_with(".png")) AImage.resize(AImage.size() - 4);
  const size_t dot = AImage.rfind('.');
  return dot == std::string::npos ? AImage : AImage.substr(dot + 1);
}

// The image a texture shows and the way it samples it, given to its pool entry, so that a
// material stored and made again paints as before. A texture whose image cannot be had (its
// file gone, a definition stored before images were named to be read) leaves the entry as it
// was, and the log says why.
void TakeTextureImage(TQuorvelBitmapPoolEntry* AEntry, TTextureDef* ATexture) {
  if (ATexture->GetAssetRef()) {
    TBitmap* image = nullptr;
    try {
      image = ATexture->GetAssetBitmapInstance(false);
    } catch (const Exception& e) {
      Log::d("texture \"%s\" of material entry \"%s\" not loaded: %s", ATexture->GetId(), AEntry->GetName(),
             e.Message());
    }
    // A cached stand-alone image comes as a copy, which is ours to free.
    auto* asset = dynamic_cast<TQuorvelTextureAsset*>(ATexture->GetAssetRef());
    TOwned<TBitmap> copy(image && (!asset || image != asset->GetBitmap()) ? image : nullptr);
    if (image && !image->IsEmpty()) AEntry->GetBitmap()->Assign(image);
  }
  const TSamplerDef* sampler = ATexture->GetSampler();
  AEntry->SetTiling(ATexture->GetTiling());
  AEntry->SetExtendedProperties(sampler->GetWrapS(), sampler->GetWrapT(), sampler->GetWrapR(), sampler->GetMinFilter(),
                                sampler->GetMagFilter(), sampler->GetBorderColor().ToAlphaColor(),
                                AEntry->GetBitmap()->GetStyle());
}

}  // namespace

std::string TQuorvelDefaultMaterialSource::ChannelEntryName(TColorChannelDef AChannel, int32_t AIndex) {
  const auto c = static_cast<size_t>(AChannel);
  if (c <= static_cast<size_t>(TColorChannelDef::Depth)) return ChannelNames[c];
  return Format("Texture%d", {AIndex + 1});
}

TColorChannelDef TQuorvelDefaultMaterialSource::EntryChannel(const std::string& AName) {
  for (size_t i = 0; i < std::size(ChannelNames); ++i)
    if (AName == ChannelNames[i]) return static_cast<TColorChannelDef>(i);
  return TColorChannelDef::UserSpecific;
}

TQuorvelDefaultMaterialSource* TQuorvelDefaultMaterialSource::CreateFromDefinition(TComponent* AOwner,
                                                                                   TCustomDef* ADef) {
  if (!dynamic_cast<TMaterialDef*>(ADef)) return nullptr;
  // Held until the load succeeds: a failed load returns nothing, and the caller cannot free
  // what it never got (with or without an owner).
  TOwned<TQuorvelDefaultMaterialSource> source(New<TQuorvelDefaultMaterialSource>(AOwner));
  source->LoadFromDefinition(ADef);
  return source.release();
}

void TQuorvelDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TMaterialDef*>(ADef);
  if (!def) return;
  // A setting per property, as a form's: the texts are built once at the end.
  auto deferred = DeferTexts();
  SetTagObject(def);
  SetShadingModel(def->GetShadingModel());
  SetUseTexturing(def->GetUseTexturing());
  SetUseTexture0(def->GetUseTexture0());
  SetUseLighting(def->GetUseLighting());
  SetUseVertexColor(def->GetUseVertexColor());
  SetUseSpecular(def->GetUseSpecular());
  SetUseColorClipping(def->GetUseClipping());
  SetClippingColorF(def->GetClipping());
  SetUseAlphaCutoff(def->GetUseAlphaCutoff());
  SetAlphaCutoff(def->GetAlphaCutoff());
  SetParallaxLevels(def->GetParallaxLevels());
  SetNormalIntensity(def->GetNormalIntensity());
  SetTonemapping(def->GetTonemapping());
  SetTonemappingExposure(def->GetTonemappingExposure());
  SetDiffuseF(def->GetDiffuse());
  SetAmbientF(def->GetAmbient());
  SetEmissiveF(def->GetEmissive());
  SetSpecularF(def->GetSpecular());
  const float specPow = def->GetSpecPow();
  if (specPow < 1.0f)
    SetShininess(specPow);
  else
    SetShininess(std::clamp(std::ceil(specPow), 1.0f, 100.0f));
  SetBrightness(def->GetBrightness());
  SetReflectionPower(def->GetReflectionPower());
  SetReflections(def->GetUseReflection());
  SetRefractionPower(def->GetRefractionPower());
  SetRefractions(def->GetUseRefraction());
  SetMetallicBias(def->GetMetallic());
  SetRoughnessBias(def->GetRoughness());
  SetAOBias(def->GetAO());

  if (const TMaterialDef::TShaderList* shaders = def->GetShaders())
    for (TShaderDef* shader : *shaders) {
      if (!shader) continue;
      TStrings* lines = nullptr;
      if (shader->GetKind() == TContextShaderKindEx::VertexShader)
        lines = GetVertexShader();
      else if (shader->GetKind() == TContextShaderKindEx::PixelShader)
        lines = GetSurfaceShader();
      if (lines) lines->Assign(shader->GetSourceCode());
    }

  // The pool names in the definition's order: the switches below make some entries again in
  // their own order, and the texts follow the pool's.
  std::vector<std::string> order;
  if (const TMaterialDef::TTextureList* textures = def->GetTextures(); textures && textures->Count() > 0) {
    SetUseTexturing(true);
    SetUseDisplacementMapping(false);
    SetUseNormalMapping(false);
    SetUseSpecularMapping(false);
    SetUseEmissiveTexture(false);
    SetUseDepthMap(false);
    SetUseParallaxOcclusion(false);
    SetUsePBRAlbedoTexture(false);
    SetUsePBRMetallicTexture(false);
    SetUsePBRRoughnessTexture(false);
    SetUsePBRAOTexture(false);
    SetUsePBREmissiveTexture(false);
    SetUsePBRSpecularTexture(false);
    const bool pbr = def->GetShadingModel() == TQuorvelShadingModel::smPBR;
    for (int32_t i = 0; i < textures->Count(); ++i) {
      TTextureDef* texture = (*textures)[i];
      if (!texture) continue;
      TColorChannelDef channel = texture->GetChannel();
      std::string name = ChannelEntryName(channel, i);
      if (static_cast<size_t>(channel) > static_cast<size_t>(TColorChannelDef::Depth)) {
        channel = TColorChannelDef::UserSpecific;
        // A shadow map travels on UserSpecific under its own name and takes its own slot back,
        // not a place beside the eight the shadow switch makes.
        if (auto* asset = dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef());
            asset && IsShadowMapEntry(EntryOfStoredImage(asset->GetOriginalFilename())))
          name = EntryOfStoredImage(asset->GetOriginalFilename());
      }
      order.push_back(name);
      const TSamplerDef* sampler = texture->GetSampler();
      TQuorvelBitmapPoolEntry* entry =
          AddBitmap(name, sampler->GetInternalFormat(), sampler->GetFormat(), sampler->GetDataType(),
                    texture->GetIsDynamic(), texture->GetIgnoreInArray(), true, texture->GetDestination(),
                    sampler->GetTextureKind());
      using enum TColorChannelDef;
      switch (channel) {
        case Diffuse:
          if (pbr) SetUsePBRAlbedoTexture(true);
          break;
        case Emissive:
          if (pbr)
            SetUsePBREmissiveTexture(true);
          else
            SetUseEmissiveTexture(true);
          break;
        case Specular:
          if (pbr) {
            SetUsePBRSpecularTexture(true);
          } else {
            SetUseSpecular(true);
            SetUseSpecularMapping(true);
          }
          break;
        case Normal:
          SetUseNormalMapping(true);
          break;
        case Environment:
          SetEnvironment(true);
          break;
        case Displacement:
          SetUseDisplacementMapping(true);
          break;
        case Metalness:
          SetUsePBRMetallicTexture(true);
          break;
        case Roughness:
          SetUsePBRRoughnessTexture(true);
          break;
        case AO:
          SetUsePBRAOTexture(true);
          break;
        case POM:
          SetUseParallaxOcclusion(true);
          break;
        case Depth:
          SetUseDepthMap(true);
          break;
        default:
          break;
      }
      TakeTextureImage(entry, texture);
      entry->LoadFromDefinition(texture);
    }
    UpdateDefaultBitmaps();
  }

  if (const TMaterialDef::TBehaviourRefList* refs = def->GetBehaviourRefs())
    if (TFwObject* model = FindModel())
      for (TBehaviourRefDef* ref : *refs) {
        if (!ref) continue;
        if (!ref->GetReference())
          Log::d("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                 ref->GetId(), ref->GetDisplayName());
        const std::string id = ref->GetId();
        TComponent* found = FindComponentDeepSearchByFilter(model, [&](TComponent* c) {
          auto* behaviour = dynamic_cast<TQuorvelMaterialBehaviour*>(c);
          return behaviour && behaviour->GetDef() && behaviour->GetDef()->GetId() == id;
        });
        if (found) AttachMaterialBehaviour(static_cast<TQuorvelMaterialBehaviour*>(found));
      }

  if (TExtensionDef* e = def->GetExtension("Shading")) {
    const TProperties* p = e->GetProperties();
    if (float intensity; p->ReadSingle("ShadingIntensity", intensity)) SetShadingIntensity(intensity);
    if (bool shadows; p->ReadBoolean("Shadows", shadows)) SetShadows(shadows);
    if (TQuorvelShadowMethod method; p->ReadEnum("ShadowMethod", method)) SetShadowMethod(method);
    // Definitions that kept the switch here instead of the environment entry.
    if (bool environment; p->ReadBoolean("Environment", environment)) SetEnvironment(environment);
  }
  if (TExtensionDef* e = def->GetExtension("Maps")) {
    const TProperties* p = e->GetProperties();
    for (size_t i = 0; i < std::size(MapKeys); ++i)
      if (bool on; p->ReadBoolean(MapKeys[i], on)) {
        const TSwitchSet set = MapSwitches[i].Set;
        (this->*set)(on);
      }
  }
  if (TExtensionDef* e = def->GetExtension("Displacement")) {
    const TProperties* p = e->GetProperties();
    if (bool use; p->ReadBoolean("UseDisplacementMapping", use)) SetUseDisplacementMapping(use);
    if (TVector3D displacement; p->ReadVector3D("Displacement", displacement)) SetDisplacement(displacement);
  }
  ArrangeEntries(order);
}

void TQuorvelDefaultMaterialSource::ArrangeEntries(const std::vector<std::string>& AOrder) {
  if (!FBitmaps) return;
  int32_t at = 0;
  for (const std::string& name : AOrder) {
    TQuorvelBitmapPoolEntry* entry = FindBitmapEntryByName(name);
    // A name given twice keeps its first place.
    if (!entry || entry->GetIndex() < at) continue;
    if (entry->GetIndex() != at) entry->SetIndex(at);
    ++at;
  }
  // The texts declare the samplers in the texture pool's order.
  UpdateTexturePool();
}

void TQuorvelDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TMaterialDef*>(DefinitionToWrite(this, ADef));
  if (!def) return;
  def->SetTypeName(QualifiedClassName());
  // The kind that keeps every switch in a file, so that the class named reads the source back
  // whole (a preset kind reads a part of it). A layered material keeps its layers' kind.
  if (def->GetKind() != TMaterialDefKind::mkLayered) def->SetKind(TMaterialDefKind::mkCustom);
  def->SetStoredFrom(this);
  def->SetShadingModel(GetShadingModel());
  def->SetUseTexturing(GetUseTexturing());
  def->SetUseTexture0(GetUseTexture0());
  def->SetUseLighting(GetUseLighting());
  def->SetUseVertexColor(GetUseVertexColor());
  def->SetUseSpecular(GetUseSpecular());
  def->SetUseClipping(GetUseColorClipping());
  def->SetClipping(GetClippingColorF());
  def->SetUseAlphaCutoff(GetUseAlphaCutoff());
  def->SetAlphaCutoff(GetAlphaCutoff());
  def->SetParallaxLevels(GetParallaxLevels());
  def->SetNormalIntensity(GetNormalIntensity());
  def->SetTonemapping(GetTonemapping());
  def->SetTonemappingExposure(GetTonemappingExposure());
  def->SetDiffuse(GetDiffuseF());
  def->SetAmbient(GetAmbientF());
  def->SetEmissive(GetEmissiveF());
  def->SetSpecular(GetSpecularF());
  def->SetSpecPow(GetShininess());
  def->SetBrightness(GetBrightness());
  def->SetReflectionPower(GetReflectionPower());
  def->SetUseReflection(GetReflections());
  def->SetRefractionPower(GetRefractionPower());
  def->SetUseRefraction(GetRefractions());
  def->SetMetallic(GetMetallicBias());
  def->SetRoughness(GetRoughnessBias());
  def->SetAO(GetAOBias());

  const std::pair<TStrings*, TContextShaderKindEx> snippets[] = {
      {GetVertexShader(), TContextShaderKindEx::VertexShader}, {GetSurfaceShader(), TContextShaderKindEx::PixelShader}};
  for (const auto& [lines, kind] : snippets) {
    if (!lines || lines->GetText().empty()) continue;
    if (TShaderDef* shader = def->GetShader(kind))
      shader->SetSourceCode(lines);
    else
      def->AddShader(kind == TContextShaderKindEx::VertexShader ? "VertexShader" : "PixelShader", kind,
                     lines->GetText(), TShaderLanguage::GLSL);
  }

  const std::vector<TFileImage> fileImages = UnchangedFileImages(FBitmaps.get(), def);
  // The image each entry stores, by name; empty for none. An entry of a colour channel without
  // an image names none: no file would ever hold it. Others keep their name (a shadow map finds
  // its own slot by it).
  std::vector<std::string> imageNames(FBitmaps ? size_t(FBitmaps->GetCount()) : 0);
  for (size_t i = 0; i < imageNames.size(); ++i) {
    const TQuorvelBitmapPoolEntry* entry = FBitmaps->Items(int(i));
    if (!entry->GetBitmap()->IsEmpty() || EntryChannel(entry->GetDisplayName()) == TColorChannelDef::UserSpecific)
      imageNames[i] = fileImages[i].Name.empty() ? StoredImageName(def, entry->GetDisplayName()) : fileImages[i].Name;
  }
  std::vector<const TObject*> shownBefore;
  if (const TMaterialDef::TTextureList* textures = def->GetTextures())
    for (const TTextureDef* texture : *textures) shownBefore.push_back(texture->GetAssetRef());
  def->ClearTextures();
  // Before the new images register: they take the names of the old ones.
  if (TModelDef* model = def->GetModel()) model->RetireUnshownTextureAssets(shownBefore, imageNames);
  for (size_t i = 0; i < imageNames.size(); ++i) {
    TQuorvelBitmapPoolEntry* entry = FBitmaps->Items(int(i));
    TQuorvelTextureAsset* asset = nullptr;
    if (!imageNames[i].empty()) {
      // The asset owns what it is given: a copy, so that the entry keeps its own bitmap.
      asset = New<TQuorvelTextureAsset>(nullptr);
      TBitmap* copy = New<TBitmap>();
      copy->Assign(entry->GetBitmap());
      // The file's image, as the file holds it, turned again when drawn: a model file ships the
      // file's own bytes for it, or the image as the file holds it.
      const TFileImage& file = fileImages[i];
      if (file.Upright && file.Flipping.Contains(TTextureFlipping::Vertical)) copy->FlipVertical();
      if (file.Upright && file.Flipping.Contains(TTextureFlipping::Horizontal)) copy->FlipHorizontal();
      asset->ImportFromCachedBitmap(imageNames[i], copy);
      asset->SetIsStandalone(true);
      asset->SetUpright(file.Upright);
    }
    TTextureDef* texture = def->AddTexture(EntryChannel(entry->GetDisplayName()), asset, asset != nullptr);
    if (fileImages[i].Upright) texture->SetFlipping(fileImages[i].Flipping);
    entry->StoreToDefinition(texture);
  }

  if (TQuorvelMaterialBehaviourCollection* behaviours = GetBehaviours())
    for (int i = 0; i < behaviours->GetCount(); ++i) {
      TQuorvelMaterialBehaviourItem* item = behaviours->Items(i);
      if (TQuorvelMaterialBehaviour* behaviour = item->GetBehaviour())
        def->AddMaterialBehaviourRef(item->GetDisplayName(), behaviour->GetDef());
    }

  TProperties* shading = Extension(def, "Shading")->GetProperties();
  shading->AddOrSetValue("ShadingIntensity", TValue::From(static_cast<double>(GetShadingIntensity())));
  shading->AddOrSetValue("Shadows", TValue::From(GetShadows()));
  shading->AddOrSetValue("ShadowMethod", TValue::From(static_cast<int32_t>(GetShadowMethod())));
  TProperties* maps = Extension(def, "Maps")->GetProperties();
  for (size_t i = 0; i < std::size(MapKeys); ++i) {
    const TSwitchGet get = MapSwitches[i].Get;
    const bool value = (this->*get)();
    maps->AddOrSetValue(MapKeys[i], TValue::From(value));
  }
  TProperties* displacement = Extension(def, "Displacement")->GetProperties();
  displacement->AddOrSetValue("UseDisplacementMapping", TValue::From(GetUseDisplacementMapping()));
  displacement->AddOrSetValue("Displacement", TValue::From(GetDisplacement()));
  // Found by name: a material without the entry has no displacement map (False), where the
  // raising getter would fail every such export.
  TBitmap* map = FindBitmapByName("DisplacementMapTexture");
  displacement->AddOrSetValue("DisplacementMap", TValue::From(map != nullptr && !map->IsEmpty()));
}

}  // namespace quorvel
