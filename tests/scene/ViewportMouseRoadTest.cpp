// The mouse as a user gives it to a running program: button, motion and wheel events go
// through the window system's queue while Application->Run() serves them, onto forms built as
// the README's first program (in code, with a camera controller) and as the demo (read from a
// form's text, its camera hanging from a dummy) build theirs. Each published mouse event of
// the viewport, of 3D objects and of 2D controls beside and over the viewport is reached that
// way, and only the one under the mouse. Each program runs in a process of its own with a
// watchdog; the child tests are disabled and run only through their parents.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/PickSubjects.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

using testkit::TStepsUntil;

// Every mouse event that reached a watched control, as "Name.Event", in order.
struct TSeen {
  std::vector<std::string> Events;

  void Watch2D(TControl* AControl) {
    const std::string n = AControl->GetName();
    AControl->OnMouseDown = [this, n](TObject*, TMouseButton, TShiftState, float, float) { Add(n, "OnMouseDown"); };
    AControl->OnMouseMove = [this, n](TObject*, TShiftState, float, float) { Add(n, "OnMouseMove"); };
    AControl->OnMouseUp = [this, n](TObject*, TMouseButton, TShiftState, float, float) { Add(n, "OnMouseUp"); };
    AControl->OnMouseWheel = [this, n](TObject*, TShiftState, int32_t, bool&) { Add(n, "OnMouseWheel"); };
    AControl->OnClick = [this, n](TObject*) { Add(n, "OnClick"); };
  }
  void Watch3D(TControl3D* AControl) {
    const std::string n = AControl->GetName();
    AControl->OnMouseDown = [this, n](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      Add(n, "OnMouseDown");
    };
    AControl->OnMouseMove = [this, n](TObject*, TShiftState, float, float, TVector3D, TVector3D) {
      Add(n, "OnMouseMove");
    };
    AControl->OnMouseUp = [this, n](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      Add(n, "OnMouseUp");
    };
  }
  void Add(const std::string& AName, const char* AEvent) { Events.push_back(AName + "." + AEvent); }
  bool Has(size_t AFrom, const std::string& AEvent) const {
    return std::find(Events.begin() + long(AFrom), Events.end(), AEvent) != Events.end();
  }
  std::string Since(size_t AFrom) const {
    std::string text;
    for (size_t i = AFrom; i < Events.size(); ++i) text += Events[i] + " ";
    return text.empty() ? "(nothing)" : text;
  }
};

// One input and what it must reach: every event of AReach, and no event of the controls named
// in AMiss.
struct TMouseCase {
  const char* What;
  std::function<void()> Give;
  std::vector<std::string> Reach;
  std::vector<std::string> Miss;
  // Checked after the events arrived; may wait (answers false until then).
  std::function<bool()> Then = nullptr;
};

// The steps that give each case's input once the previous one is through, wait for its
// events (at most 3 s) and check them; the program's first frames come first.
std::vector<TStepsUntil::TStep> CaseSteps(TSeen& ASeen, const std::function<bool()>& AReady,
                                          const std::vector<TMouseCase>& ACases) {
  std::vector<TStepsUntil::TStep> steps;
  steps.push_back({AReady, nullptr});
  auto mark = std::make_shared<size_t>(0);
  auto watch = std::make_shared<TStopwatch>(TStopwatch::StartNew());
  for (const TMouseCase& c : ACases) {
    steps.push_back({nullptr, [&ASeen, c, mark, watch] {
                       *mark = ASeen.Events.size();
                       *watch = TStopwatch::StartNew();
                       c.Give();
                     }});
    steps.push_back({[&ASeen, c, mark, watch] {
                       const bool all = std::all_of(c.Reach.begin(), c.Reach.end(),
                                                    [&](const std::string& e) { return ASeen.Has(*mark, e); });
                       return (all && (!c.Then || c.Then())) || watch->GetElapsedMilliseconds() > 3000;
                     },
                     [&ASeen, c, mark] {
                       for (const std::string& e : c.Reach)
                         EXPECT_TRUE(ASeen.Has(*mark, e)) << c.What << ": " << e << " did not run; seen: "
                                                          << ASeen.Since(*mark);
                       for (size_t i = *mark; i < ASeen.Events.size(); ++i) {
                         for (const std::string& m : c.Miss) {
                           EXPECT_NE(ASeen.Events[i].rfind(m + ".", 0), 0u)
                               << c.What << ": reached " << ASeen.Events[i] << "; seen: " << ASeen.Since(*mark);
                         }
                       }
                       if (c.Then) {
                         EXPECT_TRUE(c.Then()) << c.What;
                       }
                     }});
  }
  return steps;
}

const std::vector<std::string> KClick = {"OnMouseMove", "OnMouseDown", "OnMouseUp"};

std::vector<std::string> Of(const std::string& AName, const std::vector<std::string>& AEvents) {
  std::vector<std::string> named;
  for (const std::string& e : AEvents) named.push_back(AName + "." + e);
  return named;
}

// The middle of a 3D object's origin on the form, through the last frame's camera.
TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X, p.Y, p.Z)));
}

TPointF Middle(TControl* AControl) {
  const TRectF r = AControl->GetAbsoluteRect();
  return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
}

// The README's first program: a form made in code, a viewport aligned to the client area with
// a camera of its own, a light and a model; here also a cube with 3D mouse handlers, a camera
// controller steering the camera, a button beside the viewport and one over it.
TEST(ViewportMouseChild, DISABLED_TheFirstProgramTakesTheMouseWhereItIsGiven) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(320);
  form->SetClientHeight(240);

  auto* beside = New<TButton>(form);
  beside->SetName("Beside");
  beside->SetParent(form);
  beside->SetAlign(TAlignLayout::Right);
  beside->SetWidth(80);

  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlue);
  viewport->SetDiagnosticsActive(true);

  auto* over = New<TButton>(form);
  over->SetName("Over");
  over->SetParent(form);
  over->SetBounds(10, 10, 60, 22);

  const testkit::TCameraAndLight looking = testkit::AddCameraAndLight(form, viewport, {0, 0, -4}, {2, -3, -4});
  TQuorvelCamera* camera = looking.Camera;

  auto* model = New<TQuorvelModel>(form);
  model->SetName("Model1");
  model->SetParent(viewport);
  model->GetPosition()->SetPoint({1, 0, 0});
  model->GetRotationAngle()->SetPoint({30, 40, 0});
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  ASSERT_FALSE(model->Children().empty());

  auto* cube = New<TQuorvelCube>(form);
  cube->SetName("Cube1");
  cube->SetParent(viewport);
  cube->GetPosition()->SetPoint({-1, 0, 0});
  cube->SetWidth(0.8f);
  cube->SetHeight(0.8f);
  cube->SetDepth(0.8f);
  cube->SetHitTest(true);  // a mesh takes no hits unless asked

  TSeen seen;
  seen.Watch2D(viewport);  // before the controller takes them: they still run after its own
  seen.Watch2D(beside);
  seen.Watch2D(over);
  seen.Watch3D(cube);

  auto* controller = New<TQuorvelSmoothCameraController>(form);
  controller->SetName("Controller1");
  controller->SetParent(viewport);
  controller->SetCamera(camera);  // the camera hangs from it and looks at it
  controller->SetViewport3D(viewport);

  // The background: below the cube, left of the middle. The camera stays still until the drag
  // and the wheel, which come last.
  const TPointF background(30, 210);
  TStepsUntil steps(CaseSteps(
      seen, [&] { return viewport->GetDiagnostics().TotalFrames >= 3; },
      {
          {"a click on the cube",
           [&] {
             const TPointF p = OnForm(viewport, cube);
             testkit::MoveTo(form, p);
             testkit::ClickAt(form, p);
           },
           Of("Cube1", KClick),
           {"Viewport1", "Beside", "Over"}},
          // The rest of a press whose object went reaches nobody: the viewport below sees no up
          // or click it saw no down for.
          {"a click on the cube, which frees itself as the button goes down",
           [&] {
             const TPointF p = OnForm(viewport, cube);
             cube->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
               seen.Events.push_back("Cube1.OnMouseDown");
               Free(std::exchange(cube, nullptr));
             };
             testkit::ClickAt(form, p);
           },
           {"Cube1.OnMouseDown"},
           {"Viewport1", "Beside", "Over"},
           [&] { return cube == nullptr; }},
          {"a click on the viewport's background", [&] { testkit::ClickAt(form, background); },
           Of("Viewport1", {"OnMouseDown", "OnMouseUp", "OnClick"}),
           {"Cube1", "Beside", "Over"}},
          {"a click and the wheel on the button beside the viewport",
           [&] {
             testkit::MoveTo(form, Middle(beside));
             testkit::ClickOn(beside);
             testkit::WheelAt(form, Middle(beside), -1);
           },
           Of("Beside", {"OnMouseMove", "OnMouseDown", "OnMouseUp", "OnClick", "OnMouseWheel"}),
           {"Viewport1", "Cube1", "Over"}},
          {"a click and the wheel on the button over the viewport",
           [&] {
             testkit::MoveTo(form, Middle(over));
             testkit::ClickOn(over);
             testkit::WheelAt(form, Middle(over), -1);
           },
           Of("Over", {"OnMouseMove", "OnMouseDown", "OnMouseUp", "OnClick", "OnMouseWheel"}),
           {"Viewport1", "Cube1", "Beside"}},
          {"a left drag on the viewport's background",
           [&] { testkit::DragOn(form, background, {background.X + 40, background.Y - 10}, SDL_BUTTON_LEFT); },
           Of("Viewport1", {"OnMouseDown", "OnMouseMove", "OnMouseUp"}),
           {"Cube1", "Beside", "Over"},
           // The controller turns with the drag (its timer steps the impulse).
           [&] { return controller->GetRotationAngle()->GetY() != 0; }},
          {"the wheel on the viewport's background", [&] { testkit::WheelAt(form, background, 1); },
           Of("Viewport1", {"OnMouseWheel"}),
           {"Cube1", "Beside", "Over"},
           // The camera comes nearer.
           [&] { return camera->GetPosition()->GetZ() > -4; }},
      }));
  Application->Run();
  EXPECT_TRUE(steps.Done());
}

// The demo's road: the form read from its text, the viewport aligned to the client area, the
// camera hanging from a dummy it looks at, a floor that takes no hits; here also a cube with
// 3D mouse handlers and a button over the viewport.
const char* const KDemoLikeForm = R"(object Form1: TForm
  ClientHeight = 240
  ClientWidth = 320
  object QuorvelViewport1: TQuorvelViewport
    Align = Client
    Camera = QuorvelCamera1
    Color = claBlack
    UsingDesignCamera = False
    DiagnosticsActive = True
    object QuorvelLight1: TQuorvelLight
      LightType = Point
      Position.Y = -10.000000000000000000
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
    object QuorvelPlane1: TQuorvelPlane
      HitTest = False
      RotationAngle.X = 270.000000000000000000
      Width = 100.000000000000000000
      Height = 100.000000000000000000
    end
    object QuorvelCube1: TQuorvelCube
      HitTest = True
      Position.X = 3.000000000000000000
      Position.Y = -1.000000000000000000
    end
  end
  object Over: TButton
    Position.X = 10.000000000000000000
    Position.Y = 10.000000000000000000
    Size.Width = 60.000000000000000000
    Size.Height = 22.000000000000000000
  end
end
)";

TEST(ViewportMouseChild, DISABLED_TheDemosFormTakesTheMouseWhereItIsGiven) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  ReadComponentResource(form, KDemoLikeForm);
  auto* viewport = dynamic_cast<TQuorvelViewport*>(form->FindComponent("QuorvelViewport1"));
  auto* cube = dynamic_cast<TQuorvelCube*>(form->FindComponent("QuorvelCube1"));
  auto* over = dynamic_cast<TButton*>(form->FindComponent("Over"));
  ASSERT_TRUE(viewport && cube && over);
  ASSERT_NE(viewport->GetCurrentCamera(), viewport->GetDesignCamera());
  TSeen seen;
  seen.Watch2D(viewport);
  seen.Watch2D(over);
  seen.Watch3D(cube);
  // The floor in front of the camera, off the cube: the floor takes no hits.
  const TPointF floor(40, 220);
  TStepsUntil steps(CaseSteps(
      seen, [&] { return viewport->GetDiagnostics().TotalFrames >= 3; },
      {
          {"a left drag on the floor",
           [&] { testkit::DragOn(form, floor, {floor.X + 30, floor.Y - 10}, SDL_BUTTON_LEFT); },
           Of("QuorvelViewport1", {"OnMouseDown", "OnMouseMove", "OnMouseUp"}),
           {"QuorvelCube1", "Over"}},
          {"a click on the sky", [&] { testkit::ClickAt(form, {160, 60}); },
           Of("QuorvelViewport1", {"OnMouseDown", "OnMouseUp", "OnClick"}),
           {"QuorvelCube1", "Over"}},
          {"the wheel on the viewport", [&] { testkit::WheelAt(form, {160, 60}, 1); },
           Of("QuorvelViewport1", {"OnMouseWheel"}),
           {"QuorvelCube1", "Over"}},
          {"a right click on the cube",
           [&] {
             const TPointF p = OnForm(viewport, cube);
             testkit::MoveTo(form, p);
             testkit::DragOn(form, p, p, SDL_BUTTON_RIGHT, 1);
           },
           Of("QuorvelCube1", KClick),
           {"QuorvelViewport1", "Over"}},
          {"a click on the button over the viewport",
           [&] {
             testkit::MoveTo(form, Middle(over));
             testkit::ClickOn(over);
           },
           Of("Over", {"OnMouseMove", "OnMouseDown", "OnMouseUp", "OnClick"}),
           {"QuorvelViewport1", "QuorvelCube1"}},
      }));
  Application->Run();
  EXPECT_TRUE(steps.Done());
}

// A click the user gives as the program starts reaches the cube under it though no frame has
// been drawn yet (a slow first frame, as one with global illumination on a software
// rasteriser, keeps it waiting in the queue that long); so does the same click once frames are
// drawn. Its point comes from WorldToScreen, which answers from the camera as it is now.
TEST(ViewportMouseChild, DISABLED_AClickBeforeTheFirstFrameReachesTheCubeUnderIt) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(240);
  form->SetClientHeight(200);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetDiagnosticsActive(true);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -5}, {2, -3, -4});
  auto* cube = New<TQuorvelCube>(form);
  cube->SetName("Cube1");
  cube->SetParent(viewport);
  cube->GetPosition()->SetPoint({1, 0.5f, 0});
  cube->SetHitTest(true);

  TSeen seen;
  seen.Watch2D(viewport);
  seen.Watch3D(cube);
  std::vector<int64_t> framesAtDown;
  cube->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
    seen.Add("Cube1", "OnMouseDown");
    framesAtDown.push_back(viewport->GetDiagnostics().TotalFrames);
  };
  testkit::ClickAt(form, OnForm(viewport, cube));

  const TStopwatch watch = TStopwatch::StartNew();
  std::vector<TStepsUntil::TStep> steps = CaseSteps(
      seen, [&] { return viewport->GetDiagnostics().TotalFrames >= 3; },
      {{"a click on the cube once frames are drawn", [&] { testkit::ClickAt(form, OnForm(viewport, cube)); },
        {"Cube1.OnMouseDown", "Cube1.OnMouseUp"},
        {"Viewport1"}}});
  steps.insert(steps.begin(),
               {[&] { return seen.Has(0, "Cube1.OnMouseUp") || watch.GetElapsedMilliseconds() > 3000; },
                [&] {
                  EXPECT_TRUE(seen.Has(0, "Cube1.OnMouseDown") && seen.Has(0, "Cube1.OnMouseUp"))
                      << "the click before the first frame; seen: " << seen.Since(0);
                  for (const std::string& e : seen.Events)
                    EXPECT_NE(e.rfind("Viewport1.", 0), 0u) << "the click before the first frame; seen: "
                                                            << seen.Since(0);
                  ASSERT_FALSE(framesAtDown.empty());
                  EXPECT_EQ(framesAtDown[0], 0) << "the press came after a frame: the case is not tried";
                }});
  TStepsUntil run(std::move(steps));
  Application->Run();
  EXPECT_TRUE(run.Done());
  EXPECT_EQ(framesAtDown.size(), 2u);
}

// The README's promise for models: a model read from box.obj by its Source, from the engine's
// model file, from a package, and a copy of one, each with HitTest on and mouse handlers, take a
// click on their middle as the cube beside them does; a mesh of one model with HitTest and
// handlers of its own takes the click before its model; a model whose meshes take hits too
// (SetHitTestValue) still takes it itself.
TEST(ViewportMouseChild, DISABLED_ModelsFromFilesTakeTheClicksGivenOnThem) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(400);
  form->SetClientHeight(200);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetDiagnosticsActive(true);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -6}, {2, -3, -4});
  testkit::TPickSubjects subjects(form);

  TSeen seen;
  seen.Watch2D(viewport);
  std::vector<std::string> names;
  std::vector<TControl3D*> objects;
  const std::vector<testkit::TPickKind>& kinds = testkit::PickKinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    TControl3D* object = subjects.Make(kinds[i], form, viewport);
    object->SetName(std::string("Object").append(std::to_string(i)));
    object->GetPosition()->SetX(1.6f * (float(i) - float(kinds.size() - 1) / 2));
    object->GetRotationAngle()->SetPoint({30, 40, 0});
    object->SetHitTest(true);
    seen.Watch3D(object);
    names.push_back(object->GetName());
    objects.push_back(object);
  }
  // The model from the package once more, above the others: its mesh takes hits and has
  // handlers of its own.
  auto* partly = dynamic_cast<TQuorvelModel*>(subjects.Make(testkit::TPickKind::Package, form, viewport));
  ASSERT_NE(partly, nullptr);
  partly->SetName("Partly");
  partly->GetPosition()->SetPoint({-1.6f, -1.6f, 0});
  partly->SetHitTest(true);
  seen.Watch3D(partly);
  TQuorvelMesh* part = partly->GetMeshes().front();
  part->SetName("Part");
  part->SetHitTest(true);
  seen.Watch3D(part);
  // And the model from box.obj once more: its meshes take hits, without handlers of their own.
  auto* whole = dynamic_cast<TQuorvelModel*>(subjects.Make(testkit::TPickKind::ObjFile, form, viewport));
  ASSERT_NE(whole, nullptr);
  whole->SetName("Whole");
  whole->GetPosition()->SetPoint({1.6f, -1.6f, 0});
  whole->SetHitTestValue(true);
  seen.Watch3D(whole);

  std::vector<std::string> everyone = names;
  for (const char* n : {"Partly", "Part", "Whole"}) everyone.push_back(n);
  auto others = [&](const std::string& AName) {
    std::vector<std::string> miss{"Viewport1"};
    for (const std::string& n : everyone)
      if (n != AName) miss.push_back(n);
    return miss;
  };
  std::vector<TMouseCase> cases;
  for (size_t i = 0; i < objects.size(); ++i) {
    TControl3D* object = objects[i];
    cases.push_back({testkit::KindName(kinds[i]),
                     [&form, &viewport, object] {
                       const TPointF p = OnForm(viewport, object);
                       testkit::MoveTo(form, p);
                       testkit::ClickAt(form, p);
                     },
                     Of(names[i], KClick), others(names[i])});
  }
  cases.push_back({"a mesh with HitTest and handlers of its own",
                   [&] {
                     const TPointF p = OnForm(viewport, partly);
                     testkit::MoveTo(form, p);
                     testkit::ClickAt(form, p);
                   },
                   Of("Part", KClick), others("Part")});
  cases.push_back({"a model whose meshes take hits without handlers",
                   [&] {
                     const TPointF p = OnForm(viewport, whole);
                     testkit::MoveTo(form, p);
                     testkit::ClickAt(form, p);
                   },
                   Of("Whole", KClick), others("Whole")});
  cases.push_back({"a click on the background", [&] { testkit::ClickAt(form, {10, 10}); },
                   Of("Viewport1", {"OnMouseDown", "OnMouseUp", "OnClick"}), everyone});
  TStepsUntil steps(CaseSteps(seen, [&] { return viewport->GetDiagnostics().TotalFrames >= 3; }, cases));
  Application->Run();
  EXPECT_TRUE(steps.Done());
}

// A model answers where it is drawn, not where its definition put it: a skinned strip whose
// animation moved its top three units aside takes the click on its top where it is drawn, and
// the place its top had in its bind pose, empty now, is the viewport's; so does a strip showing
// that pose from a baked frame. A second instance of a
// cube and of a model's mesh takes the clicks on it as the first does. ObjectAtPoint and
// RayCastIntersect give the same answers.
TEST(ViewportMouseChild, DISABLED_ObjectsTakeTheClicksWhereTheyAreDrawn) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(400);
  form->SetClientHeight(200);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetDiagnosticsActive(true);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -8}, {2, -3, -4});
  testkit::TPickSubjects subjects(form);

  TSeen seen;
  seen.Watch2D(viewport);
  auto watch = [&](TControl3D* AObject, const char* AName, const TPoint3D& AAt) {
    AObject->SetName(AName);
    AObject->SetHitTest(true);
    AObject->GetPosition()->SetPoint(AAt);
    seen.Watch3D(AObject);
    const std::string name = AName;
    AObject->OnClick = [&seen, name](TObject*) { seen.Add(name, "OnClick"); };
  };
  // The strip (x -1..1, y 0..3 in its bind pose) at its own size; its top drawn at x 2..4.
  auto* strip = dynamic_cast<TQuorvelModel*>(subjects.Make(testkit::TPickKind::Skinned, form, viewport));
  ASSERT_NE(strip, nullptr);
  strip->GetScale()->SetPoint({1, 1, 1});
  watch(strip, "Strip", {-2.5f, -1, 0});
  // The baked one at half size below it: bind pose x -1.5..-0.5, y -3..-1.5; its top drawn at
  // x 0..1.
  auto* baked = dynamic_cast<TQuorvelModel*>(subjects.Make(testkit::TPickKind::Baked, form, viewport));
  ASSERT_NE(baked, nullptr);
  baked->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
  watch(baked, "Baked", {-1, -3, 0});
  auto* cube = dynamic_cast<TQuorvelMesh*>(subjects.Make(testkit::TPickKind::CubeInstance, form, viewport));
  ASSERT_NE(cube, nullptr);
  watch(cube, "Cube", {3, -1.5f, 0});
  auto* model = dynamic_cast<TQuorvelModel*>(subjects.Make(testkit::TPickKind::ModelInstance, form, viewport));
  ASSERT_NE(model, nullptr);
  watch(model, "Model", {-5, -1.5f, 0});
  // The second instances, at places of their own in the scene.
  const TMatrix3D cubeSecond = TMatrix3D::CreateTranslation({4.5f, 1.5f, 0});
  cube->SetInstance(1, cubeSecond);
  const TMatrix3D modelSecond = TMatrix3D::CreateTranslation({-5, 1.5f, 0});
  testkit::TPickSubjects::DrawingMesh(model)->SetInstance(1, modelSecond);

  const auto at = [viewport](const TPoint3D& AWorld) { return viewport->LocalToScreen(viewport->WorldToScreen(AWorld)); };
  const auto onStrip = [strip](const TPoint3D& ALocal) { return strip->LocalToAbsolute(ALocal); };
  const auto onBaked = [baked](const TPoint3D& ALocal) { return baked->LocalToAbsolute(ALocal); };
  struct TWhere {
    const char* What;
    std::function<TPoint3D()> Point;
    TControl3D* Answers;  // null: the viewport
    std::string Name;
  };
  const TWhere places[] = {
      {"the strip's top where it is drawn", [&] { return onStrip({3, 2.8f, 0}); }, strip, "Strip"},
      {"the place of the strip's top in its bind pose, empty now", [&] { return onStrip({0, 2.8f, 0}); }, nullptr,
       "Viewport1"},
      {"the strip's foot, which did not move", [&] { return onStrip({0, 0.5f, 0}); }, strip, "Strip"},
      {"the baked strip's top where its frame draws it", [&] { return onBaked({3, 2.8f, 0}); }, baked, "Baked"},
      {"the place of the baked strip's top in its bind pose, empty now", [&] { return onBaked({0, 2.8f, 0}); },
       nullptr, "Viewport1"},
      {"the cube's second instance", [&] { return TPoint3D(4.5f, 1.5f, 0); }, cube, "Cube"},
      {"the second instance of the model's mesh", [&] { return TPoint3D(-5, 1.5f, 0); }, model, "Model"},
      {"the model's first instance", [&] { return TPoint3D(-5, -1.5f, 0); }, model, "Model"},
  };
  const std::vector<std::string> everyone = {"Viewport1", "Strip", "Baked", "Cube", "Model"};
  std::vector<TMouseCase> cases;
  for (const TWhere& w : places) {
    std::vector<std::string> miss;
    for (const std::string& n : everyone)
      if (n != w.Name) miss.push_back(n);
    cases.push_back({w.What,
                     [&form, at, w] {
                       const TPointF p = at(w.Point());
                       testkit::MoveTo(form, p);
                       testkit::ClickAt(form, p);
                     },
                     Of(w.Name, {"OnMouseDown", "OnMouseUp", "OnClick"}),
                     miss,
                     [viewport, at, w] {
                       const TPointF p = at(w.Point());
                       IControl* clicked = viewport->ObjectAtPoint(p);
                       TFwObject* want = w.Answers ? static_cast<TFwObject*>(w.Answers) : viewport;
                       return clicked && clicked->GetObject() == want && viewport->RayCastIntersect(p) == w.Answers;
                     }});
  }
  TStepsUntil steps(CaseSteps(seen, [&] { return viewport->GetDiagnostics().TotalFrames >= 3; }, cases));
  Application->Run();
  EXPECT_TRUE(steps.Done());
}

TEST(ViewportMouse, TheFirstProgramTakesTheMouseWhereItIsGiven) {
  testkit::ExpectRunsAsAProgram("ViewportMouseChild.DISABLED_TheFirstProgramTakesTheMouseWhereItIsGiven", 60);
}

TEST(ViewportMouse, TheDemosFormTakesTheMouseWhereItIsGiven) {
  testkit::ExpectRunsAsAProgram("ViewportMouseChild.DISABLED_TheDemosFormTakesTheMouseWhereItIsGiven", 60);
}


TEST(ViewportMouse, AClickBeforeTheFirstFrameReachesTheCubeUnderIt) {
  testkit::ExpectRunsAsAProgram("ViewportMouseChild.DISABLED_AClickBeforeTheFirstFrameReachesTheCubeUnderIt", 60);
}

TEST(ViewportMouse, ObjectsTakeTheClicksWhereTheyAreDrawn) {
  testkit::ExpectRunsAsAProgram("ViewportMouseChild.DISABLED_ObjectsTakeTheClicksWhereTheyAreDrawn", 90);
}

TEST(ViewportMouse, ModelsFromFilesTakeTheClicksGivenOnThem) {
  testkit::ExpectRunsAsAProgram("ViewportMouseChild.DISABLED_ModelsFromFilesTakeTheClicksGivenOnThem", 90);
}

}  // namespace
}  // namespace quorvel
