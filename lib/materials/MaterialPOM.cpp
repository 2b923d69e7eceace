/*
 * Extends the default preset with parallax occlusion mapping: lit, specular, textured,
 * normal-mapped, and discarding edges by default. The material adds POM and POM_DISCARD to both
 * shader nodes when they are created, and exposes POM_DISCARD as the ParallaxDiscardEdges switch.
 * The source adds the POMTexture pool entry, reaches that switch through its material, and reads
 * and writes the "ParallaxOcclusionMapping" extension of a definition.
 */
#include "lib/materials/MaterialPOM.h"

#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelPOMMaterial, "Quorvel.Material.POM")
FW_CLASS_NO_MEMBERS(TQuorvelPOMMaterial)
FW_CLASS_IMPL(TQuorvelPOMMaterialSource, "Quorvel.Material.POM")

void TQuorvelPOMMaterialSource::Register(ClassBuilder<TQuorvelPOMMaterialSource>& b) {
  b.Prop("UseLighting", &Self::GetUseLighting, &Self::SetUseLighting)
      .Prop("UseSpecular", &Self::GetUseSpecular, &Self::SetUseSpecular)
      .Prop("UseTexturing", &Self::GetUseTexturing, &Self::SetUseTexturing)
      .Prop("UseTexture0", &Self::GetUseTexture0, &Self::SetUseTexture0);
  RegisterPoolBitmap(b, "Texture", &Self::GetTexture, &Self::SetTexture);
  RegisterPoolBitmap(b, "NormalMap", &Self::GetNormalMap, &Self::SetNormalMap);
  RegisterPoolBitmap(b, "ParallaxOcclusionMap", &Self::GetParallaxOcclusionMap, &Self::SetParallaxOcclusionMap);
  // Forwarded to the material; it reads false, and the setter does nothing, while the material is
  // not a parallax-occlusion one.
  b.Prop("ParallaxDiscardEdges", &Self::GetParallaxDiscardEdges, &Self::SetParallaxDiscardEdges);
  RegisterPoolBitmap(b, "DisplacementMap", &Self::GetDisplacementMap, &Self::SetDisplacementMap);
  RegisterDisplacementComponents(b);
}

// The normal intensity and the four switches set here are the defaults the PBR preset repeats.
void TQuorvelPOMMaterial::AfterConstruction() {
  TQuorvelDefaultMaterial::AfterConstruction();
  SetNormalIntensity(0.1f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TQuorvelPOMMaterial::DoCreateVertexShaderNode() {
  TQuorvelDefaultMaterial::DoCreateVertexShaderNode();
  AddNormalMapDefines(FVSNode.get());
  FVSNode->AddDefine("POM");
  FVSNode->AddDefine("POM_DISCARD");
}

void TQuorvelPOMMaterial::DoCreateFragmentShaderNode() {
  TQuorvelDefaultMaterial::DoCreateFragmentShaderNode();
  AddNormalMapDefines(FFSNode.get());
  FFSNode->AddDefine("POM");
  FFSNode->AddDefine("POM_DISCARD");
}

// Reads the fragment node only, and reads false before that node exists; the setter keeps the
// vertex node's define in step.
bool TQuorvelPOMMaterial::GetParallaxDiscardEdges() const { return FFSNode && FFSNode->Defined("POM_DISCARD"); }

// Changes the define in both nodes and calls DoChange even when the value is unchanged.
void TQuorvelPOMMaterial::SetParallaxDiscardEdges(bool Value) {
  if (Value)
    AddDefineBoth("POM_DISCARD");
  else
    RemoveDefineBoth("POM_DISCARD");
  DoChange();
}

TMaterial* TQuorvelPOMMaterialSource::CreateMaterial() { return New<TQuorvelPOMMaterial>(this); }

// The parent's entries are added first. POMTexture is the entry behind ParallaxOcclusionMap and is
// RGBA, unlike the BGRA PBR maps.
void TQuorvelPOMMaterialSource::UpdateDefaultBitmapEntries() {
  TQuorvelDefaultMaterialSource::UpdateDefaultBitmapEntries();
  AddMapEntry("POMTexture", TPixelFormatEx::RGBA, true);
}

TBitmap* TQuorvelPOMMaterialSource::GetParallaxOcclusionMap() const {
  return GetEntryBitmap("POMTexture", "TQuorvelPOMMaterialSource.ParallaxOcclusionMap not activated in material");
}

void TQuorvelPOMMaterialSource::SetParallaxOcclusionMap(TBitmap* Value) {
  if (TBitmap* bitmap = GetParallaxOcclusionMap()) bitmap->Assign(Value);
}

bool TQuorvelPOMMaterialSource::GetParallaxDiscardEdges() const {
  // dynamic_cast yields null when the source's material is not, or not yet, a parallax-occlusion
  // material.
  auto* m = dynamic_cast<TQuorvelPOMMaterial*>(FMaterial);
  return m && m->GetParallaxDiscardEdges();
}

void TQuorvelPOMMaterialSource::SetParallaxDiscardEdges(bool Value) {
  if (auto* m = dynamic_cast<TQuorvelPOMMaterial*>(FMaterial)) m->SetParallaxDiscardEdges(Value);
}

// The deferral spans the parent's load and this one. ParallaxLevels is applied before
// UseParallaxOcclusion, and each is applied only when its key is present.
void TQuorvelPOMMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  auto deferred = DeferTexts();
  TQuorvelDefaultMaterialSource::LoadFromDefinition(ADef);
  auto* def = dynamic_cast<TMaterialDef*>(ADef);
  TExtensionDef* e = def ? def->GetExtension("ParallaxOcclusionMapping") : nullptr;
  if (!e) return;
  const TProperties* p = e->GetProperties();
  if (int32_t levels; p->ReadInteger("ParallaxLevels", levels)) SetParallaxLevels(levels);
  if (bool use; p->ReadBoolean("UseParallaxOcclusion", use)) SetUseParallaxOcclusion(use);
}

// ParallaxOcclusionMap is stored as whether the POMTexture bitmap has content, and is left out
// when that entry is not in the pool.
void TQuorvelPOMMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  TQuorvelDefaultMaterialSource::StoreToDefinition(ADef);
  auto* def = dynamic_cast<TMaterialDef*>(ADef);
  if (!def) return;
  TExtensionDef* e = def->GetExtension("ParallaxOcclusionMapping");
  if (!e) e = def->AddExtension("ParallaxOcclusionMapping");
  TProperties* p = e->GetProperties();
  p->AddOrSetValue("UseParallaxOcclusion", TValue::From(GetUseParallaxOcclusion()));
  p->AddOrSetValue("ParallaxLevels", TValue::From(GetParallaxLevels()));
  if (TBitmap* map = FindBitmapByName("POMTexture")) p->AddOrSetValue("ParallaxOcclusionMap", TValue::From(!map->IsEmpty()));
}

namespace {
const TUnitRegistration MaterialPOMUnit{StreamedClassUnit("Quorvel.Material.POM", &TQuorvelPOMMaterialSource::StaticClass)};
}  // namespace

}  // namespace quorvel
