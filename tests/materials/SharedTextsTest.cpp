// Builders of a stage leave their tree unmade until someone reaches into it, and builders of
// equal class, defines, hidden names and samplers print one text made once. What must hold:
// the text of an unmade tree is the text its made tree prints, case after case in one process
// (a key missing a part would hand one case the text of another), and many materials of one
// text make no tree after the first.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/math/AlphaColor.h"
#include "framework/rtl/StringList.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialBumpMap.h"
#include "lib/materials/MaterialDefaultGLSL.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialNormalMap.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialPOM.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/materials/MaterialVertexColor.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace shared_texts {
namespace {

using TUniforms = std::vector<TQuorvelGLSLNodeBuilder::TTextureUniform>;

class SharedTexts : public testkit::TSharedGLTest {
protected:
  void TearDown() override {
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }
};

// One builder's state: the stage, its own defines, what the print hides and the samplers.
struct TBuilderCase {
  const char* Name;
  bool Fragment;
  std::vector<const char*> Defines;
  std::vector<std::string> Hidden;
  TUniforms Uniforms;
};

TOwned<TQuorvelGLSLNodeBuilder> MakeBuilder(const TBuilderCase& ACase, bool AReachIn) {
  TOwned<TQuorvelGLSLNodeBuilder> b(ACase.Fragment
                                         ? static_cast<TQuorvelGLSLNodeBuilder*>(New<TQuorvelGLSLFragmentShader>(nullptr))
                                         : New<TQuorvelGLSLVertexShader>(nullptr));
  if (AReachIn) (void)b->GetGlobals();
  for (const char* d : ACase.Defines) b->AddDefine(d);
  b->SetTextureUniforms(ACase.Uniforms);
  return b;
}

TEST_F(SharedTexts, AnUnmadeTreePrintsWhatItsMadeTreePrintsCaseAfterCase) {
  using enum TQuorvelTextureKind;
  // Neighbours differ in one part of the key only: the stage, a define, a hidden name, a
  // sampler's name, kind or order.
  const TBuilderCase cases[] = {
      {"fragment lit", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {{"Texture0"}}},
      {"vertex lit", false, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {{"Texture0"}}},
      {"fragment lit specular", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_SPECULAR"}, {}, {{"Texture0"}}},
      {"fragment lit, specular hidden",
       true,
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_SPECULAR"},
       {"USE_SPECULAR"},
       {{"Texture0"}}},
      {"fragment lit, lighting hidden",
       true,
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_SPECULAR"},
       {"LIGHTING"},
       {{"Texture0"}}},
      {"fragment, two samplers", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {{"Texture0"}, {"Texture1"}}},
      {"fragment, two samplers swapped",
       true,
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"},
       {},
       {{"Texture1"}, {"Texture0"}}},
      {"fragment, a cube sampler", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {{"Texture0", CubeMap}}},
      {"fragment, no sampler", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {}},
      {"fragment, a pool array", true, {"LIGHTING", "USE_TEXTURE"}, {}, {{"PoolTexture[2]"}}},
  };
  std::vector<std::string> texts;
  for (const TBuilderCase& c : cases) {
    TOwned<TQuorvelGLSLNodeBuilder> made = MakeBuilder(c, true);
    const std::string expected = made->ToStringWithout(c.Hidden);
    // The first unmade builder may make its tree for the print; the second must not.
    for (int twice = 0; twice < 2; ++twice) {
      TOwned<TQuorvelGLSLNodeBuilder> unmade = MakeBuilder(c, false);
      ASSERT_FALSE(unmade->TreeMade()) << c.Name;
      const int64_t trees = TQuorvelNodeBuilder::TreesMade();
      EXPECT_EQ(unmade->ToStringWithout(c.Hidden), expected) << c.Name << ", builder " << twice;
      if (twice == 1) {
        EXPECT_EQ(TQuorvelNodeBuilder::TreesMade(), trees) << c.Name;
        EXPECT_FALSE(unmade->TreeMade()) << c.Name;
      }
    }
    texts.push_back(expected);
  }
  // Each neighbour differs in its text too, or the table would prove nothing about the key.
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i], texts[i - 1]) << cases[i].Name;
}

TEST_F(SharedTexts, ReachingIntoAnUnmadeTreeMakesItWithTheSamplersKeptForIt) {
  const TBuilderCase c{"fragment", true, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, {{"Texture0"}, {"Extra"}}};
  TOwned<TQuorvelGLSLNodeBuilder> b = MakeBuilder(c, false);
  const std::string before = b->ToString();
  ASSERT_NE(before.find("uniform sampler2D _Extra;"), std::string::npos);
  TQuorvelCompositeNode* textures = b->GetGlobals()->GetUniforms()->GetTextures();
  EXPECT_TRUE(b->TreeMade());
  ASSERT_EQ(textures->Count(), 2);
  EXPECT_EQ(textures->GetNode(1)->GetId(), "Extra");
  EXPECT_EQ(b->ToString(), before);
  // Samplers set on a made tree replace the ones before.
  b->SetTextureUniforms({{"Texture0"}});
  EXPECT_EQ(textures->Count(), 1);
  EXPECT_EQ(b->ToString().find("_Extra;"), std::string::npos);
}

using TMaker = std::function<TQuorvelDefaultMaterialSource*()>;

template <class S>
TMaker Maker() {
  return [] { return New<S>(nullptr); };
}

struct TPreset {
  const char* Name;
  TMaker Make;
};

const TPreset Presets[] = {
    {"default", Maker<TQuorvelDefaultMaterialSource>()}, {"vertex colour", Maker<TQuorvelVertexColorMaterialSource>()},
    {"Lambert", Maker<TQuorvelLambertMaterialSource>()}, {"Phong", Maker<TQuorvelPhongMaterialSource>()},
    {"Blinn", Maker<TQuorvelBlinnMaterialSource>()},     {"normal map", Maker<TQuorvelNormalMapMaterialSource>()},
    {"bump map", Maker<TQuorvelBumpMapMaterialSource>()}, {"POM", Maker<TQuorvelPOMMaterialSource>()},
    {"PBR", Maker<TQuorvelPBRMaterialSource>()},
};

// What a case does to a new source, before its texts are read.
using TChange = std::function<void(TQuorvelDefaultMaterialSource*)>;
const std::pair<const char*, TChange> Changes[] = {
    {"as made", [](auto*) {}},
    {"reflections without a pass", [](auto* s) { s->SetReflections(true); }},
    {"depth map", [](auto* s) { s->SetUseDepthMap(true); }},
    {"alpha cutoff", [](auto* s) { s->SetUseAlphaCutoff(true); }},
    {"tone map", [](auto* s) { s->SetTonemapping(TQuorvelTonemapping::tmFilmic); }},
    {"an extra pool entry",
     [](auto* s) {
       s->AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TQuorvelTextureDataType::dtUnsignedByte, false,
                    true, false, TContextShaderKind::PixelShader, TQuorvelTextureKind::Texture2D);
     }},
    {"an extra cube entry",
     [](auto* s) {
       s->AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TQuorvelTextureDataType::dtUnsignedByte, false,
                    true, false, TContextShaderKind::PixelShader, TQuorvelTextureKind::CubeMap);
     }},
};

TEST_F(SharedTexts, EveryPresetAndChangeReadsTheTextsOfItsMadeTrees) {
  int checked = 0;
  for (const TPreset& preset : Presets)
    for (const auto& [name, change] : Changes) {
      // A source whose trees were reached into before anything was built prints from them.
      TOwned<TQuorvelDefaultMaterialSource> made(preset.Make());
      TQuorvelDefaultMaterial* m = made->DefaultMaterial();
      (void)m->GetVertexShaderNode()->GetSourceCode();
      (void)m->GetFragmentShaderNode()->GetSourceCode();
      m->UpdateShaderProgram();
      change(made.get());
      for (int twice = 0; twice < 2; ++twice) {
        TOwned<TQuorvelDefaultMaterialSource> s(preset.Make());
        change(s.get());
        TQuorvelDefaultMaterial* sm = s->DefaultMaterial();
        EXPECT_EQ(sm->GetVSShaderSource().CodeAsText(), m->GetVSShaderSource().CodeAsText())
            << preset.Name << ", " << name;
        EXPECT_EQ(sm->GetFSShaderSource().CodeAsText(), m->GetFSShaderSource().CodeAsText())
            << preset.Name << ", " << name;
        if (twice == 1) {
          EXPECT_FALSE(sm->GetVertexShaderNode()->TreeMade()) << preset.Name << ", " << name;
          EXPECT_FALSE(sm->GetFragmentShaderNode()->TreeMade()) << preset.Name << ", " << name;
        }
      }
      ++checked;
    }
  EXPECT_EQ(checked, int(std::size(Presets) * std::size(Changes)));
}

TEST_F(SharedTexts, ManySourcesOfOneTextMakeNoTreeAndASnippetChangesOnlyItsOwn) {
  std::vector<TOwned<TQuorvelBlinnMaterialSource>> sources;
  sources.emplace_back(New<TQuorvelBlinnMaterialSource>(nullptr));
  const std::string vs = sources[0]->DefaultMaterial()->GetVSShaderSource().CodeAsText();
  const std::string fs = sources[0]->DefaultMaterial()->GetFSShaderSource().CodeAsText();
  const int64_t trees = TQuorvelNodeBuilder::TreesMade();
  for (int i = 1; i < 200; ++i) {
    sources.emplace_back(New<TQuorvelBlinnMaterialSource>(nullptr));
    sources.back()->SetEmissive(MakeAlphaColor(uint8_t(i), 0, 0, 255));
  }
  EXPECT_EQ(TQuorvelNodeBuilder::TreesMade(), trees);
  for (const auto& s : sources) {
    EXPECT_EQ(s->DefaultMaterial()->GetVSShaderSource().CodeAsText(), vs);
    EXPECT_EQ(s->DefaultMaterial()->GetFSShaderSource().CodeAsText(), fs);
  }

  // A surface snippet reaches into one source's fragment tree: that text alone changes.
  TOwned<TStringList> lines(New<TStringList>());
  lines->SetText("void SurfaceShader(inout TLocals DATA){\n  DATA.Albedo.r = 1.0;\n}");
  sources[7]->SetSurfaceShader(lines.get());
  EXPECT_EQ(TQuorvelNodeBuilder::TreesMade(), trees + 1);
  const std::string changed = sources[7]->DefaultMaterial()->GetFSShaderSource().CodeAsText();
  EXPECT_NE(changed.find("DATA.Albedo.r = 1.0;"), std::string::npos);
  EXPECT_EQ(sources[7]->DefaultMaterial()->GetVSShaderSource().CodeAsText(), vs);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i != 7) {
      EXPECT_EQ(sources[i]->DefaultMaterial()->GetFSShaderSource().CodeAsText(), fs) << i;
    }
  }
  // A source made after it still reads the shared text.
  TOwned<TQuorvelBlinnMaterialSource> later(New<TQuorvelBlinnMaterialSource>(nullptr));
  EXPECT_EQ(later->DefaultMaterial()->GetFSShaderSource().CodeAsText(), fs);
}

}  // namespace
}  // namespace shared_texts
}  // namespace quorvel
