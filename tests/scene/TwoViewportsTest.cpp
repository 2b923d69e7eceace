// Two viewports on one form and the scene of the first: a viewport draws the objects under it
// only, so it looks through no camera of another scene; the second view of a scene has a
// camera of its own and shows the first one's objects through proxies.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Exceptions.h"
#include "lib/scene/Camera.h"
#include "tests/scene/SceneTestSupport.h"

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

}  // namespace
}  // namespace quorvel
