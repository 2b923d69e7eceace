// A copy of a model read from its file travels in a form as the model itself does: written
// after its original is gone, and read back once the file is gone too, it draws the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/scene/Model.h"
#include "framework/rtl/Stopwatch.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

const std::string SourceDataDir = std::string(QUORVEL_TEST_DATA_DIR);

// How many pixels of two BGRA frames differ by more than a rounding step in any channel.
int64_t Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) { return testkit::PixelsOff(A, B, 2); }

class DuplicatedModelForm : public ::testing::Test {
protected:
  static constexpr int32_t Size = 120;

  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("quorvel-copy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    Form.reset();
    std::filesystem::remove_all(Dir);
  }
  void Copy(const std::string& AFrom) {
    const std::filesystem::path from = SourceDataDir + "/" + AFrom;
    std::filesystem::copy_file(from, Dir / from.filename(), std::filesystem::copy_options::overwrite_existing);
  }
  // A form as a program makes it: a viewport looking through its own camera, lit by a light.
  void MakeForm() {
    Form.reset(New<TForm>(nullptr));
    Form->SetName("Form1");
    Form->SetClientWidth(Size);
    Form->SetClientHeight(Size);
    auto* viewport = New<TQuorvelViewport>(Form.get());
    viewport->SetName("Viewport1");
    viewport->SetParent(Form.get());
    viewport->SetColor(claBlue);
    testkit::AddCameraAndLight(Form.get(), viewport, {0, 0, -4}, {0, 2, -4});
  }
  std::vector<uint8_t> Frame() {
    Form->Show();
    auto* viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("Viewport1"));
    if (!viewport) return {};
    viewport->SetUseFixedFrameRate(false);
    viewport->SetManualRendering(true);
    viewport->RenderManual();
    const std::unique_ptr<TBitmap> shot(viewport->MakeScreenshot());
    return shot ? shot->Pixels() : std::vector<uint8_t>{};
  }

  std::filesystem::path Dir;
  // A model's load waits in a modal window on this clock, which the watch moves on.
  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
  TOwned<TForm> Form;
};

// Per model file: the copy, made and shown after its original is freed, carries the model's
// embedded data and texture cache, and its form read back without any file draws its frame.
TEST_F(DuplicatedModelForm, ACopyReadsBackWithoutTheFileAndDrawsTheSame) {
  const struct {
    const char* Model;
    std::vector<const char*> Files;  // beside the model: its library and textures
  } cases[] = {
      {"../../demo/assets/monkey.obj", {"../../demo/assets/monkey.mtl"}},
      {"obj/spider.obj",
       {"obj/spider.mtl", "obj/wal67ar_small.jpg", "obj/wal69ar_small.jpg", "obj/SpiderTex.jpg",
        "obj/drkwood2.jpg", "obj/engineflare1.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    Copy(c.Model);
    for (const char* file : c.Files) Copy(file);
    MakeForm();
    auto* viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("Viewport1"));
    auto* original = New<TQuorvelModel>(Form.get());
    original->SetParent(viewport);
    original->SetSource((Dir / std::filesystem::path(c.Model).filename()).string());
    ASSERT_NE(original->GetBinaryData(), nullptr);
    const std::vector<uint8_t> want = Frame();

    auto* copy = dynamic_cast<TQuorvelModel*>(original->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    // The copy has neither parent nor name of its own: the caller gives them.
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(copy->GetName(), "");
    copy->SetName("Copy1");
    copy->SetParent(viewport);
    const int64_t textures = original->GetTextureCache() ? original->GetTextureCache()->Count() : 0;
    Free(original);
    ASSERT_NE(copy->GetBinaryData(), nullptr);
    EXPECT_GT(copy->GetBinaryData()->GetSize(), 32);
    EXPECT_EQ(copy->GetTextureCache() ? copy->GetTextureCache()->Count() : 0, textures);
    // A first frame and a later one of the same scene may differ on a few edge pixels; an
    // empty model would leave thousands.
    const int64_t slack = Size * Size / 200;
    const int64_t alone = Differing(Frame(), want);
    EXPECT_TRUE(alone >= 0 && alone <= slack) << "the copy alone: " << alone;

    const std::string form = WriteComponentResource(Form.get());
    EXPECT_NE(form.find("BinaryData"), std::string::npos);
    if (textures > 0) {
      EXPECT_NE(form.find("TextureCache"), std::string::npos);
    }
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Form.reset(New<TForm>(nullptr));
    ReadComponentResource(Form.get(), form);
    auto* back = dynamic_cast<TQuorvelModel*>(Form->FindComponent("Copy1"));
    ASSERT_NE(back, nullptr);
    EXPECT_NE(testkit::ChildTree(back).find("TQuorvelMesh"), std::string::npos) << "rebuilt, not empty";
    const int64_t differing = Differing(Frame(), want);
    EXPECT_TRUE(differing >= 0 && differing <= slack) << "read back without the files: " << differing;
  }
}

}  // namespace
}  // namespace quorvel
