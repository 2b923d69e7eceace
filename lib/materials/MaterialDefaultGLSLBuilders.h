#pragma once
// The GLSL builders: TQuorvelGLSLNodeBuilder sets the defines that describe the machine and the
// OpenGL driver; the vertex and fragment builders add their stage's defines and assemble, once,
// the fixed tree from which the stage's GLSL 4.30 source is printed.
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/StringList.h"
#include "lib/context/ContextTexturing.h"
#include "lib/materials/MaterialDefaultGLSLOutput.h"

namespace quorvel {

class TQuorvelGLSLNodeBuilder : public TQuorvelNodeBuilder {
public:
  using TQuorvelNodeBuilder::TQuorvelNodeBuilder;
  // "MSWINDOWS", the upper-cased vendor and renderer, the first word of the version and every
  // extension: names kept whole (blanks, dots and slashes included) that no node tests.
  void SetupDefines() override;

  const std::string& GetVendor() const;
  const std::string& GetRenderer() const;
  const std::string& GetVersion() const;
  TStrings* GetExtensions() const;

  // What a builder reads from the driver, and the defines made of it: made once per driver
  // (the extensions alone are some hundreds of names) and shared by the builders.
  struct TDriverInfo;

  // One sampler declaration of the material's pool ("_" + Id).
  struct TTextureUniform {
    std::string Id;
    TQuorvelTextureKind Kind = TQuorvelTextureKind::Texture2D;
    bool operator==(const TTextureUniform&) const = default;
  };
  // The samplers the text declares, in order, in place of the ones declared before. Kept with
  // the builder, so that they need no tree until someone reaches into it.
  void SetTextureUniforms(std::vector<TTextureUniform> AUniforms);
  const std::vector<TTextureUniform>& GetTextureUniforms() const { return FTextureUniforms; }

protected:
  // The tree of a stage is the same for every material: made only when reached into.
  bool DefersTree() const override { return true; }
  void AppendTreeKey(std::string& AKey) const override;
  void DoTreeMade() override;
  // Fills the roots of a stage shared by both: the version line and the globals with the
  // struct types (the stage's locals struct last), the texture list and "ShaderData".
  TQuorvelGlobalsNode* BuildGlobals(TOwned<TQuorvelGLSLLocalsStructNode> ALocals);

private:
  // The samplers of FTextureUniforms into the tree's texture section.
  void PlaceTextureUniforms();

  std::shared_ptr<const TDriverInfo> FDriver;
  std::vector<TTextureUniform> FTextureUniforms;
};

class TQuorvelGLSLVertexShader : public TQuorvelGLSLNodeBuilder {
public:
  using TQuorvelGLSLNodeBuilder::TQuorvelGLSLNodeBuilder;
  void SetupDefines() override;
  void BuildTree() override;
};

class TQuorvelGLSLFragmentShader : public TQuorvelGLSLNodeBuilder {
public:
  using TQuorvelGLSLNodeBuilder::TQuorvelGLSLNodeBuilder;
  void SetupDefines() override;
  void BuildTree() override;
};

}  // namespace quorvel
