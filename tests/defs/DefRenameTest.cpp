// Renaming definitions that something keeps or names by id: the dictionary that holds them by
// id moves them to the new key in their place, a key that another one holds is refused with
// nothing changed, and whatever names them by id (meshes, skins, materials) names them by the
// new id, so that the model written after a rename reads back with its links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/defs/DefTypes.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

// Writes the model as JSON text; the tests compare these strings to show whether a rename or a
// refused one changed anything.
std::string WriteModel(const TModelDef* AModel) { return TakeText(AModel->ToJSON()); }

// Fills a new model from the parsed text, so links between definitions come back resolved by the
// ids written, not carried over from the model that wrote them.
TOwned<TModelDef> ReadModel(const std::string& AText) {
  TOwned<TModelDef> model(New<TModelDef>());
  model->FromJSON(ParseObject(AText).get());
  return model;
}

// Keys come in dictionary order; the tests expect a renamed material to keep its place, e.g. Red
// renamed to Crimson stays first.
std::vector<std::string> MaterialKeys(const TModelDef* AModel) { return AModel->GetMaterials().Keys(); }

// A model with the materials Red, Green and a layered Stack holding Blue; the meshes Box and
// Ball show Red, Plate shows Blue.
struct TMaterialScene {
  // Owns the whole scene; the material pointers below point into it and live only as long as it
  // does.
  TOwned<TModelDef> Model{New<TModelDef>()};
  TMaterialDef* Red;
  TMaterialDef* Green;
  TMaterialDef* Stack;
  TMaterialDef* Blue;

  TMaterialScene() {
    Model->SetId("Scene");
    // Each material is made with the model and an id, which puts it in the model's dictionary; the
    // expected keys follow the order of these four constructors.
    Red = New<TMaterialDef>(Model.get(), "Red");
    Green = New<TMaterialDef>(Model.get(), "Green");
    Stack = New<TMaterialDef>(Model.get(), "Stack");
    // Blue is added to Stack as a sub-material yet also stays in the model's dictionary, as the
    // expected keys Red, Green, Stack, Blue show.
    Stack->SetKind(TMaterialDefKind::mkLayered);
    Blue = New<TMaterialDef>(Model.get(), "Blue");
    Stack->AddLayeredMaterial(Blue);
    AddMesh("Box", Red);
    AddMesh("Ball", Red);
    AddMesh("Plate", Blue);
  }

  TMeshDef* AddMesh(const std::string& AId, TMaterialDef* AMaterial) {
    // The mesh is owned by the model, added as its child, and then linked to its material, which
    // the written model names by id.
    auto* mesh = New<TMeshDef>(static_cast<TCustomDef*>(Model.get()));
    mesh->SetId(AId);
    Model->AddChild(mesh);
    mesh->SetMaterialReference(AMaterial);
    return mesh;
  }
};

TEST(DefRename, AMaterialRenamedToAFreeIdMovesInItsDictionaryAndItsMeshesFollow) {
  struct TCase {
    const char* Name;
    // A pointer to member lets each case pick its material from a scene built fresh for that case,
    // so no rename carries into the next case.
    TMaterialDef* TMaterialScene::*Material;
    std::vector<std::string> Keys;  // the dictionary after the rename, in order
    std::vector<std::string> Meshes;  // the material id each mesh reads back with
  };
  const TCase cases[] = {
      {"top-level material", &TMaterialScene::Red, {"Crimson", "Green", "Stack", "Blue"}, {"Crimson", "Crimson", "Blue"}},
      {"material no mesh shows", &TMaterialScene::Green, {"Red", "Crimson", "Stack", "Blue"}, {"Red", "Red", "Blue"}},
      {"sub-material of a layered one", &TMaterialScene::Blue, {"Red", "Green", "Stack", "Crimson"}, {"Red", "Red", "Crimson"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMaterialScene scene;
    TMaterialDef* material = scene.*c.Material;
    material->SetId("Crimson");
    EXPECT_EQ(material->GetId(), "Crimson");
    EXPECT_EQ(MaterialKeys(scene.Model.get()), c.Keys);
    EXPECT_EQ(scene.Model->GetMaterial("Crimson"), material);

    // Reading back resolves mesh links by id, so a mesh still naming the old id would come back
    // without a reference.
    const std::string first = WriteModel(scene.Model.get());
    TOwned<TModelDef> back = ReadModel(first);
    EXPECT_EQ(back->GetMaterials().Count(), 4);
    const char* meshes[] = {"Box", "Ball", "Plate"};
    // Meshes[i] pairs with meshes[i]: renaming Blue makes Plate read back Crimson, while Box and
    // Ball keep Red.
    for (size_t i = 0; i < 3; ++i) {
      auto* mesh = dynamic_cast<TMeshDef*>(back->FindChildById(meshes[i], false));
      ASSERT_NE(mesh, nullptr) << meshes[i];
      ASSERT_NE(mesh->GetMaterial(), nullptr) << meshes[i];
      EXPECT_EQ(mesh->GetMaterial()->GetId(), c.Meshes[i]) << meshes[i];
      ASSERT_NE(mesh->GetMaterial()->GetReference(), nullptr) << meshes[i] << " lost its material";
      EXPECT_EQ(mesh->GetMaterial()->GetReference(), back->GetMaterial(c.Meshes[i])) << meshes[i];
    }
    // The model read back writes the same text, so nothing was lost or reordered in the round
    // trip.
    EXPECT_EQ(WriteModel(back.get()), first);
  }
}

TEST(DefRename, AMaterialRenamedOntoATakenIdIsRefusedWithNothingChanged) {
  struct TCase {
    const char* Name;
    TMaterialDef* TMaterialScene::*Material;
    std::string NewId;
  };
  const TCase cases[] = {
      {"onto another top-level material", &TMaterialScene::Red, "Green"},
      {"onto a sub-material", &TMaterialScene::Red, "Blue"},
      {"sub-material onto its layered parent", &TMaterialScene::Blue, "Stack"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMaterialScene scene;
    TMaterialDef* material = scene.*c.Material;
    // The old id and text are taken before the attempt, so both can show afterwards that nothing
    // changed.
    const std::string oldId = material->GetId();
    const std::string before = WriteModel(scene.Model.get());
    // A try block rather than EXPECT_THROW lets the case check the message as well as the
    // exception type.
    try {
      material->SetId(c.NewId);
      ADD_FAILURE() << "no exception";
    } catch (const EDuplicateKey& e) {
      EXPECT_STREQ(e.what(), "Duplicates not allowed");
    }
    EXPECT_EQ(material->GetId(), oldId);
    EXPECT_EQ(scene.Model->GetMaterial(oldId), material);
    // The taken id still names its own material, not the one refused.
    EXPECT_NE(scene.Model->GetMaterial(c.NewId), material);
    EXPECT_EQ(WriteModel(scene.Model.get()), before);
    // The unchanged text still reads, so no duplicate key was written.
    EXPECT_NO_THROW(ReadModel(before));
  }
}

TEST(DefRename, AMaterialOfAModelKeepsAnId) {
  TMaterialScene scene;
  const std::string before = WriteModel(scene.Model.get());
  // An empty id is refused for a material the model's dictionary holds, leaving its id and the
  // written text as they were.
  EXPECT_THROW(scene.Red->SetId(""), EArgumentException);
  EXPECT_EQ(scene.Red->GetId(), "Red");
  EXPECT_EQ(WriteModel(scene.Model.get()), before);
  // One the dictionary does not hold may take any id.
  TOwned<TMaterialDef> loose(New<TMaterialDef>());
  loose->SetId("Green");
  loose->SetId("");
  // The loose material taking and then dropping the id Green leaves the scene's Green where it
  // was.
  EXPECT_EQ(scene.Model->GetMaterial("Green"), scene.Green);
}

TEST(DefRename, ReadingAnotherIdIntoARegisteredMaterialMovesIt) {
  TMaterialScene scene;
  // Reading an Id into a registered material renames it the same way as SetId: Red moves to the
  // key Scarlet and keeps first place.
  scene.Red->FromJSON(scene.Model.get(), ParseObject(R"({"Id":"Scarlet","Kind":1})").get());
  EXPECT_EQ(MaterialKeys(scene.Model.get()), (std::vector<std::string>{"Scarlet", "Green", "Stack", "Blue"}));
  // Reading an id another material holds throws just as SetId does, and Red stays under Scarlet.
  EXPECT_THROW(scene.Red->FromJSON(scene.Model.get(), ParseObject(R"({"Id":"Green"})").get()), EDuplicateKey);
  EXPECT_EQ(scene.Model->GetMaterial("Scarlet"), scene.Red);
}

TEST(DefRename, ABehaviourRenamedIsFoundAgainByTheMaterialsThatShowIt) {
  TMaterialScene scene;
  TMaterialBehaviourDef* glow = scene.Model->AddNewMaterialBehaviour();
  glow->SetId("Glow");
  scene.Red->AddMaterialBehaviourRef("Shine", glow);
  // The rename comes after the link, so the written reference must carry Gleam for the read-back
  // reference named Shine to resolve.
  glow->SetId("Gleam");
  TOwned<TModelDef> back = ReadModel(WriteModel(scene.Model.get()));
  TBehaviourRefDef* ref = back->GetMaterial("Red")->GetMaterialBehaviourRefByDisplayName("Shine");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetReference(), back->FindBehaviourById("Gleam"));
  // Two nulls would pass the check above, so this rules out both lookups failing.
  EXPECT_NE(ref->GetReference(), nullptr);
}

// An armature Hip -> {Knee, Ankle} with a skin on the mesh Leg that links Knee and keeps Hip
// as its skeleton.
struct TJointScene {
  TOwned<TModelDef> Model{New<TModelDef>()};
  TJointDef* Hip;
  TJointDef* Knee;
  TJointDef* Ankle;

  TJointScene() {
    auto* leg = New<TMeshDef>(static_cast<TCustomDef*>(Model.get()));
    leg->SetId("Leg");
    Model->AddChild(leg);
    auto* armature = New<TArmatureDef>(static_cast<TCustomDef*>(Model.get()));
    armature->SetId("Armature");
    Model->AddArmature(armature);
    // Hip is the root; Knee and Ankle each get Hip as their parent and are added to Hip's
    // dictionary, the one ChildJointIds reads.
    Hip = Joint(armature, "Hip");
    armature->SetRoot(Hip);
    Knee = Joint(armature, "Knee");
    Ankle = Joint(armature, "Ankle");
    for (TJointDef* j : {Knee, Ankle}) {
      j->SetParent(Hip);
      Hip->AddJoint(j);
    }
    AddSkinnedController(Model.get(), armature, leg, Knee, Hip);
  }

  static TJointDef* Joint(TArmatureDef* AArmature, const char* AId) {
    // The joint is owned by the armature but sits in no dictionary until the constructor places
    // it.
    auto* j = New<TJointDef>(static_cast<TCustomDef*>(AArmature));
    j->SetId(AId);
    return j;
  }
};

std::vector<std::string> ChildJointIds(const TJointDef* AJoint) {
  std::vector<std::string> ids;
  // Reads keys in dictionary order and checks each against its joint's id, so a rename that left a
  // stale key fails here.
  for (const auto& pair : *AJoint->GetJoints()) {
    EXPECT_EQ(pair.Key, pair.Value->GetId());
    ids.push_back(pair.Key);
  }
  return ids;
}

TEST(DefRename, AJointRenamedMovesInItsParentsDictionaryAndItsSkinFollows) {
  struct TCase {
    const char* Name;
    TJointDef* TJointScene::*Joint;
    std::vector<std::string> Children;
  };
  // Renaming Knee keeps its place before Ankle; renaming Hip leaves Hip's children unchanged,
  // while the skin's skeleton must follow it.
  const TCase cases[] = {
      {"linked child joint", &TJointScene::Knee, {"Shin", "Ankle"}},
      {"root joint a skin keeps as skeleton", &TJointScene::Hip, {"Knee", "Ankle"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJointScene scene;
    (scene.*c.Joint)->SetId("Shin");
    EXPECT_EQ(ChildJointIds(scene.Hip), c.Children);
    const std::string first = WriteModel(scene.Model.get());
    TOwned<TModelDef> back;
    // Reading must find the renamed joint for the skin's link or skeleton, or it throws here.
    ASSERT_NO_THROW(back = ReadModel(first));
    ASSERT_NE(back->FindJointById("Shin"), nullptr);
    EXPECT_EQ(WriteModel(back.get()), first);
  }
}

TEST(DefRename, AJointRenamedOntoASiblingsIdIsRefusedWithNothingChanged) {
  TJointScene scene;
  const std::string before = WriteModel(scene.Model.get());
  // Knee and Ankle share Hip's dictionary, so taking a sibling's id is refused.
  EXPECT_THROW(scene.Knee->SetId("Ankle"), EDuplicateKey);
  EXPECT_EQ(scene.Knee->GetId(), "Knee");
  EXPECT_EQ(ChildJointIds(scene.Hip), (std::vector<std::string>{"Knee", "Ankle"}));
  EXPECT_EQ(WriteModel(scene.Model.get()), before);
  // Its parent's id is no sibling's.
  scene.Knee->SetId("Hip");
  // The new key takes Knee's place, ahead of Ankle.
  EXPECT_EQ(ChildJointIds(scene.Hip), (std::vector<std::string>{"Hip", "Ankle"}));
}

}  // namespace
}  // namespace quorvel
