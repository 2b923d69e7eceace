/*
 * Tests that property dictionaries, meta-data tags, material behaviour definitions and extension
 * definitions write to JSON and read back to the same values. TProperties is written as a
 * "Properties" array of Name/Value objects. Meta definitions write each tag as a pair of their own
 * next to their "Type" and "Id" pairs. Reading follows fixed rules for malformed elements,
 * repeated names, number kinds and cleaned names. Texts are compared exactly, or as name/value
 * pairs through PairsOf when only the count of a name matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypes.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

using test::ParseObject;
using test::TakeText;

// The pairs of a JSON object as name -> compact value text (order-insensitive comparison);
// a repeated name keeps all its values in order.
std::multimap<std::string, std::string> PairsOf(const std::string& AText) {
  // A multimap keeps every pair of a repeated name, so a caller can count how often "Type" or "Id"
  // was written, which a plain map would hide.
  const auto obj = ParseObject(AText);
  std::multimap<std::string, std::string> r;
  for (const TJSONPair* p : *obj) r.emplace(p->GetName(), p->GetJsonValue()->ToJSON());
  return r;
}

TEST(DefTypesProperties, PropertiesRoundTripTheirValues) {
  TProperties props;
  props.Add("Count", TValue::From(int32_t(5)));
  props.Add("Scale", TValue::From(0.5));
  props.Add("Label", TValue::From(std::string("a \"b\"")));
  props.Add("On", TValue::From(true));
  props.Add("Pivot", TValue::From(TPoint3D(1, 2, 3)));
  TJSONObject holder;
  props.ToJSON(&holder);
  // Entries are written in insertion order; a record value is nested as its type name plus an
  // array of its fields, and the quotes in the label are escaped.
  EXPECT_EQ(holder.ToJSON(),
            R"({"Properties":[{"Name":"Count","Value":5},{"Name":"Scale","Value":0.5},)"
            R"({"Name":"Label","Value":"a \"b\""},{"Name":"On","Value":true},)"
            R"({"Name":"Pivot","Value":{"RecordType":"TPoint3D","Value":[1,2,3]}}]})");

  TProperties back;
  back.Add("Stale", TValue::From(1));  // reading starts from an empty dictionary
  back.FromJSON(&holder);
  ASSERT_EQ(back.Count(), 5);
  EXPECT_FALSE(back.ContainsKey("Stale"));
  // An int32 value comes back as int32 rather than as a wider integer.
  EXPECT_TRUE(back["Count"].HoldsType<int32_t>());
  EXPECT_EQ(back["Count"].AsInteger(), 5);
  EXPECT_EQ(back["Scale"].AsExtended(), 0.5);
  EXPECT_EQ(back["Label"].AsString(), "a \"b\"");
  EXPECT_TRUE(back["On"].AsBoolean());
  EXPECT_EQ(back["Pivot"].AsType<TPoint3D>(), TPoint3D(1, 2, 3));
  // The size is the dictionary object plus a fixed 44 per entry, here 5 entries.
  EXPECT_EQ(back.GetSize(), static_cast<int64_t>(sizeof(TProperties)) + 5 * 44);
}

TEST(DefTypesProperties, MalformedPropertyElementsAreSkipped) {
  TProperties props;
  // A "Properties" value that is not an array is ignored without an error and leaves the
  // dictionary empty.
  props.FromJSON(ParseObject(R"({"Properties":3})").get());
  EXPECT_EQ(props.Count(), 0);
  props.FromJSON(ParseObject(R"({"Properties":[5,{"Value":1},{"Name":"NoValue"},{"Name":true,"Value":1},
      {"Name":"  Padded\t","Value":2}]})")
                     .get());
  // Of the five elements only the last survives: a bare number, a missing name, a missing value
  // and a non-string name are each skipped silently.
  ASSERT_EQ(props.Count(), 1);
  EXPECT_EQ(props["Padded"].AsInteger(), 2);  // names lose their blanks and control characters
}

// Reading adds entries one by one and does not roll back, so the throw on the second "a" leaves
// "a" = 1 and "b" in place.
TEST(DefTypesProperties, RepeatedPropertyNameRaisesAndKeepsTheEntriesBefore) {
  TProperties props;
  EXPECT_THROW(props.FromJSON(ParseObject(R"({"Properties":[{"Name":"a","Value":1},{"Name":"b","Value":2},
      {"Name":"a","Value":3}]})")
                                  .get()),
               EDuplicateKey);
  EXPECT_EQ(props.Count(), 2);
  EXPECT_EQ(props["a"].AsInteger(), 1);
  // Errors of the value conversion pass through.
  EXPECT_THROW(props.FromJSON(ParseObject(R"({"Properties":[{"Name":"p","Value":{"RecordType":"TPoint3D"}}]})").get()),
               Exception);
}

// Each pair becomes a tag: integer text becomes int64, a fraction or exponent becomes double, and
// null, arrays and objects become empty tags.
TEST(DefTypesProperties, MetaDataReadsEveryPairAsATag) {
  TOwned<TMetaDef> meta(New<TMetaDef>());
  meta->FromJSON(nullptr, ParseObject(R"({"A":1.5,"B":2,"C":1e5,"D":true,"E":"x","F":null,"G":[1],"H":{},
      "I":99999999999999999999,"J":-7,"\"Quoted\"":"q","\"Dou\"\"ble\"":1," Pad ":0})")
                              .get());
  EXPECT_TRUE(meta->GetTag("A").HoldsType<double>());
  EXPECT_EQ(meta->GetTagAsFloat("A"), 1.5);
  EXPECT_TRUE(meta->GetTag("B").HoldsType<int64_t>());
  EXPECT_EQ(meta->GetTagAsInt("B"), 2);
  // An exponent form is a float (the writer emits it for large and tiny values).
  EXPECT_TRUE(meta->GetTag("C").HoldsType<double>());
  EXPECT_EQ(meta->GetTagAsFloat("C"), 100000.0);
  EXPECT_TRUE(meta->GetTagAsBool("D"));
  EXPECT_EQ(meta->GetTagAsString("E"), "x");
  EXPECT_TRUE(meta->GetTag("F").IsEmpty());
  EXPECT_TRUE(meta->GetTag("G").IsEmpty());
  EXPECT_TRUE(meta->GetTag("H").IsEmpty());
  // The digits overflow int64, so the reader falls back to a double and keeps the magnitude.
  EXPECT_EQ(meta->GetTagAsFloat("I"), 1e20);  // beyond Int64: a float, not a lost value
  EXPECT_EQ(meta->GetTagAsInt("J"), -7);
  EXPECT_EQ(meta->GetTagAsString("Quoted"), "q");
  // Outer quotes are stripped from a name and a doubled quote inside collapses to one, so
  // "Dou""ble" reads as Dou"ble.
  EXPECT_EQ(meta->GetTagAsInt("Dou\"ble"), 1);
  // Surrounding blanks are trimmed from the name, so " Pad " is stored under "Pad".
  EXPECT_EQ(meta->GetTagAsInt("Pad"), 0);
  EXPECT_TRUE(meta->GetTag("Pad").HoldsType<int64_t>());
  EXPECT_EQ(meta->GetTagAsString("Type"), "");  // no "Type" pair, no tag
}

// Missing tags read as the empty string, 0, 0.0 or false; an int tag converts to float and string,
// but a string does not convert to int.
TEST(DefTypesProperties, MetaTagAccessorsFollowTheValueRules) {
  TOwned<TMetaDef> meta(New<TMetaDef>());
  meta->SetTagAsFloat("f", 2);
  EXPECT_EQ(meta->GetTagAsFloat("f"), 2.0);
  EXPECT_EQ(meta->GetTagAsString("missing"), "");
  EXPECT_EQ(meta->GetTagAsInt("missing"), 0);
  EXPECT_EQ(meta->GetTagAsFloat("missing"), 0.0);
  EXPECT_FALSE(meta->GetTagAsBool("missing"));
  meta->SetTagAsInt("i", 3);
  EXPECT_EQ(meta->GetTagAsFloat("i"), 3.0);
  EXPECT_EQ(meta->GetTagAsString("i"), "3");
  meta->SetTagAsString("s", "x");
  EXPECT_THROW(meta->GetTagAsInt("s"), EInvalidCast);
  meta->SetTag("c", TValue::From('z'));
  EXPECT_EQ(meta->GetTagAsString("c"), "z");

  // A record, an empty value, an enum and a set are each refused with the same message; only
  // string, integer, float, boolean and char values pass.
  for (const TValue& bad : {TValue::From(TPoint3D(1, 2, 3)), TValue(), TValue::From(TTextureFlipping::Vertical),
                            TValue::From(TTextureFlippings{TTextureFlipping::Vertical})}) {
    try {
      meta->SetTag("bad", bad);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    }
  }
  // A refused SetTag stores nothing, so the count stays at the four tags f, i, s and c.
  EXPECT_TRUE(meta->GetTag("bad").IsEmpty());
  EXPECT_EQ(meta->Tags().Count(), 4);
  meta->Clear();
  EXPECT_EQ(meta->Tags().Count(), 0);
}

// Integer tags go through 64 bits end to end: set, written, read back.
TEST(DefTypesProperties, IntegerTagsKeepSixtyFourBits) {
  // 5000000000 exceeds 32 bits, and 9007199254740993 is 2^53 + 1, which a double cannot hold
  // exactly, so any pass through 32 bits or through a double would change the value.
  for (const int64_t value : {int64_t(5000000000), int64_t(-5000000000), int64_t(9007199254740993)}) {
    SCOPED_TRACE(value);
    TOwned<TModelMetaDef> meta(New<TModelMetaDef>());
    meta->SetPolygons(value);
    EXPECT_EQ(meta->GetPolygons(), value);
    const std::string text = TakeText(meta->ToJSON());
    EXPECT_NE(text.find("\"Polygons\":" + std::to_string(value)), std::string::npos) << text;
    TOwned<TModelMetaDef> back(New<TModelMetaDef>());
    back->FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(back->GetPolygons(), value);
  }
}

// "Type" and "Id" are the definition's own pairs, not tags: the first write is read back to the
// same tags and written again to the same text, with one pair of each name.
TEST(DefTypesProperties, ModelMetaDataWritesWhatItReadsFromTheFirstWrite) {
  TOwned<TModelMetaDef> meta(New<TModelMetaDef>());
  meta->SetId("Meta");
  meta->SetTitle("Robot");
  meta->SetPolygons(1200);
  meta->SetMobileSuitable(true);
  meta->SetTagAsInt("Scale", 3);
  meta->SetTagAsFloat("Tiny", 1e-7);
  const std::string first = TakeText(meta->ToJSON());
  // The tiny float is written in exponent form as 1E-7, and the base pairs come first, each once.
  EXPECT_EQ(first,
            R"({"Type":"Quorvel.DefTypes.TModelMetaDef","Id":"Meta","Title":"Robot","Polygons":1200,)"
            R"("MobileSuitable":true,"Scale":3,"Tiny":1E-7})");

  TOwned<TModelMetaDef> back(New<TModelMetaDef>());
  back->FromJSON(nullptr, ParseObject(first).get());
  EXPECT_EQ(back->GetId(), "Meta");
  EXPECT_EQ(back->GetTitle(), "Robot");
  EXPECT_EQ(back->GetPolygons(), 1200);
  EXPECT_TRUE(back->GetMobileSuitable());
  EXPECT_TRUE(back->GetTag("Scale").HoldsType<int64_t>());
  EXPECT_EQ(back->GetTagAsFloat("Tiny"), 1e-7);
  // "Type" and "Id" are consumed by the definition itself and never become tags, so a second write
  // adds no extra copy.
  EXPECT_TRUE(back->GetTag("Type").IsEmpty());
  EXPECT_TRUE(back->GetTag("Id").IsEmpty());
  EXPECT_EQ(back->Tags().Count(), meta->Tags().Count());

  const std::string second = TakeText(back->ToJSON());
  EXPECT_EQ(second, first);
  const auto pairs = PairsOf(second);
  EXPECT_EQ(pairs.count("Type"), 1u);
  EXPECT_EQ(pairs.count("Id"), 1u);
}

// Files written while "Type" and "Id" were taken in as tags hold them twice: they read to the
// tags of their own, and are written once each.
TEST(DefTypesProperties, MetaDataWrittenWithTheBasePairsTwiceStillReads) {
  // The second text also holds the names "Type" and " Id " in quotes or with blanks; once cleaned
  // they fall on the base pairs, so the tag count stays at 1 in both texts.
  const char* texts[] = {
      R"({"Type":"Quorvel.DefTypes.TModelMetaDef","Id":"","Title":"Robot","Type":"Quorvel.DefTypes.TModelMetaDef","Id":""})",
      R"({"Type":"Quorvel.DefTypes.TModelMetaDef","Id":"Meta","Title":"Robot","Type":"Quorvel.DefTypes.TModelMetaDef",)"
      R"("Id":"Meta","\"Type\"":"quoted"," Id ":"padded"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TOwned<TModelMetaDef> meta(New<TModelMetaDef>());
    meta->FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(meta->GetTitle(), "Robot");
    EXPECT_EQ(meta->Tags().Count(), 1);
    const std::string written = TakeText(meta->ToJSON());
    const auto pairs = PairsOf(written);
    EXPECT_EQ(pairs.count("Type"), 1u) << written;
    EXPECT_EQ(pairs.count("Id"), 1u) << written;
  }
}

// SetTag refuses exactly "Type" and "Id" and stores nothing; the check is case-sensitive, so
// "type" is an ordinary tag.
TEST(DefTypesProperties, MetaTagsCannotTakeTheBasePairsNames) {
  TOwned<TModelMetaDef> meta(New<TModelMetaDef>());
  for (const char* name : {"Type", "Id"}) {
    SCOPED_TRACE(name);
    try {
      meta->SetTagAsString(name, "x");
      ADD_FAILURE() << "no exception";
    } catch (const EArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("TMetaDef.SetTag(): \"") + name +
                                           "\" names a pair of the definition itself, not a tag");
    }
  }
  EXPECT_EQ(meta->Tags().Count(), 0);
  meta->SetTagAsString("type", "lower case is a tag of its own");
  EXPECT_EQ(meta->Tags().Count(), 1);
}

TEST(DefTypesProperties, BehaviourGetsAGuidAndWritesItsClassNameTwice) {
  TOwned<TMaterialBehaviourDef> a(New<TMaterialBehaviourDef>());
  TOwned<TMaterialBehaviourDef> b(New<TMaterialBehaviourDef>());
  EXPECT_NE(a->GetId(), b->GetId());
  TGUID guid;
  EXPECT_TRUE(TGUID::TryCreate(a->GetId(), guid));
  // 38 characters is the braced GUID form, 32 hex digits plus four hyphens and two braces, in
  // upper case.
  EXPECT_EQ(a->GetId().size(), 38u);
  EXPECT_EQ(a->GetId(), UpperCase(a->GetId()));

  a->SetId("beh");
  a->SetPrefabClass("TSpin");
  // "Type" appears twice: the qualified type name from the base writer, then the short class name.
  EXPECT_EQ(TakeText(a->ToJSON()),
            R"({"Type":"Quorvel.DefTypes.TMaterialBehaviourDef","Id":"beh","Type":"TMaterialBehaviourDef",)"
            R"("PrefabClass":"TSpin","Properties":[]})");
  a->GetProperties()->Add("Speed", TValue::From(2));
  const std::string text = TakeText(a->ToJSON());
  b->FromJSON(nullptr, ParseObject(text).get());
  EXPECT_EQ(b->GetId(), "beh");
  EXPECT_EQ(b->GetPrefabClass(), "TSpin");
  EXPECT_EQ(b->GetProperties()->Items("Speed").AsInteger(), 2);
  EXPECT_EQ(TakeText(b->ToJSON()), text);

  // An absent "PrefabClass" clears it.
  b->FromJSON(nullptr, ParseObject(R"({"Id":"beh"})").get());
  EXPECT_EQ(b->GetPrefabClass(), "");
  EXPECT_EQ(b->GetProperties()->Count(), 0);
  // The 6 matches two per character of the three-letter id "beh", as the five-character id below
  // counts 2 * 5.
  EXPECT_EQ(b->GetSize(), b->InstanceSize() + 6);
}

TEST(DefTypesProperties, ExtensionsAndTheirList) {
  TOwned<TExtensionDef> ext(New<TExtensionDef>());
  ext->SetId("KHR_x");
  ext->GetProperties()->Add("Strength", TValue::From(0.25));
  const std::string text = TakeText(ext->ToJSON());
  EXPECT_EQ(text,
            R"({"Type":"Quorvel.DefTypes.TExtensionDef","Id":"KHR_x","Properties":[{"Name":"Strength","Value":0.25}]})");
  TOwned<TExtensionDef> back(New<TExtensionDef>());
  back->FromJSON(nullptr, ParseObject(text).get());
  EXPECT_EQ(TakeText(back->ToJSON()), text);
  EXPECT_EQ(back->GetSize(), back->InstanceSize() + 2 * 5 + back->GetProperties()->GetSize());

  TExtensionDefList list;
  auto* first = New<TExtensionDef>();
  first->SetId("dup");
  auto* second = New<TExtensionDef>();
  second->SetId("dup");
  list.Add(first);
  list.Add(second);
  // With duplicate ids the first one added is found, and the id comparison is case-sensitive.
  EXPECT_EQ(list.FindExtensionById("dup"), first);
  EXPECT_EQ(list.FindExtensionById("DUP"), nullptr);
}

}  // namespace
}  // namespace quorvel
