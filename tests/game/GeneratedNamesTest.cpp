// Generated idents and names follow their siblings as they are renamed, removed, copied and
// loaded: the same seed draws the same number first, so a name a sibling took meanwhile must
// be passed over and a name that became free again must be drawn again.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Random.h"
#include "framework/rtl/WorkCount.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/GeneratedNames.h"
#include "lib/game/SkillSystem.h"

namespace quorvel {
namespace {

constexpr uint32_t Seed = 11;

class DialogueIdents : public ::testing::Test {
protected:
  void SetUp() override {
    System = New<TQuorvelDialogueSystem>(nullptr);
    Dialogue = New<TQuorvelDialogue>(System->Dialogues());
    Other = Items()->AddItem();
  }
  void TearDown() override { Free(System); }
  TQuorvelDialogueItemCollection* Items() const { return Dialogue->Items(); }
  // The ident the seed draws first in the collection as it is.
  std::string FirstDraw() {
    SetRandSeed(Seed);
    TQuorvelDialogueItem* probe = Items()->AddItem();
    std::string ident = probe->Ident();
    Free(probe);
    return ident;
  }
  std::string Drawn() {
    SetRandSeed(Seed);
    return Items()->AddItem()->Ident();
  }

  TQuorvelDialogueSystem* System = nullptr;
  TQuorvelDialogue* Dialogue = nullptr;
  TQuorvelDialogueItem* Other = nullptr;
};

TEST_F(DialogueIdents, FollowRenamesRemovalsCopiesAndLoads) {
  // The freed probe's ident is free again.
  const std::string first = FirstDraw();
  EXPECT_EQ(Drawn(), first);
  Free(Items()->Items(Items()->Count() - 1));

  // A sibling renamed to it takes it; renamed away, it is free again.
  Other->SetIdent(first);
  EXPECT_NE(Drawn(), first);
  Free(Items()->Items(Items()->Count() - 1));
  Other->SetIdent("other");
  EXPECT_EQ(Drawn(), first);
  Free(Items()->Items(Items()->Count() - 1));

  // A copy carries the ident into the collection.
  TQuorvelDialogueItem* copy = Items()->AddItem();
  TQuorvelDialogueItem* holder = New<TQuorvelDialogue>(System->Dialogues())->Items()->AddItem();
  holder->SetIdent(first);
  copy->Assign(holder);
  EXPECT_EQ(copy->Ident(), first);
  EXPECT_NE(Drawn(), first);
  Free(Items()->Items(Items()->Count() - 1));
  // An item moved to another collection leaves its ident behind it.
  copy->SetCollection(holder->Items());
  EXPECT_EQ(Drawn(), first);
}

TEST_F(DialogueIdents, FollowTheIdentsOfALoadedFile) {
  const std::string first = FirstDraw();
  const std::string file = "<?xml version=\"1.0\"?><dialogues><dialogue id=\"d\"><items><item id=\"" + first +
                           "\" kind=\"question\"/></items></dialogue></dialogues>";
  TBytesStream stream(TBytes(file.begin(), file.end()));
  TQuorvelDialogueSystem* loaded = New<TQuorvelDialogueSystem>(nullptr);
  auto freeLoaded = Finally([&] { Free(loaded); });
  loaded->LoadFromStream(&stream);
  ASSERT_EQ(loaded->Dialogues()->Count(), 1);
  TQuorvelDialogueItemCollection* items = loaded->Dialogues()->Items(0)->Items();
  ASSERT_EQ(items->Count(), 1);
  ASSERT_EQ(items->Items(0)->Ident(), first);
  SetRandSeed(Seed);
  EXPECT_NE(items->AddItem()->Ident(), first);
}

class SkillNames : public ::testing::Test {
protected:
  void SetUp() override {
    System = New<TQuorvelSkillSystem>(nullptr);
    Other = System->AddGroup();
  }
  void TearDown() override { Free(System); }
  std::string Drawn() {
    SetRandSeed(Seed);
    TQuorvelSkillGroup* group = System->AddGroup();
    std::string name = group->GetName();
    System->RemoveGroup(group);
    return name;
  }

  TQuorvelSkillSystem* System = nullptr;
  TQuorvelSkillGroup* Other = nullptr;
};

TEST_F(SkillNames, FollowRenamesRemovalsAndTheLanguage) {
  const std::string first = Drawn();
  EXPECT_EQ(Drawn(), first);  // the removed group's name is free again

  // Renamed through the name map itself, a sibling takes the name; renamed away, it gives it up.
  Other->NameMap()->AddOrSetValue("en-us", first);
  EXPECT_NE(Drawn(), first);
  Other->NameMap()->Remove("en-us");
  EXPECT_EQ(Drawn(), first);

  // Names count in the current language only.
  Other->SetNames("de-de", first);
  EXPECT_EQ(Drawn(), first);
  System->SetLanguage(2);
  EXPECT_NE(Drawn(), first);
  System->SetLanguage(0);
  EXPECT_EQ(Drawn(), first);

  // A copied group brings its name along; a nested skill's siblings are its own.
  TQuorvelSkillGroup* copy = System->AddGroup();
  Other->SetNames("en-us", first);
  copy->Assign(Other);
  Other->SetNames("en-us", "other");
  EXPECT_NE(Drawn(), first);
  SetRandSeed(Seed);
  TQuorvelSkill* skill = copy->AddSkill();
  SetRandSeed(Seed);
  TQuorvelSkill* second = copy->AddSkill();
  EXPECT_NE(second->GetName(), skill->GetName());
}


// The kept runs of taken numbers answer what a walk over the siblings' names answers, for the
// same draws, while names join, leave, repeat, are renamed and take other forms ("Skill-07",
// "Skill-x", another prefix). A range of 8 runs out of draws at once.
TEST(SiblingNames, NameAsAWalkOverTheSiblingsWould) {
  TSiblingNames names;
  std::map<int, std::string> items;  // what the siblings are called now
  auto walk = [&](int64_t ANumber) {
    for (const auto& [item, name] : items)
      if (name == "Skill-" + std::to_string(ANumber)) return true;
    return false;
  };
  const std::vector<std::string> odd = {"Skill-07", "Skill-x", "Group-3", "Skill-", "Skill--1", "Skill-99999999999999999999"};
  SetRandSeed(5);
  uint32_t seed = 100;
  for (int step = 0; step < 3000; ++step) {
    const int item = Random(40);
    const int what = Random(10);
    std::string name;
    if (what < 6) {
      SetRandSeed(++seed);
      name = names.Generate("Skill-", 8);
      SetRandSeed(seed);
      ASSERT_EQ(name, DrawFreeName("Skill-", 8, walk)) << "step " << step;
    } else if (what < 8) {
      name = "Skill-" + std::to_string(Random(60));  // may repeat a sibling's name
    } else if (what < 9) {
      name = odd[size_t(Random(int32_t(odd.size())))];
    }
    SetRandSeed(seed * 7 + uint32_t(step));
    if (name.empty()) {
      names.Forget(&items[item]);
      items.erase(item);
    } else {
      names.Set(&items[item], name);
      items[item] = name;
    }
  }
}

// Twenty thousand siblings, read from a file or added one by one, each get a free name for a
// bounded number of tries: loading them took about 47 s under the sanitizers when every name
// past the draws walked all taken numbers. Counted, not timed.
TEST(SiblingNames, TwentyThousandSiblingsGetTheirNamesForBoundedWork) {
  TCounting counting;
  const uint64_t triedBefore = uint64_t(NameNumbersTried().Value());
  std::string file = "<?xml version=\"1.0\"?><dialogues id=\"d\"><dialogue id=\"x\"><items>";
  for (int i = 0; i < 20000; ++i) {
    file += "<item id=\"TQuorvelDialogueItem_";
    file += std::to_string(i);
    file += "\" kind=\"question\"/>";
  }
  file += "</items></dialogue></dialogues>";
  TBytesStream stream(TBytes(file.begin(), file.end()));
  TOwned<TQuorvelDialogueSystem> dialogues(New<TQuorvelDialogueSystem>(nullptr));
  dialogues->LoadFromStream(&stream);
  TQuorvelDialogueItemCollection* items = dialogues->Dialogues()->Items(0)->Items();
  ASSERT_EQ(items->Count(), 20000);
  EXPECT_EQ(items->Items(19999)->Ident(), "TQuorvelDialogueItem_19999");
  // Every number below 20,000 is taken: the next is the first past them.
  EXPECT_EQ(items->AddItem()->Ident(), "TQuorvelDialogueItem_20000");

  TOwned<TQuorvelSkillSystem> skills(New<TQuorvelSkillSystem>(nullptr));
  TQuorvelSkillGroup* group = skills->AddGroup();
  for (int i = 0; i < 20000; ++i) group->AddSkill();
  std::set<std::string> taken;
  for (int i = 0; i < group->Skills()->Count(); ++i) taken.insert(group->Skills()->Items(i)->GetName());
  EXPECT_EQ(taken.size(), 20000u);
  // At least a draw and at most the sixteen draws and one step past them per name made
  // (20,001 names).
  EXPECT_GE(uint64_t(NameNumbersTried().Value()) - triedBefore, 20001u);
  EXPECT_LE(uint64_t(NameNumbersTried().Value()) - triedBefore, 17u * 20001u);
}

}  // namespace
}  // namespace quorvel
