// A model shown from a package draws what the same model shown by its file draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/ModelFiles.h"
#include "tests/scene/SceneTestSupport.h"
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
      {"OBJ by source, its form read back",
       [&] {
         TOwned<TForm> form(MakeForm());
         form->SetName("QuadForm");
         auto* model = New<TQuorvelModel>(form.get());
         model->SetName("Quad");
         model->SetSource(obj);
         Drawn(form.get(), model, 1);
         TOwned<TForm> read(New<TForm>(nullptr));
         ReadComponentResource(read.get(), WriteComponentResource(form.get()));
         read->Show();
         return testkit::FrameByHand(ViewportOf(read.get()));
       }},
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
      {"OBJ by source, its materials kept, its form read back",
       [&] {
         TOwned<TForm> form(MakeForm());
         form->SetName("KeptForm");
         auto* model = New<TQuorvelModel>(form.get());
         model->SetName("Quad");
         model->SetSource(obj);
         Drawn(form.get(), model, 1);
         KeepMaterials(model);
         TOwned<TForm> read(New<TForm>(nullptr));
         ReadComponentResource(read.get(), WriteComponentResource(form.get()));
         read->Show();
         return testkit::FrameByHand(ViewportOf(read.get()));
       }},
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

}  // namespace package_model_draw_test
}  // namespace quorvel
