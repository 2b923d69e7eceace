// Typed reads of a property bag as a file delivers it: JSON keeps no type, so the same number
// arrives as an Integer, an Int64 or a Double by the form it was written in, and an
// enumeration as its name.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/math/AlphaColor.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Enum.h"
#include "lib/defs/DefTypesProperties.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace property_reads_test {

enum class TSide : uint8_t { Front = 0, Back = 1, Both = 2 };
FW_ENUM(TSide, Front, Back, Both)

// A bag of one entry "P" read from the JSON text of its value, as a model file holds it.
std::unique_ptr<TProperties> Bag(const std::string& AValueText) {
  auto props = std::make_unique<TProperties>();
  props->FromJSON(test::ParseObject(R"({"Properties":[{"Name":"P","Value":)" + AValueText + "}]}").get());
  return props;
}

// Every form a number can be written in reads as the property's type.
TEST(PropertyReads, ANumberReadsAsItsPropertysTypeInEveryFormItWasWrittenIn) {
  const struct {
    const char* Text;
    float Single;
    int32_t Integer;
  } rows[] = {{"1", 1, 1},          {"1.0", 1, 1},   {"1e0", 1, 1},         {"1E0", 1, 1},   {"-0", 0, 0},
              {"-0.0", -0.0f, 0},   {"2", 2, 2},     {"2.000", 2, 2},       {"2e2", 200, 200},
              {"-7", -7, -7},       {"3000000000", 3e9f, 0}, {"0.5", 0.5f, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    const std::unique_ptr<TProperties> bag = Bag(row.Text);
    const TProperties& props = *bag;
    float f = 99;
    ASSERT_TRUE(props.ReadSingle("P", f));
    EXPECT_EQ(f, row.Single);
    const double d = std::stod(row.Text);
    const bool whole = d == double(int64_t(d)) && d >= INT32_MIN && d <= INT32_MAX;
    int32_t i = 99;
    if (whole) {
      ASSERT_TRUE(props.ReadInteger("P", i));
      EXPECT_EQ(i, row.Integer);
    } else {
      EXPECT_THROW(props.ReadInteger("P", i), EPropertyValueError);
      EXPECT_EQ(i, 99);
    }
    // An enumeration of three values takes 0, 1 and 2 in any form.
    TSide side = TSide::Both;
    if (whole && d >= 0 && d <= 2) {
      ASSERT_TRUE(props.ReadEnum("P", side));
      EXPECT_EQ(int(side), int(d));
    } else {
      EXPECT_THROW(props.ReadEnum("P", side), EPropertyValueError);
    }
  }
}

// An enumeration reads from its name (as a definition writes it), its value or a number.
TEST(PropertyReads, AnEnumerationReadsFromItsNameItsValueOrItsOrdinal) {
  TSide side = TSide::Front;
  ASSERT_TRUE(Bag(R"("Back")")->ReadEnum("P", side));
  EXPECT_EQ(side, TSide::Back);
  TProperties typed;
  typed.Add("P", TValue::From(TSide::Both));
  ASSERT_TRUE(typed.ReadEnum("P", side));
  EXPECT_EQ(side, TSide::Both);
  // The bag written and read again holds the name.
  TJSONObject holder;
  typed.ToJSON(&holder);
  EXPECT_EQ(holder.ToJSON(), R"({"Properties":[{"Name":"P","Value":"Both"}]})");
  ASSERT_TRUE(Bag(R"("Front")")->ReadEnum("P", side));
  EXPECT_EQ(side, TSide::Front);
}

// A value of another kind altogether raises an error that names the property and what it
// held; an absent key reads nothing and leaves the value alone.
TEST(PropertyReads, AValueOfAnotherKindRaisesNamingTheProperty) {
  const struct {
    const char* Text;
    const char* Reader;
    const char* Held;
  } rows[] = {
      {R"("x")", "single", "the text \"x\""},
      {R"("1.5")", "single", "the text \"1.5\""},
      {"true", "single", "true"},
      {"null", "single", "the text \"null\""},
      {"1e39", "single", "the number"},
      {"1", "boolean", "the number 1"},
      {R"("true")", "boolean", "the text \"true\""},
      {"2.5", "integer", "the number 2.5"},
      {"3000000000", "integer", "the number 3000000000"},
      {R"("Sideways")", "enum", "the text \"Sideways\""},
      {"3", "enum", "the number 3"},
      {"-1", "enum", "the number -1"},
      {"1", "text", "the number 1"},
      {R"({"RecordType":"TPoint3D","Value":[1,2,3]})", "color", "a TPoint3D"},
      {"[1,2,3]", "point", "the text \"[1,2,3]\""},
      {R"({"RecordType":"TAlphaColorF","Value":[1,0,0,1]})", "point", "a TAlphaColorF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Reader) + " of " + row.Text);
    const std::unique_ptr<TProperties> bag = Bag(row.Text);
    const TProperties& props = *bag;
    const std::string reader = row.Reader;
    try {
      bool b;
      float f;
      int32_t i;
      TSide e;
      std::string s;
      TPoint3D p;
      TAlphaColorF c;
      if (reader == "single") props.ReadSingle("P", f);
      if (reader == "boolean") props.ReadBoolean("P", b);
      if (reader == "integer") props.ReadInteger("P", i);
      if (reader == "enum") props.ReadEnum("P", e);
      if (reader == "text") props.ReadString("P", s);
      if (reader == "point") props.ReadPoint3D("P", p);
      if (reader == "color") props.ReadAlphaColorF("P", c);
      ADD_FAILURE() << "no error";
    } catch (const EPropertyValueError& e) {
      EXPECT_NE(std::string(e.what()).find("property \"P\" holds " + std::string(row.Held)), std::string::npos)
          << e.what();
    }
  }
  float f = 4;
  EXPECT_FALSE(Bag("1")->ReadSingle("Q", f));
  EXPECT_EQ(f, 4);
}

// Records come back as the records they were, their elements written in any number form.
TEST(PropertyReads, RecordsReadBackWhateverFormTheirElementsTook) {
  TPoint3D p;
  ASSERT_TRUE(Bag(R"({"RecordType":"TPoint3D","Value":[1,2.0,-0]})")->ReadPoint3D("P", p));
  EXPECT_EQ(p, TPoint3D(1, 2, 0));
  TAlphaColorF c;
  ASSERT_TRUE(Bag(R"({"RecordType":"TAlphaColorF","Value":[1,0,5e-1,1.0]})")->ReadAlphaColorF("P", c));
  EXPECT_EQ(c.R, 1);
  EXPECT_EQ(c.B, 0.5f);
  EXPECT_EQ(c.A, 1);
}

}  // namespace property_reads_test
}  // namespace quorvel
