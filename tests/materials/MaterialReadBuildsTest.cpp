// What reading a material source from a form (or loading it from a definition) costs in
// shader-text builds: the texts follow the source's settings, but a source being read builds
// them once, whatever the number of settings it reads, and a setting made in code afterwards
// shows in the texts at once.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/rtl/Exceptions.h"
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

using namespace quorvel;

namespace {

using TSource = TQuorvelDefaultMaterialSource;

// What a counted material counts: the builds of its fragment text (each build makes both).
struct TTextBuilds {
  virtual ~TTextBuilds() = default;
  int32_t Builds = 0;
};

template <class M>
class TCountedMaterial : public M, public TTextBuilds {
public:
  using M::M;
  void DoBuildFragmentShaderSource() override {
    ++Builds;
    M::DoBuildFragmentShaderSource();
  }
};

// A kind's source with a counted material. It streams as its kind: a form fills it when the
// reading root made it beforehand under the name the form gives.
template <class S, class M>
class TCountedSource : public S {
public:
  using S::S;

protected:
  TMaterial* CreateMaterial() override { return New<TCountedMaterial<M>>(this); }
};

template <class S, class M>
TSource* MakeCountedSource(TComponent* AOwner) {
  return New<TCountedSource<S, M>>(AOwner);
}

template <class S>
TSource* MakePlainSource(TComponent* AOwner) {
  return New<S>(AOwner);
}

int32_t& TextBuilds(TSource* ASource) {
  auto* counted = dynamic_cast<TTextBuilds*>(ASource->GetMaterial());
  if (!counted) throw Exception("not a counted material");
  return counted->Builds;
}

struct TCountedKind {
  const char* Name;
  TSource* (*Plain)(TComponent*);
  TSource* (*Counted)(TComponent*);
};

template <class S, class M>
constexpr TCountedKind CountedKind(const char* AName) {
  return {AName, &MakePlainSource<S>, &MakeCountedSource<S, M>};
}

const TCountedKind CountedKinds[] = {
    CountedKind<TSource, TQuorvelDefaultMaterial>("default"),
    CountedKind<TQuorvelVertexColorMaterialSource, TQuorvelVertexColorMaterial>("vertex colour"),
    CountedKind<TQuorvelLambertMaterialSource, TQuorvelLambertMaterial>("Lambert"),
    CountedKind<TQuorvelPhongMaterialSource, TQuorvelPhongMaterial>("Phong"),
    CountedKind<TQuorvelBlinnMaterialSource, TQuorvelBlinnMaterial>("Blinn"),
    CountedKind<TQuorvelNormalMapMaterialSource, TQuorvelNormalMapMaterial>("normal map"),
    CountedKind<TQuorvelBumpMapMaterialSource, TQuorvelBumpMapMaterial>("bump map"),
    CountedKind<TQuorvelPOMMaterialSource, TQuorvelPOMMaterial>("POM"),
    CountedKind<TQuorvelPBRMaterialSource, TQuorvelPBRMaterial>("PBR"),
};

// Settings that each move the texts, in the order they are made; a source with the first n
// made carries at least n of them in its form (as properties or as the switch lines).
const std::vector<std::function<void(TSource*)>>& TextSettings() {
  static const std::vector<std::function<void(TSource*)>> settings = {
      [](TSource* s) { s->SetUseLighting(!s->GetUseLighting()); },
      [](TSource* s) { s->SetUseSpecular(!s->GetUseSpecular()); },
      [](TSource* s) { s->SetUseVertexColor(!s->GetUseVertexColor()); },
      [](TSource* s) { s->SetUseColorClipping(!s->GetUseColorClipping()); },
      [](TSource* s) { s->SetUseAlphaCutoff(!s->GetUseAlphaCutoff()); },
      [](TSource* s) { s->SetUseEmissiveTexture(!s->GetUseEmissiveTexture()); },
      [](TSource* s) { s->SetUseSpecularMapping(!s->GetUseSpecularMapping()); },
      [](TSource* s) { s->SetUseTexture0(!s->GetUseTexture0()); },
      [](TSource* s) { s->SetUseNormalMapping(!s->GetUseNormalMapping()); },
      [](TSource* s) { s->SetUseDisplacementMapping(!s->GetUseDisplacementMapping()); },
      [](TSource* s) {
        const bool pbr = s->GetShadingModel() == TQuorvelShadingModel::smPBR;
        s->SetShadingModel(pbr ? TQuorvelShadingModel::smPhong : TQuorvelShadingModel::smPBR);
      },
      [](TSource* s) { s->SetUsePBRAlbedoTexture(!s->GetUsePBRAlbedoTexture()); },
      [](TSource* s) { s->SetUsePBRMetallicTexture(!s->GetUsePBRMetallicTexture()); },
      [](TSource* s) { s->SetUsePBRRoughnessTexture(!s->GetUsePBRRoughnessTexture()); },
      [](TSource* s) { s->SetUsePBRAOTexture(!s->GetUsePBRAOTexture()); },
      [](TSource* s) { s->SetUsePBREmissiveTexture(!s->GetUsePBREmissiveTexture()); },
      [](TSource* s) { s->SetReflections(true); },
  };
  return settings;
}

// The text of a root holding one source of the kind, named "Source1", with the first
// ASettings settings made.
std::string FormWithSettings(TSource* (*AMake)(TComponent*), size_t ASettings) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  TSource* source = AMake(root.get());
  source->SetName("Source1");
  for (size_t i = 0; i < ASettings; ++i) TextSettings()[i](source);
  return WriteComponentResource(root.get());
}

TEST(MaterialReadBuilds, ASourceReadBuildsItsTextsOnceWhateverItsFormHolds) {
  for (const auto& kind : CountedKinds) {
    SCOPED_TRACE(kind.Name);
    for (const size_t settings : {size_t(0), size_t(6), TextSettings().size()}) {
      SCOPED_TRACE("settings " + std::to_string(settings));
      const std::string form = FormWithSettings(kind.Plain, settings);
      TOwned<TComponent> written(New<TComponent>(nullptr));
      ReadComponentResource(written.get(), form);  // the texts a plain source reads
      auto* plain = dynamic_cast<TSource*>(written->FindComponent("Source1"));
      ASSERT_NE(plain, nullptr);

      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* source = kind.Counted(root.get());
      source->SetName("Source1");
      TextBuilds(source) = 0;
      ReadComponentResource(root.get(), form);
      EXPECT_EQ(root->FindComponent("Source1"), source);
      EXPECT_EQ(TextBuilds(source), 1);
      EXPECT_EQ(source->DefaultMaterial()->GetVSShaderSource().CodeAsText(),
                plain->DefaultMaterial()->GetVSShaderSource().CodeAsText());
      EXPECT_EQ(source->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                plain->DefaultMaterial()->GetFSShaderSource().CodeAsText());

      // Set in code, a switch moves the texts at once.
      const std::string before = source->DefaultMaterial()->GetFSShaderSource().CodeAsText();
      TextBuilds(source) = 0;
      source->SetUseLighting(!source->GetUseLighting());
      EXPECT_EQ(TextBuilds(source), 1);
      EXPECT_NE(source->DefaultMaterial()->GetFSShaderSource().CodeAsText(), before);
    }
  }
}

TEST(MaterialReadBuilds, AFormOfEveryKindBuildsEachSourceOnce) {
  TOwned<TComponent> written(New<TComponent>(nullptr));
  for (size_t i = 0; i < std::size(CountedKinds); ++i) {
    TSource* s = CountedKinds[i].Plain(written.get());
    s->SetName("Source" + std::to_string(i + 1));
    for (size_t k = 0; k < 8; ++k) TextSettings()[k](s);
  }
  const std::string form = WriteComponentResource(written.get());

  TOwned<TComponent> root(New<TComponent>(nullptr));
  std::vector<TSource*> sources;
  for (size_t i = 0; i < std::size(CountedKinds); ++i) {
    sources.push_back(CountedKinds[i].Counted(root.get()));
    sources.back()->SetName("Source" + std::to_string(i + 1));
    TextBuilds(sources.back()) = 0;
  }
  ReadComponentResource(root.get(), form);
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(CountedKinds[i].Name);
    EXPECT_EQ(TextBuilds(sources[i]), 1);
    auto* original = dynamic_cast<TSource*>(written->FindComponent(sources[i]->GetName()));
    EXPECT_EQ(sources[i]->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
              original->DefaultMaterial()->GetFSShaderSource().CodeAsText());
  }
}

TEST(MaterialReadBuilds, AReadThatFailsLeavesNoStaleText) {
  // The form breaks after the source's settings: its Loaded never runs, and the texts its
  // settings changed are built by their first reader.
  std::string form = FormWithSettings(&MakePlainSource<TSource>, 8);
  const size_t end = form.rfind("  end");
  ASSERT_NE(end, std::string::npos);
  form.insert(end, "    NoSuchProperty = 1\n");
  TOwned<TComponent> root(New<TComponent>(nullptr));
  TSource* source = MakeCountedSource<TSource, TQuorvelDefaultMaterial>(root.get());
  source->SetName("Source1");
  const std::string fresh = source->DefaultMaterial()->GetFSShaderSource().CodeAsText();
  EXPECT_THROW(ReadComponentResource(root.get(), form), Exception);
  ASSERT_EQ(root->FindComponent("Source1"), source);
  EXPECT_FALSE(source->GetComponentState().Contains(csLoading));
  TextBuilds(source) = 0;
  const std::string read = source->DefaultMaterial()->GetFSShaderSource().CodeAsText();
  EXPECT_EQ(TextBuilds(source), 1);
  EXPECT_NE(read, fresh);
  source->DefaultMaterial()->DoChange();  // a build in code, from the builders as they are
  EXPECT_EQ(source->DefaultMaterial()->GetFSShaderSource().CodeAsText(), read);
}

TEST(MaterialReadBuilds, ALoadFromADefinitionBuildsOnce) {
  for (const auto& kind : CountedKinds) {
    SCOPED_TRACE(kind.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    TSource* written = kind.Plain(root.get());
    for (size_t k = 0; k < 8; ++k) TextSettings()[k](written);
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    auto* def = New<TMaterialDef>(model.get(), "Stored");
    def->SetKind(TMaterialDefKind::mkCustom);
    written->StoreToDefinition(def);

    TSource* source = kind.Counted(root.get());
    TextBuilds(source) = 0;
    source->LoadFromDefinition(def);
    EXPECT_EQ(TextBuilds(source), 1);
    TSource* plain = kind.Plain(root.get());
    plain->LoadFromDefinition(def);
    EXPECT_EQ(source->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
              plain->DefaultMaterial()->GetFSShaderSource().CodeAsText());
  }
}

}  // namespace
