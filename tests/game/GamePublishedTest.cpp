// The game components' published properties: what forms read and write, and the collection
// setters, which copy what they are given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/classes/FormText.h"
#include "framework/rtl/Finally.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"

namespace quorvel {
namespace {

// The lines of ALines (each with its indentation) must come back in order.
void ExpectLinesInOrder(const std::string& AWritten, const std::vector<std::string>& ALines) {
  // at is where the next search starts, so the lines must occur in the given order, though other
  // lines may lie between them. With the newline on both sides, a line matches only whole and with
  // its exact indentation. For example, in "\n  A\n  B\n", "  A" is found at 0 and at becomes 1; "
  // B" is then found at 4, where the newline ending "  A" doubles as the one before "  B".
  size_t at = 0;
  for (const std::string& line : ALines) {
    const size_t found = AWritten.find("\n" + line + "\n", at);
    // In a void helper ASSERT returns only from this function: the first missing line is reported
    // with the whole text, and the caller goes on.
    ASSERT_NE(found, std::string::npos) << "missing: " << line << "\n" << AWritten;
    // at moves just past the leading newline, so a line listed twice needs two occurrences in the
    // text.
    at = found + 1;
  }
}

// Name labels the case's trace. Make builds a fresh, unowned instance of the class under test for
// each read. Check is run on both the first and the second read, so it must hold for anything the
// text sets.
struct TFormCase {
  const char* Name;
  std::function<TComponent*()> Make;
  std::vector<std::string> Lines;  // the body of the root object
  std::function<void(TComponent*)> Check;
};

// These casts give null when a case's Make built another class.
TQuorvelSkillSystem* Skills(TComponent* c) { return dynamic_cast<TQuorvelSkillSystem*>(c); }
TQuorvelInventory* Inv(TComponent* c) { return dynamic_cast<TQuorvelInventory*>(c); }
TQuorvelDialogueSystem* Dialogues(TComponent* c) { return dynamic_cast<TQuorvelDialogueSystem*>(c); }

// Each case reads hand-written lines, checks the values they set, writes, and finds its lines
// again. It then reads that output into a second instance and requires the same values and the
// same text.
TEST(GamePublished, FormTextsReadWriteBackAndSetTheirValues) {
  const std::vector<TFormCase> cases = {
      {"skill tree",
       [] { return New<TQuorvelSkillSystem>(nullptr); },
       {"  Language = 2",
        "  Groups = <",
        "    item",
        "      Enabled = False",
        "      Icon = 3",
        "      Position.X = 1.5",
        "      Position.Y = -2.0",
        "      Skills = <",
        "        item",
        "          Enabled = True",
        "          Icon = 7",
        "          Position.X = 0.25",
        "          Position.Y = 4.0",
        "          Skills = <",
        "            item",
        "              Enabled = True",
        "              Icon = -1",
        "              Position.X = 9.0",
        "              Position.Y = 0.0",
        "              Skills = <>",
        "              Activated = True",
        "              Value = 1.0",
        "              Factor = 1.0",
        "              Interpolation = LinearInterpolation",
        "              Level = 0",
        "              MaxLevel = 3",
        "              LevelingTime = 1000",
        "            end>",
        "          Activated = True",
        "          Value = 2.5",
        "          Factor = 0.1",
        "          Interpolation = ExponentialInterpolation",
        "          Level = 2",
        "          MaxLevel = 5",
        "          LevelingTime = 250",
        "          Data = 'free'",
        "        end>",
        "    end",
        "    item",
        "      Enabled = True",
        "      Icon = -1",
        "      Position.X = 0.0",
        "      Position.Y = 0.0",
        "      Skills = <>",
        "    end>"},
       [](TComponent* c) {
         // The first group holds one skill with one child skill; the second group is empty,
         // written as Skills = <>.
         TQuorvelSkillSystem* s = Skills(c);
         EXPECT_EQ(s->Language(), 2);
         ASSERT_EQ(s->Groups()->Count(), 2);
         TQuorvelSkillGroup* g = s->Groups()->Items(0);
         EXPECT_FALSE(g->Enabled());
         EXPECT_EQ(g->Icon(), 3);
         EXPECT_EQ(g->Position().X, 1.5f);
         EXPECT_EQ(g->Position().Y, -2.0f);
         ASSERT_EQ(g->Skills()->Count(), 1);
         TQuorvelSkill* k = g->Skills()->Items(0);
         EXPECT_EQ(k->Icon(), 7);
         EXPECT_EQ(k->Position().X, 0.25f);
         EXPECT_EQ(k->Position().Y, 4.0f);
         EXPECT_TRUE(k->Activated());
         EXPECT_EQ(k->Value(), 2.5f);
         EXPECT_EQ(k->Factor(), 0.1f);
         EXPECT_EQ(k->Interpolation(), TQuorvelSkillLevelInterpolation::ExponentialInterpolation);
         EXPECT_EQ(k->Level(), 2);
         EXPECT_EQ(k->MaxLevel(), 5);
         EXPECT_EQ(k->LevelingTime(), 250);
         EXPECT_EQ(k->Data().AsString(), "free");
         ASSERT_EQ(k->Skills()->Count(), 1);
         EXPECT_EQ(k->Skills()->Items(0)->Position().X, 9.0f);
         EXPECT_EQ(k->Skills()->Items(0)->MaxLevel(), 3);
         // For a nested skill GetGroup gives the skill that holds it, not the skill group.
         EXPECT_EQ(k->Skills()->Items(0)->GetGroup(), k);
         EXPECT_EQ(s->Groups()->Items(1)->Skills()->Count(), 0);
       }},
      {"inventory visuals",
       [] { return New<TQuorvelInventory>(nullptr); },
       // The collection's own sizes come before its items, as any collection's own properties.
       {"  Language = 1",
        "  VisualItems.ImageLOD0Size.X = 32",
        "  VisualItems.ImageLOD0Size.Y = 16",
        "  VisualItems.ImageLOD2Size.Y = 256",
        "  VisualItems = <",
        "    item",
        "      DisplayName = 'sword'",
        "      ImageLOD0 = 'sword-s.png'",
        "      ImageLOD2 = 'sword-l.png'",
        "      ModelFile = 'sword.obj'",
        "    end",
        "    item",
        "      DisplayName = 'shield'",
        "    end>"},
       [](TComponent* c) {
         // The text sets only level 0's two sizes and level 2's Y, so the other sizes keep their
         // defaults.
         TQuorvelInventory* inv = Inv(c);
         EXPECT_EQ(inv->Language(), 1);
         TQuorvelInventoryVisualItemCollection* v = inv->VisualItems();
         ASSERT_EQ(v->Count(), 2);
         EXPECT_EQ(v->Items(0)->GetDisplayName(), "sword");
         EXPECT_EQ(v->Items(0)->GetResource(0), "sword-s.png");
         // Slot 1 (ImageLOD1) never appears in the text, so it reads back as an empty string.
         EXPECT_EQ(v->Items(0)->GetResource(1), "");
         EXPECT_EQ(v->Items(0)->GetResource(2), "sword-l.png");
         EXPECT_EQ(v->Items(0)->GetResource(3), "sword.obj");
         EXPECT_EQ(v->Items(1)->GetDisplayName(), "shield");
         EXPECT_EQ(v->GetImageLODSize(0), (TPoint{32, 16}));
         EXPECT_EQ(v->GetImageLODSize(1), (TPoint{64, 64}));  // untouched: the default
         // The text gives only ImageLOD2Size.Y; X keeps its default of 128.
         EXPECT_EQ(v->GetImageLODSize(2), (TPoint{128, 256}));
         // Index is published on each visual item and gives its place in the collection: 1 for the
         // second.
         EXPECT_EQ(GetPropValue(v->Items(1), "Index").AsInteger(), 1);
       }},
      {"inventory catalogue",
       [] { return New<TQuorvelInventory>(nullptr); },
       {"  Groups = <",
        "    item",
        "      Id = 'arms'",
        "      MaxQuantity = 4",
        "      MaxWeight = 20.0",
        "    end>",
        "  ItemTemplates = <",
        "    item",
        "      Id = 'sword'",
        "      MaxQuantity = 2",
        "      Weight = 3.5",
        "      IsPooled = False",
        "      ImageIndex = 1",
        "      GroupID = 'arms'",
        "    end>",
        "  Manufacturers = <",
        "    item",
        "      Id = 'forge'",
        "      TimeNeeded = 500",
        "    end>"},
       [](TComponent* c) {
         TQuorvelInventory* inv = Inv(c);
         TQuorvelInventoryItemTemplate* t = inv->FindItemTemplate("sword");
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->MaxQuantity(), 2);
         EXPECT_EQ(t->Weight(), 3.5f);
         EXPECT_FALSE(t->IsPooled());
         EXPECT_EQ(t->ImageIndex(), 1);
         // In the text the group is given as GroupID with the group's Id. Read back, it appears
         // both as GetGroup and as the published Group property, resolved to the same object.
         EXPECT_EQ(t->GetGroup(), inv->FindGroup("arms"));
         EXPECT_EQ(GetPropValue(t, "Group").AsObject(), inv->FindGroup("arms"));
         ASSERT_NE(inv->FindGroup("arms"), nullptr);
         EXPECT_EQ(inv->FindGroup("arms")->MaxQuantity(), 4);
         ASSERT_NE(inv->FindManufacturer("forge"), nullptr);
         EXPECT_EQ(inv->FindManufacturer("forge")->TimeNeeded(), 500);
       }},
      {"dialogue tree",
       [] { return New<TQuorvelDialogueSystem>(nullptr); },
       {"  Id = 'talks'",
        "  Dialogues = <",
        "    item",
        "      Ident = 'd'",
        "      Items = <",
        "        item",
        "          Ident = 'q'",
        "          Items = <",
        "            item",
        "              Ident = 'a'",
        "              Kind = Answer",
        "            end>",
        "          Kind = Question",
        "          DisplayTime = 40",
        "        end>",
        "      Characters = <",
        "        item",
        "          Ident = 'c'",
        "          Name = 'Ann'",
        "        end>",
        "    end>"},
       [](TComponent* c) {
         // Item "a" is written inside q's Items, and the characters come after the items.
         TQuorvelDialogueSystem* s = Dialogues(c);
         EXPECT_EQ(s->Id(), "talks");
         ASSERT_EQ(s->Dialogues()->Count(), 1);
         TQuorvelDialogue* d = s->Dialogues()->Items(0);
         TQuorvelDialogueItem* q = d->FindItem("q");
         ASSERT_NE(q, nullptr);
         EXPECT_EQ(q->Kind(), TQuorvelDialogueItemKind::Question);
         EXPECT_EQ(q->DisplayTime(), 40);
         // "a" is nested inside q, yet the dialogue's FindItem reaches it.
         ASSERT_NE(d->FindItem("a"), nullptr);
         EXPECT_EQ(d->FindItem("a")->Kind(), TQuorvelDialogueItemKind::Answer);
         ASSERT_NE(d->FindCharacterById("c"), nullptr);
         EXPECT_EQ(d->FindCharacterById("c")->Name(), "Ann");
       }},
  };
  for (const TFormCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case's lines are wrapped in one root object. The reader fills the instance that Make
    // built, so that instance's class is the one under test.
    std::string text = "object Root: Root\n";
    for (const std::string& line : c.Lines) text += line + "\n";
    text += "end\n";
    // The component is created without an owner; TOwned holds it for the rest of this loop pass.
    TOwned<TComponent> first(c.Make());
    // A read error fails this case and prints the text; SCOPED_TRACE names the case.
    ASSERT_NO_THROW(TReader(first.get(), text).ReadRootComponent()) << text;
    c.Check(first.get());
    // The written text may hold lines the case never gave, such as defaults. ExpectLinesInOrder
    // only requires the given lines, in their order.
    const std::string written = TWriter(first.get()).WriteRootComponent();
    ExpectLinesInOrder(written, c.Lines);

    // The second instance reads the written text, passes the same Check, and must write that text
    // again: the output is a fixed point.
    TOwned<TComponent> second(c.Make());
    ASSERT_NO_THROW(TReader(second.get(), written).ReadRootComponent()) << written;
    c.Check(second.get());
    EXPECT_EQ(TWriter(second.get()).WriteRootComponent(), written);
  }
}

// The three components side by side in one form, as a program's form holds them: their classes
// are found by name, and what comes back holds the same items with their values, maps and
// references. Written again, the text is the same.
TEST(GamePublished, AFormHoldingTheComponentsReadsBackTheSameObjects) {
  // Both roots are built the same way, so the written and rewritten texts can match exactly.
  auto newRoot = [] {
    TOwned<TComponent> root(New<TComponent>(nullptr));
    root->SetName("Game");
    return root;
  };
  TOwned<TComponent> root = newRoot();

  // The dialogue system gets a dialogue, a character, a question with a text, an event and a child
  // item.
  auto* talks = New<TQuorvelDialogueSystem>(root.get());
  talks->SetName("Talks");
  talks->SetId("talks");
  talks->SetLanguage(2);
  TQuorvelDialogue* d = talks->Dialogues()->AddItem<TQuorvelDialogue>();
  d->SetIdent("d");
  d->AddParameter("mood", TValue::From(7));
  TQuorvelDialogueCharacter* ann = d->Characters()->AddCharacter();
  ann->SetIdent("c");
  ann->SetName("Ann");
  TQuorvelDialogueItem* q = d->Items()->AddItem();
  q->SetIdent("q");
  q->SetKind(TQuorvelDialogueItemKind::Question);
  q->SetPosition({1.5f, -2});
  q->SetCharacter("c");
  q->Text()->AddOrSetValue("de-de", "Wohin?");
  TQuorvelDialogueItemEvent* e = q->Events()->AddEvent();
  e->SetIdent("e");
  e->SetKind(TQuorvelDialogueEventKind::Audio);
  e->SetTrigger(TQuorvelDialogueEventTrigger::OnEnd);
  e->SetIterations(3);
  e->Data()->AddOrSetValue("*", "bell.wav");
  q->Items()->AddItem()->SetIdent("a");

  auto* bag = New<TQuorvelInventory>(root.get());
  bag->SetName("Bag");
  TQuorvelInventoryItemTemplate* sword = bag->AddItemTemplate("sword");
  sword->Name()->AddOrSetValue("en-us", "Sword");
  sword->Parameters()->AddOrSetValue("edge", TValue::From(2));
  sword->SetIsPooled(false);
  // The upgrade comes after the sword in the text: Loaded connects them.
  TQuorvelInventoryItemTemplate* axe = bag->AddItemTemplate("axe");
  // The axe is added after the sword, so the reference from the sword points to an item that comes
  // later in the text.
  sword->SetUpgradeItem(axe);
  TQuorvelInventoryGroup* arms = bag->AddGroup("arms");
  sword->SetGroup(arms);
  TQuorvelInventoryCollectState state{};
  // Collecting by template pointer gives the inventory one collected item, which must be written
  // and read with the rest.
  ASSERT_NE(bag->Collect(sword, state), nullptr);
  bag->AddManufacturer("forge")->SetTimeNeeded(500);

  auto* tree = New<TQuorvelSkillSystem>(root.get());
  tree->SetName("Tree");
  TQuorvelSkillGroup* g = tree->AddGroup();
  g->SetIcon(4);
  TQuorvelSkill* k = g->AddSkill();
  k->SetMaxLevel(5);
  k->SetInterpolation(TQuorvelSkillLevelInterpolation::LogarithmicInterpolation);
  // A child skill under the first skill, so the reference from the skill to its skill system is
  // checked one level down.
  k->AddSkill()->SetLevelingTime(250);

  const std::string written = WriteComponentResource(root.get());
  TOwned<TComponent> read = newRoot();
  try {
    ReadComponentResource(read.get(), written);
  } catch (const Exception& x) {
    // Unlike ADD_FAILURE, FAIL returns from the test, so no check runs on a root that was not
    // read.
    FAIL() << x.ClassName() << ": " << x.Message() << "\n" << written;
  }
  // The form with all three components must write identical text after reading.
  EXPECT_EQ(WriteComponentResource(read.get()), written) << "the text is no fixed point";

  auto* rTalks = dynamic_cast<TQuorvelDialogueSystem*>(read->FindComponent("Talks"));
  ASSERT_NE(rTalks, nullptr);
  EXPECT_EQ(rTalks->Id(), "talks");
  EXPECT_EQ(rTalks->Language(), 2);
  TQuorvelDialogue* rd = rTalks->FindDialogue("d");
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->GetParameter("mood").AsInteger(), 7);
  TQuorvelDialogueItem* rq = rd->FindItem("q");
  ASSERT_NE(rq, nullptr);
  EXPECT_EQ(rq->Kind(), TQuorvelDialogueItemKind::Question);
  EXPECT_EQ(rq->Position().X, 1.5f);
  EXPECT_EQ(rq->Position().Y, -2.0f);
  // The current text is the only entry, the de-de one, with the system's Language set to 2.
  EXPECT_EQ(rq->GetCurrentText(), "Wohin?");
  ASSERT_NE(rq->CharacterRef(), nullptr);
  EXPECT_EQ(rq->CharacterRef()->Name(), "Ann");
  ASSERT_NE(rd->FindItem("a"), nullptr);
  TQuorvelDialogueItemEvent* re = rq->FindEventById("e");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Kind(), TQuorvelDialogueEventKind::Audio);
  EXPECT_EQ(re->Trigger(), TQuorvelDialogueEventTrigger::OnEnd);
  EXPECT_EQ(re->Iterations(), 3);
  // The event's data holds only the "*" entry, so that is what GetCurrentData gives.
  EXPECT_EQ(re->GetCurrentData(), "bell.wav");

  auto* rBag = dynamic_cast<TQuorvelInventory*>(read->FindComponent("Bag"));
  ASSERT_NE(rBag, nullptr);
  TQuorvelInventoryItemTemplate* rSword = rBag->FindItemTemplate("sword");
  ASSERT_NE(rSword, nullptr);
  EXPECT_EQ(rSword->Name()->Items("en-us"), "Sword");
  EXPECT_EQ(rSword->Parameters()->Items("edge").AsInteger(), 2);
  EXPECT_FALSE(rSword->IsPooled());
  // The equality alone would also hold with two nulls; the next EXPECT rules that out.
  EXPECT_EQ(rSword->GetGroup(), rBag->FindGroup("arms"));
  EXPECT_NE(rSword->GetGroup(), nullptr);
  // The upgrade reference was written before the axe's own entry and must still point to the
  // read-back axe.
  EXPECT_EQ(rSword->GetUpgradeItem(), rBag->FindItemTemplate("axe"));
  ASSERT_EQ(rBag->CollectedItems()->Count(), 1);
  // FindFirstCollectedItem looks up the collected item by its template and must give the one item
  // in the list.
  EXPECT_EQ(rBag->FindFirstCollectedItem(rSword), rBag->CollectedItems()->GetItem(0));
  ASSERT_NE(rBag->FindManufacturer("forge"), nullptr);
  EXPECT_EQ(rBag->FindManufacturer("forge")->TimeNeeded(), 500);

  auto* rTree = dynamic_cast<TQuorvelSkillSystem*>(read->FindComponent("Tree"));
  ASSERT_NE(rTree, nullptr);
  ASSERT_EQ(rTree->Groups()->Count(), 1);
  TQuorvelSkillGroup* rg = rTree->Groups()->Items(0);
  EXPECT_EQ(rg->Icon(), 4);
  ASSERT_EQ(rg->Skills()->Count(), 1);
  TQuorvelSkill* rk = rg->Skills()->Items(0);
  EXPECT_EQ(rk->MaxLevel(), 5);
  EXPECT_EQ(rk->Interpolation(), TQuorvelSkillLevelInterpolation::LogarithmicInterpolation);
  // The reference from the skill to its skill system must point to the read-back tree.
  EXPECT_EQ(rk->GetSkillSystem(), rTree);
  ASSERT_EQ(rk->Skills()->Count(), 1);
  EXPECT_EQ(rk->Skills()->Items(0)->LevelingTime(), 250);
}

// Every property the components publish, found by name; those that forms cannot hold (maps,
// references, lists, free values) are left out of the written text.
TEST(GamePublished, EveryPublishedNameIsRegistered) {
  // Each class is paired with the names it must publish, including events, maps and collections.
  const std::vector<std::pair<const TClass*, std::vector<const char*>>> published = {
      {TQuorvelDialogueItem::StaticClass(),
       {"Ident", "Enabled", "Parameters", "Items", "Kind", "DisplayName", "Reference", "DisplayTime", "Text", "Events",
        "Character"}},
      {TQuorvelDialogueItemEvent::StaticClass(),
       {"Ident", "Enabled", "Parameters", "OwnerEvent", "Kind", "Trigger", "Scope", "Data", "Iterations"}},
      {TQuorvelDialogue::StaticClass(), {"Ident", "Enabled", "Parameters", "Items", "Characters"}},
      {TQuorvelDialogueCharacter::StaticClass(), {"Ident", "Enabled", "Parameters", "Name"}},
      {TQuorvelDialogueSystem::StaticClass(),
       {"Id", "Language", "Dialogues", "Variables", "OnBeginDialogueItemEvent", "OnEndDialogueItemEvent",
        "OnBeginDialogueItem", "OnEndDialogueItem", "OnStartDialogue", "OnStopDialogue", "OnPauseDialogue",
        "OnSkippedDialogue", "OnSkipAvailability", "OnBeginItemTimeout", "OnEndItemTimeout"}},
      {TQuorvelInventoryItemTemplate::StaticClass(),
       {"Id", "Name", "Enabled", "Data", "Parameters", "Group", "MaxQuantity", "Weight", "MaxWeight", "IsPooled",
        "Dependency", "UpgradeItem", "DowngradeItem", "ImageIndex"}},
      {TQuorvelInventoryCollectable::StaticClass(),
       {"Id", "Name", "Enabled", "Data", "Parameters", "Template", "Quantity", "Weight"}},
      {TQuorvelInventoryGroup::StaticClass(), {"Id", "Name", "Enabled", "Data", "MaxQuantity", "MaxWeight"}},
      {TQuorvelInventoryManufacturer::StaticClass(),
       {"Id", "Name", "Enabled", "Data", "Ingredients", "Dependency", "ResultItems", "Kind", "TimeNeeded", "OnNotify",
        "OnProduced"}},
      {TQuorvelInventory::StaticClass(),
       {"Language", "ItemTemplates", "Groups", "Manufacturers", "CollectedItems", "VisualItems", "OnItemNotify",
        "OnAddManufacturing", "OnLoadResource"}},
      {TQuorvelInventoryVisualItem::StaticClass(), {"DisplayName", "ImageLOD0", "ImageLOD1", "ImageLOD2", "ModelFile", "Index"}},
      {TQuorvelInventoryVisualItemCollection::StaticClass(), {"ImageLOD0Size", "ImageLOD1Size", "ImageLOD2Size"}},
      {TQuorvelSkillGroup::StaticClass(), {"Enabled", "Icon", "Position", "Skills"}},
      {TQuorvelSkill::StaticClass(),
       {"Enabled", "Icon", "Position", "Skills", "Activated", "Value", "Factor", "Interpolation", "Level", "MaxLevel",
        "LevelingTime", "Data"}},
      {TQuorvelSkillSystem::StaticClass(), {"Language", "Groups"}},
  };
  // Each name must be found on its class and be readable; the test does not check whether a name
  // is writable or how it is written.
  for (const auto& [cls, names] : published)
    for (const char* name : names) {
      const TPropInfo* prop = cls->FindProperty(name);
      ASSERT_NE(prop, nullptr) << cls->ClassName() << "." << name;
      EXPECT_TRUE(prop->IsReadable()) << cls->ClassName() << "." << name;
    }
}

// Setting a collection property through the registry copies the items: the source can go at
// once, and the copies are the destination's own.
TEST(GamePublished, CollectionSettersCopyTheirSource) {
  {
    TOwned<TQuorvelSkillSystem> from(New<TQuorvelSkillSystem>(nullptr));
    TOwned<TQuorvelSkillSystem> to(New<TQuorvelSkillSystem>(nullptr));
    TQuorvelSkillGroup* g = from->AddGroup();
    g->SetIcon(5);
    g->SetPosition({2, 3});
    g->AddSkill()->SetMaxLevel(4);
    // Setting Groups through the registry copies the source's groups, together with their skills,
    // into the destination.
    SetPropValue(to.get(), "Groups", TValue::From(from->Groups()));
    // A group's skills copied from another group.
    TQuorvelSkillGroup* target = to->AddGroup();
    // Skills copied from a group of the other system into a group added afterwards.
    SetPropValue(target, "Skills", TValue::From(g->Skills()));
    // Destroying the source and its groups here shows that the copies read below do not depend on
    // it.
    from.reset();
    // Two groups: the copy at index 0 and target, added after the copy.
    ASSERT_EQ(to->Groups()->Count(), 2);
    EXPECT_EQ(to->Groups()->Items(0)->Icon(), 5);
    EXPECT_EQ(to->Groups()->Items(0)->Position().Y, 3.0f);
    ASSERT_EQ(to->Groups()->Items(0)->Skills()->Count(), 1);
    EXPECT_EQ(to->Groups()->Items(0)->Skills()->Items(0)->MaxLevel(), 4);
    // The copied skill belongs to the destination system, not to the destroyed source.
    EXPECT_EQ(to->Groups()->Items(0)->Skills()->Items(0)->GetSkillSystem(), to.get());
    ASSERT_EQ(target->Skills()->Count(), 1);
    // A skill copied into target names target as its group.
    EXPECT_EQ(target->Skills()->Items(0)->GetGroup(), target);
    // Position copies the point, not the object.
    TQuorvelSkillGroup* other = to->AddGroup();
    // GetPropValue gives Position as an object, and setting it copies the coordinates into the
    // other group's own point.
    SetPropValue(other, "Position", GetPropValue(to->Groups()->Items(0), "Position"));
    EXPECT_EQ(other->Position().X, 2.0f);
    EXPECT_NE(GetPropValue(other, "Position").AsObject(), GetPropValue(to->Groups()->Items(0), "Position").AsObject());
  }
  {
    TOwned<TQuorvelDialogueSystem> from(New<TQuorvelDialogueSystem>(nullptr));
    TOwned<TQuorvelDialogueSystem> to(New<TQuorvelDialogueSystem>(nullptr));
    TQuorvelDialogue* d = from->Dialogues()->AddItem<TQuorvelDialogue>();
    d->SetIdent("d");
    d->Items()->AddItem()->SetIdent("q");
    // The variable lives outside both systems. After the Variables copy, to's entry holds the same
    // address, so only the entry is copied, not the object.
    TObject variable;
    from->AddVariable("v", &variable);
    SetPropValue(to.get(), "Dialogues", TValue::From(from->Dialogues()));
    SetPropValue(to.get(), "Variables", TValue::From(from->Variables()));
    TQuorvelDialogue* own = to->Dialogues()->AddItem<TQuorvelDialogue>();
    // own's items are copied from d, which belongs to the source system.
    SetPropValue(own, "Items", TValue::From(d->Items()));
    from.reset();
    // Two dialogues: the copy of d and own, added after it.
    ASSERT_EQ(to->Dialogues()->Count(), 2);
    EXPECT_EQ(to->Dialogues()->Items(0)->Ident(), "d");
    ASSERT_NE(to->Dialogues()->Items(0)->FindItem("q"), nullptr);
    // The copied item's dialogue is the copied dialogue in to.
    EXPECT_EQ(to->Dialogues()->Items(0)->FindItem("q")->Dialogue(), to->Dialogues()->Items(0));
    ASSERT_NE(own->FindItem("q"), nullptr);
    EXPECT_EQ(own->FindItem("q")->Dialogue(), own);
    EXPECT_EQ(to->GetVariable("v"), &variable);
  }
  {
    TOwned<TQuorvelInventory> from(New<TQuorvelInventory>(nullptr));
    TOwned<TQuorvelInventory> to(New<TQuorvelInventory>(nullptr));
    from->AddVisualItem(-1, "sword", "s.png", "m.png", "l.png", "sword.obj");
    from->AddGroup("arms")->SetMaxQuantity(3);
    TQuorvelInventoryItemTemplate* t = from->AddItemTemplate("sword");
    t->SetWeight(2);
    TQuorvelInventoryManufacturer* m = from->AddManufacturer("forge");
    m->AddIngredient(t, 2);
    // to gets an "old" template and collects an item from it before its templates are replaced.
    to->AddItemTemplate("old");
    ASSERT_NE(to->Collect("old"), nullptr);
    SetPropValue(to.get(), "VisualItems", TValue::From(from->VisualItems()));
    SetPropValue(to.get(), "Groups", TValue::From(from->Groups()));
    SetPropValue(to.get(), "ItemTemplates", TValue::From(from->ItemTemplates()));
    TQuorvelInventoryManufacturer* own = to->AddManufacturer("own");
    // own's ingredients are copied from m, whose template t lives in the source inventory.
    SetPropValue(own, "Ingredients", TValue::From(m->Ingredients()));
    from.reset();
    ASSERT_EQ(to->VisualItems()->Count(), 1);
    EXPECT_EQ(to->VisualItems()->Items(0)->GetResource(3), "sword.obj");
    ASSERT_NE(to->FindGroup("arms"), nullptr);
    EXPECT_EQ(to->FindGroup("arms")->MaxQuantity(), 3);
    ASSERT_NE(to->FindItemTemplate("sword"), nullptr);
    EXPECT_EQ(to->FindItemTemplate("sword")->Weight(), 2.0f);
    // The replaced template leaves the catalogue; the item collected from it keeps its Id but,
    // with no template of that Id left, names none (as after a save and a load).
    EXPECT_EQ(to->FindItemTemplate("old"), nullptr);
    ASSERT_EQ(to->CollectedItems()->Count(), 1);
    EXPECT_EQ(to->CollectedItems()->ToArray()[0]->Id(), "old");
    EXPECT_EQ(to->CollectedItems()->ToArray()[0]->Template(), nullptr);
    ASSERT_EQ(own->Ingredients()->Count(), 1);
    // The copied ingredient keeps its quantity of 2 after the source inventory is gone.
    EXPECT_EQ(own->Ingredients()->Items(0)->Quantity(), 2);
  }
}

}  // namespace
}  // namespace quorvel
