// Pass switches (shadows, environment, reflections, refractions) on every preset kind, with
// their passes linked or not. A switch may be set before its pass exists: a pass that is not
// linked is skipped, so the frame is the frame drawn with that switch off, and no frame leaves
// a GL error. The driver has crashed on such a frame, so the table runs in a process of its own.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLayered.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesRefraction.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/passes/ControllerPassesVSMStoreDepth.h"
#include "lib/scene/Light.h"
#include "lib/scene/Plane.h"
#include "tests/passes/PassTestSupport.h"
#include "tests/support/ChildRun.h"

namespace quorvel {
namespace {

using TSource = TQuorvelDefaultMaterialSource;

// The pass switches, one bit each; a case links the passes of a subset of its bits.
enum : uint32_t { Shadows = 1, Environment = 2, Reflections = 4, Refractions = 8 };

struct TSwitchSet {
  const char* Name;
  uint32_t Switches;
  bool Variance;  // the shadow method, and which store pass a linked shadow slot gets
};

// Environment mapping turns reflections and refractions off (and they it), so no set holds both.
const TSwitchSet kSwitchSets[] = {
    {"shadows", Shadows, false},
    {"variance shadows", Shadows, true},
    {"environment", Environment, false},
    {"reflections", Reflections, false},
    {"refractions", Refractions, false},
    {"reflections refractions", Reflections | Refractions, false},
    {"shadows environment", Shadows | Environment, false},
    {"variance shadows environment", Shadows | Environment, true},
    {"shadows reflections refractions", Shadows | Reflections | Refractions, false},
    {"variance shadows reflections refractions", Shadows | Reflections | Refractions, true},
};

const char* const kKinds[] = {"TQuorvelVertexColorMaterialSource", "TQuorvelLambertMaterialSource",
                              "TQuorvelPhongMaterialSource",       "TQuorvelBlinnMaterialSource",
                              "TQuorvelNormalMapMaterialSource",   "TQuorvelBumpMapMaterialSource",
                              "TQuorvelPOMMaterialSource",         "TQuorvelPBRMaterialSource",
                              "TQuorvelLayeredMaterialSource"};

std::string SwitchNames(uint32_t ABits) {
  std::string out;
  for (const auto& [bit, name] : {std::pair{Shadows, "shadows"}, {Environment, "environment"},
                                  {Reflections, "reflections"}, {Refractions, "refractions"}})
    if (ABits & bit) {
      if (!out.empty()) out += '+';
      out += name;
    }
  return out.empty() ? "none" : out;
}

// A floor facing the camera, lit by a point light past a red cube that shadows it; every pass
// is on the viewport in every case, only the floor's links to them change.
class PassSwitchesChild : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    Viewport->SetColor(claBlack);
    testkit::UseOwnCamera(Form.get(), Viewport, {0, 0, -20});
    Floor = New<TQuorvelPlane>(Form.get());
    Floor->SetWrapMode(TMeshWrapMode::Resize);
    Floor->GetScale()->SetPoint({30, 30, 1});
    Floor->SetParent(Viewport);
    testkit::AddMaterialCube(Form.get(), Viewport, claRed, {2.5f, 0, -5}, 1);
    testkit::AddMaterialCube(Form.get(), Viewport, claLime, {-3, 2, -3}, 2);
    auto* light = New<TQuorvelLight>(Form.get());
    light->SetLightType(TLightType::Point);
    light->SetColor(claWhite);
    light->GetPosition()->SetPoint({4, 0, -8});
    light->SetParent(Viewport);

    Map = New<TQuorvelRenderPassSMStoreDepth>(Viewport, "map");
    Map->SetLight(light);
    Map->SetViewport(Viewport);
    VarianceMap = New<TQuorvelRenderPassVSMStoreDepth>(Viewport, "variance");
    VarianceMap->SetLight(light);
    VarianceMap->SetViewport(Viewport);
    Cube = New<TQuorvelRenderPassEnvironment>(Viewport, "cube");
    Cube->SetMapSize(16);
    Cube->SetTarget(Floor);
    Cube->SetViewport(Viewport);
    Mirror = New<TQuorvelRenderPassReflection>(Viewport, "mirror");
    Mirror->SetMirrorNormal(TPoint3D(0, 0, -1));
    Mirror->SetMirrorSize(30);
    Mirror->SetViewport(Viewport);
    Water = New<TQuorvelRenderPassRefraction>(Viewport, "water");
    Water->SetClippingEnabled(false);
    Water->SetViewport(Viewport);
    // The floor samples what these two draw: drawn into them too it would read the target it
    // writes, and each frame would carry the last case's.
    Mirror->IgnoreControl(Floor);
    Water->IgnoreControl(Floor);
  }

  // The GL errors the last frame left, drained.
  static std::string GLErrors() {
    std::string out;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) out += std::to_string(e) + " ";
    return out;
  }

  // The source the floor draws with for AKind; for the layered kind the source of its layer,
  // whose switches the case sets. Null when the kind is unknown.
  TSource* MakeSource(const std::string& AKind, TMaterialSource*& AOnFloor) {
    if (AKind == "TQuorvelLayeredMaterialSource") {
      auto* layer = New<TQuorvelBlinnMaterialSource>(Form.get());
      auto* layered = New<TQuorvelLayeredMaterialSource>(Form.get());
      layered->AddLayer("layer", layer);
      AOnFloor = layered;
      return layer;
    }
    const TClass* cls = GetClass(AKind);
    if (!cls) return nullptr;
    auto* source = cls->CreateAs<TSource>(Form.get());
    // The PBR preset's entries and eight shadow maps pass the pool's cap of 16 with its normal
    // and displacement maps on.
    if (dynamic_cast<TQuorvelPBRMaterialSource*>(source)) {
      source->SetUseNormalMapping(false);
      source->SetUseDisplacementMapping(false);
    }
    AOnFloor = source;
    return source;
  }

  // Draws the floor with AKind, ASwitches on and the passes of ALinked linked; the second
  // frame's pixels, or empty when the switches were refused (the pool's cap). Failures name
  // the case.
  std::vector<uint8_t> Draw(const std::string& AKind, uint32_t ASwitches, bool AVariance, uint32_t ALinked) {
    const std::string label = AKind + ": " + SwitchNames(ASwitches) + (AVariance ? " (variance)" : "") +
                              ", linked " + SwitchNames(ALinked);
    SCOPED_TRACE(label);
    // Printed first: a driver crash ends the process without gtest's report.
    std::fprintf(stderr, "case %s\n", label.c_str());
    TMaterialSource* onFloor = nullptr;
    TSource* source = MakeSource(AKind, onFloor);
    if (!source) {
      ADD_FAILURE() << "no class " << AKind;
      return {};
    }
    source->SetReflectionPower(0.5f);
    source->SetRefractionPower(0.5f);
    try {
      if (AVariance) source->SetShadowMethod(TQuorvelShadowMethod::VarianceShadowMapping);
      if (ASwitches & Shadows) source->SetShadows(true);
      if (ASwitches & Reflections) source->SetReflections(true);
      if (ASwitches & Refractions) source->SetRefractions(true);
      if (ASwitches & Environment) source->SetEnvironment(true);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
      Free(onFloor);
      if (onFloor != source) Free(source);
      return {};
    }
    if (ALinked & Shadows)
      source->SetMainShadowMapPass(AVariance ? static_cast<TQuorvelRenderPassController*>(VarianceMap) : Map);
    if (ALinked & Environment) source->SetEnvironmentPass(Cube);
    if (ALinked & Reflections) source->SetReflectionPass(Mirror);
    if (ALinked & Refractions) source->SetRefractionPass(Water);
    Floor->SetMaterialSource(onFloor);
    GLErrors();
    std::vector<uint8_t> pixels;
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(frame);
      try {
        Tick();
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
      EXPECT_EQ(GLErrors(), "");
    }
    if (const TBitmap* bitmap = Viewport->GetFrameBitmap()) pixels = bitmap->Pixels();
    Floor->SetMaterialSource(nullptr);
    Free(onFloor);
    if (onFloor != source) Free(source);
    return pixels;
  }

  TQuorvelPlane* Floor = nullptr;  // the rest owned by the form or the viewport
  TQuorvelRenderPassSMStoreDepth* Map = nullptr;
  TQuorvelRenderPassVSMStoreDepth* VarianceMap = nullptr;
  TQuorvelRenderPassEnvironment* Cube = nullptr;
  TQuorvelRenderPassReflection* Mirror = nullptr;
  TQuorvelRenderPassRefraction* Water = nullptr;
};

// The kinds named in QUORVEL_PASS_SWITCH_KINDS (all without it); for each, every switch set
// with every subset of its passes linked.
TEST_F(PassSwitchesChild, DISABLED_Table) {
  const char* kinds = std::getenv("QUORVEL_PASS_SWITCH_KINDS");
  for (const char* kind : kKinds) {
    if (kinds && std::string(kinds).find(kind) == std::string::npos) continue;
    // The layered kind draws its layer with a Blinn source, whose own rows cover every subset:
    // here none and all suffice.
    const bool layered = std::string(kind) == "TQuorvelLayeredMaterialSource";
    // Frames by (switches, variance, linked).
    std::map<std::tuple<uint32_t, bool, uint32_t>, std::vector<uint8_t>> frames;
    auto frame = [&](uint32_t ASwitches, bool AVariance, uint32_t ALinked) -> const std::vector<uint8_t>& {
      const auto key = std::make_tuple(ASwitches, AVariance && (ASwitches & Shadows), ALinked);
      auto at = frames.find(key);
      if (at == frames.end()) at = frames.emplace(key, Draw(kind, ASwitches, AVariance, ALinked)).first;
      return at->second;
    };
    for (const TSwitchSet& set : kSwitchSets)
      for (uint32_t linked = 0; linked <= set.Switches; ++linked) {
        if ((linked & ~set.Switches) != 0) continue;
        if (layered && linked != 0 && linked != set.Switches) continue;
        const std::vector<uint8_t>& drawn = frame(set.Switches, set.Variance, linked);
        if (drawn.empty()) continue;  // refused by the pool's cap
        // A missing pass is skipped: the frame of the linked passes' switches alone.
        const std::vector<uint8_t>& expected = frame(linked, set.Variance, linked);
        if (expected.empty()) continue;
        EXPECT_TRUE(drawn == expected) << kind << ": " << set.Name << ", linked " << SwitchNames(linked)
                                       << " differs from the frame with only the linked switches on";
      }
  }
}

// The table for AKinds in a process of its own with a watchdog. What failed, and for a crash
// the case it crashed in, come back from the child's output.
void RunTable(const std::string& AKinds) {
  const testkit::TChildRun run = testkit::RunSelf("QUORVEL_PASS_SWITCH_KINDS='" + AKinds + "' timeout -s KILL 400",
                                                  "PassSwitchesChild.DISABLED_Table --gtest_also_run_disabled_tests");
  std::string failures, lastCase;
  size_t at = 0;
  while (at < run.Output.size()) {
    const size_t end = std::min(run.Output.find('\n', at), run.Output.size());
    const std::string line = run.Output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("case ", 0) == 0)
      lastCase = line;
    else
      failures += line + "\n";
  }
  ASSERT_FALSE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 137) << "killed by the watchdog in " << lastCase;
  EXPECT_TRUE(testkit::ExitedWell(run)) << "ended in " << lastCase << "\n" << failures;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << failures;
}

// Two suites, so that the two halves may run side by side.
TEST(PassSwitchesLit, VertexColourLambertPhongBlinnDrawEverySwitchSetWithAnyPassesLinked) {
  RunTable("TQuorvelVertexColorMaterialSource,TQuorvelLambertMaterialSource,TQuorvelPhongMaterialSource,"
           "TQuorvelBlinnMaterialSource");
}

TEST(PassSwitchesMapped, NormalBumpPOMPBRAndLayeredDrawEverySwitchSetWithAnyPassesLinked) {
  RunTable("TQuorvelNormalMapMaterialSource,TQuorvelBumpMapMaterialSource,TQuorvelPOMMaterialSource,"
           "TQuorvelPBRMaterialSource,TQuorvelLayeredMaterialSource");
}

}  // namespace
}  // namespace quorvel
