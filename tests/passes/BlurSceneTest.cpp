// A blur pass added to a viewport on its own (no input pass): the frame shows the scene,
// blurred, never a blank picture; written to its form and read back, the same blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui3d/Material.h"
#include "lib/passes/ControllerPassesCustomBlur.h"
#include "lib/passes/ControllerPassesCustomDepth.h"
#include "lib/passes/ControllerPassesDeferredComposite.h"
#include "lib/passes/ControllerPassesEmissiveBlur.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesFXAA.h"
#include "lib/passes/ControllerPassesGlobalIllumBlur.h"
#include "lib/passes/ControllerPassesGlobalIllumination.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesRefraction.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/passes/ControllerPassesVSMBlur.h"
#include "lib/passes/ControllerPassesVSMStoreDepth.h"
#include "lib/passes/ControllerPassesVoxelize.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

// Plain ints make it easy to compare channel values against thresholds.
struct TChannels {
  int R, G, B;
};
// Takes red, green and blue from the colour's bytes above alpha: 0xFFFF0000 gives R 255, G 0, B 0;
// alpha is dropped.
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
  // Probes nine points, the corners, edge middles and centre, one pixel in from the border, into
  // one line of text that is attached to failures.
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
  // Two renderers times three blur types gives six cases, all sharing the same viewport and cube.
  for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer})
    for (TPassBlurType blur : {TPassBlurType::GaussianBlur, TPassBlurType::FastBlur, TPassBlurType::RadialBlur}) {
      SCOPED_TRACE(std::string(type == TRendererType::LegacyRenderer ? "legacy" : "forward") + " renderer, blur " +
                   std::to_string(int(blur)));
      Viewport->SetRendererType(type);
      Tick();
      const TChannels sharpCentre = Channels(Probe(W / 2, H / 2));
      const TChannels sharpCorner = Channels(Probe(1, 1));
      // These assert what the sharp frame must show before any blur: a red centre from the cube
      // and a blue corner from the background; without that, the blur checks would prove nothing.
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
      // Along the middle row, a pixel with both red and blue above 30 is a blend of cube and
      // background, which only a blurred edge gives; at least two such pixels are required.
      for (int32_t x = 0; x < W; ++x) {
        const TChannels c = Channels(Probe(x, H / 2));
        if (c.R > 30 && c.B > 30) ++mixed;
      }
      EXPECT_GE(mixed, 2);
      EXPECT_FALSE(Viewport->GetFrameBitmap()->Pixels() == sharp);
      // After the pass is freed and one more frame drawn, the picture must be byte-identical to
      // the sharp one, so the pass leaves nothing behind in the viewport.
      Free(pass);
      Tick();
      EXPECT_TRUE(Viewport->GetFrameBitmap()->Pixels() == sharp) << "the blur freed, the scene is sharp again";
    }
}

// The constructor's id is optional: a pass made without one draws as one made with an id, the
// blur's frame pixel for pixel, and every pass class runs as often.
TEST_F(BlurSceneTest, APassMadeWithoutAnIdDrawsAsOneMadeWithAnId) {
  Tick();
  const std::vector<uint8_t> sharp = Viewport->GetFrameBitmap()->Pixels();
  // Index 1 holds the named pass's frame and index 0 the unnamed one's, matching the loop value of
  // named.
  std::vector<uint8_t> blurred[2];
  for (int named : {1, 0}) {
    // The two differ only in the constructor's id; every other setting is the same.
    auto* pass = named ? New<TQuorvelRenderPassBlur>(Form.get(), "BlurPass") : New<TQuorvelRenderPassBlur>(Form.get());
    pass->SetViewport(Viewport);
    pass->SetBlurType(TPassBlurType::GaussianBlur);
    Tick();
    Tick();
    blurred[named] = Viewport->GetFrameBitmap()->Pixels();
    Free(pass);
    Tick();
  }
  EXPECT_FALSE(blurred[1] == sharp) << "the named blur blurs";
  EXPECT_TRUE(blurred[0] == blurred[1]) << "without an id: " << Describe();

  using TMake = TQuorvelRenderPassController* (*)(TComponent*, const std::string&);
  const struct {
    const char* Name;
    TMake Make;
    bool RunsAlone;  // the others run only inside a composite renderer, with an id or without
  } classes[] = {
#define QUORVEL_PASS_ROW(T, ALONE) \
  {#T, [](TComponent* o, const std::string& id) -> TQuorvelRenderPassController* { return New<T>(o, id); }, ALONE}
      QUORVEL_PASS_ROW(TQuorvelRenderPassBlur, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassEmissiveBlur, false),
      QUORVEL_PASS_ROW(TQuorvelRenderPassGlobalIllumBlur, false),
      QUORVEL_PASS_ROW(TQuorvelRenderPassVSMBlur, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassCustomDepth, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassSMStoreDepth, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassVSMStoreDepth, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassReflection, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassRefraction, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassEnvironment, true),
      QUORVEL_PASS_ROW(TQuorvelRenderPassFXAA, false),
      QUORVEL_PASS_ROW(TQuorvelRenderPassDeferredComposite, false),
      QUORVEL_PASS_ROW(TQuorvelRenderPassGlobalIllum, false),
      QUORVEL_PASS_ROW(TQuorvelRenderPassVoxelize, true),
#undef QUORVEL_PASS_ROW
  };
  for (const auto& c : classes) {
    int runs[2] = {0, 0};
    for (int named : {1, 0}) {
      // An empty string stands for the id-less construction in this second part.
      TQuorvelRenderPassController* pass = c.Make(Form.get(), named ? "Named" : "");
      // The counter is captured by reference and the pass is freed inside the loop, so the handler
      // never outlives the counts.
      pass->OnBeginRender = [&runs, named](TObject*, TContext3D*, int32_t, TRenderPass*) { ++runs[named]; };
      pass->SetViewport(Viewport);
      Tick();
      Tick();
      Free(pass);
      Tick();
    }
    // Only the classes that run on their own must run at least once; for the others it is enough
    // that both constructions run equally often, zero times included.
    if (c.RunsAlone) {
      EXPECT_GT(runs[1], 0) << c.Name << " with an id";
    }
    EXPECT_EQ(runs[0], runs[1]) << c.Name << " without an id";
  }
}

// Each blur a program sets up is the blur its form gives back: the settings, the iteration
// count (also one set past what the type sets) and the frame, pixel for pixel.
TEST_F(BlurSceneTest, AFormGivesBackTheBlurThatWasDrawn) {
  const struct {
    const char* Name;
    TPassBlurType Type;
    TPassBlurMode Mode;
    float Amount, Exposure;
    bool PingPong;
    // Zero means the count is left as the blur type set it; any other value is set explicitly
    // after the type.
    int32_t Iterations;  // 0: as the type sets it
  } cases[] = {
      {"radial, brighter", TPassBlurType::RadialBlur, TPassBlurMode::Horizontal, 2.5f, 2.0f, true, 0},
      {"Gaussian, vertical only", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical, 1.5f, 1.0f, false, 0},
      {"fixed kernel, four steps", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, 0.75f, 1.0f, true, 4},
  };
  // The scene as a form holds it: a cube of the engine's, painted red.
  Viewport->SetName("Viewport1");
  // The fixture's own children are hidden and kept out of the stream, so the written form holds
  // only what is built here, the red cube and the pass.
  for (int i = 0; i < Viewport->GetChildrenCount(); ++i) {
    Viewport->GetChild(i)->SetStored(false);
    if (auto* control = dynamic_cast<TControl3D*>(Viewport->GetChild(i))) control->SetVisible(false);
  }
  auto* red = New<TColorMaterialSource>(Form.get());
  red->SetName("Red1");
  red->SetColor(claRed);
  auto* cube = New<TQuorvelCube>(Form.get());
  cube->SetName("Cube1");
  cube->SetParent(Viewport);
  cube->SetMaterialSource(red);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* pass = New<TQuorvelRenderPassBlur>(Form.get(), "BlurPass");
    pass->SetName("Blur1");
    pass->SetViewport(Viewport);
    pass->SetBlurType(c.Type);
    pass->SetBlurMode(c.Mode);
    pass->SetBlurAmount(c.Amount);
    pass->SetExposure(c.Exposure);
    pass->SetPingPongMode(c.PingPong);
    if (c.Iterations) pass->SetIterations(c.Iterations);
    // Read after every setter, the count is whatever the type gave it or the explicit value, which
    // the form read back must reproduce.
    const int32_t iterations = pass->GetIterations();
    Tick();
    EXPECT_GT(Channels(Probe(W / 2, H / 2)).R, 100) << Describe();
    const std::vector<uint8_t> drawn = Viewport->GetFrameBitmap()->Pixels();

    const std::string written = WriteComponentResource(Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    // A form that cannot be read is recorded as a failure and this case's pass freed, so the next
    // case still runs.
    try {
      ReadComponentResource(read.get(), written);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      Free(pass);
      continue;
    }
    // The read form gets the same client size so its frame can be compared byte for byte.
    read->SetClientWidth(W);
    read->SetClientHeight(H);
    read->Show();
    auto* again = dynamic_cast<TQuorvelRenderPassBlur*>(read->FindComponent("Blur1"));
    auto* viewport = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Viewport1"));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(again->GetBlurType(), c.Type);
    EXPECT_EQ(again->GetBlurMode(), c.Mode);
    EXPECT_EQ(again->GetBlurAmount(), c.Amount);
    EXPECT_EQ(again->GetExposure(), c.Exposure);
    EXPECT_EQ(again->GetPingPongMode(), c.PingPong);
    EXPECT_EQ(again->GetIterations(), iterations);
    viewport->DoFixedIntervalTimer(nullptr);
    ASSERT_NE(viewport->GetFrameBitmap(), nullptr);
    const std::vector<uint8_t>& frame = viewport->GetFrameBitmap()->Pixels();
    // When the sizes differ the counter starts at -1, the loop is skipped and the expectation
    // below fails with that value.
    int differ = frame.size() == drawn.size() ? 0 : -1;
    for (size_t i = 0; differ >= 0 && i < drawn.size(); i += 4)
      differ += !std::equal(drawn.begin() + i, drawn.begin() + i + 4, frame.begin() + i);
    EXPECT_EQ(differ, 0) << "pixels of " << drawn.size() / 4 << " differ: the form read back draws another blur";
    // Writing the read form must reproduce the first text exactly, so nothing is lost or added in
    // reading.
    EXPECT_EQ(WriteComponentResource(read.get()), written);
    // Read, the type still sets the count as it does in a program.
    again->SetBlurType(TPassBlurType::GaussianBlur);
    // Setting Gaussian on the read pass gives two iterations, the count that type sets when it is
    // chosen in a program.
    EXPECT_EQ(again->GetIterations(), 2);
    Free(pass);
  }
}

}  // namespace
}  // namespace quorvel
