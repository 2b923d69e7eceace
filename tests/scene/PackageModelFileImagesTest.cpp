// A model file written with its images beside it and then taken into a package: the package
// holds the images too, as it does for an OBJ, and its model draws what the model file drew,
// also from the package file alone in a fresh process once the model's folder is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace package_model_file_images_test {

namespace fs = std::filesystem;

constexpr int32_t kW = 160, kH = 120;
constexpr const char* kShareVariable = "QUORVEL_PKG_IMAGES_DIR";

std::string DataFile(const std::string& AName) { return std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + AName; }

TForm* MakeForm() {
  auto* form = New<TForm>(nullptr);
  form->SetName("Form1");
  form->SetClientWidth(kW);
  form->SetClientHeight(kH);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlack);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -4}, {2, -3, -6});
  return form;
}

TQuorvelViewport* ViewportOf(TForm* AForm) { return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1")); }

// A model of AForm placed where every row puts the spider; its source is set by the caller.
TQuorvelModel* PlacedModel(TForm* AForm) {
  auto* model = New<TQuorvelModel>(AForm);
  model->SetName("Model1");
  model->SetParent(ViewportOf(AForm));
  model->GetScale()->SetPoint({0.02f, 0.02f, 0.02f});
  model->GetRotationAngle()->SetPoint({180, 0, 0});
  return model;
}

// A model of AForm showing AAsset out of the package file APackageFile (opened by a new
// manager of AForm).
TQuorvelModel* PackageModel(TForm* AForm, const std::string& APackageFile, const std::string& AAsset) {
  auto* manager = New<TQuorvelAssetsManager>(AForm);
  manager->SetName("Assets1");
  manager->AddEmptyPackage("pkg")->SetFilename(APackageFile);
  TQuorvelModel* model = PlacedModel(AForm);
  model->SetAssetsManager(manager);
  model->SetPackageName("pkg");
  model->SetSource(AAsset);
  return model;
}

std::string Frame(TForm* AForm) {
  AForm->Show();
  const std::vector<uint8_t> pixels = testkit::FrameByHand(ViewportOf(AForm));
  return {pixels.begin(), pixels.end()};
}

int PixelsDrawn(const std::string& AFrame) {
  int drawn = 0;
  for (size_t i = 0; i + 3 <= AFrame.size(); i += 4) drawn += AFrame.compare(i, 3, std::string(3, '\0')) != 0;
  return drawn;
}

void EachMesh(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachMesh(m, AVisit);
  }
}

TMaterialDef* MaterialOf(TQuorvelMesh* AMesh) {
  TMeshDef* def = AMesh->GetMeshDef();
  return def && def->GetMaterial() ? def->GetMaterial()->GetReference() : nullptr;
}

// The README's keep road: each mesh's material source into its material, each mesh into its
// node, the model into its definition, the definition embedded again.
void KeepAll(TQuorvelModel* AModel) {
  EachMesh(AModel, [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    if (TMaterialDef* material = MaterialOf(m); source && material) source->StoreToDefinition(material);
    if (m->GetDef()) m->StoreToDefinition(m->GetDef());
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

// How the spider is made ready before it is written as a model file.
struct TRow {
  const char* Name;
  bool Keep;
  const char* SkinImage;  // "" leaves the images as the OBJ gives them
};

const TRow kRows[] = {
    {"as loaded", false, ""},
    {"kept unchanged", true, ""},
    {"one image changed and kept", true, "wal69ar_small.jpg"},
};

// The spider drawn out of a new package file APackageFile that took AFile (as a program takes
// a file into a package).
std::string PackageFrame(const std::string& AFile, const std::string& APackageFile) {
  TOwned<TForm> form(MakeForm());
  auto* manager = New<TQuorvelAssetsManager>(form.get());
  manager->AddEmptyPackage("pkg")->SetFilename(APackageFile);
  manager->GetPackage("pkg")->AddAssetFromFile(AFile);
  TQuorvelModel* model = PlacedModel(form.get());
  model->SetAssetsManager(manager);
  model->SetPackageName("pkg");
  model->SetSource(fs::path(AFile).filename().string());
  return Frame(form.get());
}

// An image as "<name> <width>x<height>".
std::string ImageLine(const std::string& AName, const TBitmap& AImage) {
  return AName + " " + std::to_string(AImage.GetWidth()) + "x" + std::to_string(AImage.GetHeight());
}

// Row AIndex written into ADir: the model file with its images in ADir/model<i>, the package
// file ADir/pkg<i>.zip taking it, and the frame the package's model drew ADir/row<i>.bgra; then
// the model's folder goes. Answers what is wrong with the package's frame.
std::string WriteRow(const fs::path& ADir, size_t AIndex) {
  const TRow& row = kRows[AIndex];
  const std::string index = std::to_string(AIndex);
  const fs::path folder = ADir / ("model" + index);
  fs::create_directories(folder);
  const std::string modelFile = (folder / "Spider.q3m").string();
  std::string shown, byFile;
  {
    TOwned<TForm> form(MakeForm());
    TQuorvelModel* spider = PlacedModel(form.get());
    spider->SetSource(DataFile("spider.obj"));
    if (*row.SkinImage) {
      TQuorvelMesh* skin = nullptr;
      EachMesh(spider, [&](TQuorvelMesh* m) {
        if (m->GetName() == "Skin") skin = m;
      });
      auto* source = skin ? dynamic_cast<TQuorvelDefaultMaterialSource*>(skin->GetMaterialSource()) : nullptr;
      if (!source) return "no material source on the mesh Skin";
      TOwned<TBitmap> image(New<TBitmap>());
      image->LoadFromFile(DataFile(row.SkinImage));
      source->SetTexture(image.get());
    }
    if (row.Keep) KeepAll(spider);
    shown = Frame(form.get());
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(spider->GetModelDef(), modelFile);
    spider->SetSource(modelFile);
    byFile = Frame(form.get());
  }
  const std::string drawn = PackageFrame(modelFile, (ADir / ("pkg" + index + ".zip")).string());
  std::ofstream(ADir / ("row" + index + ".bgra"), std::ios::binary) << drawn;
  // The images the model file names, as the fresh process must find them in the package.
  std::set<std::string> images;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".q3m") continue;
    TOwned<TBitmap> image(New<TBitmap>());
    image->LoadFromFile(e.path().string());
    images.insert(ImageLine(e.path().filename().string(), *image));
  }
  std::ofstream list(ADir / ("images" + index + ".txt"));
  for (const std::string& line : images) list << line << "\n";
  list.close();
  fs::remove_all(folder);
  if (PixelsDrawn(shown) < 1000)
    return "the spider covers only " + std::to_string(PixelsDrawn(shown)) + " px, too few to show its images";
  if (const int differ = testkit::PixelsDiffering(shown, byFile); differ != 0)
    return "the model file by Source drew " + std::to_string(differ) + " px otherwise";
  if (images.size() != 5) return "the model file has " + std::to_string(images.size()) + " images beside it";
  return "";
}

class PackageModelFileImagesChild : public ::testing::Test {};

// A fresh process with only the package files and the frames the parent drew from them.
TEST_F(PackageModelFileImagesChild, DISABLED_ReadsEveryPackageAndDrawsAsWritten) {
  const fs::path dir = testkit::SharedDir(kShareVariable);
  ASSERT_FALSE(dir.empty());
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].Name);
    const std::string index = std::to_string(i);
    ASSERT_FALSE(fs::exists(dir / ("model" + index)));
    const std::string drawn = testkit::ReadFile(dir / ("row" + index + ".bgra"));
    TOwned<TForm> form(MakeForm());
    TQuorvelModel* model = PackageModel(form.get(), (dir / ("pkg" + index + ".zip")).string(), "Spider.q3m");
    EXPECT_EQ(testkit::PixelsDiffering(drawn, Frame(form.get())), 0);
    // Each image the model file named, held by the package itself.
    auto* asset = dynamic_cast<TQuorvelAsset*>(model->GetPackage()->GetGroup(0)->FindAssetByFilename("Spider.q3m", true));
    ASSERT_NE(asset, nullptr);
    std::set<std::string> held;
    for (TQuorvelAsset* texture : asset->GetSubGroup("TEXTURE")->Assets()) {
      TBitmap* image = dynamic_cast<TQuorvelTextureAsset*>(texture)->GetBitmap();
      held.insert(image ? ImageLine(texture->GetFilename(), *image) : texture->GetFilename() + " without an image");
    }
    std::set<std::string> named;
    std::istringstream list(testkit::ReadFile(dir / ("images" + index + ".txt")));
    for (std::string line; std::getline(list, line);) named.insert(line);
    EXPECT_EQ(held, named);
  }
}

TEST(PackageModelFileImages, AModelFileTakenIntoAPackageBringsItsImages) {
  const testkit::TTempFolder folder("quorvel-pkg-model-images-");
  for (size_t i = 0; i < std::size(kRows); ++i) EXPECT_EQ(WriteRow(folder.Path(), i), "") << kRows[i].Name;
  if (HasFailure()) return;
  const std::string environment = std::string(kShareVariable) + "='" + folder.Path().string() + "'";
  testkit::ExpectChildPasses("PackageModelFileImagesChild", "ReadsEveryPackageAndDrawsAsWritten", 120, environment);
}

}  // namespace package_model_file_images_test
}  // namespace quorvel
