// A program's 3D form read from its form text, whose components go and come while it runs:
// every change is made from a timer's handler inside Application->Run(), in a process of its
// own, and the handler then tests the form's fields as program code does (`if (Model1)`).
// The child test is disabled and runs only through its parent.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/Timer.h"
#include "framework/gui3d/Dummy.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/support/ChildRun.h"

namespace quorvel {
namespace form_fields_road {

class TFieldsRoadForm : public TForm {
  FW_CLASS(TFieldsRoadForm, TForm)

public:
  explicit TFieldsRoadForm(TComponent* AOwner) : TForm(AOwner) {}

  TQuorvelViewport* QuorvelViewport1 = nullptr;
  TQuorvelLight* PointLight = nullptr;
  TQuorvelLight* QuorvelLight2 = nullptr;
  TQuorvelLight* QuorvelLight3 = nullptr;  // not in the form text: made by the program
  TDummy* Dummy1 = nullptr;
  TQuorvelCamera* QuorvelCamera1 = nullptr;
  TQuorvelModel* QuorvelModel1 = nullptr;
  TTimer* Timer1 = nullptr;

  void Timer1Timer(TObject* Sender);

  std::vector<std::string> Seen;  // what the handler found, step by step

private:
  void See(const std::string& AStep) {
    auto state = [](const void* p) { return p ? "set" : "null"; };
    Seen.push_back(AStep + ": viewport " + state(QuorvelViewport1) + ", point light " + state(PointLight) +
                   ", light 2 " + state(QuorvelLight2) + ", light 3 " + state(QuorvelLight3) + ", dummy " +
                   state(Dummy1) + ", camera " + state(QuorvelCamera1) + ", model " + state(QuorvelModel1));
  }
  int FStep = 0;
  TOwned<TComponent> FElsewhere{New<TComponent>(nullptr)};  // another owner
};

FW_CLASS_IMPL(TFieldsRoadForm, "Quorvel.Test.FormFieldsRoad")
void TFieldsRoadForm::Register(ClassBuilder<TFieldsRoadForm>& b) {
  b.Field("QuorvelViewport1", &Self::QuorvelViewport1, Reference)
      .Field("PointLight", &Self::PointLight, Reference)
      .Field("QuorvelLight2", &Self::QuorvelLight2, Reference)
      .Field("QuorvelLight3", &Self::QuorvelLight3, Reference)
      .Field("Dummy1", &Self::Dummy1, Reference)
      .Field("QuorvelCamera1", &Self::QuorvelCamera1, Reference)
      .Field("QuorvelModel1", &Self::QuorvelModel1, Reference)
      .Field("Timer1", &Self::Timer1, Reference)
      .Method("Timer1Timer", &Self::Timer1Timer);
}

void TFieldsRoadForm::Timer1Timer(TObject*) {
  switch (++FStep) {
    case 1: {
      See("read");
      // Light 2 leaves the form for another owner (it stays in the viewport), and comes back.
      TQuorvelLight* light2 = QuorvelLight2;
      FElsewhere->InsertComponent(light2);
      See("light 2 moved out");
      InsertComponent(light2);
      // A light the program makes takes its field when it gets the field's name.
      auto* light3 = New<TQuorvelLight>(this);
      light3->SetParent(QuorvelViewport1);
      light3->SetName("QuorvelLight3");
      See("light 2 back, light 3 made");
      break;
    }
    case 2:
      // Freeing the viewport frees what is parented to it.
      Free(QuorvelViewport1);
      See("viewport freed");
      // What a program's handler does next.
      if (QuorvelModel1) QuorvelModel1->SetVisible(false);
      if (PointLight) PointLight->SetEnabled(false);
      if (QuorvelCamera1) QuorvelCamera1->GetPosition()->SetZ(-20);
      Application->Terminate();
      break;
  }
}

const char* const KForm = R"(object FieldsRoadForm: TFieldsRoadForm
  Left = 0
  Top = 0
  Caption = 'Fields'
  ClientHeight = 48
  ClientWidth = 64
  object QuorvelViewport1: TQuorvelViewport
    UseFixedFrameRate = True
    FixedFrameRate = 60
    Align = Client
    Camera = QuorvelCamera1
    Color = claBlack
    UsingDesignCamera = False
    object PointLight: TQuorvelLight
      Color = claWhite
      LightType = Point
      Position.Y = -5.000000000000000000
    end
    object QuorvelLight2: TQuorvelLight
      Color = claTomato
      LightType = Spot
      SpotCutOff = 60.000000000000000000
      Position.Y = -10.000000000000000000
      RotationAngle.X = 270.000000000000000000
    end
    object Dummy1: TDummy
      Width = 1.000000000000000000
      Height = 1.000000000000000000
      Depth = 1.000000000000000000
      object QuorvelCamera1: TQuorvelCamera
        AngleOfView = 45.000000000000000000
        Target = Dummy1
        Position.Y = -5.000000000000000000
        Position.Z = -10.000000000000000000
      end
    end
    object QuorvelModel1: TQuorvelModel
      Position.Y = -1.000000000000000000
      Width = 1.000000000000000000
      Height = 1.000000000000000000
      Depth = 1.000000000000000000
    end
  end
  object Timer1: TTimer
    Interval = 30
    OnTimer = Timer1Timer
  end
end
)";

TEST(FormFieldsRoadChild, DISABLED_FieldsFollowTheComponentsAProgramFreesMovesAndMakes) {
  Application->Initialize();
  RegisterClass(TFieldsRoadForm::StaticClass());
  RegisterFormResource("TFieldsRoadForm", KForm);
  TFieldsRoadForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  EXPECT_EQ(form->Seen, (std::vector<std::string>{
                            "read: viewport set, point light set, light 2 set, light 3 null, dummy set, camera set, "
                            "model set",
                            "light 2 moved out: viewport set, point light set, light 2 null, light 3 null, dummy set, "
                            "camera set, model set",
                            "light 2 back, light 3 made: viewport set, point light set, light 2 set, light 3 set, "
                            "dummy set, camera set, model set",
                            "viewport freed: viewport null, point light null, light 2 null, light 3 null, dummy null, "
                            "camera null, model null",
                        }));
  EXPECT_EQ(form->QuorvelModel1, nullptr);
  EXPECT_EQ(form->Timer1, form->FindComponent("Timer1"));
  TApplication::Finalize();
  UnregisterFormResource("TFieldsRoadForm");
}

TEST(FormFieldsRoad, FieldsFollowTheComponentsAProgramFreesMovesAndMakes) {
  // The watchdog ends a child that hangs.
  const testkit::TChildRun run = testkit::RunSelf(
      "timeout -s KILL 60",
      "FormFieldsRoadChild.DISABLED_FieldsFollowTheComponentsAProgramFreesMovesAndMakes --gtest_also_run_disabled_tests");
  EXPECT_TRUE(testkit::ExitedWell(run)) << run.Output;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

}  // namespace form_fields_road
}  // namespace quorvel
