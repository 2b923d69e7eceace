// The published surface of the render passes, as their documentation lists it, with the value
// a new pass has: those a user places (found from the registry) and those the renderers make
// themselves (named here, as no unit registers them), and the control lists they hold. A form
// that sets every simple property of every placed pass away from its default reads back the
// same.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "lib/passes/ControllerPassesDeferredComposite.h"
#include "lib/passes/ControllerPassesEmissiveBlur.h"
#include "lib/passes/ControllerPassesFXAA.h"
#include "lib/passes/ControllerPassesGlobalIllumBlur.h"
#include "lib/passes/ControllerPassesGlobalIllumination.h"
#include "lib/passes/ControllerPassesVoxelize.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_passes {

using testkit::TSurfaceTable;

// This is the shared text for the five blur settings listed in the blur row's fourth list.
const char* const kPublicBlur =
    "public in the blur's list, published since forms were first written with it: a stored form holds it";

// Both tests build their table here. A row names a class and the classes above it, then its
// expected defaults. A subclass row lists only what it adds or changes. For example, Iterations is
// 1 in the controller and the blur, and 2 in the VSM blur.
TSurfaceTable Table() {
  TSurfaceTable t;
  t.Rows = {
      {"TQuorvelController", {}, {{"Enabled", "True"}}},
      {"TQuorvelRenderPassController",
       {"TQuorvelController"},
       {{"Id", ""},
        {"_Type", nullptr},
        {"Method", nullptr},
        {"RenderProc", nullptr},
        {"Viewport", "nil"},
        {"OutputTexture", "nil"},
        {"Iterations", "1"},
        {"ViewportWidth", "0"},
        {"ViewportHeight", "0"},
        {"OverwriteViewportSize", "False"},
        {"ScaleViewportSize", "False"},
        {"ViewportScale", "0"},
        {"OverwriteColor", "False"},
        {"BackgroundColor", nullptr},
        {"AllowedControls", nullptr},
        {"IgnoredControls", nullptr},
        {"OnBeginSetup", nullptr},
        {"OnEndSetup", nullptr},
        {"OnBeginRender", nullptr},
        {"OnEndRender", nullptr}}},
      // Pre = 0, Intermediate = 1, Post = 2; RenderListToFBO = 0, RectToFBO = 1;
      // DefaultRendering = 0, ListRendering = 1.
      {"TQuorvelRenderPassBlur",
       {"TQuorvelRenderPassController"},
       {{"_Type", "2"}, {"Method", "1"}, {"Iterations", "1"}},
       {{"BlurType", kPublicBlur},
        {"BlurMode", kPublicBlur},
        {"BlurAmount", kPublicBlur},
        {"PingPongMode", kPublicBlur},
        {"Exposure", kPublicBlur}}},
      {"TQuorvelRenderPassCustomDepth",
       {"TQuorvelRenderPassController"},
       {{"DepthMethod", "dmDefault"}, {"_Type", "0"}, {"Method", "0"}, {"RenderProc", "1"}}},
      {"TQuorvelRenderPassSMStoreDepth",
       {"TQuorvelRenderPassCustomDepth"},
       {{"Light", "nil"}, {"ViewportWidth", "1024"}, {"ViewportHeight", "1024"}, {"OverwriteViewportSize", "True"}}},
      {"TQuorvelRenderPassVSMStoreDepth",
       {"TQuorvelRenderPassCustomDepth"},
       {{"Light", "nil"}, {"ViewportWidth", "1024"}, {"ViewportHeight", "1024"}, {"OverwriteViewportSize", "True"}}},
      {"TQuorvelRenderPassVSMBlur",
       {"TQuorvelRenderPassBlur"},
       {{"VSMStoreDepth", "nil"},
        {"_Type", "0"},
        {"Method", "1"},
        {"Iterations", "2"},
        {"ViewportWidth", "1024"},
        {"ViewportHeight", "1024"},
        {"OverwriteViewportSize", "True"}}},
      {"TQuorvelRenderPassReflection",
       {"TQuorvelRenderPassController"},
       {{"Camera", "nil"},
        {"Target", "nil"},
        {"MirrorPosition", "X=0 Y=0 Z=0"},
        {"MirrorNormal", "X=0 Y=-1 Z=0"},
        {"MirrorSize", "10"},
        {"_Type", "0"},
        {"Method", "0"}}},
      {"TQuorvelRenderPassRefraction",
       {"TQuorvelRenderPassController"},
       {{"SurfacePosition", "X=0 Y=0 Z=0"},
        {"SurfaceNormal", "X=0 Y=1 Z=0"},
        {"SurfaceCutOff", "0"},
        {"ClippingEnabled", "True"},
        {"_Type", "0"},
        {"Method", "0"}}},
      {"TQuorvelRenderPassEnvironment",
       {"TQuorvelRenderPassController"},
       {{"Position", nullptr},
        {"IsDynamic", "True"},
        {"Target", "nil"},
        {"UseEmbeddedLight", "True"},
        {"CenterOffsetFront", "0"},
        {"CenterOffsetBack", "0"},
        {"CenterOffsetLeft", "0"},
        {"CenterOffsetRight", "0"},
        {"CenterOffsetTop", "0"},
        {"CenterOffsetBottom", "0"},
        {"Iterations", "6"},
        {"ViewportWidth", "128"},  // the map's size
        {"ViewportHeight", "128"},
        {"OverwriteViewportSize", "True"},
        {"RenderProc", "0"},
        {"_Type", "0"}}},
      // Made by the renderers.
      {"TQuorvelRenderPassDeferredComposite",
       {"TQuorvelRenderPassController"},
       {{"Albedo", "nil"},
        {"TranslucentAlbedo", "nil"},
        {"Alpha", "nil"},
        {"Position", "nil"},
        {"Normals", "nil"},
        {"Emissive", "nil"},
        {"Saturation", nullptr},
        {"EmissiveBlur", nullptr},
        {"GlobalIllumPass", "nil"},
        {"_Type", "2"},
        {"Method", "1"}}},
      {"TQuorvelRenderPassFXAA", {"TQuorvelRenderPassController"}, {{"_Type", "2"}, {"Method", "1"}}},
      {"TQuorvelRenderPassEmissiveBlur", {"TQuorvelRenderPassBlur"}, {}},
      {"TQuorvelRenderPassGlobalIllumBlur", {"TQuorvelRenderPassBlur"}, {}},
      {"TQuorvelRenderPassVoxelize",
       {"TQuorvelRenderPassController"},
       {{"VoxelSize", "128"},
        {"FocalLength", "10"},
        {"Iterations", "8"},
        {"RenderProc", "1"},
        {"ViewportWidth", "128"},  // the voxel size
        {"ViewportHeight", "128"},
        {"OverwriteViewportSize", "True"}}},
      {"TQuorvelRenderPassEmbeddedVoxelize", {"TQuorvelRenderPassVoxelize"}, {}},
      {"TQuorvelRenderPassGlobalIllum",
       {"TQuorvelRenderPassController"},
       {{"Position", "nil"},
        {"Normals", "nil"},
        {"VoxelGeometry", "nil"},
        {"ShadowStrength", "0.4"},
        {"ReflectionStrength", "0"},
        {"_Type", "2"},
        {"Method", "1"}}},
      {"TQuorvelRenderPassEmbeddedGlobalIllum", {"TQuorvelRenderPassGlobalIllum"}, {}},
      // The control lists a pass holds.
      {"TQuorvelManagedControl", {}, {{"DisplayName", ""}, {"Control", "nil"}}},
  };
  // Each key is "Class.Property" for a property that already has a value in its row above, paired
  // with the reason that value is kept. Those values are the blur's Iterations of 1 and the
  // environment map's OverwriteViewportSize of True.
  t.Kept = {{"TQuorvelRenderPassBlur.Iterations", "follows the blur type: a separable blur runs two"},
            {"TQuorvelRenderPassEnvironment.OverwriteViewportSize", "the faces always have the map's size"}};
  // Passing 0 as the start position means rfind can only match at the beginning, so this is a
  // starts-with test on the unit name.
  t.Covers = [](const TClass* AClass) { return AClass->UnitName().rfind("Quorvel.Controller", 0) == 0; };
  // These are the eight renderer-made passes. Their classes are named directly because the
  // registry is not relied on to supply them.
  t.Also = {TQuorvelRenderPassDeferredComposite::StaticClass(), TQuorvelRenderPassFXAA::StaticClass(),
            TQuorvelRenderPassEmissiveBlur::StaticClass(),      TQuorvelRenderPassGlobalIllumBlur::StaticClass(),
            TQuorvelRenderPassVoxelize::StaticClass(),          TQuorvelRenderPassEmbeddedVoxelize::StaticClass(),
            TQuorvelRenderPassGlobalIllum::StaticClass(),       TQuorvelRenderPassEmbeddedGlobalIllum::StaticClass()};
  // Each class is created through its own class reference with the given owner, so the defaults
  // are checked on a real instance.
  t.Make = [](const TClass* AClass, TComponent* AOwner) { return AClass->CreateAs<TComponent>(AOwner); };
  return t;
}

TEST(PublishedSurfacePasses, EveryPassAndItsControlListsPublishWhatTheirListsSay) {
  TOwned<TForm> form(New<TForm>(nullptr));
  // The check runs against a plain, unnamed form.
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  // These lower bounds fail the test if the check visited too few classes or values, for example
  // if the prefix filter matched nothing.
  EXPECT_GE(count.Classes, 18);
  EXPECT_GT(count.Values, 150);
}

TEST(PublishedSurfacePasses, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  // The round-trip check uses the test kit's own form class, named before the check runs.
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  form->SetName("PassesForm");
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(Table(), form.get());
  // This requires at least eight classes with more than a hundred properties set away from their
  // defaults, so an empty round trip cannot pass.
  EXPECT_GE(count.Classes, 8);
  EXPECT_GT(count.Set, 100);
}

}  // namespace published_surface_passes
}  // namespace quorvel
