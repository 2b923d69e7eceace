// References between definitions that do not own what they name: every way the named one can
// go (removed from its tree, freed by the caller, taken out of or cleared from its dictionary,
// replaced, its model freed or cleared, moved to another model) leaves the holder with a null
// link or without the entry, never with a freed object, and the model still writes what it
// reads. Run under ASan: a stale pointer shows as a use after free.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/rtl/Watched.h"
#include "lib/defs/DefTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

std::string Pose(int AY) { return "1 0 0 0 0 1 0 0 0 0 1 0 0 " + std::to_string(AY) + " 0 1"; }

// Model "M": Body -> Arm (meshes); armature "Rig": Hip -> Leg -> Knee; controller "C" on Arm
// whose skin links Hip, Leg and Knee (bind poses 1, 2, 3) with Hip as skeleton; animation
// "walk" with stages on Leg, Knee and Arm.
const std::string SceneJSON = R"({"Id":"M","Children":[{"Type":"Quorvel.DefTypes.TMeshDef","Id":"Body",
    "Children":[{"Type":"Quorvel.DefTypes.TMeshDef","Id":"Arm"}]}],
  "Armatures":[{"Id":"Rig","Root":{"Id":"Hip","Joints":[{"Id":"Leg","Joints":[{"Id":"Knee"}]}]},"Controllers":["C"]}],
  "Controllers":[{"Id":"C","Target":"Arm","Skin":{"Id":"S","Skeletons":["Hip"],
    "BindPoses":[")" + Pose(1) + R"(",")" + Pose(2) + R"(",")" + Pose(3) + R"("],
    "LinkedJoints":[{"Joint":"Hip","Indices":"0","Weights":"1"},{"Joint":"Leg"},{"Joint":"Knee"}]}}],
  "Animations":[{"Id":"walk","Stages":[{"Id":"sLeg","Reference":"Leg"},{"Id":"sKnee","Reference":"Knee"},
    {"Id":"sArm","Reference":"Arm"}]}]})";

std::string Write(const TModelDef* AModel) { return TakeText(AModel->ToJSON()); }

TOwned<TModelDef> Read(const std::string& AText) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  model->FromJSON(ParseObject(AText).get());
  return model;
}

struct TScene {
  TOwned<TModelDef> Model = Read(SceneJSON);
  TOwned<TModelDef> Other{New<TModelDef>(nullptr, nullptr)};
  TMeshDef* Body = dynamic_cast<TMeshDef*>(Model->FindChildById("Body", true));
  TMeshDef* Arm = dynamic_cast<TMeshDef*>(Model->FindChildById("Arm", true));
  TArmatureDef* Rig = Model->GetArmatures()->Items(0);
  TJointDef* Hip = Model->FindJointById("Hip");
  TJointDef* Leg = Model->FindJointById("Leg");
  TJointDef* Knee = Model->FindJointById("Knee");
  TControllerDef* Ctrl = Model->GetControllers()->Items(0);
  TSkinDef* Skin = Ctrl->GetSkin();
  TJointRefDef* HipRef = Skin->GetLinkedJoints()->Items(0);
  TJointRefDef* LegRef = Skin->GetLinkedJoints()->Items(1);
  TJointRefDef* KneeRef = Skin->GetLinkedJoints()->Items(2);
  TAnimationDef* Walk = Model->GetAnimations()->Items(0);
  TAnimationStageDef* SLeg = Walk->GetStages()->Items(0);
  TAnimationStageDef* SKnee = Walk->GetStages()->Items(1);
  TAnimationStageDef* SArm = Walk->GetStages()->Items(2);
  // What a case takes out of the model and keeps until the end.
  std::vector<TOwned<TObject>> Kept;
};

// The model writes, reads back, and from then on writes what it reads (the first read settles
// empty lists and the metadata); answers the model read back.
TOwned<TModelDef> RoundTrip(const TModelDef* AModel) {
  const std::string first = Write(AModel);
  TOwned<TModelDef> once, twice;
  EXPECT_NO_THROW(once = Read(first)) << first;
  if (!once) return once;
  const std::string second = Write(once.get());
  EXPECT_NO_THROW(twice = Read(second)) << second;
  if (twice) {
    EXPECT_TRUE(Write(twice.get()) == second) << second;
  }
  return once;
}

std::string SkinLinks(const TSkinDef* ASkin) {
  std::string ids;
  for (const TJointRefDef* ref : *ASkin->GetLinkedJoints()) ids += (ids.empty() ? "" : ",") + ref->GetId();
  return ids;
}

TEST(DefTypesLifetimes, ReferencesOutliveWhatTheyName) {
  {
    TScene s;
    auto again = RoundTrip(s.Model.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetControllers()->Count(), 1);
    EXPECT_EQ(SkinLinks(again->GetControllers()->Items(0)->GetSkin()), "Hip,Leg,Knee");
  }
  struct TCase {
    const char* Name;
    std::function<void(TScene&)> Road;
    // After the road: the controller kept in the written model, the links its skin keeps
    // there, the skeletons and bind poses (by their y), and the stages that keep a reference.
    bool ControllerWritten;
    const char* WrittenLinks;
    const char* WrittenSkeletons;
    const char* WrittenPoses;
    const char* StagesWithReference;
  };
  const TCase cases[] = {
      // controller and stage -> node
      {"target removed from its parent", [](TScene& s) { s.Body->RemoveChild(s.Arm); }, false, "", "", "",
       "sLeg,sKnee"},
      {"target's parent removed", [](TScene& s) { s.Model->RemoveChild(s.Body); }, false, "", "", "",
       "sLeg,sKnee"},
      {"model's tree cleared", [](TScene& s) { s.Model->ClearChildren(); }, false, "", "", "", "sLeg,sKnee"},
      {"target freed by the caller", [](TScene& s) { Free(s.Body->ExtractChild(s.Arm)); }, false, "", "", "",
       "sLeg,sKnee"},
      {"target taken out and kept",
       [](TScene& s) { s.Kept.emplace_back(s.Body->ExtractChild(s.Arm)); }, false, "", "", "", "sLeg,sKnee"},
      {"target moved to another model",
       [](TScene& s) { s.Other->AddChild(s.Body->ExtractChild(s.Arm)); }, false, "", "", "", "sLeg,sKnee"},
      {"target moved to another model that goes",
       [](TScene& s) {
         s.Other->AddChild(s.Body->ExtractChild(s.Arm));
         s.Other.reset();
         EXPECT_EQ(s.Ctrl->GetTarget(), nullptr);
       },
       false, "", "", "", "sLeg,sKnee"},
      {"target replaced by the setter", [](TScene& s) { s.Ctrl->SetTarget(s.Body); }, true, "Hip,Leg,Knee", "Hip",
       "1,2,3", "sLeg,sKnee,sArm"},
      // skin and stage -> joint
      {"joint freed by the caller", [](TScene& s) { Free(s.Knee); }, true, "Hip,Leg", "Hip", "1,2", "sLeg,sArm"},
      {"joint with a child freed by the caller", [](TScene& s) { Free(s.Leg); }, true, "Hip", "Hip", "1", "sArm"},
      {"joint deleted from its dictionary", [](TScene& s) { s.Leg->GetJoints()->Remove("Knee"); }, true, "Hip,Leg",
       "Hip", "1,2", "sLeg,sArm"},
      {"dictionary cleared", [](TScene& s) { s.Hip->GetJoints()->Clear(); }, true, "Hip", "Hip", "1", "sArm"},
      {"joint extracted from its dictionary and kept",
       [](TScene& s) { s.Kept.emplace_back(s.Leg->GetJoints()->ExtractPair("Knee").Value); }, true, "Hip,Leg", "Hip",
       "1,2", "sLeg,sArm"},
      {"root replaced by SetRoot",
       [](TScene& s) {
         s.Kept.emplace_back(s.Hip);
         s.Rig->SetRoot(Named<TJointDef>("Pelvis", static_cast<TCustomDef*>(s.Rig)));
       },
       true, "", "", "", "sArm"},
      {"root replaced by SetRoot and freed",
       [](TScene& s) {
         s.Rig->SetRoot(Named<TJointDef>("Pelvis", static_cast<TCustomDef*>(s.Rig)));
         Free(s.Hip);
         EXPECT_EQ(s.LegRef->GetJoint(), nullptr);
       },
       true, "", "", "", "sArm"},
      {"armature freed", [](TScene& s) { s.Model->GetArmatures()->Delete(0); }, true, "", "", "", "sArm"},
      {"joint moved to another model's armature",
       [](TScene& s) {
         auto* rig = Named<TArmatureDef>("Rig2", static_cast<TCustomDef*>(s.Other.get()));
         s.Other->AddArmature(rig);
         TJointDef* knee = s.Leg->GetJoints()->ExtractPair("Knee").Value;
         knee->SetParent(nullptr);
         rig->SetRoot(knee);
       },
       true, "Hip,Leg", "Hip", "1,2", "sLeg,sArm"},
      // skin -> its references
      {"linked skeleton reference deleted",
       [](TScene& s) {
         s.Skin->GetSkeletons()->Add(s.HipRef);
         s.Skin->GetLinkedJoints()->Delete(0);
       },
       true, "Leg,Knee", "Hip", "1,2,3", "sLeg,sKnee,sArm"},
      {"stand-alone skeleton reference freed by the caller",
       [](TScene& s) { Free(s.Skin->GetSkeletons()->Items(0)); }, true, "Hip,Leg,Knee", "", "1,2,3",
       "sLeg,sKnee,sArm"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene s;
    c.Road(s);
    // Nothing names a freed definition, and what the model writes it reads back.
    TOwned<TModelDef> again = RoundTrip(s.Model.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetControllers() ? again->GetControllers()->Count() : 0, c.ControllerWritten ? 1 : 0);
    if (c.ControllerWritten) {
      const TSkinDef* skin = again->GetControllers()->Items(0)->GetSkin();
      EXPECT_EQ(SkinLinks(skin), c.WrittenLinks);
      std::string skeletons, poses;
      // Built by appends: g++ 12 at -O3 takes "lit" + a temporary for an overlapping copy.
      for (const TJointRefDef* ref : *skin->GetSkeletons()) {
        if (!skeletons.empty()) skeletons += ',';
        skeletons += ref->GetId();
      }
      for (const TMatrix3D& pose : skin->GetBindPoses()) {
        if (!poses.empty()) poses += ',';
        poses += std::to_string(int(pose.Get(3, 1)));
      }
      EXPECT_EQ(skeletons, c.WrittenSkeletons);
      EXPECT_EQ(poses, c.WrittenPoses);
      for (const TJointRefDef* ref : *skin->GetLinkedJoints()) EXPECT_EQ(ref->GetJoint(), again->FindJointById(ref->GetId()));
      if (again->GetArmatures() && again->GetArmatures()->Count() > 0) {
        EXPECT_EQ(again->GetArmatures()->Items(0)->GetControllers()->Count(), 1);
      }
    }
    std::string staged;
    for (const TAnimationStageDef* stage : *again->GetAnimations()->Items(0)->GetStages())
      if (stage->GetReference()) staged += (staged.empty() ? "" : ",") + stage->GetId();
    EXPECT_EQ(staged, c.StagesWithReference);
    // Writing each holder on its own touches nothing freed either.
    TakeText(s.Ctrl->ToJSON());
    if (s.Model->GetArmatures()->Contains(s.Rig)) TakeText(s.Rig->ToJSON());
    TakeText(s.Walk->ToJSON());
    for (const TOwned<TObject>& kept : s.Kept)
      if (const auto* def = dynamic_cast<const TCustomDef*>(kept.get())) TakeText(def->ToJSON());
  }
}

// Holders that outlive the model (or the list) they came from.
TEST(DefTypesLifetimes, HoldersTakenOutOutliveTheirOwners) {
  struct TCase {
    const char* Name;
    // Takes a holder out of the scene, frees the model, and writes the holder.
    std::function<void(TScene&)> Road;
  };
  const TCase cases[] = {
      {"joint taken out of its dictionary, armature freed",
       [](TScene& s) {
         TOwned<TJointDef> knee(s.Leg->GetJoints()->ExtractPair("Knee").Value);
         s.Model.reset();
         EXPECT_EQ(knee->GetParent(), nullptr);
         EXPECT_EQ(knee->GetOwnerRef(), nullptr);
         EXPECT_EQ(knee->GetModel(), nullptr);
         const std::string text = TakeText(knee->ToJSON());
         EXPECT_NE(text.find(R"("Owner":null)"), std::string::npos) << text;
         EXPECT_NE(text.find(R"("Parent":null)"), std::string::npos) << text;
         EXPECT_EQ(knee->EvaluateGlobalTransformation(), knee->GetTransform());
       }},
      {"node taken out of its parent, parent freed",
       [](TScene& s) {
         TOwned<TTransformDef> arm(s.Body->ExtractChild(s.Arm));
         s.Model.reset();
         EXPECT_EQ(arm->GetOwnerRef(), nullptr);
         EXPECT_EQ(arm->GetAbsoluteTransformation(), arm->GetTransform());
         TakeText(arm->ToJSON());
       }},
      {"animation taken out of the model, model freed",
       [](TScene& s) {
         TOwned<TAnimationDef> walk(s.Model->GetAnimations()->ExtractAt(0));
         s.Model.reset();
         EXPECT_EQ(walk->GetModel(), nullptr);
         for (const TAnimationStageDef* stage : *walk->GetStages()) EXPECT_EQ(stage->GetReference(), nullptr);
         TakeText(walk->ToJSON());
       }},
      {"stage taken out of its animation, animation freed",
       [](TScene& s) {
         TOwned<TAnimationStageDef> stage(s.Walk->GetStages()->ExtractAt(0));
         s.Model->GetAnimations()->Delete(0);
         EXPECT_EQ(stage->GetAnimation(), nullptr);
         TakeText(stage->ToJSON());
       }},
      {"linked reference taken out of its skin, controller and joint freed",
       [](TScene& s) {
         TOwned<TJointRefDef> ref(s.Skin->GetLinkedJoints()->ExtractAt(1));
         s.Model.reset();
         EXPECT_EQ(ref->GetJoint(), nullptr);
         EXPECT_EQ(ref->GetController(), nullptr);
         TakeText(ref->ToJSON());
       }},
      {"controller freed while its armature lists it",
       [](TScene& s) {
         s.Model->GetControllers()->Delete(0);
         EXPECT_EQ(s.Rig->GetControllers()->Count(), 0);
         if (s.Model->GetArmatures()->Contains(s.Rig)) TakeText(s.Rig->ToJSON());
         RoundTrip(s.Model.get());
       }},
      {"current animation freed",
       [](TScene& s) {
         s.Model->SetCurrentAnimation(s.Walk);
         s.Model->GetAnimations()->Delete(0);
         EXPECT_EQ(s.Model->GetCurrentAnimation(), nullptr);
       }},
      {"texture with its own asset taken out of its material, model freed",
       [](TScene& s) {
         auto* material = New<TMaterialDef>(s.Model.get(), "Mat");
         material->AddTexture(TColorChannelDef::Normal, New<TQuorvelTextureAsset>(nullptr), true);
         TOwned<TTextureDef> texture(material->GetTextures()->ExtractAt(0));
         s.Model.reset();
         EXPECT_EQ(texture->GetMaterial(), nullptr);
         const std::string text = TakeText(texture->ToJSON());
         EXPECT_NE(text.find(R"("Asset":{)"), std::string::npos) << text;
         // Without a material there is no package to read an asset into.
         try {
           texture->FromJSON(nullptr, ParseObject(text).get());
           ADD_FAILURE() << "read an asset without a material";
         } catch (const Exception& e) {
           EXPECT_EQ(e.Message(), "failed to get package - material of TTextureDef not assigned");
         }
       }},
      {"texture made for a material and never added, material freed",
       [](TScene& s) {
         auto* material = New<TMaterialDef>(s.Model.get(), "Mat");
         TOwned<TTextureDef> texture(New<TTextureDef>(material, TColorChannelDef::Diffuse, nullptr, false));
         Free(s.Model->ExtractMaterial("Mat"));
         EXPECT_EQ(texture->GetMaterial(), nullptr);
         TakeText(texture->ToJSON());
       }},
      {"sub-material taken out of its layered material, which is then freed",
       [](TScene& s) {
         auto* layered = New<TMaterialDef>(s.Model.get(), "Layered");
         layered->SetKind(TMaterialDefKind::mkLayered);
         auto* sub = New<TMaterialDef>(s.Model.get(), "Sub");
         layered->AddLayeredMaterial(sub);
         EXPECT_EQ(sub->GetLayeredParent(), layered);
         TOwned<TMaterialDef> taken(layered->GetMaterials()->Extract(sub));
         EXPECT_EQ(sub->GetLayeredParent(), nullptr);
         // Still in the model's dictionary: the model writes it as a material of its own.
         auto again = RoundTrip(s.Model.get());
         EXPECT_NE(again->GetMaterial("Sub"), nullptr);
         layered->AddLayeredMaterial(taken.release());
         s.Model.reset();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene s;
    c.Road(s);
  }
}

// Model B's texture borrows the stand-alone asset that model A's texture owns: A frees it once,
// whichever model goes first or clears; B then writes its texture without asset and reads back.
TEST(DefTypesLifetimes, ABorrowedStandaloneAssetIsFreedOnceByItsModel) {
  struct TPair {
    TOwned<TModelDef> A{New<TModelDef>(nullptr, nullptr)};
    TOwned<TModelDef> B{New<TModelDef>(nullptr, nullptr)};
    TQuorvelTextureAsset* Asset = New<TQuorvelTextureAsset>(nullptr);
    TTextureDef* Owner = nullptr;
    TTextureDef* Borrower = nullptr;
    TPair() {
      Asset->ImportFromStream("own.png", nullptr, {});
      Asset->SetIsStandalone(true);  // as a loader makes it: model A frees it
      TMaterialDef* ma = New<TMaterialDef>(A.get(), "MA");
      Owner = ma->AddTexture(TColorChannelDef::Diffuse, Asset, true);
      TMaterialDef* mb = New<TMaterialDef>(B.get(), "MB");
      Borrower = mb->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
      Borrower->SetAssetRef(Asset);
    }
  };
  struct TCase {
    const char* Name;
    std::function<void(TPair&)> Road;
    bool BorrowerKeepsAsset;
  };
  const TCase cases[] = {
      {"owner model clears its assets", [](TPair& p) { p.A->ClearTextureAssets(); }, false},
      {"owner model freed", [](TPair& p) { p.A.reset(); }, false},
      {"borrowing model clears its assets", [](TPair& p) { p.B->ClearTextureAssets(); }, true},
      {"borrowing model freed first", [](TPair& p) { p.B.reset(); }, true},
      {"borrowing texture lets go", [](TPair& p) { p.Borrower->SetAssetRef(nullptr); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int freed = 0;
    TWatched<TQuorvelTextureAsset> asset;
    asset.OnFree([&freed](TObject*) { ++freed; });
    {
      TPair p;
      asset = p.Asset;
      ASSERT_EQ(p.A->GetTextureAssets().size(), 1u);
      ASSERT_EQ(p.B->GetTextureAssets().size(), 1u);
      c.Road(p);
      if (p.B) {
        EXPECT_EQ(p.Borrower->GetAssetRef() != nullptr, c.BorrowerKeepsAsset && p.A);
        if (freed) {
          EXPECT_TRUE(p.B->GetTextureAssets().empty());
        }
        RoundTrip(p.B.get());
      }
      if (p.A) {
        EXPECT_EQ(freed, c.Name == std::string("owner model clears its assets") ? 1 : 0);
        RoundTrip(p.A.get());
      }
    }
    EXPECT_EQ(freed, 1);
  }
}

}  // namespace
}  // namespace quorvel
