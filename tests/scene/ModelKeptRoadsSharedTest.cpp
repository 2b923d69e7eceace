// A model that shares its definition (with a copy made by Duplicate, or with the other models
// of its package) and is kept after an edit goes on with a definition of its own. The other
// holder goes on showing, keeping and saving what it showed. The edited model keeps all it
// had: its skin, its joints and its animations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui/Dialogs.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialLambert.h"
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

}  // namespace model_kept_shared_test
}  // namespace quorvel
