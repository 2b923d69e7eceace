// Edit mode, its overlay, the viewport's hit test and picking: ObjectAtPoint, FindTarget and
// RayCastIntersect over real frames on llvmpipe.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Light.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Group.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "tests/scene/PickSubjects.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::PixelOf;
using testkit::TViewportTest;

using ViewportEdit = TViewportTest;

TEST_F(ViewportEdit, EditModeSwitchesTheDesignCameraInAndRestoresWhatItStored) {
  auto* cam = New<TQuorvelCamera>(Form.get());
  cam->SetParent(Viewport);
  Viewport->SetCamera(cam);
  Viewport->SetUsingDesignCamera(false);
  Viewport->SetFrustumCulling(true);
  TQuorvelSmoothCameraController* target = Viewport->GetDesignCameraController();
  struct Case {
    const char* action;
    void (*apply)(TQuorvelViewport*);
    bool edit, designCamera, culling, locked, steering;
  };
  const Case cases[] = {
      {"toggle on", [](TQuorvelViewport* v) { v->ToggleEditMode(); }, true, true, false, false, true},
      // Not ignored: the stored values come back while the mode stays on.
      {"True again", [](TQuorvelViewport* v) { v->SetEditMode(true); }, true, false, true, false, false},
      {"False", [](TQuorvelViewport* v) { v->SetEditMode(false); }, false, false, true, true, false},
      {"toggle on", [](TQuorvelViewport* v) { v->ToggleEditMode(); }, true, true, false, false, true},
      {"toggle off", [](TQuorvelViewport* v) { v->ToggleEditMode(); }, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    c.apply(Viewport);
    EXPECT_EQ(Viewport->GetEditMode(), c.edit) << c.action;
    EXPECT_EQ(Viewport->IsUsingDesignCamera(), c.designCamera) << c.action;
    EXPECT_EQ(Viewport->GetCurrentCamera(), c.designCamera ? Viewport->GetDesignCamera() : cam) << c.action;
    EXPECT_EQ(Viewport->GetFrustumCulling(), c.culling) << c.action;
    for (TControl3D* o : {static_cast<TControl3D*>(target), static_cast<TControl3D*>(Viewport->GetDesignCamera())}) {
      EXPECT_EQ(o->GetLocked(), c.locked) << c.action;
      EXPECT_EQ(o->GetDesignLocked(), c.locked) << c.action;
    }
    EXPECT_EQ(target->GetViewport3D(), c.steering ? Viewport : nullptr) << c.action;
    EXPECT_TRUE(target->GetEnabled()) << c.action;
  }
}

TEST_F(ViewportEdit, DesignPositionAndRotationSteerTheTarget) {
  TQuorvelSmoothCameraController* target = Viewport->GetDesignCameraController();
  Viewport->GetDesignPosition()->SetPoint({1, 2, 3});
  EXPECT_EQ(target->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
  // One axis sets only that angle of the target; the whole point starts from no rotation.
  target->GetRotationAngle()->SetX(30);
  Viewport->GetDesignRotationAngle()->SetY(45);
  EXPECT_EQ(target->GetRotationAngle()->GetPoint(), TPoint3D(30, 45, 0));
  Viewport->GetDesignRotationAngle()->SetPoint({0, 90, 0});
  EXPECT_EQ(target->GetRotationAngle()->GetPoint(), TPoint3D(0, 90, 0));
  const TVector3D dir = target->GetAbsoluteDirection();
  EXPECT_NEAR(std::fabs(dir.X), 1, 1e-5) << "turned 90° about Y from no rotation, not from (30, 45, 0)";
}

// The edit overlay on a black frame: a yellow frame three pixels wide and the design camera's
// place in white, as the same drawing on a bitmap gives it.
TEST_F(ViewportEdit, TheOverlayFramesTheViewAndShowsTheDesignCamera) {
  constexpr int32_t w = 420, h = 40;
  Form->SetClientWidth(w);
  Form->SetClientHeight(h);
  Viewport->SetColor(claBlack);
  Viewport->SetEditMode(true);
  Viewport->ResetDesignCamera();
  Form->GetWindowCanvas()->Fill().Color = claWhite;
  Tick();
  Application->ProcessMessages();
  TOwned<TBitmap> window(New<TBitmap>());
  ASSERT_TRUE(Form->GetWindowCanvas()->ReadWindowPixels(window.get()));
  ASSERT_EQ(window->GetWidth(), w);

  struct Probe {
    int x, y;
    bool yellow;
  };
  const Probe frame[] = {{0, h - 4, true},      {2, h - 4, true},      {3, h - 4, false},
                         {w - 1, h / 2, true},  {w - 3, h / 2, true},  {w - 4, h / 2, false},
                         {w / 2, 0, true},      {w / 2, 2, true},      {w / 2, 3, false},
                         {w / 2, h - 3, true},  {w / 2, h - 4, false}, {0, 0, true}};
  // (The text starts at the left edge: the left side is probed below it.)
  for (const Probe& p : frame)
    EXPECT_EQ(PixelOf(window.get(), p.x, p.y) == claYellow, p.yellow) << p.x << "," << p.y;

  auto expected = [&](const std::string& text) {
    TOwned<TBitmap> b(New<TBitmap>());
    b->SetSize(w, h);
    TBitmapCanvas canvas(b.get());
    EXPECT_TRUE(canvas.BeginScene());
    canvas.Clear(claBlack);
    canvas.DrawRect(TRectF(1.5f, 1.5f, w - 1.5f, h - 1.5f), 0, 0, AllCorners(), 1, TCanvasBrush{claYellow, 3});
    canvas.Fill().Color = claWhite;
    canvas.FillText(TRectF(0, 0, w, h), text, true, 0.5f, {}, TTextAlign::Leading, TTextAlign::Center);
    canvas.EndScene();
    int differing = 0, lit = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!NearColor(PixelOf(b.get(), x, y), PixelOf(window.get(), x, y), 1)) ++differing;
        if (x > 3 && y > 3 && x < w - 4 && y < h - 4 && PixelOf(b.get(), x, y) != claBlack) ++lit;
      }
    EXPECT_GT(lit, 100) << "the text draws";
    return differing;
  };
  EXPECT_EQ(expected("Pos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)"), 0);
  EXPECT_GT(expected("Pos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 1.00)"), 0) << "the probe tells texts apart";
}

TEST_F(ViewportEdit, NoHitsInEditModeNorUnderLeftAltInTheDesigner) {
  const TPointF centre = Viewport->LocalToScreen(TPointF(W / 2.0f, H / 2.0f));
  struct Case {
    const char* what;
    bool designing, edit;
    SDL_Keymod mod;
    bool hit;
  };
  const Case cases[] = {
      {"running", false, false, KMOD_NONE, true},
      {"edit mode", false, true, KMOD_NONE, false},
      {"left Alt while running", false, false, KMOD_LALT, true},
      {"designing", true, false, KMOD_NONE, true},
      {"left Alt while designing", true, false, KMOD_LALT, false},
      {"right Alt while designing", true, false, KMOD_RALT, true},
  };
  for (const Case& c : cases) {
    Viewport->SetDesigning(c.designing);
    if (c.edit) Viewport->SetEditMode(true);
    SDL_SetModState(c.mod);
    IControl* hit = Viewport->ObjectAtPoint(centre);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(hit, c.hit ? static_cast<IControl*>(Viewport) : nullptr) << c.what;
    if (c.edit) Viewport->SetEditMode(false);
  }
  Viewport->SetDesigning(false);
}

// ---- picking -----------------------------------------------------------------------------------

class ViewportPick : public TViewportTest {
protected:
  // Three cubes of size 2 along the design camera's view, their front faces at z -2, -1 and 0:
  // all three lie under the centre pixel.
  std::array<testkit::TFilledCube*, 3> AddCubes(const std::array<int, 3>& AOrder) {
    std::array<testkit::TFilledCube*, 3> cubes{};
    for (int i : AOrder) {
      cubes[i] = AddCube(claRed);
      cubes[i]->SetName("Cube" + std::to_string(i));
      cubes[i]->GetPosition()->SetZ(float(i) - 1);
      cubes[i]->OnMouseMove = [this, i](TObject*, TShiftState, float, float, TVector3D, TVector3D dir) {
        Moves.push_back(i);
        LastDir = dir;
      };
    }
    return cubes;
  }
  TPointF Centre() const { return Viewport->LocalToScreen(TPointF(W / 2.0f, H / 2.0f)); }
  static TFwObject* ObjectOf(IControl* c) { return c ? c->GetObject() : nullptr; }

  std::vector<int> Moves;
  TVector3D LastDir;
};

TEST_F(ViewportPick, TheNearestOfThreeOverlappingCubesAnswersInEveryOrder) {
  std::array<int, 3> order{0, 1, 2};
  do {
    auto cubes = AddCubes(order);
    Tick();
    const std::string o = std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), cubes[0]) << o;
    EXPECT_EQ(ObjectOf(Viewport->FindTarget(Centre(), TDragObject{})), cubes[0]) << o;
    Moves.clear();
    EXPECT_EQ(Viewport->RayCastIntersect(Centre()), cubes[0]) << o;
    EXPECT_EQ(Moves, std::vector<int>{0}) << o << ": only the nearest gets OnMouseMove";
    EXPECT_NEAR(LastDir.Z, 1, 0.05) << o;
    // Without 3D mouse events the nearest is passed over by the ray cast only.
    cubes[0]->OnMouseMove = nullptr;
    EXPECT_EQ(Viewport->RayCastIntersect(Centre()), cubes[1]) << o;
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), cubes[0]) << o;
    // Off the cubes: the viewport itself, and no ray-cast hit.
    const TPointF corner = Viewport->LocalToScreen(TPointF(1, 1));
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(corner)), Viewport) << o;
    EXPECT_EQ(Viewport->RayCastIntersect(corner), nullptr) << o;
    for (auto* c : cubes) Free(c);
  } while (std::next_permutation(order.begin(), order.end()));
  // Off the viewport: nothing.
  EXPECT_EQ(Viewport->ObjectAtPoint(TPointF(W + 5, H + 5)), nullptr);
  EXPECT_EQ(Viewport->FindTarget(TPointF(W + 5, H + 5), TDragObject{}), nullptr);
}

TEST_F(ViewportPick, RayCastPassesOverHiddenObjectsAndThoseTakingNoHits) {
  auto cubes = AddCubes({0, 1, 2});
  Tick();
  cubes[0]->SetVisible(false);
  cubes[1]->SetHitTest(false);
  EXPECT_EQ(Viewport->RayCastIntersect(Centre()), cubes[2]);
  cubes[2]->SetHitTest(false);
  Moves.clear();
  EXPECT_EQ(Viewport->RayCastIntersect(Centre()), nullptr);
  EXPECT_TRUE(Moves.empty());
}

TEST_F(ViewportPick, InTheDesignerAModelsMeshAnswersTheModel) {
  auto* model = New<TQuorvelModel>(Form.get());
  model->SetParent(Viewport);
  // A square facing the camera, as the part of a loaded model.
  auto* part = New<TQuorvelMesh>(Form.get());
  part->SetParent(model);
  TVertexBuffer* vb = part->GetMeshData()->GetVertexBuffer();
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  vb->SetLength(4);
  for (int i = 0; i < 4; ++i) vb->SetVertices(i, corners[i]);
  TIndexBuffer* ib = part->GetMeshData()->GetIndexBuffer();
  const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  ib->SetLength(6);
  for (int i = 0; i < 6; ++i) ib->SetIndices(i, indices[i]);
  part->SetHitTest(true);  // meshes take no hits by default at run time
  Tick();
  EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), part) << "at run time the part itself";
  Viewport->SetDesigning(true);
  Tick();
  EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), model);
  EXPECT_EQ(ObjectOf(Viewport->FindTarget(Centre(), TDragObject{})), model);
  Viewport->SetDesigning(false);
}

// A camera draws nothing at run time, and every pick ray of the view that looks through it
// starts inside its size box: it never answers that view, nor any view at run time. In the
// designer the view looks through the design camera, and a scene camera in sight is picked as
// the object it is there.
TEST_F(ViewportPick, TheCameraAViewLooksThroughNeverAnswersItsPicks) {
  auto* camera = New<TQuorvelCamera>(Form.get());
  camera->SetName("Camera1");
  camera->SetParent(Viewport);
  camera->GetPosition()->SetPoint({0, 0, -4});
  Viewport->SetCamera(camera);
  Viewport->SetUsingDesignCamera(false);
  auto* other = New<TQuorvelCamera>(Form.get());  // in sight of both cameras
  other->SetName("Camera2");
  other->SetParent(Viewport);
  other->GetPosition()->SetPoint({0, 0, 0});
  struct Case {
    const char* what;
    bool designing;
    TCamera* hidden;     // made invisible for the case
    TFwObject* answers;  // at the centre
  };
  const Case cases[] = {
      // A camera draws only in the designer: at run time the one in sight is passed over too.
      {"running: neither camera answers, the viewport does", false, nullptr, Viewport},
      {"running, nothing else in sight: the viewport", false, other, Viewport},
      {"designing: the scene camera in sight of the design camera", true, other, camera},
  };
  for (const Case& c : cases) {
    Form->SetDesigning(c.designing);  // the designer's form: every component of it designs
    if (c.hidden) c.hidden->SetVisible(false);
    Tick();
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), c.answers) << c.what;
    EXPECT_EQ(ObjectOf(Viewport->FindTarget(Centre(), TDragObject{})), c.answers) << c.what;
    if (c.hidden) c.hidden->SetVisible(true);
  }
  Form->SetDesigning(false);
}

// WorldToScreen answers viewport-local points from the camera as it is now: the same before
// the first frame as after it, and after the camera moved with no frame between; a small cube
// at each answered point (made a form point by LocalToScreen) is what the pick finds there.
TEST_F(ViewportPick, WorldToScreenAnswersTheSamePointBeforeAndAfterFrames) {
  Form->SetClientWidth(2 * W);  // a viewport that is not square, not at the form's origin
  Viewport->SetAlign(TAlignLayout::None);
  Viewport->SetBounds(10, 6, 2 * W - 20, H - 8);
  auto* camera = New<TQuorvelCamera>(Form.get());
  camera->SetParent(Viewport);
  camera->GetPosition()->SetPoint({0, 0, -8});
  Viewport->SetCamera(camera);
  Viewport->SetUsingDesignCamera(false);
  const TPoint3D points[] = {{0, 0, 0}, {2.5f, 0, 0}, {-1.5f, 1, 0}, {1, -0.8f, 2}};
  std::vector<TPointF> before;
  for (const TPoint3D& p : points) before.push_back(Viewport->WorldToScreen(p));
  Tick();
  for (size_t i = 0; i < std::size(points); ++i) {
    const TPointF after = Viewport->WorldToScreen(points[i]);
    EXPECT_NEAR(before[i].X, after.X, 0.01) << i;
    EXPECT_NEAR(before[i].Y, after.Y, 0.01) << i;
  }
  EXPECT_NEAR(Viewport->WorldToScreen({0, 0, 0}).X, Viewport->GetWidth() / 2, 0.01) << "viewport-local";
  EXPECT_NEAR(Viewport->WorldToScreen({0, 0, 0}).Y, Viewport->GetHeight() / 2, 0.01) << "viewport-local";
  camera->GetPosition()->SetPoint({1, 0, -6});  // no frame yet
  std::vector<TPointF> moved;
  for (const TPoint3D& p : points) moved.push_back(Viewport->WorldToScreen(p));
  Tick();
  for (size_t i = 0; i < std::size(points); ++i) {
    const TPointF after = Viewport->WorldToScreen(points[i]);
    EXPECT_NEAR(moved[i].X, after.X, 0.01) << "moved camera, " << i;
    EXPECT_NEAR(moved[i].Y, after.Y, 0.01) << "moved camera, " << i;
    auto* cube = AddCube(claRed, 0.3f);
    cube->GetPosition()->SetPoint(points[i]);
    Tick();
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Viewport->LocalToScreen(after))), cube) << i;
    Free(cube);
  }
}

// A pick reads the camera, the viewport's size and the objects as they are now, as the next
// frame will draw them: a click that comes before the first frame (a slow first frame makes
// that easy) or after the camera moved with no frame since reaches what lies there. Each cube's
// point is where WorldToScreen (itself answering from the camera now) puts it.
TEST_F(ViewportPick, PicksFollowTheSceneAsItIsNowWithOrWithoutAFrame) {
  Form->SetClientWidth(2 * W);  // not square
  auto* camera = New<TQuorvelCamera>(Form.get());
  camera->SetParent(Viewport);
  camera->GetPosition()->SetPoint({0, 0, -8});
  Viewport->SetCamera(camera);
  Viewport->SetUsingDesignCamera(false);
  testkit::TFilledCube* left = AddCube(claRed, 1);
  left->GetPosition()->SetX(-2);
  testkit::TFilledCube* right = AddCube(claRed, 1);
  right->GetPosition()->SetX(2);
  // Behind the camera at first, outside what the first frame looked at.
  testkit::TFilledCube* behind = AddCube(claRed, 1);
  behind->GetPosition()->SetZ(-20);
  // Below a dummy, which takes no part in picks: a frame's list holds the cube itself.
  auto* holder = New<TDummy>(Form.get());
  holder->SetParent(Viewport);
  holder->GetPosition()->SetY(1.5f);
  auto* inner = New<testkit::TFilledCube>(Form.get());
  inner->SetParent(holder);
  for (auto* c : {left, right, behind, inner})
    c->OnMouseMove = [this](TObject*, TShiftState, float, float, TVector3D, TVector3D dir) { LastDir = dir; };

  struct Case {
    const char* what;
    std::function<void()> change;
    bool frame;
    std::vector<testkit::TFilledCube*> shown;
    TPoint3D empty;  // a point between them, in sight
  };
  const Case cases[] = {
      {"before the first frame", [] {}, false, {left, right, inner}, {0, 0, 0}},
      {"after a frame", [] {}, true, {left, right, inner}, {0, 0, 0}},
      {"the camera moved, no frame since", [&] { camera->GetPosition()->SetPoint({0.5f, 0.5f, -7}); }, false,
       {left, right, inner}, {0, 0, 0}},
      {"the viewport resized, no frame since", [&] { Form->SetClientWidth(W); }, false, {left, right}, {0, 0, 0}},
      {"looking through the design camera, no frame since", [&] { Viewport->SetUsingDesignCamera(true); }, false,
       {left, right}, {0, 0, 0}},
      {"the camera turned to what lay behind it, no frame since",
       [&] {
         Viewport->SetUsingDesignCamera(false);
         camera->GetPosition()->SetPoint({0, 0, -8});
         camera->GetRotationAngle()->SetY(180);
       },
       false, {behind}, {2, 0, -20}},
      {"a cube moved into sight, no frame since",
       [&] { right->GetPosition()->SetPoint({-2, 0, -20}); },
       false, {behind, right}, {2, 0, -20}},
  };
  for (const Case& c : cases) {
    c.change();
    if (c.frame) Tick();
    const TVector3D eye = Viewport->GetCurrentCamera()->GetAbsolutePosition();
    for (testkit::TFilledCube* cube : c.shown) {
      const TPoint3D at(cube->GetAbsolutePosition());
      const std::string what = std::string(c.what) + ", cube at " + std::to_string(at.X) + "," +
                               std::to_string(at.Y) + "," + std::to_string(at.Z);
      const TPointF p = Viewport->LocalToScreen(Viewport->WorldToScreen(at));
      EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(p)), cube) << what;
      EXPECT_EQ(ObjectOf(Viewport->FindTarget(p, TDragObject{})), cube) << what;
      LastDir = {};
      EXPECT_EQ(Viewport->RayCastIntersect(p), cube) << what;
      const TPoint3D toCube = (at - TPoint3D(eye.X, eye.Y, eye.Z)).Normalize();
      EXPECT_NEAR(LastDir.X, toCube.X, 0.02) << what << ": the ray given to OnMouseMove";
      EXPECT_NEAR(LastDir.Y, toCube.Y, 0.02) << what << ": the ray given to OnMouseMove";
      EXPECT_NEAR(LastDir.Z, toCube.Z, 0.02) << what << ": the ray given to OnMouseMove";
    }
    const TPointF empty = Viewport->LocalToScreen(Viewport->WorldToScreen(c.empty));
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(empty)), Viewport) << c.what << ": between the cubes";
    EXPECT_EQ(Viewport->RayCastIntersect(empty), nullptr) << c.what << ": between the cubes";
  }
}

// Lights, dummies, groups, a camera controller and a camera not looked through draw nothing at
// run time: each keeps its HitTest (forms store it) and still never takes the click of what lies
// behind it there. In the designer each is picked as before; what draws at run time (a shown
// controller, a dummy with an OnRender handler) answers at run time too.
TEST_F(ViewportPick, ObjectsThatDrawNothingAtRunTimeLeaveTheirPicksToWhatLiesBehind) {
  struct Case {
    const char* what;
    TControl3D* (*make)(TComponent*);
    bool drawsAtRunTime;
  };
  const Case cases[] = {
      {"engine light", [](TComponent* o) -> TControl3D* { return New<TQuorvelLight>(o); }, false},
      {"framework light", [](TComponent* o) -> TControl3D* { return New<TLight>(o); }, false},
      {"camera controller", [](TComponent* o) -> TControl3D* { return New<TQuorvelSmoothCameraController>(o); },
       false},
      {"dummy", [](TComponent* o) -> TControl3D* { return New<TDummy>(o); }, false},
      {"group", [](TComponent* o) -> TControl3D* { return New<TQuorvelGroup>(o); }, false},
      {"camera not looked through", [](TComponent* o) -> TControl3D* { return New<TQuorvelCamera>(o); }, false},
      {"shown camera controller",
       [](TComponent* o) -> TControl3D* {
         auto* k = New<TQuorvelSmoothCameraController>(o);
         k->SetShowController(true);
         return k;
       },
       true},
      {"dummy with an OnRender handler",
       [](TComponent* o) -> TControl3D* {
         auto* d = New<TDummy>(o);
         d->SetOnRender([](TObject*, TContext3D*) {});
         return d;
       },
       true},
  };
  for (const Case& c : cases) {
    for (bool madeFirst : {true, false}) {
      TControl3D* object = nullptr;
      auto make = [&] {
        object = c.make(Form.get());
        object->SetParent(Viewport);
        object->SetHitTest(true);
        object->GetPosition()->SetZ(-2);  // between the design camera and the cube
      };
      if (madeFirst) make();
      testkit::TFilledCube* cube = AddCube(claRed);
      if (!madeFirst) make();
      const std::string what = std::string(c.what) + (madeFirst ? ", made first" : ", made last");
      Tick();
      EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), c.drawsAtRunTime ? static_cast<TFwObject*>(object) : cube) << what;
      EXPECT_EQ(ObjectOf(Viewport->FindTarget(Centre(), TDragObject{})), c.drawsAtRunTime ? static_cast<TFwObject*>(object) : cube) << what;
      cube->SetHitTest(false);
      EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), c.drawsAtRunTime ? static_cast<TFwObject*>(object) : Viewport)
          << what << ": the click passes through to the viewport";
      EXPECT_TRUE(object->GetHitTest()) << what << ": the stored value stays";
      Form->SetDesigning(true);  // the designer's form: every component of it designs
      Tick();
      EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(Centre())), object) << what << ", designing";
      Form->SetDesigning(false);
      Free(object);
      Free(cube);
    }
  }
}

// ---- models from files -------------------------------------------------------------------------

// Each case runs with a cube and with the same box read as users read models (PickSubjects.h),
// turned so that three faces show, seen from a camera of the program's own.
class ViewportModelPick : public TViewportTest {
protected:
  void SetUp() override {
    // A load by Source waits in a modal loop on the real clock.
    ManualTime = false;
    TViewportTest::SetUp();
    testkit::AddCameraAndLight(Form.get(), Viewport, {0, 0, -2.5f}, {1, -2, -3});
    Subjects = std::make_unique<testkit::TPickSubjects>(Form.get());
  }

  TControl3D* Make(testkit::TPickKind AKind) {
    TControl3D* subject = Subjects->Make(AKind, Form.get(), Viewport);
    subject->GetRotationAngle()->SetPoint({30, 40, 0});
    return subject;
  }

  // Pixels of the subject's picture away from its outline (all eight neighbours drawn too),
  // and pixels of the background as far from it; the outline's own pixels are left out, as
  // the rasteriser and the pick ray may round a pixel on an edge either way.
  struct TPicture {
    std::vector<std::pair<int, int>> Inside, Outside;
  };
  TPicture PictureOf(TControl3D* ASubject) {
    auto frame = [&] {
      Tick();
      const TBitmap* b = Viewport->GetFrameBitmap();
      return std::vector<uint8_t>(b->Pixels().begin(), b->Pixels().end());
    };
    const std::vector<uint8_t> with = frame();
    ASubject->SetVisible(false);
    const std::vector<uint8_t> without = frame();
    ASubject->SetVisible(true);
    Tick();
    auto drawn = [&](int x, int y) {
      const size_t at = (size_t(y) * W + size_t(x)) * 4;
      return !std::equal(with.begin() + long(at), with.begin() + long(at) + 4, without.begin() + long(at));
    };
    TPicture picture;
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) count += drawn(x + dx, y + dy) ? 1 : 0;
        if (count == 9) picture.Inside.emplace_back(x, y);
        if (count == 0) picture.Outside.emplace_back(x, y);
      }
    return picture;
  }

  TPointF AtPixel(int x, int y) const { return Viewport->LocalToScreen(TPointF(float(x) + 0.5f, float(y) + 0.5f)); }
  static TFwObject* ObjectOf(IControl* c) { return c ? c->GetObject() : nullptr; }

  // The three picks at every pixel of APixels: ObjectAtPoint and FindTarget answer AClick,
  // RayCastIntersect ARay. Misses are counted, the first one named.
  void ExpectPicks(const std::vector<std::pair<int, int>>& APixels, TFwObject* AClick, TFwObject* ARay,
                   const std::string& AWhat) {
    int misses[3] = {0, 0, 0};
    std::string first[3];
    auto check = [&](int i, TFwObject* got, TFwObject* want, int x, int y) {
      if (got == want) return;
      if (misses[i]++ == 0)
        first[i] = std::to_string(x) + "," + std::to_string(y) + " answered " +
                   (got ? std::string(got->ClassName()) : std::string("nothing"));
    };
    for (const auto& [x, y] : APixels) {
      const TPointF p = AtPixel(x, y);
      check(0, ObjectOf(Viewport->ObjectAtPoint(p)), AClick, x, y);
      check(1, ObjectOf(Viewport->FindTarget(p, TDragObject{})), AClick, x, y);
      check(2, Viewport->RayCastIntersect(p), ARay, x, y);
    }
    const char* names[3] = {"ObjectAtPoint", "FindTarget", "RayCastIntersect"};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(misses[i], 0) << AWhat << ": " << names[i] << " missed at " << misses[i] << " of " << APixels.size()
                              << " pixels, first " << first[i];
  }

  std::unique_ptr<testkit::TPickSubjects> Subjects;
};

const TMouseEvent3D KNoEvent = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};

// On every pixel of its picture the subject is the nearest thing drawn: a small cube taking hits
// in its middle, hidden by it, never takes the pick from it there (a subject that answered with
// a part farther than the one drawn in front would lose it to the cube).
TEST_F(ViewportModelPick, AnObjectWithHitTestAndAMouseEventAnswersEveryPixelItDraws) {
  std::vector<testkit::TPickKind> kinds = testkit::PickKinds();
  for (testkit::TPickKind kind : testkit::ShapeKinds()) kinds.push_back(kind);
  for (testkit::TPickKind kind : kinds) {
    const std::string what = testkit::KindName(kind);
    TControl3D* subject = Make(kind);
    subject->SetHitTest(true);
    subject->OnMouseDown = KNoEvent;
    const TPicture picture = PictureOf(subject);
    ASSERT_GT(picture.Inside.size(), 100u) << what << ": the subject draws";
    ExpectPicks(picture.Inside, subject, subject, what + ", on its picture");
    ExpectPicks(picture.Outside, Viewport, nullptr, what + ", beside it");
    testkit::TFilledCube* inside = AddCube(claRed, 0.08f);
    auto* placed = dynamic_cast<TQuorvelControl*>(subject);
    ASSERT_NE(placed, nullptr) << what;
    inside->GetPosition()->SetPoint(placed->GetAbsoluteBoundingBox().CenterPoint());
    inside->OnMouseDown = KNoEvent;
    Tick();
    ExpectPicks(picture.Inside, subject, subject, what + ", a cube in its middle");
    Free(inside);
    subject->SetHitTest(false);
    ExpectPicks(picture.Inside, Viewport, nullptr, what + ", HitTest off");
    Free(subject);
  }
}

// A model is hit wherever a mesh below it draws, also one of a model held inside it: a played
// model inside an empty one that takes hits (the inner one takes none) draws its played pose,
// and there the outer one answers the three picks, each mesh cast as its own model plays it.
TEST_F(ViewportModelPick, AModelHoldingAPlayedModelAnswersWhereThePlayedPoseDraws) {
  for (testkit::TPickKind kind : {testkit::TPickKind::Baked, testkit::TPickKind::Skinned}) {
    const std::string what = testkit::KindName(kind);
    auto* holder = New<TQuorvelModel>(Form.get());
    holder->SetParent(Viewport);
    holder->GetRotationAngle()->SetPoint({30, 40, 0});
    holder->SetHitTest(true);
    holder->OnMouseDown = KNoEvent;
    TControl3D* played = Subjects->Make(kind, Form.get(), holder);
    played->SetHitTest(false);
    const TPicture picture = PictureOf(played);
    ASSERT_GT(picture.Inside.size(), 100u) << what << ": the played model draws";
    ExpectPicks(picture.Inside, holder, holder, what + ", held, on its picture");
    ExpectPicks(picture.Outside, Viewport, nullptr, what + ", held, beside it");
    Free(holder);
  }
}

// An instance draws at a scene place of its own: with frustum culling off (the viewport's, or
// the object's check) its object draws it while its own place lies behind the camera, out of
// the view RayCastIntersect asks. There it answers all three picks as where it is drawn.
TEST_F(ViewportModelPick, AnInstanceAnswersWhereItIsDrawnWhileItsObjectStandsOutOfView) {
  for (bool viewportWide : {true, false})
    for (testkit::TPickKind kind : {testkit::TPickKind::CubeInstance, testkit::TPickKind::ModelInstance}) {
      const std::string what =
          std::string(testkit::KindName(kind)) + (viewportWide ? ", the viewport culling nothing" : ", its own check off");
      TControl3D* subject = Make(kind);
      subject->SetHitTest(true);
      subject->OnMouseDown = KNoEvent;
      subject->GetPosition()->SetPoint({0, 0, -6});  // the camera stands at z -2.5, looking along +z
      Viewport->SetFrustumCulling(!viewportWide);
      if (!viewportWide) static_cast<TQuorvelControl*>(subject)->SetFrustumCullingCheck(false);
      const TPicture picture = PictureOf(subject);
      ASSERT_GT(picture.Inside.size(), 100u) << what << ": the instance draws";
      ExpectPicks(picture.Inside, subject, subject, what + ", on its instance");
      ExpectPicks(picture.Outside, Viewport, nullptr, what + ", beside it");
      Free(subject);
      Viewport->SetFrustumCulling(true);
    }
}

// A level of many models, as an editor or a game shows them: among copies of a model read from
// box.obj in a grid, the nearest of two models one behind the other answers, a model inside a
// group answers itself, a proxy of a model answers as the proxy, and the place between them is
// the viewport's; the three picks agree at each place, in any order the level was made.
TEST_F(ViewportModelPick, OnALevelOfManyModelsEachPlaceAnswersAsItDraws) {
  Viewport->GetCamera()->GetPosition()->SetPoint({0, 0, -14});
  auto* source = dynamic_cast<TQuorvelModel*>(Subjects->Make(testkit::TPickKind::ObjFile, Form.get(), nullptr));
  ASSERT_NE(source, nullptr);
  auto copy = [&](TFwObject* AParent, const TPoint3D& AAt) {
    auto* model = dynamic_cast<TQuorvelModel*>(source->Duplicate(Form.get()));
    model->SetParent(AParent);
    model->GetPosition()->SetPoint(AAt);
    model->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
    model->SetHitTest(true);
    model->OnMouseDown = KNoEvent;
    return model;
  };
  for (int y = -4; y <= 4; ++y)
    for (int x = -6; x <= 6; ++x)
      if (y != 0 || (x != 0 && x != 3 && x != -3)) copy(Viewport, {float(x), float(y), 2});
  TQuorvelModel* behind = copy(Viewport, {0, 0, 1});
  TQuorvelModel* front = copy(Viewport, {0, 0, -1});
  auto* group = New<TQuorvelGroup>(Form.get());
  group->SetParent(Viewport);
  group->GetPosition()->SetPoint({3, 0, 0});
  TQuorvelModel* grouped = copy(group, {0, 0, 0});
  auto* proxy = New<TProxyObject>(Form.get());
  proxy->SetParent(Viewport);
  // Its source far behind the level, out of every place asked.
  proxy->SetSourceObject(copy(Viewport, {0, 0, 40}));
  proxy->GetPosition()->SetPoint({-3, 0, 0});
  proxy->SetHitTest(true);
  proxy->OnMouseDown = KNoEvent;
  Tick();
  struct TPlace {
    const char* what;
    TPoint3D at;
    TFwObject* click;
    TControl3D* ray;
  };
  const TPlace places[] = {
      {"the nearer of two models one behind the other", {0, 0, -1}, front, front},
      {"a model inside a group", {3, 0, 0}, grouped, grouped},
      {"a proxy of a model", {-3, 0, 0}, proxy, proxy},
      {"a model of the grid", {2, 1, 2}, nullptr, nullptr},
      {"between the models", {1.5f, 0.5f, 2}, Viewport, nullptr},
  };
  for (const TPlace& place : places) {
    const TPointF p = Viewport->LocalToScreen(Viewport->WorldToScreen(place.at));
    TFwObject* click = place.click;
    TControl3D* ray = place.ray;
    if (!click) {
      // The grid's model there, whichever it is.
      IControl* got = Viewport->ObjectAtPoint(p);
      auto* model = got ? dynamic_cast<TQuorvelModel*>(got->GetObject()) : nullptr;
      ASSERT_NE(model, nullptr) << place.what;
      EXPECT_NEAR(model->GetPosition()->GetX(), place.at.X, 1e-4) << place.what;
      EXPECT_NEAR(model->GetPosition()->GetY(), place.at.Y, 1e-4) << place.what;
      click = model;
      ray = model;
    }
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(p)), click) << place.what;
    EXPECT_EQ(ObjectOf(Viewport->FindTarget(p, TDragObject{})), click) << place.what;
    EXPECT_EQ(Viewport->RayCastIntersect(p), ray) << place.what;
  }
  // The one behind answers once the nearer is hidden.
  front->SetVisible(false);
  Tick();
  const TPointF p = Viewport->LocalToScreen(Viewport->WorldToScreen({0, 0, -1}));
  EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(p)), behind);
  EXPECT_EQ(Viewport->RayCastIntersect(p), behind);
}

// Which of a model and its meshes answers on the model's picture: the model, when it takes hits,
// answers for meshes that have no mouse event of their own, whatever their HitTest; a mesh with
// HitTest and a mouse event of its own answers first, as a child control does.
TEST_F(ViewportModelPick, AMeshAnswersBeforeItsModelOnlyWithHitTestAndAMouseEventOfItsOwn) {
  enum TWho { Model, Mesh, Part, None };
  struct Case {
    const char* what;
    bool modelHitTest, modelEvent, meshHitTest, meshEvent;
    TWho click, ray;
  };
  const Case cases[] = {
      {"the model takes hits", true, true, false, false, Model, Model},
      {"the model and its meshes take hits (SetHitTestValue)", true, true, true, false, Model, Model},
      {"a mesh takes hits and has a mouse event", true, true, true, true, Mesh, Mesh},
      {"only the mesh takes hits, with a mouse event", false, false, true, true, Mesh, Mesh},
      // The drawing part below the mesh takes hits too, and answers nearest.
      {"only the meshes take hits, without a mouse event", false, true, true, false, Part, None},
      {"the model takes hits, without a mouse event", true, false, false, false, Model, None},
      {"nothing takes hits", false, true, false, true, None, None},
  };
  for (testkit::TPickKind kind : testkit::ModelKinds()) {
    auto* model = dynamic_cast<TQuorvelModel*>(Make(kind));
    ASSERT_NE(model, nullptr);
    // The model's mesh, and the mesh that draws its triangles (box.obj: one below it).
    TQuorvelMesh* mesh = model->GetMeshes().front();
    TQuorvelMesh* part = mesh;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (TFwObject* child : part->Children())
        if (auto* m = dynamic_cast<TQuorvelMesh*>(child)) {
          part = m;
          deeper = true;
          break;
        }
    }
    const TPicture picture = PictureOf(model);
    ASSERT_GT(picture.Inside.size(), 100u) << testkit::KindName(kind) << ": the model draws";
    for (const Case& c : cases) {
      model->SetHitTestValue(c.meshHitTest);
      model->SetHitTest(c.modelHitTest);
      model->OnMouseDown = c.modelEvent ? KNoEvent : TMouseEvent3D();
      mesh->OnMouseDown = c.meshEvent ? KNoEvent : TMouseEvent3D();
      auto who = [&](TWho w, TFwObject* ANone) -> TFwObject* {
        switch (w) {
          case Model: return model;
          case Mesh: return mesh;
          case Part: return part;
          case None: break;
        }
        return ANone;
      };
      ExpectPicks(picture.Inside, who(c.click, Viewport), who(c.ray, nullptr),
                  std::string(testkit::KindName(kind)) + ", " + c.what);
    }
    Free(model);
  }
}

// A model round the camera turns the backs of its faces to it and draws nothing there: it takes
// no clicks there either, and what lies beyond its far wall takes them.
TEST_F(ViewportModelPick, AModelRoundTheCameraTakesNoClicksWhereItDrawsNothing) {
  auto* beyond = New<TQuorvelCube>(Form.get());
  beyond->SetParent(Viewport);
  beyond->GetPosition()->SetPoint({0.3f, 0.2f, 3});
  beyond->GetScale()->SetPoint({2, 2, 2});
  beyond->SetHitTest(true);
  beyond->OnMouseDown = KNoEvent;
  for (testkit::TPickKind kind : testkit::PickKinds()) {
    TControl3D* room = Make(kind);
    room->GetRotationAngle()->SetPoint({0, 0, 0});
    // The box is 1 across: 3 across round the camera (at z -2.5).
    room->GetScale()->SetPoint({3, 3, 3});
    room->GetPosition()->SetPoint({0, 0, -2.5f});
    room->SetHitTest(true);
    room->OnMouseDown = KNoEvent;
    const std::string what = testkit::KindName(kind);
    ASSERT_TRUE(PictureOf(room).Inside.empty()) << what << ": the box round the camera draws";
    const TPicture picture = PictureOf(beyond);
    ASSERT_GT(picture.Inside.size(), 100u) << what;
    ExpectPicks(picture.Inside, beyond, beyond, what + ", the cube beyond the far wall");
    ExpectPicks(picture.Outside, Viewport, nullptr, what + ", the background");
    Free(room);
  }
}

// A part in front that takes no hits is the model's picture there: a part behind it with
// HitTest and a mouse event of its own answers only where nothing of the model lies before it.
TEST_F(ViewportModelPick, APartInFrontThatTakesNoHitsStandsForItsModelBeforeAPartBehindIt) {
  const testkit::TTempFolder folder("quorvel-front-back-");
  testkit::WriteFrontBack(folder.Path());
  auto* model = New<TQuorvelModel>(Form.get());
  model->SetParent(Viewport);
  model->LoadFromFile((folder.Path() / "fb.obj").string());
  auto part = [&](const std::string& AId) -> TQuorvelMesh* {
    std::function<TQuorvelMesh*(TFwObject*)> find = [&](TFwObject* AAbove) -> TQuorvelMesh* {
      for (TFwObject* child : AAbove->Children()) {
        auto* mesh = dynamic_cast<TQuorvelMesh*>(child);
        if (mesh && mesh->GetDef() && mesh->GetDef()->GetId() == AId) return mesh;
        if (TQuorvelMesh* found = find(child)) return found;
      }
      return nullptr;
    };
    return find(model);
  };
  TQuorvelMesh* front = part("Front");
  TQuorvelMesh* back = part("Back");
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  model->SetHitTest(true);
  model->OnMouseDown = KNoEvent;
  back->SetHitTest(true);
  back->OnMouseDown = KNoEvent;
  ASSERT_FALSE(front->GetHitTest());
  const TPicture frontDrawn = PictureOf(front);
  const TPicture backDrawn = PictureOf(back);
  ASSERT_GT(frontDrawn.Inside.size(), 100u);
  std::vector<std::pair<int, int>> backOnly;
  for (const auto& p : backDrawn.Inside)
    if (std::find(frontDrawn.Outside.begin(), frontDrawn.Outside.end(), p) != frontDrawn.Outside.end())
      backOnly.push_back(p);
  ASSERT_GT(backOnly.size(), 100u);
  ExpectPicks(frontDrawn.Inside, model, model, "where the front part draws over the back one");
  ExpectPicks(backOnly, back, back, "where only the back part draws");
  Free(model);
}

// The ray cast of every mesh a model built, at every depth, hits what the mesh draws: a ray
// through the middle of the mesh's box, given in the mesh's own space as the picks give it.
TEST_F(ViewportModelPick, ARayThroughTheMiddleOfEachMeshOfAModelHitsIt) {
  for (testkit::TPickKind kind : testkit::ModelKinds()) {
    auto* model = dynamic_cast<TQuorvelModel*>(Make(kind));
    ASSERT_NE(model, nullptr);
    model->GetPosition()->SetPoint({0.5f, -0.25f, 1});
    std::vector<TQuorvelMesh*> meshes;
    const std::function<void(TFwObject*)> collect = [&](TFwObject* AObject) {
      for (TFwObject* child : AObject->Children())
        if (auto* m = dynamic_cast<TQuorvelMesh*>(child)) {
          meshes.push_back(m);
          collect(m);
        }
    };
    collect(model);
    ASSERT_FALSE(meshes.empty());
    for (TQuorvelMesh* mesh : meshes) {
      const TBoundingBox box = mesh->GetAbsoluteBoundingBox();
      const TPoint3D middle = box.CenterPoint();
      for (const TPoint3D& dir : {TPoint3D(0, 0, 1), TPoint3D(1, 0, 0), TPoint3D(0, -1, 0)}) {
        const std::string what = std::string(testkit::KindName(kind)) + ", mesh " + mesh->GetName() + ", along " +
                                 std::to_string(dir.X) + "," + std::to_string(dir.Y) + "," + std::to_string(dir.Z);
        const TPoint3D start = middle - dir * 10;
        const TVector3D localStart = mesh->AbsoluteToLocalVector(TVector3D(start, 1));
        const TVector3D localDir = mesh->AbsoluteToLocalDirection(TVector3D(dir, 0));
        TPoint3D hit, normal;
        ASSERT_TRUE(mesh->RayCastIntersect({localStart.X, localStart.Y, localStart.Z},
                                           {localDir.X, localDir.Y, localDir.Z}, hit, normal))
            << what;
        // The hit lies on the box's surface, between the ray's start and the middle, in the
        // scene's space.
        const float in = 0.01f;
        EXPECT_TRUE(hit.X >= box.Left - in && hit.X <= box.Right + in && hit.Y >= box.Top - in &&
                    hit.Y <= box.Bottom + in && hit.Z >= box.Near - in && hit.Z <= box.Far + in)
            << what << ": hit at " << hit.X << "," << hit.Y << "," << hit.Z;
        EXPECT_LT((hit - start).Length(), 10.0f) << what;
      }
    }
    Free(model);
  }
}

}  // namespace
}  // namespace quorvel
