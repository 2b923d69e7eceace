/*
 * Tests of the model's registries: finding defs, joints' armatures, behaviours and controllers by
 * id; how size, normals and tangents reach child meshes; and how texture assets and bitmap caches
 * are registered, found, handed over and freed. Each test builds a TModelDef held in TOwned, so
 * leaving scope frees the model and everything it owns, and many cases prove the ownership rules
 * only by ASan finding no second free and no leak. Small helpers build named nodes, behaviour
 * refs, path-only texture assets and a one-pixel read, and the table-driven tests run their rows
 * in order against shared state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/defs/DefTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/defs/DefTypesTestUtil.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

using test::TakeText;

// Makes a transform owned by AParent and adds it to AParent's children, so the parent's tree frees
// it.
TTransformDef* AddNode(TTransformDef* AParent, const std::string& AId) {
  auto* node = Named<TTransformDef>(AId, static_cast<TCustomDef*>(AParent));
  AParent->AddChild(node);
  return node;
}

TEST(DefTypesModelRegistry, FindDefByIdTakesTheFirstHitInItsOrder) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TTransformDef* shared = AddNode(model.get(), "Shared");
  TTransformDef* wheel = AddNode(shared, "Wheel");
  // The light shares the id "Wheel" with the node, but the tree is searched first, so "Wheel"
  // finds the node.
  model->AddLight(Named<TLightDef>("Wheel", static_cast<TCustomDef*>(nullptr)));  // not in the tree
  TAnimationDef* walk = model->AddEmptyAnimation("Walk");
  // The animation repeats the node's id "Shared"; the table shows the tree wins.
  model->AddEmptyAnimation("Shared");
  // Controller and armature both have the id "Rig"; the table shows the controller is found first.
  auto* ctrl = Named<TControllerDef>("Rig", static_cast<TTransformDef*>(nullptr));
  model->AddController(ctrl);
  auto* armature = Named<TArmatureDef>("Rig", static_cast<TCustomDef*>(model.get()));
  model->AddArmature(armature);
  auto* other = Named<TArmatureDef>("Body", static_cast<TCustomDef*>(model.get()));
  model->AddArmature(other);
  // Hip is the root of "Body" and Knee its child, so joints are reached through the armature's
  // root.
  auto* root = Named<TJointDef>("Hip", static_cast<TCustomDef*>(other));
  other->SetRoot(root);
  auto* knee = Named<TJointDef>("Knee", static_cast<TCustomDef*>(other));
  knee->SetParent(root);
  root->AddJoint(knee);

  struct TCase {
    const char* Id;
    TCustomDef* Expected;
  };
  // Traced order: the tree (case-insensitive, one leading "#" dropped), then animations (exact),
  // then controllers (case-insensitive, "#" dropped, as "#rig" shows), then armatures and their
  // joints (exact, as "knee" shows).
  const TCase cases[] = {
      {"Shared", shared},  // the tree before the animation
      {"#Wheel", wheel},   // only the tree knows "#" ...
      {"wheel", wheel},    // ... and ignores case
      {"Walk", walk},
      {"walk", nullptr},   // animations compare exactly
      {"Rig", ctrl},       // the controller before the armature
      {"#rig", ctrl},
      {"Body", other},
      {"Hip", root},
      {"Knee", knee},
      {"knee", nullptr},
      {"none", nullptr},
  };
  for (const TCase& c : cases) EXPECT_EQ(model->FindDefById(c.Id), c.Expected) << c.Id;
  // The joint's own armature first, then the armature whose root it is.
  auto* elsewhere = Named<TArmatureDef>("Elsewhere", static_cast<TCustomDef*>(nullptr));
  // A root owned by an armature the model never registered; the lookup still returns that owner.
  auto* borrowedRoot = Named<TJointDef>("Borrowed", static_cast<TCustomDef*>(elsewhere));
  elsewhere->SetRoot(borrowedRoot);  // an armature outside the model
  // Owned by the model, not an armature, and no armature's root, so the lookup has nothing to
  // return.
  auto* looseRoot = Named<TJointDef>("Loose", static_cast<TCustomDef*>(model.get()));  // owner not an armature
  // Has no owner at all; it is found only because the registered orphanArmature takes it as root
  // below.
  auto* orphan = Named<TJointDef>("Orphan", static_cast<TCustomDef*>(nullptr));
  auto* orphanArmature = Named<TArmatureDef>("OrphanRig", static_cast<TCustomDef*>(model.get()));
  model->AddArmature(orphanArmature);
  orphanArmature->SetRoot(orphan);
  // These two are not owned by the model, so the test frees them itself.
  TOwned<TJointDef> keepLoose(looseRoot);
  TOwned<TArmatureDef> keepElsewhere(elsewhere);
  const struct {
    const TJointDef* Joint;
    const TArmatureDef* Expected;
  } skeletons[] = {
      {nullptr, nullptr},
      {root, other},
      {knee, other},  // not a root: its own armature
      {borrowedRoot, elsewhere},
      {orphan, orphanArmature},  // knows no armature: the one whose root it is
      {looseRoot, nullptr},
  };
  for (const auto& c : skeletons)
    EXPECT_EQ(model->GetArmatureBySkeleton(c.Joint), c.Expected) << (c.Joint ? c.Joint->GetId() : "nil");
  // "Rig" has no root, so it has no joints to find even though "Hip" exists under another
  // armature.
  EXPECT_EQ(armature->FindJointById("Hip"), nullptr);
  EXPECT_EQ(other->FindJointById("Knee"), knee);
}

// Makes a behaviour ref with id AId that points to AReference; the lookups below go by the id, not
// the pointer.
TBehaviourRefDef* RefTo(const std::string& AId, TBehaviourDef* AReference = nullptr) {
  auto* ref = Named<TBehaviourRefDef>(AId);
  ref->SetReference(AReference);
  return ref;
}

TEST(DefTypesModelRegistry, BehavioursAreFoundAndRemovedByTheReferencesId) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TMaterialBehaviourDef* a = model->AddNewMaterialBehaviour();
  a->SetId("a");
  TMaterialBehaviourDef* b = model->AddNewMaterialBehaviour();
  b->SetId("b");
  TMaterialBehaviourDef* twin = model->AddNewMaterialBehaviour();
  // Two behaviours with id "b": lookups and removals take the first one in list order.
  twin->SetId("b");
  // refB points to a but has id "b"; refNone points to a but has an unknown id.
  TOwned<TBehaviourRefDef> refA(RefTo("a")), refB(RefTo("b", a)), refUpper(RefTo("B")), refNone(RefTo("x", a));
  const struct {
    TBehaviourRefDef* Ref;
    TBehaviourDef* Expected;
  } lookups[] = {
      {nullptr, nullptr},
      {refA.get(), a},
      {refB.get(), b},  // by id, not by what the reference points to; the first of two
      {refUpper.get(), nullptr},  // ids compare exactly
      {refNone.get(), nullptr},
  };
  for (const auto& c : lookups) EXPECT_EQ(model->GetBehaviour(c.Ref), c.Expected) << (c.Ref ? c.Ref->GetId() : "nil");

  // A material that shows a behaviour loses the link when the behaviour goes, and keeps the id.
  TMaterialDef* material = New<TMaterialDef>(model.get(), "M");
  // The ref's id comes out as the behaviour's id, "b", as the check after the removals shows.
  TBehaviourRefDef* shown = material->AddMaterialBehaviourRef("Glow", b);
  // Rows run in order on the same list: nullptr, unknown and wrong-case ids remove nothing; the
  // first refB removes b, the second the twin, the third finds nothing.
  const struct {
    TBehaviourRefDef* Ref;
    std::vector<TBehaviourDef*> Left;
  } removals[] = {
      {nullptr, {a, b, twin}},
      {refNone.get(), {a, b, twin}},
      {refUpper.get(), {a, b, twin}},
      {refB.get(), {a, twin}},  // the first "b" only, freed (ASan)
      {refB.get(), {a}},
      {refB.get(), {a}},
  };
  for (const auto& c : removals) {
    model->RemoveBehaviour(c.Ref);
    // Copied into a vector so order and identity are compared at once.
    const std::vector<TBehaviourDef*> left(model->GetBehaviours()->begin(), model->GetBehaviours()->end());
    EXPECT_EQ(left, c.Left) << (c.Ref ? c.Ref->GetId() : "nil");
  }
  EXPECT_EQ(shown->GetReference(), nullptr);
  EXPECT_EQ(shown->GetId(), "b");
  // With the link gone, the material's JSON no longer writes a reference to "b".
  EXPECT_EQ(TakeText(material->ToJSON()).find(R"("Reference":"b")"), std::string::npos);

  // The list owns its items: the same behaviour is listed once, so it is freed once.
  model->AddBehaviour(a);
  // Null is ignored and a is already listed, so the count stays 1.
  model->AddBehaviour(nullptr);
  EXPECT_EQ(model->GetBehaviours()->Count(), 1);
  material->AddMaterialBehaviourRef("Spin", a);
  // Clearing frees a, and the "Spin" ref, whose id is "a", loses its link.
  model->ClearBehaviours();
  EXPECT_EQ(material->GetMaterialBehaviourRef("a")->GetReference(), nullptr);
}

TEST(DefTypesModelRegistry, ControllersAreNumberedAndFoundWithTheirMessages) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TTransformDef* body = AddNode(model.get(), "Body");
  TTransformDef* loose = AddNode(model.get(), "Loose");
  // A miss with the flag true raises even before any controller list exists.
  EXPECT_EQ(MessageOf([&] { model->FindControllerByTransform(body, true); }),
            "controller for transform \"Body\" not found");  // no list yet
  // With the flag false a miss returns null, also with no list.
  EXPECT_EQ(model->FindControllerById("#a", false), nullptr);
  TControllerDef* made[3];
  for (int i = 0; i < 3; ++i) {
    // Ids "a", "b", "c"; only "b" targets the Body node.
    made[i] = Named<TControllerDef>(std::string(1, char('a' + i)), i == 1 ? body : static_cast<TTransformDef*>(nullptr));
    // -1 until added; AddController then sets the position in the list.
    EXPECT_EQ(made[i]->GetIndex(), -1);
    model->AddController(made[i]);
    EXPECT_EQ(made[i]->GetIndex(), i);
  }
  // One leading "#" is dropped and case is ignored, so "#B" finds "b".
  EXPECT_EQ(model->FindControllerById("#B", true), made[1]);
  EXPECT_EQ(model->FindControllerById("C", true), made[2]);
  // Only one "#" is dropped, so "#b" is searched and nothing matches.
  EXPECT_EQ(model->FindControllerById("##b", false), nullptr);
  EXPECT_EQ(MessageOf([&] { model->FindControllerById("#x", true); }), "controller with id \"#x\" not found");
  EXPECT_EQ(model->FindControllerByTransform(body, true), made[1]);
  // With controllers present, the miss message names a mesh instead of a transform.
  EXPECT_EQ(MessageOf([&] { model->FindControllerByTransform(loose, true); }),
            "controller for mesh \"Loose\" not found");
  EXPECT_EQ(model->FindControllerByTransform(loose, false), nullptr);
  std::unique_ptr<TJSONObject> json(made[1]->ToJSON());
  // The target is written as the transform's id; no skin is written as null.
  EXPECT_EQ(json->ToJSON(), R"({"Type":"Quorvel.DefTypes.TControllerDef","Id":"b","Target":"Body","Skin":null})");
}

TEST(DefTypesModelRegistry, SizeCountsControllersAndAnimations) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  // Baseline before either list exists.
  const int64_t empty = model->GetSize();
  TAnimationDef* a = model->AddEmptyAnimation("ab");
  model->AddController(Named<TControllerDef>("c", static_cast<TTransformDef*>(nullptr)));
  // The first animation and controller add the size of each new list object plus the size of its
  // item.
  EXPECT_EQ(model->GetSize() - empty, int64_t(sizeof(TModelDef::TAnimationList)) + a->GetSize() +
                                          int64_t(sizeof(TModelDef::TControllerList)) +
                                          model->GetControllers()->Items(0)->GetSize());
}

TEST(DefTypesModelRegistry, ModelWideNormalsReachEveryChildMeshButNotTheModel) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  // One triangle (0,0,0), (1,0,0), (0,1,0) with texture coordinates; vertex 0 is left at its
  // default.
  auto makeTriangle = [](TMeshDef* AMesh) {
    AMesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                             TVertexFormat::BiNormal, TVertexFormat::Tangent});
    AMesh->CreateIndexSource(TIndexFormat::UInt32);
    TVertexBuffer* vb = AMesh->GetVertexSource();
    vb->SetLength(3);
    vb->SetVertices(1, TPoint3D(1, 0, 0));
    vb->SetVertices(2, TPoint3D(0, 1, 0));
    vb->SetTexCoord0(1, TPointF(1, 0));
    vb->SetTexCoord0(2, TPointF(0, 1));
    TIndexBuffer* ib = AMesh->GetIndexSource();
    ib->SetLength(3);
    for (int i = 0; i < 3; ++i) ib->SetIndices(i, uint32_t(i));
  };
  makeTriangle(model.get());
  auto* child = New<TMeshDef>(model.get());
  makeTriangle(child);
  model->AddMesh(child);
  auto* grandchild = New<TMeshDef>(child);
  makeTriangle(grandchild);
  child->AddMesh(grandchild);

  // Called on the model, the smoothing and tangent passes reach the child and grandchild but leave
  // the model's own vertices at zero.
  model->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
  model->CalcTangentBinormals();
  for (TMeshDef* mesh : {static_cast<TMeshDef*>(child), grandchild}) {
    EXPECT_EQ(mesh->GetVertexSource()->GetNormals(0), TPoint3D(0, 0, -1));
    EXPECT_EQ(mesh->GetVertexSource()->GetTangents(0), TPoint3D(1, 0, 0));
  }
  EXPECT_EQ(model->GetVertexSource()->GetNormals(0), TPoint3D(0, 0, 0));
  EXPECT_EQ(model->GetVertexSource()->GetTangents(0), TPoint3D(0, 0, 0));
  // Likewise one face normal per triangle is made for the grandchild and none for the model.
  model->CalcFaceNormals(true);
  EXPECT_EQ(grandchild->GetFaceNormals().size(), 1u);
  EXPECT_TRUE(model->GetFaceNormals().empty());
}

// An owner-less texture asset imported from a path only, used to register and to probe.
TQuorvelTextureAsset* TextureAsset(const std::string& AOriginal) {
  auto* asset = New<TQuorvelTextureAsset>(nullptr);
  asset->ImportFromStream(AOriginal, nullptr, {});
  return asset;
}

TEST(DefTypesModelRegistry, TextureAssetsAreFoundBySameObjectThenPathThenName) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TOwned<TQuorvelTextureAsset> wood(TextureAsset(R"(C:\tex\wood.png)"));
  TOwned<TQuorvelTextureAsset> stone(TextureAsset("D:/other/stone.png"));
  model->RegisterTextureAsset(wood.get());
  model->RegisterTextureAsset(stone.get());
  // Already registered: not added twice; null is skipped too.
  model->RegisterTextureAsset(wood.get());  // exists: not twice
  model->RegisterTextureAsset(nullptr);
  EXPECT_EQ(model->GetTextureAssets().size(), 2u);
  TOwned<TObject> notAnAsset(New<TObject>());
  // Registering an object that is not a texture asset raises, while the lookup below returns null
  // for it.
  EXPECT_THROW(model->RegisterTextureAsset(notAnAsset.get()), EInvalidCast);

  struct TCase {
    const char* Original;
    TQuorvelTextureAsset* Found;
    bool Exists;
  };
  // Each probe is a new object, so matching goes by the normalized path, then by the file name,
  // with case kept.
  const TCase cases[] = {
      {"C:/tex/wood.png", wood.get(), true},    // same path in other separators; exact test by name
      {R"(C:\\tex\\wood.png)", wood.get(), true},  // doubled separators count once
      {"E:/elsewhere/wood.png", wood.get(), true},  // the file name
      {R"(C:\tex\Wood.png)", nullptr, false},  // case counts
      {"stone.png", stone.get(), true},
      {"brick.png", nullptr, false},
  };
  for (const TCase& c : cases) {
    TOwned<TQuorvelTextureAsset> probe(TextureAsset(c.Original));
    EXPECT_EQ(model->TryGetTextureAsset(probe.get()), c.Found) << c.Original;
    EXPECT_EQ(model->TextureAssetExists(probe.get()), c.Exists) << c.Original;
  }
  EXPECT_EQ(model->TryGetTextureAsset(notAnAsset.get()), nullptr);
  model->ClearTextureAssets();  // none standalone: both stay the test's
  EXPECT_TRUE(model->GetTextureAssets().empty());
}

TEST(DefTypesModelRegistry, FreeingTheModelFreesStandaloneAssetsOnly) {
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  // An asset made inside the package, so the package owns it.
  auto* inPackage = package->GetGroup(1)->AddEmptyAsset(TGUID::NewGuid())->As<TQuorvelTextureAsset>();
  inPackage->ImportFromStream("pkg.png", nullptr, {});
  {
    // A model tied to the package: it frees only the assets that are stand-alone.
    TOwned<TModelDef> model(New<TModelDef>(nullptr, package.get()));
    model->RegisterTextureAsset(inPackage);
    auto* standalone = New<TQuorvelTextureAsset>(nullptr);
    standalone->ImportFromCachedBitmap("own.png", New<TBitmap>(1, 1));
    model->RegisterTextureAsset(standalone);
  }  // ASan reports a leak of the standalone asset or a free of the package's
  // After the model is gone, the package still holds its asset unchanged.
  EXPECT_EQ(package->GetGroup(1)->GetAsset(0), inPackage);
  EXPECT_EQ(inPackage->GetFilename(), "pkg.png");
}

TEST(DefTypesModelRegistry, ClearedStandaloneAssetsAreLetGoByTheTexturesThatOwnedThem) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TMaterialDef* material = New<TMaterialDef>(model.get(), "M");
  auto* texture = New<TTextureDef>(material, TColorChannelDef::Diffuse);
  material->AddTexture(texture);
  // The texture owns its asset; setting the ref makes the asset stand-alone and registered with
  // the model.
  texture->SetIsAssetOwner(true);
  auto* owned = New<TQuorvelTextureAsset>(nullptr);
  owned->ImportFromStream("own.png", nullptr, {});
  texture->SetAssetRef(owned);  // stand-alone now: the model frees it
  TOwned<TQuorvelTextureAsset> shared(TextureAsset("shared.png"));
  // A non-owning texture: the shared asset is registered too, giving two.
  TTextureDef* borrower = material->AddTexture(TColorChannelDef::Normal, shared.get(), false);
  ASSERT_TRUE(owned->GetIsStandalone());
  ASSERT_EQ(model->GetTextureAssets().size(), 2u);

  // Frees the stand-alone asset and clears the ref of the texture that owned it.
  model->ClearTextureAssets();
  EXPECT_TRUE(model->GetTextureAssets().empty());
  EXPECT_EQ(texture->GetAssetRef(), nullptr);
  EXPECT_EQ(borrower->GetAssetRef(), shared.get());  // not stand-alone: untouched
  material->ClearTextures();  // the owner frees nothing more (ASan)
  EXPECT_EQ(shared->GetFilename(), "shared.png");
}

// A stand-alone asset that counts how often one of its kind is freed.
class TFreeCountedAsset : public TQuorvelTextureAsset {
public:
  // Reset before each case; the destructor counts every free of this type.
  static inline int Freed = 0;
  using TQuorvelTextureAsset::TQuorvelTextureAsset;
  ~TFreeCountedAsset() override { ++Freed; }
};

// A model whose material (made for it) has a texture that owns a stand-alone asset: the model
// frees the asset, and every texture showing it lets go of it first, wherever the material is
// by then. Each road ends with everything freed; the asset must have gone exactly once (ASan
// reports a second free or a texture touching it afterwards).
TEST(DefTypesModelRegistry, AStandaloneAssetIsFreedOnceWhereverItsMaterialWent) {
  // Members are destroyed in reverse order: Other, then Model, unless a case resets one earlier.
  struct TSetUp {
    TOwned<TModelDef> Model{New<TModelDef>(nullptr, nullptr)};
    TOwned<TModelDef> Other{New<TModelDef>(nullptr, nullptr)};
    TMaterialDef* Material = nullptr;
    TTextureDef* Texture = nullptr;
    // AId empty: a material never entered in the dictionary.
    void Make(const std::string& AId, TMaterialDef* ALayered = nullptr) {
      // A material owned by Model; with an id it enters Model's dictionary.
      Material = New<TMaterialDef>(Model.get(), AId);
      if (ALayered) ALayered->AddLayeredMaterial(Material);
      Texture = New<TTextureDef>(Material, TColorChannelDef::Diffuse);
      Material->AddTexture(Texture);
      Texture->SetIsAssetOwner(true);
      auto* asset = New<TFreeCountedAsset>(nullptr);
      asset->ImportFromStream("own.png", nullptr, {});
      Texture->SetAssetRef(asset);
      // On failure this returns from Make only, leaving the case to run on.
      ASSERT_TRUE(asset->GetIsStandalone());
    }
  };
  struct TCase {
    const char* Name;
    std::function<void(TSetUp&)> Run;
  };
  const TCase cases[] = {
      {"extracted, assets cleared, material freed",
       [](TSetUp& s) {
         s.Make("M");
         // The extracted material is freed at the end of the lambda, after the assets are cleared
         // but before the model.
         TOwned<TMaterialDef> taken(s.Model->ExtractMaterial("M"));
         s.Model->ClearTextureAssets();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
       }},
      {"extracted, model freed, material freed",
       [](TSetUp& s) {
         s.Make("M");
         TOwned<TMaterialDef> taken(s.Model->ExtractMaterial("M"));
         // The model goes first: the texture lets go of the asset and the material forgets its
         // model, so its JSON writes an empty "Model".
         s.Model.reset();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
         EXPECT_EQ(taken->GetModel(), nullptr);
         EXPECT_NE(TakeText(taken->ToJSON()).find(R"("Model":"")"), std::string::npos);
       }},
      {"extracted, handed to a group, material freed",
       [](TSetUp& s) {
         s.Make("M");
         TOwned<TMaterialDef> taken(s.Model->ExtractMaterial("M"));
         // Detach removes the asset from the model's list without freeing it; this TOwned frees
         // it, counting once.
         TOwned<TObject> asset(static_cast<TObject*>(s.Texture->GetAssetRef()));
         s.Model->DetachTextureAsset(asset.get());  // the group frees it now
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
         EXPECT_TRUE(s.Model->GetTextureAssets().empty());
       }},
      {"entered in another model, assets cleared",
       [](TSetUp& s) {
         s.Make("M");
         // Entered in Other too, but Model still frees the asset when cleared.
         s.Other->AddMaterial("M", s.Material);
         s.Model->ClearTextureAssets();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
         s.Other.reset();
       }},
      {"entered in another model that outlives it",
       [](TSetUp& s) {
         s.Make("M");
         s.Other->AddMaterial("M", s.Material);
         // Model goes while Other still holds the material; the material's model pointer is
         // cleared.
         s.Model.reset();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
         EXPECT_EQ(s.Material->GetModel(), nullptr);
       }},
      {"without id, assets cleared, material freed",
       [](TSetUp& s) {
         s.Make("");
         // No id means no dictionary entry, so the test frees the material itself.
         TOwned<TMaterialDef> own(s.Material);
         s.Model->ClearTextureAssets();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
       }},
      {"sub-material without id, assets cleared",
       [](TSetUp& s) {
         auto* layered = New<TMaterialDef>(s.Model.get(), "L");
         layered->SetKind(TMaterialDefKind::mkLayered);
         // The sub-material has no id but is held by the layered material L.
         s.Make("", layered);
         s.Model->ClearTextureAssets();
         EXPECT_EQ(s.Texture->GetAssetRef(), nullptr);
       }},
      {"extracted and freed before the model",
       [](TSetUp& s) {
         s.Make("M");
         // Freeing the extracted material does not free the asset; the model does when s goes.
         Free(s.Model->ExtractMaterial("M"));
         EXPECT_EQ(TFreeCountedAsset::Freed, 0);  // the model's to free
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFreeCountedAsset::Freed = 0;
    {
      TSetUp s;
      // s is destroyed at the end of this block, before the count is checked.
      c.Run(s);
    }
    EXPECT_EQ(TFreeCountedAsset::Freed, 1);
  }
}

// Maps the bitmap for reading, takes the top-left pixel and unmaps; a failed map is recorded by
// the check.
TAlphaColor PixelOf(TBitmap* ABitmap) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(0, 0);
  ABitmap->Unmap(data);
  return c;
}

TEST(DefTypesModelRegistry, BitmapCacheRoundTripKeepsThePixels) {
  TOwned<TModelDef> source(New<TModelDef>(nullptr, nullptr));
  auto* bitmap = New<TBitmap>(2, 2);
  bitmap->Clear(claTeal);
  auto* asset = New<TQuorvelTextureAsset>(nullptr);
  asset->ImportFromCachedBitmap(R"(C:\tex\teal.png)", bitmap);
  source->RegisterTextureAsset(asset);

  TOwned<TModelDef> target(New<TModelDef>(nullptr, nullptr));
  {
    TOwned<TQuorvelBitmapCache> cache(New<TQuorvelBitmapCache>());
    // The stale entry is dropped by the request, so exactly one entry follows.
    cache->AddEntry();  // cleared by the request
    source->RequestBitmapCache(cache.get());
    ASSERT_EQ(cache->Count(), 1);
    // The entry only refers to the asset's bitmap; the pointer is the same.
    EXPECT_TRUE(cache->GetEntry(0)->GetIsOnlyRef());
    EXPECT_EQ(cache->GetEntry(0)->GetBitmap(), bitmap);
    EXPECT_EQ(cache->GetEntry(0)->GetFilename(), R"(C:\tex\teal.png)");
    // A reference entry cannot hand over a bitmap it does not own: the new asset gets a copy.
    target->ApplyBitmapCache(cache.get());

    // An owning entry hands its bitmap over and becomes a reference.
    TQuorvelBitmapCacheEntry* owned = cache->AddEntry();
    owned->SetFilename("red.png");
    // A new entry owns its bitmap, here set to 1x1 red.
    owned->GetBitmap()->SetSize(1, 1);
    owned->GetBitmap()->Clear(claRed);
    TBitmap* handed = owned->GetBitmap();
    TOwned<TModelDef> third(New<TModelDef>(nullptr, nullptr));
    // third gets two assets: a copy for the reference entry and, for the owning entry, its own
    // bitmap.
    third->ApplyBitmapCache(cache.get());
    EXPECT_TRUE(owned->GetIsOnlyRef());
    ASSERT_EQ(third->GetTextureAssets().size(), 2u);
    EXPECT_EQ(third->GetTextureAssets()[1]->GetBitmap(), handed);
  }  // the cache goes; the assets keep their bitmaps
  ASSERT_EQ(target->GetTextureAssets().size(), 1u);
  TQuorvelTextureAsset* copy = target->GetTextureAssets()[0];
  EXPECT_TRUE(copy->GetIsStandalone());
  // The copy keeps the file name part of the path and its extension.
  EXPECT_EQ(copy->GetFilename(), "teal.png");
  EXPECT_EQ(copy->GetExtension(), ".png");
  EXPECT_EQ(PixelOf(copy->GetBitmap()), claTeal);
  // Freeing the source frees the original bitmap; the copy is separate, so the pixel stays teal.
  source.reset();  // frees the original bitmap; the copy stays
  EXPECT_EQ(PixelOf(copy->GetBitmap()), claTeal);
  // Resetting an empty holder again is a no-op.
  source.reset();
  // A null cache is accepted by both calls.
  target->RequestBitmapCache(nullptr);
  target->ApplyBitmapCache(nullptr);
}

// A cache kept after the model it was requested from goes (a reload that frees the old model
// first) refers to nothing: applied to another model it gives empty images, never freed pixels;
// so does an entry whose bitmap it handed to an asset that is then freed.
TEST(DefTypesModelRegistry, ABitmapCacheOutlivingItsBitmapsRefersToNothing) {
  TOwned<TQuorvelBitmapCache> cache(New<TQuorvelBitmapCache>());
  {
    TOwned<TModelDef> source(New<TModelDef>(nullptr, nullptr));
    auto* asset = New<TQuorvelTextureAsset>(nullptr);
    asset->ImportFromCachedBitmap("teal.png", New<TBitmap>(2, 2));
    source->RegisterTextureAsset(asset);
    source->RequestBitmapCache(cache.get());
    ASSERT_NE(cache->GetEntry(0)->GetBitmap(), nullptr);
    // An owning entry whose bitmap is handed to taker's asset, then freed with taker at scope end.
    TQuorvelBitmapCacheEntry* handed = cache->AddEntry();
    handed->SetFilename("red.png");
    handed->GetBitmap()->SetSize(1, 1);
    TOwned<TModelDef> taker(New<TModelDef>(nullptr, nullptr));
    taker->ApplyBitmapCache(cache.get());
    EXPECT_TRUE(handed->GetIsOnlyRef());
  }
  ASSERT_EQ(cache->Count(), 2);
  // With the source and the taker gone, both entries now hold null bitmaps.
  for (int i = 0; i < cache->Count(); ++i) EXPECT_EQ(cache->GetEntry(i)->GetBitmap(), nullptr) << i;
  TOwned<TModelDef> target(New<TModelDef>(nullptr, nullptr));
  target->ApplyBitmapCache(cache.get());
  // An asset is still made per entry, each with no bitmap or an empty one.
  ASSERT_EQ(target->GetTextureAssets().size(), 2u);
  for (TQuorvelTextureAsset* asset : target->GetTextureAssets())
    EXPECT_TRUE(!asset->GetBitmap() || asset->GetBitmap()->IsEmpty());
  TOwned<TQuorvelBitmapCache> copy(New<TQuorvelBitmapCache>());
  // Assign copies the entries, bitmap-less ones included.
  copy->Assign(cache.get());
  EXPECT_EQ(copy->Count(), 2);
}

}  // namespace
}  // namespace quorvel
