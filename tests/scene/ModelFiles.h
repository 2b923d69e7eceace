#pragma once
// The three places a program takes a model from: an OBJ file of the test data, the engine's
// model file written from one, and a package holding one.
#include <filesystem>
#include <string>

#include "framework/classes/Component.h"
#include "framework/rtl/Object.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Model.h"

namespace quorvel::testkit {

inline std::string ObjFile(const std::string& AName) { return std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + AName; }

// The engine's model file of an OBJ file, written into ADir under the OBJ's name with ".q3m".
inline std::string Q3mFileOf(const std::string& AObjFile, const std::filesystem::path& ADir) {
  TOwned<TQuorvelModel> loaded(New<TQuorvelModel>(nullptr));
  loaded->LoadFromFile(AObjFile);
  const std::string file = (ADir / std::filesystem::path(AObjFile).filename().replace_extension(".q3m")).string();
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SaveToFile(loaded->GetModelDef(), file);
  return file;
}

// A model owned by AOwner showing AObjFile out of a package "pkg" (ADir/pkg.zip) of a new
// assets manager, also owned by AOwner; the model is not placed yet.
inline TQuorvelModel* PackageModelOf(TComponent* AOwner, const std::string& AObjFile, const std::filesystem::path& ADir) {
  auto* manager = New<TQuorvelAssetsManager>(AOwner);
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("pkg");
  package->SetFilename((ADir / "pkg.zip").string());
  package->AddAssetFromFile(AObjFile);
  auto* model = New<TQuorvelModel>(AOwner);
  model->SetAssetsManager(manager);
  model->SetPackageName("pkg");
  model->SetSource(std::filesystem::path(AObjFile).filename().string());
  return model;
}

}  // namespace quorvel::testkit
