// Freeing joints, their parents, owners and armatures: whatever still lists, maps or skins the
// freed joints must let go of them, and the rig goes on working with what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/gui3d/MeshData.h"
#include "lib/animation/Armature.h"
#include "lib/animation/Joint.h"
#include "lib/scene/Duplication.h"
#include "lib/scene/Mesh.h"
#include "tests/animation/StripRig.h"

namespace quorvel {
namespace {

using TGone = std::set<const TComponent*>;

// The strip rig loaded, with Bone bent, and a holder in an owner tree of its own.
struct TLifeRig {
  TStrip S;
  TOwned<TQuorvelModel> Model{New<TQuorvelModel>(nullptr)};
  TOwned<TComponent> Holder{New<TComponent>(nullptr)};
  TOwned<TJointDef> Stranger{New<TJointDef>(nullptr)};
  TQuorvelArmature* Armature = nullptr;
  TQuorvelJoint *Root = nullptr, *Bone = nullptr;

  TLifeRig() {
    Stranger->SetId("Stranger");
    Model->LoadFromDefinition(S.Def.get());
    Armature = Model->GetFirstArmature();
    Root = Armature->FindJoint(S.Root);
    Bone = Armature->FindJoint(S.Bone);
    Bone->SetTransformMatrix(TStrip::BentBone());
  }
  TQuorvelJoint* CopyOfBone(TQuorvelJoint* AInto) {
    TQuorvelDuplicator duplicator;
    return dynamic_cast<TQuorvelJoint*>(duplicator.Duplicate(Bone, AInto, {}));
  }
  // A joint of the holder's tree under ARoot's list and in the map as Stranger's joint.
  TQuorvelJoint* Foreign(TQuorvelJoint* AParent) {
    auto* joint = New<TQuorvelJoint>(Holder.get());
    joint->SetParent(AParent);
    AParent->AddJoint(joint);
    Armature->LinkJoint(Stranger.get(), joint);
    return joint;
  }
  TVertexBuffer* Strip() const { return Armature->GetMeshes()[0]->GetMeshData()->GetVertexBuffer(); }
};

// No list below AJoint names a gone joint (checked before the entry is followed).
void ExpectListsClean(const TQuorvelJoint* AJoint, const TGone& AGone, const std::string& AWhat) {
  if (!AJoint->GetJoints()) return;
  for (const TQuorvelJoint* child : *AJoint->GetJoints()) {
    ASSERT_EQ(AGone.count(child), 0u) << AWhat << ": a freed joint stays in the list of " << AJoint->GetName();
    ExpectListsClean(child, AGone, AWhat);
  }
}

void ExpectArmatureClean(TQuorvelArmature* AArmature, const TGone& AGone, const std::vector<const TJointDef*>& ADefs,
                         const std::string& AWhat) {
  for (const TQuorvelTransform* root : AArmature->GetSkeletons()) {
    ASSERT_EQ(AGone.count(root), 0u) << AWhat << ": a freed root stays a skeleton";
    ExpectListsClean(static_cast<const TQuorvelJoint*>(root), AGone, AWhat);
  }
  for (const TJointDef* def : ADefs)
    EXPECT_EQ(AGone.count(AArmature->FindJoint(def)), 0u) << AWhat << ": the map keeps a freed joint";
  for (const TQuorvelMesh* mesh : AArmature->GetMeshes()) EXPECT_EQ(AGone.count(mesh), 0u) << AWhat;
}

// Vertices 0-3 hang on Root alone, 4-7 partly on Bone (bent a quarter turn).
const TPoint3D BentStrip[8] = {{-1, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {1, 1, 0},
                               {-0.5f, 1.5f, 0}, {0.5f, 2.5f, 0}, {-1, 1, 0}, {-1, 3, 0}};

struct TRoad {
  const char* Name;
  // Sets up, frees, and answers what the free took.
  std::function<TGone(TLifeRig&)> Free;
  // What skinning raises afterwards: records naming a joint that is gone fail as a map lookup.
  const char* Skin;
  // The first vertices written by that skinning, bent as before.
  int32_t Written;
};

const TRoad Roads[] = {
    {"OriginalFreedDirectly",
     [](TLifeRig& r) {
       TGone gone{r.Bone};
       Free(r.Bone);
       return gone;
     },
     "Item not found", 4},
    {"FreedWithItsParentJoint",
     [](TLifeRig& r) {
       TGone gone{r.Root, r.Bone};
       Free(r.Root);
       return gone;
     },
     "Item not found", 0},
    {"CopyFreed",
     [](TLifeRig& r) {
       TQuorvelJoint* copy = r.CopyOfBone(r.Root);
       TGone gone{copy};
       Free(copy);
       return gone;
     },
     "(nothing raised)", 8},
    {"CopyFreedWithTheJointItWasCopiedInto",
     [](TLifeRig& r) {
       TQuorvelJoint* into = r.Foreign(r.Root);
       TQuorvelJoint* copy = r.CopyOfBone(into);
       r.Armature->AnimateSkin(nullptr);
       TGone gone{into, copy};
       Free(into);
       return gone;
     },
     "(nothing raised)", 8},
    {"FreedByItsOwnerInAnotherTree",
     [](TLifeRig& r) {
       TGone gone{r.Foreign(r.Bone)};
       r.Armature->AnimateSkin(nullptr);
       Free(r.Holder.release());
       return gone;
     },
     "(nothing raised)", 8},
    {"OwnersComponentsDestroyed",
     [](TLifeRig& r) {
       TGone gone{r.Foreign(r.Root), r.Foreign(r.Bone)};
       r.Holder->DestroyComponents();
       return gone;
     },
     "(nothing raised)", 8},
    {"MovedToAnotherOwnerThenFreedWithIt",
     [](TLifeRig& r) {
       r.Holder->InsertComponent(r.Bone);
       TGone gone{r.Bone};
       Free(r.Holder.release());
       return gone;
     },
     "Item not found", 4},
    {"CopyReparentedThenFreedWithItsNewParent",
     [](TLifeRig& r) {
       // The caller parents the copy (the duplicator leaves it without a parent).
       TQuorvelJoint* copy = r.CopyOfBone(r.Root);
       copy->SetParent(r.Bone);
       TGone gone{r.Bone, copy};
       Free(r.Bone);
       return gone;
     },
     "Item not found", 4},
    {"SkinnedMeshFreed",
     [](TLifeRig& r) {
       TQuorvelMesh* mesh = r.Armature->GetMeshes()[0];
       r.Armature->AnimateSkin(nullptr);
       TGone gone{mesh};
       Free(mesh);
       return gone;
     },
     "(nothing raised)", 0},
};

class JointLifetime : public ::testing::TestWithParam<TRoad> {};

TEST_P(JointLifetime, WhatIsFreedLeavesListsMapAndPlansAndTheRigGoesOn) {
  const TRoad& road = GetParam();
  TLifeRig r;
  const TGone gone = road.Free(r);
  ExpectArmatureClean(r.Armature, gone, {r.S.Root, r.S.Bone, r.Stranger.get()}, road.Name);
  // Every walk of the trees still works on what is left.
  r.Armature->SetShowJoints(true);
  r.Armature->SetJointsRenderColor(MakeAlphaColor(0xFF00FF00));
  r.Armature->PrepareSkinAnimation();
  r.Armature->DebugOut();
  for (const TQuorvelTransform* root : r.Armature->GetSkeletons())
    EXPECT_TRUE(static_cast<const TQuorvelJoint*>(root)->IsSkeletonRoot()) << road.Name;
  EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), road.Skin) << road.Name;
  if (road.Written > 0) {
    for (int32_t i = 0; i < road.Written; ++i) ExpectNear(r.Strip()->GetVertices(i), BentStrip[i], road.Name);
  }
  // The next pass sees the same (the plans were derived again, not patched).
  EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), road.Skin) << road.Name;
}

INSTANTIATE_TEST_SUITE_P(Roads, JointLifetime, ::testing::ValuesIn(Roads),
                         [](const ::testing::TestParamInfo<TRoad>& info) { return std::string(info.param.Name); });

// The map's joint for a definition may go while a pass's plan still numbers it; a joint linked
// later for the same definition is the one skinned, also when the map has its old size again.
TEST(JointLifetimePlans, AJointFreedWhileAPlanNamesItIsDroppedAndItsSuccessorSkinned) {
  TLifeRig r;
  r.Bone->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 2, 0}));
  // Vertex 5 gets a third joint of weight 0.25 through Stranger.
  TVertexJointsList* records = r.Armature->GetMeshes()[0]->GetVertexJoints();
  TVertexJoints v5 = records->GetItem(5);
  v5.Add(r.Stranger.get(), 0.25f);
  records->SetItem(5, v5);
  auto* lone = New<TQuorvelJoint>(r.Holder.get());
  r.Armature->LinkJoint(r.Stranger.get(), lone);
  r.Armature->AnimateSkin(nullptr);
  ExpectNear(r.Strip()->GetVertices(5), TStrip::Bind(5), "bind pose, lone joint at identity");

  Free(lone);
  EXPECT_EQ(r.Armature->FindJoint(r.Stranger.get()), nullptr);
  EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), "Item not found");

  // Another joint for Stranger, skinned, freed and followed by Root before the next pass: the
  // map has the size it had when the plan was made.
  auto* second = New<TQuorvelJoint>(r.Holder.get());
  r.Armature->LinkJoint(r.Stranger.get(), second);
  r.Armature->AnimateSkin(nullptr);
  Free(second);
  r.Armature->LinkJoint(r.Stranger.get(), r.Root);
  // Root moved by d = (1, 0, 0) takes Bone along: with Stranger on Root too, vertex 5 carries
  // 1.25 of d (weights 0.5 + 0.5 + 0.25, the rest -0.25 at the bind position).
  r.Root->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 0, 0}));
  r.Armature->AnimateSkin(nullptr);
  ExpectNear(r.Strip()->GetVertices(5), TStrip::Bind(5) + TPoint3D(1.25f, 0, 0), "successor skinned");
  ExpectNear(r.Strip()->GetVertices(0), TStrip::Bind(0) + TPoint3D(1, 0, 0), "on root alone");
}

// Joints of one armature linked into another, or listed by a joint outside it, are forgotten
// there when their armature (or its model) goes.
TEST(JointLifetimePlans, AnArmatureFreedLeavesNoJointInAnotherArmatureOrList) {
  for (bool wholeModel : {false, true}) {
    TLifeRig r;
    TLifeRig other;
    other.Armature->LinkJoint(r.Stranger.get(), r.Bone);
    other.Armature->AddSkeleton(r.Root);
    auto* outside = New<TQuorvelJoint>(other.Holder.get());
    outside->AddJoint(r.Bone);
    other.Armature->AnimateSkin(nullptr);
    const TGone gone{r.Armature, r.Root, r.Bone};
    if (wholeModel)
      r.Model.reset();
    else
      Free(r.Armature);
    const std::string what = wholeModel ? "model freed" : "armature freed";
    ExpectArmatureClean(other.Armature, gone, {other.S.Root, other.S.Bone, r.Stranger.get()}, what);
    EXPECT_EQ(outside->GetJoints(), nullptr) << what;
    outside->SetShowJoint(true);
    other.Armature->SetShowJoints(true);
    other.Armature->AnimateSkin(nullptr);
    for (int32_t i = 0; i < 8; ++i) ExpectNear(other.Strip()->GetVertices(i), BentStrip[i], what);
  }
}

// Components of one owner are not linked for free notification (they hear of each other through
// the owner), and a link ends when one side hears that the other leaves its owner. A joint or an
// armature that leaves its owner, moved elsewhere or only taken out, keeps what it lists and
// still hears of its free.
TEST(JointLifetimePlans, AComponentThatLeftItsOwnerStillHearsOfTheFreesOfWhatItLists) {
  for (bool moved : {true, false}) {
    const std::string what = moved ? "moved to another owner" : "taken out of its owner";
    TLifeRig r;
    // Root and Late are both the armature's; Root lists Late.
    auto* late = New<TQuorvelJoint>(r.Armature);
    r.Root->AddJoint(late);
    TOwned<TQuorvelJoint> outRoot;
    if (moved)
      r.Holder->InsertComponent(r.Root);
    else {
      r.Armature->RemoveComponent(r.Root);
      r.Root->SetParent(nullptr);
      outRoot.reset(r.Root);
    }
    ASSERT_NE(r.Root->GetJoints(), nullptr) << what;
    EXPECT_EQ(r.Root->GetJoints()->size(), 2u) << what;
    Free(late);
    EXPECT_EQ(*r.Root->GetJoints(), std::vector<TQuorvelJoint*>{r.Bone}) << what;
    r.Root->SetShowJoint(true);
    r.Root->PrepareSkinAnimationStep(r.S.Ctrl);

    // The armature and its skinned mesh are both the model's; the joints of the armature heard
    // of its leaving too.
    TQuorvelMesh* mesh = r.Armature->GetMeshes()[0];
    TOwned<TQuorvelArmature> outArmature;
    if (moved)
      r.Holder->InsertComponent(r.Armature);
    else {
      r.Model->RemoveComponent(r.Armature);
      r.Armature->SetParent(nullptr);
      outArmature.reset(r.Armature);
    }
    EXPECT_EQ(r.Armature->GetMeshes().size(), 1u) << what;
    TQuorvelJoint* bone = r.Bone;
    r.Holder->InsertComponent(bone);
    Free(mesh);
    Free(bone);
    EXPECT_TRUE(r.Armature->GetMeshes().empty()) << what;
    EXPECT_EQ(r.Armature->FindJoint(r.S.Bone), nullptr) << what;
    EXPECT_EQ(r.Root->GetJoints(), nullptr) << what;
    EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), "(nothing raised)") << what;
  }
}

// A joint listed under itself or under a joint listed below it would be walked without end by
// skinning, markers and lookups: AddJoint refuses it and every list stays as it was.
TEST(JointLifetimePlans, AJointIsNotListedUnderItselfOrItsDescendant) {
  struct TCase {
    const char* Name;
    // Answers the joint that takes the new child and the child.
    std::function<std::pair<TQuorvelJoint*, TQuorvelJoint*>(TLifeRig&)> Pick;
  };
  const TCase cases[] = {
      {"itself", [](TLifeRig& r) { return std::pair(r.Root, r.Root); }},
      {"its parent joint", [](TLifeRig& r) { return std::pair(r.Bone, r.Root); }},
      {"a joint two lists up, from another tree", [](TLifeRig& r) { return std::pair(r.Foreign(r.Bone), r.Root); }},
      // Bone is listed by Root and by a joint outside the armature.
      {"a second holder of its parent",
       [](TLifeRig& r) {
         auto* outside = New<TQuorvelJoint>(r.Holder.get());
         outside->AddJoint(r.Bone);
         return std::pair(r.Bone, outside);
       }},
  };
  for (const TCase& c : cases) {
    TLifeRig r;
    const auto [into, joint] = c.Pick(r);
    std::map<const TQuorvelJoint*, std::vector<TQuorvelJoint*>> lists;
    for (const TQuorvelJoint* j : {r.Root, r.Bone, into, joint})
      lists[j] = j->GetJoints() ? *j->GetJoints() : std::vector<TQuorvelJoint*>{};
    EXPECT_EQ(MessageOf([&] { into->AddJoint(joint); }), JointCycleMessage) << c.Name;
    EXPECT_THROW(into->AddJoint(joint), EInvalidOperation) << c.Name;
    for (const auto& [j, list] : lists)
      EXPECT_EQ(j->GetJoints() ? *j->GetJoints() : std::vector<TQuorvelJoint*>{}, list) << c.Name;
    // Every walk ends, and the rig skins as before.
    r.Armature->SetShowJoints(true);
    r.Armature->SetJointsRenderColor(MakeAlphaColor(0xFF00FF00));
    r.Armature->PrepareSkinAnimation();
    EXPECT_EQ(r.Root->FindJoint(r.Stranger.get()), nullptr) << c.Name;
    EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), "(nothing raised)") << c.Name;
    for (int32_t i = 0; i < 8; ++i) ExpectNear(r.Strip()->GetVertices(i), BentStrip[i], c.Name);
  }
}

// An empty entry in a child list is passed over by every walk; linking a mesh through it raises
// the message meant for it.
TEST(JointLifetimePlans, AnEmptyChildEntryIsPassedOverAndRaisesOnlyWhenLinking) {
  TLifeRig r;
  r.Root->AddJoint(nullptr);
  r.Armature->SetShowJoints(true);
  r.Armature->SetJointsRenderColor(MakeAlphaColor(0xFF00FF00));
  r.Armature->PrepareSkinAnimation();
  EXPECT_EQ(r.Root->FindJoint(r.Stranger.get()), nullptr);
  EXPECT_EQ(MessageOf([&] { r.Armature->AnimateSkin(nullptr); }), "(nothing raised)");
  for (int32_t i = 0; i < 8; ++i) ExpectNear(r.Strip()->GetVertices(i), BentStrip[i], "with an empty entry");
  TOwned<TVertexJointsList> records(New<TVertexJointsList>(r.S.Ctrl, 8));
  EXPECT_EQ(MessageOf([&] { r.Root->ApplyJointInfoToArmature(r.S.Ctrl, records.get(), r.S.Strip); }),
            "failed to ApplyJointInfoToArmature - joint is empty");
}

}  // namespace
}  // namespace quorvel
