// A blur pass added to a viewport on its own (no input pass): the frame shows the scene,
// blurred, never a blank picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/passes/ControllerPassesCustomBlur.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

struct TChannels {
  int R, G, B;
};
TChannels Channels(TAlphaColor c) {
  const uint32_t v = uint32_t(c);
  return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

class BlurSceneTest : public TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    AddCube(claRed);
  }
  std::string Describe() {
    std::string out;
    for (int32_t y : {1, H / 2, H - 2})
      for (int32_t x : {1, W / 2, W - 2}) {
        const TChannels c = Channels(Probe(x, y));
        char probe[64];
        std::snprintf(probe, sizeof probe, "(%d,%d)=%d/%d/%d ", int(x), int(y), c.R, c.G, c.B);
        out += probe;
      }
    return out;
  }
};

TEST_F(BlurSceneTest, ABlurPassShowsTheSceneBlurred) {
  for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer})
    for (TPassBlurType blur : {TPassBlurType::GaussianBlur, TPassBlurType::FastBlur, TPassBlurType::RadialBlur}) {
      SCOPED_TRACE(std::string(type == TRendererType::LegacyRenderer ? "legacy" : "forward") + " renderer, blur " +
                   std::to_string(int(blur)));
      Viewport->SetRendererType(type);
      Tick();
      const TChannels sharpCentre = Channels(Probe(W / 2, H / 2));
      const TChannels sharpCorner = Channels(Probe(1, 1));
      ASSERT_GT(sharpCentre.R, 200);
      ASSERT_GT(sharpCorner.B, 200);
      const std::vector<uint8_t> sharp = Viewport->GetFrameBitmap()->Pixels();
      auto* pass = New<TQuorvelRenderPassBlur>(Form.get(), "BlurPass");
      pass->SetViewport(Viewport);
      pass->SetBlurType(blur);
      pass->SetBlurAmount(0.5f);
      Tick();
      Tick();
      SCOPED_TRACE(Describe());
      // The cube's red still rules the middle and the background's blue the corners: a
      // small blur moves colours, it does not replace the picture.
      const TChannels centre = Channels(Probe(W / 2, H / 2));
      const TChannels corner = Channels(Probe(1, 1));
      EXPECT_GT(centre.R, 150);
      EXPECT_LT(centre.B, 100);
      EXPECT_GT(corner.B, 150);
      EXPECT_LT(corner.R, 100);
      // And it is the blur's picture: the cube's edges are soft.
      int mixed = 0;
      for (int32_t x = 0; x < W; ++x) {
        const TChannels c = Channels(Probe(x, H / 2));
        if (c.R > 30 && c.B > 30) ++mixed;
      }
      EXPECT_GE(mixed, 2);
      EXPECT_FALSE(Viewport->GetFrameBitmap()->Pixels() == sharp);
      Free(pass);
      Tick();
      EXPECT_TRUE(Viewport->GetFrameBitmap()->Pixels() == sharp) << "the blur freed, the scene is sharp again";
    }
}

}  // namespace
}  // namespace quorvel
