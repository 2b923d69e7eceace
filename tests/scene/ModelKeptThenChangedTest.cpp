// A level editor's save: models kept by the road the model's header names (each mesh and the
// model stored into its definition, the definition embedded again), then moved, scaled,
// turned, hidden, given the mouse or made see-through, and the form written again. A fresh
// process that has only the form (and the package it names) reads it: every model stands,
// shows and answers as the form says, not as it was when kept. Models from an OBJ file by
// Source, from a model file, from a package, and copies of kept models.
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

constexpr int32_t kW = 288, kH = 96;

std::string ShareDir() { return testkit::SharedDir("QUORVEL_KEPT_DIR"); }

// What the form says of a model, and what it drew from: one line.
std::string ValuesOf(TQuorvelModel* AModel) {
  const auto point = [](const TPoint3D& P) {
    char text[96];
    std::snprintf(text, sizeof(text), "%.4f,%.4f,%.4f", double(P.X) + 0.0, double(P.Y) + 0.0, double(P.Z) + 0.0);
    return std::string(text);
  };
  std::string matrix;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      char cell[32];
      std::snprintf(cell, sizeof(cell), "%.4f ", double(AModel->GetLocalMatrix().Get(r, c)) + 0.0);
      matrix += std::string(cell) == "-0.0000 " ? "0.0000 " : cell;
    }
  return AModel->GetName() + ": at " + point(AModel->GetPosition()->GetPoint()) + " scale " +
         point(AModel->GetScale()->GetPoint()) + " angles " + point(AModel->GetRotationAngle()->GetPoint()) +
         " matrix " + matrix + "visible " + std::to_string(AModel->GetVisible()) + " hit " +
         std::to_string(AModel->GetHitTest()) + " opacity " + std::to_string(AModel->GetOpacity()) + " meshes " +
         std::to_string(AModel->GetMeshes().size());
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
};

const std::vector<TEdit>& Edits() {
  static const std::vector<TEdit> edits = {
      {"Moved", nullptr,
       [](TQuorvelModel* m) { m->GetPosition()->SetPoint(m->GetPosition()->GetPoint() + TPoint3D(0.375f, -0.25f, 0.5f)); }},
      {"Scaled", nullptr, [](TQuorvelModel* m) { m->GetScale()->SetPoint({0.5f, 0.75f, 0.625f}); }},
      // Back to the values a new model has, which a form leaves unwritten: the kept ones must
      // not come back in their place.
      {"MovedToTheOrigin", nullptr, [](TQuorvelModel* m) { m->GetPosition()->SetPoint({0, 0, 0}); }},
      {"ScaledBack", [](TQuorvelModel* m) { m->GetScale()->SetPoint({0.5f, 0.75f, 0.625f}); },
       [](TQuorvelModel* m) { m->GetScale()->SetPoint({1, 1, 1}); }},
      {"Turned", nullptr, [](TQuorvelModel* m) { m->GetRotationAngle()->SetPoint({30, 45, 10}); }},
      {"TurnedBack", [](TQuorvelModel* m) { m->GetRotationAngle()->SetPoint({30, 45, 10}); },
       [](TQuorvelModel* m) { m->GetRotationAngle()->SetPoint({0, 0, 0}); }},
      {"Hidden", nullptr, [](TQuorvelModel* m) { m->SetVisible(false); }},
      {"Shown", [](TQuorvelModel* m) { m->SetVisible(false); }, [](TQuorvelModel* m) { m->SetVisible(true); }},
      {"HitTestOn", nullptr, [](TQuorvelModel* m) { m->SetHitTest(true); }},
      {"HitTestOff", [](TQuorvelModel* m) { m->SetHitTest(true); }, [](TQuorvelModel* m) { m->SetHitTest(false); }},
      {"SeeThrough", nullptr, [](TQuorvelModel* m) { m->SetOpacity(0.375f); }},
      {"OpaqueAgain", [](TQuorvelModel* m) { m->SetOpacity(0.375f); }, [](TQuorvelModel* m) { m->SetOpacity(1); }},
  };
  return edits;
}

const char* const kKinds[] = {"Obj", "File", "Package", "Copy"};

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
  testkit::AddCameraAndLight(form, viewport, {0, 0, -12}, {2, -3, -6});
  {
    // A model file written from the OBJ's definition.
    TOwned<TQuorvelModel> reader(New<TQuorvelModel>(nullptr));
    reader->LoadFromFile((dir / "box.obj").string());
    TQuorvelQ3MExporter exporter;
    exporter.SetZipped(true);
    exporter.SaveToFile(reader->GetModelDef(), (dir / "box.q3m").string());
  }
  auto* manager = New<TQuorvelAssetsManager>(form);
  manager->SetName("Assets");
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
  package->SetFilename((dir / "pkg.zip").string());
  ASSERT_NE(package->AddAssetFromFile((dir / "box.obj").string()), nullptr);

  std::string values;
  for (size_t k = 0; k < std::size(kKinds); ++k)
    for (size_t e = 0; e < Edits().size(); ++e) {
      const TEdit& edit = Edits()[e];
      const std::string kind = kKinds[k];
      auto* model = New<TQuorvelModel>(form);
      model->SetName(kind + edit.Name + (kind == "Copy" ? "Original" : ""));
      model->SetParent(viewport);
      model->GetPosition()->SetPoint({float(e) * 1.5f - float(Edits().size() - 1) * 0.75f, float(k) * 1.5f - 2.25f, 0});
      if (kind == "File") {
        model->SetSource((dir / "box.q3m").string());
      } else if (kind == "Package") {
        model->SetAssetsManager(manager);
        model->SetPackageName("pkg");
        model->SetSource("box.obj");
      } else {
        model->SetSource((dir / "box.obj").string());
      }
      ASSERT_FALSE(model->GetMeshes().empty()) << model->GetName();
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
  fs::remove(dir / "box.obj");
  fs::remove(dir / "box.q3m");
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
  EXPECT_EQ(models, int(std::size(kKinds) * Edits().size()));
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
