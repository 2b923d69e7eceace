// Every published property of type TValue, of every object a game's form holds, written and
// read with a value of each kind a game keeps there. The properties are found from the
// objects' classes, and every registered class that publishes one must be placed here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/classes/Component.h"
#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Control.h"
#include "framework/gui3d/Context3D.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/math/Rect.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Set.h"
#include "framework/rtl/Value.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace free_value_properties_test {
namespace {

bool IsFreeValue(const TPropInfo* AProp) {
  return AProp->ValueType == ValueTypeOf<TValue>() && AProp->IsReadable() && AProp->IsWritable();
}

// The objects of a form: its components and, through published properties, their
// collections' items and sub-objects.
void Walk(TObject* AObject, std::vector<TObject*>& AOut, int ADepth = 0) {
  if (!AObject || ADepth > 8) return;
  AOut.push_back(AObject);
  if (auto* collection = dynamic_cast<TCollection*>(AObject))
    for (TCollectionItem* item : collection->ItemList()) Walk(item, AOut, ADepth + 1);
  for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
    if (prop->Kind != tkClass || !prop->IsReadable()) continue;
    TObject* sub = nullptr;
    try {
      sub = prop->GetValue(AObject).AsObject();
    } catch (const Exception&) {
      continue;
    }
    if (sub && !dynamic_cast<TComponent*>(sub)) Walk(sub, AOut, ADepth + 1);
  }
}

// Where a game keeps each class that publishes a free value: a form holding one of each.
const std::map<std::string, std::function<void(TComponent* Root)>>& Places() {
  static const std::map<std::string, std::function<void(TComponent*)>> places = {
      {"TQuorvelSkillSystem",
       [](TComponent* root) {
         auto* tree = New<TQuorvelSkillSystem>(root);
         tree->SetName("Tree");
         TQuorvelSkillGroup* combat = tree->AddGroup();
         combat->AddSkill()->AddSkill();
       }},
      {"TQuorvelInventory",
       [](TComponent* root) {
         auto* bag = New<TQuorvelInventory>(root);
         bag->SetName("Bag");
         bag->AddGroup("arms");
         bag->AddItemTemplate("ore");
         bag->AddManufacturer("forge");
       }},
  };
  return places;
}

// The form read into a new root; none (and the test failed) when it does not read.
TOwned<TComponent> ReadForm(const std::string& AText) {
  TOwned<TComponent> read(New<TComponent>(nullptr));
  try {
    ReadComponentResource(read.get(), AText);
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message() << "\n" << AText;
    read.reset();
  }
  return read;
}

// The value kinds a game keeps: each reads back of the same type and value.
std::vector<std::pair<const char*, TValue>> Kinds() {
  return {
      {"Boolean", TValue::From(true)},
      {"enumeration", TValue::From(TQuorvelSkillLevelInterpolation::ExponentialInterpolation)},
      {"integer", TValue::From(int32_t(-17))},
      {"64-bit integer", TValue::From(int64_t(5))},
      {"float", TValue::From(2.5)},
      {"single", TValue::From(0.3f)},
      {"string", TValue::From(std::string("it's free"))},
      {"colour", TValue::From(TAlphaColor(0xFF102030u))},
      {"point", TValue::From(TPointF(-1.5f, 1e-3f))},
      {"3D point", TValue::From(TPoint3D(7, 8.25f, -9))},
      {"float colour", TValue::From(TAlphaColorF(0.1f, 0.2f, 0.3f, 0.5f))},
      {"none", TValue()},
      {"character", TValue::From('q')},
      {"wide character", TValue::From(u'\u00E9')},
      {"UCS4 character", TValue::From(U'\U0001F600')},
      {"byte", TValue::From(uint8_t(200))},
      {"unsigned 64-bit past the signed range", TValue::From(uint64_t(18000000000000000000ull))},
      {"date-time", TValue::From(TDateTime(45000.25))},
      {"extended", TValue::From(1.25L)},
      {"set of an enumeration", TValue::From(TSet<TDragOperation>{TDragOperation::Move, TDragOperation::Link})},
  };
}

TEST(FreeValueProperties, EveryFreeValueOfEveryGameObjectReadsBackAsItWasWritten) {
  // Registered classes publishing one, each of which must have a place.
  std::set<std::string> placedClasses, freeValueClasses;
  for (const TClass* cls : RegisteredClasses())
    for (const TPropInfo* prop : cls->GetProperties())
      if (IsFreeValue(prop) && IsPropertyStored(prop)) freeValueClasses.insert(cls->ClassName());

  int covered = 0;
  std::set<std::string> coveredClasses;
  for (const auto& [place, make] : Places()) {
    for (const auto& [kind, value] : Kinds()) {
      SCOPED_TRACE(std::string(place) + ", " + kind);
      TOwned<TComponent> root(New<TComponent>(nullptr));
      root->SetName("Game");
      make(root.get());
      std::vector<TObject*> objects;
      for (TComponent* c : root->ComponentList()) Walk(c, objects);
      // Each object's free values, set in order: the place in the text tells them apart.
      std::vector<std::pair<TObject*, const TPropInfo*>> slots;
      for (TObject* object : objects)
        for (const TPropInfo* prop : object->ClassType()->GetProperties())
          if (IsFreeValue(prop) && IsPropertyStored(prop)) {
            prop->SetValue(object, value);
            slots.emplace_back(object, prop);
            coveredClasses.insert(object->ClassType()->ClassName());
          }
      ASSERT_FALSE(slots.empty()) << place << " holds no free value";
      const std::string text = WriteComponentResource(root.get());
      const TOwned<TComponent> read = ReadForm(text);
      if (!read) continue;
      EXPECT_EQ(WriteComponentResource(read.get()), text);
      std::vector<TObject*> readObjects;
      for (TComponent* c : read->ComponentList()) Walk(c, readObjects);
      ASSERT_EQ(readObjects.size(), objects.size()) << text;
      size_t slot = 0;
      for (TObject* object : readObjects)
        for (const TPropInfo* prop : object->ClassType()->GetProperties())
          if (IsFreeValue(prop) && IsPropertyStored(prop)) {
            ASSERT_LT(slot, slots.size());
            EXPECT_EQ(prop->Name, slots[slot].second->Name);
            const TValue got = prop->GetValue(object);
            EXPECT_EQ(got.TypeInfo(), value.TypeInfo())
                << object->ClassName() << "." << prop->Name << ": " << got.TypeName() << "\n" << text;
            EXPECT_EQ(got.ToString(), value.ToString()) << object->ClassName() << "." << prop->Name;
            ++slot;
            ++covered;
          }
      EXPECT_EQ(slot, slots.size());
    }
  }
  for (const std::string& name : freeValueClasses) placedClasses.insert(name);
  for (const std::string& name : freeValueClasses) {
    // A registered class is covered when it, or an object of a class derived from it, was set.
    bool found = coveredClasses.contains(name);
    for (const std::string& c : coveredClasses)
      if (const TClass* cls = GetClass(c); cls && cls->InheritsFrom(GetClass(name))) found = true;
    EXPECT_TRUE(found) << name << " publishes a free value: give it a place";
  }
  EXPECT_GT(covered, 0);
  // The classes found, for the record: skills and every kind of inventory entry.
  for (const char* name : {"TQuorvelSkill", "TQuorvelInventoryGroup", "TQuorvelInventoryItemTemplate",
                           "TQuorvelInventoryManufacturer"})
    EXPECT_TRUE(coveredClasses.contains(name)) << name;
}

// Each object's free values of a form, in the order the form writes them.
std::vector<std::pair<TObject*, const TPropInfo*>> FreeValueSlots(TComponent* ARoot) {
  std::vector<TObject*> objects;
  for (TComponent* c : ARoot->ComponentList()) Walk(c, objects);
  std::vector<std::pair<TObject*, const TPropInfo*>> slots;
  for (TObject* object : objects)
    for (const TPropInfo* prop : object->ClassType()->GetProperties())
      if (IsFreeValue(prop) && IsPropertyStored(prop)) slots.emplace_back(object, prop);
  return slots;
}

// The collections a form's components publish, in the order of their properties.
std::vector<TCollection*> Collections(TComponent* ARoot) {
  std::vector<TCollection*> out;
  for (TComponent* c : ARoot->ComponentList())
    for (const TPropInfo* prop : c->ClassType()->GetProperties())
      if (prop->Kind == tkClass && prop->IsReadable())
        if (auto* collection = dynamic_cast<TCollection*>(prop->GetValue(c).AsObject())) out.push_back(collection);
  return out;
}

// A game copies its entries with Assign (a template from another, a skill tree from a saved
// one): the copy holds each free value as it was, and its form reads back with them.
TEST(FreeValueProperties, FreeValuesCopiedByAssignAreWrittenAndReadAsTheyWere) {
  for (const auto& [place, make] : Places()) {
    for (const auto& [kind, value] : Kinds()) {
      SCOPED_TRACE(std::string(place) + ", " + kind);
      TOwned<TComponent> source(New<TComponent>(nullptr)), copy(New<TComponent>(nullptr));
      source->SetName("Game");
      copy->SetName("Game");
      make(source.get());
      make(copy.get());
      const auto sourceSlots = FreeValueSlots(source.get());
      ASSERT_FALSE(sourceSlots.empty());
      for (const auto& [object, prop] : sourceSlots) prop->SetValue(object, value);
      const std::vector<TCollection*> from = Collections(source.get()), to = Collections(copy.get());
      ASSERT_EQ(from.size(), to.size());
      ASSERT_FALSE(from.empty());
      for (size_t i = 0; i < from.size(); ++i) to[i]->Assign(from[i]);

      const std::string text = WriteComponentResource(copy.get());
      EXPECT_EQ(text, WriteComponentResource(source.get()));
      const TOwned<TComponent> read = ReadForm(text);
      if (!read) continue;
      const auto copySlots = FreeValueSlots(copy.get()), readSlots = FreeValueSlots(read.get());
      ASSERT_EQ(copySlots.size(), sourceSlots.size()) << text;
      ASSERT_EQ(readSlots.size(), sourceSlots.size()) << text;
      for (const auto& slots : {copySlots, readSlots})
        for (const auto& [object, prop] : slots) {
          const TValue got = prop->GetValue(object);
          EXPECT_EQ(got.TypeInfo(), value.TypeInfo())
              << object->ClassName() << "." << prop->Name << ": " << got.TypeName() << "\n" << text;
          EXPECT_EQ(got.ToString(), value.ToString()) << object->ClassName() << "." << prop->Name;
        }
    }
  }
}

// A record the form has no text for is not left out of the form silently: writing raises,
// naming the property and the type.
TEST(FreeValueProperties, ARecordAFormCannotHoldRaisesWhenWritten) {
  for (const auto& [place, make] : Places()) {
    SCOPED_TRACE(place);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    root->SetName("Game");
    make(root.get());
    const auto slots = FreeValueSlots(root.get());
    ASSERT_FALSE(slots.empty());
    slots.back().second->SetValue(slots.back().first, TValue::From(TRectF(1, 2, 3, 4)));
    try {
      WriteComponentResource(root.get());
      ADD_FAILURE() << "written without its Data";
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find("Data"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("TRectF"), std::string::npos) << e.Message();
    }
  }
}

// Enumerations of several units that no game class publishes a property of: a process that
// only reads a form has made no value of them before it meets their names.
std::vector<TValue> UnpublishedEnumerations() {
  return {TValue::From(TDragOperation::Link), TValue::From(TAssetState::asStored), TValue::From(TStencilOp::Invert),
          TValue::From(TManufacturingProcessKind::Downgrading),
          TValue::From(TQuorvelDialogueEventTrigger::OnTimeout)};
}

// Every place's free values, each slot holding the next of those enumerations.
std::string EnumerationForm() {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  root->SetName("Game");
  for (const auto& [place, make] : Places()) make(root.get());
  const std::vector<TValue> values = UnpublishedEnumerations();
  size_t i = 0;
  for (const auto& [object, prop] : FreeValueSlots(root.get())) prop->SetValue(object, values[i++ % values.size()]);
  EXPECT_GE(i, values.size());
  return WriteComponentResource(root.get());
}

constexpr const char* kEnumerationDir = "QUORVEL_FREE_VALUE_DIR";

TEST(FreeValueProperties, EnumerationsOfEveryUnitReadInAFreshProcess) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-free-values-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "game.form", std::ios::binary) << EnumerationForm();
  testkit::ExpectChildPasses("FreeValuePropertiesChild", "ReadsEnumerationsItNeverMade", 30,
                             std::string(kEnumerationDir) + "='" + dir.string() + "'");
  std::filesystem::remove_all(dir);
}

// Reads before it makes anything of those types: the written text alone must name them.
TEST(FreeValuePropertiesChild, DISABLED_ReadsEnumerationsItNeverMade) {
  const std::string text = testkit::ReadFile(std::filesystem::path(testkit::SharedDir(kEnumerationDir)) / "game.form");
  ASSERT_FALSE(text.empty());
  const TOwned<TComponent> read = ReadForm(text);
  ASSERT_TRUE(read);
  const std::vector<TValue> values = UnpublishedEnumerations();
  size_t i = 0;
  for (const auto& [object, prop] : FreeValueSlots(read.get())) {
    const TValue got = prop->GetValue(object), want = values[i++ % values.size()];
    EXPECT_EQ(got.TypeInfo(), want.TypeInfo()) << object->ClassName() << "." << prop->Name << ": " << got.TypeName();
    EXPECT_EQ(got.ToString(), want.ToString()) << object->ClassName() << "." << prop->Name;
  }
  EXPECT_EQ(i, values.size());
}

constexpr const char* kKindsDir = "QUORVEL_FREE_VALUE_KINDS_DIR";

// One form per kind, every free value of it holding that kind's value.
std::string KindForm(const TValue& AValue) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  root->SetName("Game");
  for (const auto& [place, make] : Places()) make(root.get());
  for (const auto& [object, prop] : FreeValueSlots(root.get())) prop->SetValue(object, AValue);
  return WriteComponentResource(root.get());
}

// A process that only reads has made no value of most kinds (characters, the narrow integers,
// sets) before it meets their names in the form.
TEST(FreeValueProperties, ValuesOfEveryKindReadInAFreshProcess) {
  const testkit::TTempFolder dir("quorvel-free-value-kinds-");
  const auto kinds = Kinds();
  for (size_t i = 0; i < kinds.size(); ++i)
    std::ofstream(dir.Path() / (std::to_string(i) + ".form"), std::ios::binary) << KindForm(kinds[i].second);
  testkit::ExpectChildPasses("FreeValuePropertiesChild", "ReadsKindsItNeverMade", 30,
                             std::string(kKindsDir) + "='" + dir.Path().string() + "'");
}

TEST(FreeValuePropertiesChild, DISABLED_ReadsKindsItNeverMade) {
  const std::filesystem::path dir = testkit::SharedDir(kKindsDir);
  ASSERT_FALSE(dir.empty());
  // Read first, every one, before this process makes a value of any kind.
  std::vector<std::string> texts;
  std::vector<TOwned<TComponent>> forms;
  for (size_t i = 0;; ++i) {
    const std::string text = testkit::ReadFile(dir / (std::to_string(i) + ".form"));
    if (text.empty()) break;
    texts.push_back(text);
    forms.push_back(ReadForm(text));
  }
  const auto kinds = Kinds();
  ASSERT_EQ(forms.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i].first);
    if (!forms[i]) continue;
    const auto slots = FreeValueSlots(forms[i].get());
    EXPECT_FALSE(slots.empty());
    for (const auto& [object, prop] : slots) {
      const TValue got = prop->GetValue(object), want = kinds[i].second;
      EXPECT_EQ(got.TypeInfo(), want.TypeInfo()) << object->ClassName() << "." << prop->Name << ": " << got.TypeName()
                                                 << "\n" << texts[i];
      EXPECT_EQ(got.ToString(), want.ToString()) << object->ClassName() << "." << prop->Name;
    }
  }
}

}  // namespace
}  // namespace free_value_properties_test
}  // namespace quorvel
