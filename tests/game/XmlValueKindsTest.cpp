// The XML files of the game systems keep a value's text, not its type: a skill's Data, an
// item's parameter and a dialogue item's parameter read back as their text reads. This table is
// what the README promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/math/AlphaColor.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Value.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace xml_value_kinds_test {

// One kind. Written goes into the saved file, and Read is what loading gives back. Read is
// compared by its type name and text only.
struct TKindCase {
  const char* Kind;
  TValue Written;
  TValue Read;  // its type and text after the file
};

// Worked rows: 5 as 64 bits comes back as a 32-bit integer, while 50000000000 does not fit and
// comes back as a float. A whole 3.0 becomes an integer, and "12" becomes the integer 12. An
// enumeration becomes its name, and a record becomes the text "(record)". The colour 0xFF102030
// comes back as the float of its unsigned value, 4279246896.
std::vector<TKindCase> Cases() {
  return {
      {"Boolean", TValue::From(true), TValue::From(true)},
      {"integer", TValue::From(int32_t(-17)), TValue::From(int32_t(-17))},
      {"64-bit integer within 32 bits", TValue::From(int64_t(5)), TValue::From(int32_t(5))},
      {"64-bit integer beyond 32 bits", TValue::From(int64_t(50000000000)), TValue::From(50000000000.0)},
      {"float", TValue::From(2.5), TValue::From(2.5)},
      {"whole float", TValue::From(3.0), TValue::From(int32_t(3))},
      {"single", TValue::From(0.25f), TValue::From(0.25)},
      {"string", TValue::From(std::string("it's free")), TValue::From(std::string("it's free"))},
      {"empty string", TValue::From(std::string()), TValue::From(std::string())},
      {"string of digits", TValue::From(std::string("12")), TValue::From(int32_t(12))},
      {"enumeration", TValue::From(TQuorvelSkillLevelInterpolation::ExponentialInterpolation),
       TValue::From(std::string("ExponentialInterpolation"))},
      {"record", TValue::From(TPoint3D(7, 8, 9)), TValue::From(std::string("(record)"))},
      {"colour", TValue::From(TAlphaColor(0xFF102030u)), TValue::From(4279246896.0)},
      {"none", TValue(), TValue()},
  };
}

// Values are compared through TypeName and ToString rather than value equality, so 32-bit against
// float or text against integer shows up as a difference.
void ExpectRead(const TValue& AGot, const TValue& AWant) {
  EXPECT_EQ(AGot.TypeName(), AWant.TypeName());
  EXPECT_EQ(AGot.ToString(), AWant.ToString());
}

TEST(XmlValueKinds, SkillDataAndItemParametersReadBackAsTheirText) {
  for (const TKindCase& c : Cases()) {
    SCOPED_TRACE(c.Kind);
    // Each system gets two instances: one to save and a fresh one to load into. The loaded one
    // starts with nothing left over from the first.
    TOwned<TQuorvelSkillSystem> skills(New<TQuorvelSkillSystem>(nullptr)), skillsBack(New<TQuorvelSkillSystem>(nullptr));
    TQuorvelSkill* skill = skills->AddGroup()->AddSkill();
    skill->SetData(c.Written);
    // The file is a text round trip through the shared helpers.
    testkit::LoadText(skillsBack.get(), testkit::SavedText(skills.get()));
    // The skill is looked up by the GUID it was given before saving, so the GUID must come through
    // too.
    const TQuorvelSkill* skillBack = skillsBack->FindNestedSkillByGUID(skill->GUID());
    ASSERT_NE(skillBack, nullptr);
    ExpectRead(skillBack->Data(), c.Read);

    TOwned<TQuorvelInventory> bag(New<TQuorvelInventory>(nullptr)), bagBack(New<TQuorvelInventory>(nullptr));
    // The same value goes in as an item template's parameter under the key "p".
    bag->AddItemTemplate("ore")->Parameters()->AddOrSetValue("p", c.Written);
    testkit::LoadText(bagBack.get(), testkit::SavedText(bag.get()));
    const TQuorvelInventoryItemTemplate* ore = bagBack->FindItemTemplate("ore");
    ASSERT_NE(ore, nullptr);
    // The key must exist even for the empty string and the empty value.
    ASSERT_TRUE(ore->Parameters()->ContainsKey("p"));
    ExpectRead(ore->Parameters()->Items("p"), c.Read);

    TOwned<TQuorvelDialogueSystem> talk(New<TQuorvelDialogueSystem>(nullptr)), talkBack(New<TQuorvelDialogueSystem>(nullptr));
    // The dialogue is created with the system's Dialogues list as its owner, which is how it joins
    // the system.
    TQuorvelDialogue* greeting = New<TQuorvelDialogue>(talk->Dialogues());
    greeting->SetIdent("greeting");
    greeting->Items()->AddItem()->AddParameter("p", c.Written);
    testkit::LoadText(talkBack.get(), testkit::SavedText(talk.get()));
    const TQuorvelDialogue* greetingBack = talkBack->FindDialogue("greeting");
    ASSERT_NE(greetingBack, nullptr);
    // Exactly one item comes back, so the parameter's item is index 0.
    ASSERT_EQ(greetingBack->Items()->Count(), 1);
    ASSERT_TRUE(greetingBack->Items()->Items(0)->Parameters()->ContainsKey("p"));
    ExpectRead(greetingBack->Items()->Items(0)->GetParameter("p"), c.Read);
  }
}

}  // namespace xml_value_kinds_test
}  // namespace quorvel
