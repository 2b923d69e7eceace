// A cube whose material source (its own) shows an image, copied with Duplicate: the copy's
// source shows the same image without a copy of its pixels, and an edit of either image
// changes that cube's image alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Object.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Cube.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace shared_image_copy {

using TSource = TQuorvelDefaultMaterialSource;

// A 32 by 32 opaque bitmap whose texel colours are computed from the index y * 32 + x. Writes go
// through Map, and Unmap puts them in the bitmap.
TOwned<TBitmap> Texels() {
  TOwned<TBitmap> bitmap(New<TBitmap>(32, 32));
  TBitmapData data;
  EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(y * 32 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

// The fixture's viewport, on the form and lit by one point light, draws the cubes.
class SharedImageCopy : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    // Sized to the form's client area, so every frame is W by H pixels.
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    // The lamp lights the cube's faces so the image shows in the frame.
    auto* lamp = New<TQuorvelLight>(Form.get());
    lamp->SetLightType(TLightType::Point);
    lamp->GetPosition()->SetPoint({1, 1, -4});
    lamp->SetParent(Viewport);
  }
  // One frame with only ACube shown.
  std::vector<uint8_t> FrameOf(TQuorvelCube* ACube, std::initializer_list<TQuorvelCube*> AAll) {
    // Only ACube is left visible, so the frame shows that cube alone.
    for (TQuorvelCube* cube : AAll) cube->SetVisible(cube == ACube);
    // Rendering stays manual from here on.
    return testkit::FrameByHand(Viewport);
  }
};

TEST_F(SharedImageCopy, ACopiedSourceSharesTheImageUntilEitherIsEdited) {
  struct TCase {
    const char* Name;
    bool EditCopy;
  } cases[] = {{"the copy's image edited", true}, {"the original's image edited", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh image, so one case's edit cannot reach the next.
    TOwned<TBitmap> image = Texels();
    auto* original = New<TQuorvelCube>(Form.get());
    original->SetParent(Viewport);
    // Scaled and turned, so that several faces fill much of the frame.
    original->GetScale()->SetPoint({3, 3, 3});
    original->GetRotationAngle()->SetPoint({25, 35, 0});
    // Owned by the cube, so Duplicate gives the copy a source of its own.
    auto* source = New<TSource>(original);
    source->SetUseTexture0(true);
    source->SetTexture(image.get());
    original->SetMaterialSource(source);
    // The reference frame, drawn before any copy exists.
    const std::vector<uint8_t> drawn = FrameOf(original, {original});

    auto* copy = dynamic_cast<TQuorvelCube*>(original->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(Viewport);
    auto* copySource = dynamic_cast<TSource*>(copy->GetMaterialSource());
    ASSERT_NE(copySource, nullptr);
    ASSERT_NE(copySource, source) << "the copy has a source of its own";
    ASSERT_NE(copySource->GetTexture(), nullptr);
    // Before any edit, the two textures share one set of pixels.
    EXPECT_TRUE(copySource->GetTexture()->SharesPixelsWith(*source->GetTexture()));
    TQuorvelCube* edited = c.EditCopy ? copy : original;
    TQuorvelCube* kept = c.EditCopy ? original : copy;
    // Flipping one texture must give it pixels of its own; the checks below show the other one
    // keeps the image unchanged.
    dynamic_cast<TSource*>(edited->GetMaterialSource())->GetTexture()->FlipVertical();
    EXPECT_FALSE(copySource->GetTexture()->SharesPixelsWith(*source->GetTexture()));
    EXPECT_EQ(dynamic_cast<TSource*>(kept->GetMaterialSource())->GetTexture()->Pixels(), image->Pixels());
    EXPECT_NE(dynamic_cast<TSource*>(edited->GetMaterialSource())->GetTexture()->Pixels(), image->Pixels());
    // The copy's own frame is left out: its source comes without its texturing switches.
    if (c.EditCopy)
      EXPECT_EQ(testkit::PixelsOff(FrameOf(original, {original, copy}), drawn, 0, 3), 0) << "the original";
    else
      EXPECT_GT(testkit::PixelsOff(FrameOf(original, {original, copy}), drawn, 8, 3), 100) << "the original";
    // Freed at the end of each case, so the next case's frames show only its own cubes.
    Free(copy);
    Free(original);
  }
}

}  // namespace shared_image_copy
}  // namespace quorvel
