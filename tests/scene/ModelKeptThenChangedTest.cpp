// A level editor's save: models kept by the road the model's header names (each mesh and the
// model stored into its definition, the definition embedded again), then given another value
// of a setting the definition holds too (place, turn, scale, shown, mouse, opacity, locked,
// two sides, depth writes, projection, drag mode, cursor, context menu, culling, wrap mode,
// size, instances), and the form written again. A fresh process that has only the form (and
// the package it names) reads it: every model stands, shows and answers as the form says, not
// as it was when kept; its parts and lights, which the form does not write, as they were kept.
// Models from an OBJ file by Source, from a model file, from a package, and copies of kept
// models.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace model_kept_then_changed_test {

using testkit::FrameByHand;
using testkit::PixelsDiffering;
using testkit::ReadFile;

namespace fs = std::filesystem;

constexpr int32_t kW = 288, kH = 224;

std::string ShareDir() { return testkit::SharedDir("QUORVEL_KEPT_DIR"); }

std::string PointText(const TPoint3D& P) {
  char text[96];
  std::snprintf(text, sizeof(text), "%.4f,%.4f,%.4f", double(P.X) + 0.0, double(P.Y) + 0.0, double(P.Z) + 0.0);
  return text;
}

// The parts a model built, depth first.
void EachPart(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachPart(m, AVisit);
  }
}

TQuorvelLight* LightOf(TQuorvelModel* AModel) {
  for (int i = 0; i < AModel->GetComponentCount(); ++i)
    if (auto* light = dynamic_cast<TQuorvelLight*>(AModel->GetComponents(i))) return light;
  return nullptr;
}

// What the form says of a model, what it drew from, and where its parts and lights stand: one
// line.
std::string ValuesOf(TQuorvelModel* AModel) {
  std::string matrix;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      char cell[32];
      std::snprintf(cell, sizeof(cell), "%.4f ", double(AModel->GetLocalMatrix().Get(r, c)) + 0.0);
      matrix += std::string(cell) == "-0.0000 " ? "0.0000 " : cell;
    }
  const auto flag = [](const char* AName, bool AValue) { return std::string(" ") + AName + " " + std::to_string(AValue); };
  std::string line = AModel->GetName() + ": at " + PointText(AModel->GetPosition()->GetPoint()) + " scale " +
                     PointText(AModel->GetScale()->GetPoint()) + " angles " +
                     PointText(AModel->GetRotationAngle()->GetPoint()) + " matrix " + matrix + "visible " +
                     std::to_string(AModel->GetVisible()) + " hit " + std::to_string(AModel->GetHitTest()) +
                     " opacity " + std::to_string(AModel->GetOpacity()) + flag("opaque", AModel->GetOpaque()) +
                     flag("locked", AModel->GetLocked()) + flag("two-sided", AModel->GetTwoSide()) +
                     flag("z-write", AModel->GetZWrite()) + " projection " +
                     std::to_string(int(AModel->GetProjection())) + " drag " +
                     std::to_string(int(AModel->GetDragMode())) + " cursor " + std::to_string(AModel->GetCursor()) +
                     flag("context-menu", AModel->GetVisibleContextMenu()) +
                     flag("culling", AModel->GetFrustumCullingCheck()) + " wrap " +
                     std::to_string(int(AModel->GetWrapMode())) + " size " +
                     PointText({AModel->GetWidth(), AModel->GetHeight(), AModel->GetDepth()}) + " instances " +
                     std::to_string(AModel->GetInstances()->Count()) + " meshes " +
                     std::to_string(AModel->GetMeshes().size());
  EachPart(AModel, [&](TQuorvelMesh* m) { line += " part at " + PointText(m->GetPosition()->GetPoint()); });
  if (TQuorvelLight* light = LightOf(AModel)) line += " light at " + PointText(light->GetPosition()->GetPoint());
  return line;
}

// The road the model's header names: each mesh into its definition, the model into its own,
// the definition embedded again.
void Keep(TQuorvelModel* AModel) {
  const std::function<void(TQuorvelMesh*)> meshes = [&](TQuorvelMesh* AMesh) {
    for (TQuorvelMesh* m : AMesh->GetMeshes()) {
      meshes(m);
      if (m->GetMeshDef()) m->StoreToDefinition(m->GetMeshDef());
    }
  };
  meshes(AModel);
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

using TChange = std::function<void(TQuorvelModel*)>;

// A change made before keeping (so that the definition holds a value other than the default)
// and one made after: the form holds the second.
struct TEdit {
  const char* Name;
  TChange Before, After;
  // Of a model whose file gives it a light of its own (a model file; an OBJ has none).
  bool Lit = false;
};

// A setting changed after the keep, and one changed back after a keep that held it: values a
// new model has, which a form leaves unwritten, must not come back from the kept definition.
void Both(std::vector<TEdit>& AEdits, const char* AName, const char* ABackName, const TChange& AChange,
          const TChange& ABack) {
  AEdits.push_back({AName, nullptr, AChange});
  AEdits.push_back({ABackName, AChange, ABack});
}

TQuorvelMesh* FirstPart(TQuorvelModel* AModel) { return AModel->GetMeshes().empty() ? nullptr : AModel->GetMeshes()[0]; }

const std::vector<TEdit>& Edits() {
  static const std::vector<TEdit> edits = [] {
    std::vector<TEdit> e = {
        {"Moved", nullptr,
         [](TQuorvelModel* m) { m->GetPosition()->SetPoint(m->GetPosition()->GetPoint() + TPoint3D(0.375f, -0.25f, 0.5f)); }},
        {"Scaled", nullptr, [](TQuorvelModel* m) { m->GetScale()->SetPoint({0.5f, 0.75f, 0.625f}); }},
        {"MovedToTheOrigin", nullptr, [](TQuorvelModel* m) { m->GetPosition()->SetPoint({0, 0, 0}); }},
    };
    Both(e, "Turned", "TurnedBack", [](TQuorvelModel* m) { m->GetRotationAngle()->SetPoint({30, 45, 10}); },
         [](TQuorvelModel* m) { m->GetRotationAngle()->SetPoint({0, 0, 0}); });
    e.push_back({"ScaledBack", [](TQuorvelModel* m) { m->GetScale()->SetPoint({0.5f, 0.75f, 0.625f}); },
                 [](TQuorvelModel* m) { m->GetScale()->SetPoint({1, 1, 1}); }});
    Both(e, "Hidden", "Shown", [](TQuorvelModel* m) { m->SetVisible(false); }, [](TQuorvelModel* m) { m->SetVisible(true); });
    Both(e, "HitTestOn", "HitTestOff", [](TQuorvelModel* m) { m->SetHitTest(true); },
         [](TQuorvelModel* m) { m->SetHitTest(false); });
    Both(e, "SeeThrough", "OpaqueAgain", [](TQuorvelModel* m) { m->SetOpacity(0.375f); },
         [](TQuorvelModel* m) { m->SetOpacity(1); });
    Both(e, "NotOpaque", "OpaqueFlagBack", [](TQuorvelModel* m) { m->SetOpaque(false); },
         [](TQuorvelModel* m) { m->SetOpaque(true); });
    Both(e, "Locked", "Unlocked", [](TQuorvelModel* m) { m->SetLocked(true); }, [](TQuorvelModel* m) { m->SetLocked(false); });
    Both(e, "TwoSided", "OneSided", [](TQuorvelModel* m) { m->SetTwoSide(true); },
         [](TQuorvelModel* m) { m->SetTwoSide(false); });
    Both(e, "NoDepthWrites", "DepthWrites", [](TQuorvelModel* m) { m->SetZWrite(false); },
         [](TQuorvelModel* m) { m->SetZWrite(true); });
    Both(e, "OnTheScreen", "InTheScene", [](TQuorvelModel* m) { m->SetProjection(TProjection::Screen); },
         [](TQuorvelModel* m) { m->SetProjection(TProjection::Camera); });
    Both(e, "Draggable", "NotDraggable", [](TQuorvelModel* m) { m->SetDragMode(TDragMode::dmAutomatic); },
         [](TQuorvelModel* m) { m->SetDragMode(TDragMode::dmManual); });
    Both(e, "HandCursor", "DefaultCursor", [](TQuorvelModel* m) { m->SetCursor(crHandPoint); },
         [](TQuorvelModel* m) { m->SetCursor(crDefault); });
    Both(e, "NoContextMenu", "ContextMenu", [](TQuorvelModel* m) { m->SetVisibleContextMenu(false); },
         [](TQuorvelModel* m) { m->SetVisibleContextMenu(true); });
    Both(e, "NoCullingCheck", "CullingCheck", [](TQuorvelModel* m) { m->SetFrustumCullingCheck(false); },
         [](TQuorvelModel* m) { m->SetFrustumCullingCheck(true); });
    Both(e, "Stretched", "WrappedAsLoaded",
         [](TQuorvelModel* m) {
           m->SetWrapMode(TMeshWrapMode::Stretch);
           m->SetWidth(1.25f);
           m->SetHeight(0.5f);
         },
         [](TQuorvelModel* m) {
           m->SetWrapMode(TMeshWrapMode::Original);
           m->SetWidth(1);
           m->SetHeight(1);
         });
    Both(e, "Sized", "SizedBack",
         [](TQuorvelModel* m) {
           m->SetWidth(0.75f);
           m->SetHeight(1.25f);
           m->SetDepth(0.5f);
         },
         [](TQuorvelModel* m) {
           m->SetWidth(1);
           m->SetHeight(1);
           m->SetDepth(1);
         });
    Both(e, "Instanced", "InstancesCleared",
         [](TQuorvelModel* m) {
           TQuorvelMeshInstance* instance = m->AddInstanceItem("Twin");
           instance->GetPosition()->SetPoint({0.25f, 0.5f, 0});
           instance->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
         },
         [](TQuorvelModel* m) { m->ClearInstances(); });
    // Parts and lights are not the form's: the place kept stands, the model goes where the
    // form says.
    e.push_back({"PartKeptModelMoved", [](TQuorvelModel* m) { FirstPart(m)->GetPosition()->SetPoint({0.25f, -0.375f, 0.5f}); },
                 [](TQuorvelModel* m) { m->GetPosition()->SetY(m->GetPosition()->GetY() + 0.25f); }});
    e.push_back({"PartKeptMovedKeptAgain", [](TQuorvelModel* m) { FirstPart(m)->GetPosition()->SetPoint({0.25f, -0.375f, 0.5f}); },
                 [](TQuorvelModel* m) {
                   FirstPart(m)->GetPosition()->SetPoint({-0.25f, 0.25f, 0});
                   Keep(m);
                   m->GetPosition()->SetY(m->GetPosition()->GetY() - 0.25f);
                 }});
    e.push_back({"LightKeptModelMoved", [](TQuorvelModel* m) { LightOf(m)->GetPosition()->SetPoint({-0.5f, -0.75f, -1}); },
                 [](TQuorvelModel* m) { m->GetPosition()->SetY(m->GetPosition()->GetY() + 0.25f); }, true});
    return e;
  }();
  return edits;
}

const char* const kKinds[] = {"Obj", "File", "Package", "Copy"};

// Whether a kind of model holds an edit's row: an OBJ gives no light.
bool Holds(const std::string& AKind, const TEdit& AEdit) { return !AEdit.Lit || AKind != "Obj"; }

int RowCount() {
  int rows = 0;
  for (const char* kind : kKinds)
    for (const TEdit& edit : Edits()) rows += Holds(kind, edit);
  return rows;
}

constexpr size_t kColumns = 13;
constexpr float kCell = 1.375f;

// Every kind of model with every edit, each at its own place, kept, then changed; the form,
// the values and the frame written into ADir.
void WriteTheForm(const fs::path& ADir) {
  const fs::path& dir = ADir;
  // A load waits on the clock in its progress window: moved on at each message pass.
  TManualClock time;
  TScopedClock scoped(time);
  testkit::TWindowWatch watch(time);
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(kW);
  form->SetClientHeight(kH);
  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlack);
  testkit::AddCameraAndLight(form, viewport, {0, 0, -24}, {2, -3, -6});
  {
    // A model file written from the OBJ's definition; another with a lamp of its own.
    TOwned<TQuorvelModel> reader(New<TQuorvelModel>(nullptr));
    reader->LoadFromFile((dir / "box.obj").string());
    TQuorvelQ3MExporter exporter;
    exporter.SetZipped(true);
    exporter.SaveToFile(reader->GetModelDef(), (dir / "box.q3m").string());
    auto* lamp = New<TLightDef>(reader->GetModelDef());
    lamp->SetId("Lamp");
    lamp->SetLightType(TLightType::Point);
    lamp->SetDiffuse({1, 0.5f, 0.25f, 1});
    lamp->SetTransform(TMatrix3D::CreateTranslation({0.5f, 0.5f, -1.5f}));
    exporter.SaveToFile(reader->GetModelDef(), (dir / "lit.q3m").string());
  }
  auto* manager = New<TQuorvelAssetsManager>(form);
  manager->SetName("Assets");
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
  package->SetFilename((dir / "pkg.zip").string());
  ASSERT_NE(package->AddAssetFromFile((dir / "box.obj").string()), nullptr);
  ASSERT_NE(package->AddAssetFromFile((dir / "lit.q3m").string()), nullptr);

  const size_t lines = (Edits().size() + kColumns - 1) / kColumns * std::size(kKinds);
  std::string values;
  for (size_t k = 0; k < std::size(kKinds); ++k)
    for (size_t e = 0; e < Edits().size(); ++e) {
      const TEdit& edit = Edits()[e];
      const std::string kind = kKinds[k];
      if (!Holds(kind, edit)) continue;
      auto* model = New<TQuorvelModel>(form);
      model->SetName(kind + edit.Name + (kind == "Copy" ? "Original" : ""));
      model->SetParent(viewport);
      const size_t line = k * (lines / std::size(kKinds)) + e / kColumns;
      model->GetPosition()->SetPoint({float(e % kColumns) * kCell - float(kColumns - 1) * kCell / 2,
                                      float(line) * kCell - float(lines - 1) * kCell / 2, 0});
      const std::string file = edit.Lit ? "lit.q3m" : "box.obj";
      if (kind == "File") {
        model->SetSource((dir / (edit.Lit ? "lit.q3m" : "box.q3m")).string());
      } else if (kind == "Package") {
        model->SetAssetsManager(manager);
        model->SetPackageName("pkg");
        model->SetSource(file);
      } else {
        model->SetSource((dir / file).string());
      }
      ASSERT_FALSE(model->GetMeshes().empty()) << model->GetName();
      ASSERT_EQ(LightOf(model) != nullptr, edit.Lit) << model->GetName();
      if (edit.Before) edit.Before(model);
      Keep(model);
      if (kind == "Copy") {
        // The copy carries the kept data; its original goes.
        auto* copy = dynamic_cast<TQuorvelModel*>(model->Duplicate(form));
        ASSERT_NE(copy, nullptr);
        copy->SetParent(viewport);
        Free(model);
        copy->SetName(kind + edit.Name);
        model = copy;
      }
      edit.After(model);
      values += ValuesOf(model) + "\n";
    }
  // The package as a program saves it: the definitions kept into it go with it.
  package->SaveToFile(package->GetResolvedFilename());
  form->Show();
  const std::vector<uint8_t> frame = FrameByHand(viewport);
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
  std::ofstream(dir / "form.txt", std::ios::binary) << WriteComponentResource(form);
  std::ofstream(dir / "values.txt", std::ios::binary) << values;
  std::ofstream(dir / "frame.bgra", std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
}

// The first process: writes the form, then removes the model files.
TEST(ModelKeptThenChangedChild, DISABLED_KeepsChangesAndWritesItsForm) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const std::string data = std::string(QUORVEL_TEST_DATA_DIR) + "/obj/";
  fs::copy_file(data + "box.obj", dir / "box.obj", fs::copy_options::overwrite_existing);
  Application->Initialize();
  WriteTheForm(dir);
  TApplication::Finalize();
  // The second process has the form and the package only.
  for (const char* file : {"box.obj", "box.q3m", "lit.q3m"}) fs::remove(dir / file);
}


// The second process: reads the form; each model's values and the frame are the first's.
TEST(ModelKeptThenChangedChild, DISABLED_ReadsTheFormAsWritten) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const std::string text = ReadFile(dir / "form.txt");
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(fs::exists(dir / "box.obj"));
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  ReadComponentResource(form, text);
  auto* viewport = dynamic_cast<TQuorvelViewport*>(form->FindComponent("Viewport1"));
  ASSERT_NE(viewport, nullptr);
  std::istringstream written(ReadFile(dir / "values.txt"));
  std::string line;
  int models = 0;
  while (std::getline(written, line)) {
    const std::string name = line.substr(0, line.find(':'));
    auto* model = dynamic_cast<TQuorvelModel*>(form->FindComponent(name));
    if (!model) {
      ADD_FAILURE() << name << " is not in the form read";
      continue;
    }
    EXPECT_EQ(ValuesOf(model), line);
    ++models;
  }
  EXPECT_EQ(models, RowCount());
  form->Show();
  EXPECT_EQ(PixelsDiffering(FrameByHand(viewport), ReadFile(dir / "frame.bgra")), 0) << "of " << kW * kH << " pixels";
  TApplication::Finalize();
}

void RunChild(const fs::path& ADir, const std::string& AChild) {
  testkit::ExpectChildPasses("ModelKeptThenChangedChild", AChild, 180, "QUORVEL_KEPT_DIR='" + ADir.string() + "'");
}

TEST(ModelKeptThenChanged, WhatTheFormSaysOfAKeptModelWinsInAFreshProcess) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-kept-changed-" + std::to_string(getpid()));
  fs::create_directories(dir);
  RunChild(dir, "KeepsChangesAndWritesItsForm");
  if (!HasFailure()) RunChild(dir, "ReadsTheFormAsWritten");
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace model_kept_then_changed_test
}  // namespace quorvel
