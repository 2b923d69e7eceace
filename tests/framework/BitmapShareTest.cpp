// Bitmaps assigned from one another show one image until one of them changes it: the change
// is that bitmap's alone, and freeing any holder leaves the others their pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace bitmap_share {

// Texels all different, so that any moved or lost one shows.
TOwned<TBitmap> Texels() {
  // Builds a 5x3 bitmap and fills it through a write map; the Unmap below has to come before the
  // return so the written texels are in the bitmap's pixels.
  TOwned<TBitmap> bitmap(New<TBitmap>(5, 3));
  TBitmapData data;
  EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) data.SetPixel(x, y, TAlphaColor(0xFF000000u | uint32_t(y * 5 + x + 1) * 0x0A0B0Cu));
  bitmap->Unmap(data);
  return bitmap;
}

// Encodes the bitmap with SaveToStream into a memory stream and returns those bytes, so tests can
// compare encodings byte for byte.
std::string Saved(const TBitmap& ABitmap) {
  TMemoryStream stream;
  ABitmap.SaveToStream(&stream);
  return {static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize())};
}

// A named change to apply to one bitmap; the name goes into the scoped trace so a failing
// iteration says which edit it was.
struct TEdit {
  const char* Name;
  std::function<void(TBitmap&)> Apply;
};

// Each edit must change the 5x3 texel image: the flips do because every row and column differs,
// and SetSize(2, 2) changes the dimensions themselves.
const TEdit kEdits[] = {
    {"a map that writes",
     [](TBitmap& b) {
       TBitmapData data;
       ASSERT_TRUE(b.Map(TMapAccess::ReadWrite, data));
       data.SetPixel(1, 1, TAlphaColor(0xFF123456u));
       b.Unmap(data);
     }},
    {"Clear", [](TBitmap& b) { b.Clear(TAlphaColor(0xFF00FF00u)); }},
    {"FlipVertical", [](TBitmap& b) { b.FlipVertical(); }},
    {"FlipHorizontal", [](TBitmap& b) { b.FlipHorizontal(); }},
    {"SetSize", [](TBitmap& b) { b.SetSize(2, 2); }},
};

// Runs every edit twice, once on the original and once on a copy, so a change is checked from both
// sides of the share; each iteration builds fresh bitmaps, so no iteration sees another's edits.
TEST(BitmapShare, AnEditOfOneHolderLeavesTheOthersAsTheyWere) {
  for (const TEdit& edit : kEdits) {
    for (const bool editOriginal : {false, true}) {
      SCOPED_TRACE(std::string(edit.Name) + (editOriginal ? " of the original" : " of a copy"));
      TOwned<TBitmap> original = Texels();
      const std::vector<uint8_t> before = original->Pixels();
      TOwned<TBitmap> first(New<TBitmap>()), second(New<TBitmap>());
      first->Assign(original.get());
      second->Assign(original.get());
      // Right after Assign both copies share the original's pixels rather than holding their own.
      EXPECT_TRUE(first->SharesPixelsWith(*original));
      EXPECT_TRUE(second->SharesPixelsWith(*original));

      TBitmap& edited = editOriginal ? *original : *first;
      TBitmap& kept = editOriginal ? *first : *original;
      // After the edit only the edited holder has moved: the kept one and second still show the
      // old texels and still share with each other.
      edit.Apply(edited);
      EXPECT_NE(edited.Pixels(), before);
      EXPECT_EQ(kept.Pixels(), before);
      EXPECT_EQ(second->Pixels(), before);
      EXPECT_FALSE(edited.SharesPixelsWith(kept));
      EXPECT_TRUE(kept.SharesPixelsWith(*second));
    }
  }
}

// second is assigned from first, not from the original, so the share runs through a chain and
// freeing either end of it is checked.
TEST(BitmapShare, FreeingAnyHolderLeavesTheOthersTheirPixels) {
  for (const int freed : {0, 1}) {
    SCOPED_TRACE(freed == 0 ? "the original freed" : "the first copy freed");
    TOwned<TBitmap> original = Texels();
    const std::vector<uint8_t> before = original->Pixels();
    TOwned<TBitmap> first(New<TBitmap>()), second(New<TBitmap>());
    first->Assign(original.get());
    second->Assign(first.get());
    (freed == 0 ? original : first).reset();
    // With one holder freed, second must still read the original texels.
    EXPECT_EQ(second->Pixels(), before);
    // Writing second after the free must leave the remaining holder untouched.
    second->Clear(TAlphaColor(0xFF0000FFu));
    const TBitmap& other = freed == 0 ? *first : *original;
    EXPECT_EQ(other.Pixels(), before);
  }
}

// Saves the original and four holders of the same image, and reads BitmapsEncoded to tell how many
// encodes the saves took.
TEST(BitmapShare, OneImageIsEncodedOnceUntilAHolderChangesIt) {
  TCounting counting;
  TOwned<TBitmap> original = Texels();
  std::vector<TOwned<TBitmap>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back(New<TBitmap>());
    holders.back()->Assign(original.get());
  }
  const std::string png = Saved(*original);
  for (const auto& holder : holders) EXPECT_EQ(Saved(*holder), png);
  // Five saves, one encode: holders that share pixels reuse the bytes encoded for the first save.
  EXPECT_EQ(BitmapsEncoded.Value(), 1);

  holders[0]->FlipVertical();
  EXPECT_NE(Saved(*holders[0]), png);
  EXPECT_EQ(Saved(*holders[1]), png);
  // The flipped holder encodes anew, bringing the count to 2, while holders[1] still reuses the
  // first bytes.
  EXPECT_EQ(BitmapsEncoded.Value(), 2);
  // Written in place, with no other holder: the old bytes no longer stand for the pixels.
  holders[0]->FlipVertical();
  EXPECT_EQ(Saved(*holders[0]), png);
  // Flipping back gives pixels equal to the original, yet the count still rises to 3.
  EXPECT_EQ(BitmapsEncoded.Value(), 3);

  // Loading the saved bytes back must reproduce the original texels exactly.
  TOwned<TBitmap> back(New<TBitmap>());
  TMemoryStream stream;
  stream.WriteBuffer(png.data(), int64_t(png.size()));
  stream.SetPosition(0);
  back->LoadFromStream(&stream);
  EXPECT_EQ(back->Pixels(), original->Pixels());
}

}  // namespace bitmap_share
}  // namespace quorvel
