// Two viewports on one form and the scene of the first: a viewport draws the objects under it
// only, so it looks through no camera of another scene; the second view of a scene has a
// camera of its own and shows the first one's objects through proxies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Exceptions.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/scene/Model.h"
#include "tests/scene/ModelFiles.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::PixelOf;

class TwoViewports : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Form->SetClientWidth(2 * W);
    Viewport->SetAlign(TAlignLayout::None);
    Viewport->SetBounds(0, 0, W, H);
    Cube = AddCube(claRed);
    Cube->SetName("Cube1");
    Camera = New<TQuorvelCamera>(Form.get());
    Camera->SetName("Camera1");
    Camera->SetParent(Viewport);
    Camera->GetPosition()->SetPoint({0, 0, -6});
    Viewport->SetCamera(Camera);
    Viewport->SetUsingDesignCamera(false);
    Second = New<TQuorvelViewport>(Form.get());
    Second->SetName("Viewport2");
    Second->SetAlign(TAlignLayout::None);
    Second->SetBounds(W, 0, W, H);
    Second->SetRendererType(TRendererType::LegacyRenderer);
    Second->SetColor(claLime);
    Second->SetUsingDesignCamera(false);
  }
  TAlphaColor SecondMiddle() const { return PixelOf(Second->GetFrameBitmap(), W / 2, H / 2); }

  testkit::TFilledCube* Cube = nullptr;  // owned by the form
  TQuorvelCamera* Camera = nullptr;      // owned by the form
  TQuorvelViewport* Second = nullptr;    // owned by the form
};

TEST_F(TwoViewports, ACameraInTheFirstScenePutToTheSecondRaisesAndChangesNothing) {
  auto* there = New<TQuorvelCamera>(Form.get());
  there->SetName("Camera2");
  there->SetParent(Viewport);
  there->GetPosition()->SetPoint({0, 0, -8});
  try {
    Second->SetCamera(there);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidOperation& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("\"Camera2\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"" + Viewport->GetName() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"Viewport2\""), std::string::npos) << message;
  }
  EXPECT_EQ(Second->GetCamera(), nullptr);
  // The first viewport's own camera is not the second's either; a camera of its own is.
  EXPECT_THROW(Second->SetCamera(Camera), EInvalidOperation);
  auto* own = New<TQuorvelCamera>(Form.get());
  own->SetParent(Second);
  EXPECT_NO_THROW(Second->SetCamera(own));
  EXPECT_EQ(Second->GetCamera(), own);
  EXPECT_EQ(Second->GetCurrentCamera(), own);
  EXPECT_NO_THROW(Second->SetCamera(nullptr));
}

// The way the header gives: a camera of the second viewport's own, and a proxy of the first
// one's object.
TEST_F(TwoViewports, TheSecondViewShowsTheFirstOnesObjectThroughAProxy) {
  auto* own = New<TQuorvelCamera>(Form.get());
  own->SetParent(Second);
  own->GetPosition()->SetPoint({0, 0, -6});
  Second->SetCamera(own);
  Tick();
  Second->DoFixedIntervalTimer(nullptr);
  ASSERT_TRUE(NearColor(Probe(W / 2, H / 2), claRed));
  ASSERT_TRUE(NearColor(SecondMiddle(), claLime)) << "nothing of the first scene yet";
  auto* proxy = New<TProxyObject>(Form.get());
  proxy->SetParent(Second);
  proxy->SetSourceObject(Cube);
  Second->DoFixedIntervalTimer(nullptr);
  const TAlphaColor shown = SecondMiddle();
  EXPECT_FALSE(NearColor(shown, claLime)) << "the object shows";
  // It follows the object.
  Cube->Fill = claBlue;
  Second->DoFixedIntervalTimer(nullptr);
  EXPECT_FALSE(NearColor(SecondMiddle(), shown)) << std::hex << uint32_t(SecondMiddle());
}

// A second view of models and of objects whose picture is their children's: each source lies
// in the first viewport, a proxy of it in the second, both views lit and seen alike.
class ProxiedSources : public TwoViewports {
protected:
  void SetUp() override {
    TwoViewports::SetUp();
    Dir = std::filesystem::temp_directory_path() / ("quorvel-proxied-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    Watch = std::make_unique<testkit::TWindowWatch>(Time);
    Free(Cube);
    Cube = nullptr;
    Camera->GetPosition()->SetPoint({0, 0, -3.5f});
    AddLight(Viewport);
    Second->SetColor(claBlue);  // as the first: the two frames compare byte for byte
    auto* own = New<TQuorvelCamera>(Form.get());
    own->SetParent(Second);
    own->GetPosition()->SetPoint({0, 0, -3.5f});
    Second->SetCamera(own);
    AddLight(Second);
  }
  void TearDown() override {
    Form.reset();
    Watch.reset();
    std::filesystem::remove_all(Dir);
    TwoViewports::TearDown();
  }
  void AddLight(TQuorvelViewport* AViewport) {
    auto* light = New<TQuorvelLight>(Form.get());
    light->SetParent(AViewport);
    light->SetLightType(TLightType::Point);
    light->GetPosition()->SetPoint({1, -2, -4});
  }
  std::string BoxObj() const { return testkit::ObjFile("box.obj"); }
  TQuorvelModel* ModelFrom(const std::string& AFile) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(Viewport);
    model->SetSource(AFile);
    return model;
  }
  // The engine's model file of box.obj, written beside the other scratch files.
  std::string BoxQ3m() { return testkit::Q3mFileOf(BoxObj(), Dir); }
  TQuorvelModel* PackageModel() {
    TQuorvelModel* model = testkit::PackageModelOf(Form.get(), BoxObj(), Dir);
    model->SetParent(Viewport);
    return model;
  }
  // A cube under a holder that draws nothing of its own.
  template <class T>
  TControl3D* Holding() {
    auto* holder = New<T>(Form.get());
    holder->SetParent(Viewport);
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetParent(holder);
    return holder;
  }

  // Both views, one frame each.
  std::vector<uint8_t> FirstFrame() {
    Tick();
    return Viewport->GetFrameBitmap()->Pixels();
  }
  std::vector<uint8_t> SecondFrame() {
    Second->DoFixedIntervalTimer(nullptr);
    return Second->GetFrameBitmap()->Pixels();
  }
  // The point of the second view's middle on the form.
  TPointF SecondMiddleOnForm() const { return {W + W / 2.0f, H / 2.0f}; }

  struct TSourceCase {
    const char* What;
    std::function<TControl3D*()> Make;  // placed in the first viewport
  };
  std::vector<TSourceCase> SourceCases() {
    return {
        {"a cube",
         [this]() -> TControl3D* {
           auto* cube = New<TQuorvelCube>(Form.get());
           cube->SetParent(Viewport);
           return cube;
         }},
        {"a model from an OBJ file", [this]() -> TControl3D* { return ModelFrom(BoxObj()); }},
        {"a model from the engine's model file", [this]() -> TControl3D* { return ModelFrom(BoxQ3m()); }},
        {"a model from a package", [this]() -> TControl3D* { return PackageModel(); }},
        {"a copy of a model from an OBJ file",
         [this]() -> TControl3D* {
           TQuorvelModel* original = ModelFrom(BoxObj());
           auto* copy = dynamic_cast<TQuorvelModel*>(original->Duplicate(Form.get()));
           Free(original);
           if (copy) copy->SetParent(Viewport);
           return copy;
         }},
        {"a dummy holding a cube", [this] { return Holding<TDummy>(); }},
        {"a group holding a cube", [this] { return Holding<TQuorvelGroup>(); }},
    };
  }

  std::filesystem::path Dir;
  std::unique_ptr<testkit::TWindowWatch> Watch;  // loads wait in windows on the test's clock
};

// How many pixels differ from the background, and how many differ between two frames.
int64_t Drawn(const std::vector<uint8_t>& AFrame) {
  int64_t n = 0;
  for (size_t i = 0; i < AFrame.size(); i += 4)
    if (!NearColor(MakeAlphaColor(AFrame[i + 2], AFrame[i + 1], AFrame[i], AFrame[i + 3]), claBlue)) ++n;
  return n;
}
int64_t Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size()) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < A.size(); i += 4)
    for (size_t k = 0; k < 4; ++k)
      if (std::abs(int(A[i + k]) - int(B[i + k])) > 2) {
        ++n;
        break;
      }
  return n;
}

// The second view through a proxy shows what the first shows of the source, where the proxy
// stands; the first view stays as it was.
TEST_F(ProxiedSources, AProxyInTheSecondViewDrawsAllItsSourceDrawsWhereItStands) {
  for (const TSourceCase& c : SourceCases()) {
    for (bool byDuplicate : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (byDuplicate ? ", Duplicate(owner, true)" : ", TProxyObject"));
      TControl3D* source = c.Make();
      ASSERT_NE(source, nullptr);
      source->GetRotationAngle()->SetPoint({30, 40, 0});
      TControl3D* proxy = nullptr;
      if (auto* engine = dynamic_cast<TQuorvelControl*>(source); engine && byDuplicate) {
        proxy = dynamic_cast<TProxyObject*>(engine->Duplicate(Form.get(), true));
      } else if (!byDuplicate) {
        auto* made = New<TProxyObject>(Form.get());
        made->SetSourceObject(source);
        proxy = made;
      }
      if (!proxy) {  // a framework dummy has no Duplicate
        Free(source);
        continue;
      }
      proxy->SetParent(Second);
      proxy->GetRotationAngle()->SetPoint({30, 40, 0});

      const std::vector<uint8_t> first = FirstFrame();
      EXPECT_GT(Drawn(first), 100) << "the source itself shows";
      const std::vector<uint8_t> second = SecondFrame();
      EXPECT_EQ(Drawn(second), Drawn(first));
      EXPECT_EQ(Differing(second, first), 0);
      EXPECT_EQ(Differing(FirstFrame(), first), 0) << "the source's own view changed";

      // Moved, the proxy shows the source as the source would look there.
      proxy->GetPosition()->SetPoint({0.8f, -0.4f, 0.5f});
      const std::vector<uint8_t> moved = SecondFrame();
      EXPECT_GT(Differing(moved, second), 50) << "the proxy's place is not taken";
      source->GetPosition()->SetPoint({0.8f, -0.4f, 0.5f});
      EXPECT_EQ(Differing(moved, FirstFrame()), 0);

      Free(proxy);
      Free(source);
    }
  }
}

// A proxy that takes the mouse answers the second view's picks on what it draws, whatever its
// source; off its picture the viewport answers.
TEST_F(ProxiedSources, AProxyWithHitTestAnswersPicksOnWhatItDraws) {
  for (const TSourceCase& c : SourceCases()) {
    SCOPED_TRACE(c.What);
    TControl3D* source = c.Make();
    ASSERT_NE(source, nullptr);
    auto* proxy = New<TProxyObject>(Form.get());
    proxy->SetParent(Second);
    proxy->SetSourceObject(source);
    proxy->GetPosition()->SetPoint({0.5f, 0, 0});
    proxy->GetRotationAngle()->SetPoint({30, 40, 0});
    proxy->SetHitTest(true);
    proxy->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};
    const std::vector<uint8_t> frame = SecondFrame();
    ASSERT_GT(Drawn(frame), 100);
    // The proxy's place on the form, and a corner of the second view.
    const TPoint3D at(proxy->GetAbsolutePosition());
    const TPointF on = Second->LocalToScreen(Second->WorldToScreen(at));
    const TPointF corner = Second->LocalToScreen({2, 2});
    EXPECT_EQ(Second->RayCastIntersect(on), proxy);
    EXPECT_EQ(Second->ObjectAtPoint(on), static_cast<IControl*>(proxy));
    EXPECT_EQ(Second->RayCastIntersect(corner), nullptr);
    EXPECT_EQ(Second->ObjectAtPoint(corner), static_cast<IControl*>(Second));
    // The first view's objects are not the second's: the source answers nothing there.
    EXPECT_EQ(Viewport->RayCastIntersect(Viewport->LocalToScreen({W / 2.0f, H / 2.0f})), nullptr);
    Free(proxy);
    Free(source);
  }
}

// A proxy inside its own source shows the source's tree once more in its place, and no deeper;
// a proxy of a proxy shows what that one shows; the source keeps its own place throughout.
TEST_F(ProxiedSources, ProxiesInsideTheirSourceAndProxiesOfProxiesDrawOnceAndLeaveTheSourceInPlace) {
  auto* dummy = Holding<TDummy>();
  dummy->GetPosition()->SetPoint({-0.8f, 0, 0});
  const std::vector<uint8_t> alone = FirstFrame();
  auto* inner = New<TProxyObject>(Form.get());
  inner->SetParent(dummy);
  inner->SetSourceObject(dummy);
  inner->GetPosition()->SetPoint({1.6f, 0, 0});
  const std::vector<uint8_t> twice = FirstFrame();
  EXPECT_GT(Drawn(twice), Drawn(alone) * 3 / 2) << "the inner proxy shows the tree beside it";
  EXPECT_EQ(Differing(FirstFrame(), twice), 0) << "the source moved";
  EXPECT_EQ(dummy->GetAbsolutePosition(), TVector3D(-0.8f, 0, 0, 1));

  // The second view through a proxy of a proxy of the dummy (which holds the inner one).
  auto* outer = New<TProxyObject>(Form.get());
  outer->SetParent(Viewport);
  outer->SetSourceObject(dummy);
  outer->SetVisible(false);  // only a source for the second view
  auto* viaProxy = New<TProxyObject>(Form.get());
  viaProxy->SetParent(Second);
  viaProxy->SetSourceObject(outer);
  viaProxy->GetPosition()->SetPoint({-0.8f, 0, 0});
  EXPECT_EQ(Differing(SecondFrame(), twice), 0);
  EXPECT_EQ(Differing(FirstFrame(), twice), 0);
}

// A drawing that frees the source (an OnRender handler of one of its children) ends the proxy's turn; the
// proxy forgets the source and both views draw on.
TEST_F(ProxiedSources, ASourceFreedWhileAProxyDrawsItIsForgotten) {
  auto* dummy = New<TDummy>(Form.get());
  dummy->SetParent(Viewport);
  auto* cube = New<testkit::TFilledCube>(Form.get());
  cube->SetParent(dummy);
  auto* after = New<testkit::TFilledCube>(Form.get());  // drawn after the freeing one, if at all
  after->SetParent(dummy);
  auto* proxy = New<TProxyObject>(Form.get());
  proxy->SetParent(Second);
  proxy->SetSourceObject(dummy);
  FirstFrame();
  SecondFrame();
  ASSERT_GT(after->Renders, 1) << "drawn in both views";
  cube->SetOnRender(TRenderEvent([&](TObject*, TContext3D*) { Free(std::exchange(dummy, nullptr)); }));
  SecondFrame();
  EXPECT_EQ(dummy, nullptr);
  EXPECT_EQ(proxy->GetSourceObject(), nullptr);
  EXPECT_EQ(Drawn(SecondFrame()), 0);
  EXPECT_EQ(Drawn(FirstFrame()), 0);
}

}  // namespace
}  // namespace quorvel
