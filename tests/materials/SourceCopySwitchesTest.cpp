// A copy of a default source (as a program copies a model, a mesh or a source through the
// duplicator) has its source's switches, pool and shader texts, whichever switches the kind
// publishes: the others are no properties, and a copy reads no form that would carry them.
// So has it the settings a program gives in code that no form carries: tone mapping, the alpha
// cut-off, the displacement and the pass links beyond the published ones, and the defines it
// adds to the shader builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialBumpMap.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialDefaultGLSLBuilders.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialNormalMap.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialPOM.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/materials/MaterialVertexColor.h"
#include "lib/passes/ControllerPassesCustomDepth.h"
#include "lib/scene/Duplication.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace source_copy_switches_test {

using TSource = TQuorvelDefaultMaterialSource;

class SourceCopySwitches : public testkit::TSharedGLTest {};

template <class T>
TSource* MakeIn(TComponent* AOwner) {
  return New<T>(AOwner);
}

const struct {
  const char* Name;
  TSource* (*Make)(TComponent*);
} Kinds[] = {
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

#define QUORVEL_SWITCH(Prop) {#Prop, &TSource::Get##Prop, &TSource::Set##Prop}
const struct {
  const char* Name;
  bool (TSource::*Get)() const;
  void (TSource::*Set)(bool);
} Switches[] = {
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
  for (const auto& sw : Switches) states += std::string(sw.Name) + ((ASource->*sw.Get)() ? "=on " : "=off ");
  return states;
}

// Each pool entry's name and pixels.
std::vector<std::string> Pool(TSource* ASource) {
  std::vector<std::string> entries;
  for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i) {
    TQuorvelBitmapPoolEntry* entry = ASource->GetBitmaps()->Items(i);
    const std::vector<uint8_t> pixels = entry->GetBitmap()->Pixels();
    entries.push_back(entry->GetDisplayName() + ":" + std::string(pixels.begin(), pixels.end()));
  }
  return entries;
}

// The shader texts once more built: the vertex-colour preset shows a switch's texturing in
// the one text built right after it.
std::string Texts(TSource* ASource) {
  ASource->DefaultMaterial()->DoChange();
  return ASource->DefaultMaterial()->GetVSShaderSource().CodeAsText() + "\n----\n" +
         ASource->DefaultMaterial()->GetFSShaderSource().CodeAsText();
}

TSource* CopyOf(TSource* ASource, TComponent* AOwner) {
  TOwned<TQuorvelDuplicator> duplicator(New<TQuorvelDuplicator>());
  return dynamic_cast<TSource*>(duplicator->Duplicate(ASource, AOwner, {}));
}

// Texels of a colour each; another ASeed, other texels.
TOwned<TBitmap> Texels(uint32_t ASeed) {
  TOwned<TBitmap> bitmap(New<TBitmap>(4, 4));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) data.SetPixel(x, y, TAlphaColor(0xFF000000u | (uint32_t(x * 31 + y * 7 + ASeed) * 0x0A1B2Cu % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

void ExpectSameAs(TSource* ACopy, TSource* ASource) {
  ASSERT_NE(ACopy, nullptr);
  EXPECT_EQ(SwitchStates(ACopy), SwitchStates(ASource));
  EXPECT_EQ(Pool(ACopy), Pool(ASource));
  EXPECT_EQ(Texts(ACopy), Texts(ASource));
}

// Each switch set on and set off, on each kind, alone and beside a linked depth pass; the
// copy, and a copy of the copy, are their source.
TEST_F(SourceCopySwitches, EverySwitchOnAndOffOnEveryKindIsCopied) {
  for (const auto& kind : Kinds)
    for (const auto& sw : Switches)
      for (const bool value : {true, false})
        for (const bool linked : {false, true}) {
          SCOPED_TRACE(std::string(kind.Name) + ", " + sw.Name + (value ? " on" : " off") +
                       (linked ? ", depth pass linked" : ""));
          TOwned<TComponent> root(New<TComponent>(nullptr));
          TSource* s = kind.Make(root.get());
          if (linked) s->SetDepthPass(New<TQuorvelRenderPassCustomDepth>(root.get()));
          try {
            (s->*sw.Set)(value);
          } catch (const Exception& e) {
            // Only the pool's cap refuses a switch (eight shadow maps on a full PBR pool).
            EXPECT_EQ(e.Message(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
            continue;
          }
          TSource* copy = CopyOf(s, root.get());
          ExpectSameAs(copy, s);
          if (HasFailure()) return;  // one case tells; thousands of lines would not
          ExpectSameAs(CopyOf(copy, root.get()), s);
        }
}

// An image set in code on each map a switch turns on: the copy samples the same images, and an
// image set on the copy later is the copy's alone.
TEST_F(SourceCopySwitches, ImagesSetInCodeAreCopiedAndStayTheirOwn) {
  const struct {
    const char* Name;
    void (TSource::*Switch)(bool);
    void (TSource::*SetImage)(TBitmap*);
    TBitmap* (TSource::*GetImage)() const;
  } maps[] = {
      {"texture", &TSource::SetUseTexture0, &TSource::SetTexture, &TSource::GetTexture},
      {"normal map", &TSource::SetUseNormalMapping, &TSource::SetNormalMap, &TSource::GetNormalMap},
      {"displacement map", &TSource::SetUseDisplacementMapping, &TSource::SetDisplacementMap,
       &TSource::GetDisplacementMap},
  };
  for (const auto& kind : Kinds)
    for (const auto& map : maps) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + map.Name);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* s = kind.Make(root.get());
      (s->*map.Switch)(true);
      TOwned<TBitmap> image = Texels(1);
      try {
        (s->*map.SetImage)(image.get());
      } catch (const Exception&) {
        continue;  // a kind whose switch admits no such map (its texturing off)
      }
      ASSERT_EQ((s->*map.GetImage)()->Pixels(), image->Pixels());
      TSource* copy = CopyOf(s, root.get());
      ExpectSameAs(copy, s);
      if (HasFailure()) return;
      try {
        EXPECT_EQ((copy->*map.GetImage)()->Pixels(), image->Pixels());
        const std::vector<std::string> before = Pool(s);
        TOwned<TBitmap> other = Texels(77);
        (copy->*map.SetImage)(other.get());
        EXPECT_EQ((copy->*map.GetImage)()->Pixels(), other->Pixels());
        EXPECT_EQ(Pool(s), before) << "the source's images";
      } catch (const Exception& e) {
        ADD_FAILURE() << "the copy: " << e.Message();
      }
    }
}

TQuorvelRenderPassController* Pass(TComponent* AOwner, const char* AName) {
  auto* pass = New<TQuorvelRenderPassCustomDepth>(AOwner);
  pass->SetName(AName);
  return pass;
}

// Each setting set in code on each kind: the copy, and a copy of the copy, have it, the texts
// it builds too (tone mapping and the cut-off are defines).
TEST_F(SourceCopySwitches, SettingsSetInCodeAreCopied) {
  using TSet = void (*)(TSource*, TComponent*);
  using TRead = std::string (*)(TSource*);
  const struct {
    const char* Name;
    TSet Set;
    TRead Read;
  } settings[] = {
      {"tone mapping filmic", [](TSource* s, TComponent*) { s->SetTonemapping(TQuorvelTonemapping::tmFilmic); },
       [](TSource* s) { return std::to_string(int(s->GetTonemapping())); }},
      {"tone mapping by exposure, exposure 2.5",
       [](TSource* s, TComponent*) {
         s->SetTonemapping(TQuorvelTonemapping::tmExposure);
         s->SetTonemappingExposure(2.5f);
       },
       [](TSource* s) { return std::to_string(int(s->GetTonemapping())) + " " + std::to_string(s->GetTonemappingExposure()); }},
      {"exposure 0.25 without tone mapping", [](TSource* s, TComponent*) { s->SetTonemappingExposure(0.25f); },
       [](TSource* s) { return std::to_string(s->GetTonemappingExposure()); }},
      {"alpha cut-off 0.4, on",
       [](TSource* s, TComponent*) {
         s->SetAlphaCutoff(0.4f);
         s->SetUseAlphaCutoff(true);
       },
       [](TSource* s) { return std::to_string(s->GetAlphaCutoff()) + (s->GetUseAlphaCutoff() ? " on" : " off"); }},
      {"alpha cut-off 0.7, off", [](TSource* s, TComponent*) { s->SetAlphaCutoff(0.7f); },
       [](TSource* s) { return std::to_string(s->GetAlphaCutoff()) + (s->GetUseAlphaCutoff() ? " on" : " off"); }},
      {"displacement (0.3, -0.2, 0.7, 2) with its map",
       [](TSource* s, TComponent*) {
         s->SetUseDisplacementMapping(true);
         s->SetDisplacement(TVector3D(0.3f, -0.2f, 0.7f, 2.0f));
       },
       [](TSource* s) {
         const TVector3D d = s->GetDisplacement();
         return std::to_string(d.X) + " " + std::to_string(d.Y) + " " + std::to_string(d.Z) + " " + std::to_string(d.W);
       }},
      {"the fourth shadow map's pass",
       [](TSource* s, TComponent* AOwner) {
         s->SetShadows(true);
         s->SetShadowMapPass(3, Pass(AOwner, "Shadow3"));
       },
       [](TSource* s) {
         std::string links;
         for (int32_t i = 0; i < 8; ++i)
           links += std::to_string(i) + ":" + (s->GetShadowMapPass(i) ? s->GetShadowMapPass(i)->GetName() : "none") + " ";
         return links;
       }},
      {"a pass under a sampler name of the program's",
       [](TSource* s, TComponent* AOwner) { s->SetInput("UserTexture", Pass(AOwner, "User")); },
       [](TSource* s) {
         std::string links;
         for (const auto& [key, p] : s->GetInputs()) links += key + ":" + (p ? p->GetName() : "none") + " ";
         return links;
       }},
  };
  for (const auto& kind : Kinds)
    for (const auto& setting : settings) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + setting.Name);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* s = kind.Make(root.get());
      try {
        setting.Set(s, root.get());
      } catch (const Exception& e) {
        // Only the pool's cap refuses (eight shadow maps on a full PBR pool).
        EXPECT_EQ(e.Message(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
        continue;
      }
      TSource* copy = CopyOf(s, root.get());
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(setting.Read(copy), setting.Read(s));
      ExpectSameAs(copy, s);
      if (HasFailure()) return;
      TSource* again = CopyOf(copy, root.get());
      EXPECT_EQ(setting.Read(again), setting.Read(s));
      ExpectSameAs(again, s);
      if (HasFailure()) return;
    }
}

// A define added in code to a builder, of those the snippets test and nothing else sets, on each
// kind: the copy, and a copy of the copy, have it in the same builders with its value, and
// build the source's texts.
TEST_F(SourceCopySwitches, DefinesAddedInCodeAreCopied) {
  const struct {
    const char* Name;
    const char* Define;
    bool Vertex, Fragment;
    int Value;           // 0: the define alone (True)
    bool ChangesText;    // on every kind
  } rows[] = {
      {"a second texture coordinate in the vertex builder", "USE_TEXCOORD1", true, false, 0, true},
      {"a second texture coordinate in both builders", "USE_TEXCOORD1", true, true, 0, true},
      {"packed normals in the fragment builder", "PACKED_NORMAL", false, true, 0, false},
      {"a displacement varying valued 2 in the vertex builder", "DISPLACE_VAR", true, false, 2, false},
  };
  const auto builders = [](TSource* ASource) {
    TQuorvelDefaultMaterial* m = ASource->DefaultMaterial();
    return std::vector<TQuorvelNodeBuilder*>{m->GetVertexShaderNode(), m->GetFragmentShaderNode()};
  };
  for (const auto& kind : Kinds)
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + row.Name);
      const auto read = [&](TSource* ASource) {
        std::string state;
        for (TQuorvelNodeBuilder* b : builders(ASource))
          state += !b->Defined(row.Define) ? "absent "
                   : row.Value == 0        ? "defined "
                   : b->Defined(row.Define, TValue(row.Value), TQuorvelDefOp::doEqual) ? "valued "
                                                                                      : "other value ";
        return state;
      };
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TSource* s = kind.Make(root.get());
      const std::string plain = Texts(s);
      const std::string before = read(s);
      const std::vector<TQuorvelNodeBuilder*> b = builders(s);
      for (size_t i = 0; i < b.size(); ++i)
        if (i == 0 ? row.Vertex : row.Fragment) {
          if (row.Value == 0)
            b[i]->AddDefine(row.Define);
          else
            b[i]->AddDefine(row.Define, TValue(row.Value));
        }
      ASSERT_NE(read(s), before);
      if (row.ChangesText) {
        EXPECT_NE(Texts(s), plain);
      }
      TSource* copy = CopyOf(s, root.get());
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(read(copy), read(s));
      ExpectSameAs(copy, s);
      if (HasFailure()) return;
      TSource* again = CopyOf(copy, root.get());
      EXPECT_EQ(read(again), read(s));
      ExpectSameAs(again, s);
      if (HasFailure()) return;
    }
}

}  // namespace source_copy_switches_test
}  // namespace quorvel
