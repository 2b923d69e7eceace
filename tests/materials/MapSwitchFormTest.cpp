// Map switches that a form does not store but whose entries it writes in Bitmaps: reading the
// form turns them back on from the entries, so that writing, reading and writing again gives
// the same text, the same switches, the same pool and the same shader texts. A linked depth
// pass keeps the depth entry its own.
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

TEST_F(MapSwitchForm, AMapSwitchOnComesBackFromItsEntryForEveryKind) {
  for (const auto& kind : FormKinds)
    for (const auto& sw : MapSwitches) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + sw.Name);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* s = kind.Make(root.get());
      s->SetName("Source1");
      if ((s->*sw.Get)()) continue;  // on from the start: the preset turns it on again
      (s->*sw.Set)(true);

      TOwned<TComponent> again;
      TSource* back = WriteAndReadBack(root.get(), again);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ((back->*sw.Get)(), (s->*sw.Get)());
      EXPECT_EQ(back->DefaultMaterial()->GetDepthMapping(), false);
      ExpectSameSource(back, s);
    }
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

}  // namespace
