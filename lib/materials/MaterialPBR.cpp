/*
 * Builds the physically based preset on top of the parallax-occlusion one and publishes its
 * switches and maps. The material sets PBR defaults after the parent's construction and adds PBR
 * defines to both shader nodes when they are created. The source registers the properties a form
 * stores, adds five map entries to the pool, and reads and writes the "PBR" extension of a
 * material definition. The six PBR texture switches go through one table, so loading and storing
 * walk the same keys in the same order. Map setters copy into a pool bitmap only when the getter
 * returns one.
 */
#include "lib/materials/MaterialPBR.h"

#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialDefaultGLSLBuilders.h"
#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelPBRMaterial, "Quorvel.Material.PBR")
FW_CLASS_NO_MEMBERS(TQuorvelPBRMaterial)
FW_CLASS_IMPL(TQuorvelPBRMaterialSource, "Quorvel.Material.PBR")

void TQuorvelPBRMaterialSource::Register(ClassBuilder<TQuorvelPBRMaterialSource>& b) {
  // Each map is published under its property name and reaches the pool entry that
  // UpdateDefaultBitmapEntries adds; SpecularMap's entry is named SpecularMapTexture.
  RegisterPoolBitmap(b, "MetalnessTexture", &Self::GetMetalnessTexture, &Self::SetMetalnessTexture);
  RegisterPoolBitmap(b, "RoughnessTexture", &Self::GetRoughnessTexture, &Self::SetRoughnessTexture);
  RegisterPoolBitmap(b, "AmbientOcclusionTexture", &Self::GetAmbientOcclusionTexture,
                     &Self::SetAmbientOcclusionTexture);
  RegisterPoolBitmap(b, "EmissiveTexture", &Self::GetEmissiveTexture, &Self::SetEmissiveTexture);
  RegisterPoolBitmap(b, "SpecularMap", &Self::GetSpecularMap, &Self::SetSpecularMap);
  // UseParallaxOcclusion is published here, although its accessors belong to the
  // parallax-occlusion source, whose own registration does not list it.
  b.Prop("UseParallaxOcclusion", &Self::GetUseParallaxOcclusion, &Self::SetUseParallaxOcclusion)
      .Prop("UsePBRAlbedoTexture", &Self::GetUsePBRAlbedoTexture, &Self::SetUsePBRAlbedoTexture)
      .Prop("UsePBRMetallicTexture", &Self::GetUsePBRMetallicTexture, &Self::SetUsePBRMetallicTexture)
      .Prop("UsePBRRoughnessTexture", &Self::GetUsePBRRoughnessTexture, &Self::SetUsePBRRoughnessTexture)
      .Prop("UsePBRAOTexture", &Self::GetUsePBRAOTexture, &Self::SetUsePBRAOTexture)
      .Prop("UsePBREmissiveTexture", &Self::GetUsePBREmissiveTexture, &Self::SetUsePBREmissiveTexture)
      .Prop("UsePBRSpecularTexture", &Self::GetUsePBRSpecularTexture, &Self::SetUsePBRSpecularTexture)
      // Stored so that a form keeps the room they make: with both on, the default entries and
      // eight shadow maps pass the pool's cap.
      .Prop("UseNormalMapping", &Self::GetStoredNormalMapping, &Self::SetStoredNormalMapping)
      .Prop("UseDisplacementMapping", &Self::GetStoredDisplacementMapping, &Self::SetStoredDisplacementMapping);
}

// Starts from the parallax-occlusion defaults, then sets ambient to an opaque 0.03 grey and
// shading model 3. The switch calls repeat the parent's and add albedo, metallic, roughness and
// occlusion; the emissive and specular switches are not set here.
void TQuorvelPBRMaterial::AfterConstruction() {
  TQuorvelPOMMaterial::AfterConstruction();
  FShaderData->Material.Ambient = TAlphaColorF(0.03f, 0.03f, 0.03f, 1.0f);
  TVector3D& d = FShaderData->Material.Displacement;
  // All four components are halved, W included: (0.2, 0.2, 0.2, 1) becomes (0.1, 0.1, 0.1, 0.5).
  d = TVector3D(d.X * 0.5f, d.Y * 0.5f, d.Z * 0.5f, d.W * 0.5f);
  FShaderData->ShadingModel = 3;
  SetNormalIntensity(0.1f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
  SetUsePBRAlbedoTexture(true);
  SetUsePBRMetallicTexture(true);
  SetUsePBRRoughnessTexture(true);
  SetUsePBRAOTexture(true);
}

// Runs after the parallax-occlusion node is built, so PBR is added on top of POM and POM_DISCARD.
void TQuorvelPBRMaterial::DoCreateVertexShaderNode() {
  TQuorvelPOMMaterial::DoCreateVertexShaderNode();
  AddNormalMapDefines(FVSNode.get());
  FVSNode->AddDefine("PBR");
}

// The fragment node gets texture defines for albedo, metallic, roughness and occlusion only, the
// same four switches AfterConstruction turns on; emissive and specular get none.
void TQuorvelPBRMaterial::DoCreateFragmentShaderNode() {
  TQuorvelPOMMaterial::DoCreateFragmentShaderNode();
  AddNormalMapDefines(FFSNode.get());
  for (const char* d : {"PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
    FFSNode->AddDefine(d);
}

TMaterial* TQuorvelPBRMaterialSource::CreateMaterial() { return New<TQuorvelPBRMaterial>(this); }

// Reads the fragment node's NORMALMAP define rather than a source flag, so a map switched on while
// texturing is off still reads as on; with no default material it reads false.
bool TQuorvelPBRMaterialSource::GetStoredNormalMapping() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m && m->GetFragmentShaderNode()->Defined("NORMALMAP");
}

void TQuorvelPBRMaterialSource::SetStoredNormalMapping(bool Value) {
  SetMapKeepingTexturing(&TQuorvelDefaultMaterialSource::SetUseNormalMapping, Value);
}

bool TQuorvelPBRMaterialSource::GetStoredDisplacementMapping() const {
  TQuorvelDefaultMaterial* m = DefaultMaterial();
  return m && m->GetFragmentShaderNode()->Defined("DISPLACEMENT");
}

void TQuorvelPBRMaterialSource::SetStoredDisplacementMapping(bool Value) {
  SetMapKeepingTexturing(&TQuorvelDefaultMaterialSource::SetUseDisplacementMapping, Value);
}

// A map setter can turn texturing on. While a form loads, UseTexturing has already been read, so
// if it was off it is switched off again afterwards. Example: loading UseTexturing false and then
// UseNormalMapping true sets keepUntextured, the setter turns texturing on, and the next step
// turns it off. Outside loading, or when texturing was on, the setter's effect stands.
void TQuorvelPBRMaterialSource::SetMapKeepingTexturing(void (TQuorvelDefaultMaterialSource::*ASet)(bool),
                                                       bool AValue) {
  // The form stores UseTexturing before the maps.
  const bool keepUntextured = GetComponentState().Contains(csLoading) && !GetUseTexturing();
  (this->*ASet)(AValue);
  if (keepUntextured && GetUseTexturing()) SetUseTexturing(false);
}

// The five entries are BGRA with false as the last argument, where the POM entry is RGBA with
// true; the names must match those the accessors and StoreToDefinition look up.
void TQuorvelPBRMaterialSource::UpdateDefaultBitmapEntries() {
  TQuorvelPOMMaterialSource::UpdateDefaultBitmapEntries();
  for (const char* name :
       {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
    AddMapEntry(name, TPixelFormatEx::BGRA, false);
}

// Each getter looks up its entry by name and passes the message for an entry that is not active.
// Each setter Assigns Value to the entry's bitmap and does nothing when the getter gives null.
// Message only forms that text, which is why SpecularMap's reads GetSpecularMap.
#define QUORVEL_PBR_BITMAP(Prop, Entry, Message)                              \
  TBitmap* TQuorvelPBRMaterialSource::Get##Prop() const {                     \
    return GetEntryBitmap(Entry, "TQuorvelPBRMaterialSource." Message " not activated in material"); \
  }                                                                           \
  void TQuorvelPBRMaterialSource::Set##Prop(TBitmap* Value) {                 \
    if (TBitmap* bitmap = Get##Prop()) bitmap->Assign(Value);                 \
  }
QUORVEL_PBR_BITMAP(MetalnessTexture, "MetalnessTexture", "MetalnessTexture")
QUORVEL_PBR_BITMAP(RoughnessTexture, "RoughnessTexture", "RoughnessTexture")
QUORVEL_PBR_BITMAP(AmbientOcclusionTexture, "AmbientOcclusionTexture", "AmbientOcclusionTexture")
QUORVEL_PBR_BITMAP(EmissiveTexture, "EmissiveTexture", "EmissiveTexture")
QUORVEL_PBR_BITMAP(SpecularMap, "SpecularMapTexture", "GetSpecularMap")
#undef QUORVEL_PBR_BITMAP

namespace {

using TSwitchSet = void (TQuorvelDefaultMaterialSource::*)(bool);
using TSwitchGet = bool (TQuorvelDefaultMaterialSource::*)() const;
// Loading and storing both walk this table, so a switch listed here is read and written together;
// its accessors are members of the default source.
const struct {
  const char* Key;
  TSwitchGet Get;
  TSwitchSet Set;
} PBRSwitches[] = {
    {"UsePBRAlbedoTexture", &TQuorvelDefaultMaterialSource::GetUsePBRAlbedoTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TQuorvelDefaultMaterialSource::GetUsePBRMetallicTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TQuorvelDefaultMaterialSource::GetUsePBRRoughnessTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TQuorvelDefaultMaterialSource::GetUsePBRAOTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TQuorvelDefaultMaterialSource::GetUsePBREmissiveTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &TQuorvelDefaultMaterialSource::GetUsePBRSpecularTexture,
     &TQuorvelDefaultMaterialSource::SetUsePBRSpecularTexture},
};

}  // namespace

// The deferral object lives until return and covers both the parent's load and the switches below.
// A definition of another type, or one without a PBR extension, keeps what the parent loaded. Only
// keys present in the extension are applied, so a missing key leaves its switch unchanged.
void TQuorvelPBRMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  auto deferred = DeferTexts();
  TQuorvelPOMMaterialSource::LoadFromDefinition(ADef);
  auto* def = dynamic_cast<TMaterialDef*>(ADef);
  TExtensionDef* e = def ? def->GetExtension("PBR") : nullptr;
  if (!e) return;
  const TProperties* p = e->GetProperties();
  for (const auto& s : PBRSwitches)
    if (bool on; p->ReadBoolean(s.Key, on)) (this->*s.Set)(on);
}

// The extension is created when absent, and all six switches are written every time. Each map is
// written as whether its bitmap has content. NormalMap goes in with the PBR maps, so a normal map
// with content stores NormalMap = true in this extension.
void TQuorvelPBRMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  TQuorvelPOMMaterialSource::StoreToDefinition(ADef);
  auto* def = dynamic_cast<TMaterialDef*>(ADef);
  if (!def) return;
  TExtensionDef* e = def->GetExtension("PBR");
  if (!e) e = def->AddExtension("PBR");
  TProperties* p = e->GetProperties();
  for (const auto& s : PBRSwitches) p->AddOrSetValue(s.Key, TValue::From((this->*s.Get)()));
  // By name: a missing entry is left out rather than raising at run time.
  const std::pair<const char*, const char*> maps[] = {{"NormalMap", "NormalMapTexture"},
                                                      {"SpecularMap", "SpecularMapTexture"},
                                                      {"MetalnessTexture", "MetalnessTexture"},
                                                      {"RoughnessTexture", "RoughnessTexture"},
                                                      {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
                                                      {"EmissiveTexture", "EmissiveTexture"}};
  for (const auto& [key, entry] : maps)
    if (TBitmap* map = FindBitmapByName(entry)) p->AddOrSetValue(key, TValue::From(!map->IsEmpty()));
}

namespace {
// Registers the source class for streaming under the same name used in the class registrations
// above.
const TUnitRegistration MaterialPBRUnit{StreamedClassUnit("Quorvel.Material.PBR", &TQuorvelPBRMaterialSource::StaticClass)};
}  // namespace

}  // namespace quorvel
