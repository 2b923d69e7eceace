// A model shown from a package draws what the same model shown by its file draws, its image
// the right way up, and so do the model files and the form of such models read by a fresh
// process from the one folder they were written into.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/io/Stream.h"
#include "framework/io/ZLib.h"
#include "framework/rtl/Log.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/scene/ModelFiles.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace package_model_draw_test {

namespace fs = std::filesystem;

constexpr int32_t kW = 160, kH = 120;

TForm* MakeForm() {
  auto* form = New<TForm>(nullptr);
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

// AModel placed upright (the scene's Y axis points down) and drawn once.
std::vector<uint8_t> Drawn(TForm* AForm, TQuorvelModel* AModel, float AScale) {
  AModel->SetParent(ViewportOf(AForm));
  AModel->GetScale()->SetPoint({AScale, AScale, AScale});
  AModel->GetRotationAngle()->SetPoint({180, 0, 0});
  AForm->Show();
  return testkit::FrameByHand(ViewportOf(AForm));
}

// Each mesh's material source stored into its material (the image each entry holds, as it was
// drawn, goes into the definition), the definition embedded again.
void KeepMaterials(TQuorvelModel* AModel) {
  const std::function<void(TQuorvelMesh*)> each = [&](TQuorvelMesh* AMesh) {
    for (TQuorvelMesh* m : AMesh->GetMeshes()) {
      TMeshDef* def = m->GetMeshDef();
      TMaterialDef* material = def && def->GetMaterial() ? def->GetMaterial()->GetReference() : nullptr;
      if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource()); source && material)
        source->StoreToDefinition(material);
      each(m);
    }
  };
  each(AModel);
  AModel->UpdateBinaryData();
}

std::vector<uint8_t> BySource(const std::string& AFile, float AScale) {
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetSource(AFile);
  return Drawn(form.get(), model, AScale);
}

std::vector<uint8_t> ByPackage(const std::string& AFile, const fs::path& APackageDir, float AScale) {
  fs::create_directories(APackageDir);
  TOwned<TForm> form(MakeForm());
  return Drawn(form.get(), testkit::PackageModelOf(form.get(), AFile, APackageDir), AScale);
}

TEST(PackageModelDraw, AnUntexturedModelDrawsAlikeFromAPackage) {
  const testkit::TTempFolder folder("quorvel-pkg-draw-");
  for (const char* name : {"box.obj", "two.obj"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> source = BySource(testkit::ObjFile(name), 1);
    ASSERT_GT(testkit::PixelsLit(source), 500);
    EXPECT_EQ(testkit::PixelsDiffering(source, ByPackage(testkit::ObjFile(name), folder.Path() / name, 1)), 0);
  }
}

// A quad narrower at its top whose image is red above and blue below, mapped as OBJ files
// map images (v = 1 at the image's top); with ATwoMaterials its faces have materials of their
// own that show the same image file.
std::string WriteQuad(const fs::path& ADir, bool ATwoMaterials = false) {
  const std::string name = ATwoMaterials ? "quad2" : "quad";
  std::ofstream(ADir / (name + ".obj")) << "mtllib " << name << ".mtl\nv -1 -1 0\nv 1 -1 0\nv 0.4 1 0\nv -0.4 1 0\n"
                                        << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Pic\nf 1/1 2/2 3/3 4/4\n"
                                        << (ATwoMaterials ? "usemtl Pic2\n" : "") << "f 4/4 3/3 2/2 1/1\n";
  std::ofstream(ADir / (name + ".mtl")) << "newmtl Pic\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nmap_Kd pic.png\n"
                                        << (ATwoMaterials ? "newmtl Pic2\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nmap_Kd pic.png\n" : "");
  TOwned<TBitmap> pic(New<TBitmap>(8, 8));
  pic->Clear(claBlue);
  TBitmapData data;
  if (pic->Map(TMapAccess::Write, data)) {
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) data.SetPixel(x, y, claRed);
    pic->Unmap(data);
  }
  pic->SaveToFile((ADir / "pic.png").string());
  return (ADir / (name + ".obj")).string();
}

// Red, blue or something else at the middle of row AY.
std::string ColourAt(const std::vector<uint8_t>& AFrame, int32_t AY) {
  const uint8_t* p = AFrame.data() + (size_t(AY) * kW + kW / 2) * 4;
  if (p[2] > 100 && p[1] < 40 && p[0] < 40) return "red";
  if (p[0] > 100 && p[1] < 40 && p[2] < 40) return "blue";
  return "other";
}

// The frame of a form read back from the saved text of one showing AFile by source, its
// materials kept first with AKeep.
std::vector<uint8_t> FormReadBack(const std::string& AFile, bool AKeep) {
  TOwned<TForm> form(MakeForm());
  form->SetName("QuadForm");
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Quad");
  model->SetSource(AFile);
  Drawn(form.get(), model, 1);
  if (AKeep) KeepMaterials(model);
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), WriteComponentResource(form.get()));
  read->Show();
  return testkit::FrameByHand(ViewportOf(read.get()));
}

// An OBJ's image the right way up, its diffuse map drawn, by every road.
TEST(PackageModelDraw, EveryRoadShowsTheImageTheRightWayUp) {
  const testkit::TTempFolder folder("quorvel-pkg-quad-");
  const std::string obj = WriteQuad(folder.Path());
  const std::string obj2 = WriteQuad(folder.Path(), true);
  fs::create_directories(folder.Path() / "file");
  const std::string q3m = testkit::Q3mFileOf(obj, folder.Path() / "file");
  const struct {
    const char* Name;
    std::function<std::vector<uint8_t>()> Draw;
  } rows[] = {
      {"OBJ by source", [&] { return BySource(obj, 1); }},
      {"model file by source", [&] { return BySource(q3m, 1); }},
      {"OBJ from a package", [&] { return ByPackage(obj, folder.Path() / "p1", 1); }},
      {"model file from a package", [&] { return ByPackage(q3m, folder.Path() / "p2", 1); }},
      {"OBJ of two materials showing one image, by source", [&] { return BySource(obj2, 1); }},
      {"OBJ of two materials showing one image, from a package",
       [&] { return ByPackage(obj2, folder.Path() / "p4", 1); }},
      {"OBJ by source, its form read back", [&] { return FormReadBack(obj, false); }},
      {"the model file of an OBJ whose materials were kept",
       [&] {
         fs::create_directories(folder.Path() / "kept");
         TOwned<TForm> form(MakeForm());
         auto* model = New<TQuorvelModel>(form.get());
         model->SetSource(obj);
         Drawn(form.get(), model, 1);
         KeepMaterials(model);
         const std::string file = (folder.Path() / "kept" / "quad.q3m").string();
         TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
         exporter->SaveToFile(model->GetModelDef(), file);
         return BySource(file, 1);
       }},
      {"OBJ by source, its materials kept, its form read back", [&] { return FormReadBack(obj, true); }},
      {"the model file of a model drawn from a package",
       [&] {
         fs::create_directories(folder.Path() / "p3");
         fs::create_directories(folder.Path() / "out");
         TOwned<TForm> form(MakeForm());
         TQuorvelModel* model = testkit::PackageModelOf(form.get(), obj, folder.Path() / "p3");
         Drawn(form.get(), model, 1);
         const std::string file = (folder.Path() / "out" / "quad.q3m").string();
         TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
         exporter->SaveToFile(model->GetModelDef(), file);
         return BySource(file, 1);
       }},
  };
  for (const auto& row : rows) {
    const std::vector<uint8_t> frame = row.Draw();
    EXPECT_EQ(ColourAt(frame, 35) + " above, " + ColourAt(frame, 85) + " below", "red above, blue below")
        << row.Name;
  }
}

// A program that writes what it never showed (a converter, a level saved before its first
// frame): the image each road writes stands as its file holds it, not as a draw would turn it.
TEST(PackageModelDraw, AModelWrittenBeforeItEverDrewShowsTheImageTheRightWayUp) {
  const testkit::TTempFolder folder("quorvel-pkg-undrawn-");
  const std::string obj = WriteQuad(folder.Path());
  enum TWrite { Form, KeptForm, KeptModelFile };
  int at = 0;
  for (const bool package : {false, true})
    for (const TWrite write : {Form, KeptForm, KeptModelFile}) {
      const char* const writes[] = {"its form read back", "kept, its form read back", "kept, its model file"};
      SCOPED_TRACE(std::string(package ? "from a package, " : "by source, ") + writes[write]);
      const fs::path dir = folder.Path() / ("w" + std::to_string(at++));
      fs::create_directories(dir);
      TOwned<TForm> form(MakeForm());
      form->SetName("UndrawnForm");
      TQuorvelModel* model = nullptr;
      if (package) {
        model = testkit::PackageModelOf(form.get(), obj, dir);
        model->GetAssetsManager()->SetName("Assets");
        model->GetPackage()->SaveToFile(model->GetPackage()->GetResolvedFilename());
      } else {
        model = New<TQuorvelModel>(form.get());
        model->SetSource(obj);
      }
      model->SetName("Quad");
      model->SetParent(ViewportOf(form.get()));
      if (write != Form) testkit::KeepByTheReadmeRoad(model);
      std::vector<uint8_t> back;
      if (write == KeptModelFile) {
        const std::string file = (dir / "quad.q3m").string();
        TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
        exporter->SaveToFile(model->GetModelDef(), file);
        back = BySource(file, 1);
      } else {
        TOwned<TForm> read(New<TForm>(nullptr));
        ReadComponentResource(read.get(), WriteComponentResource(form.get()));
        auto* quad = dynamic_cast<TQuorvelModel*>(read->FindComponent("Quad"));
        ASSERT_NE(quad, nullptr);
        back = Drawn(read.get(), quad, 1);
      }
      EXPECT_EQ(ColourAt(back, 35) + " above, " + ColourAt(back, 85) + " below", "red above, blue below");
      const std::vector<uint8_t> writer = Drawn(form.get(), model, 1);
      EXPECT_EQ(testkit::PixelsDiffering(back, writer), 0) << "drawn by the writer afterwards";
    }
}

// A form holding a package's textured model, its package saved beside it, read again: the
// package lists each image once, as the writer's did, and the read reports none of them (the
// model brings its images into the package as it loads, before the package's own list of them
// is reached); the picture is the one drawn.
TEST(PackageModelDraw, AFormOfATexturedPackageModelReadsWithoutReportingItsImagesAgain) {
  const testkit::TTempFolder folder("quorvel-pkg-quiet-");
  for (const bool twoMaterials : {false, true}) {
    SCOPED_TRACE(twoMaterials ? "two materials showing one image" : "one material");
    const fs::path dir = folder.Path() / (twoMaterials ? "two" : "one");
    fs::create_directories(dir);
    const std::string obj = WriteQuad(dir, twoMaterials);
    std::string text, listed;
    std::vector<uint8_t> drawn;
    {
      TOwned<TForm> form(MakeForm());
      form->SetName("QuietForm");
      TQuorvelModel* model = testkit::PackageModelOf(form.get(), obj, dir);
      model->GetAssetsManager()->SetName("Assets");
      model->SetName("Quad");
      drawn = Drawn(form.get(), model, 1);
      model->GetPackage()->SaveToFile(model->GetPackage()->GetResolvedFilename());
      listed = model->GetPackage()->Log();
      text = WriteComponentResource(form.get());
    }
    ASSERT_NE(listed.find("pic.png"), std::string::npos) << listed;
    const TLogCapture log;
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), text);
    auto* quad = dynamic_cast<TQuorvelModel*>(read->FindComponent("Quad"));
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(quad->GetPackage(), nullptr);
    EXPECT_EQ(quad->GetPackage()->Log(), listed);
    const std::vector<uint8_t> back = Drawn(read.get(), quad, 1);
    EXPECT_EQ(testkit::PixelsDiffering(back, drawn), 0);
    EXPECT_EQ(ColourAt(back, 35) + " above, " + ColourAt(back, 85) + " below", "red above, blue below");
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("already exists"), std::string::npos) << line;
  }
}

std::string Bytes(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PNG file given a comment before its end: bytes no encoder of ours writes for its image.
void Commented(const fs::path& APng) {
  std::string png = Bytes(APng);
  ASSERT_GT(png.size(), 12u);
  const std::string type = "tEXt", text = std::string("Comment") + '\0' + "drawn by hand";
  const std::string body = type + text;
  const uint32_t crc = Crc32(0, body.data(), body.size());
  const auto bigEndian = [](uint32_t AWord) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += char((AWord >> shift) & 0xFF);
    return out;
  };
  const std::string chunk = bigEndian(uint32_t(text.size())) + body + bigEndian(crc);
  png.insert(png.size() - 12, chunk);  // before IEND
  std::ofstream(APng, std::ios::binary | std::ios::trunc) << png;
}

// Another program opening the images beside a model file sees them as their files held them:
// red above, whichever road the model came by, whether or not its materials were kept, and
// whether or not the image file is still there when they are. An image still as its file gave
// it is that file's bytes; one whose file had gone, or a package's not kept (the package holds
// the image decoded, and ships it as PNG), is written as PNG.
TEST(PackageModelDraw, TheImagesBesideAModelFileStandAsTheirFileHeldThem) {
  const testkit::TTempFolder folder("quorvel-pkg-shipped-");
  int at = 0;
  for (const bool package : {false, true})
    for (const int kept : {0, 1, 2}) {
      const char* const keeps[] = {"", ", kept", ", kept once its image file was gone"};
      SCOPED_TRACE(std::string(package ? "from a package" : "by source") + keeps[kept]);
      const fs::path dir = folder.Path() / ("s" + std::to_string(at++));
      fs::create_directories(dir / "out");
      const std::string obj = WriteQuad(dir);
      Commented(dir / "pic.png");
      const std::string original = Bytes(dir / "pic.png");
      // Kept, a package's image is named by the file it still shows.
      const bool filesBytes = kept == 1 || (kept == 0 && !package);
      TOwned<TForm> form(MakeForm());
      TQuorvelModel* model = nullptr;
      if (package) {
        model = testkit::PackageModelOf(form.get(), obj, dir);
      } else {
        model = New<TQuorvelModel>(form.get());
        model->SetSource(obj);
      }
      const std::vector<uint8_t> drawn = Drawn(form.get(), model, 1);
      if (kept == 2) fs::remove(dir / "pic.png");
      if (kept) testkit::KeepByTheReadmeRoad(model);
      TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
      exporter->SaveToFile(model->GetModelDef(), (dir / "out" / "quad.q3m").string());
      int images = 0;
      for (const fs::directory_entry& e : fs::directory_iterator(dir / "out")) {
        if (e.path().extension() == ".q3m") continue;
        ++images;
        TOwned<TBitmap> image(New<TBitmap>());
        image->LoadFromFile(e.path().string());
        ASSERT_EQ(image->GetHeight(), 8) << e.path();
        TBitmapData data;
        ASSERT_TRUE(image->Map(TMapAccess::Read, data));
        const TAlphaColor top = data.GetPixel(4, 1), bottom = data.GetPixel(4, 6);
        image->Unmap(data);
        EXPECT_EQ(top, claRed) << e.path();
        EXPECT_EQ(bottom, claBlue) << e.path();
        if (filesBytes) {
          EXPECT_EQ(Bytes(e.path()), original) << e.path();
        }
      }
      EXPECT_EQ(images, 1);
      EXPECT_EQ(testkit::PixelsDiffering(BySource((dir / "out" / "quad.q3m").string(), 1), drawn), 0);
    }
}

// A model written by SaveToStream names its texture's image but ships none: the folder holds the
// model file alone, which a model given it by Source refuses (as an OBJ whose image is not there)
// until an image of the name it gives stands beside it; then it draws as the model it was
// written from.
TEST(PackageModelDraw, AStreamSaveShipsNoImageAndShowsOneOfTheNameItGivesBesideIt) {
  const testkit::TTempFolder folder("quorvel-pkg-stream-");
  const fs::path dir = folder.Path();
  fs::create_directories(dir / "out");
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetSource(WriteQuad(dir));
  const std::vector<uint8_t> drawn = Drawn(form.get(), model, 1);
  ASSERT_EQ(ColourAt(drawn, 35) + " above, " + ColourAt(drawn, 85) + " below", "red above, blue below");
  const fs::path file = dir / "out" / "quad.q3m";
  {
    TFileStream stream(file.string(), fmCreate);
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToStream(model->GetModelDef(), &stream);
  }
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir / "out")) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"quad.q3m"});
  // Beautified JSON, unzipped: the name stands in the text as written.
  EXPECT_NE(Bytes(file).find("pic.png"), std::string::npos) << "the model file names its image";
  {
    TOwned<TForm> lone(MakeForm());
    auto* read = New<TQuorvelModel>(lone.get());
    read->SetSource(file.string());
    EXPECT_TRUE(read->GetMeshes().empty()) << "a model file whose image is not beside it is refused";
    EXPECT_EQ(testkit::PixelsLit(Drawn(lone.get(), read, 1)), 0);
  }
  fs::copy_file(dir / "pic.png", dir / "out" / "pic.png");
  EXPECT_EQ(testkit::PixelsDiffering(BySource(file.string(), 1), drawn), 0);
}

// The models of one folder a program ships: spider.obj and the quad, each by Source as loaded,
// by Source kept by the README's road, and from a package; each written as a model file into
// the folder beside the package's file and the form holding them all.
struct TFolderModel {
  const char* Name;
  const char* Obj;
  float Scale;
  enum { Loaded, Kept, Packaged } Road;
};
const TFolderModel kFolderModels[] = {
    {"SpiderLoaded", "spider.obj", 0.015f, TFolderModel::Loaded},
    {"SpiderKept", "spider.obj", 0.015f, TFolderModel::Kept},
    {"SpiderPackaged", "spider.obj", 0.015f, TFolderModel::Packaged},
    {"QuadLoaded", "quad.obj", 1, TFolderModel::Loaded},
    {"QuadKept", "quad.obj", 1, TFolderModel::Kept},
    {"QuadPackaged", "quad.obj", 1, TFolderModel::Packaged},
};

bool IsQuad(const TFolderModel& AModel) { return std::string(AModel.Obj) == "quad.obj"; }

// The frame AForm's viewport draws with only the model named AName shown.
std::vector<uint8_t> AloneIn(TForm* AForm, const std::string& AName) {
  for (const TFolderModel& m : kFolderModels)
    if (auto* model = dynamic_cast<TQuorvelModel*>(AForm->FindComponent(m.Name))) model->SetVisible(AName == m.Name);
  std::vector<uint8_t> frame = testkit::FrameByHand(ViewportOf(AForm));
  for (const TFolderModel& m : kFolderModels)
    if (auto* model = dynamic_cast<TQuorvelModel*>(AForm->FindComponent(m.Name))) model->SetVisible(true);
  return frame;
}

// The image of the quad the right way up, and a spider drawn at all.
void ExpectRightWayUp(const TFolderModel& AModel, const std::vector<uint8_t>& AFrame) {
  if (IsQuad(AModel)) {
    EXPECT_EQ(ColourAt(AFrame, 35) + " above, " + ColourAt(AFrame, 85) + " below", "red above, blue below");
  } else {
    EXPECT_GT(testkit::PixelsLit(AFrame), 1000);
  }
}

std::string FolderDir() { return testkit::SharedDir("QUORVEL_PKG_DRAW_DIR"); }

// The fresh process: the folder alone. The form and each model file draw each model as the
// writer drew it.
TEST(PackageModelDrawChild, DISABLED_ReadsTheFolderAlone) {
  const fs::path dir = FolderDir();
  ASSERT_FALSE(dir.empty());
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), testkit::ReadFile(dir / "form"));
  read->Show();
  for (const TFolderModel& m : kFolderModels) {
    SCOPED_TRACE(m.Name);
    const std::string written = testkit::ReadFile(dir / (std::string(m.Name) + ".frame"));
    ASSERT_FALSE(written.empty());
    ASSERT_NE(read->FindComponent(m.Name), nullptr);
    const std::vector<uint8_t> inForm = AloneIn(read.get(), m.Name);
    EXPECT_EQ(testkit::PixelsDiffering(inForm, written), 0) << "the form's model";
    ExpectRightWayUp(m, inForm);
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetSource((dir / (std::string(m.Name) + ".q3m")).string());
    const std::vector<uint8_t> byFile = Drawn(form.get(), model, m.Scale);
    EXPECT_EQ(testkit::PixelsDiffering(byFile, written), 0) << "the model file";
    ExpectRightWayUp(m, byFile);
  }
}

TEST(PackageModelDraw, AFolderOfModelFilesAndTheirFormReadsBackInAFreshProcessAsDrawn) {
  const testkit::TTempFolder sources("quorvel-pkg-folder-src-");
  const testkit::TTempFolder folder("quorvel-pkg-folder-");
  for (const char* name : {"spider.obj", "spider.mtl", "SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg",
                           "wal67ar_small.jpg", "wal69ar_small.jpg"})
    fs::copy_file(testkit::ObjFile(name), sources.Path() / name);
  WriteQuad(sources.Path());
  {
    TOwned<TForm> form(MakeForm());
    form->SetName("LevelForm");
    auto* assets = New<TQuorvelAssetsManager>(form.get());
    assets->SetName("Assets");
    TQuorvelAssetsPackage* package = assets->AddEmptyPackage("pkg");
    package->SetFilename((folder.Path() / "pkg.zip").string());
    for (const char* obj : {"spider.obj", "quad.obj"}) package->AddAssetFromFile((sources.Path() / obj).string());
    for (const TFolderModel& m : kFolderModels) {
      auto* model = New<TQuorvelModel>(form.get());
      model->SetName(m.Name);
      if (m.Road == TFolderModel::Packaged) {
        model->SetAssetsManager(assets);
        model->SetPackageName("pkg");
        model->SetSource(m.Obj);
      } else {
        model->SetSource((sources.Path() / m.Obj).string());
      }
      ASSERT_FALSE(model->GetMeshes().empty()) << m.Name;
      // Kept before it is placed: the kept definition holds no place of the form's.
      if (m.Road == TFolderModel::Kept) testkit::KeepByTheReadmeRoad(model);
      Drawn(form.get(), model, m.Scale);
    }
    std::vector<uint8_t> loaded;
    for (const TFolderModel& m : kFolderModels) {
      SCOPED_TRACE(m.Name);
      const std::vector<uint8_t> frame = AloneIn(form.get(), m.Name);
      ExpectRightWayUp(m, frame);
      // Kept or from a package, a model draws what the same file loaded draws.
      if (m.Road == TFolderModel::Loaded) loaded = frame;
      EXPECT_EQ(testkit::PixelsDiffering(frame, loaded), 0);
      std::ofstream(folder.Path() / (std::string(m.Name) + ".frame"), std::ios::binary)
          .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
      TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
      exporter->SaveToFile(dynamic_cast<TQuorvelModel*>(form->FindComponent(m.Name))->GetModelDef(),
                           (folder.Path() / (std::string(m.Name) + ".q3m")).string());
    }
    std::ofstream(folder.Path() / "form") << WriteComponentResource(form.get());
  }
  fs::remove_all(sources.Path());
  testkit::ExpectChildPasses("PackageModelDrawChild", "ReadsTheFolderAlone", 300,
                             "QUORVEL_PKG_DRAW_DIR='" + folder.Path().string() + "'");
}

}  // namespace package_model_draw_test
}  // namespace quorvel
