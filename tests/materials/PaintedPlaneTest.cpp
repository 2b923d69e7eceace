// A plane painted by a material source, lit by a point light: a textured source written into
// its form and read into a fresh one paints it as it did (every preset kind that takes a
// texture, with a small PNG, a JPEG and a checker whose texel edges show any change of
// sampling), and a colour property set to what its getter answered gives the first frame back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/io/Stream.h"
#include "framework/gui3d/Material.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/context/MaterialTypes.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/Loader.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialBlinn.h"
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
  // Clamp is also the untouched entry's value, whose bitmap samples to the edge: the
  // program's Clamp must come back as Clamp all the same.
  textures.push_back({"a 4x3 PNG clamped", TOwned<TBitmap>(New<TBitmap>()), [](TQuorvelBitmapPoolEntry* AEntry) {
                        AEntry->SetWrapS(TQuorvelTextureWrap::Clamp);
                        AEntry->SetWrapT(TQuorvelTextureWrap::Clamp);
                      }});
  textures.back().Bitmap->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapRgba4x3.png");
  textures.push_back({"a 4x3 PNG tiled two by two, clamped across and repeated down", TOwned<TBitmap>(New<TBitmap>()),
                      [](TQuorvelBitmapPoolEntry* AEntry) {
                        AEntry->SetTiling(TPointF(2, 2));
                        AEntry->SetWrapS(TQuorvelTextureWrap::Clamp);
                        AEntry->SetWrapT(TQuorvelTextureWrap::Repeated);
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

// A form tells the Clamp a program set from the untouched entry's only where there is one:
// an untouched entry's text is as it always was, and a wrap the form names that no entry has
// is refused with its name and line.
TEST_F(PaintedPlane, OnlyAProgramsClampIsMarkedInTheForm) {
  auto* source = New<TQuorvelBlinnMaterialSource>(Form.get());
  source->SetName("Source1");
  TOwned<TBitmap> image(New<TBitmap>());
  image->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/BitmapRgba4x3.png");
  source->SetTexture(image.get());
  EXPECT_EQ(WriteComponentResource(Form.get()).find("ClampedWraps"), std::string::npos);
  TQuorvelBitmapPoolEntry* entry = nullptr;
  for (int i = 0; i < source->GetBitmaps()->GetCount(); ++i)
    if (source->GetBitmaps()->Items(i)->GetName() == "Texture0") entry = source->GetBitmaps()->Items(i);
  ASSERT_NE(entry, nullptr);
  entry->SetWrapT(TQuorvelTextureWrap::Clamp);
  const std::string written = WriteComponentResource(Form.get());
  const size_t at = written.find("ClampedWraps");
  ASSERT_NE(at, std::string::npos) << written;
  const size_t open = written.find('(', at), close = written.find(')', at);
  ASSERT_LT(open, close);
  std::string names = written.substr(open + 1, close - open - 1);
  std::erase_if(names, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  EXPECT_EQ(names, "WrapT");

  std::string bad = written;
  bad.replace(written.find("WrapT", open), 5, "WrapQ");
  TOwned<TForm> read(New<TForm>(nullptr));
  try {
    ReadComponentResource(read.get(), bad);
    ADD_FAILURE() << "a wrap of no name read";
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find("unknown wrap \"WrapQ\""), std::string::npos) << e.Message();
  }
}

// The pool entry of that name; null when none.
TQuorvelBitmapPoolEntry* EntryNamed(TSource* ASource, const std::string& AName) {
  for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i)
    if (ASource->GetBitmaps()->Items(i)->GetName() == AName) return ASource->GetBitmaps()->Items(i);
  return nullptr;
}

// 4x4 texels, each a colour of its own, and of its own for each AKey.
TOwned<TBitmap> Texels(int AKey) {
  TOwned<TBitmap> bitmap(New<TBitmap>(4, 4));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(AKey * 16 + y * 4 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

// Every preset kind that takes a texture, stored into the materials of one model (each with
// an image of its own, tiled and wrapped its own way) and made again from its material:
// straight after storing, into a new source of its kind, and from the model written and
// read with the images it holds (as a model keeps its definition in a form). Each paints the
// plane as the source that was stored.
TEST_F(PaintedPlane, ATexturedMaterialStoredIntoAModelIsMadeAgainWithItsTexture) {
  // Made from a material, a source is always the default kind: the parallax and physically
  // based sources store more than it reads, so only their own kind paints as they did.
  const struct {
    const char* Name;
    bool ReadWhole;  // by the default kind
  } kinds[] = {{"TQuorvelLambertMaterialSource", true}, {"TQuorvelPhongMaterialSource", true},
               {"TQuorvelBlinnMaterialSource", true},   {"TQuorvelNormalMapMaterialSource", true},
               {"TQuorvelBumpMapMaterialSource", true}, {"TQuorvelPOMMaterialSource", false},
               {"TQuorvelPBRMaterialSource", false}};
  const TQuorvelTextureWrap wraps[] = {TQuorvelTextureWrap::Repeated, TQuorvelTextureWrap::MirroredRepeat,
                                       TQuorvelTextureWrap::Clamp, TQuorvelTextureWrap::ClampToBorder};
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  model->SetId("Stored");
  struct TStored {
    const char* Kind;
    bool ReadWhole;
    std::string Id;
    std::vector<uint8_t> Drawn;
    int32_t Width = 0, Height = 0;
  };
  std::vector<TStored> stored;
  for (size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(kinds[k].Name);
    const TClass* cls = GetClass(kinds[k].Name);
    ASSERT_NE(cls, nullptr);
    auto* source = cls->CreateAs<TSource>(Form.get());
    source->SetUseTexture0(true);
    TOwned<TBitmap> image = Texels(int(k));
    source->SetTexture(image.get());
    TQuorvelBitmapPoolEntry* entry = EntryNamed(source, "Texture0");
    ASSERT_NE(entry, nullptr);
    entry->SetTiling(TPointF(2, 1.5f));
    entry->SetWrapS(wraps[k % std::size(wraps)]);
    entry->SetWrapT(wraps[(k + 1) % std::size(wraps)]);
    entry->SetMagFilter(k % 2 ? TTextureFilter::Nearest : TTextureFilter::Linear);
    entry->SetBorderColor(claYellow);
    Plane->SetMaterialSource(source);
    TStored s{kinds[k].Name, kinds[k].ReadWhole, "Paint" + std::to_string(k), Frame(Viewport), 4, 4};
    ASSERT_FALSE(s.Drawn.empty());
    // A custom material: a model's file keeps the shading model and switches of no other kind.
    auto* material = New<TMaterialDef>(model.get(), s.Id);
    material->SetKind(TMaterialDefKind::mkCustom);
    source->StoreToDefinition(material);
    Plane->SetMaterialSource(nullptr);
    Free(source);
    stored.push_back(s);
  }

  // The model written as a form holds it, and read back with the images it holds.
  TOwned<TComponent> keeper(New<TComponent>(nullptr));
  TOwned<TQuorvelBitmapCache> images(New<TQuorvelBitmapCache>(keeper.get()));
  TOwned<TModelDef> read;
  const auto writeAndRead = [&]() -> TModelDef* {
    model->RequestBitmapCache(images.get());
    TMemoryStream file;
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SetFormat(TQuorvelQ3MFormat::BSONFormat);
    exporter->SetZipped(true);
    exporter->SaveToStream(model.get(), &file);
    file.SetPosition(0);
    TQuorvelLoadOptions options = TQuorvelLoadOptions::Create("Stored.q3m", ".q3m", nullptr, nullptr);
    options.BitmapCache = images.get();
    read.reset(TQuorvelLoader::LoadUndefinedModelDefFromStream(&file, options));
    return read.get();
  };
  const struct {
    const char* Road;
    std::function<TModelDef*()> Model;
    bool OwnKind;
  } roads[] = {{"made from its material", [&] { return model.get(); }, false},
               {"loaded into a source of its kind", [&] { return model.get(); }, true},
               {"made from its material after the model was written and read", writeAndRead, false}};
  for (const auto& road : roads) {
    TModelDef* from = road.Model();
    ASSERT_NE(from, nullptr) << road.Road;
    for (const TStored& s : stored) {
      SCOPED_TRACE(std::string(s.Kind) + " " + road.Road);
      TMaterialDef* material = from->GetMaterial(s.Id);
      ASSERT_NE(material, nullptr);
      TSource* back = nullptr;
      if (road.OwnKind) {
        back = GetClass(s.Kind)->CreateAs<TSource>(Form.get());
        back->LoadFromDefinition(material);
      } else {
        back = TSource::CreateFromDefinition(Form.get(), material);
      }
      ASSERT_NE(back, nullptr);
      TQuorvelBitmapPoolEntry* entry = EntryNamed(back, "Texture0");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->GetBitmap()->GetWidth(), s.Width);
      EXPECT_EQ(entry->GetBitmap()->GetHeight(), s.Height);
      Plane->SetMaterialSource(back);
      const TFrameDifference d = Compare(Frame(Viewport), s.Drawn);
      if (road.OwnKind || s.ReadWhole) {
        EXPECT_EQ(d.Pixels, 0) << "of " << s.Drawn.size() / 4 << " pixels, largest channel difference " << d.Largest;
      }
      Plane->SetMaterialSource(nullptr);
      Free(back);
    }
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
