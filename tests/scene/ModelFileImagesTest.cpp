// The images a model file ships beside it. Models are written into folders the way programs
// write them (two models with a material of the same name in one folder, a model saved again
// after its texture changed, a model whose textures came from JPEG files, saved directly or
// kept first, an image named with a folder part, a save cut short); the folders alone are
// copied, and a fresh process reads each model file and draws each material: the picture drawn
// when it was written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/io/Json.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FileSaves.h"

namespace quorvel {
namespace model_file_images {
namespace {

namespace fs = std::filesystem;
using TSource = TQuorvelDefaultMaterialSource;

std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

std::string SpiderObj() { return std::string(QUORVEL_TEST_DATA_DIR) + "/obj/spider.obj"; }

// Texels of a colour each, so that any texel lost or moved shows; ASize 64 gives an image whose
// PNG is far larger than a model file.
TOwned<TBitmap> Texels(int AKey, int ASize = 4) {
  TOwned<TBitmap> bitmap(New<TBitmap>(ASize, ASize));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  uint32_t state = 0x9E3779B9u * uint32_t(AKey + 1);
  for (int y = 0; y < ASize; ++y)
    for (int x = 0; x < ASize; ++x) {
      state = state * 1664525u + 1013904223u;
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | (state >> 8)));
    }
  bitmap->Unmap(data);
  return bitmap;
}

// The files of a folder and its sub-folders, relative, each with its bytes' size.
std::string Listing(const fs::path& ADir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ADir))
    names.push_back(fs::relative(entry.path(), ADir).string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// A model file keeps colours to four decimals: the colours of the OBJ's materials held so, the
// pictures compared show the images alone.
void ColoursToFourDecimals(TMaterialDef* AMaterial) {
  auto four = [](const TAlphaColorF& AColor) {
    auto round = [](float AValue) { return float(std::round(double(AValue) * 10000) / 10000); };
    return TAlphaColorF(round(AColor.R), round(AColor.G), round(AColor.B), round(AColor.A));
  };
  AMaterial->SetDiffuse(four(AMaterial->GetDiffuse()));
  AMaterial->SetAmbient(four(AMaterial->GetAmbient()));
  AMaterial->SetEmissive(four(AMaterial->GetEmissive()));
  AMaterial->SetSpecular(four(AMaterial->GetSpecular()));
}

// A plane drawing one material at a time from its definition.
class ModelFileImagesChild : public testkit::TViewportTest {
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
  // The BGRA frame of the plane painted with the material made from ADef.
  std::string Draw(TMaterialDef* ADef) {
    TSource* source = TSource::CreateFromDefinition(Form.get(), ADef);
    if (!source) return {};
    Plane->SetMaterialSource(source);
    Viewport->DoFixedIntervalTimer(nullptr);
    TBitmap* frame = Viewport->GetFrameBitmap();
    std::string pixels;
    if (frame) pixels.assign(frame->Pixels().begin(), frame->Pixels().end());
    Plane->SetMaterialSource(nullptr);
    Free(source);
    return pixels;
  }
  TQuorvelPlane* Plane = nullptr;  // owned by the form
};

// Reads every model file the manifest lists, as a program reads it, and draws the material it
// names: the frame the writer drew.
TEST_F(ModelFileImagesChild, DISABLED_ReadsEachShippedModelFile) {
  const char* dirText = std::getenv("QUORVEL_IMAGES_DIR");
  ASSERT_NE(dirText, nullptr);
  const fs::path dir = dirText;
  std::istringstream manifest(ReadFile(dir / "manifest"));
  int rows = 0;
  for (std::string file, material, frame; manifest >> file >> material >> frame; ++rows) {
    SCOPED_TRACE(file + " " + material);
    TOwned<TModelDef> model;
    try {
      model.reset(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, (dir / "shipped" / file).string()));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    TMaterialDef* def = model->GetMaterial(material);
    ASSERT_NE(def, nullptr);
    const std::string drawn = Draw(def), written = ReadFile(dir / "frames" / frame);
    ASSERT_EQ(drawn.size(), written.size());
    int differing = 0;
    for (size_t i = 0; i < drawn.size(); i += 4) differing += drawn.compare(i, 4, written, i, 4) != 0;
    EXPECT_EQ(differing, 0) << "of " << drawn.size() / 4 << " pixels";
  }
  EXPECT_GT(rows, 0);
}

class ModelFileImages : public ModelFileImagesChild {
protected:
  void SetUp() override {
    ModelFileImagesChild::SetUp();
    Dir = fs::temp_directory_path() / ("quorvel-model-images-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    for (const char* sub : {"frames", "written", "shipped"}) fs::create_directories(Dir / sub);
  }
  void TearDown() override {
    fs::remove_all(Dir);
    ModelFileImagesChild::TearDown();
  }
  // AMaterial of AModel painted with a texture of AKey's texels, as a program keeps an edit.
  void Paint(TModelDef* AModel, const std::string& AMaterial, int AKey, int ASize = 4) {
    TMaterialDef* def = AModel->GetMaterial(AMaterial);
    if (!def) {
      def = New<TMaterialDef>(AModel, AMaterial);
      def->SetKind(TMaterialDefKind::mkCustom);
    }
    auto* source = New<TQuorvelLambertMaterialSource>(Form.get());
    source->SetUseTexture0(true);
    TOwned<TBitmap> image = Texels(AKey, ASize);
    source->SetTexture(image.get());
    source->StoreToDefinition(def);
    Free(source);
  }
  // The material as drawn now is what the model file AFile (under "written") must draw.
  void Expect(TModelDef* AModel, const std::string& AFile, const std::string& AMaterial) {
    const std::string frame = std::to_string(Expected++) + ".bgra";
    const std::string drawn = Draw(AModel->GetMaterial(AMaterial));
    ASSERT_FALSE(drawn.empty());
    WriteFile(Dir / "frames" / frame, drawn);
    Manifest += AFile + " " + AMaterial + " " + frame + "\n";
  }
  static void Save(TModelDef* AModel, const fs::path& AFile) {
    fs::create_directories(AFile.parent_path());
    TQuorvelQ3MExporter::SaveModelDefToFile(AModel, AFile.string(), TQuorvelQ3MFormat::JSONFormat, {});
  }
  // The folders as shipped, read by a process of their own.
  void ExpectFreshReadsDrawAsWritten() {
    WriteFile(Dir / "manifest", Manifest);
    fs::copy(Dir / "written", Dir / "shipped", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    testkit::ExpectChildPasses("ModelFileImagesChild", "ReadsEachShippedModelFile", 120,
                               "QUORVEL_IMAGES_DIR='" + Dir.string() + "'");
  }

  fs::path Dir;
  std::string Manifest;
  int Expected = 0;
};

// Each row writes its model files under "written/<row>"; one fresh process reads them all.
TEST_F(ModelFileImages, AModelFileReadByAFreshProcessDrawsWhatItDrewWhenWritten) {
  const fs::path written = Dir / "written";

  {  // Two models saved into one folder, each with a material "Paint" of its own texture.
    for (int k = 0; k < 2; ++k) {
      TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
      Paint(model.get(), "Paint", k);
      const std::string file = "shared/Model" + std::to_string(k) + ".q3m";
      Expect(model.get(), file, "Paint");
      Save(model.get(), written / file);
    }
  }
  {  // A model saved, its texture changed, saved again under the same name.
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    Paint(model.get(), "Paint", 2);
    Save(model.get(), written / "edited/Model.q3m");
    Paint(model.get(), "Paint", 3);
    Expect(model.get(), "edited/Model.q3m", "Paint");
    Save(model.get(), written / "edited/Model.q3m");
  }
  {  // Textures read from JPEG files ship as the files' own bytes, saved once and saved again
     // from the model file read back: nothing decoded and encoded again.
    TOwned<TModelDef> model(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, SpiderObj()));
    ASSERT_NE(model.get(), nullptr);
    std::vector<std::string> ids;
    for (const auto& entry : model->GetMaterials())
      if (entry.Value->GetTextures() && entry.Value->GetTextures()->Count() > 0) ids.push_back(entry.Key);
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) {
      ColoursToFourDecimals(model->GetMaterial(id));
      Expect(model.get(), "jpeg/Spider.q3m", id);
    }
    Save(model.get(), written / "jpeg/Spider.q3m");
    TOwned<TModelDef> back(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, (written / "jpeg/Spider.q3m").string()));
    Save(back.get(), written / "jpeg-again/Spider.q3m");
    back.reset();
    // Each image shipped is one of the model's JPEG files, byte for byte, under a name that
    // ends with the file's own.
    for (const char* folder : {"jpeg", "jpeg-again"}) {
      int images = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(written / folder)) {
        if (entry.path().extension() == ".q3m") continue;
        ++images;
        const std::string name = entry.path().filename().string();
        bool same = false;
        for (const fs::directory_entry& source : fs::directory_iterator(fs::path(SpiderObj()).parent_path()))
          if (source.path().extension() == ".jpg" && name.ends_with(source.path().filename().string()))
            same = ReadFile(entry.path()) == ReadFile(source.path());
        EXPECT_TRUE(same) << folder << "/" << name << " is not the bytes of the JPEG file it came from";
      }
      EXPECT_GT(images, 0) << Listing(written / folder);
    }
    EXPECT_EQ(Listing(written / "jpeg-again"), Listing(written / "jpeg"));
    // Saved again unchanged into the same folder: the same files, no new image.
    const std::string before = Listing(written / "jpeg");
    Save(model.get(), written / "jpeg/Spider.q3m");
    EXPECT_EQ(Listing(written / "jpeg"), before);
  }
  {  // An image named with a folder part lands beside the model file, nowhere else.
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    Paint(model.get(), "Paint", 4);
    TTextureDef* texture = (*model->GetMaterial("Paint")->GetTextures())[0];
    auto* asset = dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef());
    ASSERT_NE(asset, nullptr);
    TOwned<TJSONObject> named(asset->ToJSON());
    delete named->RemovePair("Filename");
    named->AddPair("Filename", "../x.png");
    asset->FromJSON(named.get());
    ASSERT_EQ(asset->GetFilename(), "../x.png");
    Expect(model.get(), "pathed/inner/Model.q3m", "Paint");
    Save(model.get(), written / "pathed/inner/Model.q3m");
    for (const fs::directory_entry& entry : fs::directory_iterator(written / "pathed"))
      EXPECT_EQ(entry.path().filename(), "inner") << "written outside the model's folder";
  }
  {  // A file written before images were named by their bytes reads as it did: its JSON names
     // the image "<material>.<entry>.png", which stands beside it.
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    Paint(model.get(), "Paint", 5);
    Expect(model.get(), "older/Model.q3m", "Paint");
    Save(model.get(), written / "older/Model.q3m");
    std::string text = ReadFile(written / "older/Model.q3m");
    for (const fs::directory_entry& entry : fs::directory_iterator(written / "older"))
      if (entry.path().extension() == ".png") {
        const std::string name = entry.path().filename().string();
        const std::string before = "Paint.Texture0.png";
        for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += before.size())
          text.replace(at, name.size(), before);
        fs::rename(entry.path(), written / "older/Paint.Texture0.png");
      }
    WriteFile(written / "older/Model.q3m", text);
    ASSERT_EQ(text.find("Paint.Texture0.png") != std::string::npos, true);
  }
  {  // Saved through a symbolic link to a model file in another folder: its images land beside
     // the file, and it reads through the link and from where it lies alike.
    fs::create_directories(written / "linked/far");
    fs::create_directories(written / "linked/near");
    WriteFile(written / "linked/far/Model.q3m", "");
    fs::create_symlink("../far/Model.q3m", written / "linked/near/Model.q3m");
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    Paint(model.get(), "Paint", 6);
    Save(model.get(), written / "linked/near/Model.q3m");
    Expect(model.get(), "linked/near/Model.q3m", "Paint");
    Expect(model.get(), "linked/far/Model.q3m", "Paint");
    for (const fs::directory_entry& entry : fs::directory_iterator(written / "linked/near"))
      EXPECT_EQ(entry.path().filename(), "Model.q3m") << "an image beside the link";
    EXPECT_TRUE(fs::is_symlink(written / "linked/near/Model.q3m"));
  }
  ExpectFreshReadsDrawAsWritten();
}

// A save that fails while writing (a full disk: a file size limit that the model file keeps
// under and a new image does not) leaves the old model file, which finds every image it names.
TEST_F(ModelFileImages, ASaveCutShortLeavesTheOldModelFileAndItsImages) {
  const fs::path file = Dir / "written/cut/Model.q3m";
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  Paint(model.get(), "Paint", 6);
  Expect(model.get(), "cut/Model.q3m", "Paint");
  Save(model.get(), file);
  const std::string old = ReadFile(file);

  // A second material whose image is far larger than the model file.
  Paint(model.get(), "Coat", 7, 96);
  const fs::path trial = Dir / "trial/Model.q3m";
  Save(model.get(), trial);
  int64_t largestImage = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(trial.parent_path()))
    if (entry.path() != trial) largestImage = std::max<int64_t>(largestImage, int64_t(entry.file_size()));
  const int64_t modelSize = int64_t(fs::file_size(trial));
  ASSERT_GT(largestImage, 2 * modelSize) << "the image must not fit where the model file does";

  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(modelSize + 1024), rlim_t(modelSize + 1024)};
    int code = 3;
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      try {
        Save(model.get(), file);
        code = 0;  // saved: not what a full disk allows
      } catch (const std::exception&) {
        code = 1;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 1) << "the save did not fail (0) or the limit was refused (3)";
  EXPECT_TRUE(ReadFile(file) == old) << "the model file was replaced by one naming an image not written";
  ExpectFreshReadsDrawAsWritten();
}

// A model file that cannot be written is refused by its own name, before any image is shipped:
// a folder that is not there, a name that is a folder, a folder the user may not write in.
TEST_F(ModelFileImages, AModelFileThatCannotBeWrittenIsNamedAndNoImageIsShipped) {
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  Paint(model.get(), "Paint", 6);
  fs::create_directories(Dir / "written/folder/Model.q3m");
  for (const fs::path& file : {Dir / "written/missing/Model.q3m", Dir / "written/folder/Model.q3m"}) {
    SCOPED_TRACE(file.string());
    try {
      TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), file.string(), TQuorvelQ3MFormat::JSONFormat, {});
      ADD_FAILURE() << "saved";
    } catch (const EFCreateError& e) {
      EXPECT_NE(e.Message().find(file.string()), std::string::npos) << e.Message();
    }
  }
  // A folder the user may not write in.
  fs::create_directories(Dir / "written/closed");
  const std::string closed = (Dir / "written/closed/Model.q3m").string();
  EXPECT_EQ(testkit::AsNobody([&]() -> std::string {
              try {
                TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), closed, TQuorvelQ3MFormat::JSONFormat, {});
                return "saved";
              } catch (const EFCreateError& e) {
                return e.Message().find(closed) == std::string::npos ? e.Message() : "";
              }
            }),
            "");
  EXPECT_EQ(Listing(Dir / "written"), "closed\nfolder\nfolder/Model.q3m\n") << "an image was shipped for no model file";
}

// Every mesh a model built, depth first.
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

// The keep road of the model's header: each mesh's material source into its material, each
// mesh into its node, the model into its definition, the definition embedded again.
void KeepAll(TQuorvelModel* AModel) {
  EachMesh(AModel, [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TSource*>(m->GetMaterialSource());
    if (TMaterialDef* material = MaterialOf(m); source && material) source->StoreToDefinition(material);
    if (m->GetDef()) m->StoreToDefinition(m->GetDef());
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

// A textured model kept (nothing changed, or one texture changed), written as a model file
// directly or after its form was written and read: each image still as its JPEG file gave it
// ships that file's bytes under a ".jpg" name; the changed one ships new bytes; a fresh process
// draws every material as the writer did.
TEST_F(ModelFileImages, AKeptModelShipsItsUnchangedImagesAsTheirFilesBytes) {
  std::vector<std::string> jpegs;
  for (const fs::directory_entry& source : fs::directory_iterator(fs::path(SpiderObj()).parent_path()))
    if (source.path().extension() == ".jpg") jpegs.push_back(ReadFile(source.path()));
  struct TRow {
    const char* Name;
    bool ThroughForm;
    bool TextureChanged;
  };
  const TRow rows[] = {{"kept", false, false}, {"kept-form", true, false}, {"changed-kept", false, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetName("Form1");
    auto* viewport = New<TQuorvelViewport>(form.get());
    viewport->SetName("Viewport1");
    viewport->SetParent(form.get());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    model->SetParent(viewport);
    Scoped.reset();  // a load by Source waits on the real clock
    model->SetSource(SpiderObj());
    Scoped = std::make_unique<TScopedClock>(Time);
    ASSERT_NE(model->GetModelDef(), nullptr);
    std::string changed;  // the material whose texture changed
    if (row.TextureChanged)
      EachMesh(model, [&](TQuorvelMesh* m) {
        auto* source = dynamic_cast<TSource*>(m->GetMaterialSource());
        if (!changed.empty() || !source || !MaterialOf(m) || !MaterialOf(m)->GetTextures() || MaterialOf(m)->GetTextures()->Count() == 0)
          return;
        TOwned<TBitmap> image = Texels(8);
        source->SetTexture(image.get());
        changed = MaterialOf(m)->GetId();
      });
    ASSERT_EQ(!changed.empty(), row.TextureChanged);
    KeepAll(model);
    if (row.ThroughForm) {
      const std::string text = WriteComponentResource(form.get());
      form.reset(New<TForm>(nullptr));
      ReadComponentResource(form.get(), text);
      model = dynamic_cast<TQuorvelModel*>(form->FindComponent("Model1"));
      ASSERT_NE(model, nullptr);
      ASSERT_NE(model->GetModelDef(), nullptr);
    }
    TModelDef* def = model->GetModelDef();
    const std::string file = std::string(row.Name) + "/Spider.q3m";
    int textured = 0;
    for (const auto& entry : def->GetMaterials())
      if (entry.Value->GetTextures() && entry.Value->GetTextures()->Count() > 0) {
        ColoursToFourDecimals(entry.Value);
        Expect(def, file, entry.Key);
        ++textured;
      }
    ASSERT_EQ(textured, 5);
    Save(def, Dir / "written" / file);
    // The image each material of the model file names.
    TOwned<TModelDef> back(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, (Dir / "written" / file).string()));
    int originals = 0;
    for (const auto& entry : back->GetMaterials()) {
      if (!entry.Value->GetTextures() || entry.Value->GetTextures()->Count() == 0) continue;
      auto* asset = dynamic_cast<TQuorvelTextureAsset*>((*entry.Value->GetTextures())[0]->GetAssetRef());
      ASSERT_NE(asset, nullptr);
      const fs::path image = asset->GetOriginalFilename();
      const bool original = image.extension() == ".jpg" &&
                            std::find(jpegs.begin(), jpegs.end(), ReadFile(image)) != jpegs.end();
      originals += original;
      EXPECT_EQ(original, entry.Key != changed)
          << entry.Key << " names " << image.filename() << "\n" << Listing(Dir / "written" / row.Name);
      if (entry.Key == changed) {
        // Given where the file's image stood turned (bottom row first) as the texture asks, it is
        // written standing, as other programs show images.
        TOwned<TBitmap> written(New<TBitmap>());
        written->LoadFromFile(image.string());
        TOwned<TBitmap> standing = Texels(8);
        standing->FlipVertical();
        EXPECT_TRUE(written->Pixels() == standing->Pixels()) << image.filename() << " is not the image standing";
      }
    }
    EXPECT_EQ(originals, row.TextureChanged ? 4 : 5);
    // An image the model no longer names is not shipped: the folder holds the images named.
    int shipped = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(Dir / "written" / row.Name)) shipped += e.path().extension() != ".q3m";
    EXPECT_EQ(shipped, 5) << Listing(Dir / "written" / row.Name);
  }
  ExpectFreshReadsDrawAsWritten();
}

}  // namespace
}  // namespace model_file_images
}  // namespace quorvel
