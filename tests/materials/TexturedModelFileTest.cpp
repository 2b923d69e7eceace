// Textured materials stored into a model and written as the engine's model file (zipped and
// not), read by another process that has only what a user ships (the model file and the
// images beside it) and no bitmap cache of the writer's: each paints the plane as it did.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/Loader.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Light.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"

namespace quorvel {
namespace textured_model_file {
namespace {

using TSource = TQuorvelDefaultMaterialSource;

const char* const kKinds[] = {"TQuorvelLambertMaterialSource", "TQuorvelPhongMaterialSource",
                              "TQuorvelBlinnMaterialSource"};

// The child tests are told their working folder through this variable, which RunChild sets; when
// it is absent the result is empty and each child test fails its first assertion instead of
// writing to or reading from the current directory.
std::string Dir() {
  const char* dir = std::getenv("QUORVEL_TEXMODEL_DIR");
  return dir ? dir : "";
}

// Only the exact text "1" means zipped, so "0", any other value or an unset variable all choose
// the plain model file.
bool Zipped() {
  const char* zipped = std::getenv("QUORVEL_TEXMODEL_ZIPPED");
  return zipped && std::string(zipped) == "1";
}

// Reads the whole file as raw bytes; a missing file gives an empty string, which the reader's size
// comparison then reports.
std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Texels of a colour each, so that any texel lost or moved shows.
TOwned<TBitmap> Texels(int AKey) {
  // A 4 by 4 image keeps the frame small while still giving sixteen distinct texels per kind.
  TOwned<TBitmap> bitmap(New<TBitmap>(4, 4));
  TBitmapData data;
  // Writing needs the pixels mapped; if the map fails there is no image to texture with, so the
  // test stops with an exception.
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(AKey * 16 + y * 4 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  // Unmapping commits the written pixels before the bitmap is handed to a source.
  bitmap->Unmap(data);
  return bitmap;
}

// Its two tests are DISABLED_ so a normal run skips them; they run only in child processes,
// started by RunChild with --gtest_also_run_disabled_tests, so that the reader shares no memory or
// cache with the writer.
class TexturedModelFileChild : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    Plane = New<TQuorvelPlane>(Form.get());
    Plane->SetWrapMode(TMeshWrapMode::Resize);
    Plane->GetScale()->SetPoint({5, 5, 1});
    Plane->SetParent(Viewport);
    auto* lamp = New<TQuorvelLight>(Form.get());
    lamp->SetLightType(TLightType::Point);
    lamp->GetPosition()->SetPoint({1, 1, -4});
    lamp->SetParent(Viewport);
  }
  std::string Frame() {
    // One fixed-interval tick renders a frame, which is then read back as raw bytes.
    Viewport->DoFixedIntervalTimer(nullptr);
    TBitmap* frame = Viewport->GetFrameBitmap();
    // No frame bitmap yields an empty string, which each caller asserts against.
    if (!frame) return {};
    const std::vector<uint8_t> pixels = frame->Pixels();
    return {pixels.begin(), pixels.end()};
  }
  TQuorvelPlane* Plane = nullptr;  // owned by the form
};

TEST_F(TexturedModelFileChild, DISABLED_PaintsStoresAndWritesTheModelFile) {
  const std::string dir = Dir();
  ASSERT_FALSE(dir.empty());
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  model->SetId("Stored");
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    SCOPED_TRACE(kKinds[k]);
    // Each kind is made by its class name and used through the default source's interface, so both
    // child tests can loop over kKinds in the same order and pair frame k with material "Paint" k.
    auto* source = GetClass(kKinds[k])->CreateAs<TSource>(Form.get());
    source->SetUseTexture0(true);
    TOwned<TBitmap> image = Texels(int(k));
    source->SetTexture(image.get());
    Plane->SetMaterialSource(source);
    const std::string drawn = Frame();
    ASSERT_FALSE(drawn.empty());
    // The frame is saved beside the model so that the reading process, which cannot see this one,
    // has the picture to compare against.
    std::ofstream(dir + "/frames/" + std::to_string(k) + ".bgra", std::ios::binary) << drawn;
    auto* material = New<TMaterialDef>(model.get(), "Paint" + std::to_string(k));
    material->SetKind(TMaterialDefKind::mkCustom);
    // The source's settings, its texture included, go into the model's material definition under
    // the name the reader looks up.
    source->StoreToDefinition(material);
    // The plane lets go of the source before it is freed, so the next frame never sees a freed
    // source.
    Plane->SetMaterialSource(nullptr);
    Free(source);
  }
  TQuorvelQ3MOptions options{};
  // The Zipped option and the BSON format go together, and unzipped writes JSON, so each run of
  // the outer test covers one of the two file forms.
  options.Set(TQuorvelQ3MOption::Zipped, Zipped());
  TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), dir + "/written/Stored.q3m",
                                          Zipped() ? TQuorvelQ3MFormat::BSONFormat : TQuorvelQ3MFormat::JSONFormat,
                                          options);
}

TEST_F(TexturedModelFileChild, DISABLED_ReadsTheShippedModelFileAndPaintsAsBefore) {
  const std::string dir = Dir();
  ASSERT_FALSE(dir.empty());
  // Only the shipped copy is read, never the written folder, so anything the writer kept outside
  // its model folder is missing here.
  TOwned<TModelDef> model(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, dir + "/shipped/Stored.q3m"));
  ASSERT_NE(model.get(), nullptr);
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    SCOPED_TRACE(kKinds[k]);
    TMaterialDef* material = model->GetMaterial("Paint" + std::to_string(k));
    ASSERT_NE(material, nullptr);
    TSource* back = TSource::CreateFromDefinition(Form.get(), material);
    ASSERT_NE(back, nullptr);
    Plane->SetMaterialSource(back);
    const std::string drawn = Frame();
    const std::string before = ReadFile(dir + "/frames/" + std::to_string(k) + ".bgra");
    ASSERT_EQ(drawn.size(), before.size());
    int differing = 0;
    // Compares four bytes at a time and counts whole pixels that differ, so the message can say
    // how many of the frame's pixels changed.
    for (size_t i = 0; i < drawn.size(); i += 4) differing += drawn.compare(i, 4, before, i, 4) != 0;
    EXPECT_EQ(differing, 0) << "of " << drawn.size() / 4 << " pixels";
    Plane->SetMaterialSource(nullptr);
    Free(back);
  }
}

void RunChild(const std::string& ADir, bool AZipped, const std::string& AChild) {
  const testkit::TChildRun run =
      testkit::RunSelf("QUORVEL_TEXMODEL_DIR='" + ADir + "' QUORVEL_TEXMODEL_ZIPPED=" + (AZipped ? "1" : "0") +
                           " timeout -s KILL 120",
                       "TexturedModelFileChild.DISABLED_" + AChild + " --gtest_also_run_disabled_tests");
  // A status of 137 is taken as the 120-second timeout having killed the child; this is checked
  // first so a hang is reported as a hang and not as a plain failure.
  ASSERT_FALSE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 137) << "killed after 120 s\n" << run.Output;
  EXPECT_TRUE(testkit::ExitedWell(run)) << run.Output;
  // A clean exit alone is not enough: the output must show that the one selected test actually ran
  // and passed, and was not filtered away.
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

TEST(TexturedModelFile, ReadByAFreshProcessWithOnlyWhatIsShippedPaintsAsWritten) {
  namespace fs = std::filesystem;
  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "zipped" : "not zipped");
    // The folder name carries the process id so parallel runs do not share files; whatever an
    // earlier run left there is removed first.
    const fs::path dir = fs::temp_directory_path() / ("quorvel-texmodel-" + std::to_string(getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"frames", "written", "shipped"}) fs::create_directories(dir / sub);
    RunChild(dir.string(), zipped, "PaintsStoresAndWritesTheModelFile");
    // Reading makes sense only once the writer has succeeded, so any earlier failure skips the
    // copy and the second child.
    if (!HasFailure()) {
      ASSERT_TRUE(fs::exists(dir / "written" / "Stored.q3m"));
      // The model's folder is what ships: the file and whatever the writer put beside it.
      for (const fs::directory_entry& entry : fs::directory_iterator(dir / "written"))
        fs::copy_file(entry.path(), dir / "shipped" / entry.path().filename());
      RunChild(dir.string(), zipped, "ReadsTheShippedModelFileAndPaintsAsBefore");
    }
    fs::remove_all(dir);
    // The folder is removed before stopping, so a failed zipped-or-not pass leaves nothing behind
    // and the second pass is not attempted.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace textured_model_file
}  // namespace quorvel
