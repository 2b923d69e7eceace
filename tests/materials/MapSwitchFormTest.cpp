// Material switches through a form: the ones a kind does not publish travel as the form's
// extra lines or, in forms written before those, through the entries of its Bitmaps; writing,
// reading and writing again gives the same text, the same switches, the same pool and the
// same shader texts. A linked depth pass keeps the depth entry its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/rtl/Exceptions.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialBumpMap.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialNormalMap.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialPOM.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/materials/MaterialVertexColor.h"
#include "lib/passes/ControllerPassesCustomDepth.h"
#include "tests/context/ContextTestFixture.h"

using namespace quorvel;

namespace {

using TSource = TQuorvelDefaultMaterialSource;

class MapSwitchForm : public quorvel::testkit::TSharedGLTest {};

template <class T>
TSource* MakeIn(TComponent* AOwner) {
  return New<T>(AOwner);
}

const struct {
  const char* Name;
  TSource* (*Make)(TComponent*);
} FormKinds[] = {
    {"default", &MakeIn<TSource>},
    {"vertex colour", &MakeIn<TQuorvelVertexColorMaterialSource>},
    {"Lambert", &MakeIn<TQuorvelLambertMaterialSource>},
    {"Phong", &MakeIn<TQuorvelPhongMaterialSource>},
    {"Blinn", &MakeIn<TQuorvelBlinnMaterialSource>},
    {"normal map", &MakeIn<TQuorvelNormalMapMaterialSource>},
    {"bump map", &MakeIn<TQuorvelBumpMapMaterialSource>},
    {"POM", &MakeIn<TQuorvelPOMMaterialSource>},
    {"PBR", &MakeIn<TQuorvelPBRMaterialSource>},
};

// The switches whose entries are default pool entries.
const struct {
  const char* Name;
  bool (TSource::*Get)() const;
  void (TSource::*Set)(bool);
} MapSwitches[] = {
    {"UseTexture0", &TSource::GetUseTexture0, &TSource::SetUseTexture0},
    {"UseNormalMapping", &TSource::GetUseNormalMapping, &TSource::SetUseNormalMapping},
    {"UseDisplacementMapping", &TSource::GetUseDisplacementMapping, &TSource::SetUseDisplacementMapping},
    {"UseDepthMap", &TSource::GetUseDepthMap, &TSource::SetUseDepthMap},
};

std::vector<std::string> PoolNames(TSource* ASource) {
  std::vector<std::string> names;
  for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i)
    names.push_back(ASource->GetBitmaps()->Items(i)->GetDisplayName());
  return names;
}

// Empty when equal, else the text around the first difference.
std::string Difference(const std::string& A, const std::string& B) {
  if (A == B) return "";
  size_t at = 0;
  while (at < A.size() && at < B.size() && A[at] == B[at]) ++at;
  const size_t from = at < 160 ? 0 : at - 160;
  return "at " + std::to_string(at) + ":\n" + A.substr(from, 320) + "\n---\n" + B.substr(from, 320);
}

// What a reader sees of a source: its pool, its shader texts and its depth state.
void ExpectSameSource(TSource* ABack, TSource* AWritten) {
  EXPECT_EQ(PoolNames(ABack), PoolNames(AWritten));
  EXPECT_EQ(ABack->GetUseTexture0(), AWritten->GetUseTexture0());
  EXPECT_EQ(ABack->GetUseNormalMapping(), AWritten->GetUseNormalMapping());
  EXPECT_EQ(ABack->GetUseDisplacementMapping(), AWritten->GetUseDisplacementMapping());
  EXPECT_EQ(ABack->GetUseDepthMap(), AWritten->GetUseDepthMap());
  EXPECT_EQ(ABack->GetUseTexturing(), AWritten->GetUseTexturing());
  EXPECT_EQ(Difference(ABack->DefaultMaterial()->GetVSShaderSource().CodeAsText(),
                       AWritten->DefaultMaterial()->GetVSShaderSource().CodeAsText()),
            "");
  EXPECT_EQ(Difference(ABack->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                       AWritten->DefaultMaterial()->GetFSShaderSource().CodeAsText()),
            "");
}

// Writes ARoot, reads the text into a new root (AAgain) and checks that writing that gives the
// same text; returns its "Source1", null when the text did not read.
TSource* WriteAndReadBack(TComponent* ARoot, TOwned<TComponent>& AAgain) {
  const std::string written = WriteComponentResource(ARoot);
  AAgain.reset(New<TComponent>(nullptr));
  try {
    ReadComponentResource(AAgain.get(), written);
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message() << "\n" << written;
    return nullptr;
  }
  EXPECT_EQ(Difference(WriteComponentResource(AAgain.get()), written), "");
  return dynamic_cast<TSource*>(AAgain->FindComponent("Source1"));
}

// AStep(root, source, getter) for every kind with every map switch the kind leaves off turned
// on, the source named "Source1" in a root of its own.
template <class F>
void ForEachSwitchTurnedOn(F AStep) {
  for (const auto& kind : FormKinds)
    for (const auto& sw : MapSwitches) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + sw.Name);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* s = kind.Make(root.get());
      s->SetName("Source1");
      if ((s->*sw.Get)()) continue;  // on from the start: the preset turns it on again
      (s->*sw.Set)(true);
      AStep(root.get(), s, sw.Get);
    }
}

TEST_F(MapSwitchForm, AMapSwitchOnComesBackFromItsEntryForEveryKind) {
  ForEachSwitchTurnedOn([](TComponent* root, TSource* s, bool (TSource::*get)() const) {
    TOwned<TComponent> again;
    TSource* back = WriteAndReadBack(root, again);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((back->*get)(), (s->*get)());
    EXPECT_EQ(back->DefaultMaterial()->GetDepthMapping(), false);
    ExpectSameSource(back, s);
  });
}

// A linked depth pass makes the depth entry; read back, the entry stays the pass's, so
// unlinking the pass takes it away on both sides, and the switch set beside the pass stays on.
TEST_F(MapSwitchForm, ALinkedDepthPassKeepsItsEntryWithOrWithoutTheSwitch) {
  for (const auto& kind : FormKinds)
    for (const bool withSwitch : {false, true}) {
      SCOPED_TRACE(std::string(kind.Name) + (withSwitch ? ", pass and UseDepthMap" : ", pass only"));
      TOwned<TComponent> root(New<TComponent>(nullptr));
      auto* depth = New<TQuorvelRenderPassCustomDepth>(root.get());
      depth->SetName("Depth1");
      TSource* s = kind.Make(root.get());
      s->SetName("Source1");
      if (withSwitch) s->SetUseDepthMap(true);
      s->SetDepthPass(depth);

      TOwned<TComponent> again;
      TSource* back = WriteAndReadBack(root.get(), again);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->GetDepthPass(), again->FindComponent("Depth1"));
      EXPECT_TRUE(back->DefaultMaterial()->GetDepthMapping());
      ExpectSameSource(back, s);

      s->SetDepthPass(nullptr);
      back->SetDepthPass(nullptr);
      EXPECT_EQ(back->GetUseDepthMap(), false);
      ExpectSameSource(back, s);
      const std::vector<std::string> names = PoolNames(back);
      EXPECT_EQ(std::find(names.begin(), names.end(), "DepthTexture"), names.end());
    }
}

// Every switch of the source, published by some kinds and by others not.
#define QUORVEL_SWITCH(Prop) {#Prop, &TSource::Get##Prop, &TSource::Set##Prop}
const struct {
  const char* Name;
  bool (TSource::*Get)() const;
  void (TSource::*Set)(bool);
} AllSwitches[] = {
    QUORVEL_SWITCH(UseLighting),           QUORVEL_SWITCH(UseSpecular),
    QUORVEL_SWITCH(UseTexturing),          QUORVEL_SWITCH(UseTexture0),
    QUORVEL_SWITCH(UseDisplacementMapping), QUORVEL_SWITCH(UseNormalMapping),
    QUORVEL_SWITCH(UseSpecularMapping),    QUORVEL_SWITCH(UseEmissiveTexture),
    QUORVEL_SWITCH(UseDepthMap),           QUORVEL_SWITCH(UseParallaxOcclusion),
    QUORVEL_SWITCH(UsePBRAlbedoTexture),   QUORVEL_SWITCH(UsePBRMetallicTexture),
    QUORVEL_SWITCH(UsePBRRoughnessTexture), QUORVEL_SWITCH(UsePBRAOTexture),
    QUORVEL_SWITCH(UsePBREmissiveTexture), QUORVEL_SWITCH(UsePBRSpecularTexture),
    QUORVEL_SWITCH(UseVertexColor),        QUORVEL_SWITCH(UseColorClipping),
    QUORVEL_SWITCH(UseAlphaCutoff),        QUORVEL_SWITCH(Shadows),
    QUORVEL_SWITCH(Reflections),           QUORVEL_SWITCH(Refractions),
    QUORVEL_SWITCH(Environment),
};
#undef QUORVEL_SWITCH

std::string SwitchStates(TSource* ASource) {
  std::string states;
  for (const auto& sw : AllSwitches) states += std::string(sw.Name) + ((ASource->*sw.Get)() ? "=on " : "=off ");
  return states;
}

// The shader texts once more built: the vertex-colour preset shows a switch's texturing in
// the one text built right after it, which a form does not keep.
std::string SettledTexts(TSource* ASource) {
  ASource->DefaultMaterial()->DoChange();
  return ASource->DefaultMaterial()->GetVSShaderSource().CodeAsText() + "\n----\n" +
         ASource->DefaultMaterial()->GetFSShaderSource().CodeAsText();
}

// Each switch set on and set off, on each kind, alone and beside a linked depth pass: the
// form reads back the switches, the pool and the texts it was written with, and writing it
// again gives the same text.
TEST_F(MapSwitchForm, EverySwitchTravelsOnAndOffOnEveryKindWithAndWithoutALinkedPass) {
  for (const auto& kind : FormKinds)
    for (const auto& sw : AllSwitches)
      for (const bool value : {true, false})
        for (const bool linked : {false, true}) {
          SCOPED_TRACE(std::string(kind.Name) + ", " + sw.Name + (value ? " on" : " off") +
                       (linked ? ", depth pass linked" : ""));
          TOwned<TComponent> root(New<TComponent>(nullptr));
          TSource* s = kind.Make(root.get());
          s->SetName("Source1");
          if (linked) {
            auto* depth = New<TQuorvelRenderPassCustomDepth>(root.get());
            depth->SetName("Depth1");
            s->SetDepthPass(depth);
          }
          try {
            (s->*sw.Set)(value);
          } catch (const Exception& e) {
            // Only the pool's cap refuses a switch (eight shadow maps on a full PBR pool).
            EXPECT_EQ(e.Message(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
            continue;
          }

          TOwned<TComponent> again;
          TSource* back = WriteAndReadBack(root.get(), again);
          ASSERT_NE(back, nullptr);
          EXPECT_EQ(SwitchStates(back), SwitchStates(s));
          EXPECT_EQ(PoolNames(back), PoolNames(s));
          EXPECT_EQ(Difference(SettledTexts(back), SettledTexts(s)), "");
          EXPECT_EQ(back->GetDepthPass() != nullptr, linked);
        }
}

// A form written before the switches had lines of their own: its entries still turn them on.
TEST_F(MapSwitchForm, AFormWithoutSwitchLinesTurnsTheSwitchesOfItsEntriesOn) {
  ForEachSwitchTurnedOn([](TComponent* root, TSource* s, bool (TSource::*get)() const) {
    std::string earlier = WriteComponentResource(root);
    // The lines of the switches the kind does not publish, taken out.
    for (const auto& other : AllSwitches) {
      if (s->ClassType()->FindProperty(other.Name)) continue;
      for (const char* value : {" = True\n", " = False\n"}) {
        const std::string line = std::string("    ") + other.Name + value;
        for (size_t at; (at = earlier.find(line)) != std::string::npos;) earlier.erase(at, line.size());
      }
    }
    TOwned<TComponent> again(New<TComponent>(nullptr));
    ReadComponentResource(again.get(), earlier);
    auto* back = dynamic_cast<TSource*>(again->FindComponent("Source1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PoolNames(back), PoolNames(s));
    EXPECT_EQ(Difference(SettledTexts(back), SettledTexts(s)), "");
    EXPECT_EQ((back->*get)(), (s->*get)());
  });
}

// Texturing off takes the entry of the texture it no longer samples with it; a form that
// stores texturing, written before that with the entry still in its pool, reads back
// untextured and drops the entry.
TEST_F(MapSwitchForm, TexturingOffLeavesNoEntryThatTurnsItBackOn) {
  for (const auto& kind : FormKinds) {
    SCOPED_TRACE(kind.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    TSource* s = kind.Make(root.get());
    s->SetName("Source1");
    s->SetUseTexturing(false);
    std::vector<std::string> names = PoolNames(s);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Texture0"), names.end());
    // Where the form stores no texturing, the entry was all that an earlier form said of it.
    if (!s->ClassType()->FindProperty("UseTexturing")) continue;

    // The pool as the earlier writer left it.
    s->AddBitmap("Texture0", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuorvelTextureDataType::dtUnsignedByte,
                 false, true, false, TContextShaderKind::PixelShader, TQuorvelTextureKind::Texture2D);
    const std::string earlier = WriteComponentResource(root.get());
    TOwned<TComponent> again(New<TComponent>(nullptr));
    ReadComponentResource(again.get(), earlier);
    auto* back = dynamic_cast<TSource*>(again->FindComponent("Source1"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->GetUseTexturing());
    EXPECT_FALSE(back->GetUseTexture0());
    names = PoolNames(back);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Texture0"), names.end());
    TOwned<TComponent> third;
    TSource* settled = WriteAndReadBack(again.get(), third);
    ASSERT_NE(settled, nullptr);
    EXPECT_FALSE(settled->GetUseTexturing());
  }
}

}  // namespace
