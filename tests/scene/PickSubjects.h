#pragma once
// What a pick test runs each case with: a cube built in code, and the same box as users show
// it, a model read from box.obj by its Source, from the engine's model file, from an asset
// package, and a copy of such a model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"

namespace quorvel::testkit {

// Proxy (a TProxyObject showing a model) is a kind of its own; the proxy's tests add it.
enum class TPickKind { Cube, ObjFile, ModelFile, Package, Duplicate, Proxy };

inline const char* KindName(TPickKind AKind) {
  switch (AKind) {
    case TPickKind::Cube: return "cube";
    case TPickKind::ObjFile: return "model from box.obj";
    case TPickKind::ModelFile: return "model from box.q3m";
    case TPickKind::Package: return "model from a package";
    case TPickKind::Duplicate: return "copy of a model from box.obj";
    case TPickKind::Proxy: return "proxy of a model";
  }
  return "?";
}

inline const std::vector<TPickKind>& ModelKinds() {
  static const std::vector<TPickKind> kinds = {TPickKind::ObjFile, TPickKind::ModelFile, TPickKind::Package,
                                               TPickKind::Duplicate};
  return kinds;
}

inline const std::vector<TPickKind>& PickKinds() {
  static const std::vector<TPickKind> kinds = {TPickKind::Cube, TPickKind::ObjFile, TPickKind::ModelFile,
                                               TPickKind::Package, TPickKind::Duplicate};
  return kinds;
}

// The files the kinds read, in a folder of their own: the model file written from box.obj and a
// package holding box.obj; both are read only through the engine's loads.
class TPickSubjects {
public:
  explicit TPickSubjects(TComponent* AOwner) {
    namespace fs = std::filesystem;
    // A failed load would show a message box and wait for the user: its text is taken instead.
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { FMessages += AMsg + "\n"; });
    FDir = fs::temp_directory_path() / std::string("quorvel-pick-").append(std::to_string(::getpid()));
    fs::create_directories(FDir);
    const std::string box = std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj";
    fs::copy_file(box, FDir / "box.obj", fs::copy_options::overwrite_existing);
    TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, box));
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(def.get(), Path("box.q3m"));
    Manager = New<TQuorvelAssetsManager>(AOwner);
    Manager->SetName("PickAssets");
    TQuorvelAssetsPackage* package = Manager->AddEmptyPackage("pkg");
    package->SetFilename(Path("pkg.zip"));
    if (!package->AddAssetFromFile(Path("box.obj"))) throw std::runtime_error("box.obj not taken into the package");
  }
  ~TPickSubjects() {
    SetShowMessageHandler(FOldHandler);
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TPickSubjects(const TPickSubjects&) = delete;
  TPickSubjects& operator=(const TPickSubjects&) = delete;

  std::string Path(const char* AName) const { return (FDir / AName).string(); }

  // A new object of AKind, owned by AOwner, placed under AParent, a box of size 1 round its
  // origin; HitTest as the kind starts it. A model from a file or package loads by Source, as a
  // program loads it (with the load's modal wait of a second).
  TControl3D* Make(TPickKind AKind, TComponent* AOwner, TFwObject* AParent) {
    TControl3D* made = nullptr;
    switch (AKind) {
      case TPickKind::Cube: {
        auto* cube = New<TQuorvelCube>(AOwner);
        cube->SetWidth(1);
        cube->SetHeight(1);
        cube->SetDepth(1);
        made = cube;
        break;
      }
      case TPickKind::ObjFile: made = Model(AOwner, Path("box.obj")); break;
      case TPickKind::ModelFile: made = Model(AOwner, Path("box.q3m")); break;
      case TPickKind::Package: {
        auto* model = New<TQuorvelModel>(AOwner);
        model->SetAssetsManager(Manager);
        model->SetPackageName("pkg");
        model->SetSource("box.obj");
        made = model;
        break;
      }
      case TPickKind::Duplicate: {
        // The copy's source stays with its owner, out of the scene.
        TQuorvelModel* source = Model(AOwner, Path("box.obj"));
        made = dynamic_cast<TQuorvelModel*>(source->Duplicate(AOwner));
        break;
      }
      case TPickKind::Proxy: throw std::logic_error("no proxy rows here");
    }
    if (!FMessages.empty()) throw std::runtime_error(std::string(KindName(AKind)) + ": " + FMessages);
    if (!made) throw std::runtime_error(std::string("no ") + KindName(AKind));
    if (auto* model = dynamic_cast<TQuorvelModel*>(made); model && model->GetMeshes().empty())
      throw std::runtime_error(std::string(KindName(AKind)) + " built no mesh");
    made->SetParent(AParent);
    return made;
  }

  TQuorvelAssetsManager* Manager = nullptr;  // owned by the owner given

private:
  static TQuorvelModel* Model(TComponent* AOwner, const std::string& AFile) {
    auto* model = New<TQuorvelModel>(AOwner);
    model->SetSource(AFile);
    return model;
  }

  std::filesystem::path FDir;
  std::string FMessages;
  TShowMessageHandler FOldHandler;
};

}  // namespace quorvel::testkit
