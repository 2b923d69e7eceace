// The published surface of the game components (dialogue system, inventory, skill system) and of
// the catalogue items their collections hold, as their documentation lists it, with the value a
// new object has. The check finds the components from the registry and the item classes from
// their collections; a form that sets every simple property of every component and of an item of
// each collection away from its default reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_game {

using testkit::TSurfaceTable;

// Builds a fresh table on each call, so each test below hands its own copy to the checker.
TSurfaceTable Table() {
  TSurfaceTable t;
  // Each row gives a class name, the rows whose lists it extends, and its published properties,
  // each with the text of its value. Every name in the second field has a row of its own above the
  // row that names it; for example, TQuorvelSkill extends TQuorvelSkillGroup, which extends
  // TQuorvelCustomSkillEntity. Values such as "nil", "True", "-1" or "LinearInterpolation" are
  // written as text, so a change to a property's type or default must be matched here.
  t.Rows = {
      {"TQuorvelDialogueSystem",
       {},
       {{"Id", nullptr},
        {"Language", "0"},
        {"Dialogues", nullptr},
        {"Variables", nullptr},
        {"OnBeginDialogueItemEvent", nullptr},
        {"OnEndDialogueItemEvent", nullptr},
        {"OnBeginDialogueItem", nullptr},
        {"OnEndDialogueItem", nullptr},
        {"OnStartDialogue", nullptr},
        {"OnStopDialogue", nullptr},
        {"OnPauseDialogue", nullptr},
        {"OnSkippedDialogue", nullptr},
        {"OnSkipAvailability", nullptr},
        {"OnBeginItemTimeout", nullptr},
        {"OnEndItemTimeout", nullptr}}},
      {"TQuorvelDialogueCustomItem", {}, {{"Ident", nullptr}, {"Enabled", "True"}}},
      {"TQuorvelDialogueParameterizedItem", {"TQuorvelDialogueCustomItem"}, {{"Parameters", nullptr}}},
      {"TQuorvelDialogueParentItem", {"TQuorvelDialogueParameterizedItem"}, {{"Items", nullptr}}},
      {"TQuorvelDialogue", {"TQuorvelDialogueParentItem"}, {{"Characters", nullptr}}},
      {"TQuorvelDialogueItem",
       {"TQuorvelDialogueParentItem"},
       {{"Kind", "Flow"},
        {"DisplayName", nullptr},
        {"Reference", ""},
        {"DisplayTime", "0"},
        {"Text", nullptr},
        {"Events", nullptr},
        {"Character", ""}}},
      {"TQuorvelDialogueItemEvent",
       {"TQuorvelDialogueParameterizedItem"},
       {{"OwnerEvent", ""},
        {"Kind", "Misc"},
        {"Trigger", "OnBegin"},
        {"Scope", ""},
        {"Data", nullptr},
        {"Iterations", "0"}}},
      {"TQuorvelDialogueCharacter", {"TQuorvelDialogueParameterizedItem"}, {{"Name", nullptr}}},
      {"TQuorvelInventory",
       {},
       {{"ItemTemplates", nullptr},
        {"Groups", nullptr},
        {"Manufacturers", nullptr},
        {"CollectedItems", nullptr},
        {"VisualItems", nullptr},
        {"Language", "0"},
        {"OnItemNotify", nullptr},
        {"OnAddManufacturing", nullptr},
        {"OnLoadResource", nullptr}}},
      {"TQuorvelInventoryCustomItem", {}, {{"Id", nullptr}, {"Name", nullptr}, {"Enabled", "True"}, {"Data", nullptr}}},
      {"TQuorvelInventoryItem", {"TQuorvelInventoryCustomItem"}, {{"Parameters", nullptr}}},
      {"TQuorvelInventoryItemTemplate",
       {"TQuorvelInventoryItem"},
       {{"Group", "nil"},
        {"MaxQuantity", "10"},
        {"Weight", "0.5"},
        {"MaxWeight", "5"},
        {"IsPooled", "True"},
        {"Dependency", nullptr},
        {"UpgradeItem", "nil"},
        {"DowngradeItem", "nil"},
        {"ImageIndex", "-1"}}},
      {"TQuorvelInventoryCollectable",
       {"TQuorvelInventoryItem"},
       {{"Template", "nil"}, {"Quantity", "1"}, {"Weight", nullptr}}},
      {"TQuorvelInventoryGroup",
       {"TQuorvelInventoryCustomItem"},
       {{"MaxQuantity", "0"}, {"MaxWeight", "0"}, {"Enabled", "True"}}},
      {"TQuorvelInventoryManufacturer",
       {"TQuorvelInventoryCustomItem"},
       {{"Ingredients", nullptr},
        {"Dependency", nullptr},
        {"ResultItems", nullptr},
        {"Kind", "NewItem"},
        {"TimeNeeded", "3000"},
        {"OnNotify", nullptr},
        {"OnProduced", nullptr}}},
      {"TQuorvelInventoryVisualItemCollection",
       {},
       {{"ImageLOD0Size", nullptr}, {"ImageLOD1Size", nullptr}, {"ImageLOD2Size", nullptr}}},
      {"TQuorvelInventoryVisualItem",
       {},
       {{"DisplayName", nullptr},
        {"ImageLOD0", ""},
        {"ImageLOD1", ""},
        {"ImageLOD2", ""},
        {"ModelFile", ""},
        {"Index", "0"}}},
      {"TQuorvelSkillSystem", {}, {{"Language", "0"}, {"Groups", nullptr}}},
      {"TQuorvelCustomSkillEntity",
       {},
       {{"Enabled", "True"}, {"Icon", "-1"}, {"Position", nullptr}}},
      {"TQuorvelSkillGroup", {"TQuorvelCustomSkillEntity"}, {{"Skills", nullptr}}},
      {"TQuorvelSkill",
       {"TQuorvelSkillGroup"},
       {{"Activated", "False"},
        {"Value", "1"},
        {"Factor", "1"},
        {"Interpolation", "LinearInterpolation"},
        {"Level", "0"},
        {"MaxLevel", "0"},
        {"LevelingTime", "1000"},
        {"Data", nullptr}}},
  };
  // Picks the registered classes the check must find rows for. rfind at position 0 is a prefix
  // test, so every unit whose name starts with "Quorvel.Utils.Dialogue" is covered, while the
  // inventory and skill system units must match exactly.
  t.Covers = [](const TClass* AClass) {
    const std::string& unit = AClass->UnitName();
    return unit.rfind("Quorvel.Utils.Dialogue", 0) == 0 || unit == "Quorvel.Utils.Inventory" ||
           unit == "Quorvel.Utils.SkillSystem";
  };
  // Creates an instance of the registered class under AOwner, typed as a component, so the checker
  // can read a new object's values and hand it to the form.
  t.Make = [](const TClass* AClass, TComponent* AOwner) { return AClass->CreateAs<TComponent>(AOwner); };
  return t;
}

// Reads every covered class's published properties against its rows, using a plain form as the
// owner of the objects it makes.
TEST(PublishedSurfaceGame, EveryComponentAndItsItemsPublishWhatTheirListsSay) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  // The table has 22 rows, but the lower bounds only guard against a check that found almost
  // nothing, such as an empty registry lookup or a Covers that matches no unit.
  EXPECT_GE(count.Classes, 12);
  EXPECT_GT(count.Values, 30);
}

// Sets each simple property away from its default on a form, then checks that reading it back
// gives the same values.
TEST(PublishedSurfaceGame, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  // The form is named before the check; every object the checker places on it belongs to this one
  // form.
  form->SetName("GameForm");
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(Table(), form.get());
  // Three is the number of component rows (dialogue system, inventory, skill system). Item classes
  // are reached through those components' collections, so they are not needed to reach this bound.
  EXPECT_GE(count.Classes, 3);
  // More than 30 properties must actually be set away from their defaults, so a check that changes
  // nothing cannot pass.
  EXPECT_GT(count.Set, 30);
}

}  // namespace published_surface_game
}  // namespace quorvel
