// A whole-model copy of a skinned, animated model: the copy's armature lists the copy's own
// roots, joints and skinned mesh, its animation drives the copy's own bones, and playing it
// moves the copy's vertices and leaves the original's as they were.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/scene/Duplication.h"
#include "tests/animation/StripRig.h"

namespace quorvel {
namespace {

// Whether AComponent is AOwner or owned below it.
bool OwnedBelow(const TComponent* AComponent, const TComponent* AOwner) {
  // Walks the Owner chain upward until it runs out at null, so a component counts as owned below
  // itself and anything outside AOwner's tree gives false.
  for (const TComponent* c = AComponent; c; c = c->Owner())
    if (c == AOwner) return true;
  return false;
}

// Builds the strip with its bend, loads it into Original under Root, then duplicates Original
// under the same Root with materials ignored, so both models share one owner.
struct TCopiedStrip {
  TStrip Strip;
  // Declared after Strip, so Root and both models it owns are destroyed before Strip and its Def.
  TOwned<TComponent> Root{New<TComponent>(nullptr)};
  TQuorvelModel* Original;
  TQuorvelModel* Copy = nullptr;

  TCopiedStrip() {
    // The bend must be added before LoadFromDefinition, since the model builds its "Bend"
    // animation from the definition it loads.
    Strip.AddBend();
    Original = New<TQuorvelModel>(Root.get());
    Original->SetName("Original");
    Original->LoadFromDefinition(Strip.Def.get());
    TQuorvelDuplicator duplicator;
    // dynamic_cast gives null if the duplicate is not a model, which is why every test asserts
    // Copy first.
    Copy = dynamic_cast<TQuorvelModel*>(duplicator.Duplicate(Original, Root.get(), {dfIgnoreMaterials}));
  }
};

TEST(ModelCopy, TheCopysArmatureListsItsOwnRootsJointsAndSkinnedMesh) {
  TCopiedStrip t;
  ASSERT_NE(t.Copy, nullptr);
  TQuorvelArmature* original = ArmatureOf(t.Original);
  TQuorvelArmature* copy = ArmatureOf(t.Copy);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, original);
  ASSERT_EQ(copy->GetSkeletons().size(), original->GetSkeletons().size());
  // Each root of the copy must sit in the copy's tree, not point back into the original's.
  for (TQuorvelTransform* root : copy->GetSkeletons()) EXPECT_TRUE(OwnedBelow(root, t.Copy));
  ASSERT_EQ(copy->GetMeshes().size(), 1u);
  EXPECT_TRUE(OwnedBelow(copy->GetMeshes()[0], t.Copy));
  EXPECT_NE(copy->GetMeshes()[0], original->GetMeshes()[0]);
  // Both armatures are searched with the same joint definitions, so each definition must map to a
  // distinct joint per model while the skinned flag carries over.
  for (TJointDef* def : {t.Strip.Root, t.Strip.Bone}) {
    SCOPED_TRACE(def->GetId());
    TQuorvelJoint* joint = copy->FindJoint(def);
    ASSERT_NE(joint, nullptr);
    EXPECT_NE(joint, original->FindJoint(def));
    EXPECT_TRUE(OwnedBelow(joint, t.Copy));
    EXPECT_EQ(joint->GetSkinned(), original->FindJoint(def)->GetSkinned());
  }
}

TEST(ModelCopy, TheCopysAnimationDrivesTheCopysBones) {
  TCopiedStrip t;
  ASSERT_NE(t.Copy, nullptr);
  TQuorvelAnimation* original = t.Original->GetAnimationManager()->GetAnimation("Bend");
  TQuorvelAnimation* copy = t.Copy->GetAnimationManager()->GetAnimation("Bend");
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, original);
  // The definition is shared between the two animations, not duplicated.
  EXPECT_EQ(copy->GetDef(), original->GetDef());
  EXPECT_EQ(copy->GetFrameCount(), original->GetFrameCount());
  EXPECT_DOUBLE_EQ(copy->GetDuration(), original->GetDuration());
  const auto& tracks = copy->GetSkeleton()->GetInterpolators();
  ASSERT_EQ(tracks.size(), original->GetSkeleton()->GetInterpolators().size());
  for (TPropertyKeyAnimation* track : tracks) {
    EXPECT_TRUE(OwnedBelow(track, t.Copy));
    ASSERT_EQ(track->GetElements().size(), 1u);
    // The single element each track moves must be the copy's bone, not the original's.
    EXPECT_EQ(track->GetElements().begin()->first, ArmatureOf(t.Copy)->FindJoint(t.Strip.Bone));
    EXPECT_EQ(track->GetKeys()->Count(), 2);
  }
}

TEST(ModelCopy, PlayingTheCopyMovesItsVerticesAndLeavesTheOriginals) {
  TCopiedStrip t;
  ASSERT_NE(t.Copy, nullptr);
  TQuorvelArmature* originalArmature = ArmatureOf(t.Original);
  TQuorvelArmature* copyArmature = ArmatureOf(t.Copy);
  ASSERT_NE(copyArmature, nullptr);
  ASSERT_EQ(copyArmature->GetMeshes().size(), 1u);
  TQuorvelAnimation* copy = t.Copy->GetAnimationManager()->GetAnimation("Bend");
  ASSERT_NE(copy, nullptr);
  TVertexBuffer* copyVertices = copyArmature->GetMeshes()[0]->GetMeshData()->GetVertexBuffer();
  TVertexBuffer* originalVertices = originalArmature->GetMeshes()[0]->GetMeshData()->GetVertexBuffer();
  ASSERT_NE(copyVertices, originalVertices);
  // Each step skins both armatures; only the copy's animation advances, so the original is skinned
  // with its bone unmoved.
  StepAsTheBaker(copy, [&](int32_t) {
    copyArmature->AnimateSkin(nullptr);
    originalArmature->AnimateSkin(nullptr);
  });
  // The copy's bone turned, the original's stayed at its bind pose.
  const TMatrix3D bindBone = TMatrix3D::CreateTranslation({0, 2, 0});
  const TMatrix3D copyBone = copyArmature->FindJoint(t.Strip.Bone)->GetTransformMatrix();
  const TMatrix3D originalBone = originalArmature->FindJoint(t.Strip.Bone)->GetTransformMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(copyBone.Get(r, c), TStrip::BentBone().Get(r, c), 1e-5) << r << c;
      EXPECT_NEAR(originalBone.Get(r, c), bindBone.Get(r, c), 1e-5) << r << c;
    }
  // The bent strip (the bone a quarter turn about Z at (0, 2, 0)).
  const TPoint3D bent[8] = {{-1, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {1, 1, 0}, {-0.5f, 1.5f, 0}, {0.5f, 2.5f, 0},
                            {-1, 1, 0}, {-1, 3, 0}};
  // The copy must match the bent strip and the original its bind vertices, proving the two vertex
  // buffers are separate.
  for (int i = 0; i < 8; ++i) {
    ExpectNear(copyVertices->GetVertices(i), bent[i], "copy, vertex " + std::to_string(i));
    ExpectNear(originalVertices->GetVertices(i), TStrip::Bind(i), "original, vertex " + std::to_string(i));
  }
}

}  // namespace
}  // namespace quorvel
