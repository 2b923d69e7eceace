// A form's saved text read into the form that wrote it (a game's "load" on its running form):
// the components it holds are filled in, not made again, and keep their names, so the
// program's references and the form's fields still reach them. Also as a program does it: a
// form class read from its compiled-in text saves and loads from its timer's handler inside
// Application->Run(), asked by keys through the window system's queue; the child test runs in
// a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/gui/Timer.h"
#include "framework/gui3d/Dummy.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace form_read_again_test {

std::vector<std::string> Names(const TComponent* AOwner) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AOwner->GetComponentCount(); ++i) names.push_back(AOwner->GetComponents(i)->GetName());
  return names;
}

TEST(FormReadAgain, ComponentsKeepTheirNamesAndTakeTheSavedValues) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("GameForm");
  auto* view = New<TQuorvelViewport>(form.get());
  view->SetName("Viewport1");
  view->SetParent(form.get());
  std::vector<TControl3D*> objects;
  const struct {
    const TClass* Class;
    const char* Name;
  } kinds[] = {{TQuorvelCube::StaticClass(), "Cube1"},     {TQuorvelModel::StaticClass(), "Model1"},
               {TQuorvelLight::StaticClass(), "Light1"},   {TQuorvelCamera::StaticClass(), "Camera1"},
               {TDummy::StaticClass(), "Dummy1"}};
  for (const auto& kind : kinds) {
    auto* object = kind.Class->CreateAs<TControl3D>(form.get());
    object->SetName(kind.Name);
    object->SetParent(view);
    object->GetPosition()->SetPoint({1, 2, 3});
    objects.push_back(object);
  }
  const std::vector<std::string> names = Names(form.get());
  const std::string text = WriteComponentResource(form.get());
  for (TControl3D* object : objects) object->GetPosition()->SetPoint({7, 7, 7});

  ReadComponentResource(form.get(), text);
  EXPECT_EQ(Names(form.get()), names);
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(kinds[i].Name);
    EXPECT_EQ(form->FindComponent(kinds[i].Name), objects[i]) << "filled in, not made again";
    EXPECT_EQ(objects[i]->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
    EXPECT_EQ(objects[i]->GetParent(), view);
  }
  EXPECT_TRUE(WriteComponentResource(form.get()) == text) << "written again as it was";
}

// A game's form, its model's file given when it is made: S saves (the form's text), M moves the
// cube, turns the model and moves the dummy the camera hangs on, L loads what was saved. The
// timer's handler does what a key asked.
class TSaveGameForm : public TForm {
  FW_CLASS(TSaveGameForm, TForm)

public:
  explicit TSaveGameForm(TComponent* AOwner) : TForm(AOwner) {}

  TQuorvelViewport* Viewport1 = nullptr;
  TQuorvelCamera* Camera1 = nullptr;
  TQuorvelLight* Light1 = nullptr;
  TDummy* Dummy1 = nullptr;
  TQuorvelCube* Cube1 = nullptr;
  TQuorvelModel* Model1 = nullptr;
  TTimer* Timer1 = nullptr;

  // The level's model, as a game gives it its file.
  void FormCreate(TObject*) { Model1->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/two.obj"); }
  void FormKeyDown(TObject*, uint16_t& Key, char32_t&, TShiftState) {
    if (Key == 'S' || Key == 'L') Asked = char(Key);
    if (Key == 'M') {
      Cube1->GetPosition()->SetX(Cube1->GetPosition()->GetX() + 1.5f);
      Model1->GetRotationAngle()->SetY(Model1->GetRotationAngle()->GetY() + 45);
      Dummy1->GetPosition()->SetX(Dummy1->GetPosition()->GetX() + 0.5f);
      ++Moves;
    }
  }
  void Timer1Timer(TObject*) {
    const char asked = Asked;
    Asked = 0;
    if (asked == 'S') {
      Saved = WriteComponentResource(this);
      ++Saves;
    } else if (asked == 'L') {
      ReadComponentResource(this, Saved);
      ++Loads;
    }
  }

  char Asked = 0;
  std::string Saved;
  int Saves = 0, Loads = 0, Moves = 0;
};

FW_CLASS_IMPL(TSaveGameForm, "Quorvel.Test.FormReadAgain")
void TSaveGameForm::Register(ClassBuilder<TSaveGameForm>& b) {
  b.Field("Viewport1", &Self::Viewport1, Reference)
      .Field("Camera1", &Self::Camera1, Reference)
      .Field("Light1", &Self::Light1, Reference)
      .Field("Dummy1", &Self::Dummy1, Reference)
      .Field("Cube1", &Self::Cube1, Reference)
      .Field("Model1", &Self::Model1, Reference)
      .Field("Timer1", &Self::Timer1, Reference)
      .Method("FormCreate", &Self::FormCreate)
      .Method("FormKeyDown", &Self::FormKeyDown)
      .Method("Timer1Timer", &Self::Timer1Timer);
}

const char* const KSaveGameForm = R"(object SaveGameForm: TSaveGameForm
  Caption = 'Save game'
  ClientHeight = 120
  ClientWidth = 160
  OnCreate = FormCreate
  OnKeyDown = FormKeyDown
  object Viewport1: TQuorvelViewport
    UseFixedFrameRate = True
    FixedFrameRate = 60
    DiagnosticsActive = True
    Align = Client
    Camera = Camera1
    Color = claBlack
    UsingDesignCamera = False
    object Light1: TQuorvelLight
      LightType = Point
      Position.Y = -3.000000000000000000
      Position.Z = -5.000000000000000000
    end
    object Dummy1: TDummy
      object Camera1: TQuorvelCamera
        Position.Z = -9.000000000000000000
      end
    end
    object Cube1: TQuorvelCube
      Position.X = -2.500000000000000000
      RotationAngle.X = 30.000000000000000000
      RotationAngle.Y = 30.000000000000000000
    end
    object Model1: TQuorvelModel
      Position.X = 1.000000000000000000
      RotationAngle.X = 20.000000000000000000
    end
  end
  object Timer1: TTimer
    Interval = 20
    OnTimer = Timer1Timer
  end
end
)";

struct TPlaces {
  TPoint3D Cube, Model, Dummy;
};
TPlaces PlacesOf(TSaveGameForm* AForm) {
  return {AForm->Cube1->GetPosition()->GetPoint(), AForm->Model1->GetRotationAngle()->GetPoint(),
          AForm->Dummy1->GetPosition()->GetPoint()};
}

std::vector<uint8_t> Shot(TQuorvelViewport* AViewport) {
  const std::unique_ptr<TBitmap> shot(AViewport->MakeScreenshot());
  return shot ? shot->Pixels() : std::vector<uint8_t>{};
}

TEST(FormReadAgainChild, DISABLED_AGameLoadsItsSaveIntoItsRunningFormFromItsTimer) {
  Application->Initialize();
  RegisterClass(TSaveGameForm::StaticClass());
  RegisterFormResource("TSaveGameForm", KSaveGameForm);
  TSaveGameForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_TRUE(form->Viewport1 && form->Camera1 && form->Light1 && form->Dummy1 && form->Cube1 && form->Model1 &&
              form->Timer1);
  ASSERT_FALSE(form->Model1->Children().empty()) << "the model is built from its file";
  const std::vector<TComponent*> fields{form->Viewport1, form->Camera1, form->Light1, form->Dummy1,
                                        form->Cube1,     form->Model1,  form->Timer1};
  const std::vector<std::string> names = Names(form);
  const std::string parts = testkit::ChildTree(form->Model1);
  TQuorvelViewport* viewport = form->Viewport1;
  const auto frames = [viewport] { return viewport->GetDiagnostics().TotalFrames; };
  auto waitFrom = std::make_shared<decltype(frames())>(0);
  // Three frames drawn since the last step: what the viewport shows is the state now.
  const auto drawnSince = [=] { return frames() >= *waitFrom + 3; };
  const auto mark = [=] { *waitFrom = frames(); };
  TPlaces saved{};
  std::vector<uint8_t> savedShot, movedShot;
  // Frames drawn while the model's load waited in its window count: the first wait starts in Run.
  testkit::TStepsUntil steps({
      {nullptr, mark},
      {drawnSince,
       [&] {
         savedShot = Shot(viewport);
         saved = PlacesOf(form);
         testkit::PressKey(form, SDLK_s);
       }},
      {[&] { return form->Saves == 1; }, [&] { testkit::PressKey(form, SDLK_m); }},
      {[&] { return form->Moves == 1; }, mark},
      {drawnSince,
       [&] {
         movedShot = Shot(viewport);
         testkit::PressKey(form, SDLK_l);
       }},
      {[&] { return form->Loads == 1; }, mark},
      {drawnSince, nullptr},
  });
  Application->Run();
  ASSERT_TRUE(steps.Done());
  EXPECT_EQ(form->Saves, 1);
  EXPECT_EQ(form->Loads, 1);
  EXPECT_EQ(Names(form), names);
  const std::vector<TComponent*> after{form->Viewport1, form->Camera1, form->Light1, form->Dummy1,
                                       form->Cube1,     form->Model1,  form->Timer1};
  EXPECT_EQ(after, fields) << "the fields reach the components they reached";
  for (TComponent* field : after) {
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(form->FindComponent(field->GetName()), field) << field->GetName();
  }
  EXPECT_EQ(testkit::ChildTree(form->Model1), parts);
  const TPlaces back = PlacesOf(form);
  EXPECT_EQ(back.Cube, saved.Cube);
  EXPECT_EQ(back.Model, saved.Model);
  EXPECT_EQ(back.Dummy, saved.Dummy);
  ASSERT_GT(testkit::PixelsLit(savedShot), 1000);
  EXPECT_GT(testkit::PixelsDiffering(movedShot, savedShot), 500) << "the move shows";
  EXPECT_EQ(testkit::PixelsDiffering(Shot(viewport), savedShot), 0) << "the load shows what was saved";
  TApplication::Finalize();
  UnregisterFormResource("TSaveGameForm");
}

TEST(FormReadAgain, AGameLoadsItsSaveIntoItsRunningFormFromItsTimer) {
  testkit::ExpectChildPasses("FormReadAgainChild", "AGameLoadsItsSaveIntoItsRunningFormFromItsTimer", 120);
}

}  // namespace form_read_again_test
}  // namespace quorvel
