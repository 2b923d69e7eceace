#pragma once
// The vertex-colour preset: lit, specular, untextured, coloured by the vertices. Its text builds
// take texturing out again after each build, so switching it on shows in one text only;
// lighting and vertex colours stay as set.
#include "lib/materials/MaterialDefault.h"

namespace quorvel {

class TQuorvelVertexColorMaterial : public TQuorvelDefaultMaterial {
  FW_CLASS(TQuorvelVertexColorMaterial, TQuorvelDefaultMaterial)

public:
  using TQuorvelDefaultMaterial::TQuorvelDefaultMaterial;
  void AfterConstruction() override;
  void DoBuildVertexShaderSource() override;
  void DoBuildFragmentShaderSource() override;
  // Texturing is taken out again after each build: the maps that make entries are on while
  // their defines are, or a definition stored from the source would lose them.
  bool GetUseDepthMap() const override;
  bool GetUseNormalMapping() const override;
  bool GetUseDisplacementMapping() const override;

protected:
  // A build standing for several (a form read) shows the text the last of them would have:
  // the one after texturing was taken out.
  void DoCatchUpDefines() override;
};

class TQuorvelVertexColorMaterialSource : public TQuorvelDefaultMaterialSource {
  FW_CLASS(TQuorvelVertexColorMaterialSource, TQuorvelDefaultMaterialSource)

public:
  using TQuorvelDefaultMaterialSource::TQuorvelDefaultMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

}  // namespace quorvel
