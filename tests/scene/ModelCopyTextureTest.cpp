// A copy of what draws a textured source (a model, a mesh, a copy of a copy) draws its
// texture as its original does, also once its form is read by a fresh process; an image set
// on the copy later is the copy's alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace model_copy_texture_test {

namespace fs = std::filesystem;

constexpr int32_t kSize = 96;

TForm* MakeForm() {
  auto* form = New<TForm>(nullptr);
  form->SetName("Form1");
  form->SetClientWidth(kSize);
  form->SetClientHeight(kSize);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetColor(claBlack);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -6}, {1, 2, -4});
  return form;
}

TQuorvelViewport* ViewportOf(TForm* AForm) { return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1")); }

std::string Frame(TForm* AForm) {
  AForm->Show();
  TQuorvelViewport* viewport = ViewportOf(AForm);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetManualRendering(true);
  viewport->RenderManual();
  const std::unique_ptr<TBitmap> shot(viewport->MakeScreenshot());
  if (!shot) return {};
  const std::vector<uint8_t> pixels = shot->Pixels();
  return {pixels.begin(), pixels.end()};
}

int Differing(const std::string& A, const std::string& B) {
  return int(testkit::PixelsOff(std::vector<uint8_t>(A.begin(), A.end()), std::vector<uint8_t>(B.begin(), B.end()), 0));
}

int Drawn(const std::string& AFrame) {
  int drawn = 0;
  for (size_t i = 0; i + 3 <= AFrame.size(); i += 4) drawn += AFrame.compare(i, 3, std::string(3, '\0')) != 0;
  return drawn;
}

// Texels of a colour each, none black; another ASeed, other texels.
TOwned<TBitmap> Texels(uint32_t ASeed) {
  TOwned<TBitmap> bitmap(New<TBitmap>(8, 8));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) data.SetPixel(x, y, TAlphaColor(0xFF000000u | (uint32_t(x * 31 + y * 7 + ASeed) * 0x0A1B2Cu % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

// A default source of AOwner's, textured in code.
TQuorvelDefaultMaterialSource* TexturedSource(TComponent* AOwner) {
  auto* source = New<TQuorvelDefaultMaterialSource>(AOwner);
  source->SetUseTexture0(true);
  TOwned<TBitmap> image = Texels(1);
  source->SetTexture(image.get());
  return source;
}

TQuorvelMesh* FirstMesh(TQuorvelMesh* AMesh) { return AMesh->GetMeshes().empty() ? nullptr : AMesh->GetMeshes().front(); }

// The first default source a mesh at or below AMesh draws.
TQuorvelDefaultMaterialSource* FirstSource(TQuorvelMesh* AMesh) {
  if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(AMesh->GetMaterialSource())) return source;
  for (TQuorvelMesh* m : AMesh->GetMeshes())
    if (TQuorvelDefaultMaterialSource* source = FirstSource(m)) return source;
  return nullptr;
}

// What a program copies: made in AForm, named "Original", turned so that three faces show.
struct TCopyCase {
  const char* Name;
  // ADir holds spider.obj and its files.
  std::function<TQuorvelMesh*(TForm*, const std::string& ADir)> Make;
  int Copies;  // 2: a copy of the copy
  // A source its cube owns is written into no form, the cube's own or its copy's: only the
  // models' rows travel through one.
  bool InForm = true;
};

const std::vector<TCopyCase>& Cases() {
  static const std::vector<TCopyCase> cases = {
      {"a cube with a source of its own textured in code",
       [](TForm* F, const std::string&) {
         auto* cube = New<TQuorvelCube>(F);
         cube->SetMaterialSource(TexturedSource(cube));
         return static_cast<TQuorvelMesh*>(cube);
       },
       1, false},
      {"spider.obj, a mesh given a source of the model's textured in code",
       [](TForm* F, const std::string& ADir) {
         auto* model = New<TQuorvelModel>(F);
         model->SetSource(ADir + "/spider.obj");
         model->GetScale()->SetPoint({1.f / 48, 1.f / 48, 1.f / 48});
         if (TQuorvelMesh* mesh = FirstMesh(model)) mesh->SetMaterialSource(TexturedSource(model));
         return static_cast<TQuorvelMesh*>(model);
       },
       1},
      {"spider.obj as read, its images from the MTL",
       [](TForm* F, const std::string& ADir) {
         auto* model = New<TQuorvelModel>(F);
         model->SetSource(ADir + "/spider.obj");
         model->GetScale()->SetPoint({1.f / 48, 1.f / 48, 1.f / 48});
         return static_cast<TQuorvelMesh*>(model);
       },
       1},
      {"a copy of the copy of spider.obj, a mesh given a source of the model's textured in code",
       [](TForm* F, const std::string& ADir) {
         auto* model = New<TQuorvelModel>(F);
         model->SetSource(ADir + "/spider.obj");
         model->GetScale()->SetPoint({1.f / 48, 1.f / 48, 1.f / 48});
         if (TQuorvelMesh* mesh = FirstMesh(model)) mesh->SetMaterialSource(TexturedSource(model));
         return static_cast<TQuorvelMesh*>(model);
       },
       2},
      {"a copy of the cube's copy",
       [](TForm* F, const std::string&) {
         auto* cube = New<TQuorvelCube>(F);
         cube->SetMaterialSource(TexturedSource(cube));
         return static_cast<TQuorvelMesh*>(cube);
       },
       2, false},
  };
  return cases;
}

// The original made, drawn alone, copied (Copies times, each copy of the one before) and
// freed; the last copy, named "Copy1", drawn where the original stood. AWant gets the
// original's frame.
TQuorvelMesh* MakeCopy(TForm* AForm, const TCopyCase& ACase, std::string& AWant,
                       const std::string& ADir = std::string(QUORVEL_TEST_DATA_DIR) + "/obj") {
  TQuorvelMesh* original = ACase.Make(AForm, ADir);
  original->SetParent(ViewportOf(AForm));
  original->GetRotationAngle()->SetPoint({30, 40, 0});
  AWant = Frame(AForm);
  TQuorvelMesh* copy = original;
  for (int i = 0; i < ACase.Copies; ++i) {
    TQuorvelMesh* from = copy;
    copy = dynamic_cast<TQuorvelMesh*>(from->Duplicate(AForm));
    if (!copy) return nullptr;
    if (from != original) Free(from);
  }
  Free(original);
  copy->SetName("Copy1");
  copy->SetParent(ViewportOf(AForm));
  return copy;
}

class ModelCopyTexture : public ::testing::Test {
protected:
  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
};

TEST_F(ModelCopyTexture, ACopyDrawsTheTextureOfItsOriginal) {
  for (const TCopyCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TOwned<TForm> form(MakeForm());
    std::string want;
    TQuorvelMesh* copy = MakeCopy(form.get(), c, want);
    ASSERT_NE(copy, nullptr);
    EXPECT_GT(Drawn(want), 500) << "the original shows";
    EXPECT_EQ(Differing(Frame(form.get()), want), 0);
  }
}

// The copy's image changed: the copy draws the new one, a second copy drawn beside it the old.
TEST_F(ModelCopyTexture, AnImageSetOnACopyIsTheCopysAlone) {
  const TCopyCase& c = Cases().front();
  TOwned<TForm> form(MakeForm());
  std::string want;
  TQuorvelMesh* copy = MakeCopy(form.get(), c, want);
  ASSERT_NE(copy, nullptr);
  auto* other = dynamic_cast<TQuorvelMesh*>(copy->Duplicate(form.get()));
  ASSERT_NE(other, nullptr);
  other->SetParent(ViewportOf(form.get()));
  other->SetVisible(false);
  TQuorvelDefaultMaterialSource* source = FirstSource(copy);
  ASSERT_NE(source, nullptr);
  TOwned<TBitmap> image = Texels(77);
  source->SetTexture(image.get());
  const std::string changed = Frame(form.get());
  EXPECT_GT(Differing(changed, want), 100) << "the copy draws its new image";
  copy->SetVisible(false);
  other->SetVisible(true);
  EXPECT_EQ(Differing(Frame(form.get()), want), 0) << "the other copy draws the first image";
}

// The copy's form, written after its original is gone, read by a fresh process that has only
// the form: the same frame.
TEST(ModelCopyTextureChild, DISABLED_WritesEveryCopysForm) {
  const fs::path dir = testkit::SharedDir("QUORVEL_COPY_TEXTURE_DIR");
  ASSERT_FALSE(dir.empty());
  TManualClock time;
  TScopedClock useTime(time);
  testkit::TWindowWatch watch(time);
  // The reader has only the forms: the model's files go once the copies are written.
  const fs::path src = dir / "src";
  fs::create_directories(src);
  for (const fs::directory_entry& e : fs::directory_iterator(std::string(QUORVEL_TEST_DATA_DIR) + "/obj"))
    if (e.path().stem() == "spider" || e.path().extension() == ".jpg") fs::copy_file(e.path(), src / e.path().filename());
  int row = 0;
  for (const TCopyCase& c : Cases()) {
    if (!c.InForm) continue;
    SCOPED_TRACE(c.Name);
    TOwned<TForm> form(MakeForm());
    std::string want;
    ASSERT_NE(MakeCopy(form.get(), c, want, src.string()), nullptr);
    const fs::path at = dir / std::to_string(row++);
    fs::create_directories(at);
    std::ofstream(at / "form.txt", std::ios::binary) << WriteComponentResource(form.get());
    std::ofstream(at / "frame.bgra", std::ios::binary) << want;
  }
  fs::remove_all(src);
}

TEST(ModelCopyTextureChild, DISABLED_ReadsEveryCopysForm) {
  const fs::path dir = testkit::SharedDir("QUORVEL_COPY_TEXTURE_DIR");
  ASSERT_FALSE(dir.empty());
  TManualClock time;
  TScopedClock useTime(time);
  testkit::TWindowWatch watch(time);
  int row = 0;
  for (const TCopyCase& c : Cases()) {
    if (!c.InForm) continue;
    SCOPED_TRACE(c.Name);
    const fs::path at = dir / std::to_string(row++);
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), testkit::ReadFile(at / "form.txt"));
    ASSERT_NE(form->FindComponent("Copy1"), nullptr);
    EXPECT_EQ(Differing(Frame(form.get()), testkit::ReadFile(at / "frame.bgra")), 0);
  }
}

TEST(ModelCopyTextureForm, ACopysFormReadByAFreshProcessDrawsTheOriginalsTexture) {
  testkit::TTempFolder dir("quorvel-copy-texture-");
  const std::string environment = "QUORVEL_COPY_TEXTURE_DIR='" + dir.Path().string() + "'";
  testkit::ExpectChildPasses("ModelCopyTextureChild", "WritesEveryCopysForm", 120, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelCopyTextureChild", "ReadsEveryCopysForm", 120, environment);
}

}  // namespace model_copy_texture_test
}  // namespace quorvel
