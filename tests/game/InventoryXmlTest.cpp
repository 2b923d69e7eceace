/*
 * Tests that a TQuorvelInventory survives being written to XML text and read back. The fixture
 * gives each test two empty inventories: Fill populates Inv, and Save and Load move text between
 * Inv and Back. The tests cover several areas: stable round trips under two locales, defaults for
 * missing attributes, replacement on load with its error messages, refusal of out-of-range
 * quantities and weights, upgrade manufacturers, and file load, save and Clone. Most checks
 * compare a second Save with the first, so any change in order or formatting fails them.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "lib/game/Inventory.h"
#include "lib/game/XmlDocument.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

// Save and Load let the tests treat an inventory as a string; Load is expected to throw an
// Exception carrying a readable message on bad input.
std::string Save(TQuorvelInventory* AInventory) { return testkit::SavedText(AInventory); }
void Load(TQuorvelInventory* AInventory, const std::string& AText) { testkit::LoadText(AInventory, AText); }

// Wraps a hand-written body in the XML header and an "inventory" root with an empty path
// attribute, so tests can feed files the writer would never produce.
std::string InventoryDoc(const std::string& ABody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<inventory path=\"\">" + ABody + "</inventory>";
}

class InventoryXmlTest : public ::testing::Test {
protected:
  // Both inventories are created with a null owner, so TearDown must free them itself.
  void SetUp() override {
    Inv = New<TQuorvelInventory>(nullptr);
    Back = New<TQuorvelInventory>(nullptr);
  }
  void TearDown() override {
    Free(Back);
    Free(Inv);
  }
  // Every field set; the upgrade item and a dependency name a template written later.
  void Fill() {
    // A leading-zero id must come back unchanged, because the test looks it up again as "007".
    auto* g = Inv->AddGroup("007");
    g->SetMaxWeight(5);
    g->SetMaxQuantity(3);
    g->Name()->AddOrSetValue("en-us", "Weapons");
    auto* sword = Inv->AddItemTemplate("sword");
    sword->SetGroup(g);
    sword->Name()->AddOrSetValue("en-us", "Sword");
    sword->Name()->AddOrSetValue("de-de", "Schwert");
    // One parameter of each kind (integer, float, boolean, string) so the reader's typing of each
    // is checked after reload.
    sword->Parameters()->AddOrSetValue("damage", TValue::From<int>(7));
    sword->Parameters()->AddOrSetValue("speed", TValue(1.25));
    sword->Parameters()->AddOrSetValue("magic", TValue(true));
    sword->Parameters()->AddOrSetValue("note", TValue(std::string("sharp")));
    sword->SetMaxQuantity(4);
    sword->SetWeight(2.5f);
    sword->SetMaxWeight(7.75f);
    sword->SetIsPooled(false);
    sword->SetImageIndex(3);
    // An id that reads like a number must still be kept as text on both write and read.
    auto* axe = Inv->AddItemTemplate("1.50");
    axe->SetEnabled(false);
    sword->SetUpgradeItem(axe);
    // Collect creates a collected item from the template; its quantity and its own parameter are
    // set on the item, not the template.
    auto* item = Inv->Collect("sword");
    item->SetQuantity(2);
    item->Parameters()->AddOrSetValue("worn", TValue(0.5));
    sword->AddDependency(axe, 2);
    axe->SetDowngradeItem(sword);
    auto* m = Inv->AddManufacturer("forge");
    m->SetTimeNeeded(1200);
    m->AddIngredient(sword, 2);
    m->AddDependency(axe, 1);
    m->AddResultItem(axe, 3);
    axe->SetEnabled(true);
  }
  TQuorvelInventory* Inv = nullptr;
  TQuorvelInventory* Back = nullptr;
};

TEST_F(InventoryXmlTest, EveryFieldRoundTripsAndTheSecondSaveIsStable) {
  // The German locale uses a decimal comma, so expecting dots below shows the writer ignores the
  // locale. If setlocale returns null because a locale is missing, that pass is skipped.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next call; the Finally guard restores it at the end of each pass, including after continue.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    auto restore = Finally([&] { std::setlocale(LC_ALL, saved.c_str()); });
    if (!std::setlocale(LC_ALL, locale)) continue;
    // Clear keeps the second pass from adding to the first pass's content.
    Inv->Clear();
    Fill();
    const std::string first = Save(Inv);
    // The group's max-weight is written with two decimals ("5.00"), while the template weight 2.5
    // is written as "2.5".
    EXPECT_NE(first.find("max-weight=\"5.00\""), std::string::npos) << first;
    EXPECT_NE(first.find("weight=\"2.5\""), std::string::npos);
    EXPECT_NE(first.find("<param id=\"speed\">1.25</param>"), std::string::npos);
    Load(Back, first);
    // A loaded inventory must write exactly the text it was read from.
    EXPECT_EQ(Save(Back), first);

    TQuorvelInventoryGroup* g = Back->FindGroup("007");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->MaxWeight(), 5.0f);
    EXPECT_EQ(g->MaxQuantity(), 3);
    EXPECT_EQ(g->Name()->Items("en-us"), "Weapons");
    TQuorvelInventoryItemTemplate* sword = Back->FindItemTemplate("sword");
    TQuorvelInventoryItemTemplate* axe = Back->FindItemTemplate("1.50");
    ASSERT_TRUE(sword && axe);
    EXPECT_EQ(sword->GetGroup(), g);
    EXPECT_EQ(sword->Name()->Items("de-de"), "Schwert");
    // The kind is derived again from the text on reading: "7" reads as an integer and "1.25" as a
    // float.
    EXPECT_EQ(sword->Parameters()->Items("damage").Kind(), tkInteger);
    EXPECT_EQ(sword->Parameters()->Items("damage").AsInteger(), 7);
    EXPECT_EQ(sword->Parameters()->Items("speed").Kind(), tkFloat);
    EXPECT_DOUBLE_EQ(sword->Parameters()->Items("speed").AsExtended(), 1.25);
    EXPECT_TRUE(sword->Parameters()->Items("magic").AsBoolean());
    EXPECT_EQ(sword->Parameters()->Items("note").AsString(), "sharp");
    EXPECT_EQ(sword->MaxQuantity(), 4);
    EXPECT_EQ(sword->Weight(), 2.5f);
    EXPECT_EQ(sword->MaxWeight(), 7.75f);
    EXPECT_FALSE(sword->IsPooled());
    EXPECT_EQ(sword->ImageIndex(), 3);
    EXPECT_EQ(sword->GetUpgradeItem(), axe);  // written after the sword: resolved at the end
    ASSERT_EQ(sword->Dependency()->Count(), 1);
    EXPECT_EQ(sword->Dependency()->Items(0)->Template(), axe);
    EXPECT_EQ(sword->Dependency()->Items(0)->Quantity(), 2);
    EXPECT_EQ(axe->GetDowngradeItem(), sword);
    TQuorvelInventoryManufacturer* m = Back->FindManufacturer("forge");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->TimeNeeded(), 1200);
    // Format is id, colon, ingredients with quantities, "=>", then results in parentheses;
    // sword(2) and 1.50(3) come from Fill, and the dependency does not appear.
    EXPECT_EQ(m->GetDescriptionString(), "forge: sword(2) => (1.50(3))");
    EXPECT_EQ(m->Dependency()->Items(0)->Template(), axe);
    TQuorvelInventoryCollectable* item = Back->FindFirstCollectedItem("sword");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Template(), sword);
    EXPECT_EQ(item->Quantity(), 2);
    EXPECT_EQ(item->Weight(), 2.5f);
    EXPECT_DOUBLE_EQ(item->Parameters()->Items("worn").AsExtended(), 0.5);
  }
}

// The body holds an unknown element name, a comment, a non-numeric max-quantity, an empty "in",
// and a collectable whose template "ghost" does not exist.
TEST_F(InventoryXmlTest, MissingAttributesTakeTheFileDefaults) {
  Load(Inv, InventoryDoc("<groups><anything id=\"g\"/><!-- a comment --><group id=\"h\" enabled=\"True\"/></groups>"
                "<templates><template id=\"t\"/><template id=\"u\" group=\"h\" max-quantity=\"x\"/></templates>"
                "<manufacturers><manufacturer id=\"m\"><result><in template=\"t\" quantity=\"2\"/></result>"
                "<results><in template=\"u\"/><in/></results></manufacturer></manufacturers>"
                "<items><collectable id=\"c\" template=\"ghost\"/></items>"));
  ASSERT_EQ(Inv->Groups()->Count(), 2);  // any element name under "groups"
  TQuorvelInventoryItemTemplate* t = Inv->FindItemTemplate("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->MaxQuantity(), 0);  // no limit, though a new template has 10
  // A template without an enabled attribute reads as disabled.
  EXPECT_FALSE(t->Enabled());
  EXPECT_TRUE(t->IsPooled());
  EXPECT_EQ(t->ImageIndex(), -1);
  EXPECT_EQ(t->Weight(), 0.0f);
  EXPECT_EQ(Inv->FindItemTemplate("u")->GetGroup(), Inv->FindGroup("h"));
  // The unparsable "x" reads as 0 rather than raising an error.
  EXPECT_EQ(Inv->FindItemTemplate("u")->MaxQuantity(), 0);
  TQuorvelInventoryManufacturer* m = Inv->FindManufacturer("m");
  // With no time attribute, the manufacturer gets 3000.
  EXPECT_EQ(m->TimeNeeded(), 3000);
  // The older "result" and the "results" list both count.
  ASSERT_EQ(m->ResultItems()->Count(), 3);
  EXPECT_EQ(m->ResultItems()->Items(0)->Quantity(), 2);
  EXPECT_EQ(m->ResultItems()->Items(1)->Template(), Inv->FindItemTemplate("u"));
  EXPECT_EQ(m->ResultItems()->Items(1)->Quantity(), 1);
  // The "in" without a template still adds a result, with a null template.
  EXPECT_EQ(m->ResultItems()->Items(2)->Template(), nullptr);
  TQuorvelInventoryCollectable* c = Inv->FindFirstCollectedItem("c");
  ASSERT_NE(c, nullptr);
  // An unknown template name leaves the collectable with a null template and quantity 1 instead of
  // failing.
  EXPECT_EQ(c->Template(), nullptr);
  EXPECT_EQ(c->Quantity(), 1);
}

TEST_F(InventoryXmlTest, LoadingReplacesAndFailsWithTheMessage) {
  Fill();
  Load(Back, Save(Inv));
  // If loads merged, the second load would duplicate templates; the count of 2 shows the inventory
  // is replaced.
  Load(Back, Save(Inv));  // loading starts from an empty inventory
  EXPECT_EQ(Back->ItemTemplates()->Count(), 2);
  // Both a different root element and empty text give the same message, while the truncated
  // document below fails in the XML parser with its own exception type.
  for (const std::string& text : {std::string("<?xml version=\"1.0\"?><other/>"), std::string("")}) {
    try {
      Load(Back, text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "missing \"inventory\" tag in xml");
    }
  }
  EXPECT_THROW(Load(Back, "<?xml version=\"1.0\"?><inventory><groups>"), EMz_XmlParseError);
}

// Quantities in a file are whole numbers of 32 bits, never negative: one beyond (that would be
// held wrapped round, 0xFFFFFFFF as -1) is refused with a message naming it; the ends of the
// range load as they are.
TEST_F(InventoryXmlTest, QuantitiesBeyondTheirRangeAreRefused) {
  const struct {
    std::string Text, Message;  // no message: loads with that quantity
  } cases[] = {
      {"2147483647", ""},
      {"0", ""},
      {"2147483648", "quantity \"2147483648\" is out of range"},
      {"4294967295", "quantity \"4294967295\" is out of range"},
      {"0xFFFFFFFF", "quantity \"0xFFFFFFFF\" is out of range"},
      {"99999999999999999999", "quantity \"99999999999999999999\" is out of range"},
      {"-1", "quantity \"-1\" is out of range"},
      {"-2147483648", "quantity \"-2147483648\" is out of range"},
      {"-2147483649", "quantity \"-2147483649\" is out of range"},
  };
  // Each case is checked both as a collectable quantity and as a manufacturer ingredient quantity.
  for (const auto& c : cases)
    for (const bool ingredient : {false, true}) {
      SCOPED_TRACE(c.Text + (ingredient ? " ingredient" : " item"));
      const std::string body =
          "<templates><template id=\"t\"/></templates>" +
          (ingredient ? "<manufacturers><manufacturer id=\"m\"><ingredients><in template=\"t\" quantity=\"" + c.Text +
                            "\"/></ingredients></manufacturer></manufacturers>"
                      : "<items><collectable id=\"t\" template=\"t\" quantity=\"" + c.Text + "\"/></items>");
      try {
        Load(Back, InventoryDoc(body));
        // An accepted case that throws fails here through the catch comparing its message to an
        // empty one; a refused case that loads fails on this line.
        EXPECT_EQ(c.Message, "");
        const int32_t quantity = ingredient ? Back->FindManufacturer("m")->Ingredients()->Items(0)->Quantity()
                                            : Back->FindFirstCollectedItem("t")->Quantity();
        // Accepted texts are plain decimal, so printing the loaded value gives the same text, e.g.
        // "2147483647" loads as INT32_MAX.
        EXPECT_EQ(std::to_string(quantity), c.Text);
        // Save(Back) is written again by a fresh load, so the boundary values also survive
        // writing.
        Load(Inv, Save(Back));  // and round trips
        EXPECT_EQ(Save(Inv), Save(Back));
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.Message);
      }
    }
  // Other whole numbers: beyond the range refused, a negative limit kept (no limit).
  EXPECT_THROW(Load(Back, InventoryDoc("<templates><template id=\"t\" max-quantity=\"2147483648\"/></templates>")),
               Exception);
  Load(Back, InventoryDoc("<templates><template id=\"t\" max-quantity=\"-2147483648\"/></templates>"));
  EXPECT_EQ(Back->FindItemTemplate("t")->MaxQuantity(), INT32_MIN);
}

// Weights are singles: each one the writer can put (the exponent form without "." for the very
// small and very large ones, whole numbers beyond 32 bits, the infinities) reads back as the
// same single; text that is no number, or a number beyond the single range, is refused with a
// message naming the attribute. Parameters written as floats read back as floats.
TEST_F(InventoryXmlTest, WeightsReadBackAsWrittenAcrossTheSingleRange) {
  // 3e9 is a whole number beyond 32 bits, 0.1 is inexact, and 16777217.0f rounds to 16777216 as a
  // single. max, denorm_min and min mark the ends of the single range.
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {1e-6f, 2e-7f, 1e15f, 2e20f, -1e30f, 3e9f, 0.1f, -0.0f, 16777217.0f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), inf, -inf, std::numeric_limits<float>::quiet_NaN()};
  // NaN never compares equal to itself, so it is matched by kind; -0.0 equals 0.0 here, leaving
  // its sign to the text comparison at the end.
  auto same = [](float A, float B) { return A == B || (std::isnan(A) && std::isnan(B)); };
  for (const float value : values) {
    SCOPED_TRACE(Mz_SingleToStr(value, TFormatSettings::Create("en-US")));
    Inv->Clear();
    auto* t = Inv->AddItemTemplate("t");
    t->SetWeight(value);
    // The negated value puts the opposite sign through max-weight in the same pass.
    t->SetMaxWeight(-value);
    Inv->Collect("t")->SetWeight(value);
    t->Parameters()->AddOrSetValue("p", TValue(double(value)));
    Load(Back, Save(Inv));
    TQuorvelInventoryItemTemplate* back = Back->FindItemTemplate("t");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same(back->Weight(), value)) << back->Weight();
    EXPECT_TRUE(same(back->MaxWeight(), -value)) << back->MaxWeight();
    EXPECT_TRUE(same(Back->FindFirstCollectedItem("t")->Weight(), value));
    const TValue p = back->Parameters()->Items("p");
    // A whole number within 32 bits is typed an integer, as the document types "16777216".
    if (std::isfinite(value) && (value != std::trunc(value) || std::fabs(value) > 2147483647.0f)) {
      EXPECT_EQ(p.Kind(), tkFloat);
      // Compared as printed text, so a double that came back through the single text is accepted
      // if it prints the same.
      EXPECT_EQ(FloatToStr(p.AsExtended()), FloatToStr(double(value)));
    }
    EXPECT_EQ(Save(Back), Save(Inv));
  }
  // Parameters the typing would keep as text ("1E-6", "3000000000") read back as floats.
  const double wide[] = {1e-6, 2e20, -1e30, 3e9};
  Inv->Clear();
  TQuorvelInventoryItemTemplate* w = Inv->AddItemTemplate("w");
  // Each parameter id is the value's own FloatToStr text, so the lookup after reload uses the same
  // key; the values are compared exactly.
  for (const double d : wide) w->Parameters()->AddOrSetValue(FloatToStr(d), TValue(d));
  Load(Back, Save(Inv));
  for (const double d : wide) {
    const TValue p = Back->FindItemTemplate("w")->Parameters()->Items(FloatToStr(d));
    EXPECT_EQ(p.Kind(), tkFloat) << FloatToStr(d);
    EXPECT_EQ(p.AsExtended(), d);
  }
  // A decimal comma is refused whatever the locale. 1e39 and -3.5E38 lie beyond the largest
  // single, about 3.4E38, so they are refused as out of range rather than as non-numbers.
  const struct {
    std::string Attribute, Text, Message;
  } refused[] = {
      {"weight", "abc", "weight \"abc\" is not a number"},
      {"weight", "1,5", "weight \"1,5\" is not a number"},
      {"max-weight", "1e39", "max-weight \"1e39\" is out of range"},
      {"max-weight", "-3.5E38", "max-weight \"-3.5E38\" is out of range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Text);
    try {
      Load(Back, InventoryDoc("<templates><template id=\"t\" " + c.Attribute + "=\"" + c.Text + "\"/></templates>"));
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST_F(InventoryXmlTest, UpgradeManufacturersReloadAsNewItemsAndAreReused) {
  auto* low = Inv->AddItemTemplate("low");
  auto* high = Inv->AddItemTemplate("high");
  low->SetUpgradeItem(high);
  TQuorvelInventoryCollectState state;
  // Upgrading the collected "low" item creates a manufacturer named after the template with
  // "-Upgrade", which Save then writes.
  Inv->Upgrade(Inv->Collect(low, 1, state));
  const std::string text = Save(Inv);
  EXPECT_NE(text.find("id=\"low-Upgrade\""), std::string::npos);
  Load(Back, text);
  TQuorvelInventoryManufacturer* m = Back->FindManufacturer("low-Upgrade");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Kind(), TManufacturingProcessKind::NewItem);
  // Upgrading again after reload reuses the loaded manufacturer, so the count stays 1 instead of a
  // second one being made.
  ASSERT_NE(Back->Upgrade(Back->Collect(Back->FindItemTemplate("low"), 1, state)), nullptr);
  EXPECT_EQ(Back->Manufacturers()->Count(), 1);
}

TEST_F(InventoryXmlTest, FilesAndClone) {
  Fill();
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "inventory_rw.xml";
  Inv->SaveToFile(path);
  // Saving does not set FileName.
  EXPECT_EQ(Inv->FileName(), "");
  // Loading sets FileName to the file's path, because the stored path attribute is empty.
  Back->LoadFromFile(path);
  EXPECT_EQ(Back->FileName(), path);  // the stored "path" was empty
  Back->SaveToFile(path);
  TOwned<TQuorvelInventory> third(New<TQuorvelInventory>(nullptr));
  third->LoadFromFile(path);
  EXPECT_EQ(third->FileName(), path);  // the stored "path" is still empty
  // Removes the temporary file; a failure to remove it is ignored.
  std::remove(path.c_str());

  TOwned<TQuorvelInventory> copy(Inv->Clone());
  EXPECT_EQ(Save(copy.get()), Save(Inv));
  // The clone's links point at its own templates, not at those of Inv.
  EXPECT_EQ(copy->FindItemTemplate("sword")->GetUpgradeItem(), copy->FindItemTemplate("1.50"));
}

}  // namespace
}  // namespace quorvel
