/*
 * Registers a loader for ".obj" files when the unit initialises, and turns a stream into a model
 * definition. LoadModelDefFromStream marks this thread as running this loader with the read's
 * options for the whole read, so texture imports made during the read can see its texture limits.
 * It returns the model the package's asset already holds, if there is one. Otherwise it reads a
 * new TOBJModel and hands it to the asset.
 */
#include "lib/formats/obj/OBJLoader.h"

#include <atomic>

#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/obj/OBJModel.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelLoaderOBJ, "Quorvel.OBJ.Loader")
FW_CLASS_NO_MEMBERS(TQuorvelLoaderOBJ)

namespace {

// Shared by every read on any thread; it is atomic so that concurrent loads still get distinct
// numbers for their model ids.
std::atomic<int32_t> ModelCounter{0};
TQuorvelLoaderOBJ* Loader = nullptr;

void InitOBJLoaderUnit() {
  ModelCounter = 0;
  Loader = New<TQuorvelLoaderOBJ>();
  TQuorvelLoader::RegisterLoader(".obj", Loader);
}

// The loader is unregistered before it is freed, so the registry no longer hands it out by the
// time it is gone.
void FinOBJLoaderUnit() {
  TQuorvelLoader::UnregisterLoader(".obj");
  FreeAndNil(Loader);
}

const TUnitRegistration OBJLoaderUnit{{"Quorvel.OBJ.Loader", {}, &InitOBJLoaderUnit, &FinOBJLoaderUnit}};

}  // namespace

int32_t TQuorvelLoaderOBJ::GetModelCounter() { return ModelCounter.load(); }

TModelDef* TQuorvelLoaderOBJ::LoadModelDefFromStream(TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  SetCurrentThreadLoader(this, AOptions);
  // Runs on every exit, a throw included, so the thread's loader setting never outlives this read.
  auto unset = Finally([] { UnsetCurrentThreadLoader(); });
  TQuorvelAssetsPackage* package = ReaderPackage(AOptions);
  TQuorvelModelAsset* asset = ReaderAsset(AOptions, package);
  if (asset && asset->GetModel()) return quorvel::As<TModelDef>(asset->GetModel());
  // Before the package takes in an asset for it.
  if (!AStream) throw EArgumentNilException("Stream");
  // A read that fails takes its asset out of the package again.
  TQuorvelAssetsGroup::TImportScope scope(package && !asset ? package->GetGroup(0) : nullptr);
  TOwned<TOBJModel> def(New<TOBJModel>(nullptr, package));
  def->ApplyBitmapCache(AOptions.BitmapCache);
  if (package && !asset) asset = AddReaderAsset(AOptions, package);
  def->SetAsset(asset);
  def->SetFilename(AOptions.FileInfo.PathOrUID);
  // The pre-increment yields the new value, so the first model read in the program is "OBJModel1".
  def->SetId(Format("OBJModel%d", {int64_t(++ModelCounter)}));
  def->LoadFromStream(AStream, AOptions.FileInfo.PathOrUID);
  return HandToAsset(def.release(), package, asset);
}

}  // namespace quorvel
