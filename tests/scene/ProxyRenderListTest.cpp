// What a proxy shows is drawn as the viewport draws its own controls: culled where the proxy
// puts it, each control in its own turn (opaque, then translucent) against the rest of the
// scene. Pictures are read back from the frame; draws are counted on the controls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/gui3d/Dummy.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace proxy_render_list_test {
namespace {

using testkit::NearColor;
using testkit::PixelOf;

constexpr float Far = 40;  // along X: well outside either camera's view

class ProxyRenderList : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Form->SetClientWidth(2 * W);
    Viewport->SetAlign(TAlignLayout::None);
    Viewport->SetBounds(0, 0, W, H);
    LookThrough(Viewport);
    Second = New<TQuorvelViewport>(Form.get());
    Second->SetAlign(TAlignLayout::None);
    Second->SetBounds(W, 0, W, H);
    Second->SetRendererType(TRendererType::LegacyRenderer);
    Second->SetColor(claBlue);
    LookThrough(Second);
  }
  // A camera of the viewport's own, 6 in front of the origin.
  void LookThrough(TQuorvelViewport* AViewport) {
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(AViewport);
    camera->GetPosition()->SetPoint({0, 0, -6});
    AViewport->SetCamera(camera);
    AViewport->SetUsingDesignCamera(false);
  }
  // One frame of AViewport; its middle pixel.
  TAlphaColor FrameMiddle(TQuorvelViewport* AViewport) {
    AViewport->DoFixedIntervalTimer(nullptr);
    return PixelOf(AViewport->GetFrameBitmap(), W / 2, H / 2);
  }
  testkit::TFilledCube* CubeUnder(TFwObject* AParent, TAlphaColor AFill, float ASize) {
    auto* cube = New<testkit::TFilledCube>(Form.get());
    cube->Fill = AFill;
    cube->SetWidth(ASize);
    cube->SetHeight(ASize);
    cube->SetDepth(ASize);
    cube->SetParent(AParent);
    return cube;
  }

  TQuorvelViewport* Second = nullptr;  // owned by the form
};

// A proxy's source is drawn only where the proxy puts it in view, and the source's own place
// is culled on its own: the draws of one frame of the proxy's viewport, and its middle pixel.
TEST_F(ProxyRenderList, WhatAProxyShowsIsCulledWhereTheProxyPutsIt) {
  const struct {
    const char* What;
    bool InSecond;  // the proxy in the second viewport, the source in the first
    float SourceX, ProxyX;
    int Draws;
    bool MiddleShows;
  } cases[] = {
      {"one viewport, the proxy out of view", false, 0, Far, 1, true},
      {"one viewport, the source out of view", false, Far, 0, 1, true},
      {"one viewport, both out of view", false, Far, -Far, 0, false},
      {"one viewport, both in view", false, 0, 0, 2, true},
      {"second viewport, the proxy out of view", true, 0, Far, 0, false},
      {"second viewport, the source out of the first's view", true, Far, 0, 1, true},
  };
  for (bool underDummy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (underDummy ? ", a dummy holding the cube" : ", the cube itself"));
      TControl3D* source = nullptr;
      testkit::TFilledCube* cube = nullptr;
      if (underDummy) {
        auto* dummy = New<TDummy>(Form.get());
        dummy->SetParent(Viewport);
        cube = CubeUnder(dummy, claRed, 1);
        source = dummy;
      } else {
        source = cube = CubeUnder(Viewport, claRed, 1);
      }
      source->GetPosition()->SetPoint({c.SourceX, 0, 0});
      TQuorvelViewport* shown = c.InSecond ? Second : Viewport;
      auto* proxy = New<TProxyObject>(Form.get());
      proxy->SetParent(shown);
      proxy->SetSourceObject(source);
      proxy->GetPosition()->SetPoint({c.ProxyX, 0, 0});
      FrameMiddle(shown);  // programs and targets made
      const int before = cube->Renders;
      const TAlphaColor middle = FrameMiddle(shown);
      EXPECT_EQ(cube->Renders - before, c.Draws);
      EXPECT_EQ(NearColor(middle, claRed), c.MiddleShows) << std::hex << uint32_t(middle);
      EXPECT_EQ(NearColor(middle, claBlue), !c.MiddleShows) << std::hex << uint32_t(middle);
      Free(proxy);
      Free(source);
    }
  }
}

// A proxy's translucent controls are drawn in the translucent turn, after every opaque control
// of the viewport, whatever the proxy's own Opaque and its place in the list: the picture is
// the one of the same controls placed in the viewport themselves.
TEST_F(ProxyRenderList, AProxysTranslucentControlsDrawInTheTranslucentTurn) {
  for (bool proxyOpaque : {false, true}) {
    SCOPED_TRACE(proxyOpaque ? "an opaque proxy" : "a translucent proxy");
    std::vector<std::string> order;
    const auto record = [&order](testkit::TFilledCube* ACube, const char* AName) {
      ACube->OnDraw = [&order, AName] { order.push_back(AName); };
    };
    // The source: a translucent green pane before a small opaque white cube; hidden, it shows
    // only through the proxy.
    auto* dummy = New<TDummy>(Form.get());
    dummy->SetParent(Viewport);
    dummy->SetVisible(false);
    auto* pane = CubeUnder(dummy, claLime, 2);
    pane->SetDepth(0.1f);
    pane->GetPosition()->SetPoint({0, 0, -1});
    pane->SetOpaque(false);
    pane->SetOpacity(0.5f);
    record(pane, "pane");
    auto* core = CubeUnder(dummy, claWhite, 0.5f);
    record(core, "core");
    auto* proxy = New<TProxyObject>(Form.get());
    proxy->SetParent(Viewport);
    proxy->SetOpaque(proxyOpaque);
    proxy->SetSourceObject(dummy);
    // An opaque red wall behind, listed after the proxy.
    auto* wall = CubeUnder(Viewport, claRed, 8);
    wall->SetDepth(0.1f);
    wall->GetPosition()->SetPoint({0, 0, 2});
    record(wall, "wall");

    FrameMiddle(Viewport);
    order.clear();
    FrameMiddle(Viewport);
    EXPECT_EQ(order, (std::vector<std::string>{"core", "wall", "pane"}));
    const std::vector<uint8_t> proxied = Viewport->GetFrameBitmap()->Pixels();

    // The peer: the source shown in place by itself, without the proxy.
    Free(proxy);
    dummy->SetVisible(true);
    order.clear();
    FrameMiddle(Viewport);
    EXPECT_EQ(order, (std::vector<std::string>{"core", "wall", "pane"}));
    const std::vector<uint8_t> own = Viewport->GetFrameBitmap()->Pixels();
    EXPECT_EQ(testkit::PixelsDiffering(proxied, std::string(own.begin(), own.end())), 0);
    // The pane shows the wall through it, not the background.
    const TAlphaColor corner = PixelOf(Viewport->GetFrameBitmap(), W / 2 - 5, H / 2 - 5);
    EXPECT_FALSE(NearColor(corner, claRed, 40)) << std::hex << uint32_t(corner);
    EXPECT_GT(uint32_t(corner) >> 16 & 0xFF, 0x60u) << "no wall behind the pane: " << std::hex << uint32_t(corner);
    Free(wall);
    Free(dummy);
  }
}

// Pixels whose red, green or blue differ by more than 2; -1 for pictures of other sizes.
int64_t Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size() || A.empty()) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < A.size(); i += 4)
    for (size_t k = 0; k < 3; ++k)
      if (std::abs(int(A[i + k]) - int(B[i + k])) > 2) {
        ++n;
        break;
      }
  return n;
}

// A light inside the source lights the proxy's view from the proxy's place: the second view
// of a dummy holding a lit cube and a light, with no light of its own, is the first view, and
// moved, the view of the source moved there.
TEST_F(ProxyRenderList, ALightInsideTheSourceLightsTheProxysView) {
  auto* dummy = New<TDummy>(Form.get());
  dummy->SetParent(Viewport);
  dummy->GetRotationAngle()->SetPoint({30, 40, 0});
  auto* cube = New<TQuorvelCube>(Form.get());
  cube->SetParent(dummy);
  cube->SetMaterialSource(New<TQuorvelBlinnMaterialSource>(Form.get()));
  cube->SetWidth(2);
  cube->SetHeight(2);
  cube->SetDepth(2);
  auto* light = New<TQuorvelLight>(Form.get());
  light->SetParent(dummy);
  light->SetLightType(TLightType::Point);
  light->SetColor(claRed);
  light->GetPosition()->SetPoint({-1.5f, 1, -2});
  auto* proxy = New<TProxyObject>(Form.get());
  proxy->SetParent(Second);
  proxy->SetSourceObject(dummy);
  proxy->GetRotationAngle()->SetPoint({30, 40, 0});
  const auto frame = [this](TQuorvelViewport* AViewport) {
    FrameMiddle(AViewport);
    return AViewport->GetFrameBitmap()->Pixels();
  };

  light->SetEnabled(false);
  const std::vector<uint8_t> dark = frame(Viewport);
  light->SetEnabled(true);
  const std::vector<uint8_t> lit = frame(Viewport);
  ASSERT_GT(Differing(lit, dark), 100) << "the light shows in the first view";
  EXPECT_EQ(Differing(frame(Second), lit), 0);

  // The light moves with the proxy, as it does with the source.
  proxy->GetPosition()->SetPoint({0.8f, -0.4f, 0.5f});
  const std::vector<uint8_t> moved = frame(Second);
  dummy->GetPosition()->SetPoint({0.8f, -0.4f, 0.5f});
  EXPECT_EQ(Differing(moved, frame(Viewport)), 0);
  // Off in its source, it is off in the proxy's view too.
  light->SetEnabled(false);
  dummy->GetPosition()->SetPoint({0, 0, 0});
  proxy->GetPosition()->SetPoint({0, 0, 0});
  EXPECT_EQ(Differing(frame(Second), dark), 0);
}

}  // namespace
}  // namespace proxy_render_list_test
}  // namespace quorvel
