// The default source read from and written to material definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/defs/DefTypesMaterial.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialPOM.h"
#include "tests/context/ContextTestFixture.h"

using namespace quorvel;

namespace {

using TSource = TQuorvelDefaultMaterialSource;

// Each test runs on the shared fixture from ContextTestFixture.h; Load gives a test a fresh source
// with no owner, filled from one definition.
class MaterialDefinition : public quorvel::testkit::TSharedGLTest {
protected:
  // Makes an unowned source, loads the definition into it and hands the source to the caller; the
  // definition stays with the caller and is only read.
  static TOwned<TSource> Load(TMaterialDef* ADef) {
    TOwned<TSource> s(New<TSource>(nullptr));
    s->LoadFromDefinition(ADef);
    return s;
  }
};

TEST_F(MaterialDefinition, SpecularPowerBecomesShininessOnReading) {
  // Pairs of written specular power and expected shininess: 20.2 reads as 21 and 500 as 100, while
  // 0.5 and 1 read unchanged, so reading is not a plain copy.
  const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {20.2f, 21}, {500, 100}, {1, 1}};
  for (const auto& [specPow, shininess] : cases) {
    TOwned<TMaterialDef> def(New<TMaterialDef>());
    def->SetSpecPow(specPow);
    // The streamed specular power names the failing case.
    EXPECT_FLOAT_EQ(Load(def.get())->GetShininess(), shininess) << specPow;
  }
}

TEST_F(MaterialDefinition, OneNormalTextureSetsTexturingAndNormalMappingOnly) {
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  def->SetShadingModel(TQuorvelShadingModel::smBlinnPhong);
  def->AddTexture(TColorChannelDef::Normal, nullptr, false);
  TOwned<TSource> s(New<TSource>(nullptr));
  // Both switches are set before loading, so the checks below show that loading turns off switches
  // the definition does not name, rather than leaving them at their initial values.
  s->SetUseDepthMap(true);
  s->SetUsePBRAOTexture(true);
  s->LoadFromDefinition(def.get());
  // The source keeps the definition it was loaded from as its tag object.
  EXPECT_EQ(s->GetTagObject(), def.get());
  EXPECT_TRUE(s->GetUseTexturing());
  EXPECT_TRUE(s->GetUseNormalMapping());
  // Every other map switch must be off, including the two set above.
  for (bool flag : {s->GetUseDisplacementMapping(), s->GetUseSpecularMapping(), s->GetUseEmissiveTexture(),
                    s->GetUseDepthMap(), s->GetUseParallaxOcclusion(), s->GetUsePBRAlbedoTexture(),
                    s->GetUsePBRMetallicTexture(), s->GetUsePBRRoughnessTexture(), s->GetUsePBRAOTexture(),
                    s->GetUsePBREmissiveTexture(), s->GetUsePBRSpecularTexture()})
    EXPECT_FALSE(flag);
  // The normal texture gets its own pool entry under this name.
  EXPECT_NE(s->FindBitmapEntryByName("NormalMapTexture"), nullptr);
}

// The same Specular channel lands on different switches: with PBR shading only the PBR specular
// texture is on, and with Phong shading specular mapping and specular lighting are on instead.
TEST_F(MaterialDefinition, SpecularTextureDependsOnTheShadingModel) {
  for (bool pbr : {true, false}) {
    TOwned<TMaterialDef> def(New<TMaterialDef>());
    def->SetShadingModel(pbr ? TQuorvelShadingModel::smPBR : TQuorvelShadingModel::smPhong);
    def->AddTexture(TColorChannelDef::Specular, nullptr, false);
    TOwned<TSource> s = Load(def.get());
    EXPECT_EQ(s->GetUsePBRSpecularTexture(), pbr);
    EXPECT_EQ(s->GetUseSpecularMapping(), !pbr);
    EXPECT_EQ(s->GetUseSpecular(), !pbr);
  }
}

TEST_F(MaterialDefinition, TexturesBeyondDepthGetOneNameEach) {
  // Two user textures must not share one pool entry.
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  def->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  TOwned<TSource> s = Load(def.get());
  // Each user texture gets its own entry name, Texture2 and Texture3, so the two cannot collapse
  // into one entry.
  EXPECT_NE(s->FindBitmapEntryByName("Texture2"), nullptr);
  EXPECT_NE(s->FindBitmapEntryByName("Texture3"), nullptr);
  // EntryChannel maps an entry name back to its channel, the reverse of the naming above.
  EXPECT_EQ(TSource::EntryChannel("Texture2"), TColorChannelDef::UserSpecific);
  EXPECT_EQ(TSource::EntryChannel("NormalMapTexture"), TColorChannelDef::Normal);
}

TEST_F(MaterialDefinition, StoringAndLoadingKeepsTheProperties) {
  TOwned<TSource> s(New<TSource>(nullptr));
  s->SetUseLighting(true);
  s->SetUseTexture0(true);
  s->SetUseNormalMapping(true);
  s->SetShininess(40);
  s->SetDiffuseF(TAlphaColorF(0.25f, 0.5f, 0.75f, 1));
  s->SetShadingIntensity(2);
  s->SetReflections(true);
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  // The default material has no displacement entry: storing must not raise.
  ASSERT_NO_THROW(s->StoreToDefinition(def.get()));
  // The definition records the source's fully qualified class name as its type.
  EXPECT_EQ(def->GetTypeName(), "Quorvel.Material.Default.TQuorvelDefaultMaterialSource");
  // The Displacement extension is written even without a displacement entry, with DisplacementMap
  // false.
  EXPECT_EQ(def->GetExtension("Displacement")->GetProperties()->Items("DisplacementMap").AsBoolean(), false);
  ASSERT_NE(def->GetTexture(TColorChannelDef::Diffuse), nullptr);
  ASSERT_NE(def->GetTexture(TColorChannelDef::Normal), nullptr);
  EXPECT_NE(def->GetTexture(TColorChannelDef::Reflection), nullptr) << "every entry is stored, pass-filled ones too";
  // Storing a second time into the same definition must not add to the texture count.
  const int32_t textures = def->GetTextures()->Count();
  s->StoreToDefinition(def.get());
  EXPECT_EQ(def->GetTextures()->Count(), textures) << "textures are cleared before storing";

  // Loading what was stored must give back each property set above.
  TOwned<TSource> back = Load(def.get());
  EXPECT_FLOAT_EQ(back->GetShininess(), 40);
  EXPECT_EQ(back->GetDiffuseF(), TAlphaColorF(0.25f, 0.5f, 0.75f, 1));
  EXPECT_TRUE(back->GetUseLighting());
  EXPECT_TRUE(back->GetUseTexture0());
  EXPECT_TRUE(back->GetUseNormalMapping());
  EXPECT_TRUE(back->GetReflections());
  EXPECT_FLOAT_EQ(back->GetShadingIntensity(), 2);
  // Freeing the definition frees its assets; the source's bitmaps are its own.
  def.reset();
  EXPECT_NE(s->FindBitmapByName("Texture0"), nullptr);
}

TEST_F(MaterialDefinition, ParallaxSettingsTravelInTheirExtension) {
  TOwned<TQuorvelPOMMaterialSource> pom(New<TQuorvelPOMMaterialSource>(nullptr));
  pom->SetParallaxLevels(64);
  // Set off on purpose, so the check below shows a stored false, not a default.
  pom->SetUseParallaxOcclusion(false);
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  pom->StoreToDefinition(def.get());
  TOwned<TQuorvelPOMMaterialSource> back(New<TQuorvelPOMMaterialSource>(nullptr));
  back->LoadFromDefinition(def.get());
  EXPECT_EQ(back->GetParallaxLevels(), 64);
  EXPECT_FALSE(back->GetUseParallaxOcclusion());
}

// CreateFromDefinition returns null for a definition that is not a material, and otherwise a
// source already filled from it.
TEST_F(MaterialDefinition, CreateFromDefinitionNeedsAMaterialDefinition) {
  TOwned<TTextureDef> notAMaterial(New<TTextureDef>());
  EXPECT_EQ(TSource::CreateFromDefinition(nullptr, notAMaterial.get()), nullptr);
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  def->SetSpecPow(12);
  TOwned<TSource> s(TSource::CreateFromDefinition(nullptr, def.get()));
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->GetShininess(), 12);
}

}  // namespace
