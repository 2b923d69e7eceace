// A mesh moved into another model keeps the material that paints it: after the move, a write
// of the model it went to reads back with the mesh painted as before, whether the model it came
// from lives on or not, whether that model's other meshes still show the material, and whether
// the model it went to holds another material of that name (or behaviours of the same ids), and
// whether the material is layered. Moved back, both models are as they were. A file whose mesh
// names a material the file does not hold says so when it is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

const TAlphaColorF Red{1, 0, 0, 1};
const TAlphaColorF Blue{0, 0, 1, 1};

TOwned<TModelDef> WrittenAndRead(const TModelDef* AModel) {
  const std::string text = TakeText(AModel->ToJSON());
  TOwned<TModelDef> model(New<TModelDef>());
  model->FromJSON(ParseObject(text).get());
  return model;
}

TMeshDef* AddMesh(TTransformDef* AParent, const std::string& AId, TMaterialDef* AMaterial) {
  auto* mesh = New<TMeshDef>(static_cast<TCustomDef*>(AParent));
  mesh->SetId(AId);
  AParent->AddChild(mesh);
  mesh->SetMaterialReference(AMaterial);
  return mesh;
}

TMaterialDef* MaterialOf(const TModelDef* AModel, const std::string& AMesh) {
  auto* mesh = dynamic_cast<TCustomMeshDef*>(AModel->FindChildById(AMesh, true));
  if (!mesh || !mesh->GetMaterial()) return nullptr;
  return mesh->GetMaterial()->GetReference();
}

// The mesh shows a material of AColour that its model holds under the name the mesh writes, and
// so does the mesh read back from the model's file; the name, when given, is that one.
void ExpectPainted(const TModelDef* AModel, const std::string& AMesh, const TAlphaColorF& AColour,
                   const std::string& AName = {}) {
  SCOPED_TRACE("mesh " + AMesh);
  TOwned<TModelDef> read = WrittenAndRead(AModel);
  for (const TModelDef* model : {AModel, static_cast<const TModelDef*>(read.get())}) {
    TMaterialDef* material = MaterialOf(model, AMesh);
    ASSERT_NE(material, nullptr) << (model == AModel ? "live" : "read back");
    auto* mesh = dynamic_cast<TCustomMeshDef*>(model->FindChildById(AMesh, true));
    EXPECT_EQ(mesh->GetMaterial()->GetId(), material->GetId());
    EXPECT_EQ(model->GetMaterial(material->GetId()), material) << "not held by its model";
    EXPECT_EQ(material->GetDiffuse().R, AColour.R);
    EXPECT_EQ(material->GetDiffuse().B, AColour.B);
    if (!AName.empty()) {
      EXPECT_EQ(material->GetId(), AName);
    }
  }
}

TEST(MovedMeshMaterial, TheMaterialGoesWhereItsMeshGoes) {
  struct TCase {
    const char* Name;
    bool Shared;    // another mesh of A shows the material too
    bool Clash;     // B holds a material of that name already
    bool FreeA;     // A is freed after the move
    bool MoveBack;  // the mesh comes back into A
  };
  const TCase cases[] = {
      {"A alive", false, false, false, false},
      {"A freed", false, false, true, false},
      {"shared by two meshes of A", true, false, false, false},
      {"shared, A freed", true, false, true, false},
      {"name taken in B", false, true, false, false},
      {"shared, name taken in B, A freed", true, true, true, false},
      {"moved back", false, false, false, true},
      {"shared, moved back", true, false, false, true},
      {"name taken in B, moved back", false, true, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    auto* paint = New<TMaterialDef>(a.get(), "Paint");
    paint->SetDiffuse(Red);
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    AddMesh(rig, "Body", paint);
    if (c.Shared) AddMesh(a.get(), "Stay", paint);
    if (c.Clash) {
      auto* own = New<TMaterialDef>(b.get(), "Paint");
      own->SetDiffuse(Blue);
      AddMesh(b.get(), "Own", own);
    }

    b->AddChild(a->ExtractChild(rig));
    if (c.MoveBack) {
      a->AddChild(b->ExtractChild(rig));
      ExpectPainted(a.get(), "Body", Red);
      if (c.Shared) ExpectPainted(a.get(), "Stay", Red, "Paint");
      if (c.Clash) ExpectPainted(b.get(), "Own", Blue, "Paint");
      // Back where it was alone, it has its name again.
      if (!c.Shared) {
        EXPECT_EQ(MaterialOf(a.get(), "Body"), paint);
      }
      continue;
    }
    if (c.Shared) ExpectPainted(a.get(), "Stay", Red, "Paint");
    if (c.FreeA) a.reset();
    ExpectPainted(b.get(), "Body", Red, c.Clash ? std::string() : "Paint");
    if (c.Clash) {
      ExpectPainted(b.get(), "Own", Blue, "Paint");
      const TMaterialDef* body = MaterialOf(b.get(), "Body");
      EXPECT_TRUE(body && body->GetId() != "Paint");
    }
    // Alone in A, the material itself went along; shared, A keeps its own.
    if (!c.Shared) {
      EXPECT_EQ(MaterialOf(b.get(), "Body"), paint);
    } else {
      EXPECT_NE(MaterialOf(b.get(), "Body"), paint);
    }
  }
}

TEST(MovedMeshMaterial, MeshesMovedTogetherShareTheirMaterialThere) {
  TOwned<TModelDef> a(New<TModelDef>());
  TOwned<TModelDef> b(New<TModelDef>());
  auto* paint = New<TMaterialDef>(a.get(), "Paint");
  paint->SetDiffuse(Red);
  auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
  rig->SetId("Rig");
  a->AddChild(rig);
  AddMesh(rig, "Left", paint);
  AddMesh(rig, "Right", paint);
  AddMesh(a.get(), "Stay", paint);
  b->AddChild(a->ExtractChild(rig));
  // One copy for the two of them, not one each.
  EXPECT_EQ(MaterialOf(b.get(), "Left"), MaterialOf(b.get(), "Right"));
  EXPECT_EQ(b->GetMaterials().Count(), 1);
  a.reset();
  ExpectPainted(b.get(), "Left", Red, "Paint");
  ExpectPainted(b.get(), "Right", Red, "Paint");
}

// The image a texture shows, by name and by the colour of its pixels; empty without one.
std::string ImageOf(const TMaterialDef* AMaterial) {
  const TTextureDef* texture = AMaterial ? AMaterial->GetTexture(TColorChannelDef::Diffuse) : nullptr;
  auto* asset = texture ? dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef()) : nullptr;
  if (!asset) return {};
  std::string image = asset->GetOriginalFilename();
  if (TBitmap* bitmap = asset->GetCached() ? asset->GetBitmap() : nullptr) {
    TBitmapData data;
    if (bitmap->Map(TMapAccess::Read, data)) {
      image += data.GetPixel(1, 1) == claTeal ? " teal" : " other";
      bitmap->Unmap(data);
    }
  }
  return image;
}

// A stand-alone image the model frees goes with a material that moves alone. A copy, made
// while A's other meshes still show the material, keeps the image when A is freed: in its
// picture and in its file. So does a material that moves alone while another material of A
// shows its image, or into a model whose own material shows the image already.
TEST(MovedMeshMaterial, TheTexturesOfAMovedMaterialKeepTheirImages) {
  enum TSharing { Alone, SharedMaterial, SharedImage, ShownInB };
  for (const TSharing sharing : {Alone, SharedMaterial, SharedImage, ShownInB}) {
    const char* names[] = {"alone", "shared material", "shared image", "shown in B"};
    SCOPED_TRACE(names[sharing]);
    const bool shared = sharing == SharedMaterial;
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    auto* paint = New<TMaterialDef>(a.get(), "Paint");
    TTextureDef* texture = paint->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    texture->SetIsAssetOwner(true);
    auto* pixels = New<TBitmap>(2, 2);
    pixels->Clear(claTeal);
    auto* wood = New<TQuorvelTextureAsset>(nullptr);
    wood->ImportFromCachedBitmap("wood.png", pixels);
    texture->SetAssetRef(wood);
    ASSERT_EQ(a->GetTextureAssets().size(), 1u);
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    AddMesh(rig, "Body", paint);
    if (shared) AddMesh(a.get(), "Stay", paint);
    const TMaterialDef* varnish = nullptr;
    if (sharing == SharedImage) {
      auto* other = New<TMaterialDef>(a.get(), "Varnish");
      other->AddTexture(TColorChannelDef::Diffuse, wood, false);
      AddMesh(a.get(), "Stay", other);
      varnish = other;
    }
    if (sharing == ShownInB) {
      auto* own = New<TMaterialDef>(b.get(), "Own");
      own->AddTexture(TColorChannelDef::Diffuse, wood, false);
      AddMesh(b.get(), "Own", own);
    }

    b->AddChild(a->ExtractChild(rig));
    const TMaterialDef* there = MaterialOf(b.get(), "Body");
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(ImageOf(there), "wood.png teal");
    if (varnish) {
      EXPECT_EQ(there, paint);
      EXPECT_EQ(varnish->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), wood);
    }
    ASSERT_EQ(b->GetTextureAssets().size(), 1u);
    EXPECT_EQ(b->GetTextureAssets()[0], there->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef());
    EXPECT_EQ(a->GetTextureAssets().size(), sharing == Alone || sharing == ShownInB ? 0u : 1u);
    if (shared) {
      EXPECT_EQ(paint->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), wood);
      EXPECT_EQ(ImageOf(paint), "wood.png teal");
    } else if (sharing == Alone || sharing == ShownInB) {
      EXPECT_EQ(there->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), wood);
    }
    a.reset();
    EXPECT_EQ(ImageOf(there), "wood.png teal") << "A freed";
    if (sharing == ShownInB) {
      EXPECT_EQ(ImageOf(MaterialOf(b.get(), "Own")), "wood.png teal") << "A freed";
    }
    EXPECT_EQ(b->GetTextureAssets().size(), 1u) << "A freed";
    const std::string text = TakeText(b->ToJSON());
    EXPECT_NE(text.find("wood.png"), std::string::npos);
    TOwned<TModelDef> read(New<TModelDef>());
    read->FromJSON(ParseObject(text).get());
    const TMaterialDef* back = MaterialOf(read.get(), "Body");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ImageOf(back), "wood.png");  // names only: no file holds the pixels
  }
}

// Two copies that show one image show one image of the model they went to, which writes it once.
TEST(MovedMeshMaterial, CopiesOfMaterialsShowingOneImageShareTheirImage) {
  TOwned<TModelDef> a(New<TModelDef>());
  TOwned<TModelDef> b(New<TModelDef>());
  auto* wood = New<TQuorvelTextureAsset>(nullptr);
  wood->ImportFromCachedBitmap("wood.png", New<TBitmap>(2, 2));
  a->RegisterTextureAsset(wood);
  auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
  rig->SetId("Rig");
  a->AddChild(rig);
  for (const char* name : {"Paint", "Varnish"}) {
    auto* material = New<TMaterialDef>(a.get(), name);
    material->AddTexture(TColorChannelDef::Diffuse, wood, false);
    AddMesh(rig, std::string(name) + "Moved", material);
    AddMesh(a.get(), std::string(name) + "Stays", material);
  }
  ASSERT_EQ(a->GetTextureAssets(), std::vector<TQuorvelTextureAsset*>{wood});
  b->AddChild(a->ExtractChild(rig));
  ASSERT_EQ(b->GetTextureAssets().size(), 1u);
  for (const char* mesh : {"PaintMoved", "VarnishMoved"}) {
    const TMaterialDef* there = MaterialOf(b.get(), mesh);
    ASSERT_NE(there, nullptr) << mesh;
    EXPECT_EQ(there->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), b->GetTextureAssets()[0]) << mesh;
  }
  a.reset();
  TOwned<TModelDef> read = WrittenAndRead(b.get());
  EXPECT_EQ(read->GetTextureAssets().size(), 1u);
  EXPECT_EQ(ImageOf(MaterialOf(read.get(), "VarnishMoved")), "wood.png");
}

// The behaviours a material shows come along: the file of the model the mesh went to holds
// them, and its first write reads back to the same text.
TEST(MovedMeshMaterial, TheBehavioursOfAMovedMaterialComeAlong) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    auto* paint = New<TMaterialDef>(a.get(), "Paint");
    TMaterialBehaviourDef* glow = a->AddNewMaterialBehaviour();
    glow->SetPrefabClass("TGlow");
    paint->AddMaterialBehaviourRef("shown", glow);
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    AddMesh(rig, "Body", paint);
    if (shared) AddMesh(a.get(), "Stay", paint);

    b->AddChild(a->ExtractChild(rig));
    for (const bool freed : {false, true}) {
      if (freed) a.reset();
      EXPECT_EQ(TakeText(WrittenAndRead(b.get())->ToJSON()), TakeText(b->ToJSON())) << (freed ? "A freed" : "A alive");
    }
    TOwned<TModelDef> read = WrittenAndRead(b.get());
    const TMaterialDef* there = MaterialOf(read.get(), "Body");
    ASSERT_NE(there, nullptr);
    const TBehaviourRefDef* ref = there->GetMaterialBehaviourRefByDisplayName("shown");
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(ref->GetReference(), nullptr);
    EXPECT_EQ(ref->GetReference()->GetPrefabClass(), "TGlow");
  }
}

// What a material shows, whatever its id: kind, colour, the images of its textures (by name
// and, with APixels, by the colour of their pixels), its behaviours by name and class, and its
// layers alike; "none" without one.
std::string Describe(const TMaterialDef* AMaterial, bool APixels) {
  if (!AMaterial) return "none";
  std::string text = "kind " + std::to_string(int(AMaterial->GetKind())) + " colour " +
                     std::to_string(AMaterial->GetDiffuse().R) + "," + std::to_string(AMaterial->GetDiffuse().B);
  if (AMaterial->GetTextures())
    for (const TTextureDef* texture : *AMaterial->GetTextures()) {
      auto* asset = dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef());
      text += " image " + (asset ? asset->GetOriginalFilename() : std::string("none"));
      if (TBitmap* bitmap = APixels && asset && asset->GetCached() ? asset->GetBitmap() : nullptr) {
        TBitmapData data;
        if (bitmap->Map(TMapAccess::Read, data)) {
          text += data.GetPixel(1, 1) == claTeal ? " teal" : " other";
          bitmap->Unmap(data);
        }
      }
    }
  if (AMaterial->GetBehaviourRefs())
    for (const TBehaviourRefDef* ref : *AMaterial->GetBehaviourRefs())
      text += " behaviour " + ref->GetDisplayName() + "=" +
              (ref->GetReference() ? ref->GetReference()->GetPrefabClass() : std::string("none"));
  if (AMaterial->GetMaterials())
    for (const TMaterialDef* layer : *AMaterial->GetMaterials()) text += " [" + Describe(layer, APixels) + "]";
  return text;
}

// What each mesh of the model shows, in tree order.
std::string Shows(const TModelDef* AModel, bool APixels = true) {
  std::string text;
  AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(AChild))
      text += AChild->GetId() + ": " +
              Describe(mesh->GetMaterial() ? mesh->GetMaterial()->GetReference() : nullptr, APixels) + "\n";
    return true;
  });
  return text;
}

// A material with a texture that owns a stand-alone image of teal pixels, and a behaviour.
TMaterialDef* NewPaint(TModelDef* AModel, const std::string& AId, const TAlphaColorF& AColour, const char* AImage) {
  auto* paint = New<TMaterialDef>(AModel, AId);
  paint->SetDiffuse(AColour);
  TTextureDef* texture = paint->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  texture->SetIsAssetOwner(true);
  auto* pixels = New<TBitmap>(2, 2);
  pixels->Clear(claTeal);
  auto* image = New<TQuorvelTextureAsset>(nullptr);
  image->ImportFromCachedBitmap(AImage, pixels);
  texture->SetAssetRef(image);
  TMaterialBehaviourDef* glow = AModel->AddNewMaterialBehaviour();
  glow->SetPrefabClass("TGlow" + AId);
  paint->AddMaterialBehaviourRef("shown", glow);
  return paint;
}

// A subtree moved into another model and back gives back both models as they were: the same
// files, each mesh showing what it showed, the very materials again under their names, no
// copies left behind. On the way, the moved meshes show what they showed, read back too.
TEST(MovedMeshMaterial, MovingBackGivesBackBothModelsAsTheyWere) {
  struct TCase {
    const char* Name;
    bool Shared;   // Tail, staying in A, shows the material too
    bool Clash;    // B holds materials of those names
    bool Layered;  // the meshes show a layered material
  };
  const TCase cases[] = {
      {"alone", false, false, false},
      {"shared", true, false, false},
      {"name taken in B", false, true, false},
      {"shared, name taken in B", true, true, false},
      {"layered", false, false, true},
      {"layered, shared", true, false, true},
      {"layered, names taken in B", false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    TMaterialDef* paint = NewPaint(a.get(), "Paint", Red, "wood.png");
    TMaterialDef* shown = paint;
    if (c.Layered) {
      auto* coat = New<TMaterialDef>(a.get(), "Coat");
      coat->SetKind(TMaterialDefKind::mkLayered);
      coat->AddLayeredMaterial(paint);
      coat->AddLayeredMaterial(NewPaint(a.get(), "Varnish", Blue, "lacquer.png"));
      shown = coat;
    }
    if (c.Shared) AddMesh(a.get(), "Tail", shown);
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    AddMesh(rig, "Hull", shown);
    AddMesh(b.get(), "Dock", nullptr);
    if (c.Clash)
      for (const char* name : {"Paint", "Coat", "Varnish"}) {
        AddMesh(b.get(), std::string("Own") + name, NewPaint(b.get(), name, Blue, (std::string("own") + name + ".png").c_str()));
      }
    const std::string aText = TakeText(a->ToJSON());
    const std::string bText = TakeText(b->ToJSON());
    const std::string aShows = Shows(a.get());
    const std::string bShows = Shows(b.get());
    const std::string hull = Describe(shown, true);

    b->AddChild(a->ExtractChild(rig));
    ASSERT_EQ(Describe(MaterialOf(b.get(), "Hull"), true), hull);
    EXPECT_EQ(Describe(MaterialOf(WrittenAndRead(b.get()).get(), "Hull"), false), Describe(shown, false)) << "read back";
    EXPECT_EQ(Shows(WrittenAndRead(a.get()).get(), false), Shows(a.get(), false)) << "A read back";

    a->AddChild(b->ExtractChild(rig));
    EXPECT_EQ(MaterialOf(a.get(), "Hull"), shown);
    EXPECT_EQ(Shows(a.get()), aShows);
    EXPECT_EQ(Shows(b.get()), bShows);
    EXPECT_TRUE(TakeText(a->ToJSON()) == aText) << "A's file changed";
    EXPECT_TRUE(TakeText(b->ToJSON()) == bText) << "B's file changed";
    EXPECT_EQ(Shows(WrittenAndRead(a.get()).get(), false), Shows(a.get(), false)) << "A read back";
  }
}

// A mesh whose material the program freed shows none where it goes, read back too, whatever
// material of that name the model it went to holds or gets.
TEST(MovedMeshMaterial, AMeshWhoseMaterialWasFreedShowsNoneWhereItGoes) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "B gets a material of that name later" : "B holds a material of that name");
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    auto* paint = New<TMaterialDef>(a.get(), "Paint");
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    AddMesh(rig, "Hull", paint);
    if (!later) AddMesh(b.get(), "Own", New<TMaterialDef>(b.get(), "Paint"));
    Free(paint);
    b->AddChild(a->ExtractChild(rig));
    if (later) AddMesh(b.get(), "Own", New<TMaterialDef>(b.get(), "Paint"));
    EXPECT_EQ(MaterialOf(b.get(), "Hull"), nullptr);
    EXPECT_EQ(MaterialOf(WrittenAndRead(b.get()).get(), "Hull"), nullptr) << "read back";
  }
}

// Two models read from one file hold behaviours of the same ids. One model's behaviour
// changed, a mesh moved from it into the other shows the changed one (under a free id), read
// back too, and the other model's meshes keep theirs; moved back, the first model is as it was.
TEST(MovedMeshMaterial, ABehaviourOfAnIdTakenWhereTheMeshGoesComesAlongAsItIs) {
  TOwned<TModelDef> file(New<TModelDef>());
  TMaterialDef* filePaint = NewPaint(file.get(), "Paint", Red, "wood.png");
  AddMesh(file.get(), "Tail", nullptr);
  auto* fileRig = New<TTransformDef>(static_cast<TCustomDef*>(file.get()));
  fileRig->SetId("Rig");
  file->AddChild(fileRig);
  AddMesh(fileRig, "Hull", filePaint);
  const std::string text = TakeText(file->ToJSON());
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    TOwned<TModelDef> a(New<TModelDef>());
    a->FromJSON(ParseObject(text).get());
    TOwned<TModelDef> b(New<TModelDef>());
    b->FromJSON(ParseObject(text).get());
    b->FindChildById("Rig", true)->SetId("Dock");
    b->FindChildById("Hull", true)->SetId("Own");
    b->FindChildById("Tail", true)->SetId("Stern");
    a->GetBehaviours()->Items(0)->SetPrefabClass("TFlash");
    if (shared) dynamic_cast<TMeshDef*>(a->FindChildById("Tail", true))->SetMaterialReference(MaterialOf(a.get(), "Hull"));
    const std::string aText = TakeText(a->ToJSON());
    const std::string aShows = Shows(a.get(), false);
    const std::string bShows = Shows(b.get(), false);

    TTransformDef* rig = a->FindChildById("Rig", true);
    b->AddChild(a->ExtractChild(rig));
    TOwned<TModelDef> read = WrittenAndRead(b.get());
    for (const TModelDef* model : {static_cast<const TModelDef*>(b.get()), static_cast<const TModelDef*>(read.get())}) {
      SCOPED_TRACE(model == b.get() ? "live" : "read back");
      EXPECT_EQ(Describe(MaterialOf(model, "Hull"), false), "kind 0 colour 1.000000,0.000000 image wood.png behaviour shown=TFlash");
      EXPECT_EQ(Describe(MaterialOf(model, "Own"), false), "kind 0 colour 1.000000,0.000000 image wood.png behaviour shown=TGlowPaint");
    }

    a->AddChild(b->ExtractChild(rig));
    EXPECT_TRUE(TakeText(a->ToJSON()) == aText) << "A's file changed";
    EXPECT_EQ(Shows(a.get(), false), aShows);
    EXPECT_EQ(Shows(b.get(), false), bShows);
    EXPECT_EQ(b->GetBehaviours()->Count(), 1);
  }
}

TEST(MovedMeshMaterial, AFileWhoseMeshNamesAMissingMaterialSaysSo) {
  const std::string missing =
      R"({"Type":"Quorvel.DefTypes.TModelDef","Id":"Crate","Children":[)"
      R"({"Type":"Quorvel.DefTypes.TMeshDef","Id":"Lid","Material":"Paint"},)"
      R"({"Type":"Quorvel.DefTypes.TMeshDef","Id":"Base","Material":null}]})";
  {
    TLogCapture log;
    TOwned<TModelDef> model(New<TModelDef>());
    model->FromJSON(ParseObject(missing).get());
    EXPECT_EQ(MaterialOf(model.get(), "Lid"), nullptr);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"(<WARNING> material "Paint" of mesh "Lid" not found in model "Crate" - the mesh is read without material)");
  }
  {
    // Held by the file (also listed after the tree), the material is found and nothing is said.
    TLogCapture log;
    TOwned<TModelDef> model(New<TModelDef>());
    const std::string held = missing.substr(0, missing.size() - 1) + R"(,"Materials":[{"Id":"Paint"}]})";
    model->FromJSON(ParseObject(held).get());
    EXPECT_NE(MaterialOf(model.get(), "Lid"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
  }
}

// An image named by a descriptor (as a package's is) and not loaded yet, copied with its material
// into the model a mesh went to: the copy reads its name as the image does, only with its full
// folder. The working folder holds a red "wood.png"; "kept/wood.png" is green. Each of the two
// logs its miss once.
TEST(MovedMeshMaterial, ACopiedImageNamedByADescriptorIsNotReadFromTheWorkingFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-moved-image-" + std::to_string(::getpid()));
  fs::create_directories(dir / "kept");
  auto removed = Finally([&] { fs::remove_all(dir); });
  const auto paint = [](const fs::path& AFile, TAlphaColor AColor) {
    TOwned<TBitmap> image(New<TBitmap>(2, 2));
    image->Clear(AColor);
    image->SaveToFile(AFile.string());
  };
  paint(dir / "wood.png", claRed);
  paint(dir / "kept/wood.png", claLime);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  const std::string id = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  for (const std::string& original : {std::string("wood.png"), (dir / "kept/wood.png").string()}) {
    SCOPED_TRACE(original);
    const bool reads = original != "wood.png";
    TOwned<TModelDef> a(New<TModelDef>());
    TOwned<TModelDef> b(New<TModelDef>());
    auto* wood = New<TQuorvelTextureAsset>(nullptr);
    wood->FromJSON(ParseObject(R"({"Id":")" + id + R"(","Filename":"wood.png","Extension":".png","OriginalFilename":")" +
                               original + R"("})")
                       .get());
    wood->SetIsStandalone(true);
    a->RegisterTextureAsset(wood);  // a frees it
    auto* rig = New<TTransformDef>(static_cast<TCustomDef*>(a.get()));
    rig->SetId("Rig");
    a->AddChild(rig);
    auto* material = New<TMaterialDef>(a.get(), "Paint");
    material->AddTexture(TColorChannelDef::Diffuse, wood, false);
    AddMesh(rig, "Moved", material);
    AddMesh(a.get(), "Stays", material);
    b->AddChild(a->ExtractChild(rig));
    auto* copy = dynamic_cast<TQuorvelTextureAsset*>(
        MaterialOf(b.get(), "Moved")->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, wood) << "the image was not copied";
    for (TQuorvelTextureAsset* image : {copy, wood}) {
      SCOPED_TRACE(image == copy ? "copy" : "image");
      TLogCapture log;
      TBitmap* pixels = image->GetBitmap();
      if (!reads) {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture wood.png (\"wood.png\") [" + id + "]"});
        continue;
      }
      ASSERT_NE(pixels, nullptr);
      TBitmapData data;
      ASSERT_TRUE(pixels->Map(TMapAccess::Read, data));
      EXPECT_EQ(data.GetPixel(0, 0), claLime);
      pixels->Unmap(data);
    }
  }
}

}  // namespace
}  // namespace quorvel
