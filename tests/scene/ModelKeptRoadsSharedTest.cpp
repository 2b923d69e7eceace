// A model that shares its definition (with a copy made by Duplicate, or with the other models
// of its package) and is kept after an edit goes on with a definition of its own. The other
// holder goes on showing, keeping and saving what it showed. The edited model keeps all it
// had: its skin, its joints and its animations. What the keep keeps of a skinned model's pose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui/Dialogs.h"
#include "framework/gui3d/Animation.h"
#include "framework/rtl/Finally.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/Joint.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Group.h"
#include "lib/scene/Model.h"
#include "tests/animation/StripRig.h"
#include "tests/scene/KeepRoadSupport.h"

namespace quorvel {
namespace model_kept_shared_test {

namespace fs = std::filesystem;

using testkit::EachMesh;
using testkit::KeepByTheReadmeRoad;
using testkit::MaterialOf;

const TAlphaColorF kSkin{0.75f, 0.25f, 0.125f, 1};
const TAlphaColorF kYellow{1, 0.875f, 0.125f, 1};

TQuorvelMesh* MeshOf(TQuorvelModel* AModel, const std::string& AId) {
  TQuorvelMesh* found = nullptr;
  EachMesh(AModel, [&](TQuorvelMesh* m) {
    if (!found && m->GetMeshDef() && m->GetMeshDef()->GetId() == AId) found = m;
  });
  return found;
}

// The skinned strip beside a plain triangle "Tab", both of the material "Skin", with the
// animation "Bend", written as the engine's model file.
void WriteSkinnedFile(const std::string& APath) {
  TStrip strip;
  strip.AddBend();
  auto* skin = New<TMaterialDef>(strip.Def.get(), "Skin");
  skin->SetDiffuse(kSkin);
  strip.Strip->SetMaterialReference(skin);
  auto* tab = New<TMeshDef>(strip.Def.get());
  tab->SetId("Tab");
  const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
  tab->CreateVertexSource(formats);
  TVertexBuffer vb(formats, 3);
  vb.SetVertices(0, {2, 0, 0});
  vb.SetVertices(1, {3, 0, 0});
  vb.SetVertices(2, {2, 1, 0});
  tab->SetVertices(&vb);
  tab->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
  tab->SetMaterialReference(skin);
  strip.Def->AddChild(tab);
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SaveToFile(strip.Def.get(), APath);
}

// Whether playing "Bend" on AModel bends its own strip (the last vertex goes to (-1, 3, 0)).
void ExpectBends(TQuorvelModel* AModel, const std::string& AWhat) {
  SCOPED_TRACE(AWhat);
  TQuorvelAnimation* bend = AModel->GetAnimationManager()->GetAnimation("Bend");
  ASSERT_NE(bend, nullptr) << "the animation is kept";
  TQuorvelArmature* armature = AModel->GetFirstArmature();
  ASSERT_NE(armature, nullptr) << "the armature is kept";
  ASSERT_EQ(armature->GetMeshes().size(), 1u);
  TQuorvelMesh* strip = MeshOf(AModel, "Strip");
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(armature->GetMeshes()[0], strip) << "the skin is the model's own strip";
  // What plays is what the model's definition holds: its animation, its armature, its joints.
  TModelDef* def = AModel->GetModelDef();
  ASSERT_NE(def, nullptr);
  TAnimationDef* bendDef = def->FindAnimationById("Bend");
  EXPECT_EQ(bend->GetDef(), bendDef);
  EXPECT_EQ(AModel->GetAnimationManager()->GetAnimation(bendDef), bend);
  ASSERT_TRUE(def->GetArmatures() && def->GetArmatures()->Count() == 1);
  TArmatureDef* rig = (*def->GetArmatures())[0];
  EXPECT_EQ(armature->GetDef(), rig);
  TJointDef* bone = rig->FindJointById("Bone");
  ASSERT_NE(bone, nullptr);
  EXPECT_NE(armature->FindJoint(bone), nullptr);
  StepAsTheBaker(bend, [&](int32_t) { armature->AnimateSkin(nullptr); });
  ExpectNear(strip->GetMeshData()->GetVertexBuffer()->GetVertices(7), {-1, 3, 0}, "the strip's last vertex, bent");
}

class ModelKeptShared : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("quorvel-kept-shared-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    OldHandler = SetShowMessageHandler([this](const std::string& AMsg) { Messages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(OldHandler);
    fs::remove_all(Dir);
  }
  std::string Path(const std::string& AName) const { return (Dir / AName).string(); }

  fs::path Dir;
  std::string Messages;
  TShowMessageHandler OldHandler;
};

// An edit that makes the keep change the shape of the definition.
struct TShapeEdit {
  const char* Name;
  std::function<void(TComponent*, TQuorvelModel*)> Apply;
  bool TabStays;
};

const std::vector<TShapeEdit>& ShapeEdits() {
  static const std::vector<TShapeEdit> edits = {
      {"the tab freed", [](TComponent*, TQuorvelModel* M) { Free(MeshOf(M, "Tab")); }, false},
      {"the tab given a source of its own",
       [](TComponent* ARoot, TQuorvelModel* M) {
         auto* source = New<TQuorvelLambertMaterialSource>(ARoot);
         source->SetDiffuseF(kYellow);
         MeshOf(M, "Tab")->SetMaterialSource(source);
       },
       true},
  };
  return edits;
}

// The skinned model beside a copy, or beside another model of its package: one edited and kept,
// the other as it was, in this process and once saved (the copy by its own keep, the package
// by its file read by a new manager).
TEST_F(ModelKeptShared, ASkinnedModelKeptApartKeepsItsAnimationAndLeavesTheOtherAsItWas) {
  const std::string file = Path("strip.q3m");
  WriteSkinnedFile(file);
  for (const bool packaged : {false, true})
    for (const TShapeEdit& edit : ShapeEdits()) {
      SCOPED_TRACE(std::string(packaged ? "another model of its package" : "a copy") + " beside, " + edit.Name);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TQuorvelAssetsPackage* package = nullptr;
      TQuorvelModel *model = nullptr, *other = nullptr;
      if (packaged) {
        auto* manager = New<TQuorvelAssetsManager>(root.get());
        manager->SetName("Assets");
        package = manager->AddEmptyPackage("pkg");
        package->SetFilename(Path("pkg.zip"));
        ASSERT_NE(package->AddAssetFromFile(file), nullptr);
        for (TQuorvelModel** m : {&model, &other}) {
          *m = New<TQuorvelModel>(root.get());
          (*m)->SetAssetsManager(manager);
          (*m)->SetPackageName("pkg");
          (*m)->SetSource("strip.q3m");
        }
      } else {
        model = New<TQuorvelModel>(root.get());
        model->SetSource(file);
        other = dynamic_cast<TQuorvelModel*>(model->Duplicate(root.get()));
      }
      ASSERT_NE(other, nullptr);
      ASSERT_NE(MeshOf(model, "Tab"), nullptr);
      edit.Apply(root.get(), model);
      KeepByTheReadmeRoad(model);
      EXPECT_NE(model->GetModelDef(), other->GetModelDef()) << "the edited model goes on with a definition of its own";
      EXPECT_EQ(MeshOf(model, "Tab") != nullptr, edit.TabStays);
      ExpectBends(model, "the edited model, kept");
      ExpectBends(other, "the other model");
      // The other holder keeps and saves what it showed.
      TModelDef* shown = nullptr;
      if (packaged) {
        package->SaveToFile(package->GetResolvedFilename());
        auto* manager = New<TQuorvelAssetsManager>(root.get());
        TQuorvelAssetsPackage* read = manager->LoadPackageFromFile(package->GetResolvedFilename());
        ASSERT_NE(read, nullptr);
        auto* asset = dynamic_cast<TQuorvelModelAsset*>(read->FindAsset("strip.q3m", false));
        ASSERT_NE(asset, nullptr);
        shown = dynamic_cast<TModelDef*>(asset->GetModel());
      } else {
        // Its embedded copy made again from the definition it shows, as a keep with nothing
        // stored makes it.
        other->UpdateBinaryData();
        other->LoadFromBinaryData();
        ExpectBends(other, "the copy, embedded again and rebuilt");
        shown = other->GetModelDef();
      }
      ASSERT_NE(shown, nullptr);
      const TMeshDef* tab = nullptr;
      shown->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
        if (AChild->GetId() == "Tab") tab = dynamic_cast<TMeshDef*>(AChild);
        return true;
      });
      ASSERT_NE(tab, nullptr) << "the other holder's tab stays";
      ASSERT_NE(tab->GetMaterial(), nullptr);
      ASSERT_NE(tab->GetMaterial()->GetReference(), nullptr);
      EXPECT_EQ(tab->GetMaterial()->GetReference()->GetId(), "Skin");
      EXPECT_EQ(tab->GetMaterial()->GetReference()->GetDiffuse().ToAlphaColor(), kSkin.ToAlphaColor());
      EXPECT_NE(shown->FindAnimationById("Bend"), nullptr);
      // The edited model read back from what it embedded.
      model->LoadFromBinaryData();
      EXPECT_EQ(MeshOf(model, "Tab") != nullptr, edit.TabStays);
      ExpectBends(model, "the edited model, rebuilt from its embedded copy");
      if (edit.TabStays) {
        TMaterialDef* own = MaterialOf(MeshOf(model, "Tab"));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetDiffuse().ToAlphaColor(), kYellow.ToAlphaColor());
        EXPECT_EQ(MaterialOf(MeshOf(model, "Strip"))->GetDiffuse().ToAlphaColor(), kSkin.ToAlphaColor());
      }
    }
  EXPECT_EQ(Messages, "");
}

// A package's model stored into (so that it went on with a definition of its own) and then
// left by its package before its definition was embedded again: it keeps what it stored.
TEST_F(ModelKeptShared, APackageModelStoredIntoKeepsItsEditWhenThePackageGoesBeforeItIsEmbedded) {
  fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "two.obj", Dir / "two.obj");
  fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "two.mtl", Dir / "two.mtl");
  const char* const goings[] = {"the package freed", "the package's model freed"};
  for (const char* going : goings) {
    SCOPED_TRACE(going);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* manager = New<TQuorvelAssetsManager>(root.get());
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
    TQuorvelAsset* asset = package->AddAssetFromFile(Path("two.obj"));
    ASSERT_NE(asset, nullptr);
    auto* model = New<TQuorvelModel>(root.get());
    model->SetAssetsManager(manager);
    model->SetPackageName("pkg");
    model->SetSource("two.obj");
    TQuorvelMesh* last = nullptr;
    EachMesh(model, [&](TQuorvelMesh* m) { last = m; });
    ASSERT_NE(last, nullptr);
    const std::string id = last->GetMeshDef()->GetId();
    const TPoint3D moved = last->GetPosition()->GetPoint() + TPoint3D(0.5f, 0, 0);
    last->GetPosition()->SetPoint(moved);
    last->StoreToDefinition(last->GetDef());
    if (going == goings[0])
      Free(package);
    else
      Free(asset);
    TQuorvelMesh* kept = MeshOf(model, id);
    ASSERT_NE(kept, nullptr) << "the model keeps what it showed";
    EXPECT_EQ(kept->GetPosition()->GetPoint(), moved);
  }
  EXPECT_EQ(Messages, "");
}

// A triangle AId at AX of the material AMaterial, hung below AParent.
void AddTriangle(TModelDef* AModel, TTransformDef* AParent, const std::string& AId, float AX, TMaterialDef* AMaterial) {
  auto* mesh = New<TMeshDef>(AModel);
  mesh->SetId(AId);
  const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
  mesh->CreateVertexSource(formats);
  TVertexBuffer vb(formats, 3);
  vb.SetVertices(0, {AX, 0, 0});
  vb.SetVertices(1, {AX + 1, 0, 0});
  vb.SetVertices(2, {AX, 1, 0});
  mesh->SetVertices(&vb);
  mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
  mesh->SetMaterialReference(AMaterial);
  AParent->AddChild(mesh);
}

// A model of the nodes that are no meshes: the triangle "Body", the segment "Arm" two units
// aside holding the triangle "Hand", and the group "Crate" by the author "Maker".
void WriteNodesFile(const std::string& APath) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->SetId("N");
  auto* skin = New<TMaterialDef>(def.get(), "Skin");
  skin->SetDiffuse(kSkin);
  AddTriangle(def.get(), def.get(), "Body", 0, skin);
  auto* arm = New<TSegmentDef>(def.get());
  arm->SetId("Arm");
  arm->SetTransform(TMatrix3D::CreateTranslation({2, 0, 0}));
  def->AddChild(arm);
  AddTriangle(def.get(), arm, "Hand", 0, skin);
  auto* crate = New<TGroupDef>(def.get());
  crate->SetId("Crate");
  crate->SetAuthor("Maker");
  def->AddChild(crate);
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SaveToFile(def.get(), APath);
}

// What AOwner built for the node AId, however deep.
TQuorvelTransform* NodeOf(TComponent* AOwner, const std::string& AId) {
  for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
    TComponent* c = AOwner->GetComponents(i);
    if (auto* node = dynamic_cast<TQuorvelTransform*>(c); node && node->GetDef() && node->GetDef()->GetId() == AId)
      return node;
    if (TQuorvelTransform* found = NodeOf(c, AId)) return found;
  }
  return nullptr;
}

TTransformDef* DefNodeOf(TModelDef* ADef, const std::string& AId) {
  TTransformDef* found = nullptr;
  if (ADef)
    ADef->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      if (!found && AChild->GetId() == AId) found = AChild;
      return true;
    });
  return found;
}

// Where the node AId of AModel's definition stands, and who made it (a group's author, else
// "").
std::string NodeState(TModelDef* AModel, const std::string& AId) {
  TTransformDef* node = DefNodeOf(AModel, AId);
  if (!node) return "no node " + AId;
  const TPoint3D at = TPoint3D() * node->GetTransform();
  auto* group = dynamic_cast<TGroupDef*>(node);
  return std::to_string(at.X) + " " + std::to_string(at.Y) + " " + std::to_string(at.Z) + " by " +
         (group ? group->GetAuthor() : std::string());
}

// A segment or a group of a model whose definition a copy shows or a package holds, moved
// (the group given another author too) and kept by the road: the store into the shared node
// takes the model onto a definition of its own. The model keeps the edit through its embedded
// copy and its model file; the other holder keeps, saves and shows the node as it was.
TEST_F(ModelKeptShared, ASegmentOrAGroupKeptApartLeavesTheOtherHolderAsItWas) {
  const std::string file = Path("nodes.q3m");
  WriteNodesFile(file);
  const TPoint3D step(0.5f, 0.25f, 0);
  for (const bool packaged : {false, true})
    for (const char* id : {"Arm", "Crate"}) {
      SCOPED_TRACE(std::string(packaged ? "another model of its package" : "a copy") + " beside, " + id + " moved");
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TQuorvelAssetsPackage* package = nullptr;
      TQuorvelModel *model = nullptr, *other = nullptr;
      if (packaged) {
        auto* manager = New<TQuorvelAssetsManager>(root.get());
        package = manager->AddEmptyPackage("pkg");
        package->SetFilename(Path("nodes.zip"));
        ASSERT_NE(package->AddAssetFromFile(file), nullptr);
        for (TQuorvelModel** m : {&model, &other}) {
          *m = New<TQuorvelModel>(root.get());
          (*m)->SetAssetsManager(manager);
          (*m)->SetPackageName("pkg");
          (*m)->SetSource("nodes.q3m");
        }
      } else {
        model = New<TQuorvelModel>(root.get());
        model->SetSource(file);
        other = dynamic_cast<TQuorvelModel*>(model->Duplicate(root.get()));
      }
      ASSERT_NE(other, nullptr);
      const std::string before = NodeState(model->GetModelDef(), id);
      TQuorvelTransform* node = NodeOf(model, id);
      ASSERT_NE(node, nullptr);
      const TPoint3D moved = node->GetPosition()->GetPoint() + step;
      node->GetPosition()->SetPoint(moved);
      if (auto* group = dynamic_cast<TQuorvelGroup*>(node)) group->SetAuthor("Keeper");
      const TVector3D hand = NodeOf(model, "Hand")->GetAbsolutePosition();
      node->StoreToDefinition(node->GetDef());
      model->StoreToDefinition(model->GetModelDef());
      model->UpdateBinaryData();
      ASSERT_NE(model->GetModelDef(), other->GetModelDef()) << "the kept model goes on with a definition of its own";
      EXPECT_EQ(NodeOf(model, id)->GetDef(), DefNodeOf(model->GetModelDef(), id)) << "its node is its own definition's";
      const std::string after = NodeState(model->GetModelDef(), id);
      EXPECT_NE(after, before);
      EXPECT_EQ(NodeState(other->GetModelDef(), id), before) << "the other holder's definition";
      // The kept model read back from its embedded copy, and from its model file.
      model->LoadFromBinaryData();
      ASSERT_NE(NodeOf(model, id), nullptr);
      EXPECT_EQ(NodeOf(model, id)->GetPosition()->GetPoint(), moved);
      EXPECT_EQ(NodeOf(model, "Hand")->GetAbsolutePosition(), hand) << "the hand goes with its segment";
      EXPECT_EQ(NodeState(model->GetModelDef(), id), after);
      TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
      exporter->SaveToFile(model->GetModelDef(), Path("kept.q3m"));
      auto* read = New<TQuorvelModel>(root.get());
      read->SetSource(Path("kept.q3m"));
      EXPECT_EQ(NodeState(read->GetModelDef(), id), after) << "the model file";
      // The other holder, saved as it saves and read again.
      if (packaged) {
        package->SaveToFile(package->GetResolvedFilename());
        auto* manager = New<TQuorvelAssetsManager>(root.get());
        TQuorvelAssetsPackage* saved = manager->LoadPackageFromFile(package->GetResolvedFilename());
        ASSERT_NE(saved, nullptr);
        auto* asset = dynamic_cast<TQuorvelModelAsset*>(saved->FindAsset("nodes.q3m", false));
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(NodeState(dynamic_cast<TModelDef*>(asset->GetModel()), id), before) << "the package read again";
      } else {
        other->UpdateBinaryData();
        other->LoadFromBinaryData();
        EXPECT_EQ(NodeState(other->GetModelDef(), id), before) << "the copy read back";
      }
    }
  EXPECT_EQ(Messages, "");
}

// The skinned strip of the test data ("Bone" at (0, 2, 0) carries its top), without animation
// and with "Shift" (it moves "Bone" three units along X in a second): a joint moved by code is
// an edit the keep keeps; the pose "Shift" plays while it runs is the animation's, and the
// model reads back without it. Read back from the
// embedded copy and from a model file, the strip's top corner (vertex 7, all of it on "Bone")
// stands where the kept joint puts it.
TEST_F(ModelKeptShared, AJointMovedByCodeIsKeptAndAPoseARunningAnimationPlaysIsNot) {
  const std::string data = std::string(QUORVEL_TEST_DATA_DIR) + "/q3m/";
  struct TRow {
    const char* Name;
    std::string File;
    bool Running;  // "Shift" half-way and running when kept; else "Bone" moved by code
    TPoint3D Drawn, ReadBack;
    TPoint3D Kept;  // where the kept definition puts "Bone"
  };
  const TRow rows[] = {
      {"the joint moved by code", std::string(QUORVEL_TEST_DATA_DIR) + "/skin/bones.q3m", false, {1.5f, 3.25f, 0}, {1.5f, 3.25f, 0}, {0.5f, 2.25f, 0}},
      {"Shift running half-way", data + "strip.q3m", true, {2.5f, 3, 0}, {1, 3, 0}, {0, 2, 0}},
  };
  TAniThread& thread = TAniThread::Instance();
  const bool enabled = thread.Enabled;
  thread.Enabled = false;
  auto restore = Finally([&] { thread.Enabled = enabled; });
  const auto corner = [](TQuorvelModel* AModel) {
    TQuorvelArmature* armature = AModel->GetFirstArmature();
    TQuorvelMesh* strip = MeshOf(AModel, "Strip");
    if (!armature || !strip) return TPoint3D(-99, -99, -99);
    armature->AnimateSkin(nullptr);
    return strip->GetMeshData()->GetVertexBuffer()->GetVertices(7);
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* model = New<TQuorvelModel>(root.get());
    model->SetSource(row.File);
    TQuorvelAnimation* shift = model->GetAnimationManager()->GetAnimation("Shift");
    if (row.Running) {
      ASSERT_NE(shift, nullptr);
      shift->GetSkeleton()->Loop = false;
      shift->Start();
      shift->GetSkeleton()->ProcessTick(0, 0.5f);
      ASSERT_TRUE(shift->GetRunning());
    } else {
      TQuorvelJoint* bone = model->GetFirstArmature()->FindJoint(
          (*model->GetModelDef()->GetArmatures())[0]->FindJointById("Bone"));
      ASSERT_NE(bone, nullptr);
      bone->GetPosition()->SetPoint(bone->GetPosition()->GetPoint() + TPoint3D(0.5f, 0.25f, 0));
    }
    ExpectNear(corner(model), row.Drawn, "drawn when kept");
    KeepByTheReadmeRoad(model);
    // What the model file holds: a reader that plays no animation shows the joint there.
    ExpectNear(TPoint3D() * (*model->GetModelDef()->GetArmatures())[0]->FindJointById("Bone")->GetTransform(), row.Kept,
               "the kept joint");
    if (shift) shift->Stop();
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(model->GetModelDef(), Path("kept.q3m"));
    model->LoadFromBinaryData();
    ExpectNear(corner(model), row.ReadBack, "read back from the embedded copy");
    auto* read = New<TQuorvelModel>(root.get());
    read->SetSource(Path("kept.q3m"));
    ExpectNear(corner(read), row.ReadBack, "read back from the model file");
  }
  EXPECT_EQ(Messages, "");
}

}  // namespace model_kept_shared_test
}  // namespace quorvel
