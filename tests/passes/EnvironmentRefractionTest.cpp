// A shiny Blinn torus that shows the sky box through an environment map, and a refraction pass
// linked to the same material source afterwards. Environment mapping excludes refractions: the
// pass alone changes nothing; the refractions switch takes the environment's place, and at
// refraction power 0 the torus shows its own lit colour again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/gui/Bitmap.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesRefraction.h"
#include "lib/scene/Light.h"
#include "lib/scene/SkyBox.h"
#include "lib/scene/Torus.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::TViewportTest;

class EnvironmentRefractionTest : public TViewportTest, public ::testing::WithParamInterface<TRendererType> {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetRendererType(GetParam());
    // Each face of the sky its own colour, so that the torus shows which way it looks.
    auto* sky = New<TQuorvelSkyBox>(Form.get());
    sky->SetParent(Viewport);
    sky->SetMode(TQuorvelSkyBoxMode::CubeMapSkyBox);
    const TAlphaColor faces[6] = {claRed, claLime, claBlue, claYellow, claFuchsia, claAqua};
    for (int i = 0; i < 6; ++i) {
      TOwned<TBitmap> face(New<TBitmap>(4, 4));
      face->Clear(faces[i]);
      sky->SetTexture(static_cast<TQuorvelCubeMapFace>(i), face.get());
    }
    Source = New<TQuorvelBlinnMaterialSource>(Form.get());
    Torus = New<TQuorvelTorus>(Form.get());
    Torus->SetRadius1(2);
    Torus->SetRadius2(1);
    Torus->SetMaterialSource(Source);
    Torus->SetParent(Viewport);
    auto* light = New<TQuorvelLight>(Form.get());
    light->SetLightType(TLightType::Point);
    light->GetPosition()->SetPoint({0, -1, -8});
    light->SetParent(Viewport);
    testkit::UseOwnCamera(Form.get(), Viewport, {0, 0, -8});
  }
  // The front of the ring, where it faces the camera and the light.
  TAlphaColor Middle() {
    Tick();
    Tick();
    const TPointF at = Viewport->WorldToScreen({0, 0, -3});
    return Probe(int32_t(std::lround(at.X)), int32_t(std::lround(at.Y)));
  }
  static int R(TAlphaColor c) { return int((uint32_t(c) >> 16) & 0xFF); }
  static int G(TAlphaColor c) { return int((uint32_t(c) >> 8) & 0xFF); }
  static int B(TAlphaColor c) { return int(uint32_t(c) & 0xFF); }
  static std::string Hex(TAlphaColor c) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", uint32_t(c));
    return text;
  }

  TQuorvelBlinnMaterialSource* Source = nullptr;
  TQuorvelTorus* Torus = nullptr;
};

TEST_P(EnvironmentRefractionTest, TheRefractionPassLeavesTheSkyOnTheTorusAndTheRefractionsSwitchTakesItsPlace) {
  const TAlphaColor plain = Middle();
  // The lit torus: grey to white, the light's highlight in its middle.
  EXPECT_TRUE(NearColor(plain, claWhite, 16)) << Hex(plain);

  auto* environment = New<TQuorvelRenderPassEnvironment>(Form.get(), "environment");
  environment->SetViewport(Viewport);
  environment->SetTarget(Torus);
  Source->SetEnvironment(true);
  Source->SetEnvironmentPass(environment);
  Source->SetReflectionPower(1);
  const TAlphaColor mirrored = Middle();
  // The ring's front reflects the sky face behind the camera (-Z, aqua), lit.
  EXPECT_TRUE(R(mirrored) < 16 && G(mirrored) > 128 && std::abs(G(mirrored) - B(mirrored)) <= 8) << Hex(mirrored);

  auto* refraction = New<TQuorvelRenderPassRefraction>(Form.get(), "refraction");
  refraction->SetViewport(Viewport);
  Source->SetRefractionPass(refraction);
  EXPECT_TRUE(Source->GetEnvironment());
  EXPECT_FALSE(Source->GetRefractions());
  EXPECT_TRUE(NearColor(Middle(), mirrored, 2)) << Hex(Middle()) << " after " << Hex(mirrored);

  // Under the environment the refraction power bends the look-up into the same cube map,
  // never into the refraction pass's picture (the sky ahead, +Z, fuchsia, around the ring). The
  // look-up adds the world position to the bent direction, and at the ring's front, 3 units out,
  // the position outweighs it: the face behind the camera still.
  Source->SetReflectionPower(0);
  Source->SetRefractionPower(1);
  const TAlphaColor bent = Middle();
  EXPECT_TRUE(R(bent) < 16 && G(bent) > 128 && std::abs(G(bent) - B(bent)) <= 8) << Hex(bent);

  // The refractions switch turns the environment off; at power 0 the refraction picture is
  // not mixed in, and the torus is as lit without either: white in its middle.
  Source->SetRefractionPower(0);
  Source->SetRefractions(true);
  EXPECT_FALSE(Source->GetEnvironment());
  const TAlphaColor refracting = Middle();
  EXPECT_TRUE(NearColor(refracting, plain, 2)) << Hex(refracting) << " against " << Hex(plain);
}

INSTANTIATE_TEST_SUITE_P(Renderers, EnvironmentRefractionTest,
                         ::testing::Values(TRendererType::LegacyRenderer, TRendererType::ForwardRenderer),
                         [](const auto& info) {
                           return std::string(info.param == TRendererType::LegacyRenderer ? "Legacy" : "Forward");
                         });

}  // namespace
}  // namespace quorvel
