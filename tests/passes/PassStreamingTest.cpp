// Passes written to a form and read back: what a pass keeps of its own settings through the
// text (its iteration count, its switch, its size) whatever its setters do on the way in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Object.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesVSMBlur.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

// A 64 x 48 viewport holding one pass of the test's own.
constexpr const char* kHeader =
    "object Form1: TForm\n"
    "  ClientWidth = 64\n"
    "  ClientHeight = 48\n"
    "  object QuorvelViewport1: TQuorvelViewport\n"
    "    RendererType = LegacyRenderer\n"
    "    UseFixedFrameRate = True\n"
    "    Width = 64\n"
    "    Height = 48\n";
constexpr const char* kFooter =
    "  end\n"
    "end\n";

class PassStreamingTest : public testkit::TFormTextTest<> {
protected:
  // Reads the form around APass's lines (nested in the viewport), shows it.
  void Read(const std::string& APass) {
    std::string text = kHeader;
    text.append(APass).append(kFooter);
    ReadComponentResource(Form.get(), text);
    Form->Show();
    Viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("QuorvelViewport1"));
    ASSERT_NE(Viewport, nullptr);
  }
  // Writes the form and reads it into a new one, which becomes the test's form.
  std::string WriteAndReadBack() {
    const std::string written = WriteComponentResource(Form.get());
    Form.reset(New<TForm>(nullptr));
    ReadComponentResource(Form.get(), written);
    Form->Show();
    Viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("QuorvelViewport1"));
    return written;
  }
  template <class T>
  T* Find(const char* AName) const {
    return dynamic_cast<T*>(Form->FindComponent(AName));
  }
  void Tick() { Viewport->DoFixedIntervalTimer(nullptr); }

  TQuorvelViewport* Viewport = nullptr;
};

TEST_F(PassStreamingTest, AVarianceShadowBlurKeepsItsTwoIterations) {
  Read("    object Blur1: TQuorvelRenderPassVSMBlur\n"
       "      Id = 'blur'\n"
       "    end\n");
  ASSERT_NE(Find<TQuorvelRenderPassVSMBlur>("Blur1"), nullptr);
  EXPECT_EQ(Find<TQuorvelRenderPassVSMBlur>("Blur1")->GetIterations(), 2);
  EXPECT_EQ(Find<TQuorvelRenderPassVSMBlur>("Blur1")->GetViewportSize(), TPoint(1024, 1024));
  const std::string written = WriteAndReadBack();
  EXPECT_NE(written.find("Iterations = 2"), std::string::npos) << written;
  auto* blur = Find<TQuorvelRenderPassVSMBlur>("Blur1");
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->GetIterations(), 2);
  EXPECT_EQ(WriteComponentResource(Form.get()), written);
  // The setter still keeps a radial blur to one step once the pass is read.
  blur->SetIterations(4);
  EXPECT_EQ(blur->GetIterations(), 1);
}

// The mirror's plane (points the pass holds, not a control's) comes back from its form.
TEST_F(PassStreamingTest, AMirrorKeepsItsPlaneThroughItsForm) {
  Read("    object Mirror1: TQuorvelRenderPassReflection\n"
       "      Id = 'mirror'\n"
       "    end\n");
  auto* mirror = Find<TQuorvelRenderPassReflection>("Mirror1");
  ASSERT_NE(mirror, nullptr);
  mirror->GetMirrorPosition()->SetPoint({1, 2.5f, -3});
  mirror->SetMirrorNormal(TPoint3D(0, -0.6f, 0.8f));
  const std::string written = WriteAndReadBack();
  mirror = Find<TQuorvelRenderPassReflection>("Mirror1");
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->GetMirrorPosition()->GetPoint(), TPoint3D(1, 2.5f, -3)) << written;
  EXPECT_EQ(mirror->GetMirrorNormal()->GetPoint(), TPoint3D(0, -0.6f, 0.8f)) << written;
  EXPECT_EQ(WriteComponentResource(Form.get()), written);
}

// A static map switches itself off once drawn; a user switches it off for good. Written and
// read back, each comes back as it was: the first draws once more (its map is not stored),
// the second stays off through frames, resizes and moves.
TEST_F(PassStreamingTest, AStaticEnvironmentMapTellsItsOwnSwitchFromTheUsers) {
  const struct {
    const char* Name;
    const char* Lines;
    bool DrawnAfterReading;
  } cases[] = {
      {"drawn by itself", "", true},
      {"off by the user", "      Enabled = False\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Form.reset(New<TForm>(nullptr));
    std::string pass = "    object Environment1: TQuorvelRenderPassEnvironment\n";
    pass.append(c.Lines).append("      Id = 'environment'\n"
                                "      Viewport = QuorvelViewport1\n"
                                "      IsDynamic = False\n"
                                "    end\n");
    Read(pass);
    auto* env = Find<TQuorvelRenderPassEnvironment>("Environment1");
    ASSERT_NE(env, nullptr);
    Tick();
    EXPECT_FALSE(env->GetEnabled());
    const uint64_t framesBefore = env->GetFrameCount();
    const std::string written = WriteAndReadBack();
    const size_t at = written.find("object Environment1");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(written.find(c.DrawnAfterReading ? "Enabled = True" : "Enabled = False", at), std::string::npos);
    EXPECT_EQ(written.find(c.DrawnAfterReading ? "Enabled = False" : "Enabled = True", at), std::string::npos);
    env = Find<TQuorvelRenderPassEnvironment>("Environment1");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetEnabled(), c.DrawnAfterReading);
    Tick();
    Tick();
    EXPECT_EQ(env->GetFrameCount(), c.DrawnAfterReading ? 1u : 0u) << framesBefore;
    EXPECT_FALSE(env->GetEnabled());
    EXPECT_EQ(WriteComponentResource(Form.get()), written);
    // The map is made again (a resize, a move): only the map that switched itself off draws.
    Viewport->SetWidth(60);
    env->SetPosition({0, 1, 0});
    Tick();
    EXPECT_EQ(env->GetFrameCount(), c.DrawnAfterReading ? 2u : 0u);
  }
}

// A mirror drawn with the viewport's own camera (its design camera, which no form can name)
// mirrors that camera without storing it: the form it writes after a frame reads back on
// either renderer, with or without a target, and draws the same frame. A camera the user
// chose is stored and read back.
TEST_F(PassStreamingTest, AMirrorDrawnWithTheViewportsCameraWritesAFormThatReadsBack) {
  for (const char* renderer : {"LegacyRenderer", "ForwardRenderer"})
    for (const char* lines : {"", "      Target = Cube1\n", "      Camera = Camera1\n"}) {
      SCOPED_TRACE(std::string(renderer) + " " + lines);
      Form.reset(New<TForm>(nullptr));
      std::string text = kHeader;
      text.replace(text.find("LegacyRenderer"), 14, renderer);
      text.append("    Color = claBlue\n"
                  "    object Mirror1: TQuorvelRenderPassReflection\n"
                  "      Id = 'mirror'\n"
                  "      Viewport = QuorvelViewport1\n")
          .append(lines)
          .append("    end\n"
                  "    object Cube1: TQuorvelCube\n"
                  "      Width = 2\n"
                  "      Height = 2\n"
                  "      Depth = 2\n"
                  "    end\n"
                  "    object Camera1: TQuorvelCamera\n"
                  "      Position.Z = -8\n"
                  "    end\n")
          .append(kFooter);
      ReadComponentResource(Form.get(), text);
      Form->Show();
      Viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("QuorvelViewport1"));
      ASSERT_NE(Viewport, nullptr);
      auto* mirror = Find<TQuorvelRenderPassReflection>("Mirror1");
      ASSERT_NE(mirror, nullptr);
      const bool chosen = std::string(lines).find("Camera") != std::string::npos;
      Tick();
      ASSERT_NE(mirror->GetMirroredCamera(), nullptr);
      EXPECT_EQ(mirror->GetMirroredCamera() == Viewport->GetCurrentCamera(), !chosen);
      const TBitmap* frame = Viewport->GetFrameBitmap();
      ASSERT_NE(frame, nullptr);
      const std::vector<uint8_t> before = frame->Pixels();
      const TAlphaColor centre = testkit::PixelOf(frame, 32, 24);
      EXPECT_FALSE(testkit::NearColor(centre, claBlue, 8)) << std::hex << uint32_t(centre);
      std::string written;
      try {
        written = WriteAndReadBack();
      } catch (const Exception& e) {
        FAIL() << e.Message() << "\n" << WriteComponentResource(Form.get());
      }
      EXPECT_EQ(written.find("DesignCameraTarget"), std::string::npos) << written;
      EXPECT_EQ(written.find("Camera = Camera1") != std::string::npos, chosen) << written;
      mirror = Find<TQuorvelRenderPassReflection>("Mirror1");
      ASSERT_NE(mirror, nullptr);
      EXPECT_EQ(mirror->GetCamera(), chosen ? Find<TCamera>("Camera1") : nullptr);
      Tick();
      ASSERT_NE(Viewport->GetFrameBitmap(), nullptr);
      EXPECT_TRUE(Viewport->GetFrameBitmap()->Pixels() == before);
      EXPECT_EQ(WriteComponentResource(Form.get()), written);
    }
}

// Sizes read without a scale line keep the form's size; the scale and the missing size come
// from the viewport.
TEST_F(PassStreamingTest, APassSizeWithoutAScaleLineIsTheForms) {
  const struct {
    const char* Lines;
    TPoint Size;
    float Scale;
  } cases[] = {
      {"      ViewportWidth = 20\n      ViewportHeight = 10\n", {20, 10}, 1},
      {"      ViewportWidth = 20\n      ViewportHeight = 10\n      ViewportScale = 2.0\n", {20, 10}, 2},
      {"", {64, 48}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    Form.reset(New<TForm>(nullptr));
    std::string pass = "    object Mirror1: TQuorvelRenderPassReflection\n"
                       "      Id = 'mirror'\n"
                       "      Viewport = QuorvelViewport1\n";
    pass.append(c.Lines).append("    end\n");
    Read(pass);
    auto* mirror = Find<TQuorvelRenderPassReflection>("Mirror1");
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->GetViewportSize(), c.Size);
    EXPECT_FLOAT_EQ(mirror->GetViewportScale(), c.Scale);
    ASSERT_NE(mirror->GetRenderer(), nullptr);
    EXPECT_EQ(mirror->GetRenderer()->GetSize(), c.Size);
  }
}

// Every pass class inside the viewport's tree but linked to no viewport, by both roads there:
// put in the viewport after it looked for one, or linked there and unlinked again.
// The form says so ("Viewport = nil"), so that reading it links nothing, draws the same
// frame and writes the same text again.
TEST_F(PassStreamingTest, APassInsideTheViewportLinkedToNoneStaysUnlinkedThroughItsForm) {
  int classes = 0;
  for (const TClass* cls : RegisteredClasses()) {
    if (cls->IsAbstract() || !cls->InheritsFrom(TQuorvelRenderPassController::StaticClass())) continue;
    ++classes;
    for (const bool linkedFirst : {false, true}) {
      SCOPED_TRACE(cls->ClassName() + (linkedFirst ? ", linked and unlinked again" : ", never linked"));
      Form.reset(New<TForm>(nullptr));
      Read("");
      auto* pass = cls->CreateAs<TQuorvelRenderPassController>(Form.get());
      pass->SetName("Pass1");
      pass->SetParent(Viewport);
      if (linkedFirst) {
        pass->SetViewport(Viewport);
        ASSERT_EQ(Viewport->GetRenderPasses().size(), 1u);
        pass->SetViewport(nullptr);
      }
      ASSERT_EQ(pass->GetViewport(), nullptr);
      Tick();
      ASSERT_NE(Viewport->GetFrameBitmap(), nullptr);
      const std::vector<uint8_t> before = Viewport->GetFrameBitmap()->Pixels();

      const std::string first = WriteAndReadBack();
      EXPECT_NE(first.find("Viewport = nil"), std::string::npos);
      pass = Find<TQuorvelRenderPassController>("Pass1");
      ASSERT_NE(pass, nullptr);
      EXPECT_EQ(pass->GetViewport(), nullptr);
      EXPECT_TRUE(Viewport->GetRenderPasses().empty());
      Tick();
      ASSERT_NE(Viewport->GetFrameBitmap(), nullptr);
      EXPECT_TRUE(Viewport->GetFrameBitmap()->Pixels() == before);
      const std::string second = WriteComponentResource(Form.get());
      EXPECT_EQ(second, first);
    }
  }
  EXPECT_GE(classes, 7);  // the streamed ones: depth, shadow maps, mirrors, environment maps
}

}  // namespace
}  // namespace quorvel
