/*
 * Exercises the transform-node tree of the definition types: building and pruning child lists,
 * looking nodes up by id, visiting them, composing matrices up the owner chain, resolving owners
 * and references, and writing JSON text and reading it back. Every test builds its own tree under
 * a TOwned root. Nodes attached with AddChild are left to the parent, which frees them on
 * RemoveChild, while ExtractChild hands a node back to the caller. Input comes from ParseObject
 * and output goes through TakeText, so results compare as plain strings. The last tests run deep
 * trees on a 2 MB thread stack through RunOnSmallStack and check that owner cycles are refused.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "lib/defs/DefTypes.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

// Makes AParent both the owner given to New and the list holder, so GetOwner and ChildCount agree.
// The returned pointer still belongs to the parent, and the caller must not free it.
TTransformDef* AddTransformNode(TTransformDef* AParent, const std::string& AId) {
  auto* node = New<TTransformDef>(AParent);
  node->SetId(AId);
  AParent->AddChild(node);
  return node;
}

void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(AActual.Get(r, c), AExpected.Get(r, c), 1e-5) << r << "," << c;
}

TEST(DefTypesTransform, AddChildKeepsEachNodeOnce) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  // The child list is created lazily, which is why writing can tell "no list" apart from "empty
  // list".
  EXPECT_EQ(root->GetChildren(), nullptr);  // no list before the first child
  auto* a = New<TTransformDef>(root.get());
  // AddChild answers the new index: 0 for the first child, and -1 for a node already present or
  // for null, which leaves the count at 1.
  EXPECT_EQ(root->AddChild(a), 0);
  EXPECT_EQ(root->AddChild(a), -1);
  EXPECT_EQ(root->AddChild(nullptr), -1);
  EXPECT_EQ(root->ChildCount(), 1);
  EXPECT_EQ(a->GetOwner(), root.get());
  // The owner id is read from the owner node itself, so it follows the root's id.
  EXPECT_EQ(a->GetOwnerId(), root->GetId());
}

TEST(DefTypesTransform, RemoveExtractAndClearChildren) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  TTransformDef* a = AddTransformNode(root.get(), "a");
  TTransformDef* b = AddTransformNode(root.get(), "b");
  AddTransformNode(root.get(), "c");
  TOwned<TTransformDef> stranger(New<TTransformDef>(nullptr));

  // Extracting a node that is not a child answers nullptr and leaves the list untouched.
  EXPECT_EQ(root->ExtractChild(stranger.get()), nullptr);
  // The extracted node now belongs to this TOwned, so the test frees b, not the root.
  TOwned<TTransformDef> extracted(root->ExtractChild(b));
  EXPECT_EQ(extracted.get(), b);
  root->RemoveChild(stranger.get());  // not a child: nothing happens
  root->RemoveChild(a);               // freed (LeakSanitizer would tell otherwise)
  EXPECT_EQ(root->ChildCount(), 1);
  root->ClearChildren();
  // ClearChildren empties the list but keeps it allocated, so a later write shows an empty array.
  ASSERT_NE(root->GetChildren(), nullptr);  // the empty list stays
  EXPECT_EQ(root->ChildCount(), 0);
}

// A list emptied after use is written as an empty list, and read back so: the text a node
// writes is the text it reads back to, from the first write.
TEST(DefTypesTransform, EmptiedListsReadBackToTheSameText) {
  TOwned<TTransformDef> node(New<TTransformDef>(nullptr));
  node->SetId("Node");
  AddTransformNode(node.get(), "gone");
  node->ClearChildren();
  const std::string nodeText = TakeText(node->ToJSON());
  ASSERT_NE(nodeText.find(R"("Children":[])"), std::string::npos) << nodeText;
  TOwned<TTransformDef> nodeBack(New<TTransformDef>(nullptr));
  // Read with no model, so owner ids are only kept and never resolved.
  nodeBack->FromJSON(nullptr, ParseObject(nodeText).get());
  EXPECT_EQ(TakeText(nodeBack->ToJSON()), nodeText);

  TOwned<TJointDef> joint(New<TJointDef>(nullptr));
  joint->SetId("Hip");
  auto* leg = New<TJointDef>(nullptr);
  leg->SetId("Leg");
  ASSERT_TRUE(joint->AddJoint(leg));
  // Joints live in a keyed list rather than in Children; ExtractPair hands the "Leg" joint back as
  // Value, leaving that list empty but present.
  TOwned<TJointDef> taken(joint->GetJoints()->ExtractPair("Leg").Value);
  const std::string jointText = TakeText(joint->ToJSON());
  ASSERT_NE(jointText.find(R"("Joints":[])"), std::string::npos) << jointText;
  TOwned<TJointDef> jointBack(New<TJointDef>(nullptr));
  // Joints are read with FromJSONTree, which restores the "Joints" array as well.
  jointBack->FromJSONTree(nullptr, ParseObject(jointText).get());
  EXPECT_EQ(TakeText(jointBack->ToJSON()), jointText);
}

TEST(DefTypesTransform, FindChildByIdAcceptsHashAndIgnoresCase) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  root->SetId("Arm");
  TTransformDef* body = AddTransformNode(root.get(), "Body");
  TTransformDef* arm = AddTransformNode(body, "Arm");
  // The root is also called "Arm", yet the deeper node is answered, because only descendants are
  // searched.
  EXPECT_EQ(root->FindChildById("#Arm", false), arm);
  EXPECT_EQ(root->FindChildById("arm", false), arm);
  EXPECT_EQ(root->FindChildById("#ARM", false), arm);
  // Only one leading '#' is dropped, so "#Arm" is compared and matches nothing.
  EXPECT_EQ(root->FindChildById("##Arm", false), nullptr);
  EXPECT_EQ(body->FindChildById("Body", false), nullptr);  // a node never matches itself
  // With the second argument true, a miss raises an Exception naming the id as given, rather than
  // answering nullptr.
  try {
    root->FindChildById("Leg", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "transform with id \"Leg\" not found");
  }
}

// Twin ids at different depths show the walk does not stop at the first match found.
TEST(DefTypesTransform, FindChildByIdAnswersTheLastMatchVisited) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  TTransformDef* first = AddTransformNode(root.get(), "first");
  AddTransformNode(first, "twin");
  TTransformDef* later = AddTransformNode(root.get(), "twin");
  // The match below "first" stops only that level; the walk goes on to the later child.
  EXPECT_EQ(root->FindChildById("twin", false), later);
}

// The visitor gets the parent, the child's index under that parent, and the child. Answering false
// ends the loop over that parent's children only. Trace: a, then a1, then a2 answers false so a3
// is skipped; back at the root, b is still visited. The root has an empty id, hence "/0:a".
TEST(DefTypesTransform, TraverseStopsOnlyTheLevelThatAnsweredFalse) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  TTransformDef* a = AddTransformNode(root.get(), "a");
  AddTransformNode(a, "a1");
  AddTransformNode(a, "a2");
  AddTransformNode(a, "a3");
  AddTransformNode(root.get(), "b");
  std::vector<std::string> seen;
  root->Traverse(true, [&](TTransformDef* AParent, int32_t AIndex, TTransformDef* AChild) {
    seen.push_back(AParent->GetId() + "/" + std::to_string(AIndex) + ":" + AChild->GetId());
    return AChild->GetId() != "a2";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"/0:a", "a/0:a1", "a/1:a2", "/1:b"}));

  seen.clear();
  // With false only the direct children are visited, so a's children never appear.
  root->Traverse(false, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    seen.push_back(AChild->GetId());
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  root->Traverse(true, nullptr);  // no visitor: nothing happens
}

// Absolute matrices are the owner's absolute matrix times the local one, with the translation in
// the bottom row.
TEST(DefTypesTransform, AbsoluteMatrixIsOwnerTimesLocal) {
  TOwned<TTransformDef> parent(New<TTransformDef>(nullptr));
  parent->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
  auto* child = New<TTransformDef>(parent.get());
  parent->AddChild(child);
  child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  // parent x child keeps the translation row as it is: (1, 0, 0), not (2, 0, 0).
  ExpectMatrixNear(child->GetAbsoluteTransformation(),
                   TMatrix3D(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1));

  auto* grandchild = New<TTransformDef>(child);
  child->AddChild(grandchild);
  grandchild->SetTransform(TMatrix3D::CreateRotationZ(1.5707963f));
  // (S x T) x Rz: rows of S x T rotated by 90 degrees about Z (x -> y, y -> -x).
  ExpectMatrixNear(grandchild->GetAbsoluteTransformation(),
                   TMatrix3D(0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 1));
  // EvaluateGlobalTransformation gives back the node's own local matrix here, unlike
  // GetAbsoluteTransformation above.
  ExpectMatrixNear(grandchild->EvaluateGlobalTransformation(), grandchild->GetTransform());
  // A node without an owner has its local matrix as its absolute one.
  ExpectMatrixNear(parent->GetAbsoluteTransformation(), parent->GetTransform());
}

// The owner can be any definition, but GetOwner casts it to a transform node.
TEST(DefTypesTransform, OwnerOfAnotherKindIsAnInvalidCast) {
  TOwned<TBehaviourDef> behaviour(New<TBehaviourDef>());
  TOwned<TTransformDef> node(New<TTransformDef>(behaviour.get()));
  EXPECT_EQ(node->GetOwnerRef(), behaviour.get());
  EXPECT_EQ(node->GetOwnerId(), behaviour->GetId());
  // A behaviour owner fails that cast, so GetOwner and the matrix walk through it both raise
  // EInvalidCast.
  EXPECT_THROW(node->GetOwner(), EInvalidCast);
  EXPECT_THROW(node->GetAbsoluteTransformation(), EInvalidCast);
  // GetModel answers nullptr instead of raising when the owner chain leaves the transform nodes.
  EXPECT_EQ(node->GetModel(), nullptr);
  node->SetOwnerRef(nullptr);
  // Clearing the owner reference also clears the owner id.
  EXPECT_EQ(node->GetOwnerId(), "");
}

// GetModel walks up the owners until it reaches a model, starting from the node's owner, never
// from the node itself.
TEST(DefTypesTransform, ModelIsFoundThroughTheOwners) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TTransformDef* a = AddTransformNode(model.get(), "a");
  TTransformDef* b = AddTransformNode(a, "b");
  EXPECT_EQ(model->GetModel(), nullptr);  // a root model answers nil for itself
  EXPECT_EQ(a->GetModel(), model.get());
  EXPECT_EQ(b->GetModel(), model.get());
}

// The id is made into an identifier: the space becomes '_' and a leading digit gets a '_' in
// front, so "1 Box" gives "_1_Box". Each IncCopyCount raises the count, and after two calls the
// name gains "_Copy2".
TEST(DefTypesTransform, QualifiedComponentNameIsSanitisedAndCountsCopies) {
  TOwned<TTransformDef> node(New<TTransformDef>(nullptr));
  node->SetId("1 Box");
  EXPECT_EQ(node->GetQualifiedComponentName(), "_1_Box");
  node->IncCopyCount();
  node->IncCopyCount();
  EXPECT_EQ(node->GetCopyCount(), 2);
  EXPECT_EQ(node->GetQualifiedComponentName(), "_1_Box_Copy2");
}

// Fixes the exact text: Type, Id, Owner, Properties and Transform come first, then Children, then
// each class's own fields.
TEST(DefTypesTransform, GoldenJSONOfATree) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  root->SetId("root");
  // The float 0.1f is written widened to double, hence 0.100000001490116 in the expected text.
  root->GetProperties()->Add("Speed", TValue::From(0.1f));
  // The translation (1, 2, 3) appears as the 13th to 15th numbers of the 16 written row by row,
  // each with seven decimals.
  root->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  auto* group = New<TGroupDef>(root.get());
  group->SetId("g");
  group->SetAuthor("Ann");
  group->SetTimestamp(EncodeDateTime(2024, 5, 6, 7, 8, 9, 0));
  group->SetDescr("d");
  root->AddChild(group);
  auto* segment = New<TSegmentDef>(root.get());
  segment->SetId("s");
  segment->SetReferenceId("g");
  root->AddChild(segment);

  const char* identity =
      "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
      "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";
  // Children write their owner's id, not null; the group leaves out its empty Version, License and
  // Link, and the segment writes its reference id as "Reference".
  const std::string expected =
      std::string(R"({"Type":"Quorvel.DefTypes.TTransformDef","Id":"root","Owner":null,)") +
      R"("Properties":[{"Name":"Speed","Value":0.100000001490116}],)" +
      R"("Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 )" +
      R"(0.0000000 0.0000000 1.0000000 0.0000000 1.0000000 2.0000000 3.0000000 1.0000000",)" +
      R"("Children":[{"Type":"Quorvel.DefTypes.TGroupDef","Id":"g","Owner":"root","Properties":[],"Transform":")" +
      identity + R"(","Author":"Ann","Timestamp":"2024-05-06 07:08:09","Descr":"d"},)" +
      R"({"Type":"Quorvel.DefTypes.TSegmentDef","Id":"s","Owner":"root","Properties":[],"Transform":")" + identity +
      R"(","Reference":"g"}]})";
  EXPECT_EQ(TakeText(root->ToJSON()), expected);

  // A node without a child list writes no "Children"; an empty list writes [].
  TOwned<TTransformDef> leaf(New<TTransformDef>(nullptr));
  EXPECT_EQ(TakeText(leaf->ToJSON()).find("Children"), std::string::npos);
  leaf->ClearChildren();
  auto* tmp = New<TTransformDef>(leaf.get());
  leaf->AddChild(tmp);
  // Adding then removing a child leaves an allocated but empty list behind.
  leaf->RemoveChild(tmp);
  EXPECT_NE(TakeText(leaf->ToJSON()).find(R"("Children":[])"), std::string::npos);
}

TEST(DefTypesTransform, TreeRoundTripIsStable) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  root->SetId("root");
  root->GetProperties()->Add("Flag", TValue::From(true));
  root->GetProperties()->Add("Name", TValue::From(std::string("x")));
  auto* group = New<TGroupDef>(root.get());
  group->SetId("g");
  group->SetVersion("1.2");
  group->SetLicense("MIT");
  group->SetLink("http://x");
  group->SetTimestamp(EncodeDateTime(2001, 2, 3, 4, 5, 6, 0));
  group->SetTransform(TMatrix3D::CreateRotationY(0.5f));
  root->AddChild(group);
  auto* light = New<TLightDef>(group);
  light->SetId("lamp");
  group->AddChild(light);
  const std::string first = TakeText(root->ToJSON());

  // Reads the text into a fresh node with no owner and no model, then writes it again.
  auto reread = [](const std::string& AText) {
    TOwned<TTransformDef> copy(New<TTransformDef>(nullptr));
    copy->FromJSON(nullptr, ParseObject(AText).get());
    return TakeText(copy->ToJSON());
  };
  // The group comes back as a mesh (the class table has no group row), so the first write
  // differs; from the second write on the text is stable.
  const std::string second = reread(first);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("Quorvel.DefTypes.TMeshDef"), std::string::npos);
  // The light keeps its class and its owner id "g" even though its owner came back as a mesh.
  EXPECT_NE(second.find(R"("Type":"Quorvel.DefTypes.TLightDef","Id":"lamp","Owner":"g")"), std::string::npos);
  // The second text is a fixed point: reading and writing it again gives it back unchanged.
  EXPECT_EQ(reread(second), second);
}

// Every group field must come back exactly, including quotes, backslash and slash in the
// description, which need escaping in JSON.
TEST(DefTypesTransform, GroupAndSegmentRoundTripTheirOwnFields) {
  const TDateTime stamp = EncodeDateTime(2001, 2, 3, 4, 5, 6, 0);
  TOwned<TGroupDef> group(New<TGroupDef>(nullptr));
  group->SetId("g");
  group->SetAuthor("A");
  group->SetVersion("V");
  group->SetLicense("L");
  group->SetLink("K");
  group->SetDescr("D \"quoted\" \\ /");
  group->SetTimestamp(stamp);
  const std::string text = TakeText(group->ToJSON());
  TOwned<TGroupDef> back(New<TGroupDef>(nullptr));
  back->FromJSON(nullptr, ParseObject(text).get());
  EXPECT_EQ(back->GetAuthor(), "A");
  EXPECT_EQ(back->GetLink(), "K");
  EXPECT_EQ(back->GetDescr(), "D \"quoted\" \\ /");
  EXPECT_EQ(back->GetTimestamp(), stamp);
  EXPECT_EQ(TakeText(back->ToJSON()), text);

  // Timestamp 0 writes nothing; absent or unreadable reads as 0; empty keeps the value.
  back->SetTimestamp(TDateTime(0));
  EXPECT_EQ(TakeText(back->ToJSON()).find("Timestamp"), std::string::npos);
  back->SetTimestamp(stamp);
  // Reading resets the fields missing from the object instead of keeping them: Timestamp drops to
  // 0 and Author to "".
  back->FromJSON(nullptr, ParseObject(R"({"Id":"g"})").get());
  EXPECT_EQ(back->GetTimestamp().Value, 0.0);
  EXPECT_EQ(back->GetAuthor(), "");
  back->SetTimestamp(stamp);
  // Text that is not a date also reads as 0.
  back->FromJSON(nullptr, ParseObject(R"({"Timestamp":"yesterday"})").get());
  EXPECT_EQ(back->GetTimestamp().Value, 0.0);
  back->SetTimestamp(stamp);
  // An empty string is the one case that leaves the current timestamp as it was.
  back->FromJSON(nullptr, ParseObject(R"({"Timestamp":""})").get());
  EXPECT_EQ(back->GetTimestamp(), stamp);
}

// The first argument to FromJSON is the model in which an "Owner" id is looked up.
TEST(DefTypesTransform, OwnerIsReadOnlyWhenNoneWasGiven) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TTransformDef* wheel = AddTransformNode(model.get(), "Wheel");

  TOwned<TTransformDef> loose(New<TTransformDef>(nullptr));
  // A null owner leaves both the reference and the id empty.
  loose->FromJSON(model.get(), ParseObject(R"({"Owner":null})").get());
  EXPECT_EQ(loose->GetOwnerRef(), nullptr);
  EXPECT_EQ(loose->GetOwnerId(), "");

  // An id the model does not hold yet is kept as text only, with no reference.
  loose->FromJSON(model.get(), ParseObject(R"({"Owner":"Later"})").get());
  EXPECT_EQ(loose->GetOwnerRef(), nullptr);  // not read yet: only the id is kept
  EXPECT_EQ(loose->GetOwnerId(), "Later");

  // Once the id names a node in the model, the reference is resolved to that node.
  loose->FromJSON(model.get(), ParseObject(R"({"Owner":"Wheel"})").get());
  EXPECT_EQ(loose->GetOwnerRef(), wheel);

  // An owner given to the constructor is never replaced by "Owner".
  TOwned<TTransformDef> owned(New<TTransformDef>(wheel));
  // The read id is ignored, and the owner given to New stays in both reference and id.
  owned->FromJSON(model.get(), ParseObject(R"({"Owner":"Model_1"})").get());
  EXPECT_EQ(owned->GetOwnerRef(), wheel);
  EXPECT_EQ(owned->GetOwnerId(), "Wheel");
}

// Each child is built from its "Type" name; a group name and a missing Type both give a TMeshDef.
TEST(DefTypesTransform, ChildrenAreBuiltFromTheirType) {
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  root->FromJSON(nullptr, ParseObject(R"({"Id":"r","Children":[
      {"Type":"Quorvel.DefTypes.TSegmentDef","Id":"s"},
      {"Type":"Quorvel.DefTypes.TCameraDef","Id":"c","Children":[{"Type":"Quorvel.DefTypes.TJointDef","Id":"j"}]},
      {"Type":"Quorvel.DefTypes.TGroupDef","Id":"g"},
      {"Id":"untyped"}]})")
                                       .get());
  ASSERT_EQ(root->ChildCount(), 4);
  const char* classes[] = {"TSegmentDef", "TCameraDef", "TMeshDef", "TMeshDef"};
  for (int i = 0; i < 4; ++i) {
    TTransformDef* child = root->GetChildren()->Items(i);
    EXPECT_EQ(child->ClassName(), classes[i]);
    // A camera's reader keeps only the owner's id for the late pass (none given here).
    EXPECT_EQ(child->GetOwner(), i == 1 ? nullptr : root.get());
  }
  // The joint hangs under the camera, so it is found only by the recursive search, and its owner
  // id names the camera.
  TTransformDef* joint = root->FindChildById("j", true);
  EXPECT_EQ(joint->ClassName(), "TJointDef");
  EXPECT_EQ(joint->GetOwnerId(), "c");
}

// Each case raises EInvalidCast part way through the children. Kept counts the children that
// survive: the valid one before 5 stays, and a child whose own children are broken is dropped
// whole, not half read.
TEST(DefTypesTransform, BadChildrenRaiseAndKeepWhatWasRead) {
  struct TCase {
    const char* Json;
    int Kept;
  };
  const TCase cases[] = {
      {R"({"Children":[{"Type":"Quorvel.DefTypes.TTransformDef","Id":"a"}, 5]})", 1},
      {R"({"Children":[null]})", 0},
      {R"({"Children":[{"Type":"Quorvel.DefTypes.TTransformDef","Children":[[]]}]})", 0},
  };
  for (const auto& c : cases) {
    TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
    EXPECT_THROW(root->FromJSON(nullptr, ParseObject(c.Json).get()), EInvalidCast) << c.Json;
    EXPECT_EQ(root->ChildCount(), c.Kept) << c.Json;
  }
  // Other kinds where an array, text or object is expected keep the current values.
  TOwned<TTransformDef> root(New<TTransformDef>(nullptr));
  root->SetTransform(TMatrix3D::CreateScaling({3, 3, 3}));
  // A number read as Id becomes the text "7"; the wrong kinds for Children, Transform, Properties
  // and Owner are ignored and leave the values as they were.
  root->FromJSON(nullptr, ParseObject(R"({"Id":7,"Children":{},"Transform":[1],"Properties":"x","Owner":{}})").get());
  EXPECT_EQ(root->GetId(), "7");
  EXPECT_EQ(root->ChildCount(), 0);
  EXPECT_EQ(root->GetTransform(), TMatrix3D::CreateScaling({3, 3, 3}));
  EXPECT_EQ(root->GetOwnerId(), "");
}

// A segment looks up its reference while the model is still being read, so only nodes read before
// it can be found.
TEST(DefTypesTransform, SegmentFindsOnlyNodesReadBeforeIt) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  model->FromJSON(model.get(), ParseObject(R"({"Id":"m","Children":[
      {"Type":"Quorvel.DefTypes.TTransformDef","Id":"early"},
      {"Type":"Quorvel.DefTypes.TSegmentDef","Id":"s1","Reference":"early"},
      {"Type":"Quorvel.DefTypes.TSegmentDef","Id":"s2","Reference":"late"},
      {"Type":"Quorvel.DefTypes.TTransformDef","Id":"late"}]})")
                                             .get());
  auto* s1 = dynamic_cast<TSegmentDef*>(model->FindChildById("s1", true));
  auto* s2 = dynamic_cast<TSegmentDef*>(model->FindChildById("s2", true));
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->GetReference(), model->FindChildById("early", true));
  EXPECT_EQ(s2->GetReference(), nullptr);
  // The forward reference keeps only its id, with no node attached.
  EXPECT_EQ(s2->GetReferenceId(), "late");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Runs AWork on a thread with a 2 MB stack (a common worker size) and hands back its exception.
void RunOnSmallStack(const std::function<void()>& AWork) {
  // Carries the work and any exception across the void* that pthread_create passes to the thread.
  struct TJob {
    const std::function<void()>* Work;
    std::exception_ptr Error;
  } job{&AWork, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 2u << 20 is 2,097,152 bytes, the 2 MB stack the deep trees must fit in.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 2u << 20), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create needs.
  auto run = [](void* AJob) -> void* {
    auto* j = static_cast<TJob*>(AJob);
    try {
      (*j->Work)();
    } catch (...) {
      // An exception cannot leave the thread function, so it is stored and rethrown on the calling
      // thread.
      j->Error = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // Joining comes before reading Error and before job leaves scope, because the thread writes to
  // job.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (job.Error) std::rethrow_exception(job.Error);
}

// Nesting is limited when reading, so that reading, walking, writing and freeing a tree never
// run out of stack; one level more raises a clear error, through "Children" and "Meshes" alike.
TEST(DefTypesTransform, NestingIsLimitedBeforeTheStackRunsOut) {
  // nested(depth, key) stacks depth meshes, each holding the next under key, inside an outer
  // "Children". For depth 2 this gives n0 holding n1, whose key array is empty, so the deepest id
  // is n(depth - 1).
  const int limit = TTransformDef::MaxNestingDepth;
  auto nested = [](int ADepth, const char* AKey) {
    std::string text;
    for (int i = 0; i < ADepth; ++i)
      text += R"({"Type":"Quorvel.DefTypes.TMeshDef","Id":"n)" + std::to_string(i) + R"(",")" + AKey + R"(":[)";
    for (int i = 0; i < ADepth; ++i) text += "]}";
    return "{\"Children\":[" + text + "]}";
  };
  for (const char* key : {"Children", "Meshes"}) {
    SCOPED_TRACE(key);
    // Parsing happens on the caller's thread, so only the definition code runs on the small stack.
    const auto atLimit = ParseObject(nested(limit, key));
    const auto beyond = ParseObject(nested(limit + 1, key));
    // At the limit, reading, lookup, matrix walk, bounding box, BVH, static flag, size, writing
    // and reading back must all fit in 2 MB.
    RunOnSmallStack([&] {
      TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
      model->FromJSON(model.get(), atLimit.get());
      TTransformDef* deepest = model->FindChildById("n" + std::to_string(limit - 1), true);
      // No node sets a matrix, so the product of identities up the whole chain is still the
      // identity.
      EXPECT_EQ(deepest->GetAbsoluteTransformation(), TMatrix3D::Identity());
      model->GetCombinedBoundingBox();
      model->AcquireBVH();
      model->SetIsStatic(false);
      EXPECT_GT(model->GetSize(), 0);
      TOwned<TModelDef> copy(New<TModelDef>(nullptr, nullptr));
      copy->FromJSON(copy.get(), ParseObject(TakeText(model->ToJSON())).get());
      EXPECT_NE(copy->FindChildById("n" + std::to_string(limit - 1), false), nullptr);
    });
    // One level more must raise the nesting error instead of overflowing the stack.
    RunOnSmallStack([&] {
      TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
      try {
        model->FromJSON(model.get(), beyond.get());
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "definitions nested deeper than 256 levels");
      }
      // The depth count is per read: the next read on this thread starts from zero.
      model->FromJSON(model.get(), atLimit.get());
    });
  }
}

// An owner below the node (or the node itself) would make every walk up the owners endless:
// refused with both ids named, and the owner stays what it was.
TEST(DefTypesTransform, OwnerCyclesAreRefused) {
  // Each row tries to make the model its own owner, directly or through a node below it, and names
  // the message expected.
  struct Row {
    const char* Name;
    std::function<void(TModelDef* AModel)> Act;
    const char* Message;
  };
  // A read applies the Id before the Owner, so the first row's message names "m" twice.
  const Row rows[] = {
      {"read: own id", [](TModelDef* AModel) { AModel->FromJSON(AModel, ParseObject(R"({"Id":"m","Owner":"m"})").get()); },
       "invalid owner \"m\" of \"m\" - the owner is the node itself or one of its descendants"},
      {"read again: a child's id",
       [](TModelDef* AModel) { AModel->FromJSON(AModel, ParseObject(R"({"Owner":"a"})").get()); },
       "invalid owner \"a\" of \"M\" - the owner is the node itself or one of its descendants"},
      {"read: a grandchild's id",
       [](TModelDef* AModel) { AModel->FromJSON(AModel, ParseObject(R"({"Owner":"b"})").get()); },
       "invalid owner \"b\" of \"M\" - the owner is the node itself or one of its descendants"},
      {"set: itself", [](TModelDef* AModel) { AModel->SetOwner(AModel); },
       "invalid owner \"M\" of \"M\" - the owner is the node itself or one of its descendants"},
      {"set: a grandchild",
       [](TModelDef* AModel) { AModel->SetOwnerRef(AModel->FindChildById("b", true)); },
       "invalid owner \"b\" of \"M\" - the owner is the node itself or one of its descendants"},
      {"set: a node below, not through the owners",
       [](TModelDef* AModel) {
         // The stray node has no owner and is reachable only through a's child list, so the check
         // must walk children, not just owners.
         auto* stray = New<TTransformDef>(nullptr);
         stray->SetId("s");
         AModel->FindChildById("a", true)->AddChild(stray);
         AModel->SetOwnerRef(stray);
       },
       "invalid owner \"s\" of \"M\" - the owner is the node itself or one of its descendants"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row starts from a fresh model "M" holding a, which holds b.
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    model->SetId("M");
    AddTransformNode(AddTransformNode(model.get(), "a"), "b");
    try {
      row.Act(model.get());
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), row.Message);
    }
    // After a refusal the owner is still null, and the walk up from b ends at M with an identity
    // matrix.
    EXPECT_EQ(model->GetOwnerRef(), nullptr);
    EXPECT_EQ(model->FindChildById("b", true)->GetAbsoluteTransformation(), TMatrix3D::Identity());
  }
  // A proper owner elsewhere is still taken.
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  TOwned<TTransformDef> other(New<TTransformDef>(nullptr));
  // An unrelated node is accepted as owner, so the check refuses only cycles.
  model->SetOwnerRef(other.get());
  EXPECT_EQ(model->GetOwnerRef(), other.get());
}

}  // namespace
}  // namespace quorvel
