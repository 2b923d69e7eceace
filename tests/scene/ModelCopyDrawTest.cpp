// A copy of a model draws as the model it copies, pixel for pixel, in the same place, and
// answers the viewport's picks where its source did: at the instances of the model and of its
// parts too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

const std::string CopyDataDir = std::string(QUORVEL_TEST_DATA_DIR);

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
  std::vector<uint8_t> Frame() {
    Form->Show();
    View->SetUseFixedFrameRate(false);
    View->SetManualRendering(true);
    View->RenderManual();
    const std::unique_ptr<TBitmap> shot(View->MakeScreenshot());
    return shot ? shot->Pixels() : std::vector<uint8_t>{};
  }
  TQuorvelModel* Load(const std::string& AFile) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(View);
    model->SetSource(CopyDataDir + "/" + AFile);
    model->GetRotationAngle()->SetPoint({30, 40, 0});
    return model;
  }

  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
  TOwned<TForm> Form;
  TQuorvelViewport* View = nullptr;
};

TEST_F(ModelCopyDraw, ACopyDrawsAsItsSourceInTheSamePlace) {
  for (const char* file : {"obj/box.obj", "obj/spider.obj"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> empty = Frame();
    TQuorvelModel* source = Load(file);
    const std::vector<uint8_t> want = Frame();
    ASSERT_GT(testkit::PixelsOff(want, empty, 0, 3), 1000) << "the model draws";
    auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(Form.get()));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(View);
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
    TQuorvelMesh* holder = row.OnPart ? source->GetMeshes()[0] : source;
    TQuorvelMeshInstance* instance = holder->AddInstanceItem("Twin");
    ASSERT_NE(instance, nullptr);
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

// What the viewport answers at points of a grid, the copy's name read as its source's.
std::vector<std::string> Picks(TQuorvelViewport* AView, const std::string& ACopy = "") {
  std::vector<std::string> out;
  for (float y = 2.5f; y < 24; y += 4)
    for (float x = 2.5f; x < 32; x += 4) {
      IControl* hit = AView->ObjectAtPoint({x, y});
      TFwObject* object = hit ? hit->GetObject() : nullptr;
      const std::string name = object ? object->GetName() : std::string("(none)");
      out.push_back(name == ACopy ? std::string("Robot") : name);
    }
  return out;
}

// Asked before the copy's first frame, as after it: the viewport's picks read the instances
// the copy will draw.
TEST(ModelCopyPick, ACopyIsPickedAtTheInstancesOfItsSource) {
  TCustomContextWindows::SetWindowHandle(nullptr);
  TCustomContextWindows::CreateSharedContext();
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(32);
  form->SetClientHeight(24);
  auto* view = New<TQuorvelViewport>(form.get());
  view->SetParent(form.get());
  view->SetAlign(TAlignLayout::Client);
  view->SetUseFixedFrameRate(false);
  view->SetManualRendering(true);
  auto* source = New<TQuorvelModel>(form.get());
  source->SetName("Robot");
  source->SetParent(view);
  source->LoadFromFile(CopyDataDir + "/obj/box.obj");
  source->SetHitTest(true);
  const std::vector<std::string> alone = Picks(view);
  source->AddInstanceItem("Twin")->GetPosition()->SetX(-1.25f);
  view->RenderManual();
  const std::vector<std::string> want = Picks(view);
  ASSERT_NE(want, alone) << "the instance is picked";
  auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(form.get()));
  ASSERT_NE(copy, nullptr);
  copy->SetName("Copy");
  copy->SetParent(view);
  source->SetVisible(false);
  EXPECT_EQ(Picks(view, "Copy"), want) << "before a frame";
  view->RenderManual();
  EXPECT_EQ(Picks(view, "Copy"), want) << "after a frame";
}

}  // namespace
}  // namespace quorvel
