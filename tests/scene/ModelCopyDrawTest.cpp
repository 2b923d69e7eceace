// A copy of a model draws as the model it copies, pixel for pixel, in the same place: at the
// instances of the model and of its parts too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

// Root folder for the test models; Load joins it to a relative path such as "obj/box.obj" with a
// "/".
const std::string CopyDataDir = std::string(QUORVEL_TEST_DATA_DIR);

// Each test gets a new 200 by 200 form with one viewport, plus a camera and a light added through
// the test helper.
class ModelCopyDraw : public ::testing::Test {
protected:
  static constexpr int32_t Size = 200;
  void SetUp() override {
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(Size);
    Form->SetClientHeight(Size);
    View = New<TQuorvelViewport>(Form.get());
    View->SetParent(Form.get());
    testkit::AddCameraAndLight(Form.get(), View, {0, 0, -6}, {0, 2, -4});
  }
  void TearDown() override { Form.reset(); }
  // Renders exactly one frame on demand and returns its pixels, or an empty vector when no
  // screenshot could be made.
  std::vector<uint8_t> Frame() {
    Form->Show();
    View->SetUseFixedFrameRate(false);
    View->SetManualRendering(true);
    View->RenderManual();
    const std::unique_ptr<TBitmap> shot(View->MakeScreenshot());
    return shot ? shot->Pixels() : std::vector<uint8_t>{};
  }
  // Every model gets the same rotation of {30, 40, 0}, so a copy only matches if it carries that
  // rotation over.
  TQuorvelModel* Load(const std::string& AFile) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(View);
    model->SetSource(CopyDataDir + "/" + AFile);
    model->GetRotationAngle()->SetPoint({30, 40, 0});
    return model;
  }

  // Members are built in declaration order, so Time exists before UseTime and Watch take it.
  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
  TOwned<TForm> Form;
  TQuorvelViewport* View = nullptr;
};

TEST_F(ModelCopyDraw, ACopyDrawsAsItsSourceInTheSamePlace) {
  for (const char* file : {"obj/box.obj", "obj/spider.obj"}) {
    SCOPED_TRACE(file);
    // The frame before loading is the background that the model's frame is measured against.
    const std::vector<uint8_t> empty = Frame();
    TQuorvelModel* source = Load(file);
    const std::vector<uint8_t> want = Frame();
    ASSERT_GT(testkit::PixelsOff(want, empty, 0, 3), 1000) << "the model draws";
    auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(View);
    // With the source hidden, the next frame shows only the copy, so any pixel that differs from
    // want is the copy's.
    source->SetVisible(false);
    EXPECT_EQ(testkit::PixelsOff(Frame(), want, 0, 3), 0) << "the copy";
    Free(copy);
    Free(source);
  }
}

TEST_F(ModelCopyDraw, ACopyDrawsAtTheInstancesOfItsSource) {
  struct TRow {
    const char* Name;
    bool OnPart;  // the instance is the first part's, not the model's
  };
  for (const TRow row : {TRow{"an instance of the model", false}, TRow{"an instance of a part", true}}) {
    SCOPED_TRACE(row.Name);
    TQuorvelModel* source = Load("obj/two.obj");
    const std::vector<uint8_t> alone = Frame();
    ASSERT_FALSE(source->GetMeshes().empty());
    // Either the model itself or its first mesh holds the new instance, depending on the row.
    TQuorvelMesh* holder = row.OnPart ? source->GetMeshes()[0] : source;
    TQuorvelMeshInstance* instance = holder->AddInstanceItem("Twin");
    ASSERT_NE(instance, nullptr);
    // Moves the twin away from its holder so that it adds pixels of its own to the frame.
    instance->GetPosition()->SetPoint({0.5f, 1.5f, 0});
    const std::vector<uint8_t> want = Frame();
    ASSERT_GT(testkit::PixelsOff(want, alone, 0, 3), 100) << "the instance draws";
    auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(View);
    source->SetVisible(false);
    EXPECT_EQ(testkit::PixelsOff(Frame(), want, 0, 3), 0) << "the copy";
    Free(copy);
    Free(source);
  }
}

}  // namespace
}  // namespace quorvel
