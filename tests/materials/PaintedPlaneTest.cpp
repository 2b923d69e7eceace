// A plane painted by a material source, lit by a point light: a textured source written into
// its form and read into a fresh one paints it as it did (every preset kind that takes a
// texture, with a small PNG, a JPEG and a checker whose texel edges show any change of
// sampling), and a colour property set to what its getter answered gives the first frame back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui3d/Material.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/context/MaterialTypes.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Light.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace painted_plane {
namespace {

using TSource = TQuorvelDefaultMaterialSource;

// The frame's pixels that differ in any channel, and the largest channel difference.
struct TFrameDifference {
  int Pixels = 0;
  int Largest = 0;
};

TFrameDifference Compare(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  TFrameDifference d;
  if (A.size() != B.size()) return {int(std::max(A.size(), B.size()) / 4), 255};
  for (size_t i = 0; i < A.size(); i += 4) {
    int largest = 0;
    for (size_t c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int(A[i + c]) - int(B[i + c])));
    if (largest > 0) ++d.Pixels;
    d.Largest = std::max(d.Largest, largest);
  }
  return d;
}

class PaintedPlane : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    auto* plane = New<TQuorvelPlane>(Form.get());
    plane->SetName("Plane1");
    plane->SetWrapMode(TMeshWrapMode::Resize);
    plane->GetScale()->SetPoint({5, 5, 1});
    plane->SetParent(Viewport);
    Plane = plane;
    auto* lamp = New<TQuorvelLight>(Form.get());
    lamp->SetName("Lamp1");
    lamp->SetLightType(TLightType::Point);
    lamp->GetPosition()->SetPoint({1, 1, -4});
    lamp->SetParent(Viewport);
  }
  // One frame of AViewport: its pixels; the test fails when it raises.
  static std::vector<uint8_t> Frame(TQuorvelViewport* AViewport) {
    try {
      AViewport->DoFixedIntervalTimer(nullptr);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      return {};
    }
    return AViewport->GetFrameBitmap() ? AViewport->GetFrameBitmap()->Pixels() : std::vector<uint8_t>{};
  }

  TQuorvelPlane* Plane = nullptr;  // owned by the form
};

// A checker of 8x8 texels in two colours far apart in every channel.
TOwned<TBitmap> Checker64() {
  TOwned<TBitmap> bitmap(New<TBitmap>(64, 64));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the checker");
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      auto* p = static_cast<uint8_t*>(data.GetScanline(y)) + x * 4;
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      p[0] = light ? 0xE0 : 0x20;
      p[1] = light ? 0x30 : 0xD0;
      p[2] = light ? 0xF0 : 0x10;
      p[3] = 0xFF;
    }
  bitmap->Unmap(data);
  return bitmap;
}

TEST_F(PaintedPlane, ATexturedMaterialPaintsTheSameAfterItsFormIsRead) {
  const char* kinds[] = {"TQuorvelLambertMaterialSource", "TQuorvelPhongMaterialSource",
                         "TQuorvelBlinnMaterialSource",   "TQuorvelNormalMapMaterialSource",
                         "TQuorvelBumpMapMaterialSource", "TQuorvelPOMMaterialSource",
                         "TQuorvelPBRMaterialSource"};
  struct TTextureCase {
    const char* Name;
    TOwned<TBitmap> Bitmap;
    // Sampler settings given to the entry of the texture, as a program changes them.
    std::function<void(TQuorvelBitmapPoolEntry*)> Sampler;
  };
  std::vector<TTextureCase> textures;
  textures.push_back({"a 4x3 PNG", TOwned<TBitmap>(New<TBitmap>()), nullptr});
  textures.back().Bitmap->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapRgba4x3.png");
  textures.push_back({"a 16x8 JPEG", TOwned<TBitmap>(New<TBitmap>()), nullptr});
  textures.back().Bitmap->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapBlocks16x8.jpg");
  textures.push_back({"a 64x64 checker", Checker64(), nullptr});
  // Wraps the program chose come back as chosen.
  textures.push_back({"a 4x3 PNG tiled three by two, repeated and mirrored", TOwned<TBitmap>(New<TBitmap>()),
                      [](TQuorvelBitmapPoolEntry* AEntry) {
                        AEntry->SetTiling(TPointF(3, 2));
                        AEntry->SetWrapS(TQuorvelTextureWrap::Repeated);
                        AEntry->SetWrapT(TQuorvelTextureWrap::MirroredRepeat);
                      }});
  textures.back().Bitmap->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapRgba4x3.png");

  for (const char* kind : kinds)
    for (const TTextureCase& texture : textures) {
      SCOPED_TRACE(std::string(kind) + " with " + texture.Name);
      const TClass* cls = GetClass(kind);
      ASSERT_NE(cls, nullptr);
      auto* source = cls->CreateAs<TSource>(Form.get());
      source->SetName("Source1");
      source->SetUseTexture0(true);
      source->SetTexture(texture.Bitmap.get());
      if (texture.Sampler) {
        TQuorvelBitmapPoolEntry* entry = nullptr;
        for (int i = 0; i < source->GetBitmaps()->GetCount(); ++i)
          if (source->GetBitmaps()->Items(i)->GetName() == "Texture0") entry = source->GetBitmaps()->Items(i);
        ASSERT_NE(entry, nullptr);
        texture.Sampler(entry);
      }
      Plane->SetMaterialSource(source);

      const std::vector<uint8_t> drawn = Frame(Viewport);
      ASSERT_FALSE(drawn.empty());
      EXPECT_FALSE(testkit::NearColor(Probe(W / 2, H / 2), claBlue, 8)) << "the plane is not drawn";

      const std::string written = WriteComponentResource(Form.get());
      TOwned<TForm> read(New<TForm>(nullptr));
      ReadComponentResource(read.get(), written);
      read->Show();
      auto* viewport = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Viewport1"));
      ASSERT_NE(viewport, nullptr);
      const TFrameDifference d = Compare(Frame(viewport), drawn);
      EXPECT_EQ(d.Pixels, 0) << "of " << drawn.size() / 4 << " pixels, largest channel difference " << d.Largest;
      EXPECT_EQ(WriteComponentResource(read.get()), written);

      Plane->SetMaterialSource(nullptr);
      Free(source);
    }
}

TEST_F(PaintedPlane, EachColourSetBackToWhatItsGetterAnsweredPaintsTheFrameBefore) {
  const char* kinds[] = {"TColorMaterialSource",          "TQuorvelDefaultMaterialSource",
                         "TQuorvelVertexColorMaterialSource", "TQuorvelLambertMaterialSource",
                         "TQuorvelPhongMaterialSource",   "TQuorvelBlinnMaterialSource",
                         "TQuorvelNormalMapMaterialSource", "TQuorvelBumpMapMaterialSource",
                         "TQuorvelPOMMaterialSource",     "TQuorvelPBRMaterialSource"};
  int colours = 0;
  for (const char* kind : kinds) {
    const TClass* cls = GetClass(kind);
    ASSERT_NE(cls, nullptr) << kind;
    auto* source = cls->CreateAs<TMaterialSource>(Form.get());
    Plane->SetMaterialSource(source);
    for (const TPropInfo* prop : cls->GetProperties()) {
      if (prop->TypeName != "TAlphaColor" || !prop->IsWritable()) continue;
      SCOPED_TRACE(std::string(kind) + "." + prop->Name);
      ++colours;
      const auto colourOf = [&] { return uint32_t(prop->GetValue(source).AsInt64()); };
      const auto set = [&](uint32_t AColour) { prop->SetValue(source, TValue::FromOrdinal(prop->ValueType, AColour)); };
      const uint32_t got = colourOf();
      const std::vector<uint8_t> before = Frame(Viewport);
      ASSERT_FALSE(before.empty());
      set(got);
      const TFrameDifference same = Compare(Frame(Viewport), before);
      EXPECT_EQ(same.Pixels, 0) << "set to what it answered, largest channel difference " << same.Largest;
      set(got == 0xFF20A040u ? 0xFFA04020u : 0xFF20A040u);
      Frame(Viewport);
      set(got);
      EXPECT_EQ(colourOf(), got);
      const TFrameDifference d = Compare(Frame(Viewport), before);
      EXPECT_EQ(d.Pixels, 0) << "of " << before.size() / 4 << " pixels, largest channel difference " << d.Largest;
    }
    Plane->SetMaterialSource(nullptr);
    Free(source);
  }
  EXPECT_GE(colours, 55) << "Color, Diffuse, Emissive, Ambient, Specular and ClippingColor of the nine engine kinds";
}

}  // namespace
}  // namespace painted_plane
}  // namespace quorvel
