// Every model of the test data, loaded by Source as a program does, kept by the road the
// model's header names (each mesh's material source into its material, each mesh into its
// node, the model into its definition, the definition embedded again) with nothing changed and
// after each kind of edit, alone and one after another with a keep between them; and a
// package's model kept, then copied, freed of its package or edited and kept again. The form and
// the model file written then are read by a fresh process that has only those files: each
// draws what the writer drew when it kept, to the pixel (embedding a model as loaded changes
// none of its pixels: the writer checks that first).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Animation.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/Joint.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/materials/MaterialPhong.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Group.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Segment.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/PickSubjects.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace model_keep_table_test {

namespace fs = std::filesystem;

constexpr int32_t kW = 96, kH = 72;

std::string ShareDir() {
  const char* dir = std::getenv("QUORVEL_KEEP_DIR");
  return dir ? dir : "";
}

// The table of every model is written and read in three shares, each its own pair of
// processes under its own suite (so under CTest's time limit of its own, and run side by side):
// the rows of spider.obj (five materials, textured: the costliest by far), those of every other
// model, and the rows with a copy or another model of the package beside, with those of a
// package's model kept.
enum class TKeepShare { ModelsOne, ModelsTwo, Beside };

TKeepShare KeepShare() {
  const char* share = std::getenv("QUORVEL_KEEP_SHARE");
  return share ? TKeepShare(std::atoi(share)) : TKeepShare::ModelsOne;
}

std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels drawn over the black background.
int PixelsDrawn(const std::string& AFrame) {
  int drawn = 0;
  for (size_t i = 0; i + 3 <= AFrame.size(); i += 4) drawn += AFrame.compare(i, 3, std::string(3, '\0')) != 0;
  return drawn;
}

// Pixels whose BGRA differ; -1 for frames of different sizes.
int PixelsDiffering(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return -1;
  int differ = 0;
  for (size_t i = 0; i < A.size(); i += 4) differ += A.compare(i, 4, B, i, 4) != 0;
  return differ;
}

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
  testkit::AddCameraAndLight(form, viewport, {0, 0, -6}, {1, 2, -4});
  return form;
}

TQuorvelViewport* ViewportOf(TForm* AForm) { return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1")); }

// The two roads by which a fresh process reads what a writer kept in AAt: its form, and its
// model file loaded into a form of its own (APlace puts that model where the writer had it).
// ACheck(road, form, model) sees each; the model is null where the form holds none.
template <class Check>
void ReadBothRoads(const fs::path& AAt, const Check& ACheck, void (*APlace)(TQuorvelModel*) = nullptr) {
  {
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), ReadFile(AAt / "form.txt"));
    ACheck("form", form.get(), dynamic_cast<TQuorvelModel*>(form->FindComponent("Model1")));
  }
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Model1");
  model->SetParent(ViewportOf(form.get()));
  model->LoadFromFile((AAt / "model.q3m").string());
  if (APlace) APlace(model);
  ACheck("model file", form.get(), model);
}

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

// Every mesh the model built, depth first.
void EachMesh(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachMesh(m, AVisit);
  }
}

std::vector<TQuorvelMesh*> MeshesOf(TQuorvelModel* AModel) {
  std::vector<TQuorvelMesh*> meshes;
  EachMesh(AModel, [&](TQuorvelMesh* m) { meshes.push_back(m); });
  return meshes;
}

// A model a few hundredths of a unit across (regr_3429812.obj) covers no pixel of the frame:
// scaled to two units round the origin, its rows can show what they keep.
bool BringIntoView(TQuorvelModel* AModel) {
  TPoint3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
  EachMesh(AModel, [&](TQuorvelMesh* m) {
    if (TMeshDef* def = m->GetMeshDef(); def && def->GetVertexSource())
      for (const TPoint3D& p : def->GetVertexPositions()) {
        low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
        high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
      }
  });
  const float size = std::max({high.X - low.X, high.Y - low.Y, high.Z - low.Z});
  if (!(size > 0) || size >= 0.5f) return false;
  // A power of two: the place read back is the place drawn.
  float scale = 1;
  while (size * scale < 1) scale *= 2;
  AModel->GetScale()->SetPoint({scale, scale, scale});
  AModel->GetPosition()->SetPoint({});
  // Turned so that its face shows.
  AModel->GetRotationAngle()->SetPoint({-60, 0, 0});
  // Its centre where the model's turn puts it, to steps a float holds exactly.
  const TPoint3D centre = (low + high) * 0.5f * AModel->GetTransformMatrix();
  const auto step = [](float AValue) { return std::round(AValue * 64) / 64; };
  AModel->GetPosition()->SetPoint({-step(centre.X), -step(centre.Y), -step(centre.Z)});
  return true;
}

TMaterialDef* MaterialOf(TQuorvelMesh* AMesh) {
  TMeshDef* def = AMesh->GetMeshDef();
  return def && def->GetMaterial() ? def->GetMaterial()->GetReference() : nullptr;
}

// What each mesh draws with beyond the pixels (a mesh off the frame shows none), a line each in
// the order the meshes are met: its name, its material's name, its source's class, colour and
// texture. The reader compares them with those the writer held.
std::string MaterialLines(TQuorvelModel* AModel) {
  std::ostringstream lines;
  for (TQuorvelMesh* m : MeshesOf(AModel)) {
    TMaterialDef* material = MaterialOf(m);
    TMaterialSource* source = m->GetMaterialSource();
    lines << m->GetName() << ": material " << (material ? material->GetId() : "(none)") << ", source "
          << (source ? source->ClassName() : "(none)");
    if (auto* s = dynamic_cast<TQuorvelDefaultMaterialSource*>(source)) {
      lines << ", colour " << IntToHex(int64_t(uint32_t(s->GetDiffuse())), 8);
      TBitmap* texture = s->GetUseTexture0() ? s->GetTexture() : nullptr;
      if (texture) lines << ", texture " << texture->GetWidth() << "x" << texture->GetHeight();
      else lines << (s->GetUseTexture0() ? ", texture empty" : ", no texture");
    }
    lines << "\n";
  }
  return lines.str();
}

// The README's road: each mesh's material source into its mesh's material, each mesh into its
// node, the model into its definition, then the definition embedded again.
void KeepAll(TQuorvelModel* AModel) {
  EachMesh(AModel, [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    if (TMaterialDef* material = MaterialOf(m); source && material) source->StoreToDefinition(material);
    if (m->GetDef()) m->StoreToDefinition(m->GetDef());
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

// The short road for a material edit: the edited source into its mesh's material alone.
void KeepSource(TQuorvelMesh* AMesh, TQuorvelModel* AModel) {
  auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(AMesh->GetMaterialSource());
  if (TMaterialDef* material = MaterialOf(AMesh); source && material) source->StoreToDefinition(material);
  AModel->UpdateBinaryData();
}

// Texels of a colour each, none black (a model without texture coordinates draws the first),
// so that a texel lost or moved shows; another ASeed, other texels.
TOwned<TBitmap> Texels(uint32_t ASeed = 1) {
  TOwned<TBitmap> bitmap(New<TBitmap>(8, 8));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) data.SetPixel(x, y, TAlphaColor(0xFF000000u | (uint32_t(x * 31 + y * 7 + ASeed) * 0x0A1B2Cu % 0xFFFFFFu)));
  bitmap->Unmap(data);
  return bitmap;
}

// Whether another mesh draws AMesh's material too.
bool SharesMaterial(TQuorvelMesh* AMesh, const std::vector<TQuorvelMesh*>& AMeshes) {
  for (TQuorvelMesh* other : AMeshes)
    if (other != AMesh && MaterialOf(AMesh) && MaterialOf(AMesh) == MaterialOf(other)) return true;
  return false;
}

// The first mesh whose material another mesh shows too, else the first mesh.
TQuorvelMesh* SharingMesh(TQuorvelModel* AModel) {
  const std::vector<TQuorvelMesh*> meshes = MeshesOf(AModel);
  for (TQuorvelMesh* m : meshes)
    if (SharesMaterial(m, meshes)) return m;
  return meshes.empty() ? nullptr : meshes.front();
}

// The first mesh AFits takes that has faces of its own and shows in the frame of the form
// owning the model (hidden, the frame changes); an edit of it must change the frame. A mesh
// may draw nothing: spider.obj's first is a part without faces, its next a part the body hides.
TQuorvelMesh* ShownMesh(TQuorvelModel* AModel, const std::function<bool(TQuorvelMesh*)>& AFits) {
  auto* form = dynamic_cast<TForm*>(AModel->GetOwner());
  if (!form) return nullptr;
  std::string all;
  for (TQuorvelMesh* m : MeshesOf(AModel)) {
    TMeshDef* def = m->GetMeshDef();
    if (!m->GetVisible() || !def || !def->GetIndexSource() || def->GetIndexSource()->Length() == 0 || !AFits(m))
      continue;
    if (all.empty()) all = Frame(form);
    m->SetVisible(false);
    const bool shows = PixelsDiffering(Frame(form), all) != 0;
    m->SetVisible(true);
    if (shows) return m;
  }
  return nullptr;
}

// The first shown mesh drawing a default source: the one a colour or texture edit changes
// (the loaders share it among the meshes of one material).
TQuorvelMesh* ShownSourceMesh(TQuorvelModel* AModel) {
  return ShownMesh(AModel, [](TQuorvelMesh* m) { return dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource()) != nullptr; });
}

// The first shown mesh that nothing hangs below whose material another mesh draws too: a
// source given to it alone must leave the other's as it was. Nothing below it: hidden, a mesh
// hides those below it too, which may show where it does not (spider.obj's HLeibTex).
TQuorvelMesh* ShownSharingMesh(TQuorvelModel* AModel) {
  const std::vector<TQuorvelMesh*> meshes = MeshesOf(AModel);
  return ShownMesh(AModel, [&](TQuorvelMesh* m) { return m->GetMeshes().empty() && SharesMaterial(m, meshes); });
}

// The mesh a source is given to: a shown one sharing its material, else SharingMesh's.
TQuorvelMesh* GivenSourceMesh(TQuorvelModel* AModel) {
  TQuorvelMesh* mesh = ShownSharingMesh(AModel);
  return mesh ? mesh : SharingMesh(AModel);
}

// The first shown mesh that nothing hangs below: freed, the frame changes.
TQuorvelMesh* ShownLeafMesh(TQuorvelModel* AModel) {
  return ShownMesh(AModel, [](TQuorvelMesh* m) { return m->GetMeshes().empty(); });
}

TQuorvelDefaultMaterialSource* ShownSource(TQuorvelModel* AModel) {
  TQuorvelMesh* mesh = ShownSourceMesh(AModel);
  return mesh ? dynamic_cast<TQuorvelDefaultMaterialSource*>(mesh->GetMaterialSource()) : nullptr;
}

// A new source of the class T, lit, yellow, on AMesh: with a texture when ATextured.
template <class T>
bool GiveSource(TForm* AForm, TQuorvelMesh* AMesh, bool ATextured) {
  if (!AMesh) return false;
  auto* source = New<T>(AForm);
  source->SetDiffuseF({1, 0.9f, 0.1f, 1});
  source->SetSpecularF({1, 1, 1, 1});
  source->SetShininess(20);
  if (ATextured) {
    source->SetUseTexture0(true);
    TOwned<TBitmap> image = Texels();
    source->SetTexture(image.get());
  }
  AMesh->SetMaterialSource(source);
  return true;
}

// An edit a program makes at run time; false when the model has nothing it applies to.
struct TEdit {
  const char* Name;
  std::function<bool(TForm*, TQuorvelModel*)> Apply;
  // Kept by the short road (the edited mesh's source alone) in the rows that say so.
  bool Material = false;
  TQuorvelMesh* (*Edited)(TQuorvelModel*) = nullptr;
  // Whether it must change the frame of AModel (before it is applied); none, never.
  bool (*Shows)(TQuorvelModel* AModel) = nullptr;
};

bool Always(TQuorvelModel*) { return true; }
bool HasShownSharingMesh(TQuorvelModel* AModel) { return ShownSharingMesh(AModel) != nullptr; }

// Whether AEdit must change the frame of AModel, asked before it is applied.
bool MustShow(const TEdit& AEdit, TQuorvelModel* AModel) { return AEdit.Shows && AEdit.Shows(AModel); }

// Applies AEdit to the model the form shows; false when the model has nothing it applies to.
// Where AShows, the edit must change the frame: a row keeping an edit that draws nothing would
// show nothing of what it keeps.
bool ApplyEdit(const TEdit& AEdit, TForm* AForm, TQuorvelModel* AModel, bool AShows) {
  const std::string before = AShows ? Frame(AForm) : std::string();
  if (!AEdit.Apply(AForm, AModel)) return false;
  if (AShows) {
    EXPECT_GT(PixelsDiffering(Frame(AForm), before), 0) << AEdit.Name << ": the edit shows";
  }
  return true;
}

const std::vector<TEdit>& Edits() {
  static const std::vector<TEdit> edits = {
      {"unchanged", [](TForm*, TQuorvelModel*) { return true; }},
      {"colour",
       [](TForm*, TQuorvelModel* M) {
         TQuorvelDefaultMaterialSource* s = ShownSource(M);
         if (s) s->SetDiffuseF({0.1f, 0.9f, 0.3f, 1});
         return s != nullptr;
       },
       true, &ShownSourceMesh, &Always},
      {"texture",
       [](TForm*, TQuorvelModel* M) {
         TQuorvelDefaultMaterialSource* s = ShownSource(M);
         if (!s) return false;
         s->SetUseTexture0(true);
         TOwned<TBitmap> image = Texels();
         s->SetTexture(image.get());
         return true;
       },
       true, &ShownSourceMesh, &Always},
      // Another image on the source whose image the row before kept: kept again, it takes the
      // first one's name in the model.
      {"texture again",
       [](TForm*, TQuorvelModel* M) {
         TQuorvelDefaultMaterialSource* s = ShownSource(M);
         if (!s || !s->GetUseTexture0()) return false;
         TOwned<TBitmap> image = Texels(77);
         s->SetTexture(image.get());
         return true;
       },
       false, nullptr, &Always},
      {"moved",
       [](TForm*, TQuorvelModel* M) {
         const std::vector<TQuorvelMesh*> meshes = MeshesOf(M);
         if (meshes.empty()) return false;
         // Steps a float holds exactly (the model's scale is a power of two): the place read
         // back is the place drawn, a fraction of the frame whatever the model's size.
         const float scale = M->GetScale()->GetPoint().X;
         meshes.front()->GetPosition()->SetPoint(meshes.front()->GetPosition()->GetPoint() + TPoint3D(0.5f, 0.25f, 0) * (1 / scale));
         return true;
       }},
      {"own material",
       [](TForm* F, TQuorvelModel* M) { return GiveSource<TQuorvelLambertMaterialSource>(F, GivenSourceMesh(M), false); },
       true, &GivenSourceMesh, &HasShownSharingMesh},
      {"textured Blinn",
       [](TForm* F, TQuorvelModel* M) { return GiveSource<TQuorvelBlinnMaterialSource>(F, GivenSourceMesh(M), true); },
       true, &GivenSourceMesh, &HasShownSharingMesh},
      {"textured Phong",
       [](TForm* F, TQuorvelModel* M) { return GiveSource<TQuorvelPhongMaterialSource>(F, GivenSourceMesh(M), true); },
       true, &GivenSourceMesh, &HasShownSharingMesh},
      // A joint of a skin moved by code, as a program poses a model that plays no animation.
      {"joint moved",
       [](TForm* F, TQuorvelModel* M) {
         TQuorvelArmature* armature = M->GetFirstArmature();
         TQuorvelJoint* root = armature && !armature->GetSkeletons().empty()
                                   ? dynamic_cast<TQuorvelJoint*>(armature->GetSkeletons().front())
                                   : nullptr;
         const std::vector<TQuorvelJoint*>* joints = root ? root->GetJoints() : nullptr;
         if (!joints || joints->empty() || !joints->front()) return false;
         TQuorvelJoint* joint = joints->front();
         joint->GetPosition()->SetPoint(joint->GetPosition()->GetPoint() + TPoint3D(0.5f, 0.25f, 0));
         // No frame between the move and the keep: the writer's frame, drawn at once after it,
         // shows the pose kept.
         (void)F;
         return true;
       }},
      // Last: the rows before it find two meshes sharing a material.
      {"freed",
       [](TForm*, TQuorvelModel* M) {
         // A shown mesh that nothing hangs below, else the last met, when another mesh
         // drawing a material stays.
         const std::vector<TQuorvelMesh*> meshes = MeshesOf(M);
         if (std::count_if(meshes.begin(), meshes.end(), [](TQuorvelMesh* m) { return MaterialOf(m); }) < 2)
           return false;
         TQuorvelMesh* shown = ShownLeafMesh(M);
         Free(shown ? shown : meshes.back());
         return true;
       },
       false, nullptr, [](TQuorvelModel* M) { return ShownLeafMesh(M) != nullptr; }},
      // A mesh that others hang below (the OBJ reader hangs a material's later parts below its
      // first), freed with them, when a mesh drawing a material stays outside it.
      {"freed with the meshes below it",
       [](TForm*, TQuorvelModel* M) {
         for (TQuorvelMesh* m : MeshesOf(M)) {
           if (m->GetMeshes().empty()) continue;
           std::vector<TQuorvelMesh*> below;
           EachMesh(m, [&](TQuorvelMesh* b) { below.push_back(b); });
           bool staysOutside = false;
           for (TQuorvelMesh* other : MeshesOf(M))
             staysOutside |= other != m && MaterialOf(other) &&
                             std::find(below.begin(), below.end(), other) == below.end();
           if (!staysOutside) continue;
           Free(m);
           return true;
         }
         return false;
       }},
  };
  return edits;
}

const TEdit& EditNamed(const std::string& AName) {
  for (const TEdit& edit : Edits())
    if (AName == edit.Name) return edit;
  throw Exception("no edit " + AName);
}

// The folders of the test data that hold models.
const char* const kModelFolders[] = {"/obj", "/q3m", "/skin"};

// The models: every OBJ file and model file of the test data.
std::vector<std::string> ModelFiles() {
  std::vector<std::string> files;
  for (const char* folder : kModelFolders)
    for (const fs::directory_entry& e : fs::directory_iterator(std::string(QUORVEL_TEST_DATA_DIR) + folder))
      if (e.is_regular_file() && (e.path().extension() == ".obj" || e.path().extension() == ".q3m"))
        files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The skinned models of the test data: the strip whose animation "Shift" moves its top aside,
// and the same strip without animation ("skin/bones.q3m"), with a material of their own.
// Written by the helper below when the rig changes.
TOwned<TModelDef> SkinnedStrip(bool AShift) {
  TStrip strip;
  if (AShift) testkit::AddShift(strip);
  auto* paint = New<TMaterialDef>(strip.Def.get(), "Paint");
  paint->SetDiffuse({0.8f, 0.35f, 0.2f, 1});
  strip.Strip->SetMaterialReference(paint);
  return std::move(strip.Def);
}

// The two boxes of two.obj, sharing their material, as a model file.
TEST(ModelKeepTableData, DISABLED_WritesTheTwoBoxes) {
  const std::string data = QUORVEL_TEST_DATA_DIR;
  TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, data + "/obj/two.obj"));
  ASSERT_NE(def.get(), nullptr);
  TQuorvelQ3MExporter::SaveModelDefToFile(def.get(), data + "/q3m/two.q3m", TQuorvelQ3MFormat::JSONFormat, {});
}

TEST(ModelKeepTableData, DISABLED_WritesTheSkinnedStrip) {
  fs::create_directories(std::string(QUORVEL_TEST_DATA_DIR) + "/q3m");
  fs::create_directories(std::string(QUORVEL_TEST_DATA_DIR) + "/skin");
  for (const bool shift : {true, false}) {
    TOwned<TModelDef> def = SkinnedStrip(shift);
    TQuorvelQ3MExporter::SaveModelDefToFile(
        def.get(), std::string(QUORVEL_TEST_DATA_DIR) + (shift ? "/q3m/strip.q3m" : "/skin/bones.q3m"),
        TQuorvelQ3MFormat::JSONFormat, {});
  }
}

// The encodings of a model file the exporter offers; the rows write zipped JSON unless they
// say otherwise.
struct TEncoding {
  const char* Name;
  TQuorvelQ3MFormat Format;
  bool Zipped, Beautified;
};
constexpr TEncoding kZippedJSON{"zipped JSON", TQuorvelQ3MFormat::JSONFormat, true, false};
constexpr TEncoding kEncodings[] = {{"BSON", TQuorvelQ3MFormat::BSONFormat, false, false},
                                    {"zipped BSON", TQuorvelQ3MFormat::BSONFormat, true, false},
                                    {"JSON", TQuorvelQ3MFormat::JSONFormat, false, false},
                                    {"beautified JSON", TQuorvelQ3MFormat::JSONFormat, false, true},
                                    kZippedJSON};

// What the writer wrote for one row: the form, the model file in a folder of its own, the frame,
// what each mesh draws with.
// With a model beside (a copy, another model of the same package), the model file's frame is
// the one without it.
void WriteRow(const fs::path& ADir, int ARow, const std::string& AName, TForm* AForm, TQuorvelModel* AModel,
              int AFloor, std::ofstream& AManifest, TQuorvelModel* ABeside = nullptr,
              const TEncoding& AEncoding = kZippedJSON) {
  const fs::path row = ADir / ("row" + std::to_string(ARow));
  fs::create_directories(row);
  std::ofstream(row / "form.txt", std::ios::binary) << WriteComponentResource(AForm);
  TQuorvelQ3MExporter exporter;
  exporter.SetFormat(AEncoding.Format);
  exporter.SetZipped(AEncoding.Zipped);
  exporter.SetBeautified(AEncoding.Beautified);
  exporter.SaveToFile(AModel->GetModelDef(), (row / "model.q3m").string());
  std::ofstream(row / "frame.bgra", std::ios::binary) << Frame(AForm);
  std::ofstream(row / "materials.txt", std::ios::binary) << MaterialLines(AModel);
  if (ABeside) {
    ABeside->SetVisible(false);
    std::ofstream(row / "alone.bgra", std::ios::binary) << Frame(AForm);
    ABeside->SetVisible(true);
  }
  AManifest << ARow << "\t" << MeshesOf(AModel).size() << "\t" << AFloor << "\t" << AName << "\n";
}

class ModelKeepTableChild : public ::testing::Test {
protected:
  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
};



// The writer: loads each model by Source, edits, keeps, writes; then the models' files go.
TEST_F(ModelKeepTableChild, DISABLED_EditsKeepsAndWritesEveryRow) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const fs::path src = dir / "src";
  fs::create_directories(src);
  for (const char* folder : kModelFolders)
    for (const fs::directory_entry& e : fs::directory_iterator(std::string(QUORVEL_TEST_DATA_DIR) + folder))
      if (e.is_regular_file()) fs::copy_file(e.path(), src / e.path().filename());
  std::ofstream manifest(dir / "rows.txt");
  int row = 0;
  // Turned and placed, unless the row keeps no setting of the model's own (its model file
  // would not hold the turn or the place).
  const auto load = [&](TForm* AForm, const std::string& AFile, bool ATurned = true) {
    auto* model = New<TQuorvelModel>(AForm);
    model->SetName("Model1");
    model->SetParent(ViewportOf(AForm));
    model->SetSource((src / AFile).string());
    if (ATurned && !BringIntoView(model)) model->GetRotationAngle()->SetPoint({30, 40, 0});
    if (ATurned && AFile == "strip.q3m") {
      // The strip (two wide, three high) brought into view.
      model->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
      model->GetPosition()->SetPoint({-0.5f, -0.75f, 0});
    }
    return model;
  };
  const TKeepShare share = KeepShare();
  for (const std::string& file : ModelFiles()) {
    const TKeepShare to = file == "spider.obj" ? TKeepShare::ModelsOne : TKeepShare::ModelsTwo;
    if (to != share) continue;
    SCOPED_TRACE(file);
    // One edit after another, each kept before the next: the first row keeps the model as
    // loaded, every later one keeps an edit made after keeping.
    TOwned<TForm> form(MakeForm());
    TQuorvelModel* model = load(form.get(), file);
    if (MeshesOf(model).empty()) continue;  // a file that shows nothing
    // What embedding alone changes of the picture (the model rebuilt from its embedded copy,
    // nothing stored): no row may differ by more.
    const std::string loaded = Frame(form.get());
    // A row whose frame is empty could not show what it keeps.
    EXPECT_GT(PixelsDrawn(loaded), 40) << "the model shows in the frame";
    const std::string materials = MaterialLines(model);
    model->LoadFromBinaryData();
    if (!BringIntoView(model)) model->GetRotationAngle()->SetPoint({30, 40, 0});
    const int embedded = PixelsDiffering(loaded, Frame(form.get()));
    EXPECT_EQ(embedded, 0) << "embedded alone";
    EXPECT_EQ(MaterialLines(model), materials) << "embedded alone";
    const int floor = embedded == 0 ? 0 : embedded + 1;
    model = nullptr;
    form.reset(MakeForm());
    model = load(form.get(), file);
    for (const TEdit& edit : Edits()) {
      if (!ApplyEdit(edit, form.get(), model, MustShow(edit, model))) continue;
      KeepAll(model);
      WriteRow(dir, row++, file + ": " + edit.Name, form.get(), model, floor, manifest);
    }
    // Nothing changed, kept by one step of the road alone (a program stores only what it
    // believes it changed): every material source into its material, every mesh into its
    // node, or the model into its definition; the definition embedded. Unturned where the
    // step does not keep the model's turn into its model file.
    const struct {
      const char* Name;
      bool Turned;
      std::function<void(TQuorvelModel*)> Store;
    } steps[] = {
        {"its sources alone kept", false,
         [](TQuorvelModel* M) {
           EachMesh(M, [](TQuorvelMesh* m) {
             auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
             if (TMaterialDef* material = MaterialOf(m); source && material) source->StoreToDefinition(material);
           });
         }},
        {"its meshes alone kept", false,
         [](TQuorvelModel* M) {
           EachMesh(M, [](TQuorvelMesh* m) {
             if (m->GetDef()) m->StoreToDefinition(m->GetDef());
           });
         }},
        {"the model alone kept", true, [](TQuorvelModel* M) { M->StoreToDefinition(M->GetModelDef()); }},
    };
    for (const auto& step : steps) {
      form.reset(MakeForm());
      model = load(form.get(), file, step.Turned);
      // A model too small to cover the frame unless brought into view shows nothing to compare.
      if (PixelsDrawn(Frame(form.get())) <= 40) continue;
      step.Store(model);
      model->UpdateBinaryData();
      WriteRow(dir, row++, file + ": unchanged, " + step.Name, form.get(), model, floor, manifest);
    }
    // Textured, of many meshes, a source of another class among them: kept, and its model file
    // written in each encoding the exporter offers.
    if (file == "spider.obj" || file == "two.obj")
      for (const TEncoding& encoding : kEncodings) {
        form.reset(MakeForm());
        model = load(form.get(), file);
        ASSERT_TRUE(EditNamed("textured Phong").Apply(form.get(), model));
        KeepAll(model);
        WriteRow(dir, row++, file + ": textured Phong, its model file " + encoding.Name, form.get(), model, floor,
                 manifest, nullptr, encoding);
      }
    // A material edit alone on the model as loaded, kept by the short road (the edited mesh's
    // source into its material, the definition embedded): the shared source edited, and a
    // source given to one of the meshes sharing a material (to the one mesh of the skinned one).
    if (file == "two.obj" || file == "two.q3m" || file == "spider.obj" || file == "bones.q3m")
      for (const TEdit& edit : Edits()) {
        if (!edit.Material) continue;
        form.reset(MakeForm());
        model = load(form.get(), file, false);
        TQuorvelMesh* edited = edit.Edited(model);
        if (!ApplyEdit(edit, form.get(), model, MustShow(edit, model))) continue;
        EXPECT_GT(PixelsDrawn(Frame(form.get())), 40) << edit.Name << " alone: the model shows in the frame";
        KeepSource(edited, model);
        WriteRow(dir, row++, file + ": " + edit.Name + " alone, its source kept", form.get(), model, floor, manifest);
      }
    if (file != "two.obj" && file != "two.q3m") continue;
    // A mesh freed, kept by the meshes alone: each into its node, the definition embedded.
    form.reset(MakeForm());
    model = load(form.get(), file, false);
    ASSERT_TRUE(EditNamed("freed").Apply(form.get(), model));
    EachMesh(model, [](TQuorvelMesh* m) {
      if (m->GetDef()) m->StoreToDefinition(m->GetDef());
    });
    model->UpdateBinaryData();
    WriteRow(dir, row++, file + ": freed, its meshes kept", form.get(), model, floor, manifest);
    // Edited, then given another file: what it shows is that file as loaded.
    form.reset(MakeForm());
    model = load(form.get(), file);
    for (const char* name : {"colour", "own material", "freed"}) ASSERT_TRUE(EditNamed(name).Apply(form.get(), model));
    model->SetSource((src / "box.obj").string());
    KeepAll(model);
    WriteRow(dir, row++, file + ": edited, its source replaced by box.obj", form.get(), model, floor, manifest);
  }
  // A mesh freed, or a material given to one of two meshes sharing one, in a model whose
  // definition a copy shares or a package holds, with that copy or another model of the same
  // package asset beside it: the edited model keeps its edit, the other goes on showing what
  // it shows. The textured spider, kept as loaded, likewise.
  struct TBesideRow {
    const char* File;
    const char* Edit;
    float Scale;  // to about two units across
  };
  const TBesideRow besideRows[] = {
      {"two.obj", "own material", 0.5f}, {"two.obj", "freed", 0.5f}, {"spider.obj", "unchanged", 1.f / 128}};
  const char* const besides[] = {"a copy", "another model of its package"};
  for (const char* beside : share == TKeepShare::Beside ? besides : std::span<const char* const>{})
    for (const TBesideRow& r : besideRows) {
      const TEdit& edit = EditNamed(r.Edit);
      const std::string file = r.File;
      SCOPED_TRACE(std::string(beside) + ": " + file + ", " + edit.Name);
      TOwned<TForm> form(MakeForm());
      TQuorvelAssetsPackage* package = nullptr;
      TQuorvelModel* model = nullptr;
      TQuorvelModel* other = nullptr;
      if (beside == besides[0]) {
        model = load(form.get(), file, false);
        other = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
        ASSERT_NE(other, nullptr);
        other->SetParent(ViewportOf(form.get()));
      } else {
        auto* manager = New<TQuorvelAssetsManager>(form.get());
        manager->SetName("Assets");
        package = manager->AddEmptyPackage("pkg");
        package->SetFilename((dir / ("pkg" + std::to_string(row) + ".zip")).string());
        ASSERT_NE(package->AddAssetFromFile((src / file).string()), nullptr);
        for (TQuorvelModel** m : {&model, &other}) {
          *m = New<TQuorvelModel>(form.get());
          (*m)->SetParent(ViewportOf(form.get()));
          (*m)->SetAssetsManager(manager);
          (*m)->SetPackageName("pkg");
          (*m)->SetSource(file);
        }
        model->SetName("Model1");
      }
      other->SetName("Model2");
      for (TQuorvelModel* m : {model, other}) m->GetScale()->SetPoint({r.Scale, r.Scale, r.Scale});
      model->GetPosition()->SetPoint({-0.875f, 0, 0});
      other->GetPosition()->SetPoint({0.875f, 0, 0});
      const size_t otherMeshes = MeshesOf(other).size();
      EXPECT_GT(PixelsDrawn(Frame(form.get())), 80) << "both show";
      ASSERT_TRUE(edit.Apply(form.get(), model));
      KeepAll(model);
      if (package) package->SaveToFile(package->GetResolvedFilename());
      EXPECT_EQ(MeshesOf(other).size(), otherMeshes);
      WriteRow(dir, row++, file + ": " + edit.Name + ", " + beside + " beside", form.get(), model, 0, manifest, other);
    }
  // A package's model kept (it leaves its package), and then: copied by Duplicate, the copy
  // placed aside (or the original freed) and kept by the road, then edited and kept again; its
  // package freed before the form and the model file are written; or edited and kept again and
  // again. A row for each keep after the first.
  enum class TThen { Copied, CopiedOriginalFreed, PackageFreed, KeptAgain };
  struct TPackageRow {
    const char* File;
    float Scale;
    TThen Then;
    std::vector<const char*> Edits;  // the first before the first keep, each later one kept
  };
  const TPackageRow packageRows[] = {
      // Not "own material" first: the source it gives is the program's, which the copy would
      // share, and an edit of it would change the original too.
      {"two.obj", 0.5f, TThen::Copied, {"colour", "own material", "moved", "freed"}},
      {"spider.obj", 1.f / 128, TThen::Copied, {"unchanged"}},
      // The copy alone shows the source the original was given, and then recolours it.
      {"two.obj", 0.5f, TThen::CopiedOriginalFreed, {"own material", "colour", "moved"}},
      {"two.obj", 0.5f, TThen::PackageFreed, {"own material"}},
      {"two.obj", 0.5f, TThen::PackageFreed, {"freed"}},
      {"spider.obj", 1.f / 128, TThen::PackageFreed, {"unchanged"}},
      {"two.obj", 0.5f, TThen::KeptAgain, {"unchanged", "colour", "moved", "own material", "freed"}},
      {"spider.obj", 1.f / 128, TThen::KeptAgain, {"own material", "moved", "colour"}},
  };
  for (const TPackageRow& r : share == TKeepShare::Beside ? std::span<const TPackageRow>(packageRows)
                                                          : std::span<const TPackageRow>{}) {
    const char* const thens[] = {"copied", "copied, the original freed", "its package freed", "kept again"};
    const std::string name = std::string(r.File) + ": a package's model kept, " + thens[int(r.Then)];
    SCOPED_TRACE(name);
    TOwned<TForm> form(MakeForm());
    auto* manager = New<TQuorvelAssetsManager>(form.get());
    manager->SetName("Assets");
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
    package->SetFilename((dir / ("pkg" + std::to_string(row) + ".zip")).string());
    ASSERT_NE(package->AddAssetFromFile((src / r.File).string()), nullptr);
    TQuorvelModel* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    model->SetParent(ViewportOf(form.get()));
    model->SetAssetsManager(manager);
    model->SetPackageName("pkg");
    model->SetSource(r.File);
    model->GetScale()->SetPoint({r.Scale, r.Scale, r.Scale});
    model->GetPosition()->SetPoint({-0.875f, 0, 0});
    // Each edit but "unchanged" shows, so that its row can show it kept.
    const auto edit = [&](const char* AEdit) {
      ASSERT_TRUE(ApplyEdit(EditNamed(AEdit), form.get(), model, std::string(AEdit) != "unchanged")) << AEdit;
    };
    edit(r.Edits.front());
    if (HasFatalFailure()) return;
    KeepAll(model);
    EXPECT_EQ(model->GetPackageName(), "") << "kept, it leaves its package";
    TQuorvelModel* original = nullptr;
    std::string done = std::string(r.Edits.front()) + ", kept";
    if (r.Then == TThen::Copied || r.Then == TThen::CopiedOriginalFreed) {
      original = model;
      original->SetName("Model2");
      model = dynamic_cast<TQuorvelModel*>(original->Duplicate(form.get()));
      ASSERT_NE(model, nullptr);
      model->SetName("Model1");
      model->SetParent(ViewportOf(form.get()));
      model->GetPosition()->SetPoint({0.875f, 0, 0});
      ASSERT_EQ(MeshesOf(model).size(), MeshesOf(original).size());
      if (r.Then == TThen::CopiedOriginalFreed) {
        Free(original);
        original = nullptr;
      }
      KeepAll(model);
      done += r.Then == TThen::Copied ? ", copied, the copy kept" : ", copied, the original freed, the copy kept";
    } else if (r.Then == TThen::PackageFreed) {
      const size_t meshes = MeshesOf(model).size();
      const std::string before = Frame(form.get());
      const std::string file = package->GetResolvedFilename();
      Free(package);
      package = nullptr;
      // The reader cannot take the model from the package's file either.
      fs::remove(file);
      EXPECT_EQ(MeshesOf(model).size(), meshes) << "the kept model stays";
      EXPECT_EQ(PixelsDiffering(Frame(form.get()), before), 0) << "the kept model draws on";
      done += ", its package freed";
    }
    if (package) package->SaveToFile(package->GetResolvedFilename());
    WriteRow(dir, row++, name + " (" + done + ")", form.get(), model, 0, manifest, original);
    for (size_t e = 1; e < r.Edits.size(); ++e) {
      edit(r.Edits[e]);
      if (HasFatalFailure()) return;
      KeepAll(model);
      done += std::string(", ") + r.Edits[e] + ", kept";
      WriteRow(dir, row++, name + " (" + done + ")", form.get(), model, 0, manifest, original);
    }
  }
  // The share of one model alone still makes more than ten rows.
  EXPECT_GT(row, share == TKeepShare::Beside ? 5 : 10);
  fs::remove_all(src);  // the reader has only the files written
}

// The reader: each row's form, then its model file, drawn against the writer's frame.
TEST(ModelKeepTableReader, DISABLED_ReadsEveryRowAndDrawsAsWritten) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  std::istringstream manifest(ReadFile(dir / "rows.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    int row = 0;
    size_t meshes = 0;
    int floor = 0;
    std::string name;
    fields >> row >> meshes >> floor;
    std::getline(fields >> std::ws, name);
    SCOPED_TRACE(name);
    ++rows;
    const fs::path at = dir / ("row" + std::to_string(row));
    const std::string want = ReadFile(at / "frame.bgra");
    ASSERT_EQ(want.size(), size_t(kW) * kH * 4);
    const std::string materials = ReadFile(at / "materials.txt");
    {
      TOwned<TForm> form(New<TForm>(nullptr));
      try {
        ReadComponentResource(form.get(), ReadFile(at / "form.txt"));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "form: " << e.what();
        continue;
      }
      auto* model = dynamic_cast<TQuorvelModel*>(form->FindComponent("Model1"));
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(MeshesOf(model).size(), meshes) << "form";
      EXPECT_EQ(MaterialLines(model), materials) << "form";
      const int differing = PixelsDiffering(Frame(form.get()), want);
      EXPECT_TRUE(differing >= 0 && differing <= floor) << "form: " << differing;
    }
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    model->SetParent(ViewportOf(form.get()));
    try {
      model->LoadFromFile((at / "model.q3m").string());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "model file: " << e.what();
      continue;
    }
    EXPECT_EQ(MeshesOf(model).size(), meshes) << "model file";
    EXPECT_EQ(MaterialLines(model), materials) << "model file";
    const std::string alone = fs::exists(at / "alone.bgra") ? ReadFile(at / "alone.bgra") : want;
    const int differing = PixelsDiffering(Frame(form.get()), alone);
    EXPECT_TRUE(differing >= 0 && differing <= floor) << "model file: " << differing;
  }
  EXPECT_GT(rows, KeepShare() == TKeepShare::Beside ? 5 : 10);
}

// A mesh taken out of its model by giving it another parent is no longer the model's: the
// model file brings back only the box the model still shows.
TEST(ModelKeepTable, AMeshGivenAnotherParentIsNotKeptAsTheModels) {
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetParent(ViewportOf(form.get()));
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/two.obj");
  auto* elsewhere = New<TQuorvelGroup>(form.get());
  elsewhere->SetParent(ViewportOf(form.get()));
  MeshesOf(model).back()->SetParent(elsewhere);
  const size_t held = MeshesOf(model).size();
  KeepAll(model);
  const fs::path file = fs::temp_directory_path() / ("quorvel-reparented-" + std::to_string(getpid()) + ".q3m");
  TQuorvelQ3MExporter::SaveModelDefToFile(model->GetModelDef(), file.string(), TQuorvelQ3MFormat::JSONFormat, {});
  auto* back = New<TQuorvelModel>(form.get());
  back->LoadFromFile(file.string());
  fs::remove(file);
  EXPECT_EQ(MeshesOf(back).size(), held);
}

// A part taken out of a model a copy shares, put back after that copy went (a copy of it
// beside), is the model's again: freed, it stays gone from the form and the model file once
// the model is kept; the form written before that keep holds the model as embedded, the part
// with it. The copy goes on showing both parts.
TEST(ModelKeepTable, APartTakenOutPutBackAndFreedStaysGoneOnceItsModelIsKept) {
  TOwned<TForm> form(MakeForm());
  TQuorvelViewport* viewport = ViewportOf(form.get());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Model1");
  model->SetParent(viewport);
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/two.obj");
  ASSERT_GE(MeshesOf(model).size(), 2u);
  const auto copyOf = [&](TQuorvelModel* AModel, const char* AName) {
    auto* copy = dynamic_cast<TQuorvelModel*>(AModel->Duplicate(form.get()));
    copy->SetName(AName);
    copy->SetParent(viewport);
    return copy;
  };
  const auto parts = [](TQuorvelModel* AModel) {
    std::string names;
    for (TQuorvelMesh* mesh : MeshesOf(AModel)) names += mesh->GetName() + " ";
    return names;
  };
  const auto read = [&](const char* AName) {
    TOwned<TForm> back(New<TForm>(nullptr));
    ReadComponentResource(back.get(), WriteComponentResource(form.get()));
    auto* m = dynamic_cast<TQuorvelModel*>(back->FindComponent(AName));
    return m ? parts(m) : std::string("(no model)");
  };
  TQuorvelModel* first = copyOf(model, "Copy1");
  KeepAll(model);
  const std::string all = parts(model);
  TQuorvelMesh* part = MeshesOf(model).back();
  const std::string name = part->GetName();
  part->SetParent(nullptr);
  ASSERT_TRUE(part->GetStored()) << "taken out, the form's";
  TQuorvelModel* copy = copyOf(first, "Copy2");
  Free(first);
  part->SetParent(model);
  ASSERT_FALSE(part->GetStored()) << "put back, its model's";
  Free(part);
  const std::string stays = parts(model);
  ASSERT_EQ(stays.find(name), std::string::npos) << stays;
  EXPECT_EQ(read("Model1"), all) << "unkept";
  KeepAll(model);
  EXPECT_EQ(parts(model), stays);
  EXPECT_EQ(read("Model1"), stays);
  const std::string copyParts = parts(copy);
  EXPECT_EQ(std::count(copyParts.begin(), copyParts.end(), ' '), std::count(all.begin(), all.end(), ' ')) << copyParts;
  EXPECT_EQ(read("Copy2"), copyParts);
  const fs::path file = fs::temp_directory_path() / ("quorvel-put-back-freed-" + std::to_string(getpid()) + ".q3m");
  TQuorvelQ3MExporter::SaveModelDefToFile(model->GetModelDef(), file.string(), TQuorvelQ3MFormat::JSONFormat, {});
  auto* back = New<TQuorvelModel>(form.get());
  back->LoadFromFile(file.string());
  fs::remove(file);
  EXPECT_EQ(parts(back), stays);
}

// An image changed and its source stored again, the form written before the definition is
// embedded again: the form still holds the keep before, and reads back as it was written then
// (the images the store replaced are still what the form's cache names).
TEST(ModelKeepTable, AFormWrittenBetweenAStoreAndItsEmbeddingReadsBackTheKeepBefore) {
  TManualClock time;
  TScopedClock useTime(time);
  testkit::TWindowWatch watch(time);
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Model1");
  model->SetParent(ViewportOf(form.get()));
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/spider.obj");
  BringIntoView(model);
  model->GetRotationAngle()->SetPoint({30, 40, 0});
  model->GetScale()->SetPoint({1.f / 48, 1.f / 48, 1.f / 48});
  // Every source of the model: its meshes are textured by their files, and the one image
  // changed must show.
  const auto textureAll = [model](uint32_t ASeed, bool AStore) {
    TOwned<TBitmap> image = Texels(ASeed);
    for (TQuorvelMesh* mesh : MeshesOf(model))
      if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(mesh->GetMaterialSource())) {
        source->SetUseTexture0(true);
        source->SetTexture(image.get());
        if (TMaterialDef* material = MaterialOf(mesh); AStore && material) source->StoreToDefinition(material);
      }
  };
  textureAll(1, false);
  KeepAll(model);
  const std::string kept = WriteComponentResource(form.get());
  textureAll(77, true);
  const std::string midway = WriteComponentResource(form.get());
  model->UpdateBinaryData();
  const std::string next = WriteComponentResource(form.get());
  form.reset();
  const auto drawn = [](const std::string& AText) {
    TOwned<TForm> back(New<TForm>(nullptr));
    ReadComponentResource(back.get(), AText);
    return Frame(back.get());
  };
  const std::string want = drawn(kept);
  EXPECT_GT(PixelsDrawn(want), 500);
  EXPECT_GT(PixelsDiffering(drawn(next), want), 50) << "the second image shows";
  EXPECT_EQ(PixelsDiffering(drawn(midway), want), 0);
}

// The road taken again and again with nothing changed leaves the model's embedded images as
// the first keep left them: none is added once more (each keep doubled them, and the form with
// them). An image changed and kept takes the place of the one it replaces.
TEST(ModelKeepTable, KeepingAgainAddsNoImageAndAChangedImageReplacesItsOwn) {
  TManualClock time;
  TScopedClock useTime(time);
  testkit::TWindowWatch watch(time);
  TOwned<TForm> form(MakeForm());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Model1");
  model->SetParent(ViewportOf(form.get()));
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/spider.obj");
  struct TEmbedded {
    size_t Images = 0, Cached = 0;
    int64_t Texels = 0, Data = 0, Form = 0;
  };
  const auto embedded = [&] {
    TEmbedded e;
    e.Images = model->GetModelDef()->GetTextureAssets().size();
    if (TQuorvelBitmapCache* cache = model->GetTextureCache()) {
      e.Cached = size_t(cache->Count());
      for (int i = 0; i < cache->Count(); ++i)
        if (TBitmap* bitmap = cache->GetEntry(i)->GetBitmap()) e.Texels += int64_t(bitmap->GetWidth()) * bitmap->GetHeight();
    }
    e.Data = model->GetBinaryData() ? model->GetBinaryData()->GetSize() : 0;
    e.Form = int64_t(WriteComponentResource(form.get()).size());
    return e;
  };
  const auto show = [](const TEmbedded& E) {
    return std::to_string(E.Images) + " images, " + std::to_string(E.Cached) + " cached of " + std::to_string(E.Texels) +
           " texels, " + std::to_string(E.Data) + " bytes embedded, a form of " + std::to_string(E.Form);
  };
  // Each keep stores every image under an asset of a new id: the zipped data and the form may
  // differ by a few bytes, an image more by thousands.
  constexpr int64_t kIdBytes = 256;
  const auto expectSame = [&](const TEmbedded& AGot, const TEmbedded& AWant, const std::string& AWhat) {
    EXPECT_EQ(AGot.Images, AWant.Images) << AWhat << ": " << show(AGot) << "; want " << show(AWant);
    EXPECT_EQ(AGot.Cached, AWant.Cached) << AWhat;
    EXPECT_EQ(AGot.Texels, AWant.Texels) << AWhat;
    EXPECT_LE(std::abs(AGot.Data - AWant.Data), kIdBytes) << AWhat;
    EXPECT_LE(std::abs(AGot.Form - AWant.Form), kIdBytes) << AWhat;
  };
  const TEmbedded loaded = embedded();
  // Five materials, each with its image file.
  ASSERT_EQ(loaded.Images, 5u);
  ASSERT_EQ(loaded.Cached, 5u);
  // The first keep stores what the file held into the definition: the data embedded changes.
  KeepAll(model);
  const TEmbedded first = embedded();
  EXPECT_EQ(first.Images, loaded.Images) << show(first);
  EXPECT_EQ(first.Cached, loaded.Cached) << show(first);
  EXPECT_EQ(first.Texels, loaded.Texels) << show(first);
  for (int keep = 2; keep <= 3; ++keep) {
    KeepAll(model);
    expectSame(embedded(), first, "keep " + std::to_string(keep));
  }
  const std::vector<TQuorvelMesh*> meshes = MeshesOf(model);
  const auto textured = std::find_if(meshes.begin(), meshes.end(), [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    return source && source->GetUseTexture0() && MaterialOf(m);
  });
  ASSERT_NE(textured, meshes.end());
  TOwned<TBitmap> image = Texels(77);
  dynamic_cast<TQuorvelDefaultMaterialSource*>((*textured)->GetMaterialSource())->SetTexture(image.get());
  KeepAll(model);
  const TEmbedded changed = embedded();
  EXPECT_EQ(changed.Images, loaded.Images) << show(changed);
  EXPECT_EQ(changed.Cached, loaded.Cached) << show(changed);
  // Its file's image was larger than these 8 x 8 texels.
  EXPECT_LT(changed.Texels, loaded.Texels) << show(changed);
  KeepAll(model);
  expectSame(embedded(), changed, "changed, kept again");
}

void ExpectShareReadsBackAsDrawn(TKeepShare AShare) {
  const fs::path dir = fs::temp_directory_path() /
                       ("quorvel-keep-table-" + std::to_string(getpid()) + "-" + std::to_string(int(AShare)));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string environment =
      "QUORVEL_KEEP_DIR='" + dir.string() + "' QUORVEL_KEEP_SHARE=" + std::to_string(int(AShare));
  testkit::ExpectChildPasses("ModelKeepTableChild", "EditsKeepsAndWritesEveryRow", 600, environment);
  if (!::testing::Test::HasFailure()) {
    const testkit::TChildRun run = testkit::RunSelf(
        environment + " timeout -s KILL 600",
        "ModelKeepTableReader.DISABLED_ReadsEveryRowAndDrawsAsWritten --gtest_also_run_disabled_tests");
    EXPECT_TRUE(testkit::ExitedWell(run)) << run.Output;
    EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
    // A material stored without an image names no image the reader would look for.
    EXPECT_EQ(run.Output.find("failed to load texture"), std::string::npos) << run.Output;
  }
  fs::remove_all(dir);
}

TEST(ModelKeepTableModelsOne, EveryModelKeptWithEveryEditReadsBackInAFreshProcessAsDrawn) {
  ExpectShareReadsBackAsDrawn(TKeepShare::ModelsOne);
}

TEST(ModelKeepTableModelsTwo, EveryModelKeptWithEveryEditReadsBackInAFreshProcessAsDrawn) {
  ExpectShareReadsBackAsDrawn(TKeepShare::ModelsTwo);
}

TEST(ModelKeepTableBeside, AModelEditedBesideACopyOrAnotherOfItsPackageReadsBackAsDrawn) {
  ExpectShareReadsBackAsDrawn(TKeepShare::Beside);
}

// ---- what plays ----------------------------------------------------------------------------
// A model reads back in the state of play it was kept in: "Shift" of strip.q3m playing, or none
// (a model that never played one has the first as its current animation all the same). The
// writer ticks what plays half a second and draws, then keeps; the reader ticks what plays half
// a second and draws: the top of the strip moves aside only where "Shift" plays.

// How the kept model came to show strip.q3m.
enum class TPlayRoad {
  Source,
  // A copy (Duplicate) of a model showing it by Source, the source freed before the keep.
  Copy,
  // A model of a package holding it, the package saved beside the form.
  Package,
  // Its Source set again while Shift played (the model rebuilt playing nothing), then played
  // again or not.
  SourceAgain
};

struct TPlayRow {
  const char* Name;
  bool Playing;
  // The strip's mesh turned in steps first: the skin maps the pose back through the place its
  // mesh was bound at, which keeping the turn must not change.
  bool Turned = false;
  TPlayRoad Road = TPlayRoad::Source;
};

const TPlayRow kPlayRows[] = {{"kept playing nothing", false},
                              {"kept while Shift plays", true},
                              {"its mesh turned, kept while Shift plays", true, true},
                              {"a copy kept playing nothing", false, false, TPlayRoad::Copy},
                              {"a copy kept while Shift plays", true, false, TPlayRoad::Copy},
                              {"a package model kept playing nothing", false, false, TPlayRoad::Package},
                              {"a package model kept while Shift plays", true, false, TPlayRoad::Package},
                              {"its Source set again while Shift played, kept", false, false, TPlayRoad::SourceAgain},
                              {"its Source set again, kept while Shift plays", true, false, TPlayRoad::SourceAgain}};

bool PlaysAny(TQuorvelModel* AModel) {
  TQuorvelAnimationManager* manager = AModel->GetAnimationManager();
  if (!manager) return false;
  for (const auto& [id, animation] : manager->GetAnimations())
    if (animation && animation->GetRunning()) return true;
  return false;
}

// What plays moved on by half a second, then drawn (a render skins after its meshes drew: the
// second frame shows the pose).
std::string FrameAfterPlay(TForm* AForm, TQuorvelModel* AModel) {
  TAniThread& thread = TAniThread::Instance();
  const bool enabled = thread.Enabled;
  thread.Enabled = false;
  if (TQuorvelAnimationManager* manager = AModel->GetAnimationManager())
    for (const auto& [id, animation] : manager->GetAnimations())
      if (animation && animation->GetRunning()) {
        animation->GetSkeleton()->Loop = false;
        animation->GetSkeleton()->ProcessTick(0, 0.5f);
      }
  Frame(AForm);
  std::string frame = Frame(AForm);
  thread.Enabled = enabled;
  return frame;
}

TEST_F(ModelKeepTableChild, DISABLED_KeepsWhatPlaysAndWritesEveryRow) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const fs::path src = dir / "strip.q3m";
  fs::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/q3m/strip.q3m", src);
  int row = 0;
  for (const TPlayRow& r : kPlayRows) {
    SCOPED_TRACE(r.Name);
    const fs::path at = dir / ("play" + std::to_string(row++));
    fs::create_directories(at);
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetParent(ViewportOf(form.get()));
    switch (r.Road) {
      case TPlayRoad::Source:
      case TPlayRoad::SourceAgain: model->SetSource(src.string()); break;
      case TPlayRoad::Copy: {
        model->SetSource(src.string());
        TQuorvelModel* copy = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
        ASSERT_NE(copy, nullptr);
        copy->SetParent(ViewportOf(form.get()));
        Free(model);
        model = copy;
        break;
      }
      case TPlayRoad::Package: {
        auto* manager = New<TQuorvelAssetsManager>(form.get());
        manager->SetName("Assets");
        TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
        package->SetFilename((at / "pkg.zip").string());
        ASSERT_NE(package->AddAssetFromFile(src.string()), nullptr);
        package->SaveToFile(package->GetResolvedFilename());
        model->SetAssetsManager(manager);
        model->SetPackageName("pkg");
        model->SetSource("strip.q3m");
        break;
      }
    }
    model->SetName("Model1");
    ASSERT_FALSE(MeshesOf(model).empty());
    if (r.Road == TPlayRoad::SourceAgain) {
      ASSERT_NE(model->GetAnimationManager()->PlayAnimation("Shift"), nullptr);
      model->SetSource(src.string());
    }
    model->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
    model->GetPosition()->SetPoint({-0.5f, -0.75f, 0});
    ASSERT_NE(model->GetAnimationManager(), nullptr);
    if (r.Turned)
      for (const TPoint3D& step : {TPoint3D(0, 0, 50), TPoint3D(60, 0, 50)})
        MeshesOf(model).front()->GetRotationAngle()->SetPoint(step);
    if (r.Playing) {
      ASSERT_NE(model->GetAnimationManager()->PlayAnimation("Shift"), nullptr);
    }
    EXPECT_EQ(PlaysAny(model), r.Playing);
    const std::string played = FrameAfterPlay(form.get(), model);
    EXPECT_GT(PixelsDrawn(played), 40) << "the model shows in the frame";
    KeepAll(model);
    std::ofstream(at / "form.txt", std::ios::binary) << WriteComponentResource(form.get());
    TQuorvelQ3MExporter exporter;
    exporter.SetFormat(TQuorvelQ3MFormat::JSONFormat);
    exporter.SetZipped(true);
    exporter.SaveToFile(model->GetModelDef(), (at / "model.q3m").string());
    std::ofstream(at / "frame.bgra", std::ios::binary) << played;
  }
  fs::remove(src);  // the reader has only the files written
}

TEST_F(ModelKeepTableChild, DISABLED_ReadsWhatPlaysAsWritten) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  int row = 0;
  for (const TPlayRow& r : kPlayRows) {
    SCOPED_TRACE(r.Name);
    const fs::path at = dir / ("play" + std::to_string(row++));
    const std::string want = ReadFile(at / "frame.bgra");
    const auto check = [&](const char* ARoad, TForm* AForm, TQuorvelModel* AModel) {
      ASSERT_NE(AModel, nullptr) << ARoad;
      EXPECT_EQ(PlaysAny(AModel), r.Playing) << ARoad;
      const int differing = PixelsDiffering(FrameAfterPlay(AForm, AModel), want);
      EXPECT_EQ(differing, 0) << ARoad;
    };
    ReadBothRoads(at, check, [](TQuorvelModel* AModel) {
      AModel->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
      AModel->GetPosition()->SetPoint({-0.5f, -0.75f, 0});
    });
  }
}

TEST(ModelKeepTable, AModelReadsBackPlayingWhatItPlayedWhenKept) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-play-table-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto clean = Finally([&] { fs::remove_all(dir); });
  const std::string environment = "QUORVEL_KEEP_DIR='" + dir.string() + "'";
  testkit::ExpectChildPasses("ModelKeepTableChild", "KeepsWhatPlaysAndWritesEveryRow", 300, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelKeepTableChild", "ReadsWhatPlaysAsWritten", 300, environment);
}

// ---- turns ---------------------------------------------------------------------------------
// A turn is made in steps, each about the object's axes as turned so far: the angles shown
// afterwards do not rebuild it. Each row turns one object of a model in steps, keeps it, and
// writes the form and the model file; a fresh process reads both: the same pixels, angles and
// matrix, and one more turn of an angle lands where the same turn of the original landed.

// The steps of a turn, each the whole of RotationAngle as a program sets it.
const std::vector<TPoint3D> kZThenX = {{0, 0, 50}, {60, 0, 50}};
const std::vector<TPoint3D> kZYThenX = {{0, 0, 40}, {0, 25, 40}, {60, 25, 40}};
// The turn after reading: one angle changed.
constexpr float kAgain = 15;

struct TTurnRow {
  const char* Name;
  // A file of the test data, "package" (two.obj in a package), "package copy" (a Duplicate of
  // such a model made once it was kept, standing in for it) or "parts".
  const char* Model;
  const char* Target;  // "model", "mesh", "segment", "group", "camera", or "bare mesh"
  const std::vector<TPoint3D>* Steps;
  TPoint3D Scale{1, 1, 1};  // the target's, given before its turn
  // Pixels the model file may change. It writes a matrix with every digit its singles hold
  // (seven decimals, more where seven would drop some), and the node read draws with that
  // matrix: the frame read is the frame written. The turn taken from the matrix differs from
  // the one made in steps in its last bits, so one more turn flips a few pixels where
  // spider.obj's faces lie on one another (4 when last measured; each of the other models:
  // none).
  int FileFloor = 0;
  // The target moved and turned about a centre off its origin: the turn places it as well.
  bool Centred = false;
};

const std::vector<TTurnRow>& TurnRows() {
  static const std::vector<TTurnRow> rows = {
      {"two.obj turned Z then X", "two.obj", "model", &kZThenX},
      {"two.obj turned Z, Y, then X", "two.obj", "model", &kZYThenX},
      {"two.obj's mesh turned Z then X", "two.obj", "mesh", &kZThenX},
      {"two.obj's mesh turned Z, Y, then X", "two.obj", "mesh", &kZYThenX},
      {"spider.obj turned Z then X", "spider.obj", "model", &kZThenX, {1, 1, 1}, 20},
      {"spider.obj's mesh turned Z, Y, then X", "spider.obj", "mesh", &kZYThenX},
      {"strip.q3m turned Z then X", "strip.q3m", "model", &kZThenX},
      // Skinned: its skin maps the joints' pose back through its node's place.
      {"strip.q3m's mesh turned Z then X", "strip.q3m", "mesh", &kZThenX},
      {"a package model turned Z then X", "package", "model", &kZThenX},
      {"a package model's mesh turned Z, Y, then X", "package", "mesh", &kZYThenX},
      {"a package model turned Z, Y, then X about a moved centre", "package", "model", &kZYThenX, {1, 1, 1}, 0, true},
      {"a package model's mesh turned Z then X about a moved centre", "package", "mesh", &kZThenX, {1, 1, 1}, 0, true},
      {"a copy of a kept package model turned Z, Y, then X about a moved centre", "package copy", "model", &kZYThenX,
       {1, 1, 1}, 0, true},
      {"a copy of a kept package model whose mesh turned Z then X about a moved centre", "package copy", "mesh",
       &kZThenX, {1, 1, 1}, 0, true},
      {"two.obj mirrored twice, turned Z, Y, then X", "two.obj", "model", &kZYThenX, {-1, -1, 1}},
      {"two.obj's mesh mirrored, turned Z then X", "two.obj", "mesh", &kZThenX, {-1, 1, 1}},
      {"two.obj's mesh mirrored twice, turned Z then X", "two.obj", "mesh", &kZThenX, {-1, -1, 1}},
      {"a segment turned Z then X", "parts", "segment", &kZThenX},
      {"a segment mirrored, turned Z, Y, then X", "parts", "segment", &kZYThenX, {1, 1, -1}},
      {"a group turned Z, Y, then X", "parts", "group", &kZYThenX},
      {"a camera turned Z then X", "parts", "camera", &kZThenX},
      // A node whose definition holds its matrix alone, as another program writes it.
      {"a bare mesh turned Z then X", "parts", "bare mesh", &kZThenX},
  };
  return rows;
}

// A model of parts: a segment holding a square, a group, a camera and a square of its own,
// each off its centre so that a turn shows; materials of their own.
TOwned<TModelDef> Parts() {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->SetId("Parts");
  const auto square = [&](TTransformDef* AParent, const char* AId, const TPoint3D& ACentre, const TAlphaColorF& AColor) {
    auto* mesh = New<TMeshDef>(AParent);
    mesh->SetId(AId);
    const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
    mesh->CreateVertexSource(formats);
    TVertexBuffer vb(formats, 4);
    const TPoint3D corners[4] = {{-0.6f, -0.4f, 0}, {0.6f, -0.4f, 0}, {-0.6f, 0.4f, 0}, {0.6f, 0.4f, 0}};
    for (int i = 0; i < 4; ++i) {
      vb.SetVertices(i, ACentre + corners[i]);
      vb.SetNormals(i, {0, 0, -1});
    }
    mesh->SetVertices(&vb);
    mesh->AddIndices(std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 1, 0, 2, 3, 1}, 0, 12, 0);
    auto* paint = New<TMaterialDef>(def.get(), std::string(AId) + "Paint");
    paint->SetDiffuse(AColor);
    paint->SetAmbient({AColor.R * 0.5f, AColor.G * 0.5f, AColor.B * 0.5f, 1});
    mesh->SetMaterialReference(paint);
    AParent->AddChild(mesh);
  };
  auto* segment = New<TSegmentDef>(def.get());
  segment->SetId("Seg");
  def->AddChild(segment);
  square(segment, "SegSquare", {0.9f, 0.5f, 0}, {0.9f, 0.6f, 0.1f, 1});
  auto* group = New<TGroupDef>(def.get());
  group->SetId("Grp");
  def->AddChild(group);
  auto* camera = New<TCameraDef>(def.get());
  camera->SetId("Cam");
  camera->SetTransform(TMatrix3D::CreateTranslation({0, 0, -5}));
  square(def.get(), "Square", {-0.9f, -0.4f, 0}, {0.2f, 0.7f, 0.9f, 1});
  return def;
}

// The row's turned object in AModel.
TControl3D* TurnTarget(TQuorvelModel* AModel, const std::string& ATarget) {
  if (ATarget == "model") return AModel;
  if (ATarget == "mesh" || ATarget == "bare mesh") {
    for (TQuorvelMesh* m : MeshesOf(AModel))
      if (ATarget == "mesh" || (m->GetMeshDef() && m->GetMeshDef()->GetId() == "Square")) return m;
    return nullptr;
  }
  // The model's definition builds them as its own components. A model file has no node of a
  // group's kind: read from one, the group is a node built as a mesh.
  for (int i = 0; i < AModel->GetComponentCount(); ++i) {
    TComponent* c = AModel->GetComponents(i);
    auto* node = dynamic_cast<TQuorvelTransform*>(c);
    if ((ATarget == "segment" && c->Is<TQuorvelSegment>()) || (ATarget == "camera" && c->Is<TQuorvelCamera>()) ||
        (ATarget == "group" && node && node->GetDef() && node->GetDef()->GetId() == "Grp"))
      return dynamic_cast<TControl3D*>(c);
  }
  return nullptr;
}

// Angles and local matrix, as text a reader compares.
std::string TurnState(TControl3D* AControl) {
  std::ostringstream out;
  out.precision(9);
  const TPoint3D a = AControl->GetRotationAngle()->GetPoint();
  out << a.X << ' ' << a.Y << ' ' << a.Z;
  const TMatrix3D m = AControl->GetLocalMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out << ' ' << m.Get(r, c);
  return out.str();
}

// Where two states differ beyond rounding; empty when they agree. Angles are compared when
// AAngles (a definition of a matrix alone gives none).
std::string TurnStateDiffers(const std::string& AWant, const std::string& AGot, bool AAngles) {
  std::istringstream want(AWant), got(AGot);
  for (int i = 0; i < 19; ++i) {
    float w = 0, g = 0;
    if (!(want >> w) || !(got >> g)) return "unreadable state: " + AGot;
    if (i < 3 && !AAngles) continue;
    // An angle read back as 360 is the 0 written.
    const float d = i < 3 ? std::fabs(std::remainder(w - g, 360.0f)) : std::fabs(w - g);
    if (!(d <= (i < 3 ? 1e-3f : 1e-4f))) {
      std::string text = i < 3 ? "angle " : "matrix entry ";
      text += std::to_string(i < 3 ? i : i - 3);
      text += ": written " + std::to_string(w) + ", read " + std::to_string(g);
      return text;
    }
  }
  return {};
}

void TurnAgain(TControl3D* AControl) {
  const TPoint3D a = AControl->GetRotationAngle()->GetPoint();
  AControl->GetRotationAngle()->SetPoint({a.X + kAgain, a.Y, a.Z});
}

// The writer: each row's model loaded as a program does, its object turned in steps, kept by
// the README's road, written; then turned once more, its frame and state written too.
TEST_F(ModelKeepTableChild, DISABLED_TurnsKeepsAndWritesEveryRow) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const fs::path src = dir / "src";
  fs::create_directories(src);
  for (const char* file : {"/obj/two.obj", "/obj/two.mtl", "/obj/spider.obj", "/obj/spider.mtl", "/q3m/strip.q3m"})
    if (fs::exists(std::string(QUORVEL_TEST_DATA_DIR) + file))
      fs::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + file, src / fs::path(file).filename());
  for (const fs::directory_entry& e : fs::directory_iterator(std::string(QUORVEL_TEST_DATA_DIR) + "/obj"))
    if (e.is_regular_file() && e.path().extension() != ".obj" && !fs::exists(src / e.path().filename()))
      fs::copy_file(e.path(), src / e.path().filename());
  std::ofstream manifest(dir / "turns.txt");
  int row = 0;
  for (const TTurnRow& r : TurnRows()) {
    SCOPED_TRACE(r.Name);
    // Built from the definition itself: a model file would give the group as a mesh.
    TOwned<TModelDef> parts = Parts();
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    model->SetParent(ViewportOf(form.get()));
    const std::string which = r.Model;
    const bool copied = which == "package copy";
    if (which == "package" || copied) {
      auto* manager = New<TQuorvelAssetsManager>(form.get());
      manager->SetName("Assets");
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
      package->SetFilename((dir / ("pkg" + std::to_string(row) + ".zip")).string());
      ASSERT_NE(package->AddAssetFromFile((src / "two.obj").string()), nullptr);
      model->SetAssetsManager(manager);
      model->SetPackageName("pkg");
      model->SetSource("two.obj");
    } else if (which == "parts") {
      model->LoadFromDefinition(parts.get());
    } else {
      model->SetSource((src / which).string());
    }
    if (which == "strip.q3m") {
      model->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
      model->GetPosition()->SetPoint({-0.5f, -0.75f, 0});
    }
    TControl3D* target = TurnTarget(model, r.Target);
    ASSERT_NE(target, nullptr);
    // The model shown from aside when the turn is a part's.
    if (target != model && which != "parts" && which != "strip.q3m") model->GetRotationAngle()->SetPoint({30, 40, 0});
    target->GetScale()->SetPoint(r.Scale);
    if (r.Centred) {
      target->GetPosition()->SetPoint(target->GetPosition()->GetPoint() + TPoint3D(0.25f, -0.25f, 0.5f));
      target->GetRotationCenter()->SetPoint({0.75f, 0.5f, 0});
    }
    for (const TPoint3D& step : *r.Steps) target->GetRotationAngle()->SetPoint(step);
    const std::string target_name = r.Target;
    if (target_name == "bare mesh") {
      // Its node as another program writes it: the matrix alone.
      auto* node = dynamic_cast<TTransformDef*>(static_cast<TQuorvelMesh*>(target)->GetDef());
      ASSERT_NE(node, nullptr);
      node->SetTransform(target->GetLocalMatrix());
      model->UpdateBinaryData();
    } else if (target_name == "camera") {
      // A camera has no store of its own: a program writes its matrix into its definition.
      auto* camera = static_cast<TQuorvelCamera*>(target);
      ASSERT_NE(camera->GetDef(), nullptr);
      camera->GetDef()->SetTransform(camera->GetLocalMatrix());
      KeepAll(model);
    } else {
      if (auto* node = dynamic_cast<TQuorvelTransform*>(target); node && target != model && !target->Is<TQuorvelMesh>())
        node->StoreToDefinition(node->GetDef());
      KeepAll(model);
    }
    if (copied) {
      // The copy stands in for the kept model, which goes: the form holds the copy alone.
      const std::string kept = Frame(form.get());
      auto* copy = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
      ASSERT_NE(copy, nullptr);
      copy->SetParent(ViewportOf(form.get()));
      Free(model);
      model = copy;
      model->SetName("Model1");
      target = TurnTarget(model, r.Target);
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(PixelsDiffering(Frame(form.get()), kept), 0) << "the copy draws as the model it copies";
    }
    const fs::path at = dir / ("turn" + std::to_string(row));
    fs::create_directories(at);
    std::ofstream(at / "form.txt", std::ios::binary) << WriteComponentResource(form.get());
    TQuorvelQ3MExporter exporter;
    exporter.SetFormat(TQuorvelQ3MFormat::JSONFormat);
    exporter.SetZipped(true);
    exporter.SaveToFile(model->GetModelDef(), (at / "model.q3m").string());
    const std::string frame = Frame(form.get());
    EXPECT_GT(PixelsDrawn(frame), 40) << "the model shows in the frame";
    std::ofstream(at / "frame.bgra", std::ios::binary) << frame;
    std::ofstream(at / "state.txt") << TurnState(target);
    TurnAgain(target);
    std::ofstream(at / "again.bgra", std::ios::binary) << Frame(form.get());
    std::ofstream(at / "again.txt") << TurnState(target);
    manifest << row << "\t" << r.FileFloor << "\t" << r.Target << "\t" << r.Name << "\n";
    ++row;
  }
  fs::remove_all(src);  // the reader has only the files written
}

// The reader: each row's form, then its model file; the state and frame as written, then
// turned once more as the writer did.
// On the writer's clock: a skinned model's pose waits for it, as in the writer.
TEST_F(ModelKeepTableChild, DISABLED_ReadsEveryTurnAsWritten) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  std::istringstream manifest(ReadFile(dir / "turns.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string row, floor, target, name;
    std::getline(fields, row, '\t');
    std::getline(fields, floor, '\t');
    std::getline(fields, target, '\t');
    std::getline(fields, name);
    SCOPED_TRACE(name);
    ++rows;
    const fs::path at = dir / ("turn" + row);
    // A camera's definition, and a node of a matrix alone, give no angles of their own.
    const bool angles = target != "bare mesh" && target != "camera";
    const auto check = [&](const char* ARoad, TForm* AForm, TQuorvelModel* AModel) {
      // The model file's rounding may flip a few pixels (the row says how many); the form none.
      const int floorPx = std::string(ARoad) == "form" ? 0 : std::stoi(floor);
      TControl3D* turned = AModel ? TurnTarget(AModel, target) : nullptr;
      ASSERT_NE(turned, nullptr) << ARoad;
      int differing = PixelsDiffering(Frame(AForm), ReadFile(at / "frame.bgra"));
      EXPECT_TRUE(differing >= 0 && differing <= floorPx) << ARoad << ": " << differing;
      EXPECT_EQ(TurnStateDiffers(ReadFile(at / "state.txt"), TurnState(turned), angles), "") << ARoad;
      TurnAgain(turned);
      differing = PixelsDiffering(Frame(AForm), ReadFile(at / "again.bgra"));
      EXPECT_TRUE(differing >= 0 && differing <= floorPx) << ARoad << ", turned again: " << differing;
      EXPECT_EQ(TurnStateDiffers(ReadFile(at / "again.txt"), TurnState(turned), false), "") << ARoad << ", turned again";
    };
    ReadBothRoads(at, check);
  }
  EXPECT_EQ(rows, int(TurnRows().size()));
}

TEST(ModelKeepTable, TurnsMadeInStepsReadBackInAFreshProcessAndTurnOnAsTheOriginal) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-turn-table-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string environment = "QUORVEL_KEEP_DIR='" + dir.string() + "'";
  testkit::ExpectChildPasses("ModelKeepTableChild", "TurnsKeepsAndWritesEveryRow", 300, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelKeepTableChild", "ReadsEveryTurnAsWritten", 300, environment);
  fs::remove_all(dir);
}

// ---- lights ---------------------------------------------------------------------------------

// The parts with a light of the model's own, off the centre: a directional light, or a point
// light whose place shows.
TOwned<TModelDef> PartsWithLight(TLightType AType) {
  TOwned<TModelDef> def = Parts();
  auto* light = New<TLightDef>(def.get());
  light->SetId("Lamp");
  light->SetLightType(AType);
  light->SetDiffuse({1, 0.5f, 0.25f, 1});
  light->SetTransform(TMatrix3D::CreateTranslation({0.5f, -0.5f, -2}));
  return def;
}

TQuorvelLight* LightOf(TQuorvelModel* AModel) {
  for (int i = 0; AModel && i < AModel->GetComponentCount(); ++i)
    if (auto* light = dynamic_cast<TQuorvelLight*>(AModel->GetComponents(i))) return light;
  return nullptr;
}

// How the model holding the light came to be.
enum class TLightRoad {
  // Built from the definition in memory.
  Definition,
  // A model of a package holding the model file, the package saved beside the form.
  Package,
  // A copy (Duplicate) of a model built from the definition, the source freed before the keep.
  Copy,
  // Built from the definition, its light freed before the keep: it stays freed.
  Freed
};

struct TLightRow {
  const char* Name;
  TLightType Type;
  const std::vector<TPoint3D>* Steps;
  TLightRoad Road = TLightRoad::Definition;
};

const std::vector<TPoint3D> kNoTurn;

const std::vector<TLightRow>& LightRows() {
  static const std::vector<TLightRow> rows = {
      {"a directional light turned Z then X", TLightType::Directional, &kZThenX},
      {"a directional light turned Z, Y, then X", TLightType::Directional, &kZYThenX},
      {"a point light turned Z then X", TLightType::Point, &kZThenX},
      {"a package model's directional light turned Z then X", TLightType::Directional, &kZThenX, TLightRoad::Package},
      {"a copy's directional light turned Z, Y, then X", TLightType::Directional, &kZYThenX, TLightRoad::Copy},
      {"a directional light freed", TLightType::Directional, &kNoTurn, TLightRoad::Freed},
  };
  return rows;
}

// The writer: each row's light turned in steps, the model kept by the README's road, the form
// and the model file written; then turned once more.
TEST_F(ModelKeepTableChild, DISABLED_TurnsLightsKeepsAndWritesEveryRow) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  int row = 0;
  for (const TLightRow& r : LightRows()) {
    SCOPED_TRACE(r.Name);
    const fs::path at = dir / ("light" + std::to_string(row));
    fs::create_directories(at);
    TOwned<TModelDef> parts = PartsWithLight(r.Type);
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetParent(ViewportOf(form.get()));
    if (r.Road == TLightRoad::Package) {
      const fs::path file = dir / "lit.q3m";
      TQuorvelQ3MExporter::SaveModelDefToFile(parts.get(), file.string(), TQuorvelQ3MFormat::JSONFormat, {});
      auto* manager = New<TQuorvelAssetsManager>(form.get());
      manager->SetName("Assets");
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
      package->SetFilename((at / "pkg.zip").string());
      ASSERT_NE(package->AddAssetFromFile(file.string()), nullptr);
      package->SaveToFile(package->GetResolvedFilename());
      fs::remove(file);
      model->SetAssetsManager(manager);
      model->SetPackageName("pkg");
      model->SetSource("lit.q3m");
    } else {
      model->LoadFromDefinition(parts.get());
    }
    if (r.Road == TLightRoad::Copy) {
      auto* copy = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
      ASSERT_NE(copy, nullptr);
      copy->SetParent(ViewportOf(form.get()));
      Free(model);
      model = copy;
    }
    model->SetName("Model1");
    TQuorvelLight* light = LightOf(model);
    ASSERT_NE(light, nullptr);
    const std::string unturned = Frame(form.get());
    for (const TPoint3D& step : *r.Steps) light->GetRotationAngle()->SetPoint(step);
    if (r.Road == TLightRoad::Freed) {
      Free(light);
      light = nullptr;
    }
    KeepAll(model);
    std::ofstream(at / "form.txt", std::ios::binary) << WriteComponentResource(form.get());
    TQuorvelQ3MExporter exporter;
    exporter.SetFormat(TQuorvelQ3MFormat::JSONFormat);
    exporter.SetZipped(true);
    exporter.SaveToFile(model->GetModelDef(), (at / "model.q3m").string());
    const std::string frame = Frame(form.get());
    if (r.Type == TLightType::Directional) {
      EXPECT_GT(PixelsDiffering(frame, unturned), 40) << "the turn or the free shows";
    }
    std::ofstream(at / "frame.bgra", std::ios::binary) << frame;
    ++row;
    if (!light) {
      EXPECT_EQ(LightOf(model), nullptr) << "kept";
      continue;
    }
    std::ofstream(at / "state.txt") << TurnState(light);
    TurnAgain(light);
    std::ofstream(at / "again.bgra", std::ios::binary) << Frame(form.get());
    std::ofstream(at / "again.txt") << TurnState(light);
  }
}

TEST_F(ModelKeepTableChild, DISABLED_ReadsEveryLightAsWritten) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  for (size_t row = 0; row < LightRows().size(); ++row) {
    SCOPED_TRACE(LightRows()[row].Name);
    const fs::path at = dir / ("light" + std::to_string(row));
    const auto check = [&](const char* ARoad, TForm* AForm, TQuorvelModel* AModel) {
      ASSERT_NE(AModel, nullptr) << ARoad;
      TQuorvelLight* light = LightOf(AModel);
      if (LightRows()[row].Road == TLightRoad::Freed) {
        EXPECT_EQ(light, nullptr) << ARoad << ": the freed light stays freed";
        EXPECT_EQ(PixelsDiffering(Frame(AForm), ReadFile(at / "frame.bgra")), 0) << ARoad;
        return;
      }
      ASSERT_NE(light, nullptr) << ARoad;
      EXPECT_EQ(PixelsDiffering(Frame(AForm), ReadFile(at / "frame.bgra")), 0) << ARoad;
      EXPECT_EQ(TurnStateDiffers(ReadFile(at / "state.txt"), TurnState(light), true), "") << ARoad;
      TurnAgain(light);
      EXPECT_EQ(PixelsDiffering(Frame(AForm), ReadFile(at / "again.bgra")), 0) << ARoad << ", turned again";
      EXPECT_EQ(TurnStateDiffers(ReadFile(at / "again.txt"), TurnState(light), true), "") << ARoad << ", turned again";
    };
    ReadBothRoads(at, check);
  }
}

TEST(ModelKeepTable, ALightTurnedInStepsReadsBackInAFreshProcessAndTurnsOnAsTheOriginal) {
  const testkit::TTempFolder folder("quorvel-light-turns-");
  const fs::path& dir = folder.Path();
  const std::string environment = "QUORVEL_KEEP_DIR='" + dir.string() + "'";
  testkit::ExpectChildPasses("ModelKeepTableChild", "TurnsLightsKeepsAndWritesEveryRow", 120, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelKeepTableChild", "ReadsEveryLightAsWritten", 120, environment);
}

// Lights of files written before, by this engine or another program, read as they did: the
// definition's Direction as the angles, whatever turn the matrix holds.
TEST(ModelKeepTable, LightsOfFilesWrittenBeforeReadTheirDirectionAsBefore) {
  const struct {
    const char* Name;
    TMatrix3D Matrix;
  } rows[] = {
      {"a matrix of a place alone", TMatrix3D::CreateTranslation({1, 2, 3})},
      {"a matrix with a turn of its own", TMatrix3D::CreateRotationX(0.7f) * TMatrix3D::CreateTranslation({1, 2, 3})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
    def->SetId("Lit");
    auto* lamp = New<TLightDef>(def.get());
    lamp->SetId("Lamp");
    lamp->SetTransform(r.Matrix);
    lamp->SetDirection({0, 0, -1});
    TOwned<TForm> form(MakeForm());
    auto* model = New<TQuorvelModel>(form.get());
    model->SetParent(ViewportOf(form.get()));
    model->LoadFromDefinition(def.get());
    TQuorvelLight* light = LightOf(model);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
    // Turned as those angles turn a light made in code.
    TOwned<TQuorvelLight> alone(New<TQuorvelLight>(nullptr));
    alone->GetPosition()->SetPoint({1, 2, 3});
    alone->GetRotationAngle()->SetPoint({0, 0, -1});
    EXPECT_EQ(TurnStateDiffers(TurnState(alone.get()), TurnState(light), true), "");
  }
}

}  // namespace model_keep_table_test
}  // namespace quorvel

