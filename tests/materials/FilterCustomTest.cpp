// The engine's image filters: their registry, records, matrix routines and output sizes, and
// what they draw on llvmpipe through the framework's filter runner.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "framework/gui3d/Filter.h"
#include "framework/rtl/Finally.h"
#include "lib/materials/FilterCustom.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

// A matrix written by mathematical rows.
TAffineMatrix Rows(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32, float a33) {
  // The arguments go in reading order, row by row, into the fields m11 to m33.
  TAffineMatrix m;
  m.m11 = a11, m.m12 = a12, m.m13 = a13;
  m.m21 = a21, m.m22 = a22, m.m23 = a23;
  m.m31 = a31, m.m32 = a32, m.m33 = a33;
  return m;
}

void ExpectMatrixNear(const TAffineMatrix& A, const TAffineMatrix& B, float ATolerance = 1e-6f) {
  // The nine fields are read as consecutive floats starting at m11, so the index reported is the
  // storage order.
  const float* a = &A.m11;
  const float* b = &B.m11;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], ATolerance) << "stored element " << i;
}

template <class T>
TOwned<T> NewFilter() {
  // Built through the class record's CreateFilter and cast to T. TOwned frees it at scope end.
  return TOwned<T>(static_cast<T*>(T::StaticMeta()->CreateFilter()));
}

// ---- registry and records --------------------------------------------------------------------

TEST(FilterRegistry, HoldsExactlyTheEightEngineFiltersByCategoryInOrder) {
  // The categories appear in the order they were first registered.
  EXPECT_EQ(TFilterManager::Categories(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
  // The expected order is by category: three geometry filters, the blur, three style filters, and
  // the swipe transition.
  const std::vector<const TFilterClass*> expected{
      TQuorvelAffineFilter::StaticMeta(),     TQuorvelPerspectiveFilter::StaticMeta(),
      TQuorvelCropFilter::StaticMeta(),       TQuorvelGaussianBlurFilter::StaticMeta(),
      TQuorvelGlowFilter::StaticMeta(),       TQuorvelInnerGlowFilter::StaticMeta(),
      TQuorvelReflectionFilter::StaticMeta(), TQuorvelSwipeFilter::StaticMeta()};
  EXPECT_EQ(TFilterManager::FilterClasses(), expected);
  // The three between the blur and the swipe in the list above.
  EXPECT_EQ(TFilterManager::FiltersOfCategory("Style").size(), 3u);
  // The lookup ignores case: the lowercase name finds the class whose record name is
  // "GaussianBlur".
  EXPECT_EQ(TFilterManager::FilterByName("gaussianblur"), TQuorvelGaussianBlurFilter::StaticMeta());
  // An unknown name gives null, not an exception.
  EXPECT_EQ(TFilterManager::FilterByName("Pixelate"), nullptr);

  // The swap is repeatable: a second run leaves the same eight, not sixteen.
  TFilterManager::RegisterFilter("Extra", TQuorvelCropFilter::StaticMeta());  // already listed: stays put
  // Running the registration again must give the same eight classes in the same order.
  TFilterManagerHack::ReregisterFilters();
  EXPECT_EQ(TFilterManager::FilterClasses(), expected);
}

// The expectation for one filter value: its name, type, default, range and description.
struct TValueCase {
  const TFilterClass* Class;
  const char* Name;
  TFilterValueType Type;
  TValue Default, Min, Max;
  const char* Desc;
};

TEST(FilterRecords, NamesDescriptionsAndValuesAreTheSystemsOwn) {
  const struct {
    const TFilterClass* Class;
    const char* Name;
    const char* Desc;
  } records[] = {
      {TQuorvelAffineFilter::StaticMeta(), "AffineTransform", "Applies an affine transform to an image."},
      {TQuorvelPerspectiveFilter::StaticMeta(), "PerspectiveTransform",
       "Applies an perspective transform to an image."},
      {TQuorvelCropFilter::StaticMeta(), "Crop",
       "The size and shape of the cropped image depend on the rectangle you specify."},
      {TQuorvelGaussianBlurFilter::StaticMeta(), "GaussianBlur", "An effect that GaussianBlurs."},
      {TQuorvelGlowFilter::StaticMeta(), "GlowFilter", "An effect that add glow."},
      {TQuorvelInnerGlowFilter::StaticMeta(), "InnerGlowFilter", "An effect that add glow."},
      {TQuorvelReflectionFilter::StaticMeta(), "ReflectionFilter", "An reflection effect."},
      {TQuorvelSwipeFilter::StaticMeta(), "SwipeTransition", "A swipe transition effect."},
  };
  for (const auto& r : records) {
    // FilterAttr builds the record, which is taken here by value.
    const TFilterRec rec = r.Class->FilterAttr();
    EXPECT_EQ(rec.Name, r.Name);
    EXPECT_EQ(rec.Desc, r.Desc);
  }

  using VT = TFilterValueType;
  // top is the upper bound given to every point value.
  const TPointF zero(0, 0), top(65535, 65535);
  const TValue none;
  // The rows are in each filter's own value order. The loop below pairs them by position, so
  // reordering a row breaks the check. Colours have 0 for both bounds, and bitmaps are empty
  // throughout.
  const TValueCase values[] = {
      {TQuorvelAffineFilter::StaticMeta(), "Center", VT::Point, TPointF(150, 150), zero, top,
       "The center point of the rotation."},
      {TQuorvelAffineFilter::StaticMeta(), "Rotation", VT::Float, 0.0f, -180.0f, 180.0f, "Rotation angle in degrees."},
      {TQuorvelAffineFilter::StaticMeta(), "Scale", VT::Float, 1.0f, 0.05f, 4.0f, "Scale value as floating."},
      {TQuorvelPerspectiveFilter::StaticMeta(), "TopLeft", VT::Point, zero, zero, top,
       "Top left point of result transformation."},
      {TQuorvelPerspectiveFilter::StaticMeta(), "TopRight", VT::Point, TPointF(300, 0), zero, top,
       "Top right point of result transformation."},
      {TQuorvelPerspectiveFilter::StaticMeta(), "BottomRight", VT::Point, TPointF(350, 300), zero, top,
       "Bottom right point of result transformation."},
      {TQuorvelPerspectiveFilter::StaticMeta(), "BottomLeft", VT::Point, TPointF(0, 300), zero, top,
       "Bottom left point of result transformation."},
      {TQuorvelCropFilter::StaticMeta(), "LeftTop", VT::Point, zero, zero, top, "Left-top corner of cropping rect"},
      {TQuorvelCropFilter::StaticMeta(), "RightBottom", VT::Point, TPointF(150, 150), zero, top,
       "Left-top corner of cropping rect"},
      {TQuorvelGaussianBlurFilter::StaticMeta(), "BlurAmount", VT::Float, 1.0f, 0.01f, 10.0f,
       "The GaussianBlur factor."},
      {TQuorvelGlowFilter::StaticMeta(), "BlurAmount", VT::Float, 0.7f, 0.01f, 10.0f, "The blur factor."},
      {TQuorvelGlowFilter::StaticMeta(), "Color", VT::Color, TAlphaColor(0xFFFFD700u), TAlphaColor(0), TAlphaColor(0),
       "The glow color."},
      {TQuorvelInnerGlowFilter::StaticMeta(), "BlurAmount", VT::Float, 0.7f, 0.01f, 10.0f, "The blur factor."},
      {TQuorvelInnerGlowFilter::StaticMeta(), "Color", VT::Color, TAlphaColor(0xFFFFD700u), TAlphaColor(0),
       TAlphaColor(0), "The glow color."},
      {TQuorvelReflectionFilter::StaticMeta(), "Opacity", VT::Float, 1.0f, 0.0f, 1.0f, "The opacity of result image."},
      {TQuorvelReflectionFilter::StaticMeta(), "Length", VT::Float, 0.5f, 0.0f, 1.0f, "The length of reflection."},
      {TQuorvelSwipeFilter::StaticMeta(), "MousePoint", VT::Point, TPointF(5, 5), zero, top, "The point of coursor"},
      {TQuorvelSwipeFilter::StaticMeta(), "CornerPoint", VT::Point, zero, zero, top, "The point of corner"},
      {TQuorvelSwipeFilter::StaticMeta(), "Deep", VT::Float, 50.0f, 0.0f, 100.0f, "The deep of fold"},
      {TQuorvelSwipeFilter::StaticMeta(), "Target", VT::Bitmap, none, none, none, "Target desription"},
      {TQuorvelSwipeFilter::StaticMeta(), "Back", VT::Bitmap, none, none, none, "Back page texture"},
  };
  // Compares by the declared type: floats, points and colours are read out as that type. Bitmaps
  // match only when both values are empty, and any other type never matches.
  const auto same = [](VT AType, const TValue& A, const TValue& B) {
    switch (AType) {
      case VT::Float: return A.AsType<float>() == B.AsType<float>();
      case VT::Point: return A.AsType<TPointF>() == B.AsType<TPointF>();
      case VT::Color: return A.AsType<TAlphaColor>() == B.AsType<TAlphaColor>();
      case VT::Bitmap: return A.IsEmpty() && B.IsEmpty();
    }
    return false;
  };
  size_t counted = 0;
  for (const auto& r : records) {
    const TFilterRec rec = r.Class->FilterAttr();
    // i walks the record's values in step with this filter's rows, so names and order must both
    // agree.
    size_t i = 0;
    for (const TValueCase& v : values) {
      if (v.Class != r.Class) continue;
      SCOPED_TRACE(std::string(r.Name) + "." + v.Name);
      // This guard comes before indexing, so a record with fewer values fails here instead of
      // reading past the end.
      ASSERT_LT(i, rec.Values.size());
      const TFilterValueRec& got = rec.Values[i++];
      EXPECT_EQ(got.Name, v.Name);
      EXPECT_EQ(got.Desc, v.Desc);
      EXPECT_EQ(got.ValueType, v.Type);
      EXPECT_TRUE(same(v.Type, got.Default, v.Default));
      // A new record's current value starts equal to its default.
      EXPECT_TRUE(same(v.Type, got.Value, v.Default));
      EXPECT_TRUE(same(v.Type, got.Min, v.Min));
      EXPECT_TRUE(same(v.Type, got.Max, v.Max));
      ++counted;
    }
    // The record has no values beyond the rows listed.
    EXPECT_EQ(i, rec.Values.size()) << r.Name;
  }
  // Every row matched a filter in records, so none was skipped by a mistyped class.
  EXPECT_EQ(counted, std::size(values));
}

TEST(FilterRecords, InstancesTakeTheDefaultsAndClampFloatsToTheirRange) {
  TOwned<TQuorvelAffineFilter> affine = NewFilter<TQuorvelAffineFilter>();
  // A new instance takes the record's default.
  EXPECT_EQ(affine->GetPoint("Center"), TPointF(150, 150));
  affine->SetValue("Scale", 9.0f);
  // 9 is above the range 0.05..4, so it is stored as 4.
  EXPECT_EQ(affine->GetFloat("Scale"), 4.0f);
  affine->SetValue("Rotation", -200.0f);
  // -200 is below -180, so it is stored as -180.
  EXPECT_EQ(affine->GetFloat("Rotation"), -180.0f);
  // An unknown value name throws on both set and get.
  EXPECT_THROW(affine->SetValue("Angle", 1.0f), EArgumentException);
  EXPECT_THROW(affine->GetValue("Angle"), EArgumentException);
  EXPECT_TRUE(affine->GetAntiAlias());
  // The affine filter draws in one pass with one named shader.
  EXPECT_EQ(affine->GetPassCount(), 1);
  EXPECT_EQ(affine->GetShader(0)->GetName(), "affine.fps");

  TOwned<TQuorvelInnerGlowFilter> inner = NewFilter<TQuorvelInnerGlowFilter>();
  // The inner glow draws in two passes: horizontal, then vertical. It also turns anti-aliasing
  // off.
  EXPECT_EQ(inner->GetPassCount(), 2);
  EXPECT_FALSE(inner->GetAntiAlias());
  EXPECT_EQ(inner->GetShader(0)->GetName(), "innerglowh.fps");
  EXPECT_EQ(inner->GetShader(1)->GetName(), "innerglowv.fps");
  EXPECT_TRUE(inner->GetShader(1)->GetSourceByArch(TContextShaderArch::Mac).IsDefined());
  // The vertical pass declares the variable "Original" at texture index 1.
  EXPECT_EQ(inner->GetShader(1)->GetSourceByArch(TContextShaderArch::GLSL).FindVariable("Original")->Index, 1);

  TOwned<TQuorvelSwipeFilter> swipe = NewFilter<TQuorvelSwipeFilter>();
  // The swipe asks for no internal second texture, which is an empty name.
  EXPECT_EQ(swipe->GetNeedInternalSecondTex(), "");
  const TContextShaderSource& s = swipe->GetShader(0)->GetSourceByArch(TContextShaderArch::GLSL);
  // "Back" is bound at texture index 2 with size 0, while the float "K" has size 1.
  EXPECT_EQ(s.FindVariable("Back")->Index, 2);
  EXPECT_EQ(s.FindVariable("Back")->Size, 0);
  EXPECT_EQ(s.FindVariable("K")->Size, 1);
  // Old dialect: no version line, the varying "TEX0", gl_FragColor.
  const std::string text = s.CodeAsText();
  EXPECT_EQ(text.find("#version"), std::string::npos);
  EXPECT_NE(text.find("varying vec4 TEX0;"), std::string::npos);
  EXPECT_NE(text.find("gl_FragColor"), std::string::npos);
  // The shared vertex shader uses the same old dialect.
  EXPECT_EQ(std::string(TFilterManager::FilterVertexShaderText()).find("#version"), std::string::npos);
}

// ---- matrices ----------------------------------------------------------------------------------

TEST(AffineMatrix, RoutinesGiveTheHandValues) {
  // By rows, A times B gives a first row of 1*2+2*1 = 4 and 2*3 = 6. The last row is 3*2+4*1+5 =
  // 15, 4*3+6 = 18, 1.
  const TAffineMatrix A = Rows(1, 2, 0, 0, 1, 0, 3, 4, 1), B = Rows(2, 0, 0, 1, 3, 0, 5, 6, 1);
  EXPECT_EQ(AffineMatrixMultiply(A, B), Rows(4, 6, 0, 1, 3, 0, 15, 18, 1));

  // A near comparison, because cos(pi/2) in single precision is not exactly 0. The sine sits in
  // m12 and its negative in m21.
  ExpectMatrixNear(CreateAffineRotation(std::numbers::pi_v<float> / 2), Rows(0, 1, 0, -1, 0, 0, 0, 0, 1));

  const TAffineMatrix M = Rows(2, 0, 1, 1, 3, 2, 1, 1, 2);
  // Expanding along the first row: 2*(3*2-2*1) + 1*(1*1-3*1) = 8 - 2 = 6.
  EXPECT_FLOAT_EQ(AffineDeterminant(M), 6);
  TAffineMatrix adj = M;
  AffineAdjoint(adj);
  // The transposed cofactors. For example, the first entry is 3*2-2*1 = 4, and the second is
  // -(0*2-1*1) = 1.
  EXPECT_EQ(adj, Rows(4, 1, -3, 0, 3, -3, -2, -2, 6));
  TAffineMatrix scaled = M;
  AffineScale(scaled, 0.5f);
  // Every element is multiplied by 0.5, the third column included.
  EXPECT_EQ(scaled, Rows(1, 0, 0.5f, 0.5f, 1.5f, 1, 0.5f, 0.5f, 1));
  TAffineMatrix inv = M;
  AffineInvert(inv);
  // The product with the inverse must be the identity within 1e-6.
  ExpectMatrixNear(AffineMatrixMultiply(M, inv), TAffineMatrix::Identity());

  // A determinant below 1e-40 gives the identity.
  TAffineMatrix tiny = Rows(1e-41f, 0, 0, 0, 1, 0, 0, 0, 1);
  // 1e-41 is below the 1e-40 limit, so the matrix is replaced rather than divided by it.
  AffineInvert(tiny);
  EXPECT_EQ(tiny, TAffineMatrix::Identity());
}

TEST(AffineMatrix, TransformPointDividesOnlyWhenWIsNeitherZeroNorOne) {
  const struct {
    TAffineMatrix M;
    TPointF In, Out;
  } cases[] = {
      {Rows(1, 0, 0, 0, 1, 0, 5, 7, 1), TPointF(2, 3), TPointF(7, 10)},          // w = 1
      {Rows(1, 0, 0.5f, 0, 1, 0, 1, 0, 1), TPointF(2, 3), TPointF(1.5f, 1.5f)},  // w = 2
      {Rows(1, 0, -0.5f, 0, 1, 0, 1, 0, 1), TPointF(2, 3), TPointF(3, 3)},       // w = 0: undivided
  };
  // The first two columns give the point and the third gives w. In the second row, w = 2*0.5+1 = 2
  // and (2+1, 3)/2 = (1.5, 1.5). In the third, w = 2*(-0.5)+1 = 0, so (3, 3) is left as it is.
  for (const auto& c : cases) EXPECT_EQ(AffineTransformPoint(c.In, c.M), c.Out);
}

// ---- output sizes ------------------------------------------------------------------------------

// An input of a size, without pixels (CalcSize reads only the size).
TOwned<TTexture> SizedTexture(int32_t W, int32_t H) {
  // Only the size is set, and no GPU texture is created.
  TOwned<TTexture> t(New<TTexture>());
  t->SetSize(W, H);
  return t;
}

TEST(FilterSizes, CalcSizeFollowsTheGeometry) {
  struct TCase {
    const char* What;
    const TFilterClass* Class;
    int32_t InW, InH;
    std::vector<std::pair<const char*, TValue>> Values;
    int32_t W, H;
  };
  // Worked sizes: a quarter turn swaps 200x100 to 100x200, and scale 0.5 halves it to 100x50. The
  // default perspective corners reach x 350 and y 300. The crop gives 110-10 by 70-20. 10.5 and
  // 11.5 round to 10 and 12, each to its even neighbour. Four corners on one line give 0x0.
  const TCase cases[] = {
      {"affine 90", TQuorvelAffineFilter::StaticMeta(), 200, 100, {{"Rotation", 90.0f}}, 100, 200},
      {"affine scale", TQuorvelAffineFilter::StaticMeta(), 200, 100, {{"Scale", 0.5f}}, 100, 50},
      {"perspective defaults", TQuorvelPerspectiveFilter::StaticMeta(), 300, 300, {}, 350, 300},
      {"crop", TQuorvelCropFilter::StaticMeta(), 300, 300,
       {{"LeftTop", TPointF(10, 20)}, {"RightBottom", TPointF(110, 70)}}, 100, 50},
      {"crop halves to even", TQuorvelCropFilter::StaticMeta(), 300, 300,
       {{"LeftTop", TPointF(0, 0)}, {"RightBottom", TPointF(10.5f, 11.5f)}}, 10, 12},
      {"perspective collinear", TQuorvelPerspectiveFilter::StaticMeta(), 300, 300,
       {{"TopLeft", TPointF(0, 0)}, {"TopRight", TPointF(100, 0)}, {"BottomRight", TPointF(200, 0)},
        {"BottomLeft", TPointF(300, 0)}},
       0, 0},
      {"swipe keeps the input size", TQuorvelSwipeFilter::StaticMeta(), 64, 32, {}, 64, 32},
      {"blur keeps the input size", TQuorvelGaussianBlurFilter::StaticMeta(), 64, 32, {}, 64, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TOwned<TFilter> f(c.Class->CreateFilter());
    // Values are set before the input, and CalcSize reads them all.
    for (const auto& [name, value] : c.Values) f->SetValue(name, value);
    TOwned<TTexture> input = SizedTexture(c.InW, c.InH);
    f->SetInputTexture(input.get());
    // Starting at -1 shows whether CalcSize wrote both outputs.
    int32_t w = -1, h = -1;
    f->CalcSize(w, h);
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
  }
  // The collinear perspective: a zero matrix, whose inverse is the identity.
  TOwned<TQuorvelPerspectiveFilter> p = NewFilter<TQuorvelPerspectiveFilter>();
  p->SetValue("TopRight", TPointF(100, 0));
  p->SetValue("BottomRight", TPointF(200, 0));
  p->SetValue("BottomLeft", TPointF(300, 0));
  TOwned<TTexture> input = SizedTexture(300, 300);
  p->SetInputTexture(input.get());
  int32_t w = 0, h = 0;
  p->CalcSize(w, h);
  // The corners are those of the collinear case above. Its matrix cannot be inverted, so, as with
  // the tiny determinant, the inverse is the identity.
  EXPECT_EQ(p->GetInvMatrix(), TAffineMatrix::Identity());
}

// A filter outlives the runs that lend it their textures: once they are freed it has no input.
TEST(FilterSizes, AFilterOutlivingItsInputHasNone) {
  // The filter is owned apart from its textures.
  TOwned<TFilter> f(TQuorvelGaussianBlurFilter::StaticMeta()->CreateFilter());
  TOwned<TTexture> input = SizedTexture(64, 32), original = SizedTexture(16, 16);
  f->SetInputTexture(input.get());
  f->SetOriginalTexture(original.get());
  // The input size comes from the input texture, not the original.
  EXPECT_EQ(f->InputSize(), TPointF(64, 32));
  input.reset();
  original.reset();
  // Freeing the textures clears the filter's pointers to them.
  EXPECT_EQ(f->GetInputTexture(), nullptr);
  EXPECT_EQ(f->GetOriginalTexture(), nullptr);
  // With no input, the size is the zero point.
  EXPECT_EQ(f->InputSize(), TPointF());
}

TEST(FilterSizes, SwipeSnapsItsCornerAndKeepsTheMouseInside) {
  struct TCase {
    TPointF Mouse, Corner;
    TPointF A, A1;  // unit coordinates after CalcSize
  };
  // A is the mouse over the size: (50,25) on 100x50 gives (0.5,0.5). The corner snaps each
  // coordinate to the full size when it is above half and to 0 otherwise. (60,30) becomes (1,1),
  // and x exactly 50 becomes 0. A mouse on an edge is pulled 0.1 inside: 99.9/100 = 0.999 and
  // 0.1/100 = 0.001.
  const TCase cases[] = {
      {TPointF(50, 25), TPointF(60, 30), TPointF(0.5f, 0.5f), TPointF(1, 1)},   // both above half: (W, H)
      {TPointF(50, 25), TPointF(50, 30), TPointF(0.5f, 0.5f), TPointF(0, 1)},   // x exactly W/2: 0
      {TPointF(100, 25), TPointF(0, 0), TPointF(0.999f, 0.5f), TPointF(0, 0)},  // on the right edge: 0.1 inside
      {TPointF(0, 25), TPointF(90, 0), TPointF(0.001f, 0.5f), TPointF(1, 0)},   // on the left edge
  };
  TOwned<TTexture> input = SizedTexture(100, 50);
  for (const TCase& c : cases) {
    TOwned<TQuorvelSwipeFilter> f = NewFilter<TQuorvelSwipeFilter>();
    f->SetInputTexture(input.get());
    f->SetValue("MousePoint", c.Mouse);
    f->SetValue("CornerPoint", c.Corner);
    int32_t w = 0, h = 0;
    f->CalcSize(w, h);
    // A is compared with a tolerance because of the 0.1 shift. A1 is compared exactly.
    EXPECT_NEAR(f->GetAPoint().X, c.A.X, 1e-5f);
    EXPECT_NEAR(f->GetAPoint().Y, c.A.Y, 1e-5f);
    EXPECT_EQ(f->GetA1Point(), c.A1);
    // K is 2 in every case.
    EXPECT_FLOAT_EQ(f->GetK(), 2);
    EXPECT_FLOAT_EQ(f->GetLength(), 0.5f);  // Deep 50 / W 100
  }
}

// The mouse far right of a corner on the image's last row: the fold's direction has no
// vertical part. Its slopes are not taken (they divided by zero and left NaN in every value).
TEST(FilterSizes, SwipeWithAFoldAlongTheCornersRowStopsWithoutNaN) {
  // 2^21 rows: 0.1 below the last row rounds back onto it in single precision.
  TOwned<TTexture> input = SizedTexture(4, 2097152);
  TOwned<TQuorvelSwipeFilter> f = NewFilter<TQuorvelSwipeFilter>();
  f->SetInputTexture(input.get());
  f->SetValue("MousePoint", TPointF(100, 2097152));
  f->SetValue("CornerPoint", TPointF(0, 2097152));
  int32_t w = 0, h = 0;
  f->CalcSize(w, h);
  // All six derived points must be finite numbers.
  for (const TPointF& p : {f->GetAPoint(), f->GetA1Point(), f->GetBPoint(), f->GetCPoint(), f->GetLineAB(),
                           f->GetLineAB1()}) {
    EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
  }
  // Stopped before the division by the size: the points stay in pixels.
  EXPECT_EQ(f->GetA1Point(), TPointF(0, 2097152));
}

// ---- pixels on llvmpipe ------------------------------------------------------------------------

class FilterPixels : public testkit::TSharedGLTest {
protected:
  void TearDown() override {
    // The filter contexts are dropped first, so the targets this test drew into do not outlive it.
    TFilterManager::ResetContexts();
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }

  // W × H opaque texels, each distinct: red = x * AStep, green = y * AStep.
  static TOwned<TBitmap> Distinct(int32_t W, int32_t H, int32_t AStep = 1) {
    // Channels wrap past 255 through uint8_t, so callers choose AStep to keep x*AStep and y*AStep
    // below 256: 20x10 with 10, and 4x16 with 16.
    TOwned<TBitmap> b(New<TBitmap>(W, H));
    TBitmapData d;
    EXPECT_TRUE(b->Map(TMapAccess::Write, d));
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) d.SetPixel(x, y, MakeAlphaColor(uint8_t(x * AStep), uint8_t(y * AStep), 77));
    b->Unmap(d);
    return b;
  }

  // Maps the bitmap for reading just long enough to take one pixel.
  static TAlphaColor Pixel(TBitmap* B, int32_t x, int32_t y) {
    TBitmapData d;
    EXPECT_TRUE(B->Map(TMapAccess::Read, d));
    const TAlphaColor c = d.GetPixel(x, y);
    B->Unmap(d);
    return c;
  }

  // An RGBA16F texture from floats, rows bottom first.
  static TOwned<TTexture> FloatTexture(int32_t W, int32_t H, const std::vector<float>& ARGBA) {
    // Nearest filtering makes every sample the exact texel.
    TOwned<TTexture> t(New<TTexture>());
    t->SetSize(W, H);
    t->SetPixelFormat(TPixelFormat::RGBA16F);
    t->SetMinFilter(TTextureFilter::Nearest);
    t->SetMagFilter(TTextureFilter::Nearest);
    // The GPU texture must exist before the data can be uploaded into it.
    t->Initialize();
    glBindTexture(GL_TEXTURE_2D, GLuint(t->GetHandle()));
    // A row of RGBA floats is always a multiple of 4 bytes, so alignment 4 adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_FLOAT, ARGBA.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

  static std::vector<float> ReadFloats(TTexture* ATexture) {
    // Four floats per texel, in the same bottom-first row order as the upload.
    std::vector<float> out(size_t(ATexture->GetWidth()) * ATexture->GetHeight() * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->GetHandle()));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }
};

// Each channel, alpha included, must be within the tolerance. The failure message gives both
// colours in hex.
void ExpectColorNear(TAlphaColor AGot, TAlphaColor AWant, int ATolerance, const std::string& AWhere) {
  const TAlphaColorRec g(AGot), w(AWant);
  EXPECT_TRUE(std::abs(g.R - w.R) <= ATolerance && std::abs(g.G - w.G) <= ATolerance &&
              std::abs(g.B - w.B) <= ATolerance && std::abs(g.A - w.A) <= ATolerance)
      << AWhere << ": got " << std::hex << uint32_t(AGot) << ", want " << uint32_t(AWant);
}

TEST_F(FilterPixels, CropShowsTheRectanglesTexelsAndTransparentBeyondTheInput) {
  // On a 200x100 input with step 1, every texel's red and green name its own x and y.
  TOwned<TBitmap> input = Distinct(200, 100);
  TOwned<TQuorvelCropFilter> crop = NewFilter<TQuorvelCropFilter>();
  crop->SetValue("LeftTop", TPointF(10, 20));
  crop->SetValue("RightBottom", TPointF(110, 70));
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(crop.get(), input.get()));
  ASSERT_EQ(out->GetWidth(), 100);
  ASSERT_EQ(out->GetHeight(), 50);
  // Output pixel (x, y) must be exactly input texel (x+10, y+20).
  for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{0, 0}, {99, 0}, {0, 49}, {99, 49}, {37, 21}})
    ExpectColorNear(Pixel(out.get(), x, y), MakeAlphaColor(uint8_t(x + 10), uint8_t(y + 20), 77), 0,
                    "crop " + std::to_string(x) + "," + std::to_string(y));

  // A rectangle reaching past the right and bottom edges: transparent there.
  crop->SetValue("LeftTop", TPointF(150, 50));
  // The rectangle 150..250 by 50..150 is still 100x100, but only 50x50 of it lies on the input.
  crop->SetValue("RightBottom", TPointF(250, 150));
  out.reset(TFilterManager::ApplyToBitmap(crop.get(), input.get()));
  ASSERT_EQ(out->GetWidth(), 100);
  // Output (10,10) is input (160,60).
  ExpectColorNear(Pixel(out.get(), 10, 10), MakeAlphaColor(160, 60, 77), 0, "inside");
  // Output x 60 is input x 210, past the width of 200. Likewise, y 60 is input y 110, past the
  // height of 100.
  EXPECT_EQ(Pixel(out.get(), 60, 10), TAlphaColor(0));
  EXPECT_EQ(Pixel(out.get(), 10, 60), TAlphaColor(0));
}

TEST_F(FilterPixels, AffineQuarterTurnShowsTheTexelTheInverseMatrixNames) {
  const int32_t W = 20, H = 10;
  // Step 10 keeps the 20x10 colours under 256, and each texel differs by 10 from its neighbours.
  TOwned<TBitmap> input = Distinct(W, H, 10);
  TOwned<TQuorvelAffineFilter> affine = NewFilter<TQuorvelAffineFilter>();
  affine->SetValue("Rotation", 90.0f);
  affine->SetValue("Center", TPointF(10, 5));
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(affine.get(), input.get()));
  // A quarter turn swaps the sides, giving 10 wide by 20 high.
  ASSERT_EQ(out->GetWidth(), H);
  ASSERT_EQ(out->GetHeight(), W);
  const TAffineMatrix& inv = affine->GetInvMatrix();
  int checked = 0;
  for (int32_t y = 0; y < W; ++y)
    for (int32_t x = 0; x < H; ++x) {
      // Image coordinates of the pixel centre (y down), through the inverse.
      const TPointF c((x + 0.5f) / H, (y + 0.5f) / W);
      // Row vector times the inverse matrix, as AffineTransformPoint does, without the division.
      const float u = c.X * inv.m11 + c.Y * inv.m21 + inv.m31, v = c.X * inv.m12 + c.Y * inv.m22 + inv.m32;
      // Back from unit coordinates to an input texel.
      const int32_t tx = int32_t(std::floor(u * W)), ty = int32_t(std::floor(v * H));
      ASSERT_TRUE(tx >= 0 && tx < W && ty >= 0 && ty < H);
      // A tolerance of 1 allows for rounding when sampling.
      ExpectColorNear(Pixel(out.get(), x, y), MakeAlphaColor(uint8_t(tx * 10), uint8_t(ty * 10), 77), 1,
                      std::to_string(x) + "," + std::to_string(y));
      ++checked;
    }
  EXPECT_EQ(checked, W * H);
  // Turned a quarter about its centre: the output's top-left texel is the input's bottom-left.
  ExpectColorNear(Pixel(out.get(), 0, 0), MakeAlphaColor(0, 90, 77), 1, "corner");

  // Half a quarter turn: the output's corners lie outside the turned picture.
  affine->SetValue("Rotation", 45.0f);
  out.reset(TFilterManager::ApplyToBitmap(affine.get(), input.get()));
  // At 45 degrees the output is the turned picture's bounding box, so its corners fall outside it
  // while the centre stays opaque.
  EXPECT_EQ(Pixel(out.get(), 0, 0), TAlphaColor(0));
  EXPECT_EQ(Pixel(out.get(), out->GetWidth() - 1, out->GetHeight() - 1), TAlphaColor(0));
  EXPECT_EQ(TAlphaColorRec(Pixel(out.get(), out->GetWidth() / 2, out->GetHeight() / 2)).A, 255);
}

TEST_F(FilterPixels, PerspectiveCornersLandWhereTheyAreNamed) {
  // Four quadrants of distinct colours; in texture coordinates (v = 0 at the bottom row).
  const int32_t N = 32;
  // Four colours, one per quadrant. Rows above N/2 use entries 0 and 1, and the rows below use
  // entries 2 and 3.
  TOwned<TBitmap> input(New<TBitmap>(N, N));
  TBitmapData d;
  ASSERT_TRUE(input->Map(TMapAccess::Write, d));
  const TAlphaColor quad[4] = {MakeAlphaColor(255, 0, 0), MakeAlphaColor(0, 255, 0), MakeAlphaColor(0, 0, 255),
                               MakeAlphaColor(255, 255, 0)};
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) d.SetPixel(x, y, quad[(y < N / 2 ? 0 : 2) + (x < N / 2 ? 0 : 1)]);
  input->Unmap(d);
  TOwned<TQuorvelPerspectiveFilter> p = NewFilter<TQuorvelPerspectiveFilter>();
  p->SetValue("TopLeft", TPointF(0, 0));
  p->SetValue("TopRight", TPointF(32, 8));
  p->SetValue("BottomRight", TPointF(40, 24));
  p->SetValue("BottomLeft", TPointF(0, 32));
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(p.get(), input.get()));
  // The four named corners span x 0 to 40 and y 0 to 32.
  ASSERT_EQ(out->GetWidth(), 40);
  ASSERT_EQ(out->GetHeight(), 32);
  // The program maps TEX0 directly (no flip): each named corner, in texture coordinates of
  // the output, shows the input's corner of the same texture coordinates. Bitmap rows run top
  // down, so texture v is 1 - row.
  const auto at = [&](float u, float v) {
    // Converts texture coordinates of the output to a bitmap pixel, counting rows from the top.
    return Pixel(out.get(), int32_t(u * 40), int32_t((1 - v) * 32));
  };
  // v below 0.5 is the lower half of the bitmap, so entries 2 and 3.
  const auto inputAt = [&](float u, float v) { return quad[(v < 0.5f ? 2 : 0) + (u < 0.5f ? 0 : 1)]; };
  // Unit square corner (0,0) -> TopLeft (0,0); (1,0) -> TopRight; (1,1) -> BottomRight; (0,1) -> BottomLeft.
  const struct {
    float OutU, OutV, InU, InV;
  } corners[] = {{0.05f, 0.05f, 0.02f, 0.02f},
                 {0.76f, 0.3f, 0.98f, 0.02f},
                 {0.95f, 0.73f, 0.98f, 0.98f},
                 {0.03f, 0.95f, 0.02f, 0.98f}};
  // Each named corner must show exactly its input corner's colour.
  for (const auto& c : corners)
    ExpectColorNear(at(c.OutU, c.OutV), inputAt(c.InU, c.InV), 0, "corner " + std::to_string(c.InU));
  // Past the BottomLeft-TopLeft edge pair's far side: nothing.
  EXPECT_EQ(at(0.98f, 0.02f), TAlphaColor(0));
}

TEST_F(FilterPixels, ReflectionMirrorsAndFadesByOpacityOverItsLength) {
  const int32_t W = 4, H = 16;
  // Step 16 keeps green below 256 over 16 rows.
  TOwned<TBitmap> input = Distinct(W, H, 16);
  TOwned<TQuorvelReflectionFilter> r = NewFilter<TQuorvelReflectionFilter>();
  r->SetValue("Opacity", 0.8f);
  r->SetValue("Length", 0.5f);
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(r.get(), input.get()));
  ASSERT_EQ(out->GetWidth(), W);
  for (int32_t y = 0; y < H; ++y) {
    const float texV = 1 - (y + 0.5f) / H;                      // TEX0.y of the row
    const float t = std::clamp((1 - texV) / 0.5f, 0.0f, 1.0f);  // fades towards the top
    // Worked rows: the top row has texV 0.96875, so t is 0.0625 and f is 0.9375*0.8 = 0.75. Any
    // row with texV at or below 0.5 has t at 1 and f at 0.
    const float f = (1 - t) * 0.8f;
    for (int32_t x = 0; x < W; ++x) {
      // The row is read from the opposite end of the input.
      const int32_t mirrored = H - 1 - y;
      // Every channel, alpha included, is scaled by f.
      const auto s = [&](int v) { return uint8_t(std::lround(v * f)); };
      ExpectColorNear(Pixel(out.get(), x, y), MakeAlphaColor(s(x * 16), s(mirrored * 16), s(77), s(255)), 1,
                      std::to_string(x) + "," + std::to_string(y));
    }
  }
  // The bottom row has faded completely, so it is fully transparent.
  EXPECT_EQ(Pixel(out.get(), 0, H - 1), TAlphaColor(0));
}

// The swipe's page at p: the CPU twin of the program, answering 0 (current page), 1 (the page
// below) or 2 (the back of the turning page).
int SwipePage(const TQuorvelSwipeFilter& F, TPointF p) {
  // The z part of the 2D cross product.
  const auto cross = [](TPointF u, TPointF v) { return u.X * v.Y - v.X * u.Y; };
  const auto inTri = [&](TPointF X, TPointF Y, TPointF Z, TPointF q) {
    const float a = cross(X - q, Y - q), b = cross(Y - q, Z - q), c = cross(Z - q, X - q);
    // All three cross products share a sign only when q is strictly inside. A point on an edge
    // gives a zero and counts as outside.
    return a * b > 0 && b * c > 0;
  };
  const auto page = [&](TPointF q) {
    // The turning page's back is the triangle A, B, C, and the page below is the triangle A1, B,
    // C.
    if (inTri(F.GetAPoint(), F.GetBPoint(), F.GetCPoint(), q)) return 2;
    if (inTri(F.GetA1Point(), F.GetBPoint(), F.GetCPoint(), q)) return 1;
    return 0;
  };
  const TPointF ab = F.GetLineAB(), ab1 = F.GetLineAB1();
  // Each line holds its slope in X and its intercept in Y, evaluated at the point's x.
  const float y0 = ab.X * p.X + ab.Y, y1 = ab1.X * p.X + ab1.Y;
  // Points between the two lines, in either order, are left out of the probe.
  if ((y0 <= p.Y && p.Y <= y1) || (y0 >= p.Y && p.Y >= y1)) return -1;  // the bent band: not probed
  return page(p);
}

TEST_F(FilterPixels, SwipeShowsItsThreePagesWhereTheFoldPutsThem) {
  const int32_t W = 64, H = 32;
  TOwned<TBitmap> red(New<TBitmap>(W, H));
  // Each page gets a flat colour, so any pixel names its page exactly.
  red->Clear(MakeAlphaColor(255, 0, 0));
  TOwned<TBitmap> green(New<TBitmap>(W, H)), blue(New<TBitmap>(W, H));
  green->Clear(MakeAlphaColor(0, 255, 0));
  blue->Clear(MakeAlphaColor(0, 0, 255));
  TOwned<TTexture> target(TFilterManager::TextureFromBitmap(green.get()));
  TOwned<TTexture> back(TFilterManager::TextureFromBitmap(blue.get()));
  TOwned<TQuorvelSwipeFilter> f = NewFilter<TQuorvelSwipeFilter>();
  f->SetValue("MousePoint", TPointF(40, 20));
  // Both coordinates are above half of 64x32, so the corner snaps to the bottom-right.
  f->SetValue("CornerPoint", TPointF(60, 30));
  // A small Deep keeps the bent band between the two lines narrow.
  f->SetValue("Deep", 2.0f);
  // Target is drawn as the page below, and Back as the turned page's back.
  f->SetValue("Target", target.get());
  f->SetValue("Back", back.get());
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(f.get(), red.get()));
  ASSERT_EQ(out->GetWidth(), W);
  // Indexed by SwipePage's answer: current page, page below, back.
  const TAlphaColor colours[3] = {MakeAlphaColor(255, 0, 0), MakeAlphaColor(0, 255, 0), MakeAlphaColor(0, 0, 255)};
  int seen[3] = {};
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // Probe only where the page is the same a little to every side.
      int page = -2;
      bool stable = true;
      // The pixel centre and one pixel to each side, in texture coordinates with v counted from
      // the bottom.
      for (auto [dx, dy] : std::initializer_list<std::pair<float, float>>{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const int p = SwipePage(*f, TPointF((x + 0.5f + dx) / W, 1 - (y + 0.5f + dy) / H));
        if (page == -2) page = p;
        // A band point or any disagreement marks the pixel unstable, and it is skipped.
        stable = stable && p == page && p >= 0;
      }
      if (!stable) continue;
      ++seen[page];
      ExpectColorNear(Pixel(out.get(), x, y), colours[page], 0, std::to_string(x) + "," + std::to_string(y));
    }
  // Each page must have been checked on enough pixels to be sure it is drawn at all.
  EXPECT_GT(seen[0], 50);
  EXPECT_GT(seen[1], 5);
  EXPECT_GT(seen[2], 5);
}

TEST_F(FilterPixels, GaussianImpulseGivesTheKernelsOuterProductAndAFlatImageStays) {
  const int32_t N = 32, C = 16;
  // One texel at (16,16), set to 1 in all four channels. Texel (x, y) starts at float (y*N + x)*4.
  std::vector<float> impulse(size_t(N) * N * 4, 0.0f);
  for (int k = 0; k < 4; ++k) impulse[(size_t(C) * N + C) * 4 + k] = 1.0f;
  TOwned<TTexture> input = FloatTexture(N, N, impulse);
  TOwned<TQuorvelGaussianBlurFilter> blur = NewFilter<TQuorvelGaussianBlurFilter>();
  // Asking for RGBA16F keeps the result in floats, so small weights can be read back.
  TTexture* out = TFilterManager::Apply(blur.get(), input.get(), TPixelFormat::RGBA16F);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetPixelFormat(), TPixelFormat::RGBA16F);
  const std::vector<float> got = ReadFloats(out);
  // Taps at -9 .. +9 with the weights in table order; the kernel is symmetric, so the
  // impulse's picture is centred on it.
  const auto weight = [](int d) { return std::abs(d) <= 9 ? GaussianBlurWeights[9 + d] : 0.0f; };
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) {
      // The blur runs one pass on each axis, so the impulse becomes the product of the two
      // weights.
      const float want = weight(x - C) * weight(y - C);
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(got[(size_t(y) * N + x) * 4 + k], want, 1e-3f) << x << "," << y << " channel " << k;
    }
  // The outermost taps on each side agree and are above zero.
  EXPECT_NEAR(got[(size_t(C) * N + C + 9) * 4], got[(size_t(C) * N + C - 9) * 4], 1e-4f);
  EXPECT_GT(got[(size_t(C) * N + C + 9) * 4], 1e-4f);
  // One texel further gets nothing: the taps reach exactly 9 texels.
  EXPECT_EQ(got[(size_t(C) * N + C + 10) * 4], 0.0f);

  // A flat image stays flat, borders included.
  std::vector<float> flat(size_t(N) * N * 4);
  // Every texel is (0.25, 0.5, 0.75, 1).
  for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 0.25f, flat[i + 1] = 0.5f, flat[i + 2] = 0.75f, flat[i + 3] = 1;
  TOwned<TTexture> flatInput = FloatTexture(N, N, flat);
  // A different amount, so flatness does not depend on the default spacing.
  blur->SetValue("BlurAmount", 2.5f);
  const std::vector<float> flatOut =
      ReadFloats(TFilterManager::Apply(blur.get(), flatInput.get(), TPixelFormat::RGBA16F));
  // Staying flat at the border means taps beyond the edge are not read as zero.
  for (size_t i = 0; i < flatOut.size(); ++i) ASSERT_NEAR(flatOut[i], flat[i], 1e-3f) << i;
}

TEST_F(FilterPixels, GlowAlphaFollowsTheTwoPassFormula) {
  const int32_t N = 32;
  // An opaque 8 x 8 square in a transparent image.
  std::vector<float> alpha(size_t(N) * N, 0.0f), rgba(size_t(N) * N * 4, 0.0f);
  // An opaque square covering rows and columns 12 to 19.
  for (int32_t y = 12; y < 20; ++y)
    for (int32_t x = 12; x < 20; ++x) {
      alpha[size_t(y) * N + x] = 1;
      for (int k = 0; k < 4; ++k) rgba[(size_t(y) * N + x) * 4 + k] = 1;
    }
  TOwned<TTexture> input = FloatTexture(N, N, rgba);
  TOwned<TQuorvelGlowFilter> glow = NewFilter<TQuorvelGlowFilter>();
  glow->SetValue("BlurAmount", 2.0f / 3.0f);  // "Width" = 32 / (2/3) / 1.5 = 32: one texel per tap
  const std::vector<float> got = ReadFloats(TFilterManager::Apply(glow.get(), input.get(), TPixelFormat::RGBA16F));
  // Clamping to the edge, in step with the sampler, so the expectation matches the border texels.
  const auto clampi = [&](int v) { return std::clamp(v, 0, N - 1); };
  // The first pass: alpha blurred along x with the 15 glow weights.
  std::vector<float> pass1(size_t(N) * N, 0.0f);
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x)
      for (int k = -7; k <= 7; ++k)
        pass1[size_t(y) * N + x] += GlowWeights[k + 7] * alpha[size_t(y) * N + clampi(x + k)];
  const TAlphaColorRec gold(TAlphaColor(0xFFFFD700u));
  float deepest = 0;
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) {
      float a = 0;
      // The second pass: the first pass blurred along y.
      for (int k = -7; k <= 7; ++k) a += GlowWeights[k + 7] * pass1[size_t(clampi(y + k)) * N + x];
      const float* px = &got[(size_t(y) * N + x) * 4];
      ASSERT_NEAR(px[3], a, 2e-3f) << x << "," << y;
      // The colour channels are the glow colour scaled by the blurred alpha.
      ASSERT_NEAR(px[0], a * gold.R / 255.0f, 2e-3f);
      ASSERT_NEAR(px[1], a * gold.G / 255.0f, 2e-3f);
      deepest = std::max(deepest, px[3]);
    }
  EXPECT_GT(deepest, 0.3f);
  // Texel (0,0) lies 12 texels from the square, beyond the 7-tap reach.
  EXPECT_EQ(got[3], 0.0f);  // beyond 7 taps of the square

  // The inner glow blurs the transparency instead and keeps it inside the original's alpha.
  TOwned<TQuorvelInnerGlowFilter> inner = NewFilter<TQuorvelInnerGlowFilter>();
  inner->SetValue("BlurAmount", 2.0f / 3.0f);
  const std::vector<float> in = ReadFloats(TFilterManager::Apply(inner.get(), input.get(), TPixelFormat::RGBA16F));
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) {
      float a = 0;
      // The inner glow blurs 1 minus the first pass along y and multiplies by the original alpha.
      // Outside the square the result is therefore 0.
      for (int k = -7; k <= 7; ++k) a += GlowWeights[k + 7] * (1 - pass1[size_t(clampi(y + k)) * N + x]);
      ASSERT_NEAR(in[(size_t(y) * N + x) * 4 + 3], a * alpha[size_t(y) * N + x], 2e-3f) << "inner " << x << "," << y;
    }
  // Texel (12,12) is the square's corner, where the most transparency is nearby.
  EXPECT_GT(in[(size_t(12) * N + 12) * 4 + 3], 0.3f);  // the square's corner glows inwards

  // Inside a wide opaque area the factor is the square of the weights' sum, above 1.
  TOwned<TTexture> opaque = FloatTexture(N, N, std::vector<float>(size_t(N) * N * 4, 1.0f));
  const std::vector<float> full = ReadFloats(TFilterManager::Apply(glow.get(), opaque.get(), TPixelFormat::RGBA16F));
  float sum = 0;
  for (float w : GlowWeights) sum += w;
  // The weights sum to more than 1, so the square of the sum is above 1.14.
  EXPECT_GT(sum * sum, 1.14f);
  EXPECT_NEAR(full[(size_t(N / 2) * N + N / 2) * 4 + 3], sum * sum, 2e-3f);
  // Because of edge clamping, the factor holds at the corner texel too, not only at the centre.
  EXPECT_NEAR(full[3], sum * sum, 2e-3f);
}

TEST_F(FilterPixels, AZeroSizedOutputGivesAnEmptyBitmapAndNoTexture) {
  TOwned<TBitmap> input = Distinct(8, 8);
  TOwned<TQuorvelCropFilter> crop = NewFilter<TQuorvelCropFilter>();
  crop->SetValue("LeftTop", TPointF(4, 4));
  // Width 0 and height 2 make an empty output.
  crop->SetValue("RightBottom", TPointF(4, 6));
  TOwned<TBitmap> out(TFilterManager::ApplyToBitmap(crop.get(), input.get()));
  // The bitmap route returns an empty bitmap rather than null.
  EXPECT_TRUE(out->IsEmpty());
  TOwned<TTexture> texture(TFilterManager::TextureFromBitmap(input.get()));
  // The texture route returns null for the same empty size.
  EXPECT_EQ(TFilterManager::Apply(crop.get(), texture.get()), nullptr);
  // A null input is refused with an exception.
  EXPECT_THROW(TFilterManager::Apply(crop.get(), nullptr), EArgumentNilException);
}

TEST_F(FilterPixels, TargetsAreKeptForTheSameSizeAndForgottenOnReset) {
  TOwned<TBitmap> input = Distinct(16, 8);
  TOwned<TTexture> texture(TFilterManager::TextureFromBitmap(input.get()));
  TOwned<TQuorvelGaussianBlurFilter> blur = NewFilter<TQuorvelGaussianBlurFilter>();
  // The result is a target the manager keeps, so the test does not free it.
  TTexture* first = TFilterManager::Apply(blur.get(), texture.get());
  EXPECT_EQ(TFilterManager::GetContextCount(), 2);  // one per pass, ping-pong
  // After two passes, the second target is the current one.
  EXPECT_EQ(TFilterManager::GetCurrentContext(), 1);
  EXPECT_EQ(TFilterManager::FilterContext(), nullptr);  // only while a pass draws
  // The same size reuses the same target, so the same texture comes back.
  EXPECT_EQ(TFilterManager::Apply(blur.get(), texture.get()), first);
  // The filter still names the texture of the run as both its input and its original.
  EXPECT_EQ(blur->GetInputTexture(), texture.get());
  EXPECT_EQ(blur->GetOriginalTexture(), texture.get());
  TFilterManager::ResetContexts();
  // Resetting drops both targets and returns the current index to 0.
  EXPECT_EQ(TFilterManager::GetContextCount(), 0);
  EXPECT_EQ(TFilterManager::GetCurrentContext(), 0);
  // With no targets left, reading back gives an empty bitmap.
  TOwned<TBitmap> none(TFilterManager::ReadBack());
  EXPECT_TRUE(none->IsEmpty());
}

}  // namespace
}  // namespace quorvel
