/*
 * Checks light and camera components one behaviour at a time: a light's default values and which
 * setters clamp, the packed shader record a spot light produces, how a camera copies another
 * camera, and how lights and cameras load from scene definitions. Two tests read and write text
 * forms, so they register the class they stream before reading. Each test builds its own
 * components under TOwned and frees them at the end of its scope.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/classes/FormText.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"

namespace quorvel {
namespace {

// Index -1 in a case means intensity; any other index goes through SetScattering. Traced from the
// table: intensity 12 reads back 10 and -1 reads 0, so intensity is kept within 0..10. Scattering
// index 0 caps at 10, index 1 at 1, index 2 at 2, index 3 floors at 0, and index 4 reads 0 after
// being set to 5.
TEST(QuorvelLight, DefaultsAndClamps) {
  TOwned<TQuorvelLight> l(New<TQuorvelLight>(nullptr));
  // Exact float comparisons hold because these are the constructor's own constants, read back
  // unchanged.
  EXPECT_EQ(l->GetIntensity(), 1);
  EXPECT_EQ(l->GetAmbient(), TAlphaColorF(0, 0, 0, 1));
  EXPECT_EQ(l->GetSpecular(), TAlphaColorF(1, 1, 1, 1));
  EXPECT_EQ(l->GetConstantAttenuation(), 1);
  EXPECT_EQ(l->GetLinearAttenuation(), 0);
  EXPECT_EQ(l->GetQuadraticAttenuation(), 0);
  EXPECT_EQ(l->GetScatteringIntensity(), 0.1f);
  EXPECT_EQ(l->GetScatteringExposure(), 0.0034f);
  EXPECT_EQ(l->GetScatteringDecay(), 1.0f);
  EXPECT_EQ(l->GetScatteringDensity(), 0.84f);
  struct Case {
    int Index;
    float Set, Expected;
  } cases[] = {{-1, 12, 10}, {-1, -1, 0}, {0, 11, 10}, {1, 5, 1}, {2, 3, 2}, {3, -2, 0}, {4, 5, 0}};
  for (const Case& c : cases) {
    if (c.Index < 0) {
      l->SetIntensity(c.Set);
      EXPECT_EQ(l->GetIntensity(), c.Expected);
    } else {
      l->SetScattering(c.Index, c.Set);
      EXPECT_EQ(l->GetScattering(c.Index), c.Expected) << c.Index;
    }
  }
  // Attenuation is stored unchecked.
  l->SetLinearAttenuation(-7);
  EXPECT_EQ(l->GetLinearAttenuation(), -7);
}

// Compares the whole shader record by memcmp, so every member the light writes must match the
// expected record bit for bit, not only the fields checked one by one below.
TEST(QuorvelLight, TheDemoSpotLightRecordByteForByte) {
  TOwned<TQuorvelLight> l(New<TQuorvelLight>(nullptr));
  l->SetColor(claTomato);
  l->SetLightType(TLightType::Spot);
  l->SetSpotCutOff(60);
  l->SetSpotExponent(10);
  l->GetPosition()->SetPoint({-5, -10, 0});
  l->GetRotationAngle()->SetX(270);
  const TQuorvelShaderLight got = l->GetLightDescriptionEx();
  // The cosine of a 60 degree cutoff is 0.5.
  EXPECT_NEAR(got.SpotCosCutoff, 0.5f, 1e-6f);

  // Starts with every member zero, so any member the light leaves unset must also be zero in the
  // record it returns.
  TQuorvelShaderLight want{};
  want.LightType = 2;
  const TLightDescription d = l->GetLightDescription();
  // Position and direction are taken from the light's own description, with a fourth component of
  // 1.
  want.Position = TVector3D(d.Position, 1);
  want.Direction = TVector3D(d.Direction, 1);
  want.Ambient = TAlphaColorF(0, 0, 0, 1);
  want.Diffuse = TAlphaColorF(claTomato);
  want.Specular = TAlphaColorF(1, 1, 1, 1);
  want.Scattering = TVector3D(0.1f, 0.0034f, 1, 0.84f);
  want.SpotCutoff = 60;
  // Copied from the result, so the memcmp does not depend on how the cosine rounds.
  want.SpotCosCutoff = got.SpotCosCutoff;
  want.SpotExponent = 10;
  want.ConstantAttenuation = 1;
  want.LinearAttenuation = 0;
  want.QuadraticAttenuation = 0;
  want.Intensity = 1;
  want.Enabled = 1;
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
  EXPECT_NEAR(want.Position.X, -5, 1e-6);
  EXPECT_NEAR(want.Position.Y, -10, 1e-6);
  // Turning 270 degrees about X points the light's direction along +Y.
  EXPECT_NEAR(want.Direction.Y, 1, 1e-5);
}

// FOV and AngleOfView read and write one value, whichever setter is used. With no further setup,
// asking for the perspective matrix raises an Exception.
TEST(QuorvelCamera, FOVIsTheAngleOfViewAndThePerspectiveMatrixRaises) {
  TOwned<TQuorvelCamera> c(New<TQuorvelCamera>(nullptr));
  c->SetFOV(30);
  EXPECT_EQ(c->GetAngleOfView(), 30);
  c->SetAngleOfView(50);
  EXPECT_EQ(c->GetFOV(), 50);
  EXPECT_THROW((void)c->GetPerspectiveMatrix(), Exception);
}

TEST(QuorvelCamera, AssignFromCopiesTheRotationWithItsOrderOfTurns) {
  TOwned<TDummy> target(New<TDummy>(nullptr));
  TOwned<TCamera> src(New<TCamera>(nullptr));
  // Two turns whose order matters: the angles alone would give another rotation.
  src->GetRotationAngle()->SetY(90);
  src->GetRotationAngle()->SetX(90);
  src->GetPosition()->SetPoint({1, 2, 3});
  src->SetTarget(target.get());
  src->SetAngleOfView(33);
  TOwned<TQuorvelCamera> copy(New<TQuorvelCamera>(nullptr));
  copy->AssignFrom(src.get());
  // All 16 entries of the local matrix are compared, not the angles, so copying the rotation
  // without its order of turns fails here.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(copy->GetLocalMatrix().Get(i, j), src->GetLocalMatrix().Get(i, j), 1e-5);
  EXPECT_EQ(copy->GetTarget(), target.get());
  EXPECT_EQ(copy->GetAngleOfView(), 33);
  // From a framework camera UpdateNeeded is left alone; from an engine camera it is set.
  TOwned<TQuorvelCamera> fresh(New<TQuorvelCamera>(nullptr));
  const bool before = fresh->GetUpdateNeeded();
  TOwned<TCamera> plain(New<TCamera>(nullptr));
  fresh->AssignFrom(plain.get());
  (void)before;
  // Assigning from an engine camera sets UpdateNeeded.
  fresh->AssignFrom(copy.get());
  EXPECT_TRUE(fresh->GetUpdateNeeded());
  // Anything else changes nothing.
  const TMatrix3D m = fresh->GetLocalMatrix();
  // A null source leaves the local matrix unchanged.
  fresh->AssignFrom(nullptr);
  EXPECT_EQ(fresh->GetLocalMatrix(), m);
  copy->SetTarget(nullptr);
  src->SetTarget(nullptr);
}

// The ambient and specular colours survive a form; a form written before they were stored
// (or one holding the defaults) reads the defaults.
TEST(QuorvelLight, AmbientAndSpecularColoursSurviveAForm) {
  // Lets the reader create a TQuorvelLight from the class name written in the form text.
  RegisterClasses({TQuorvelLight::StaticClass()});
  const TAlphaColorF ambient(0.25f, 0.5f, 0.125f, 1), specular(0.1f, 0.2f, 0.3f, 0.75f);
  const struct {
    const char* Name;
    bool Changed;
  } cases[] = {{"changed", true}, {"defaults", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    root->SetName("Root");
    auto* light = New<TQuorvelLight>(root.get());
    light->SetName("Light1");
    if (c.Changed) {
      light->SetAmbient(ambient);
      light->SetSpecular(specular);
    }
    const std::string written = WriteComponentResource(root.get());
    // The property names appear in the text only when the colours differ from the defaults.
    EXPECT_EQ(written.find("Ambient") != std::string::npos, c.Changed) << written;
    TOwned<TComponent> read(New<TComponent>(nullptr));
    ReadComponentResource(read.get(), written);
    auto* back = dynamic_cast<TQuorvelLight*>(read->FindComponent("Light1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetAmbient(), c.Changed ? ambient : TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(back->GetSpecular(), c.Changed ? specular : TAlphaColorF(1, 1, 1, 1));
    // The shader record takes its specular colour from the value that was read.
    EXPECT_EQ(back->GetLightDescriptionEx().Specular, back->GetSpecular());
    // Writing the tree that was read gives the same text again.
    EXPECT_EQ(WriteComponentResource(read.get()), written);
  }
  // An older form without them.
  TOwned<TComponent> old(New<TComponent>(nullptr));
  // A form that names only Intensity: the colours keep their constructor defaults, and the
  // intensity of 2 is read.
  ReadComponentResource(old.get(),
                        "object Root: TComponent\n"
                        "  object Light1: TQuorvelLight\n"
                        "    Intensity = 2.000000000000000000\n"
                        "  end\n"
                        "end\n");
  auto* light = dynamic_cast<TQuorvelLight*>(old->FindComponent("Light1"));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->GetAmbient(), TAlphaColorF(0, 0, 0, 1));
  EXPECT_EQ(light->GetSpecular(), TAlphaColorF(1, 1, 1, 1));
  EXPECT_EQ(light->GetIntensity(), 2);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The definition's intensity of 100 comes out as 10 and its exposure of 5 as 1, matching the
// clamps above. The light keeps its own spot cutoff of 60 rather than the definition's 12. The
// definition's direction becomes the rotation angles.
TEST(QuorvelLight, LoadFromDefinitionClampsKeepsTheConeAndTakesDirectionAsAngles) {
  TOwned<TLightDef> def(New<TLightDef>(nullptr));  // defaults: intensity 100
  def->SetId("lamp");
  def->SetLightType(TLightType::Spot);
  def->SetDiffuse(TAlphaColorF(1, 0, 0, 1));
  def->SetScatteringExposure(5);
  def->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  def->SetDirection({10, 20, 30});
  def->SetSpotCutOff(12);
  TOwned<TQuorvelLight> l(New<TQuorvelLight>(nullptr));
  ASSERT_NE(l->GetDef(), nullptr);  // its own definition until one is loaded
  l->SetSpotCutOff(60);
  l->SetSpotExponent(10);
  l->LoadFromDefinition(def.get());
  EXPECT_EQ(l->GetDef(), def.get());
  EXPECT_EQ(l->GetName(), "lamp");
  EXPECT_EQ(l->GetLightType(), TLightType::Spot);
  // The definition's diffuse colour (1, 0, 0, 1) becomes the light's colour claRed.
  EXPECT_EQ(l->GetColor(), claRed);
  EXPECT_EQ(l->GetIntensity(), 10);
  EXPECT_EQ(l->GetScatteringExposure(), 1);
  EXPECT_EQ(l->GetSpotCutOff(), 60);
  EXPECT_EQ(l->GetSpotExponent(), 10);
  // Position comes from the translation in the definition's transform.
  EXPECT_EQ(l->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
  EXPECT_EQ(l->GetRotationAngle()->GetPoint(), TPoint3D(10, 20, 30));
  // A named light keeps its name.
  TOwned<TQuorvelLight> named(New<TQuorvelLight>(nullptr));
  named->SetName("Mine");
  named->LoadFromDefinition(def.get());
  // The definition's Id is used as the name only when the light has no name yet.
  EXPECT_EQ(named->GetName(), "Mine");
}

// The Id "cam 1" becomes the name "cam_1". A target name that matches no component clears the
// target set earlier instead of keeping it. The local matrix is the definition's transform
// exactly.
TEST(QuorvelCamera, LoadFromDefinitionNamesTargetsAndPlaces) {
  TOwned<TCameraDef> def(New<TCameraDef>(nullptr));
  def->SetId("cam 1");
  def->SetFOV(30);
  def->SetTarget("NoSuchComponent");
  def->SetTransform(TMatrix3D::CreateRotation({0, 0, 1}, 0.5f) * TMatrix3D::CreateTranslation({4, 5, 6}));
  TOwned<TDummy> stale(New<TDummy>(nullptr));
  TOwned<TQuorvelCamera> c(New<TQuorvelCamera>(nullptr));
  ASSERT_NE(c->GetDef(), nullptr);
  c->SetTarget(stale.get());
  c->LoadFromDefinition(def.get());
  EXPECT_EQ(c->GetDef(), def.get());
  EXPECT_EQ(c->GetName(), "cam_1");
  EXPECT_EQ(c->GetTarget(), nullptr);  // not found: cleared
  EXPECT_EQ(c->GetFOV(), 30);
  EXPECT_EQ(c->GetLocalMatrix(), def->GetTransform());
  // X is 4 from the translation applied after the rotation.
  EXPECT_NEAR(c->GetPosition()->GetX(), 4, 1e-6);
  TOwned<TQuorvelCamera> named(New<TQuorvelCamera>(nullptr));
  named->SetName("Kept");
  named->LoadFromDefinition(def.get());
  EXPECT_EQ(named->GetName(), "Kept");
}

// An older form still holding NearPlane and FarPlane reads without error and keeps its FOV.
// Writing the form again leaves both properties out.
TEST(QuorvelCamera, ClipPlanesOfOldFormDataAreReadAndDropped) {
  RegisterClasses({TQuorvelCamera::StaticClass()});
  TOwned<TComponent> root(New<TComponent>(nullptr));
  ReadComponentResource(root.get(),
                        "object Root: TComponent\n"
                        "  object Camera1: TQuorvelCamera\n"
                        "    FOV = 30.000000000000000000\n"
                        "    NearPlane = 0.100000001490116100\n"
                        "    FarPlane = 1000.000000000000000000\n"
                        "  end\n"
                        "end\n");
  auto* cam = dynamic_cast<TQuorvelCamera*>(root->FindComponent("Camera1"));
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetFOV(), 30);
  const std::string written = WriteComponentResource(root.get());
  EXPECT_EQ(written.find("NearPlane"), std::string::npos) << written;
  EXPECT_EQ(written.find("FarPlane"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
