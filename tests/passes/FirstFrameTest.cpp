// The first frame drawn by hand after a form is read already holds every pass's output: a
// floor that mirrors a cube through a reflection pass and takes its shadow from a shadow-map
// pass looks the same in the first frame as in the next ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/classes/Filer.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/scene/Light.h"
#include "lib/scene/Plane.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

constexpr int32_t W = 160, H = 120;

// The scene built in code and written as a program's form: the floor is the plane z = 0
// facing the camera at (0, 0, -20), a cube stands between it and a point light, and the
// floor's Blinn material takes shadows from the map pass and mirrors through the reflection
// pass.
std::string SceneForm(TRendererType AType, bool AMirrorFirst) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("SceneForm");
  form->SetClientWidth(W);
  form->SetClientHeight(H);
  auto* viewport = New<TQuorvelViewport>(form.get());
  viewport->SetName("Viewport1");
  viewport->SetRendererType(AType);
  viewport->SetColor(claBlack);
  viewport->SetFXAA(0);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetManualRendering(true);
  auto* camera = New<TQuorvelCamera>(form.get());
  camera->SetName("Camera1");
  camera->SetParent(viewport);
  camera->GetPosition()->SetPoint({0, 0, -20});
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  auto* light = New<TQuorvelLight>(form.get());
  light->SetName("Light1");
  light->SetLightType(TLightType::Point);
  light->SetColor(claWhite);
  light->GetPosition()->SetPoint({4, 0, -8});
  light->SetParent(viewport);
  auto* shadow = New<TQuorvelRenderPassSMStoreDepth>(form.get(), "shadow");
  shadow->SetName("Shadow1");
  shadow->SetLight(light);
  auto* mirror = New<TQuorvelRenderPassReflection>(form.get(), "mirror");
  mirror->SetName("Mirror1");
  mirror->GetMirrorPosition()->SetPoint({0, 0, 0});
  mirror->GetMirrorNormal()->SetPoint({0, 0, -1});
  mirror->SetMirrorSize(30);
  // The form lists the passes in the order they joined the viewport.
  if (AMirrorFirst) mirror->SetViewport(viewport);
  shadow->SetViewport(viewport);
  if (!AMirrorFirst) mirror->SetViewport(viewport);
  auto* floorSource = New<TQuorvelBlinnMaterialSource>(form.get());
  floorSource->SetName("FloorMaterial");
  floorSource->SetDiffuse(claWhite);
  floorSource->SetAmbient(claBlack);
  floorSource->SetEmissive(claBlack);
  floorSource->SetShininess(0);
  floorSource->SetShadows(true);
  floorSource->SetMainShadowMapPass(shadow);
  floorSource->SetReflections(true);
  floorSource->SetReflectionPass(mirror);
  floorSource->SetReflectionPower(0.5f);
  auto* floor = New<TQuorvelPlane>(form.get());
  floor->SetName("Floor");
  floor->SetWrapMode(TMeshWrapMode::Resize);
  floor->GetScale()->SetPoint({30, 30, 1});
  floor->SetMaterialSource(floorSource);
  floor->SetParent(viewport);
  auto* cube = testkit::AddMaterialCube(form.get(), viewport, claRed, {2.5f, 0, -5});
  cube->SetName("Cube1");
  cube->GetMaterialSource()->SetName("CubeMaterial");
  // A second cube in the first one's shadow, seen directly and in the mirror.
  auto* shadedSource = New<TQuorvelBlinnMaterialSource>(form.get());
  shadedSource->SetName("ShadedMaterial");
  shadedSource->SetDiffuse(claLime);
  shadedSource->SetShadows(true);
  shadedSource->SetMainShadowMapPass(shadow);
  auto* shaded = New<TQuorvelCube>(form.get());
  shaded->SetName("Cube2");
  shaded->SetMaterialSource(shadedSource);
  shaded->GetPosition()->SetPoint({1, 0, -2});
  shaded->SetParent(viewport);
  return WriteComponentResource(form.get());
}

// The frame bitmap's pixels.
std::vector<uint8_t> Frame(TQuorvelViewport* AViewport) {
  AViewport->RenderManual();
  const TBitmap* bitmap = AViewport->GetFrameBitmap();
  return bitmap ? bitmap->Pixels() : std::vector<uint8_t>();
}

int Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size()) return -1;
  int n = 0;
  for (size_t i = 0; i + 4 <= A.size(); i += 4)
    for (size_t c = 0; c < 4; ++c)
      if (std::abs(int(A[i + c]) - int(B[i + c])) > 2) {
        ++n;
        break;
      }
  return n;
}

class FirstFrame : public testkit::TFormTextTest<> {};

TEST_F(FirstFrame, AfterReadingAFormWithReflectionAndShadowPassesEqualsTheNext) {
  for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer})
    for (bool mirrorFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "renderer " << int(type) << (mirrorFirst ? ", mirror first" : ", shadow first"));
      const std::string text = SceneForm(type, mirrorFirst);
      Form.reset(New<TForm>(nullptr));
      ReadComponentResource(Form.get(), text);
      Form->Show();
      auto* viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent("Viewport1"));
      ASSERT_NE(viewport, nullptr);
      ASSERT_EQ(viewport->GetRenderPasses().size(), 2u);
      const std::vector<uint8_t> first = Frame(viewport), second = Frame(viewport), third = Frame(viewport);
      ASSERT_EQ(first.size(), size_t(W) * H * 4);
      EXPECT_EQ(Differing(second, third), 0) << "the frames after the first are stable";
      EXPECT_EQ(Differing(first, second), 0) << "the first frame misses what the second shows";
    }
}

}  // namespace
}  // namespace quorvel
