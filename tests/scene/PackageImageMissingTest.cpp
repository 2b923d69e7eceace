// A package whose archive lacks one of its model's images: the model loads and draws without
// that image, as a model file whose image is gone does, and never with a file of the image's
// plain name from the folder the program runs in (another picture than the package was made
// with). The image the archive holds still shows. So for the model read from the package file,
// for its duplicate, and for the model kept and read back through its form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/io/Stream.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/obj/OBJModel.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace package_image_missing_test {

namespace fs = std::filesystem;

// Two quads, one of each material.
constexpr const char* kObj =
    "mtllib lib.mtl\n"
    "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 0 -1 0\nv 1 -1 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl Wood\nf 1/1 2/2 3/3 4/4\n"
    "usemtl Bark\nf 5/1 6/2 7/3 8/4\n";
constexpr const char* kMtl = "newmtl Wood\nmap_Kd wood.png\nnewmtl Bark\nmap_Kd bark.png\n";

void Paint(const fs::path& AFile, TAlphaColor AColor) {
  TOwned<TBitmap> image(New<TBitmap>(2, 2));
  image->Clear(AColor);
  image->SaveToFile(AFile.string());
}

TAlphaColor Texel(TBitmap* AImage) {
  TBitmapData data;
  if (!AImage || AImage->IsEmpty() || !AImage->Map(TMapAccess::Read, data)) return TAlphaColor(0);
  const TAlphaColor texel = data.GetPixel(0, 0);
  AImage->Unmap(data);
  return texel;
}

// What the model shows of material AId: the texel of its material source's texture and of the
// image its texture's asset holds (0 for none), "" when the model has no mesh drawing it.
struct TShown {
  TAlphaColor Source{0}, Asset{0};
  bool Found = false;
};

TShown Shown(TQuorvelModel* AModel, const std::string& AId) {
  TShown shown;
  testkit::EachMesh(AModel, [&](TQuorvelMesh* m) {
    TMaterialDef* material = testkit::MaterialOf(m);
    if (shown.Found || !material || material->GetId() != AId) return;
    shown.Found = true;
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    if (source) shown.Source = Texel(source->GetTexture());
    TTextureDef* texture = material->GetTexture(TColorChannelDef::Diffuse);
    auto* asset = texture ? dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef()) : nullptr;
    if (asset) shown.Asset = Texel(asset->GetBitmap());
  });
  return shown;
}

// The package file ADir/pkg.zip: the model (the OBJ read, or the model file written from it) with
// its two images, less the data entry of "wood.png"; AImages gets the plain names its image
// entries have.
std::string WritePackage(const fs::path& ADir, bool AFromModelFile, std::vector<std::string>& AImages) {
  const fs::path folder = ADir / "model";
  fs::create_directories(folder);
  fs::remove(ADir / "pkg.zip");
  std::ofstream(folder / "m.obj") << kObj;
  std::ofstream(folder / "lib.mtl") << kMtl;
  Paint(folder / "wood.png", claLime);
  Paint(folder / "bark.png", claBlue);
  std::string body = (folder / "m.obj").string();
  if (AFromModelFile) {
    TOwned<TOBJModel> obj(New<TOBJModel>(nullptr, nullptr));
    obj->LoadFromFile(body);
    body = (folder / "m.q3m").string();
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(obj.get(), body);
  }
  const std::string file = (ADir / "pkg.zip").string();
  {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
    package->SetFilename(file);
    auto* model = dynamic_cast<TQuorvelAsset*>(package->AddAssetFromFile(body));
    if (!model) return "the package took no model";
    package->SaveToFile(file);
    TQuorvelArchiveReference* archive = package->GetArchive();
    std::string gone;
    for (const std::string& name : archive->GetFileNames()) {
      if (!name.ends_with(".png")) continue;
      AImages.push_back(fs::path(name).filename().string());
      if (name.ends_with("wood.png")) gone = name;
    }
    if (gone.empty() || AImages.size() != 2) return "the package holds no wood.png";
    archive->Open();
    archive->DeleteFile(gone);
    archive->Close();
  }
  // Only the package is left of the model; the images of the working folder stand.
  fs::remove_all(folder);
  return "";
}

TQuorvelModel* PackageModel(TForm* AForm, const std::string& AFile, const std::string& ASource) {
  auto* manager = New<TQuorvelAssetsManager>(AForm);
  manager->SetName("Assets1");
  manager->AddEmptyPackage("pkg")->SetFilename(AFile);
  auto* model = New<TQuorvelModel>(AForm);
  model->SetName("Model1");
  model->SetAssetsManager(manager);
  model->SetPackageName("pkg");
  model->SetSource(ASource);
  return model;
}

TEST(PackageImageMissing, TheModelDrawsWithoutItAndNeverWithTheWorkingFoldersFile) {
  const testkit::TTempFolder dir("quorvel-pkg-image-missing-");
  fs::create_directories(dir.Path() / "work");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((dir.Path() / "work").c_str()), 0);
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  enum class TRoad { FromItsFile, Duplicated, KeptAndReadBack };
  const struct {
    const char* Body;
    bool ModelFile;
  } bodies[] = {{"from a model file", true}, {"from an OBJ", false}};
  for (const auto& body : bodies) {
    for (const TRoad road : {TRoad::FromItsFile, TRoad::Duplicated, TRoad::KeptAndReadBack}) {
      SCOPED_TRACE(std::string(body.Body) + ", road " + std::to_string(int(road)));
      std::vector<std::string> images;
      ASSERT_EQ(WritePackage(dir.Path(), body.ModelFile, images), "");
      // The working folder holds a red image of each plain name.
      std::string woodImage;
      for (const std::string& image : images) {
        Paint(dir.Path() / "work" / image, claRed);
        if (image.ends_with("wood.png")) woodImage = image;
      }
      const std::string file = (dir.Path() / "pkg.zip").string();
      TLogCapture log;
      TOwned<TForm> form(New<TForm>(nullptr));
      form->SetName("Form1");
      TQuorvelModel* model = nullptr;
      ASSERT_NO_THROW(model = PackageModel(form.get(), file, body.ModelFile ? "m.q3m" : "m.obj"));
      if (road == TRoad::Duplicated) {
        model = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
        ASSERT_NE(model, nullptr);
        model->SetName("Copy1");
      } else if (road == TRoad::KeptAndReadBack) {
        testkit::KeepByTheReadmeRoad(model);
        const std::string text = WriteComponentResource(form.get());
        form.reset(New<TForm>(nullptr));
        log.Clear();
        ASSERT_NO_THROW(ReadComponentResource(form.get(), text));
        model = dynamic_cast<TQuorvelModel*>(form->FindComponent("Model1"));
        ASSERT_NE(model, nullptr);
      }
      const TShown wood = Shown(model, "Wood"), bark = Shown(model, "Bark");
      ASSERT_TRUE(wood.Found && bark.Found) << "the model did not load";
      EXPECT_NE(wood.Source, claRed);
      EXPECT_EQ(wood.Asset, TAlphaColor(0));
      EXPECT_EQ(bark.Source, claBlue);
      EXPECT_EQ(bark.Asset, claBlue);
      // Read from the package, the image logs its miss; kept, the model holds what it drew.
      if (road == TRoad::KeptAndReadBack) continue;
      int misses = 0;
      for (const std::string& line : log.Lines())
        misses += line.starts_with("failed to load texture ") && line.find("(\"" + woodImage + "\")") != std::string::npos;
      EXPECT_GE(misses, 1) << testing::PrintToString(log.Lines());
    }
  }
}

}  // namespace package_image_missing_test
}  // namespace quorvel
