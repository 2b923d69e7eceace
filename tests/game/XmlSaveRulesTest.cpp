// Every game save to a file keeps the rules of saves (see SaveRuleBreaches): the player's
// private save stays private, a save through a link lands in the link's target, and a file
// the player may not write is refused with its name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "lib/game/DialogueSystem.h"
#include "lib/game/DialogueXml.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/game/XmlDocument.h"
#include "tests/support/FileSaves.h"

namespace quorvel {
namespace {

TEST(XmlSaveRules, EveryGameSaveKeepsTheRulesOfSaves) {
  TMz_XmlDocument document;
  document.loadFromString("<?xml version=\"1.0\"?><save><slot>3</slot></save>");
  TOwned<TQuorvelInventory> inventory(New<TQuorvelInventory>(nullptr));
  inventory->AddItemTemplate("sword");
  TOwned<TQuorvelDialogueSystem> dialogues(New<TQuorvelDialogueSystem>(nullptr));
  New<TQuorvelDialogue>(dialogues->Dialogues())->SetIdent("greeting");
  TOwned<TQuorvelSkillSystem> skills(New<TQuorvelSkillSystem>(nullptr));

  const std::pair<const char*, std::function<void(const std::string&)>> saves[] = {
      {"document", [&](const std::string& f) { document.saveToFile(f, true); }},
      {"inventory", [&](const std::string& f) { inventory->SaveToFile(f); }},
      {"dialogues", [&](const std::string& f) { dialogues->SaveToFile(f); }},
      {"skills", [&](const std::string& f) { skills->SaveToFile(f); }},
      {"bytes", [](const std::string& f) { Mz_ReplaceFile(f, TBytes{'<', 'a', '/', '>'}); }},
  };
  for (const auto& [what, save] : saves) EXPECT_EQ(testkit::SaveRuleBreaches(save), "") << what;
}

}  // namespace
}  // namespace quorvel
