/*
 * Builds the GLSL node trees of the default material's vertex and fragment shaders. A shared base
 * reads the driver's strings into preprocessor defines, lays out the common globals and places one
 * texture uniform node per requested texture; the vertex and fragment subclasses add their own
 * defines, then functions, a main node and a surface shader node. Driver info is read on each
 * SetupDefines and reused while the strings stay the same, so builders share one define set.
 * Texture uniforms may be set before or after the tree is made, and they also feed the tree key.
 */
#include "lib/materials/MaterialDefaultGLSLBuilders.h"

#include <mutex>
#include <utility>

#include "framework/rtl/SysUtils.h"
#include "lib/context/Context.h"
#include "lib/materials/MaterialDefaultGLSLSurface.h"

namespace quorvel {

namespace {

// A context class that answers nothing (no engine class installed) counts as a failed read.
template <class F>
std::string ReadOrEmpty(F ARead) {
  // Only EAbstractError becomes an empty string; any other exception still reaches the caller.
  try {
    return ARead();
  } catch (const EAbstractError&) {
    return std::string();
  }
}

}  // namespace

// Kept alive by each builder's FDriver, so the references its getters return stay valid while that
// builder lives.
struct TQuorvelGLSLNodeBuilder::TDriverInfo {
  std::string Vendor;
  std::string Renderer;
  std::string Version;
  std::string ExtensionText;
  TOwned<TStringList> Extensions;
  std::shared_ptr<const TSharedDefines> Defines;
};

namespace {

// The driver's strings as read now; equal reads share the info made from the first.
std::shared_ptr<const TQuorvelGLSLNodeBuilder::TDriverInfo> ReadDriverInfo() {
  using TInfo = TQuorvelGLSLNodeBuilder::TDriverInfo;
  // The four reads run on every call and outside the lock; the mutex guards only the cached last
  // info.
  auto info = std::make_shared<TInfo>();
  info->Vendor = ReadOrEmpty([] { return TQuorvelContext::GetVendorName(); });
  info->Renderer = ReadOrEmpty([] { return TQuorvelContext::GetRendererName(); });
  info->Version = ReadOrEmpty([] { return TQuorvelContext::GetVersion(); });
  info->ExtensionText = ReadOrEmpty([] { return TQuorvelContext::GetExtensionString(); });

  static std::mutex lock;
  static std::shared_ptr<const TInfo> last;
  std::lock_guard<std::mutex> guard(lock);
  // Equal strings return the cached info, so builders made against one driver share its extension
  // list and define set, and nothing is parsed again.
  if (last && last->Vendor == info->Vendor && last->Renderer == info->Renderer && last->Version == info->Version &&
      last->ExtensionText == info->ExtensionText)
    return last;

  info->Extensions = MakeNode<TStringList>();
  // With a strict delimiter the extension text splits at spaces only.
  info->Extensions->SetDelimiter(' ');
  info->Extensions->SetStrictDelimiter(true);
  info->Extensions->SetDelimitedText(info->ExtensionText);
  auto defines = std::make_shared<TQuorvelNodeBuilder::TSharedDefines>();
  defines->emplace("MSWINDOWS");
  defines->emplace(UpperCase(info->Vendor));
  defines->emplace(UpperCase(info->Renderer));
  // Only the text before the first space becomes a define: a version "A B" adds "A". An empty
  // version adds nothing.
  if (!info->Version.empty()) defines->emplace(UpperCase(std::string_view(info->Version).substr(0, info->Version.find(' '))));
  const int32_t n = info->Extensions->Count();
  for (int32_t i = 0; i < n; ++i) defines->emplace(UpperCase(info->Extensions->Get(i)));
  info->Defines = std::move(defines);
  // Replaces the cache, so a changed driver string gives later calls new info while builders
  // holding the old info keep it.
  last = std::move(info);
  return last;
}

// Lets the getters return a reference when SetupDefines has not yet run and FDriver is null.
const std::string NoString;

}  // namespace

const std::string& TQuorvelGLSLNodeBuilder::GetVendor() const { return FDriver ? FDriver->Vendor : NoString; }
const std::string& TQuorvelGLSLNodeBuilder::GetRenderer() const { return FDriver ? FDriver->Renderer : NoString; }
const std::string& TQuorvelGLSLNodeBuilder::GetVersion() const { return FDriver ? FDriver->Version : NoString; }
// Null until SetupDefines has run.
TStrings* TQuorvelGLSLNodeBuilder::GetExtensions() const { return FDriver ? FDriver->Extensions.get() : nullptr; }

void TQuorvelGLSLNodeBuilder::SetupDefines() {
  FDriver = ReadDriverInfo();
  // The builder gets the shared set itself, not a copy of its names.
  SetSharedDefines(FDriver->Defines);
}

void TQuorvelGLSLNodeBuilder::SetTextureUniforms(std::vector<TTextureUniform> AUniforms) {
  FTextureUniforms = std::move(AUniforms);
  // If the tree is not made yet, DoTreeMade places the uniforms once it is.
  if (TreeMade()) PlaceTextureUniforms();
}

void TQuorvelGLSLNodeBuilder::PlaceTextureUniforms() {
  TQuorvelGlobalsNode* globals = BuiltGlobals();
  // Throws when the globals have not been built, which is why callers check TreeMade first.
  if (!globals) throw Exception("texture node not found in uniform globals");
  TQuorvelCompositeNode* textures = globals->GetUniforms()->GetTextures();
  // Cleared first so that a second call replaces the texture nodes instead of adding to them.
  textures->Clear();
  for (const TTextureUniform& uniform : FTextureUniforms) {
    auto* node = textures->AddNew<TQuorvelGLSLTextureUniformNode>();
    node->SetTextureKind(uniform.Kind);
    node->SetId(uniform.Id);
  }
}

void TQuorvelGLSLNodeBuilder::AppendTreeKey(std::string& AKey) const {
  for (const TTextureUniform& uniform : FTextureUniforms) {
    // Each uniform adds its id, a NUL and its kind as one char: {"tex", k} adds "tex\0" followed
    // by char(k). Trees built with different ids, kinds or order therefore get different keys.
    AKey += uniform.Id;
    AKey += '\0';
    AKey += static_cast<char>(uniform.Kind);
  }
}

void TQuorvelGLSLNodeBuilder::DoTreeMade() {
  // With no uniforms the textures node stays as built, and the globals are not looked up.
  if (!FTextureUniforms.empty()) PlaceTextureUniforms();
}

TQuorvelGlobalsNode* TQuorvelGLSLNodeBuilder::BuildGlobals(TOwned<TQuorvelGLSLLocalsStructNode> ALocals) {
  TQuorvelCompositeNode* root = GetSourceCode();
  root->AddNew<TQuorvelGLSLPragma>();
  auto* globals = root->AddNew<TQuorvelGlobalsNode>();
  SetGlobals(globals);
  TQuorvelCompositeNode* types = globals->GetTypes();
  types->AddNew<TQuorvelGLSLLightType>();
  types->AddNew<TQuorvelGLSLTextureType>();
  types->AddNew<TQuorvelGLSLMaterialType>();
  types->AddNew<TQuorvelGLSLPassDataType>();
  // The builder's locals struct becomes one of the global types, and the globals node takes
  // ownership of it.
  types->Add(std::move(ALocals));
  // Made before any other block, so it takes binding 0.
  globals->GetUniforms()->AddNew<TQuorvelGLSLUBOShaderData>();
  return globals;
}

void TQuorvelGLSLVertexShader::SetupDefines() {
  TQuorvelGLSLNodeBuilder::SetupDefines();
  AddDefine("VERTEXSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
}

void TQuorvelGLSLVertexShader::BuildTree() {
  // The raw pointer is taken before the move, so that the main locals node can still refer to the
  // struct now owned by the globals.
  TOwned<TQuorvelGLSLVertexShaderLocalsStructNode> locals = MakeNode<TQuorvelGLSLVertexShaderLocalsStructNode>(this);
  TQuorvelGLSLLocalsStructNode* localsStruct = locals.get();
  TQuorvelGlobalsNode* globals = BuildGlobals(std::move(locals));
  globals->GetAttributes()->AddNew<TQuorvelGLSLAttributesNode>();
  globals->GetVarying()->AddNew<TQuorvelGLSLInOutNode>(TQuorvelGLSLInOutMode::VaryingOut);
  TQuorvelCompositeNode* functions = globals->GetFunctions();
  functions->AddNew<TQuorvelGLSLTransformFuncsNode>();
  functions->AddNew<TQuorvelGLSLGetTextureFuncsNode>();
  functions->AddNew<TQuorvelVertexShaderFuncNode>();

  // The main node's steps are added in this order. The displacement value is read before it is
  // applied, and the clipping distances are taken from the displaced position.
  auto* main = GetSourceCode()->AddNew<TQuorvelGLSLMainNode>();
  SetEntryPoint(main);
  main->AddNew<TQuorvelGLSLVertexShaderLocalsNode>()->Struct = localsStruct;
  main->AddNew<TQuorvelGLSLMatricesOutNode>();
  main->AddNew<TQuorvelGLSLGetVertexPositionNode>();
  main->AddNew<TQuorvelGLSLDisplacementMappingGetNode>();
  main->AddNew<TQuorvelGLSLDisplacementMappingApplyNode>();
  main->AddNew<TQuorvelGLSLClippingPlaneGetNode>();
  main->AddNew<TQuorvelGLSLVertexShaderOutputNode>();
  main->AddNew<TQuorvelGLSLAdjustPointSizeNode>();
  // The surface shader is built on its own and handed to the builder, not added to the root.
  TOwned<TQuorvelSurfaceShaderNode> surface = MakeNode<TQuorvelSurfaceShaderNode>(this);
  surface->AddNew<TQuorvelGLSLVertexShaderExec>();
  surface->AddNew<TQuorvelGLSLVertexPositionOutputNode>();
  SetSurfaceShader(std::move(surface));
}

void TQuorvelGLSLFragmentShader::SetupDefines() {
  TQuorvelGLSLNodeBuilder::SetupDefines();
  AddDefine("FRAGMENTSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
  // Only the fragment stage defines USE_EMISSIVE.
  AddDefine("USE_EMISSIVE");
}

void TQuorvelGLSLFragmentShader::BuildTree() {
  using enum TQuorvelShaderNodeVariableType;
  TOwned<TQuorvelGLSLFragmentShaderLocalsStructNode> locals =
      MakeNode<TQuorvelGLSLFragmentShaderLocalsStructNode>(this);
  TQuorvelGLSLLocalsStructNode* localsStruct = locals.get();
  TQuorvelGlobalsNode* globals = BuildGlobals(std::move(locals));
  globals->GetVarying()->AddNew<TQuorvelGLSLInOutNode>(TQuorvelGLSLInOutMode::VaryingIn);
  TQuorvelCompositeNode* functions = globals->GetFunctions();
  functions->AddNew<TQuorvelGLSLPackingFuncsNode>();
  functions->AddNew<TQuorvelGLSLGetDirLightDirectionFuncNode>();
  functions->AddNew<TQuorvelGLSLGetPointLightDirectionFuncNode>();
  functions->AddNew<TQuorvelGLSLGetSpotLightDirectionFuncNode>();
  functions->AddNew<TQuorvelGLSLGetLightDirectionFuncNode>();
  functions->AddNew<TQuorvelGLSLGetSpotFalloffFuncNode>();
  functions->AddNew<TQuorvelGLSLGetLightAttenuationFuncNode>();
  functions->AddNew<TQuorvelGLSLGetShadingFuncsNode>();
  functions->AddNew<TQuorvelGLSLGetTextureFuncsNode>();
  functions->AddNew<TQuorvelGLSLGetTextureAtlasFuncNode>();
  functions->AddNew<TQuorvelGLSLBasicShadowFuncsNode>();
  functions->AddNew<TQuorvelGLSLBumpFuncsNode>();
  functions->AddNew<TQuorvelGLSLPOMFuncsNode>();
  functions->AddNew<TQuorvelGLSLPBRFuncsNode>();
  functions->AddNew<TQuorvelGLSLToneMappingFuncsNode>();
  functions->AddNew<TQuorvelGLSLFogFuncNode>();
  functions->AddNew<TQuorvelSurfaceShaderFuncNode>();

  struct TOutput {
    const char* Name;
    TQuorvelShaderNodeVariableType Type;
    bool Deferred;
  };
  // Output locations follow this table: o_Albedo is 0 and o_Specular is 7. The rows marked true
  // exist only when DEFERRED is defined.
  const TOutput outputs[] = {
      {"o_Albedo", stVec4, false},    {"o_Alpha", stFloat, false},   {"o_Position", stVec4, false},
      {"o_Normals", stVec3, false},   {"o_Emissive", stVec3, false}, {"o_Components", stVec4, true},
      {"o_Ambient", stVec3, true},    {"o_Specular", stVec3, true},
  };
  int32_t location = 0;
  for (const TOutput& o : outputs) {
    auto* output = globals->AddNew<TQuorvelGLSLLayoutLocation>();
    output->Kind = TQuorvelGLSLLayoutKind::LayoutOutput;
    // Indexes are handed out in table order whether or not an output is deferred, so o_Components
    // keeps location 5 in every build.
    output->Index = location++;
    output->Variable = TQuorvelGLSLVariable::Build(this, o.Name, o.Type);
    if (o.Deferred) output->AddDefine("DEFERRED");
    // When DEPRECATED is defined, none of these layout outputs are declared.
    output->AddNotDefine("DEPRECATED");
  }

  auto* main = GetSourceCode()->AddNew<TQuorvelGLSLMainNode>();
  SetEntryPoint(main);
  main->AddNew<TQuorvelGLSLClippingPlaneNode>();
  main->AddNew<TQuorvelGLSLMatricesOutNode>();
  main->AddNew<TQuorvelGLSLLightingLocalsNode>()->Struct = localsStruct;
  main->AddNew<TQuorvelGLSLSpecularColorNode>();
  main->AddNew<TQuorvelGLSLEmissiveColorNode>();
  main->AddNew<TQuorvelGLSLGetTransfVertPosNode>();
  main->AddNew<TQuorvelGLSLGetNormalNode>();
  main->AddNew<TQuorvelGLSLGetFragViewDirNode>();
  main->AddNew<TQuorvelGLSLTextureCoordsNode>();
  main->AddNew<TQuorvelGLSLPOMApplyNode>();
  main->AddNew<TQuorvelGLSLGetBumpNormalNode>();
  main->AddNew<TQuorvelGLSLPBRPrepareNode>();
  // The shading, sum and shadow nodes are added inside the lights loop, once for each light.
  auto* lights = main->AddNew<TQuorvelGLSLLightsLoopNode>();
  lights->AddNew<TQuorvelGLSLGetLightShadingNode>();
  lights->AddNew<TQuorvelGLSLLightingSumNode>();
  lights->AddNew<TQuorvelGLSLAddShadowNode>();
  // The surface chain runs from the base color through alpha cutoff, specular, environment,
  // reflection and refraction, then the user's surface code, then color merging, tonemapping,
  // brightness, final color, clipping, fog and OIT blending.
  TOwned<TQuorvelSurfaceShaderNode> surface = MakeNode<TQuorvelSurfaceShaderNode>(this);
  surface->AddNew<TQuorvelGLSLGetBaseColorNode>();
  surface->AddNew<TQuorvelGLSLAlphaCutoffNode>();
  surface->AddNew<TQuorvelGLSLSpecularMapNode>();
  surface->AddNew<TQuorvelGLSLAddEnvironmentNode>();
  surface->AddNew<TQuorvelGLSLAddReflectionNode>();
  surface->AddNew<TQuorvelGLSLAddRefractionNode>();
  surface->AddNew<TQuorvelGLSLSurfaceShaderExec>();
  surface->AddNew<TQuorvelGLSLMergedColorOutputNode>();
  surface->AddNew<TQuorvelGLSLTonemappingNode>();
  surface->AddNew<TQuorvelGLSLBrightnessColorNode>();
  surface->AddNew<TQuorvelGLSLFragColorOutputNode>();
  surface->AddNew<TQuorvelGLSLColorClipNode>();
  surface->AddNew<TQuorvelGLSLFogApplyNode>();
  surface->AddNew<TQuorvelGLSLWeightedBlendedOITNode>();
  SetSurfaceShader(std::move(surface));
}

}  // namespace quorvel
