// Copies of a cube, each painted by a material source of its own, all given one image: a form
// of them is written, and a fresh process reads it the way a program opens a saved level. The
// image is encoded once and decoded once, the read keeps one image for all the sources (its
// heap grows by about what the same form without the image costs), every copy draws the image
// as the writer drew it, and an edit of one copy's image changes that copy alone. A cube copied
// with Duplicate shares its source's image the same way.
#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/WorkCount.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Cube.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime answers it; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvel {
namespace shared_image_form {

namespace fs = std::filesystem;
using TSource = TQuorvelDefaultMaterialSource;

constexpr int kCopies = 24;
constexpr int32_t kSide = 128;  // 64 KiB of pixels: a copy per source would show in the heap
constexpr const char* kDirVariable = "QUORVEL_SHARED_IMAGE_DIR";

// Bytes in use on the heap now (freed blocks held back by the sanitizer not counted).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Texels of a colour each, so that any texel lost, moved or mixed up shows.
TOwned<TBitmap> Texels(int32_t ASide = kSide) {
  TOwned<TBitmap> bitmap(New<TBitmap>(ASide, ASide));
  TBitmapData data;
  EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(y * ASide + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

std::string Name(const char* APrefix, int AIndex) {
  std::string name = APrefix;
  name += std::to_string(AIndex);
  return name;
}

class SharedImageForm : public testkit::TViewportTest {
protected:
  // A form of kCopies cubes (the first made, the others its copies), each with its own
  // source; AImage, when given, is the image of every source.
  TOwned<TForm> MakeForm(TBitmap* AImage) {
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetName("Form1");
    form->SetClientWidth(W);
    form->SetClientHeight(H);
    auto* viewport = New<TQuorvelViewport>(form.get());
    viewport->SetName("Viewport1");
    viewport->SetParent(form.get());
    viewport->SetWidth(W);
    viewport->SetHeight(H);
    viewport->SetColor(claBlue);
    auto* lamp = New<TQuorvelLight>(form.get());
    lamp->SetName("Light1");
    lamp->SetLightType(TLightType::Point);
    lamp->GetPosition()->SetPoint({1, 1, -4});
    lamp->SetParent(viewport);
    auto* first = New<TQuorvelCube>(form.get());
    first->SetParent(viewport);
    first->GetScale()->SetPoint({3, 3, 3});
    first->GetRotationAngle()->SetPoint({25, 35, 0});
    for (int i = 0; i < kCopies; ++i) {
      auto* cube = i == 0 ? first : dynamic_cast<TQuorvelCube*>(first->Duplicate(form.get()));
      if (!cube) throw Exception("the cube was not copied");
      cube->SetName(Name("C", i));
      cube->SetParent(viewport);
      auto* source = New<TSource>(form.get());
      source->SetName(Name("M", i));
      if (AImage) {
        source->SetUseTexture0(true);
        source->SetTexture(AImage);
      }
      cube->SetMaterialSource(source);
    }
    return form;
  }
};

// One frame of the form's viewport with only the cube "C<AIndex>" shown.
std::vector<uint8_t> FrameOf(TComponent* AForm, int AIndex) {
  auto* viewport = dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1"));
  if (!viewport) return {};
  for (int i = 0; i < kCopies; ++i)
    if (auto* cube = dynamic_cast<TQuorvelCube*>(AForm->FindComponent(Name("C", i)))) cube->SetVisible(i == AIndex);
  return testkit::FrameByHand(viewport);
}

TSource* SourceOf(TComponent* AForm, int AIndex) { return dynamic_cast<TSource*>(AForm->FindComponent(Name("M", AIndex))); }

void WriteFile(const fs::path& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary).write(ABytes.data(), std::streamsize(ABytes.size()));
}

TEST_F(SharedImageForm, CopiesShowingOneImageKeepOneImageThroughAFormReadByAFreshProcess) {
  testkit::TTempFolder dir("quorvel-shared-image-");
  TOwned<TBitmap> image = Texels();
  TOwned<TForm> plain = MakeForm(nullptr);
  plain->Show();
  const std::vector<uint8_t> untextured = FrameOf(plain.get(), 0);
  WriteFile(dir.Path() / "plain.txt", WriteComponentResource(plain.get()));
  plain.reset();

  TOwned<TForm> form = MakeForm(image.get());
  form->Show();
  for (int i = 0; i < kCopies; ++i) EXPECT_TRUE(SourceOf(form.get(), i)->GetTexture()->SharesPixelsWith(*image)) << i;
  const std::vector<uint8_t> drawn = FrameOf(form.get(), 0);
  ASSERT_GT(testkit::PixelsOff(drawn, untextured, 8, 3), 300) << "the image shows on the cube";
  std::string text;
  {
    TCounting counting;
    text = WriteComponentResource(form.get());
    EXPECT_EQ(BitmapsEncoded.Value(), 1);
  }
  WriteFile(dir.Path() / "form.txt", text);
  WriteFile(dir.Path() / "drawn.bgra", std::string(drawn.begin(), drawn.end()));
  testkit::ExpectChildPasses("SharedImageForm", "ReadsTheFormAsAProgramOpensALevel", 300,
                             std::string(kDirVariable) + "='" + dir.Path().string() + "'");
}

TEST_F(SharedImageForm, DISABLED_ReadsTheFormAsAProgramOpensALevel) {
  const std::string dir = testkit::SharedDir(kDirVariable);
  ASSERT_FALSE(dir.empty());
  const std::string plainText = testkit::ReadFile(fs::path(dir) / "plain.txt");
  const std::string text = testkit::ReadFile(fs::path(dir) / "form.txt");
  const std::string drawnBytes = testkit::ReadFile(fs::path(dir) / "drawn.bgra");
  const std::vector<uint8_t> drawn(drawnBytes.begin(), drawnBytes.end());
  ASSERT_FALSE(plainText.empty() || text.empty() || drawn.empty());

  // The heap a read of the form keeps, over what the same form without the image keeps.
  auto keptByRead = [](TOwned<TForm>& AForm, const std::string& AText) {
    const size_t before = HeapInUse();
    AForm.reset(New<TForm>(nullptr));
    ReadComponentResource(AForm.get(), AText);
    return int64_t(HeapInUse()) - int64_t(before);
  };
  TOwned<TForm> plain;
  const int64_t plainHeap = keptByRead(plain, plainText);
  plain.reset();
  TOwned<TForm> form;
  int64_t heap = 0;
  {
    TCounting counting;
    heap = keptByRead(form, text);
    EXPECT_EQ(BitmapsDecoded.Value(), 1) << "the image is decoded once";
  }
  {
    // The bytes read stand for the image: written again (before a frame moves the sources'
    // depth limits to the viewport's), the form is the same and nothing is encoded.
    TCounting counting;
    EXPECT_EQ(WriteComponentResource(form.get()), text);
    EXPECT_EQ(BitmapsEncoded.Value(), 0);
  }
  const int64_t image = int64_t(kSide) * kSide * 4;
  std::printf("read of %d copies: heap %lld KiB (plain %lld KiB); form %zu KiB (plain %zu KiB)\n", kCopies,
              (long long)(heap / 1024), (long long)(plainHeap / 1024), text.size() / 1024, plainText.size() / 1024);
  // Each source keeps a texture of its own for the GPU (in the heap on a software renderer);
  // beyond those, the read keeps one image, not one more per copy.
  EXPECT_LT(heap - plainHeap, (kCopies + 4) * image) << "pixels kept once, not once per copy (" << image << " bytes each)";

  ASSERT_NE(SourceOf(form.get(), 0), nullptr);
  TBitmap* shown = SourceOf(form.get(), 0)->GetTexture();
  ASSERT_NE(shown, nullptr);
  for (int i = 0; i < kCopies; ++i) {
    ASSERT_NE(SourceOf(form.get(), i), nullptr) << i;
    EXPECT_TRUE(SourceOf(form.get(), i)->GetTexture()->SharesPixelsWith(*shown)) << i;
  }
  form->Show();
  for (int i = 0; i < kCopies; ++i) EXPECT_EQ(testkit::PixelsOff(FrameOf(form.get(), i), drawn, 0, 3), 0) << "copy " << i;

  // One copy's image edited: that copy alone changes, on screen, in memory, and in the form
  // written now and read again.
  constexpr int kEdited = 5;
  const std::vector<uint8_t> pixels = shown->Pixels();
  SourceOf(form.get(), kEdited)->GetTexture()->FlipHorizontal();
  const std::string edited = WriteComponentResource(form.get());
  TOwned<TForm> again(New<TForm>(nullptr));
  ReadComponentResource(again.get(), edited);
  again->Show();
  for (TComponent* read : {static_cast<TComponent*>(form.get()), static_cast<TComponent*>(again.get())}) {
    SCOPED_TRACE(read == form.get() ? "edited" : "written and read again");
    for (int i = 0; i < kCopies; ++i) {
      ASSERT_NE(SourceOf(read, i), nullptr) << i;
      TBitmap* texture = SourceOf(read, i)->GetTexture();
      ASSERT_NE(texture, nullptr) << i;
      if (i == kEdited) {
        EXPECT_NE(texture->Pixels(), pixels);
        EXPECT_GT(testkit::PixelsOff(FrameOf(read, i), drawn, 8, 3), 100) << "the edited copy";
      } else {
        EXPECT_EQ(texture->Pixels(), pixels) << i;
        EXPECT_EQ(testkit::PixelsOff(FrameOf(read, i), drawn, 0, 3), 0) << "copy " << i;
      }
    }
  }
  for (int i = 0; i < kCopies; ++i) {
    if (i == kEdited) continue;
    EXPECT_TRUE(SourceOf(form.get(), i)->GetTexture()->SharesPixelsWith(*shown)) << i;
  }
}

// A cube whose material source (its own) shows an image, copied with Duplicate: the copy's
// source shows the same image without a copy of its pixels, and an edit of either image
// changes that cube's image alone.
class SharedImageCopy : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    auto* lamp = New<TQuorvelLight>(Form.get());
    lamp->SetLightType(TLightType::Point);
    lamp->GetPosition()->SetPoint({1, 1, -4});
    lamp->SetParent(Viewport);
  }
  // One frame with only ACube shown.
  std::vector<uint8_t> FrameOf(TQuorvelCube* ACube, std::initializer_list<TQuorvelCube*> AAll) {
    for (TQuorvelCube* cube : AAll) cube->SetVisible(cube == ACube);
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
    TOwned<TBitmap> image = Texels(32);
    auto* original = New<TQuorvelCube>(Form.get());
    original->SetParent(Viewport);
    original->GetScale()->SetPoint({3, 3, 3});
    original->GetRotationAngle()->SetPoint({25, 35, 0});
    auto* source = New<TSource>(original);
    source->SetUseTexture0(true);
    source->SetTexture(image.get());
    original->SetMaterialSource(source);
    const std::vector<uint8_t> drawn = FrameOf(original, {original});

    auto* copy = dynamic_cast<TQuorvelCube*>(original->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(Viewport);
    auto* copySource = dynamic_cast<TSource*>(copy->GetMaterialSource());
    ASSERT_NE(copySource, nullptr);
    ASSERT_NE(copySource, source) << "the copy has a source of its own";
    ASSERT_NE(copySource->GetTexture(), nullptr);
    EXPECT_TRUE(copySource->GetTexture()->SharesPixelsWith(*source->GetTexture()));
    TQuorvelCube* edited = c.EditCopy ? copy : original;
    TQuorvelCube* kept = c.EditCopy ? original : copy;
    dynamic_cast<TSource*>(edited->GetMaterialSource())->GetTexture()->FlipVertical();
    EXPECT_FALSE(copySource->GetTexture()->SharesPixelsWith(*source->GetTexture()));
    EXPECT_EQ(dynamic_cast<TSource*>(kept->GetMaterialSource())->GetTexture()->Pixels(), image->Pixels());
    EXPECT_NE(dynamic_cast<TSource*>(edited->GetMaterialSource())->GetTexture()->Pixels(), image->Pixels());
    // The copy's own frame is left out: its source comes without its texturing switches.
    if (c.EditCopy)
      EXPECT_EQ(testkit::PixelsOff(FrameOf(original, {original, copy}), drawn, 0, 3), 0) << "the original";
    else
      EXPECT_GT(testkit::PixelsOff(FrameOf(original, {original, copy}), drawn, 8, 3), 100) << "the original";
    Free(copy);
    Free(original);
  }
}

}  // namespace shared_image_form
}  // namespace quorvel
