// Many material sources given one image keep one image: the form encodes it once, and a
// fresh process reading that form decodes it once and shows it in every source, pixel-equal,
// each source's image still its own to change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/WorkCount.h"
#include "lib/materials/MaterialDefault.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace shared_image_form {

namespace fs = std::filesystem;
using TSource = TQuorvelDefaultMaterialSource;

constexpr int kSources = 24;
constexpr const char* kDirVariable = "QUORVEL_SHARED_IMAGE_DIR";

// A folder for the parent and its child, gone when the parent's test ends however it ends.
struct TScratchDir {
  // The process id in the folder name keeps concurrent runs apart; the child never builds this
  // path itself but receives it through kDirVariable.
  fs::path Path = fs::temp_directory_path() / ("quorvel-shared-image-" + std::to_string(::getpid()));
  TScratchDir() { fs::create_directories(Path); }
  ~TScratchDir() {
    // The error_code overload of remove_all reports failure instead of throwing, so this
    // destructor cannot throw, even while a failed test unwinds.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
};

// Sixteen by eight opaque pixels of varied colours, so that a flip changes the pixels; at x=0, y=0
// the colour is 0xFF336699.
TOwned<TBitmap> Texels() {
  TOwned<TBitmap> bitmap(New<TBitmap>(16, 8));
  TBitmapData data;
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function that returns a
  // value.
  EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(y * 16 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

TSource* SourceOf(TComponent* ARoot, int AIndex) {
  // Returns null when no component has the name M<AIndex> or it is of another kind, which the
  // callers assert against.
  return dynamic_cast<TSource*>(ARoot->FindComponent("M" + std::to_string(AIndex)));
}

class SharedImageForm : public testkit::TSharedGLTest {};

TEST_F(SharedImageForm, ManySourcesShowingOneImageWriteItOnceAndAFreshProcessReadsItOnce) {
  TScratchDir dir;
  TOwned<TBitmap> image = Texels();
  // Every source is created with root as owner and goes with it.
  TOwned<TComponent> root(New<TComponent>(nullptr));
  for (int i = 0; i < kSources; ++i) {
    auto* source = New<TSource>(root.get());
    source->SetName("M" + std::to_string(i));
    source->SetUseTexture0(true);
    source->SetTexture(image.get());
    ASSERT_NE(source->GetTexture(), nullptr);
    EXPECT_TRUE(source->GetTexture()->SharesPixelsWith(*image)) << i;
  }
  std::string text;
  {
    TCounting counting;
    text = WriteComponentResource(root.get());
    // All 24 sources hold the image, yet the written form carries it once.
    EXPECT_EQ(BitmapsEncoded.Value(), 1);
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the child starts.
  std::ofstream(dir.Path / "form.txt", std::ios::binary) << text;
  // The raw pixels let the child check the decoded image without relying on the form.
  const std::vector<uint8_t>& pixels = image->Pixels();
  std::ofstream(dir.Path / "pixels.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  // The reading runs in a child process, so nothing decoded in this process can satisfy it.
  testkit::ExpectChildPasses("SharedImageForm", "ReadsTheForm", 60,
                             std::string(kDirVariable) + "='" + dir.Path.string() + "'");
}

// DISABLED_ keeps this out of an ordinary run, since it needs the folder the writing test fills.
TEST_F(SharedImageForm, DISABLED_ReadsTheForm) {
  const std::string dir = testkit::SharedDir(kDirVariable);
  ASSERT_FALSE(dir.empty());
  const std::string text = testkit::ReadFile(fs::path(dir) / "form.txt");
  const std::string bytes = testkit::ReadFile(fs::path(dir) / "pixels.bin");
  const std::vector<uint8_t> pixels(bytes.begin(), bytes.end());
  ASSERT_FALSE(pixels.empty());

  TCounting counting;
  TOwned<TComponent> root(New<TComponent>(nullptr));
  ReadComponentResource(root.get(), text);
  // One decode serves all 24 sources.
  EXPECT_EQ(BitmapsDecoded.Value(), 1);
  TSource* first = SourceOf(root.get(), 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GetTexture(), nullptr);
  for (int i = 0; i < kSources; ++i) {
    TSource* source = SourceOf(root.get(), i);
    ASSERT_NE(source, nullptr) << i;
    ASSERT_NE(source->GetTexture(), nullptr) << i;
    EXPECT_EQ(source->GetTexture()->Pixels(), pixels) << i;
    EXPECT_TRUE(source->GetTexture()->SharesPixelsWith(*first->GetTexture())) << i;
  }
  // The bytes read stand for the image: writing again encodes nothing and gives the same form.
  EXPECT_EQ(WriteComponentResource(root.get()), text);
  EXPECT_EQ(BitmapsEncoded.Value(), 0);

  // Flipping the first image must leave the others equal to the original, so sharing pixels does
  // not make them one object to change.
  first->GetTexture()->FlipHorizontal();
  EXPECT_NE(first->GetTexture()->Pixels(), pixels);
  for (int i = 1; i < kSources; ++i) EXPECT_EQ(SourceOf(root.get(), i)->GetTexture()->Pixels(), pixels) << i;
}

}  // namespace shared_image_form
}  // namespace quorvel
