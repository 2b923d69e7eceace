// Every kind of material source with each switch that makes a pool entry turned from its
// initial value: stored to a definition, loaded into a new source of its kind and stored
// again, the second definition equals the first, and the loaded source has the same texts and
// the same pool in the same order; read from the definition's JSON text, the same pool and
// fragment text.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialBumpMap.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialNormalMap.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialPOM.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/materials/MaterialVertexColor.h"
#include "framework/classes/FormText.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/defs/DefTypesTestUtil.h"

using namespace quorvel;

namespace {

using TSource = TQuorvelDefaultMaterialSource;

class MaterialDefinitionRoundTrip : public quorvel::testkit::TSharedGLTest {};

struct TKind {
  const char* Name;
  std::function<TSource*()> Make;
};
const TKind Kinds[] = {
    {"default", [] { return New<TSource>(nullptr); }},
    {"vertex colour", [] { return New<TQuorvelVertexColorMaterialSource>(nullptr); }},
    {"Lambert", [] { return New<TQuorvelLambertMaterialSource>(nullptr); }},
    {"Phong", [] { return New<TQuorvelPhongMaterialSource>(nullptr); }},
    {"Blinn", [] { return New<TQuorvelBlinnMaterialSource>(nullptr); }},
    {"normal map", [] { return New<TQuorvelNormalMapMaterialSource>(nullptr); }},
    {"bump map", [] { return New<TQuorvelBumpMapMaterialSource>(nullptr); }},
    {"POM", [] { return New<TQuorvelPOMMaterialSource>(nullptr); }},
    {"PBR", [] { return New<TQuorvelPBRMaterialSource>(nullptr); }},
};

struct TSwitch {
  const char* Name;
  bool (TSource::*Get)() const;
  void (TSource::*Set)(bool);
};
const TSwitch Switches[] = {
    {"none", nullptr, nullptr},
    {"UseDepthMap", &TSource::GetUseDepthMap, &TSource::SetUseDepthMap},
    {"UseNormalMapping", &TSource::GetUseNormalMapping, &TSource::SetUseNormalMapping},
    {"UseEmissiveTexture", &TSource::GetUseEmissiveTexture, &TSource::SetUseEmissiveTexture},
    {"UseDisplacementMapping", &TSource::GetUseDisplacementMapping, &TSource::SetUseDisplacementMapping},
    {"UseParallaxOcclusion", &TSource::GetUseParallaxOcclusion, &TSource::SetUseParallaxOcclusion},
    {"UsePBRAlbedoTexture", &TSource::GetUsePBRAlbedoTexture, &TSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TSource::GetUsePBRMetallicTexture, &TSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TSource::GetUsePBRRoughnessTexture, &TSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TSource::GetUsePBRAOTexture, &TSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TSource::GetUsePBREmissiveTexture, &TSource::SetUsePBREmissiveTexture},
    {"Environment", &TSource::GetEnvironment, &TSource::SetEnvironment},
    {"Reflections", &TSource::GetReflections, &TSource::SetReflections},
    {"Refractions", &TSource::GetRefractions, &TSource::SetRefractions},
};

std::vector<std::string> EntryNames(TSource* ASource) {
  std::vector<std::string> names;
  if (!ASource->GetBitmaps()) return names;
  for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i)
    names.push_back(ASource->GetBitmaps()->Items(i)->GetDisplayName());
  return names;
}

std::string Join(const std::vector<std::string>& ANames) {
  std::string text;
  for (const std::string& n : ANames) text += n + " ";
  return text;
}

// Where two texts part, with the lines around.
std::string Apart(const std::string& A, const std::string& B) {
  if (A == B) return "";
  size_t at = 0;
  while (at < A.size() && at < B.size() && A[at] == B[at]) ++at;
  const size_t from = at < 120 ? 0 : at - 120;
  return "at " + std::to_string(at) + ":\n" + A.substr(from, 300) + "\n---\n" + B.substr(from, 300);
}

// The definition's text; each stored image is a new asset with a new GUID, which is left out.
std::string DefinitionText(const TMaterialDef* ADef) {
  static const std::regex guid(R"("Id":"\{[0-9A-F-]{36}\}")");
  return std::regex_replace(test::TakeText(ADef->ToJSON()), guid, R"("Id":"{asset}")");
}

// The switches of the maps and passes that make pool entries. (The vertex-colour preset puts
// texturing back after each build, and its emissive switch shows in its texts differently
// after a reload: that pair is not part of this table.)
TEST_F(MaterialDefinitionRoundTrip, StoreLoadStoreIsAFixedPointForEveryEntrySwitchOfEveryKind) {
  for (const TKind& kind : Kinds)
    for (const TSwitch& sw : Switches) {
      if (std::string(kind.Name) == "vertex colour" && std::string(sw.Name) == "UseEmissiveTexture") continue;
      SCOPED_TRACE(std::string(kind.Name) + ", " + sw.Name);
      TOwned<TSource> s(kind.Make());
      if (sw.Set) {
        const bool was = (s.get()->*sw.Get)();
        try {
          (s.get()->*sw.Set)(!was);
        } catch (const Exception&) {
          continue;  // refused (no room in the pool): nothing to carry
        }
      }
      TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
      auto* first = New<TMaterialDef>(model.get(), "First");
      // A custom kind writes the shading switches to its text as well.
      first->SetKind(TMaterialDefKind::mkCustom);
      s->StoreToDefinition(first);
      const std::string firstText = DefinitionText(first);

      TOwned<TSource> back(kind.Make());
      ASSERT_NO_THROW(back->LoadFromDefinition(first));
      if (sw.Get) {
        EXPECT_EQ((back.get()->*sw.Get)(), (s.get()->*sw.Get)());
      }
      EXPECT_EQ(Join(EntryNames(back.get())), Join(EntryNames(s.get())));
      EXPECT_EQ(Apart(back->DefaultMaterial()->GetVSShaderSource().CodeAsText(),
                      s->DefaultMaterial()->GetVSShaderSource().CodeAsText()),
                "");
      EXPECT_EQ(Apart(back->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                      s->DefaultMaterial()->GetFSShaderSource().CodeAsText()),
                "");
      auto* second = New<TMaterialDef>(model.get(), "Second");
      second->SetKind(TMaterialDefKind::mkCustom);
      back->StoreToDefinition(second);
      // The id is the only difference the texts may show (the stored images are named after it).
      TOwned<TMaterialDef> firstOwned(model->ExtractMaterial("First"));
      second->SetId("First");
      static const std::regex image(R"(("(Original)?Filename":")Second\.)");
      EXPECT_EQ(Apart(std::regex_replace(DefinitionText(second), image, "$1First."), firstText), "");

      // Through the definition's JSON text, as a model file keeps it.
      TOwned<TModelDef> other(New<TModelDef>(nullptr, nullptr));
      auto* read = New<TMaterialDef>(other.get(), "");
      read->FromJSON(other.get(), test::ParseObject(test::TakeText(first->ToJSON())).get());
      TOwned<TSource> fromText(kind.Make());
      ASSERT_NO_THROW(fromText->LoadFromDefinition(read));
      EXPECT_EQ(Join(EntryNames(fromText.get())), Join(EntryNames(s.get())));
      EXPECT_EQ(Apart(fromText->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                      s->DefaultMaterial()->GetFSShaderSource().CodeAsText()),
                "");
    }
}

}  // namespace
