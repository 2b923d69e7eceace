/*
 * Tests the text helpers of the definition types. The readers turn text into points, colours,
 * vectors, quaternions, matrices and number lists, and anything unparsable or outside a finite
 * single reads as 0. The formatters write fixed decimals and are checked against the pattern
 * formatter and by reading back. Further tests cover set-name conversion, identifier sanitising,
 * UTF-16 byte sizes and unique component names. The unique-name fixture registers a global lookup
 * over its own components in SetUp and unregisters it before freeing them in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/FwObject.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {
namespace {

// Pairs an input text with the point StrToPoint3D must yield; the loop below compares it component
// by component.
struct TPointCase {
  const char* Text;
  TPoint3D Expected;
};

// Example of the comma rule: "1,5 2" splits into "1" and "5 2", so the second piece fails to parse
// and reads 0, and the missing third reads 0. With blanks only, runs of blanks count as one
// separator.
TEST(DefTypesText, FixedSizeReadersSplitAtCommasElseBlanks) {
  const TPointCase cases[] = {
      {"1 2 3", {1, 2, 3}},
      {"1,2,3", {1, 2, 3}},
      {"  1 , 2 ,\t3\r\n", {1, 2, 3}},
      {"1  2  3", {1, 2, 3}},
      {"1 x 3", {1, 0, 3}},
      {"1 2", {1, 2, 0}},
      {"1 2 3 4 5", {1, 2, 3}},
      {"1,5 2", {1, 0, 0}},  // a comma anywhere makes the comma the only separator
      {"1\t2 3", {0, 3, 0}},  // a tab is no separator: "1\t2" does not parse
      {"1e2 -2.5 +3", {100, -2.5f, 3}},
      {"", {0, 0, 0}},
      {"1e39 2 3", {0, 2, 3}},  // beyond a single's range counts as unparsable
      // Whatever is not a finite single reads as 0: no NaN or infinity comes out of text.
      {"1e39 nan inf", {0, 0, 0}},
      {"-1e39,NAN,-inf", {0, 0, 0}},
      {"1e-50 -3e38 infinity", {0, -3e38f, 0}},
  };
  // Each component is compared separately, and the input text is streamed so a failure names its
  // case.
  for (const auto& c : cases) {
    const TPoint3D p = StrToPoint3D(c.Text);
    EXPECT_FLOAT_EQ(p.X, c.Expected.X) << c.Text;
    EXPECT_FLOAT_EQ(p.Y, c.Expected.Y) << c.Text;
    EXPECT_FLOAT_EQ(p.Z, c.Expected.Z) << c.Text;
  }
}

TEST(DefTypesText, OtherFixedSizeReadersFillTheirComponentsInOrder) {
  // Three pieces fill R, G and B in order, and the fourth component keeps its zero start.
  const TAlphaColorF c = StrToAlphaColorF("1 0 0");
  EXPECT_EQ(c.R, 1.0f);
  EXPECT_EQ(c.A, 0.0f);  // an unset alpha is 0, not 1
  // Five pieces for four components: W takes the fourth value and the fifth is dropped.
  const TVector3D v = StrToVector3D("1,2,3,4,5");
  EXPECT_EQ(v.X, 1.0f);
  EXPECT_EQ(v.W, 4.0f);
  const TPointF pf = StrToPointF("0.5 -0.25");
  EXPECT_EQ(pf.X, 0.5f);
  EXPECT_EQ(pf.Y, -0.25f);
  // Components are read as imaginary X, Y, Z and then the real part.
  const TQuaternion3D q = StrToQuaternion3D("0.1 0.2 0.3 0.9");
  EXPECT_FLOAT_EQ(q.ImagPart.X, 0.1f);
  EXPECT_FLOAT_EQ(q.ImagPart.Z, 0.3f);
  EXPECT_FLOAT_EQ(q.RealPart, 0.9f);
}

// Points, vectors, quaternions and single arrays get seven decimals and colour channels four. The
// boolean of AlphaColorFToStr decides whether alpha is written, and array items are joined with
// the given separator.
TEST(DefTypesText, FormattersWriteFixedDecimalsInTheEnUsFormat) {
  struct TCase {
    std::string Actual;
    const char* Expected;
  };
  // In the tie case, -29950.28515625 carries eight decimals; cutting to seven with a trailing 5
  // rounds the magnitude up to ...2851563.
  const TCase cases[] = {
      {Point3DToStr({1, -0.5f, 2.25f}, ' '), "1.0000000 -0.5000000 2.2500000"},
      {Point3DToStr({1, 2, 3}, ','), "1.0000000,2.0000000,3.0000000"},
      {AlphaColorFToStr({1, 0.5f, 0, 1}, true, ' '), "1.0000 0.5000 0.0000 1.0000"},
      {AlphaColorFToStr({1, 0.5f, 0, 1}, false, ' '), "1.0000 0.5000 0.0000"},
      {Vector3DToStr({1, 2, 3, 4}, ' '), "1.0000000 2.0000000 3.0000000 4.0000000"},
      {Quaternion3DToStr(TQuaternion3D(0.5f, 0, 0, 1), ' '), "0.5000000 0.0000000 0.0000000 1.0000000"},
      {PointFToStr({0.1f, 1234567.0f}, ' '), "0.1000000 1234567.0000000"},
      {SingleArrayToStr({}, ' '), ""},
      {SingleArrayToStr({0.1f, -3}, ' '), "0.1000000 -3.0000000"},
      {IntegerArrayToStr({1, -2, 2147483647}, ' '), "1 -2 2147483647"},
      {Point3DArrayToStr({{1, 2, 3}, {4, 5, 6}}, ','), "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000"},
      {Point3DToStr({-0.0f, 0, 0}, ' '), "0.0000000 0.0000000 0.0000000"},
      // Exact ties round away from zero.
      {Point3DToStr({-29950.28515625f, 1.5f, 0}, ' '), "-29950.2851563 1.5000000 0.0000000"},
      // Values the fixed decimals would change are written with the digits that give them back.
      {Point3DToStr({-0.00000001f, 0.00390625f, 0}, ' '), "-0.00000001 0.00390625 0.0000000"},
      {AlphaColorFToStr({0.03125f, -0.03125f, 0.00005f, 1}, true, ' '), "0.03125 -0.03125 0.00005 1.0000"},
      {AlphaColorFToStr({0.827451f, 0.8f, 0.2f, 1}, true, ' '), "0.827451 0.8000 0.2000 1.0000"},
  };
  // Each case was already formatted when the table was built, so only the text is compared here.
  for (const auto& c : cases) EXPECT_EQ(c.Actual, c.Expected);

  // Every byte is followed by a blank, the last included. A null pointer or a zero count gives
  // empty text.
  const uint8_t bytes[] = {0, 7, 255};
  EXPECT_EQ(BytesToStr(bytes, 3), "0 7 255 ");
  EXPECT_EQ(BytesToStr(nullptr, 3), "");
  EXPECT_EQ(BytesToStr(bytes, 0), "");
}

// The pattern formatter's text wherever it gives the value back; every text gives it back.
TEST(DefTypesText, FixedFormatterAgreesWithThePatternFormatterAndReadsBack) {
  // The fixed seed gives the same 20000 values each run. A factor below 10 in magnitude times 10
  // to a power between -12 and 12 spreads them over many magnitudes.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> small(-10.0f, 10.0f);
  std::uniform_real_distribution<float> exponent(-12.0f, 12.0f);
  for (int i = 0; i < 20000; ++i) {
    const float v = small(rng) * std::pow(10.0f, exponent(rng));
    const std::string position = SingleArrayToStr({v}, ' ');
    const std::string pattern = FormatFloat("0.0000000", static_cast<double>(v));
    // The pattern text is required to match only when it reads back to the same single. Otherwise
    // only the formatter's own round trip below is checked.
    if (static_cast<float>(StrToFloat(pattern)) == v) {
      ASSERT_EQ(position, pattern) << v;
    }
    ASSERT_EQ(static_cast<float>(StrToFloat(position)), v) << position;
    // Without alpha three channels are written; the text up to the first blank is the red channel,
    // which holds v.
    const std::string color = AlphaColorFToStr({v, 0, 0, 0}, false, ' ');
    const std::string channel = color.substr(0, color.find(' '));
    const std::string colorPattern = FormatFloat("0.0000", static_cast<double>(v));
    if (static_cast<float>(StrToFloat(colorPattern)) == v) {
      ASSERT_EQ(channel, colorPattern) << v;
    }
    ASSERT_EQ(static_cast<float>(StrToFloat(channel)), v) << channel;
  }
}

TEST(DefTypesText, MatrixTextIsRowByRowAndReadsBack) {
  // The translation lands in the fourth row. Setting m12 makes the second number of the text 0.5,
  // which shows the text is written row by row.
  TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3});
  m.m12 = 0.5f;
  const std::string text = Matrix3DToStr(m, nullptr, ' ');
  EXPECT_EQ(text,
            "1.0000000 0.5000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
            "0.0000000 0.0000000 1.0000000 0.0000000 1.0000000 2.0000000 3.0000000 1.0000000");
  // Reading the text back must give the identical matrix, translation and m12 included.
  EXPECT_EQ(StrToMatrix3D(text), m);

  // The builder gets no separator before the first number, whatever it holds.
  std::string builder = "abc";
  // The text is appended to the builder, and the result equals the builder's final content.
  const std::string result = Matrix3DToStr(TMatrix3D::Identity(), &builder, ' ');
  EXPECT_EQ(result, builder);
  EXPECT_EQ(result.substr(0, 13), "abc1.0000000 ");
}

TEST(DefTypesText, MatrixReaderEdgeCases) {
  // Empty or all-blank text gives the identity, not a zero matrix.
  EXPECT_EQ(StrToMatrix3D(""), TMatrix3D::Identity());
  EXPECT_EQ(StrToMatrix3D("   "), TMatrix3D::Identity());
  // Comma-separated text is one unparsable piece: m11 is 0, and so is everything after it.
  EXPECT_EQ(StrToMatrix3D("1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"), TMatrix3D());
  // With fewer than sixteen numbers the rest become 0 rather than identity values, so m44 is 0
  // here.
  const TMatrix3D three = StrToMatrix3D("1 2 3");
  EXPECT_EQ(three.m11, 1.0f);
  EXPECT_EQ(three.m13, 3.0f);
  EXPECT_EQ(three.m14, 0.0f);
  EXPECT_EQ(three.m44, 0.0f);
  // Twenty numbers: the first sixteen fill m11..m44 in order and the last four are ignored, so m44
  // is 16.
  std::string many;
  for (int i = 1; i <= 20; ++i) many += std::to_string(i) + " ";
  const TMatrix3D m = StrToMatrix3D(many);
  EXPECT_EQ(m.m11, 1.0f);
  EXPECT_EQ(m.m44, 16.0f);
}

TEST(DefTypesText, ListReadersSplitAtBlanksOnly) {
  // "1,5 2" splits into "1,5", which reads 0, and "2". A tab is no separator, so "1\t2" is one
  // unparsable piece.
  EXPECT_EQ(StrToSingleArray("1\t2"), std::vector<float>{0.0f});
  EXPECT_EQ(StrToSingleArray("1,5 2"), (std::vector<float>{0.0f, 2.0f}));
  EXPECT_EQ(StrToSingleArray("  0.5   -1e1 "), (std::vector<float>{0.5f, -10.0f}));
  EXPECT_EQ(StrToSingleArray("nan 1e39 -inf 7"), (std::vector<float>{0, 0, 0, 7}));
  EXPECT_TRUE(StrToSingleArray("").empty());
  // A letter, a fraction and 2147483648 (one past the int32 maximum) each read 0, while their
  // slots are kept.
  EXPECT_EQ(StrToIntegerArray("1 x -3 4.5 2147483648"), (std::vector<int32_t>{1, 0, -3, 0, 0}));
  // Bytes keep the low eight bits of the number: 256 gives 0, -1 gives 255 and 511 gives 255.
  EXPECT_EQ(StrToBytes("255 256 -1 511"), (std::vector<uint8_t>{255, 0, 255, 255}));
  EXPECT_TRUE(StrToBytes("").empty());
}

TEST(DefTypesText, ListReadersKeepEveryValueAcrossGrowthBlocks) {
  // Multiples of 0.25 are exact in a single, so the round trip through text must return every
  // value unchanged.
  std::vector<float> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f;
  const std::vector<float> back = StrToSingleArray(SingleArrayToStr(values, ' '));
  EXPECT_EQ(back, values);

  // i * 7 wraps in uint8_t, which gives varied byte values over the 1300 entries.
  std::vector<uint8_t> bytes(1300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(StrToBytes(BytesToStr(bytes.data(), static_cast<int64_t>(bytes.size()))), bytes);
}

TEST(DefTypesText, PointArraysDropIncompleteTriples) {
  // Seven singles make two full triples; the seventh value is dropped.
  EXPECT_EQ(SingleArrayToPoint3DArray({1, 2, 3, 4, 5, 6, 7}).size(), 2u);
  // Eight numbers also give two points, and the last two numbers are discarded.
  const auto points = StrToPoint3DArray("1 2 3 4 5 6 7 8");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], TPoint3D(4, 5, 6));
  EXPECT_TRUE(StrToPoint3DArray("1 2").empty());
}

TEST(DefTypesText, SetNamesAreCommaSeparatedAndCaseInsensitive) {
  using F = TTextureFlipping;
  struct TCase {
    const char* Text;
    TTextureFlippings Expected;
  };
  // Pieces are compared whole and without case. Unknown names and empty pieces add nothing, and "
  // Horizontal" with its leading blank matches no name.
  const TCase cases[] = {
      {"Vertical,Horizontal", {F::Vertical, F::Horizontal}},
      {"vertical", {F::Vertical}},
      {"Vertical, Horizontal", {F::Vertical}},  // pieces are not trimmed
      {"Diagonal,,HORIZONTAL", {F::Horizontal}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToTextureFlippings(c.Text), c.Expected) << c.Text;
  // The output follows a fixed order of names, Vertical first, whatever order the set was written
  // in.
  EXPECT_EQ(TextureFlippingsToStr({F::Horizontal, F::Vertical}), "Vertical,Horizontal");
  EXPECT_EQ(TextureFlippingsToStr({}), "");

  // The expected names are the ones the test pairs with this mask. Reading them back in lower case
  // must give the same set.
  const TVertexFormats defaults = VertexFormatsFromMask(0xC443);
  EXPECT_EQ(VertexFormatsToStr(defaults), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
  EXPECT_EQ(StrToVertexFormats("vertex,normal,colorf0,texcoord0,binormal,tangent"), defaults);
  // Every flag of the mask must survive the trip from mask to names to set and back to mask.
  EXPECT_EQ(VertexFormatsToMask(StrToVertexFormats(VertexFormatsToStr(VertexFormatsFromMask(0xFFFF)))), 0xFFFF);
}

// Characters outside letters, digits and "_" become "_", and a leading digit gets "_" put in
// front, as in "3D Model.obj" to "_3D_Model_obj".
TEST(DefTypesText, SanitizeIdentifierReplacesEachCharacterOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"3D Model.obj", "_3D_Model_obj"},
      {"", ""},
      {"a b-c", "a_b_c"},
      {"W\xC3\xBCrfel", "W_rfel"},         // one "_" for a two-byte character
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // and for three-byte ones
      {"\xF0\x9F\x98\x80x", "_x"},
      {"\xFF" "a", "_a"},  // a stray byte counts as one character
      {"_ok9", "_ok9"},
      {"9", "_9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeIdentifier(c.first), c.second) << c.first;
}

// The size is twice the number of UTF-16 units: "abc" is three units and 6 bytes, and a four-byte
// UTF-8 sequence needs two units.
TEST(DefTypesText, StringSizeCountsTwoBytesPerUtf16Unit) {
  EXPECT_EQ(GetStringSize(""), 0);
  EXPECT_EQ(GetStringSize("abc"), 6);
  EXPECT_EQ(GetStringSize("\xC3\xBC"), 2);
  EXPECT_EQ(GetStringSize("\xF0\x9F\x98\x80"), 4);  // a surrogate pair
}

class DefTypesUniqueNames : public ::testing::Test {
protected:
  void SetUp() override {
    // The registered lookup scans FGlobals in insertion order and matches names without case
    // through SameText.
    FHandle = RegisterFindGlobalComponentProc([this](const std::string& AName) -> TComponent* {
      for (TComponent* c : FGlobals)
        if (SameText(c->GetName(), AName)) return c;
      return nullptr;
    });
  }
  // The lookup is unregistered before the components are freed, so no later lookup can reach a
  // freed component.
  void TearDown() override {
    UnregisterFindGlobalComponentProc(FHandle);
    for (TComponent* c : FGlobals) Free(c);
  }
  // Creates an ownerless component under the given name; the fixture keeps it in FGlobals and
  // frees it in TearDown.
  TComponent* AddGlobal(const std::string& AName) {
    auto* c = New<TComponent>(nullptr);
    c->SetName(AName);
    FGlobals.push_back(c);
    return c;
  }

  // The handle returned by the registration, which TearDown needs in order to unregister.
  int FHandle = 0;
  std::vector<TComponent*> FGlobals;
};

// The suffix is added to the whole candidate until it is free: "Cube" is taken so "Cube_1", and
// with that taken "Cube_1_1". The name is sanitised first, as with "3D Cube".
TEST_F(DefTypesUniqueNames, GlobalNamesGetUnderscoreOneAppended) {
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Cube"), "Cube");
  AddGlobal("Cube");
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Cube"), "Cube_1");
  AddGlobal("Cube_1");
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Cube"), "Cube_1_1");
  EXPECT_EQ(GetUniqueComponentName(nullptr, "3D Cube"), "_3D_Cube");
}

TEST_F(DefTypesUniqueNames, OwnerChainIsSearchedUpwards) {
  // root owns taken and middle, and middle owns leaf, so "Box" sits two owner steps above leaf.
  TComponent* root = AddGlobal("Root");
  auto* taken = New<TComponent>(root);
  taken->SetName("Box");
  auto* middle = New<TComponent>(root);
  auto* leaf = New<TComponent>(middle);
  EXPECT_FALSE(IsUniqueComponentName(leaf, "Box"));  // owned by the leaf's owner's owner
  EXPECT_TRUE(IsUniqueComponentName(leaf, "Sphere"));
  EXPECT_EQ(GetUniqueComponentName(leaf, "Box"), "Box_1");
  EXPECT_TRUE(IsUniqueComponentName(nullptr, "Box"));  // without a component only globals count
}

// Past a component without owner the search goes on through its parent; owners and parents
// may lead through each other back to where it started: the search ends there all the same.
TEST_F(DefTypesUniqueNames, AnOwnerAndParentLoopIsSearchedOnce) {
  // a and x are released by TOwned at scope end; b and taken are owned by x.
  TOwned<TFwObject> a(New<TFwObject>(nullptr));
  TOwned<TFwObject> x(New<TFwObject>(nullptr));
  auto* b = New<TFwObject>(x.get());
  auto* taken = New<TComponent>(x.get());
  taken->SetName("Box");
  a->SetParent(b);
  x->SetParent(a.get());
  // a has no owner: its parent b, b's owner x, x's parent a again.
  EXPECT_FALSE(IsUniqueComponentName(a.get(), "Box"));
  EXPECT_TRUE(IsUniqueComponentName(a.get(), "Sphere"));
  EXPECT_EQ(GetUniqueComponentName(a.get(), "Box"), "Box_1");
  // Both parent links are cleared again before a and x are released at scope end.
  a->SetParent(nullptr);
  x->SetParent(nullptr);
}

TEST_F(DefTypesUniqueNames, TheGlobalHookDecidesWhenSet) {
  AddGlobal("Cube");
  // The hook replaces the global lookup's verdict and returns the hook it replaced, which is put
  // back below.
  auto previous = SetIsUniqueGlobalComponentNameProc([](const std::string& AName) { return AName != "Cube_1"; });
  // With the hook set, "Cube" counts as unique although a registered global carries that name.
  EXPECT_TRUE(IsUniqueComponentName(nullptr, "Cube"));
  EXPECT_FALSE(IsUniqueComponentName(nullptr, "Cube_1"));
  SetIsUniqueGlobalComponentNameProc(previous);
  // With the previous hook back, the fixture's lookup decides again and finds the global "Cube".
  EXPECT_FALSE(IsUniqueComponentName(nullptr, "Cube"));
}

TEST(DefTypesText, MeshDataTakesPreparedBuffers) {
  DirtyHackApplyMeshDataBuffers(nullptr, nullptr, nullptr);  // nothing happens
  TOwned<TMeshData> data(New<TMeshData>());
  // Three vertices with position and normal; only vertex 2 gets a position set.
  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  vertices.SetVertices(2, {1, 2, 3});
  // Three 16-bit indices, of which index 1 holds 2; the format must carry over to the mesh data.
  TIndexBuffer indices(3, TIndexFormat::UInt16);
  indices.SetIndices(1, 2);
  DirtyHackApplyMeshDataBuffers(data.get(), &vertices, &indices);
  EXPECT_EQ(data->GetVertexBuffer()->Length(), 3);
  EXPECT_EQ(data->GetVertexBuffer()->Format(), vertices.Format());
  EXPECT_EQ(data->GetVertexBuffer()->GetVertices(2), TPoint3D(1, 2, 3));
  EXPECT_EQ(data->GetIndexBuffer()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(data->GetIndexBuffer()->GetIndices(1), 2u);

  // An empty index buffer leaves the mesh data's indices alone.
  TIndexBuffer none(0, TIndexFormat::UInt32);
  DirtyHackApplyMeshDataBuffers(data.get(), nullptr, &none);
  // The three indices here are the ones applied from the earlier index buffer.
  EXPECT_EQ(data->GetIndexBuffer()->Length(), 3);
}

}  // namespace
}  // namespace quorvel
