/*
 * The vertex-colour preset and its source. The source publishes lighting, specular, vertex colour
 * and colour clipping, but no texture or map properties.
 */
#include "lib/materials/MaterialVertexColor.h"

#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelVertexColorMaterial, "Quorvel.Material.VertexColor")
FW_CLASS_NO_MEMBERS(TQuorvelVertexColorMaterial)
FW_CLASS_IMPL(TQuorvelVertexColorMaterialSource, "Quorvel.Material.VertexColor")

void TQuorvelVertexColorMaterialSource::Register(ClassBuilder<TQuorvelVertexColorMaterialSource>& b) {
  b.Prop("UseLighting", &Self::GetUseLighting, &Self::SetUseLighting)
      .Prop("UseSpecular", &Self::GetUseSpecular, &Self::SetUseSpecular)
      .Prop("UseVertexColor", &Self::GetUseVertexColor, &Self::SetUseVertexColor)
      .Prop("UseColorClipping", &Self::GetUseColorClipping, &Self::SetUseColorClipping);
}

void TQuorvelVertexColorMaterial::AfterConstruction() {
  TQuorvelDefaultMaterial::AfterConstruction();
  SetUseLighting(true);
  SetUseSpecular(true);
  // Texturing starts off here and is taken out again after every build, so the parent's build
  // cannot leave it on.
  SetUseTexturing(false);
  SetUseTexture0(false);
  SetUseVertexColor(true);
}

namespace {

// Only texturing is taken out again: lighting and vertex colours are switches the source
// publishes, so what a program (or a form read before the first build) set must hold.
void VertexColorDefines(TQuorvelNodeBuilder* ABuilder) {
  // Either node may not exist yet; both texture defines are removed from each node that does.
  if (!ABuilder) return;
  ABuilder->RemoveDefine("USE_TEXTURE");
  ABuilder->RemoveDefine("USE_TEXTURE0");
}

}  // namespace

void TQuorvelVertexColorMaterial::DoBuildVertexShaderSource() {
  TQuorvelDefaultMaterial::DoBuildVertexShaderSource();
  VertexColorDefines(GetVertexShaderNode());
}

void TQuorvelVertexColorMaterial::DoBuildFragmentShaderSource() {
  TQuorvelDefaultMaterial::DoBuildFragmentShaderSource();
  VertexColorDefines(GetFragmentShaderNode());
}

// Applies the same removal to both nodes without rebuilding them.
void TQuorvelVertexColorMaterial::DoCatchUpDefines() {
  VertexColorDefines(GetVertexShaderNode());
  VertexColorDefines(GetFragmentShaderNode());
}

// Each map switch is read straight from the fragment node's define.
bool TQuorvelVertexColorMaterial::GetUseDepthMap() const { return DefinedFragment("DEPTH"); }
bool TQuorvelVertexColorMaterial::GetUseNormalMapping() const { return DefinedFragment("NORMALMAP"); }
bool TQuorvelVertexColorMaterial::GetUseDisplacementMapping() const { return DefinedFragment("DISPLACEMENT"); }

TMaterial* TQuorvelVertexColorMaterialSource::CreateMaterial() { return New<TQuorvelVertexColorMaterial>(this); }

namespace {
const TUnitRegistration MaterialVertexColorUnit{
    StreamedClassUnit("Quorvel.Material.VertexColor", &TQuorvelVertexColorMaterialSource::StaticClass)};
}  // namespace

}  // namespace quorvel
