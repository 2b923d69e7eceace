// Lights and cameras of a model through writing and reading: in the node tree, listed outside
// it, and below listed ones; with empty ids and ids that several of them share. Each trip must
// bring back the same lights and cameras (no second one made, none lost, none taken for
// another), so that write, read, write gives the same text. Generated models add materials
// with textures (with and without image), samplers, shaders, extensions and behaviours,
// metadata and animations with stages: the first write reads back to itself, counts unchanged.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/defs/DefTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

TOwned<TModelDef> ReadModel(const std::string& AText) {
  TOwned<TModelDef> model(New<TModelDef>());
  model->FromJSON(ParseObject(AText).get());
  return model;
}

std::string WriteModel(const TModelDef* AModel) { return TakeText(AModel->ToJSON()); }

int32_t LightCount(const TModelDef* AModel) { return AModel->GetLights() ? AModel->GetLights()->Count() : 0; }
int32_t CameraCount(const TModelDef* AModel) { return AModel->GetCameras() ? AModel->GetCameras()->Count() : 0; }

// Where two texts part, with some text around it.
std::string WhereTheyPart(const std::string& A, const std::string& B) {
  size_t i = 0;
  while (i < A.size() && i < B.size() && A[i] == B[i]) ++i;
  const size_t from = i < 100 ? 0 : i - 100;
  return "\n  first:  ..." + A.substr(from, 240) + "\n  second: ..." + B.substr(from, 240);
}

// Three trips through the text: the counts stay, and the text stays from the first write on.
void ExpectStableTrips(const TModelDef* AModel, int32_t ALights, int32_t ACameras) {
  EXPECT_EQ(LightCount(AModel), ALights);
  EXPECT_EQ(CameraCount(AModel), ACameras);
  const std::string first = WriteModel(AModel);
  std::string written = first;
  for (int trip = 1; trip <= 3; ++trip) {
    TOwned<TModelDef> again = ReadModel(written);
    EXPECT_EQ(LightCount(again.get()), ALights) << "trip " << trip;
    EXPECT_EQ(CameraCount(again.get()), ACameras) << "trip " << trip;
    const std::string next = WriteModel(again.get());
    ASSERT_TRUE(next == written) << "trip " << trip << WhereTheyPart(written, next);
    written = next;
  }
}

template <class T>
T* AddNamed(TTransformDef* AParent, const std::string& AId) {
  auto* node = New<T>(static_cast<TCustomDef*>(AParent));
  node->SetId(AId);
  AParent->AddChild(node);
  return node;
}

TEST(ModelLightsRoundTrip, EachLightAndCameraComesBackOnce) {
  // The shapes that once gained or lost one on every trip, built as an importer would.
  struct TCase {
    const char* Name;
    void (*Build)(TModelDef*);
    int32_t Lights, Cameras;
  };
  const TCase cases[] = {
      {"tree light and camera without id",
       [](TModelDef* m) {
         TTransformDef* rig = AddNamed<TTransformDef>(m, "Rig");
         AddNamed<TLightDef>(rig, "");
         AddNamed<TCameraDef>(rig, "");
       },
       1, 1},
      {"listed light sharing its id with a tree light",
       [](TModelDef* m) {
         AddNamed<TLightDef>(m, "Lamp")->SetIntensity(3);
         New<TLightDef>(m)->SetId("Lamp");
       },
       2, 0},
      {"listed light made before the tree light it shares its id with",
       [](TModelDef* m) {
         auto* listed = New<TLightDef>(m);
         listed->SetId("Lamp");
         listed->SetIntensity(7);
         TTransformDef* rig = AddNamed<TTransformDef>(m, "Rig");
         AddNamed<TLightDef>(rig, "Lamp")->SetIntensity(3);
       },
       2, 0},
      {"two tree lights with one id, listed in the other order",
       [](TModelDef* m) {
         TLightDef* first = AddNamed<TLightDef>(m, "Lamp");
         TLightDef* second = AddNamed<TLightDef>(AddNamed<TTransformDef>(m, "Rig"), "Lamp");
         first->SetIntensity(1);
         second->SetIntensity(2);
         m->ExtractLight(first);
         m->AddLight(first);  // now listed after the second
       },
       2, 0},
      {"listed light sharing its id with one below another listed light",
       [](TModelDef* m) {
         auto* rig = New<TLightDef>(m);
         rig->SetId("Rig");
         AddNamed<TLightDef>(rig, "Lamp")->SetIntensity(3);
         auto* lamp = New<TLightDef>(m);
         lamp->SetId("Lamp");
       },
       3, 0},
      {"tree camera without id whose owner comes later",
       [](TModelDef* m) {
         TTransformDef* rig = AddNamed<TTransformDef>(m, "Rig");
         TTransformDef* later = AddNamed<TTransformDef>(m, "Later");
         auto* eye = New<TCameraDef>(static_cast<TCustomDef*>(later));
         rig->AddChild(eye);  // written before its owner
       },
       0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TModelDef> model(New<TModelDef>());
    model->SetId("Scene");
    c.Build(model.get());
    ExpectStableTrips(model.get(), c.Lights, c.Cameras);
  }
}

TEST(ModelLightsRoundTrip, ATreeCameraWithoutIdFindsItsOwnerAgain) {
  TOwned<TModelDef> model(New<TModelDef>());
  TTransformDef* rig = AddNamed<TTransformDef>(model.get(), "Rig");
  AddNamed<TCameraDef>(rig, "");
  TOwned<TModelDef> back = ReadModel(WriteModel(model.get()));
  ASSERT_EQ(CameraCount(back.get()), 1);
  EXPECT_EQ(back->GetCamera(0)->GetOwnerRef(), back->FindChildById("Rig", false));
}

// An editor moves a subtree to another model, keeps it out of the tree, or puts it back after
// the model it came from is gone: the light or camera below it follows it, in the lists and in
// the file, and is freed once (ASan reports a read of a freed one or a second free).
template <class T>
void CheckFollowsItsNode() {
  SCOPED_TRACE(T::StaticClass()->ClassName());
  constexpr bool IsLight = std::is_same_v<T, TLightDef>;
  auto count = [](const TModelDef* AModel) { return IsLight ? LightCount(AModel) : CameraCount(AModel); };
  auto listed = [](const TModelDef* AModel) -> const TTransformDef* {
    if constexpr (IsLight) return AModel->GetLight(0);
    else return AModel->GetCamera(0);
  };
  struct TScene {
    TOwned<TModelDef> A{New<TModelDef>()}, B{New<TModelDef>()};
    TTransformDef* Rig;
    T* Item;
    TScene() {
      A->SetId("A");
      B->SetId("B");
      Rig = AddNamed<TTransformDef>(A.get(), "Rig");
      Item = AddNamed<T>(Rig, "Lamp");
      AddNamed<TTransformDef>(A.get(), "Tail");
    }
  };
  const std::string owned = R"("Id":"Rig","Owner":"B")";
  {
    SCOPED_TRACE("moved to another model, which is written after the first is freed");
    TScene s;
    s.B->AddChild(s.A->ExtractChild(s.Rig));
    EXPECT_EQ(count(s.A.get()), 0);
    EXPECT_EQ(listed(s.B.get()), s.Item);
    EXPECT_EQ(WriteModel(s.A.get()).find("Lamp"), std::string::npos);
    s.A.reset();
    const std::string text = WriteModel(s.B.get());
    EXPECT_NE(text.find(owned), std::string::npos) << text;
    ExpectStableTrips(s.B.get(), IsLight ? 1 : 0, IsLight ? 0 : 1);
  }
  {
    SCOPED_TRACE("kept out of the tree, freed after its model");
    TScene s;
    TOwned<TTransformDef> rig(s.A->ExtractChild(s.Rig));
    EXPECT_EQ(count(s.A.get()), 0);
    EXPECT_EQ(WriteModel(s.A.get()).find("Lamp"), std::string::npos);
    ExpectStableTrips(s.A.get(), 0, 0);
    s.A.reset();
    EXPECT_NE(TakeText(rig->ToJSON()).find("Lamp"), std::string::npos);
  }
  {
    SCOPED_TRACE("put back after its first model was freed");
    TScene s;
    TOwned<TTransformDef> rig(s.A->ExtractChild(s.Rig));
    s.A.reset();
    s.B->AddChild(rig.release());
    EXPECT_EQ(listed(s.B.get()), s.Item);
    const std::string text = WriteModel(s.B.get());
    EXPECT_NE(text.find(owned), std::string::npos) << text;
    ExpectStableTrips(s.B.get(), IsLight ? 1 : 0, IsLight ? 0 : 1);
  }
  {
    SCOPED_TRACE("moved below another node of its model");
    TScene s;
    TTransformDef* tail = s.A->FindChildById("Tail", true);
    tail->AddChild(s.Rig);
    EXPECT_EQ(s.A->GetChildren()->Count(), 1);
    EXPECT_EQ(s.Rig->GetOwnerRef(), tail);
    EXPECT_EQ(listed(s.A.get()), s.Item);
    ExpectStableTrips(s.A.get(), IsLight ? 1 : 0, IsLight ? 0 : 1);
    // Below itself it would hang without end.
    EXPECT_THROW(s.Item->AddChild(tail), Exception);
    EXPECT_EQ(s.Item->ChildCount(), 0);
    EXPECT_EQ(s.A->GetChildren()->Items(0), tail);
  }
}

TEST(ModelLightsRoundTrip, LightsAndCamerasFollowTheirNode) {
  CheckFollowsItsNode<TLightDef>();
  CheckFollowsItsNode<TCameraDef>();
}

// Older files listed every light of the tree, also one without id, and lights below a listed
// light; they keep reading as they did.
TEST(ModelLightsRoundTrip, OlderFilesReadAsBefore) {
  struct TCase {
    const char* Text;
    int32_t Lights;
  };
  const TCase cases[] = {
      {R"({"Children":[{"Type":"Quorvel.DefTypes.TLightDef","Id":"Lamp"}],"Lights":[{"Id":"Lamp"}]})", 1},
      // Nothing tells a listed light without id from the tree's: it is one more.
      {R"({"Children":[{"Type":"Quorvel.DefTypes.TLightDef"}],"Lights":[{"Id":""}]})", 2},
      {R"({"Lights":[{"Id":"Rig","Children":[{"Type":"Quorvel.DefTypes.TLightDef","Id":"Lamp","Owner":"Rig"}]},)"
       R"({"Id":"Lamp","Owner":"Rig"}]})",
       2},
  };
  for (const TCase& c : cases) {
    TOwned<TModelDef> model = ReadModel(c.Text);
    EXPECT_EQ(LightCount(model.get()), c.Lights) << c.Text;
  }
}

// ---- generated models ----

// Builds a model from a seed: a node tree with meshes, lights and cameras at any depth, lights
// and cameras listed outside the tree (some carrying children), ids drawn from a few that
// repeat or are empty, an armature with a skinned controller, an animation whose stages name
// nodes and carry tracks, materials that meshes show, and metadata.
class TModelGenerator {
public:
  explicit TModelGenerator(uint32_t ASeed) : FRandom(ASeed) {}

  TOwned<TModelDef> Make() {
    TOwned<TModelDef> model(New<TModelDef>());
    model->SetId("Generated");
    FModel = model.get();
    FNodes.assign(1, model.get());
    const int nodes = Pick(4, 24);
    for (int i = 0; i < nodes; ++i) AddTreeNode();
    const int loose = Pick(0, 4);
    for (int i = 0; i < loose; ++i) AddLooseNode();
    AddSkin();
    AddStages();
    AddMaterials();
    AddMetaData();
    return model;
  }

private:
  int Pick(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRandom); }
  std::string Id() {
    static const char* ids[] = {"", "", "Lamp", "Eye", "Shared", "Rig"};
    const std::string id = ids[Pick(0, 5)];
    // Now and then one of its own, so that most nodes stay apart.
    return Pick(0, 2) == 0 ? id + std::to_string(++FNumber) : id;
  }

  TTransformDef* MakeNode(TTransformDef* AParent) {
    switch (Pick(0, 4)) {
      case 0: return New<TLightDef>(static_cast<TCustomDef*>(AParent));
      case 1: return New<TCameraDef>(static_cast<TCustomDef*>(AParent));
      case 2: return New<TMeshDef>(static_cast<TCustomDef*>(AParent));
      default: return New<TTransformDef>(static_cast<TCustomDef*>(AParent));
    }
  }

  void AddTreeNode() {
    TTransformDef* parent = FNodes[size_t(Pick(0, int(FNodes.size()) - 1))];
    TTransformDef* node = MakeNode(parent);
    node->SetId(Id());
    if (auto* light = dynamic_cast<TLightDef*>(node)) light->SetIntensity(float(Pick(1, 9)));
    if (auto* camera = dynamic_cast<TCameraDef*>(node)) camera->SetFOV(float(Pick(10, 90)));
    parent->AddChild(node);
    FNodes.push_back(node);
    if (auto* mesh = dynamic_cast<TMeshDef*>(node); mesh && !FTarget) FTarget = mesh;
  }

  // A light or camera of the lists only, sometimes with a light, camera or node below it.
  void AddLooseNode() {
    TTransformDef* loose = Pick(0, 1) ? static_cast<TTransformDef*>(New<TLightDef>(FModel))
                                      : static_cast<TTransformDef*>(New<TCameraDef>(FModel));
    loose->SetId(Id());
    if (auto* light = dynamic_cast<TLightDef*>(loose)) light->SetIntensity(float(Pick(10, 19)));
    const int below = Pick(0, 2);
    for (int i = 0; i < below; ++i) {
      TTransformDef* child = MakeNode(loose);
      child->SetId(Id());
      loose->AddChild(child);
    }
  }

  void AddSkin() {
    if (!FTarget || FTarget->GetId().empty()) return;
    auto* armature = New<TArmatureDef>(static_cast<TCustomDef*>(FModel));
    armature->SetId("Armature");
    FModel->AddArmature(armature);
    auto* hip = New<TJointDef>(static_cast<TCustomDef*>(armature));
    hip->SetId("Hip");
    armature->SetRoot(hip);
    auto* knee = New<TJointDef>(static_cast<TCustomDef*>(armature));
    knee->SetId("Knee");
    knee->SetParent(hip);
    hip->AddJoint(knee);
    AddSkinnedController(FModel, armature, FTarget, knee, hip);
  }

  void AddStages() {
    TAnimationDef* animation = FModel->AddEmptyAnimation("Walk");
    const int stages = Pick(0, 3);
    for (int i = 0; i < stages; ++i) {
      auto* stage = New<TAnimationStageDef>(animation);
      TTransformDef* node = FNodes[size_t(Pick(1, int(FNodes.size()) - 1))];
      // A stage names its node by id: only a node with an id of its own is found again.
      stage->SetId("Stage" + std::to_string(i));
      if (!node->GetId().empty() && FModel->FindDefById(node->GetId()) == node) stage->SetReference(node);
      animation->AddStage(stage);
      if (Pick(0, 1)) {
        auto* move = New<TPoint3DInterpolatorDef>(stage);
        move->SetId("Move" + std::to_string(i));
        move->SetPath("Position");
        move->SetDuration(float(Pick(1, 4)));
        for (int k = 0; k < Pick(1, 3); ++k)
          move->AddKey(float(k), TPoint3D(float(k), float(Pick(0, 9)), 0.5f), TInterpolationType::Linear);
        stage->AddInterpolator(move);
      }
    }
  }

  // Materials (layered ones with sub-materials) with textures with and without an image,
  // sampler settings, shaders, extensions and behaviour references; meshes of the tree show
  // some of them.
  void AddMaterials() {
    std::vector<TMaterialBehaviourDef*> behaviours;
    for (int i = 0; i < Pick(0, 2); ++i) {
      TMaterialBehaviourDef* b = FModel->AddNewMaterialBehaviour();
      b->SetId("Behaviour" + std::to_string(i));
      b->SetPrefabClass("TGlow");
      b->GetProperties()->Add("Strength", TValue::From(double(Pick(1, 9)) / 4));
      behaviours.push_back(b);
    }
    std::vector<TMaterialDef*> materials;
    const int count = Pick(0, 4);
    for (int i = 0; i < count; ++i) {
      auto* m = New<TMaterialDef>(FModel, "Material" + std::to_string(i));
      m->SetKind(static_cast<TMaterialDefKind>(Pick(0, 10)));
      if (m->GetKind() == TMaterialDefKind::mkLayered)
        m->AddLayeredMaterial(New<TMaterialDef>(FModel, "Sub" + std::to_string(i)));
      m->SetTypeName("Quorvel.Material.Default.TQuorvelDefaultMaterialSource");
      m->SetDiffuse(TAlphaColorF(float(Pick(0, 4)) / 4, 0.5f, 0.25f, 1));
      m->SetUseVertexColor(Pick(0, 1) == 1);
      for (int t = 0; t < Pick(0, 3); ++t) {
        TTextureDef* texture = m->AddTexture(static_cast<TColorChannelDef>(Pick(0, 17)), nullptr, false);
        if (Pick(0, 1)) {
          TBitmap* bitmap = New<TBitmap>(2, 2);
          bitmap->Clear(TAlphaColor(0xFF102030u + uint32_t(Pick(0, 200))));
          auto* asset = New<TQuorvelTextureAsset>(nullptr);
          asset->ImportFromCachedBitmap("image" + std::to_string(++FNumber) + ".png", bitmap);
          texture->SetIsAssetOwner(true);
          texture->SetAssetRef(asset);
        }
        texture->GetSampler()->SetWrapS(Pick(0, 1) ? TQuorvelTextureWrap::Repeated : TQuorvelTextureWrap::ClampToEdge);
        texture->GetSampler()->SetMinFilter(Pick(0, 1) ? TTextureFilter::Nearest : TTextureFilter::Linear);
        texture->SetTiling(TPointF(float(Pick(1, 3)), 1));
      }
      if (Pick(0, 1))
        m->AddShader("PixelShader", TContextShaderKindEx::PixelShader, "void main() {\n  // kept\n}",
                     TShaderLanguage::GLSL);
      if (Pick(0, 1)) m->AddExtension("Shading")->GetProperties()->Add("Shadows", TValue::From(true));
      if (!behaviours.empty() && Pick(0, 1))
        m->AddMaterialBehaviourRef("Shown", behaviours[size_t(Pick(0, int(behaviours.size()) - 1))]);
      materials.push_back(m);
    }
    if (materials.empty()) return;
    for (TTransformDef* node : FNodes)
      if (auto* mesh = dynamic_cast<TMeshDef*>(node); mesh && node != FModel && Pick(0, 1))
        mesh->SetMaterialReference(materials[size_t(Pick(0, int(materials.size()) - 1))]);
  }

  void AddMetaData() {
    TModelMetaDef* meta = FModel->GetMetaData();
    if (Pick(0, 1)) meta->SetTitle("Generated " + std::to_string(Pick(0, 9)));
    if (Pick(0, 1)) meta->SetPolygons(Pick(0, 5000));
    if (Pick(0, 1)) meta->SetMobileSuitable(Pick(0, 1) == 1);
    if (Pick(0, 1)) meta->SetTagAsFloat("Scale", double(Pick(1, 8)) / 8);
  }

  std::mt19937 FRandom;
  TModelDef* FModel = nullptr;
  std::vector<TTransformDef*> FNodes;
  TMeshDef* FTarget = nullptr;
  int FNumber = 0;
};

// What a model holds besides its tree, counted.
struct TModelCounts {
  int32_t Materials = 0, Textures = 0, WithImage = 0, Shaders = 0, BehaviourRefs = 0, Behaviours = 0,
          Animations = 0, Stages = 0, Interpolators = 0, Tags = 0, MeshesWithMaterial = 0;
  friend bool operator==(const TModelCounts&, const TModelCounts&) = default;

  explicit TModelCounts(const TModelDef* AModel) {
    for (const auto& pair : AModel->GetMaterials()) {
      ++Materials;
      if (const auto* textures = pair.Value->GetTextures())
        for (const TTextureDef* t : *textures) {
          ++Textures;
          WithImage += t->GetAssetRef() != nullptr;
        }
      if (pair.Value->GetShaders()) Shaders += pair.Value->GetShaders()->Count();
      if (pair.Value->GetBehaviourRefs())
        for (const TBehaviourRefDef* ref : *pair.Value->GetBehaviourRefs()) BehaviourRefs += ref->GetReference() != nullptr;
    }
    if (AModel->GetBehaviours()) Behaviours = AModel->GetBehaviours()->Count();
    if (AModel->GetAnimations())
      for (const TAnimationDef* a : *AModel->GetAnimations()) {
        ++Animations;
        if (a->GetStages())
          for (const TAnimationStageDef* stage : *a->GetStages()) {
            ++Stages;
            Interpolators += stage->GetInterpolators() ? stage->GetInterpolators()->Count() : 0;
          }
      }
    Tags = AModel->GetMetaData()->Tags().Count();
    AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      auto* mesh = dynamic_cast<TMeshDef*>(AChild);
      MeshesWithMaterial += mesh && mesh->GetMaterial() && mesh->GetMaterial()->GetReference();
      return true;
    });
  }
};

std::ostream& operator<<(std::ostream& AOut, const TModelCounts& C) {
  return AOut << "materials " << C.Materials << ", textures " << C.Textures << " (" << C.WithImage
              << " with image), shaders " << C.Shaders << ", behaviour refs " << C.BehaviourRefs << ", behaviours "
              << C.Behaviours << ", animations " << C.Animations << ", stages " << C.Stages << ", interpolators "
              << C.Interpolators << ", tags " << C.Tags << ", meshes with material " << C.MeshesWithMaterial;
}

TEST(ModelLightsRoundTrip, GeneratedModelsWriteWhatTheyRead) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TOwned<TModelDef> model = TModelGenerator(seed).Make();
    ExpectStableTrips(model.get(), LightCount(model.get()), CameraCount(model.get()));
    const TModelCounts counts(model.get());
    TOwned<TModelDef> back = ReadModel(WriteModel(model.get()));
    EXPECT_EQ(TModelCounts(back.get()), counts);
    if (HasFailure()) break;  // one seed tells the story
  }
}

}  // namespace
}  // namespace quorvel
