/*
 * Registers the Lambert material and its source for streaming. The source publishes the textured
 * preset properties and creates the material, which, after the default material's construction,
 * sets shading model 0 (Lambert in ShaderData) with lighting, texturing and texture 0 on and
 * specular off.
 */
#include "lib/materials/MaterialLambert.h"

#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelLambertMaterial, "Quorvel.Material.Lambert")
FW_CLASS_NO_MEMBERS(TQuorvelLambertMaterial)
FW_CLASS_IMPL(TQuorvelLambertMaterialSource, "Quorvel.Material.Lambert")

void TQuorvelLambertMaterialSource::Register(ClassBuilder<TQuorvelLambertMaterialSource>& b) { RegisterTexturedProperties(b); }

void TQuorvelLambertMaterial::AfterConstruction() {
  TQuorvelDefaultMaterial::AfterConstruction();
  FShaderData->ShadingModel = 0;
  SetUseLighting(true);
  SetUseSpecular(false);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

TMaterial* TQuorvelLambertMaterialSource::CreateMaterial() { return New<TQuorvelLambertMaterial>(this); }

namespace {
const TUnitRegistration MaterialLambertUnit{StreamedClassUnit("Quorvel.Material.Lambert", &TQuorvelLambertMaterialSource::StaticClass)};
}  // namespace

}  // namespace quorvel
