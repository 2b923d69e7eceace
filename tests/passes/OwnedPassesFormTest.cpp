// A form built the way a program builds it: each viewport owns its shadow-map and reflection
// passes (the same names in both viewports), a material source owned by a viewport, others by
// the form. Written, then read into a fresh form in a process of its own, it draws the same
// frames and writes the same text. The child test is disabled and runs only through its parent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/classes/Filer.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/ControllerPassesReflection.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/scene/Light.h"
#include "lib/scene/Plane.h"
#include "tests/passes/PassTestSupport.h"
#include "tests/support/ChildRun.h"

namespace quorvel {
namespace owned_passes_form {
namespace {

// Client size of the form; the child checks that each frame has W * H * 4 bytes, which is 160 *
// 120 * 4 = 76800.
constexpr int32_t W = 160, H = 120;
// The parent uses this environment variable to pass the temporary directory to the child process,
// which inherits its environment. The child asserts that the variable is set, so running the child
// on its own stops at once.
constexpr const char* KDirVariable = "QUORVEL_TEST_OWNED_PASSES_DIR";

// Viewport AIndex of the form: its passes are its own; its floor's material source is the
// form's (AFloorOwnedByViewport false) or the viewport's.
void AddScene(TForm* AForm, int AIndex, bool AFloorOwnedByViewport) {
  // The suffix keeps form-owned names unique across the two viewports. The shadow and mirror
  // passes keep the same names in both because each viewport owns its own pair, and FindComponent
  // on a viewport looks only among that viewport's components.
  const std::string n = std::to_string(AIndex);
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetName("Viewport" + n);
  viewport->SetColor(claBlack);
  viewport->SetFXAA(0);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetManualRendering(true);
  auto* camera = New<TQuorvelCamera>(AForm);
  camera->SetName("Camera" + n);
  camera->SetParent(viewport);
  camera->GetPosition()->SetPoint({0, 0, -20});
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  auto* light = New<TQuorvelLight>(AForm);
  light->SetName("Light" + n);
  light->SetLightType(TLightType::Point);
  light->SetColor(claWhite);
  // The two viewports get their lights on opposite sides, at x = 4 for viewport 1 and x = -4 for
  // viewport 2.
  light->GetPosition()->SetPoint({AIndex == 1 ? 4.0f : -4.0f, 0, -8});
  light->SetParent(viewport);
  // As the README has it: the shadow-map pass owned by the viewport, with its light and viewport.
  auto* shadow = New<TQuorvelRenderPassSMStoreDepth>(viewport, "shadow");
  shadow->SetName("Shadow1");
  shadow->SetLight(light);
  shadow->SetViewport(viewport);
  auto* mirror = New<TQuorvelRenderPassReflection>(viewport, "mirror");
  mirror->SetName("Mirror1");
  mirror->GetMirrorPosition()->SetPoint({0, 0, 0});
  mirror->GetMirrorNormal()->SetPoint({0, 0, -1});
  mirror->SetMirrorSize(30);
  mirror->SetViewport(viewport);
  // Only viewport 2 is built with true, so the viewport-owned source is written under the bare
  // name FloorMaterial. The form-owned one in viewport 1 becomes FloorMaterial1.
  auto* floorSource = New<TQuorvelBlinnMaterialSource>(AFloorOwnedByViewport ? static_cast<TComponent*>(viewport) : AForm);
  floorSource->SetName(AFloorOwnedByViewport ? "FloorMaterial" : "FloorMaterial" + n);
  floorSource->SetDiffuse(claWhite);
  floorSource->SetAmbient(claBlack);
  floorSource->SetEmissive(claBlack);
  floorSource->SetShininess(0);
  floorSource->SetShadows(true);
  // Slot 0 is what the written text shows as "MainShadowMapPass", and the child reads it back
  // through GetMainShadowMapPass.
  floorSource->SetShadowMapPass(0, shadow);
  floorSource->SetReflections(true);
  floorSource->SetReflectionPass(mirror);
  floorSource->SetReflectionPower(0.5f);
  auto* floor = New<TQuorvelPlane>(AForm);
  floor->SetName("Floor" + n);
  floor->SetWrapMode(TMeshWrapMode::Resize);
  floor->GetScale()->SetPoint({30, 30, 1});
  floor->SetMaterialSource(floorSource);
  floor->SetParent(viewport);
  // The cube and its source are owned by the form. Both are named, so every component in the
  // written text has a stable name.
  auto* cube = testkit::AddMaterialCube(AForm, viewport, AIndex == 1 ? claRed : claBlue, {2.5f, 0, -5});
  cube->SetName("Cube" + n);
  cube->GetMaterialSource()->SetName("CubeMaterial" + n);
}

// Each viewport's frame, once the first frames have settled.
std::vector<std::vector<uint8_t>> Frames(TForm* AForm) {
  std::vector<std::vector<uint8_t>> frames;
  // The order fixes index 0 as Viewport1. An empty result when either viewport is missing makes
  // the callers' size assertion fail.
  for (const char* name : {"Viewport1", "Viewport2"}) {
    auto* viewport = dynamic_cast<TQuorvelViewport*>(AForm->FindComponent(name));
    if (!viewport) return {};
    // Parent and child both take the frame after the same three manual renders, so the two frames
    // are compared at the same point.
    for (int i = 0; i < 3; ++i) viewport->RenderManual();
    const TBitmap* bitmap = viewport->GetFrameBitmap();
    // A missing bitmap yields an empty frame, which the child's size check then rejects.
    frames.push_back(bitmap ? bitmap->Pixels() : std::vector<uint8_t>());
  }
  return frames;
}

// Pixels that differ at all; -1 for frames of other sizes.
int PixelsDiffering(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  // Returning -1 keeps a size mismatch apart from a match, which is 0.
  if (A.size() != B.size()) return -1;
  int n = 0;
  // The loop steps four bytes per pixel. For example, two 8-byte frames that differ only in byte 5
  // give 1.
  for (size_t i = 0; i < A.size(); i += 4)
    if (!std::equal(A.begin() + long(i), A.begin() + long(i + 4), B.begin() + long(i))) ++n;
  return n;
}

void Save(const std::filesystem::path& APath, const std::string& AData) {
  // The stream is a temporary and is flushed and closed at the end of the statement. Binary mode
  // writes the frame bytes untranslated.
  std::ofstream(APath, std::ios::binary) << AData;
}

std::string Load(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  // This reads the whole file into a string; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two fixture names let the parent select the child test by name. Each fixture starts with its
// own empty form on a manual clock.
class OwnedPassesForm : public testkit::TFormTextTest<> {};
class OwnedPassesChild : public testkit::TFormTextTest<> {};

TEST_F(OwnedPassesForm, PassesAndSourcesOwnedByViewportsComeBackInAFreshProcess) {
  Form->SetName("SceneForm");
  Form->SetClientWidth(W);
  Form->SetClientHeight(H);
  // Viewport 1's floor source is owned by the form and viewport 2's by the viewport, so both kinds
  // of ownership appear in one text.
  AddScene(Form.get(), 1, false);
  AddScene(Form.get(), 2, true);
  Form->Show();
  // The frames are taken before writing, so the child is compared against what this process drew.
  const std::vector<std::vector<uint8_t>> frames = Frames(Form.get());
  ASSERT_EQ(frames.size(), 2u);
  const std::string text = WriteComponentResource(Form.get());
  for (const char* line : {"owned Shadow1: TQuorvelRenderPassSMStoreDepth", "owned Mirror1: TQuorvelRenderPassReflection",
                           "owned FloorMaterial: TQuorvelBlinnMaterialSource", "MainShadowMapPass = Viewport1.Shadow1",
                           "MainShadowMapPass = Viewport2.Shadow1", "ReflectionPass = Viewport2.Mirror1"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // The process id in the directory name keeps runs that happen at the same time apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-owned-passes-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Save(dir / "form.txt", text);
  for (size_t i = 0; i < frames.size(); ++i)
    Save(dir / ("frame" + std::to_string(i) + ".bin"), std::string(frames[i].begin(), frames[i].end()));
  // The final argument 1 overwrites any value left over from an earlier run.
  setenv(KDirVariable, dir.c_str(), 1);
  testkit::ExpectChildPasses("OwnedPassesChild", "ReadsTheFormAndDrawsTheSameFrames", 120);
  unsetenv(KDirVariable);
  // On failure the text and frames stay on disk for inspection.
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// The DISABLED_ prefix makes gtest skip this test in a normal run; the parent starts it
// explicitly.
TEST_F(OwnedPassesChild, DISABLED_ReadsTheFormAndDrawsTheSameFrames) {
  const char* dirText = std::getenv(KDirVariable);
  ASSERT_NE(dirText, nullptr);
  const std::filesystem::path dir(dirText);
  const std::string text = Load(dir / "form.txt");
  // The form is read in a new process, so nothing the parent built or drew can carry over.
  ReadComponentResource(Form.get(), text);
  Form->Show();
  for (const char* name : {"Viewport1", "Viewport2"}) {
    SCOPED_TRACE(name);
    auto* viewport = dynamic_cast<TQuorvelViewport*>(Form->FindComponent(name));
    ASSERT_NE(viewport, nullptr);
    auto* shadow = dynamic_cast<TQuorvelRenderPassSMStoreDepth*>(viewport->FindComponent("Shadow1"));
    auto* mirror = dynamic_cast<TQuorvelRenderPassReflection*>(viewport->FindComponent("Mirror1"));
    ASSERT_NE(shadow, nullptr);
    ASSERT_NE(mirror, nullptr);
    // Each viewport must hold exactly its own two passes, the shadow pass and the mirror, with
    // nothing duplicated by reading.
    EXPECT_EQ(viewport->GetRenderPasses().size(), 2u);
    // name[8] is the character after the eight letters of "Viewport", so "Viewport2" gives
    // "Light2".
    EXPECT_EQ(shadow->GetLight(), Form->FindComponent(std::string("Light") + name[8]));
  }
  // The viewport-owned source is found through Viewport2 because the form itself holds no
  // component of that name.
  auto* owned = dynamic_cast<TQuorvelBlinnMaterialSource*>(Form->FindComponent("Viewport2")->FindComponent("FloorMaterial"));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->GetMainShadowMapPass(), Form->FindComponent("Viewport2")->FindComponent("Shadow1"));
  const std::vector<std::vector<uint8_t>> frames = Frames(Form.get());
  ASSERT_EQ(frames.size(), 2u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string before = Load(dir / ("frame" + std::to_string(i) + ".bin"));
    ASSERT_EQ(frames[i].size(), size_t(W) * H * 4);
    // The expected count is zero, so even one pixel that differs in any byte fails the comparison.
    EXPECT_EQ(PixelsDiffering(frames[i], std::vector<uint8_t>(before.begin(), before.end())), 0) << "viewport " << i + 1;
  }
  // Writing the form again must reproduce the text it was read from, byte for byte.
  EXPECT_EQ(WriteComponentResource(Form.get()), text) << "the text is a fixed point";
}

}  // namespace
}  // namespace owned_passes_form
}  // namespace quorvel
