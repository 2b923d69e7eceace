// A game system owned by a form keeps every value its objects hold through the form: each
// test sets all of them away from their defaults, writes the form, reads it into a fresh one
// and finds them again (and the same text when that one is written).
#include <gtest/gtest.h>

#include <string>

#include "framework/classes/Component.h"
#include "framework/classes/FormText.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Value.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"

namespace quorvel {
namespace {

// Both the root that is written and the root that is read are made here, so the root object's name
// and class are the same on both sides and the texts can be compared character for character.
// Components created with this root as owner are found again by their names through FindComponent.
TOwned<TComponent> NewRoot() {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  root->SetName("Game");
  return root;
}

// AWritten read into a fresh root, which must write the same text again.
TOwned<TComponent> ReadBack(const std::string& AWritten) {
  // Reading goes into a fresh root, so nothing from the written objects can satisfy a later check;
  // only what the text carries comes back.
  TOwned<TComponent> read = NewRoot();
  // A read error is recorded with the exception's class, its message and the whole text.
  // ADD_FAILURE does not stop the test, so the comparison below still runs.
  try {
    ReadComponentResource(read.get(), AWritten);
  } catch (const Exception& x) {
    ADD_FAILURE() << x.ClassName() << ": " << x.Message() << "\n" << AWritten;
  }
  // A second write of what was read must give the identical string. A property that is dropped,
  // reordered or read back with another value shows here as a text difference, even where no later
  // check looks at it.
  EXPECT_EQ(WriteComponentResource(read.get()), AWritten) << "the text is no fixed point";
  // The root is returned even after a failed read; the callers' FindComponent lookups and ASSERTs
  // then stop the test.
  return read;
}

// "r0" .. "r3" (built by appending: g++ 12 warns wrongly on a literal + string there).
std::string Resource(int AIndex) {
  // For example, Resource(2) gives "r2"; the tests use indices 0 to 3 for the four resource slots
  // of a visual item.
  std::string name = "r";
  name += std::to_string(AIndex);
  return name;
}

// name starts empty and the result of TryGetValue is ignored, so callers compare only the string
// the map yields for ALanguage.
std::string NameIn(const TQuorvelLanguageMap* AMap, const std::string& ALanguage) {
  std::string name;
  AMap->TryGetValue(ALanguage, name);
  return name;
}

// Every skill, group and tree value is set away from its default here, so a value that is not
// written would come back as the default and fail its check.
TEST(GameFormValues, ASkillSystemKeepsItsNamesGuidsAndPosition) {
  TOwned<TComponent> root = NewRoot();
  auto* tree = New<TQuorvelSkillSystem>(root.get());
  tree->SetName("Tree");
  tree->SetLanguage(2);  // de-de
  tree->SetPosition({12.5f, -3.25f});
  TQuorvelSkillGroup* combat = tree->AddGroup();
  // Clearing the group's name map drops whatever AddGroup put in it, so the map then holds exactly
  // the two names set below; the read-back count of 2 shows nothing else was written.
  combat->NameMap()->Clear();
  combat->SetNames("de-de", "Kampf");
  combat->SetNames("en-us", "Combat");
  combat->SetEnabled(false);
  combat->SetIcon(4);
  combat->SetPosition({1.5f, 2});
  TQuorvelSkill* sword = combat->AddSkill();
  sword->SetNames("de-de", "Schwertkampf");
  sword->SetNames("en-us", "Swordplay");
  sword->SetActivated(true);
  sword->SetValue(2.5f);
  sword->SetFactor(0.75f);
  // A non-default interpolation, which must travel through the text and be read back as the same
  // enumerator.
  sword->SetInterpolation(TQuorvelSkillLevelInterpolation::ExponentialMinus1Interpolation);
  sword->SetLevel(3);
  sword->SetMaxLevel(7);
  sword->SetLevelingTime(125);
  // The free Data value holds a string here; after reading it is compared through AsString.
  sword->SetData(TValue::From(std::string("blade")));
  sword->SetIcon(9);
  sword->SetPosition({-4, 0.5f});
  // parry is a child of the sword, not of the group, which makes the tree three levels deep. Only
  // a German name is given, and after reading its map must still hold just that one entry.
  TQuorvelSkill* parry = sword->AddSkill();
  parry->SetNames("de-de", "Parade");
  // The GUIDs are taken before writing. Matching GUIDs on the fresh objects show they were read
  // from the text and not generated again.
  const TGUID combatId = combat->GUID(), swordId = sword->GUID(), parryId = parry->GUID();

  // The fixed-point check on the text happens inside ReadBack, before any of the value checks
  // below.
  TOwned<TComponent> read = ReadBack(WriteComponentResource(root.get()));
  // dynamic_cast gives null when "Tree" is missing or was read as another class, and the ASSERT
  // then ends the test.
  auto* rTree = dynamic_cast<TQuorvelSkillSystem*>(read->FindComponent("Tree"));
  ASSERT_NE(rTree, nullptr);
  EXPECT_EQ(rTree->Language(), 2);
  EXPECT_EQ(rTree->Position().X, 12.5f);
  EXPECT_EQ(rTree->Position().Y, -3.25f);
  ASSERT_EQ(rTree->Groups()->Count(), 1);
  TQuorvelSkillGroup* rCombat = rTree->Groups()->Items(0);
  // The plain name is expected to be the de-de one, in line with the tree's Language of 2 read
  // back above.
  EXPECT_EQ(rCombat->GetName(), "Kampf");
  EXPECT_EQ(rCombat->GetNames("en-us"), "Combat");
  EXPECT_EQ(rCombat->NameMap()->Count(), 2);
  EXPECT_EQ(rCombat->GUID(), combatId);
  EXPECT_FALSE(rCombat->Enabled());
  EXPECT_EQ(rCombat->Icon(), 4);
  EXPECT_EQ(rCombat->Position().X, 1.5f);
  EXPECT_EQ(rCombat->Position().Y, 2.0f);

  // The sword is found by its GUID through the tree rather than by position, so this also checks
  // that the lookup reaches into a group's skills.
  TQuorvelSkill* rSword = rTree->FindSkillByGUID(swordId);
  ASSERT_NE(rSword, nullptr) << "the skill's GUID is lost";
  EXPECT_EQ(rSword->GetName(), "Schwertkampf");
  EXPECT_EQ(rSword->GetNames("en-us"), "Swordplay");
  EXPECT_TRUE(rSword->Activated());
  EXPECT_EQ(rSword->Value(), 2.5f);
  EXPECT_EQ(rSword->Factor(), 0.75f);
  EXPECT_EQ(rSword->Interpolation(), TQuorvelSkillLevelInterpolation::ExponentialMinus1Interpolation);
  EXPECT_EQ(rSword->Level(), 3);
  EXPECT_EQ(rSword->MaxLevel(), 7);
  EXPECT_EQ(rSword->LevelingTime(), 125);
  EXPECT_EQ(rSword->Data().AsString(), "blade");
  EXPECT_EQ(rSword->Icon(), 9);
  EXPECT_EQ(rSword->Position().X, -4.0f);
  EXPECT_EQ(rSword->Position().Y, 0.5f);
  ASSERT_EQ(rSword->Skills()->Count(), 1);
  TQuorvelSkill* rParry = rSword->Skills()->Items(0);
  EXPECT_EQ(rParry->GUID(), parryId);
  EXPECT_EQ(rParry->GetName(), "Parade");
  EXPECT_EQ(rParry->NameMap()->Count(), 1) << "a generated name came back beside the one given";
  // The lookup also works when started from a skill, and it finds that skill's own child.
  EXPECT_EQ(rSword->FindSkillByGUID(parryId), rParry);
}

// A text that is no GUID is refused with the property's place in the form.
TEST(GameFormValues, AFormWithABrokenSkillGuidRaisesAClearError) {
  // The GUID property sits inside a group item of the skill system. Its value cannot be parsed as
  // a GUID, so the read must raise an error instead of accepting it.
  const std::string text =
      "object Game: TComponent\n"
      "  object Tree: TQuorvelSkillSystem\n"
      "    Groups = <\n"
      "      item\n"
      "        GUID = 'not a guid'\n"
      "      end>\n"
      "  end\n"
      "end\n";
  TOwned<TComponent> read = NewRoot();
  try {
    ReadComponentResource(read.get(), text);
    // FAIL returns from the test, so this line is reached only when the read raised nothing.
    FAIL() << "read without an error";
  } catch (const Exception& x) {
    // Only the part "not a valid GUID" is required. The rest of the message, such as the
    // property's place, may change wording without breaking the test.
    EXPECT_NE(x.Message().find("not a valid GUID"), std::string::npos) << x.Message();
  }
}

// Templates, a group, a collected item, a manufacturer and the visual items, each given values
// away from their defaults, must all survive one write and one read.
TEST(GameFormValues, AnInventoryKeepsItsListsAndFreeValues) {
  TOwned<TComponent> root = NewRoot();
  auto* bag = New<TQuorvelInventory>(root.get());
  bag->SetName("Bag");
  bag->SetLanguage(1);
  auto* visual = bag->VisualItems()->AddItem<TQuorvelInventoryVisualItem>();
  visual->SetDisplayName("blade");
  // Slots 0 to 3 get "r0" to "r3". The last slot holds the model file name, the same slot that
  // reads back ModelFile in the published-properties test.
  for (int i = 0; i < 4; ++i) visual->SetResource(i, Resource(i));
  // Read first: a size set while level 0 is still (0, 0) gives way to the defaults.
  bag->VisualItems()->GetImageLODSize(0);
  // Only level 1 changes, to 48 by 40; the read back compares it as a whole TPoint.
  bag->VisualItems()->SetImageLODSize(1, {48, 40});

  TQuorvelInventoryGroup* arms = bag->AddGroup("arms");
  arms->Name()->AddOrSetValue("en-uk", "Arms");
  arms->SetData(TValue::From(std::string("rack")));
  arms->SetMaxQuantity(6);
  arms->SetMaxWeight(30.5f);

  // ore and coal serve only as dependency and ingredient targets, and blade as the upgrade target.
  // Each reference must resolve to the fresh template with the same Id after reading.
  TQuorvelInventoryItemTemplate* ore = bag->AddItemTemplate("ore");
  TQuorvelInventoryItemTemplate* coal = bag->AddItemTemplate("coal");
  TQuorvelInventoryItemTemplate* sword = bag->AddItemTemplate("sword");
  TQuorvelInventoryItemTemplate* blade = bag->AddItemTemplate("blade");
  sword->Name()->AddOrSetValue("en-us", "Sword");
  sword->Name()->AddOrSetValue("de-de", "Schwert");
  sword->Parameters()->AddOrSetValue("edge", TValue::From(2));
  sword->SetData(TValue::From(7));
  sword->SetGroup(arms);
  sword->SetMaxQuantity(3);
  sword->SetWeight(2.25f);
  sword->SetMaxWeight(9);
  sword->SetIsPooled(false);
  sword->SetImageIndex(5);
  // The upgrade and downgrade links run both ways between sword and blade. The read must connect
  // both to the new objects, not to the ones written here.
  sword->SetUpgradeItem(blade);
  blade->SetDowngradeItem(sword);

  // The state is value-initialised before Collect fills it; the test does not read it afterwards.
  TQuorvelInventoryCollectState state{};
  // A null result would make every collected-item check meaningless, so the ASSERT stops the test
  // here.
  TQuorvelInventoryCollectable* held = bag->Collect(sword, state);
  ASSERT_NE(held, nullptr);
  // After the collect, which they would refuse.
  sword->AddDependency(ore, 2);
  // Order counts: after reading, Items(0) must be ore with 2 and Items(1) coal with 1.
  sword->AddDependency(coal, 1);
  arms->SetEnabled(false);
  // These values are set on the collected item itself, apart from its template, so they have to be
  // written with the collected item.
  held->Name()->AddOrSetValue("en-us", "Old sword");
  held->Parameters()->AddOrSetValue("rust", TValue::From(1.5));
  held->SetData(TValue::From(std::string("found")));
  held->SetWeight(4.5f);

  // The manufacturer refers to ore, coal, sword and blade, so its lists are checked against the
  // read-back templates and not against these.
  TQuorvelInventoryManufacturer* forge = bag->AddManufacturer("forge");
  forge->Name()->AddOrSetValue("en-us", "Forge");
  forge->SetData(TValue::From(std::string("hot")));
  forge->SetKind(TManufacturingProcessKind::Upgrading);
  forge->SetTimeNeeded(800);
  forge->AddIngredient(ore, 3);
  forge->AddIngredient(coal, 2);
  forge->AddDependency(sword, 1);
  forge->AddResultItem(blade, 1);

  // The same path as the skill test: write, read into a fresh root, require the same text, then
  // check each value.
  TOwned<TComponent> read = ReadBack(WriteComponentResource(root.get()));
  auto* rBag = dynamic_cast<TQuorvelInventory*>(read->FindComponent("Bag"));
  ASSERT_NE(rBag, nullptr);
  EXPECT_EQ(rBag->Language(), 1);
  ASSERT_EQ(rBag->VisualItems()->Count(), 1);
  EXPECT_EQ(rBag->VisualItems()->Items(0)->GetDisplayName(), "blade");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rBag->VisualItems()->Items(0)->GetResource(i), Resource(i));
  EXPECT_EQ(rBag->VisualItems()->GetImageLODSize(1), (TPoint{48, 40}));

  TQuorvelInventoryGroup* rArms = rBag->FindGroup("arms");
  ASSERT_NE(rArms, nullptr);
  EXPECT_EQ(NameIn(rArms->Name(), "en-uk"), "Arms");
  EXPECT_FALSE(rArms->Enabled());
  // The Data value was set from a string and comes back through ToString as the same text.
  EXPECT_EQ(rArms->Data().ToString(), "rack");
  EXPECT_EQ(rArms->MaxQuantity(), 6);
  EXPECT_EQ(rArms->MaxWeight(), 30.5f);

  TQuorvelInventoryItemTemplate* rOre = rBag->FindItemTemplate("ore");
  TQuorvelInventoryItemTemplate* rCoal = rBag->FindItemTemplate("coal");
  TQuorvelInventoryItemTemplate* rSword = rBag->FindItemTemplate("sword");
  TQuorvelInventoryItemTemplate* rBlade = rBag->FindItemTemplate("blade");
  ASSERT_TRUE(rOre && rCoal && rSword && rBlade);
  EXPECT_EQ(NameIn(rSword->Name(), "de-de"), "Schwert");
  EXPECT_EQ(rSword->Name()->Count(), 2);
  EXPECT_EQ(rSword->Parameters()->Count(), 1);
  // The integer 7 set as Data is compared through ToString, so it reads back as the text "7".
  EXPECT_EQ(rSword->Data().ToString(), "7");
  // The group reference must point at the group object of the read root, found by its Id.
  EXPECT_EQ(rSword->GetGroup(), rArms);
  EXPECT_EQ(rSword->MaxQuantity(), 3);
  EXPECT_EQ(rSword->Weight(), 2.25f);
  EXPECT_EQ(rSword->MaxWeight(), 9.0f);
  EXPECT_FALSE(rSword->IsPooled());
  EXPECT_EQ(rSword->ImageIndex(), 5);
  EXPECT_EQ(rSword->GetUpgradeItem(), rBlade);
  EXPECT_EQ(rBlade->GetDowngradeItem(), rSword);
  ASSERT_EQ(rSword->Dependency()->Count(), 2) << "the template's dependencies are lost";
  EXPECT_EQ(rSword->Dependency()->Items(0)->Template(), rOre);
  EXPECT_EQ(rSword->Dependency()->Items(0)->Quantity(), 2);
  EXPECT_EQ(rSword->Dependency()->Items(1)->Template(), rCoal);
  EXPECT_EQ(rSword->Dependency()->Items(1)->Quantity(), 1);

  ASSERT_EQ(rBag->CollectedItems()->Count(), 1);
  // static_cast takes the only collected item to be a collectable; the count of one and the single
  // Collect on the sword make it so.
  auto* rHeld = static_cast<TQuorvelInventoryCollectable*>(rBag->CollectedItems()->GetItem(0));
  EXPECT_EQ(rHeld->Template(), rSword);
  EXPECT_EQ(NameIn(rHeld->Name(), "en-us"), "Old sword");
  EXPECT_EQ(rHeld->Parameters()->Count(), 1);
  EXPECT_EQ(rHeld->Data().ToString(), "found");
  EXPECT_EQ(rHeld->Weight(), 4.5f);
  // Compared with the original's Quantity, whatever Collect set it to, rather than with a fixed
  // number.
  EXPECT_EQ(rHeld->Quantity(), held->Quantity());

  TQuorvelInventoryManufacturer* rForge = rBag->FindManufacturer("forge");
  ASSERT_NE(rForge, nullptr);
  EXPECT_EQ(NameIn(rForge->Name(), "en-us"), "Forge");
  EXPECT_EQ(rForge->Data().ToString(), "hot");
  EXPECT_EQ(rForge->Kind(), TManufacturingProcessKind::Upgrading);
  EXPECT_EQ(rForge->TimeNeeded(), 800);
  ASSERT_EQ(rForge->Ingredients()->Count(), 2) << "the ingredients are lost";
  EXPECT_EQ(rForge->Ingredients()->Items(0)->Template(), rOre);
  EXPECT_EQ(rForge->Ingredients()->Items(0)->Quantity(), 3);
  EXPECT_EQ(rForge->Ingredients()->Items(1)->Template(), rCoal);
  EXPECT_EQ(rForge->Ingredients()->Items(1)->Quantity(), 2);
  ASSERT_EQ(rForge->Dependency()->Count(), 1);
  EXPECT_EQ(rForge->Dependency()->Items(0)->Template(), rSword);
  ASSERT_EQ(rForge->ResultItems()->Count(), 1);
  EXPECT_EQ(rForge->ResultItems()->Items(0)->Template(), rBlade);
  EXPECT_EQ(rForge->ResultItems()->Items(0)->Quantity(), 1);
}

// Every dialogue, character, item and event value is set away from its default and must come back
// with the same value after one write and one read.
TEST(GameFormValues, ADialogueSystemKeepsEveryItemValue) {
  TOwned<TComponent> root = NewRoot();
  auto* talks = New<TQuorvelDialogueSystem>(root.get());
  talks->SetName("Talks");
  // The component name "Talks" is what FindComponent uses; Id is a separate published value that
  // is checked on its own.
  talks->SetId("talks");
  talks->SetLanguage(3);
  TQuorvelDialogue* d = talks->Dialogues()->AddItem<TQuorvelDialogue>();
  d->SetIdent("d");
  d->SetEnabled(false);
  d->SetPosition({3, 4.5f});
  d->AddParameter("mood", TValue::From(std::string("calm")));
  TQuorvelDialogueCharacter* ann = d->Characters()->AddCharacter();
  ann->SetIdent("c");
  ann->SetName("Ann");
  ann->SetPosition({-1, 1});
  ann->AddParameter("age", TValue::From(31));
  TQuorvelDialogueItem* q = d->Items()->AddItem();
  q->SetIdent("q");
  q->SetEnabled(false);
  q->SetKind(TQuorvelDialogueItemKind::Question);
  q->SetDisplayName("Where");
  q->SetReference("ref-q");
  q->SetDisplayTime(40);
  // The character is named by its ident string. After reading, CharacterRef must resolve it to the
  // read-back character object.
  q->SetCharacter("c");
  q->SetPosition({1.5f, -2});
  q->AddParameter("weight", TValue::From(std::string("x")));
  q->Text()->AddOrSetValue("de-at", "Wohin?");
  q->Text()->AddOrSetValue("en-us", "Where to?");
  TQuorvelDialogueItemEvent* e = q->Events()->AddEvent();
  e->SetIdent("e");
  e->SetEnabled(false);
  e->SetPosition({7, 8});
  e->SetOwnerEvent("owner");
  e->SetKind(TQuorvelDialogueEventKind::Audio);
  e->SetTrigger(TQuorvelDialogueEventTrigger::OnEnd);
  e->SetScope("scene");
  e->SetIterations(3);
  e->AddParameter("volume", TValue::From(std::string("loud")));
  // The event's data map keeps one entry under "*" and one under "de-de"; both keys must come
  // back.
  e->Data()->AddOrSetValue("*", "bell.wav");
  e->Data()->AddOrSetValue("de-de", "glocke.wav");
  // The child item gets only an ident. Its kind is never set and is expected to read back as Flow.
  q->Items()->AddItem()->SetIdent("a");

  TOwned<TComponent> read = ReadBack(WriteComponentResource(root.get()));
  auto* rTalks = dynamic_cast<TQuorvelDialogueSystem*>(read->FindComponent("Talks"));
  ASSERT_NE(rTalks, nullptr);
  EXPECT_EQ(rTalks->Id(), "talks");
  EXPECT_EQ(rTalks->Language(), 3);
  TQuorvelDialogue* rd = rTalks->FindDialogue("d");
  ASSERT_NE(rd, nullptr);
  EXPECT_FALSE(rd->Enabled());
  EXPECT_EQ(rd->Position().X, 3.0f);
  EXPECT_EQ(rd->Position().Y, 4.5f);
  EXPECT_EQ(rd->GetParameter("mood").ToString(), "calm");
  TQuorvelDialogueCharacter* rAnn = rd->FindCharacterById("c");
  ASSERT_NE(rAnn, nullptr);
  EXPECT_EQ(rAnn->Name(), "Ann");
  EXPECT_EQ(rAnn->Position().X, -1.0f);
  EXPECT_EQ(rAnn->GetParameter("age").ToString(), "31");
  TQuorvelDialogueItem* rq = rd->FindItem("q");
  ASSERT_NE(rq, nullptr);
  EXPECT_FALSE(rq->Enabled());
  EXPECT_EQ(rq->Kind(), TQuorvelDialogueItemKind::Question);
  EXPECT_EQ(rq->StoredDisplayName(), "Where");
  EXPECT_EQ(rq->Reference(), "ref-q");
  EXPECT_EQ(rq->DisplayTime(), 40);
  EXPECT_EQ(rq->Character(), "c");
  // This shows the stored "c" was resolved to the character read back in the same dialogue.
  EXPECT_EQ(rq->CharacterRef(), rAnn);
  EXPECT_EQ(rq->Position().X, 1.5f);
  EXPECT_EQ(rq->Position().Y, -2.0f);
  EXPECT_EQ(rq->GetParameter("weight").ToString(), "x");
  EXPECT_EQ(NameIn(rq->Text(), "de-at"), "Wohin?");
  EXPECT_EQ(NameIn(rq->Text(), "en-us"), "Where to?");
  TQuorvelDialogueItemEvent* re = rq->FindEventById("e");
  ASSERT_NE(re, nullptr);
  EXPECT_FALSE(re->Enabled());
  EXPECT_EQ(re->Position().X, 7.0f);
  EXPECT_EQ(re->OwnerEvent(), "owner");
  EXPECT_EQ(re->Kind(), TQuorvelDialogueEventKind::Audio);
  EXPECT_EQ(re->Trigger(), TQuorvelDialogueEventTrigger::OnEnd);
  EXPECT_EQ(re->Scope(), "scene");
  EXPECT_EQ(re->Iterations(), 3);
  EXPECT_EQ(re->GetParameter("volume").ToString(), "loud");
  EXPECT_EQ(NameIn(re->Data(), "*"), "bell.wav");
  EXPECT_EQ(NameIn(re->Data(), "de-de"), "glocke.wav");
  // "a" sits inside q's Items, yet the dialogue's FindItem finds it, so the lookup goes down into
  // an item's children.
  ASSERT_NE(rd->FindItem("a"), nullptr);
  EXPECT_EQ(rd->FindItem("a")->Kind(), TQuorvelDialogueItemKind::Flow);
}

}  // namespace
}  // namespace quorvel
