// A form that owns many models: adding a component or a copy of a model to it is not told to
// every model (building a scene stays linear), and a model still lets go of what it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Timer.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/WorkCount.h"
#include "lib/animation/Animation.h"
#include "lib/scene/Camera.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestDataDir.h"

namespace quorvel {
namespace form_of_models_test {

using testkit::TViewportTest;

class TFormOfModelsTest : public TViewportTest {
protected:
  TQuorvelModel* LoadBox() {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(Viewport);
    model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
    return model;
  }
  // The notifications passed on while 20 dummies and 3 copies of a model join a form that
  // owns n models already.
  uint64_t InsertWork(int n) {
    TQuorvelModel* box = LoadBox();
    for (int i = 0; i < n; ++i) dynamic_cast<TControl3D*>(box->Duplicate(Form.get()))->SetParent(Viewport);
    TCounting counting;
    const uint64_t before = TComponent::NotificationsPassed();
    for (int i = 0; i < 20; ++i) New<TDummy>(Form.get())->SetParent(Viewport);
    for (int i = 0; i < 3; ++i) box->Duplicate(Form.get());
    return TComponent::NotificationsPassed() - before;
  }
};

TEST_F(TFormOfModelsTest, AddingIsNotToldToEveryModel) {
  const uint64_t small = InsertWork(20);
  Form.reset();
  SetUp();
  const uint64_t large = InsertWork(200);
  EXPECT_EQ(small, large) << small << " passed on beside 20 models, " << large << " beside 200";
}

// Dummies (and the camera controllers made from them) answer nothing of their form: the 20th
// dummy costs what the first does, however many the form holds.
TEST_F(TFormOfModelsTest, ADummyIsNotToldOfTheOthers) {
  const auto work = [this](int n) {
    for (int i = 0; i < n; ++i) New<TDummy>(Form.get())->SetParent(Viewport);
    TCounting counting;
    const uint64_t before = TComponent::NotificationsPassed();
    for (int i = 0; i < 20; ++i) New<TDummy>(Form.get())->SetParent(Viewport);
    for (int i = 0; i < 20; ++i) Free(Form->GetComponents(Form->GetComponentCount() - 1));
    return TComponent::NotificationsPassed() - before;
  };
  const uint64_t small = work(20);
  Form.reset();
  SetUp();
  const uint64_t large = work(200);
  EXPECT_EQ(small, large) << small << " passed on beside 20 dummies, " << large << " beside 200";
}

// A dummy hears nothing of its form, so it must keep no hold on what goes beside it: the models
// hanging from it, those beside it, the camera a controller steers and the controller's own
// timer. Each goes while the dummy stays; the scene draws and picks after each, and the dummy
// goes last.
TEST_F(TFormOfModelsTest, ADummyKeepsNoHoldOnWhatGoesBesideIt) {
  for (const bool controller : {false, true}) {
    SCOPED_TRACE(controller ? "camera controller" : "dummy");
    TearDown();
    SetUp();
    TDummy* dummy = controller ? New<TQuorvelSmoothCameraController>(Form.get()) : New<TDummy>(Form.get());
    dummy->SetParent(Viewport);
    std::vector<TQuorvelModel*> hanging, beside;
    for (int i = 0; i < 3; ++i) {
      hanging.push_back(LoadBox());
      hanging.back()->SetParent(dummy);
      beside.push_back(LoadBox());
    }
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(Viewport);
    auto* steering = dynamic_cast<TQuorvelSmoothCameraController*>(dummy);
    if (steering) {
      steering->SetCamera(camera);
      steering->SetViewport3D(Viewport);
      steering->SetEnabled(true);
    }
    const TPointF middle{float(W) / 2, float(H) / 2};
    const auto drawAndPick = [&] {
      Tick();
      Viewport->ObjectAtPoint(middle);
      if (steering) steering->DoTimerStep(nullptr);
    };
    drawAndPick();
    for (TQuorvelModel* model : hanging) {
      Free(model);
      drawAndPick();
    }
    EXPECT_EQ(dummy->GetChildrenCount(), controller ? 1 : 0) << "only the camera hangs from a controller";
    for (TQuorvelModel* model : beside) Free(model);
    drawAndPick();
    Free(camera);
    drawAndPick();
    if (steering) {
      EXPECT_EQ(steering->GetCamera(), nullptr);
      for (TComponent* owned : steering->ComponentList())
        if (owned->Is<TTimer>()) Free(owned);
      EXPECT_FALSE(steering->GetEnabled()) << "the freed timer is forgotten";
      steering->SetInterval(10);
    }
    drawAndPick();
    Free(dummy);
    Tick();
  }
}

// A level of groups read from its form: each group read costs the same however many were read
// before it. The notifications passed on while a form of n groups is read grow by the same
// amount from 50 to 100 groups as from 100 to 150.
TEST_F(TFormOfModelsTest, ReadingAGroupIsNotToldToEveryGroup) {
  struct TRow {
    const char* Level;
    bool Cubes;  // each group holds a cube
  };
  for (const TRow& row : {TRow{"empty groups", false}, TRow{"groups of a cube", true}}) {
    const auto readWork = [&](int n) {
      TOwned<TForm> level(New<TForm>(nullptr));
      auto* viewport = New<TQuorvelViewport>(level.get());
      viewport->SetName("Viewport1");
      viewport->SetParent(level.get());
      for (int i = 0; i < n; ++i) {
        auto* group = New<TDummy>(level.get());
        group->SetName("Group" + std::to_string(i));
        group->SetParent(viewport);
        if (!row.Cubes) continue;
        auto* cube = New<TQuorvelCube>(level.get());
        cube->SetName("Cube" + std::to_string(i));
        cube->SetParent(group);
      }
      const std::string text = WriteComponentResource(level.get());
      TOwned<TForm> read(New<TForm>(nullptr));
      TCounting counting;
      const uint64_t before = TComponent::NotificationsPassed();
      ReadComponentResource(read.get(), text);
      const uint64_t work = TComponent::NotificationsPassed() - before;
      EXPECT_EQ(read->GetComponentCount(), level->GetComponentCount()) << row.Level;
      return work;
    };
    const uint64_t w50 = readWork(50), w100 = readWork(100), w150 = readWork(150);
    EXPECT_EQ(w150 - w100, w100 - w50) << row.Level << ": " << w50 << ", " << w100 << " and " << w150
                                       << " passed on reading 50, 100 and 150";
  }
}

// What a model owns goes without it, in a form of models: the model forgets it (and frees
// nothing twice when it goes itself).
TEST_F(TFormOfModelsTest, AModelForgetsWhatItHoldsWhenItGoes) {
  TQuorvelModel* model = LoadBox();
  for (int i = 0; i < 5; ++i) LoadBox();
  ASSERT_NE(model->GetAnimationManager(), nullptr);
  Free(model->GetAnimationManager());
  EXPECT_EQ(model->GetAnimationManager(), nullptr);
  Free(model);
  Tick();
}

}  // namespace form_of_models_test
}  // namespace quorvel
