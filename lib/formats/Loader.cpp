/*
 * Builds mesh definitions from a vertex cache, keeps the table of format loaders, routes every
 * model load to the right loader and shrinks textures on disk. When splitting is enabled and the
 * index count passes MeshSplitLimit, a mesh becomes a set of sub-meshes: TRunVertices renumbers
 * the vertices each run uses, and Split attaches each sub-mesh to the parent with one shared
 * default material. The "Undefined" entry points look up a loader by the lowercased extension,
 * except when a package asset already holds a definition; DispatchModel then builds a model from
 * that definition or calls the loader's own road. On the file roads, OpenModelFile opens the
 * stream and frees it when the call returns. In BuildModel, the definition's package and the owned
 * flag decide whether the model owns the definition.
 */
#include "lib/formats/Loader.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <cmath>
#include <filesystem>
#include <memory>

#include "framework/gui/Bitmap.h"
#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Containers.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Model.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelLoader, "Quorvel.Loader")
FW_CLASS_NO_MEMBERS(TQuorvelLoader)

bool MeshSplitEnabled = false;
// Read by SplitWanted and as the run size. Splitting happens only when the count is strictly above
// this limit, so a limit of 0 splits any mesh that has at least one index, one item per run.
int32_t MeshSplitLimit = 0;

namespace {

// Collects the vertices of one run, renumbered from 0 in the order of first use.
class TRunVertices {
public:
  // Holds a reference to the source vertices, so the source must outlive this object.
  explicit TRunVertices(const std::vector<TVertexData>& AVertices) : FSource(AVertices) {}

  // Returns the run-local number of a source vertex and copies the vertex on first use. For
  // example, mapping 7, 3 and 7 gives 0, 1 and 0, and Vertices ends as [v7, v3]. An index past the
  // source throws before anything is added.
  uint32_t Map(uint32_t AIndex) {
    if (AIndex >= FSource.size())
      throw EArgumentOutOfRangeException(
          Format("vertex index %d outside 0..%d", {int64_t(AIndex), int64_t(FSource.size()) - 1}));
    // The proposed number is the current size, which becomes the vertex's slot once it is pushed.
    // try_emplace leaves an existing entry unchanged, so a repeated index returns its first
    // number.
    auto [it, added] = FRenumber.try_emplace(AIndex, uint32_t(Vertices.size()));
    if (added) Vertices.push_back(FSource[AIndex]);
    return it->second;
  }

  // Called before each run so every sub-mesh numbers its vertices from 0 and copies only the
  // vertices it uses.
  void Clear() {
    FRenumber.clear();
    Vertices.clear();
  }

  // Public so the fill callbacks can hand it straight to AddVertices.
  std::vector<TVertexData> Vertices;

private:
  const std::vector<TVertexData>& FSource;
  // Source index to run-local index for the current run.
  std::unordered_map<uint32_t, uint32_t> FRenumber;
};

// One sub-mesh per run of AItemsPerRun items; AFill fills the run [AFirst, AFirst + ACount).
template <class FFill>
void Split(TMeshDef* ADef, TVertexCache* ACache, size_t AItems, size_t AItemsPerRun, FFill&& AFill) {
  // Any std::exception below is rethrown with a prefix. Sub-meshes attached before the failure
  // stay in ADef.
  try {
    // Created once, so all sub-meshes refer to the same default material.
    TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
    int32_t number = 0;
    // Runs cover all items in order. For 10 items at 4 per run the counts are 4, 4 and 2, and the
    // ids end in _0, _1 and _2.
    for (size_t first = 0; first < AItems; first += AItemsPerRun, ++number) {
      TOwned<TMeshDef> sub(New<TMeshDef>(ADef));
      sub->SetId(Format("%s_%d", {ADef->GetId(), number}));
      // The pointer is taken before release because AddMesh takes the sub-mesh and sub no longer
      // holds it afterwards.
      TMeshDef* added = sub.get();
      ADef->AddMesh(sub.release());
      ACache->DoOnCreateSubMesh(ADef, added);
      AFill(added, first, std::min(AItemsPerRun, AItems - first));
      ACache->DoOnCreateMaterialRef(added, material);
      // The parent keeps no vertices of its own, so its pass below would compute nothing.
      TQuorvelLoader::AutoCalculateVertexData(added, ACache);
    }
  } catch (const std::exception& e) {
    throw Exception(std::string("failed to split up mesh into multiple meshes - ") + e.what());
  }
}

// The int64 casts make the comparison signed, so a negative limit counts as below every size. With
// a limit of 300, 301 items split and 300 do not.
bool SplitWanted(size_t AItems) {
  return MeshSplitEnabled && !(int64_t(AItems) <= int64_t(MeshSplitLimit));
}

// The counts passed to AddVertices and AddIndices are int32, so a larger vector throws here
// instead of wrapping.
int32_t CountOf(size_t ASize) {
  if (ASize > size_t(std::numeric_limits<int32_t>::max()))
    throw EArgumentOutOfRangeException("mesh data too large for one definition");
  return int32_t(ASize);
}

}  // namespace

// This loader yields no animation from a stream, and LoadAnimationDefFromFile passes that result
// on.
TAnimationDef* TQuorvelLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&) { return nullptr; }

// Null arguments do nothing. The cache's index kind picks the overload, so point-indexed data
// never goes through triangle splitting.
void TQuorvelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache) return;
  if (ACache->GetIndexKind() == TCacheIndexKind::ikPointIndex)
    LoadDefFromData(ADef, ACache, ACache->GetVertices(), ACache->GetPointIndices());
  else
    LoadDefFromData(ADef, ACache, ACache->GetVertices(), ACache->GetIndices());
}

void TQuorvelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices) {
  // With no vertices, nothing is added: no material and no computed vertex data.
  if (!ADef || !ACache || AVertices.empty()) return;
  // Without a split, ADef takes the whole arrays itself and gets the default material directly.
  if (!SplitWanted(AIndices.size())) {
    ADef->AddVertices(AVertices, 0, CountOf(AVertices.size()));
    ADef->AddIndices(AIndices, 0, CountOf(AIndices.size()), 0);
    ACache->DoOnCreateMaterialRef(ADef, ACache->DoOnCreateDefaultMaterial(ADef));
  } else {
    // Each item is a triangle, so a run holds a third of the limit, at least 1. A limit of 3000
    // gives 1000 triangles per sub-mesh, and a limit of 2 gives 1.
    const size_t perRun = size_t(std::max<int32_t>(1, MeshSplitLimit / 3));
    // Declared outside the callback so their storage is reused from run to run.
    TRunVertices run(AVertices);
    std::vector<TTriangleIndex> triangles;
    Split(ADef, ACache, AIndices.size(), perRun, [&](TMeshDef* ASub, size_t AFirst, size_t ACount) {
      run.Clear();
      triangles.clear();
      for (size_t t = AFirst; t < AFirst + ACount; ++t)
        triangles.push_back({run.Map(AIndices[t][0]), run.Map(AIndices[t][1]), run.Map(AIndices[t][2])});
      ASub->AddVertices(run.Vertices, 0, CountOf(run.Vertices.size()));
      ASub->AddIndices(triangles, 0, CountOf(triangles.size()), 0);
    });
  }
  // On the unsplit path this computes the missing normals, tangents and texture coordinates of
  // ADef's own vertices.
  AutoCalculateVertexData(ADef, ACache);
}

void TQuorvelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<uint32_t>& AIndices) {
  if (!ADef || !ACache || AVertices.empty()) return;
  if (!SplitWanted(AIndices.size())) {
    ADef->AddVertices(AVertices, 0, CountOf(AVertices.size()));
    ADef->AddIndices(AIndices, 0, CountOf(AIndices.size()), 0);
    ACache->DoOnCreateMaterialRef(ADef, ACache->DoOnCreateDefaultMaterial(ADef));
  } else {
    // Here each item is one index, so a run holds MeshSplitLimit indices, at least 1.
    const size_t perRun = size_t(std::max<int32_t>(1, MeshSplitLimit));
    TRunVertices run(AVertices);
    std::vector<uint32_t> indices;
    Split(ADef, ACache, AIndices.size(), perRun, [&](TMeshDef* ASub, size_t AFirst, size_t ACount) {
      run.Clear();
      indices.clear();
      // For source indices [5, 5, 9] the run gets vertices [v5, v9] and indices [0, 0, 1].
      for (size_t i = AFirst; i < AFirst + ACount; ++i) indices.push_back(run.Map(AIndices[i]));
      ASub->AddVertices(run.Vertices, 0, CountOf(run.Vertices.size()));
      ASub->AddIndices(indices, 0, CountOf(indices.size()), 0);
    });
  }
  AutoCalculateVertexData(ADef, ACache);
}

// Computes only what the cache reports as unavailable. It does nothing for null arguments or for a
// definition without vertices, which is the case for a split parent.
void TQuorvelLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache) return;
  const TVertexBuffer* vb = ADef->GetVertexSource();
  if (!vb || vb->Length() < 1) return;
  if (!ACache->GetNormalsAvailable()) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
  if (!ACache->GetTangentsAvailable()) ADef->CalcTangentBinormals(false);
  if (!ACache->GetTexCoordsAvailable()) ADef->CalcTextureCoordinates();
}

}  // namespace quorvel

// ---- registry, thread record and dispatch ----

namespace quorvel {

namespace {

// Filled by the format units' initialisations on the main thread, only read afterwards.
std::unique_ptr<std::unordered_map<std::string, TQuorvelLoader*>>& LoaderRegistry() {
  // Created on first use, so a loader can register from another unit's static initialisation
  // whatever order those units run in. The unique_ptr is never reset here.
  static std::unique_ptr<std::unordered_map<std::string, TQuorvelLoader*>> registry;
  if (!registry) registry = std::make_unique<std::unordered_map<std::string, TQuorvelLoader*>>();
  return registry;
}

// Each thread has its own record, so setting or clearing the current loader on one thread leaves
// the others unchanged.
thread_local TQuorvelLoaderThreadInfo CurrentThreadInfo;

// Every file road of the dispatch: a local file, or an empty stream for a download.
std::unique_ptr<TStream, TObjectDeleter> OpenModelFile(const TQuorvelLoadOptions& AOptions, uint16_t AMode,
                                                       const char* AOperation) {
  // The stream comes back with TObjectDeleter, so it is freed when the caller's pointer leaves
  // scope, right after the load call returns. A download gets an empty memory stream, and any
  // other open format throws with the operation's name.
  switch (AOptions.FileInfo.OpenFormat) {
    case TQuorvelFileOpenFormat::fofLocal:
      return std::unique_ptr<TStream, TObjectDeleter>(New<TFileStream>(AOptions.FileInfo.PathOrUID, AMode));
    case TQuorvelFileOpenFormat::fofDownload:
      return std::unique_ptr<TStream, TObjectDeleter>(New<TMemoryStream>());
  }
  throw Exception(Format("%s : open format not supported", {std::string(AOperation)}));
}

}  // namespace

TModelDef* TQuorvelLoader::LoadModelDefFromFile(const TQuorvelLoadOptions& AOptions) {
  // Opened with shared read, and freed on return, so all reading must finish inside
  // LoadModelDefFromStream.
  auto stream = OpenModelFile(AOptions, uint16_t(fmOpenRead | fmShareDenyNone), "TQuorvelLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

// Wraps the path and package into options; the options' last argument is null.
TModelDef* TQuorvelLoader::LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath) {
  return LoadModelDefFromStream(AStream, TQuorvelLoadOptions::Create(APath, APackage, nullptr));
}

TModelDef* TQuorvelLoader::LoadModelDefFromFile(TObject* APackage, const std::string& AFilename) {
  return LoadModelDefFromFile(TQuorvelLoadOptions::Create(AFilename, APackage, nullptr));
}

namespace {

// Builds AModel from ADef (owned by the model when AOwned) and bakes every animation when the
// options ask for caching.
void BuildModel(TQuorvelModel* AModel, TModelDef* ADef, bool AOwned, const TAnimationCachingFlags& ACaching) {
  // A package's definition stays its asset's, but the model must hear when the asset frees it.
  if (AOwned || ADef->GetPackage())
    AModel->LoadFromOwnedDefinition(ADef);
  else
    AModel->LoadFromDefinition(ADef);
  // Skipped when no caching flags are set; otherwise every animation is baked for this model.
  if (!ACaching.IsEmpty()) ADef->CacheAnimations({}, ACaching, AModel);
}

// What a read handed over: a package's definition belongs to its model asset.
void FreeReadDef(TModelDef* ADef) {
  // A definition with a package is left alone and only unpackaged ones are freed. A null pointer
  // is ignored.
  if (ADef && !ADef->GetPackage()) Free(ADef);
}

void CheckModel(const TQuorvelModel* AModel, const char* AOperation) {
  // Throws before any file is opened or definition read.
  if (!AModel) throw EArgumentNilException(std::string(AOperation) + ": model is nil");
}

}  // namespace

TQuorvelModel* TQuorvelLoader::LoadModelFromFile(TComponent* AOwner, const TQuorvelLoadOptions& AOptions) {
  // When this loader does not read from streams, no file is opened and a null stream goes down the
  // stream road.
  if (!FLoadFromStreamAllowed) return LoadModelFromStream(AOwner, nullptr, AOptions);
  auto stream = OpenModelFile(AOptions, uint16_t(fmOpenRead | fmShareDenyNone), "TQuorvelLoader.LoadModelFromFile");
  return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

void TQuorvelLoader::LoadExistingModelFromFile(TQuorvelModel* AModel, const TQuorvelLoadOptions& AOptions) {
  CheckModel(AModel, "TQuorvelLoader.LoadExistingModelFromFile");
  // Other readers of the file may read along; a writer has to wait.
  auto stream = OpenModelFile(AOptions, uint16_t(fmOpenRead | fmShareDenyWrite), "TQuorvelLoader.LoadExistingModelFromFile");
  LoadExistingModelFromStream(AModel, stream.get(), AOptions);
}

TQuorvelModel* TQuorvelLoader::LoadModelFromStream(TComponent* AOwner, TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
  // A read that yields nothing returns null without creating a model.
  if (!def) return nullptr;
  TQuorvelModel* model = nullptr;
  try {
    model = New<TQuorvelModel>(AOwner);
  } catch (...) {
    // Until BuildModel runs, the definition is still the caller's to release, so it is freed here
    // before rethrowing.
    FreeReadDef(def);
    throw;
  }
  try {
    BuildModel(model, def, true, AOptions.Caching);
  } catch (...) {
    Free(model);  // with the definition it owns by now
    throw;
  }
  return model;
}

// The model is the caller's, so on failure nothing is freed here and the exception passes through.
void TQuorvelLoader::LoadExistingModelFromStream(TQuorvelModel* AModel, TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  CheckModel(AModel, "TQuorvelLoader.LoadExistingModelFromStream");
  TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
  if (!def) return;
  // Passed as owned, so the existing model takes over the definition that was read.
  BuildModel(AModel, def, true, AOptions.Caching);
}

// These overloads only pack their arguments into options and call the options overload.
void TQuorvelLoader::LoadExistingModelFromFile(TQuorvelModel* AModel, TObject* APackage, const std::string& AFilename,
                                               const TAnimationCachingFlags& ACaching) {
  LoadExistingModelFromFile(AModel, TQuorvelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TQuorvelModel* TQuorvelLoader::LoadModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                                 const TAnimationCachingFlags& ACaching) {
  return LoadModelFromFile(AOwner, TQuorvelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TQuorvelModel* TQuorvelLoader::LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                   const std::string& APath, const TAnimationCachingFlags& ACaching) {
  return LoadModelFromStream(AOwner, AStream, TQuorvelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TQuorvelLoader::LoadExistingModelFromStream(TQuorvelModel* AModel, TObject* APackage, TStream* AStream,
                                                 const std::string& APath, const TAnimationCachingFlags& ACaching) {
  LoadExistingModelFromStream(AModel, AStream, TQuorvelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

// The definition is not passed as owned, so it stays the caller's unless it has a package. On
// failure only the new model is freed.
TQuorvelModel* TQuorvelLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TQuorvelLoadOptions& AOptions) {
  if (!ADef) return nullptr;
  auto* model = New<TQuorvelModel>(AOwner);
  try {
    BuildModel(model, ADef, false, AOptions.Caching);
  } catch (...) {
    Free(model);
    throw;
  }
  return model;
}

TQuorvelModel* TQuorvelLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TAnimationCachingFlags& ACaching) {
  return LoadModelFromDef(AOwner, ADef, TQuorvelLoadOptions::Create("", ACaching, nullptr, nullptr));
}

void TQuorvelLoader::LoadExistingModelFromDef(TQuorvelModel* AModel, TModelDef* ADef, const TQuorvelLoadOptions& AOptions) {
  // A null model or definition does nothing and raises nothing.
  if (!ADef || !AModel) return;
  BuildModel(AModel, ADef, false, AOptions.Caching);
}

void TQuorvelLoader::LoadExistingModelFromDef(TQuorvelModel* AModel, TModelDef* ADef, const TAnimationCachingFlags& ACaching) {
  LoadExistingModelFromDef(AModel, ADef, TQuorvelLoadOptions::Create("", ACaching, nullptr, nullptr));
}

TAnimationDef* TQuorvelLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  // The stream is freed on return. The stream overload in this file returns nullptr, so through it
  // this yields nothing.
  TOwned<TFileStream> stream(New<TFileStream>(AFilename, uint16_t(fmOpenRead | fmShareDenyNone)));
  return LoadAnimationDefFromStream(AModel, stream.get(), AFilename);
}

void TQuorvelLoader::RegisterLoader(const std::string& AExt, TQuorvelLoader* ALoader) {
  // Keys are lowercased, so ".OBJ" and ".obj" are one entry. A second registration of an extension
  // throws and keeps the first loader.
  if (!LoaderRegistry()->try_emplace(LowerCase(AExt), ALoader).second) throw EDuplicateKey("Duplicates not allowed");
}

// Removing an extension that is not registered has no effect.
void TQuorvelLoader::UnregisterLoader(const std::string& AExt) { LoaderRegistry()->erase(LowerCase(AExt)); }

TQuorvelLoader* TQuorvelLoader::GetLoaderByExtension(const std::string& AExt) {
  auto& registry = *LoaderRegistry();
  // An unknown extension returns nullptr; callers turn that into their "not supported" errors.
  auto it = registry.find(LowerCase(AExt));
  return it == registry.end() ? nullptr : it->second;
}

void TQuorvelLoader::SetCurrentThreadLoader(TQuorvelLoader* ALoader, const TQuorvelLoadOptions& AOptions) {
  CurrentThreadInfo.Loader = ALoader;
  // The options are copied, so later changes to the caller's options do not reach the thread's
  // record.
  CurrentThreadInfo.Options = AOptions;
}

// Clears only the loader; the options of the last Set stay in the record.
void TQuorvelLoader::UnsetCurrentThreadLoader() { CurrentThreadInfo.Loader = nullptr; }

// Returns a copy of this thread's record.
TQuorvelLoaderThreadInfo TQuorvelLoader::GetCurrentLoaderThreadInfo() { return CurrentThreadInfo; }

TQuorvelModelAsset* TQuorvelLoader::FindExistingAssetInPackage(const TQuorvelLoadOptions& AOptions) {
  // An asset named in the options wins over any search. If Asset is set but is not a model asset,
  // the package search below runs.
  if (auto* asset = dynamic_cast<TQuorvelModelAsset*>(AOptions.Asset)) return asset;
  auto* package = dynamic_cast<TQuorvelAssetsPackage*>(AOptions.Package);
  if (!package) return nullptr;
  // A package without an archive is refreshed first so the search sees its current assets. The
  // search covers the whole package; ReaderAsset below searches only group 0.
  if (!package->HasArchive()) package->Refresh();
  return dynamic_cast<TQuorvelModelAsset*>(package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

TQuorvelAssetsPackage* TQuorvelLoader::ReaderPackage(const TQuorvelLoadOptions& AOptions) {
  return quorvel::As<TQuorvelAssetsPackage>(AOptions.Package);
}

// A null package gives null even if the options name an asset. Otherwise it searches group 0 of
// the package by the same name and strictness, without refreshing.
TQuorvelModelAsset* TQuorvelLoader::ReaderAsset(const TQuorvelLoadOptions& AOptions, TQuorvelAssetsPackage* APackage) {
  if (!APackage) return nullptr;
  if (auto* asset = dynamic_cast<TQuorvelModelAsset*>(AOptions.Asset)) return asset;
  TQuorvelAssetsGroup* models = APackage->GetGroup(0);
  return models ? dynamic_cast<TQuorvelModelAsset*>(
                      models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename))
                : nullptr;
}

// Creates an empty asset in group 0 for the path. It gives null when there is no package or no
// group 0, or when the new asset is not a model asset.
TQuorvelModelAsset* TQuorvelLoader::AddReaderAsset(const TQuorvelLoadOptions& AOptions, TQuorvelAssetsPackage* APackage) {
  TQuorvelAssetsGroup* models = APackage ? APackage->GetGroup(0) : nullptr;
  return models ? dynamic_cast<TQuorvelModelAsset*>(
                      models->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename))
                : nullptr;
}

// Without a package the definition is returned untouched. With one, it is marked as the package's,
// which makes FreeReadDef skip it and BuildModel load it as owned.
TModelDef* TQuorvelLoader::HandToAsset(TModelDef* ADef, TQuorvelAssetsPackage* APackage, TQuorvelModelAsset* AAsset) {
  if (!APackage) return ADef;
  ADef->SetPackage(APackage);
  if (AAsset) AAsset->SetModel(ADef);
  return ADef;
}

TModelDef* TQuorvelLoader::LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename) {
  return LoadUndefinedModelDefFromFile(TQuorvelLoadOptions::Create(AFilename, APackage, nullptr));
}

TModelDef* TQuorvelLoader::LoadUndefinedModelDefFromFile(const TQuorvelLoadOptions& AOptions) {
  // A package's asset that holds its definition answers without opening the file.
  if (TQuorvelModelAsset* asset = FindExistingAssetInPackage(AOptions); asset && asset->GetModel())
    return quorvel::As<TModelDef>(asset->GetModel());
  // Reached only when no asset holds a definition yet.
  auto stream = OpenModelFile(AOptions, uint16_t(fmOpenRead | fmShareDenyNone),
                              "TQuorvelLoader.LoadUndefinedModelDefFromFile");
  return LoadUndefinedModelDefFromStream(stream.get(), AOptions);
}

TModelDef* TQuorvelLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TObject* APackage,
                                                           const std::string& APath, const std::string& AExt) {
  return LoadUndefinedModelDefFromStream(AStream, TQuorvelLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TModelDef* TQuorvelLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  TQuorvelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // An asset that already holds a definition answers without reading the stream or looking up a
  // loader.
  if (asset && asset->GetModel()) return quorvel::As<TModelDef>(asset->GetModel());
  const std::string ext = AOptions.GetExtension();
  TQuorvelLoader* loader = GetLoaderByExtension(ext);
  // The message names the source and the extension that found no loader.
  if (!loader)
    throw EQuorvelLoaderException(Format("model format not supported: %s - check if unit is included \"Quorvel%s.Loader",
                                         {AOptions.FileInfo.PathOrUID, ext}));
  // A copy, so the loader sees the resolved extension while the caller's options stay unchanged.
  TQuorvelLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  TModelDef* def = loader->LoadModelDefFromStream(AStream, options);
  // The reader hands its definition to the package's asset of its own finding; the asset
  // found here may be another one still without a definition.
  if (asset && def && !asset->GetModel()) asset->SetModel(def);
  return def;
}

TQuorvelModel* TQuorvelLoader::DispatchModel(TModelRoad ARoad, TComponent* AOwner, TQuorvelModel* AModel,
                                             TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  // Only the two Existing roads work on the caller's model; the New roads create one.
  const bool existing = ARoad == TModelRoad::ExistingFromFile || ARoad == TModelRoad::ExistingFromStream;
  if (existing) CheckModel(AModel, "TQuorvelLoader.LoadUndefinedExistingModel");
  TQuorvelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // A definition already held by an asset is built into a model directly, and no loader is
  // consulted.
  if (asset && asset->GetModel()) {
    auto* def = quorvel::As<TModelDef>(asset->GetModel());
    if (!existing) return LoadModelFromDef(AOwner, def, AOptions);
    LoadExistingModelFromDef(AModel, def, AOptions);
    return AModel;
  }
  const std::string ext = AOptions.GetExtension();
  TQuorvelLoader* loader = GetLoaderByExtension(ext);
  // The message here names only the source, not the extension.
  if (!loader) throw EQuorvelLoaderException(Format("model format not supported: %s", {AOptions.FileInfo.PathOrUID}));
  TQuorvelLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  // Starts as the caller's model, so the Existing roads return it unchanged after loading into it.
  TQuorvelModel* model = AModel;
  switch (ARoad) {
    case TModelRoad::NewFromFile: model = loader->LoadModelFromFile(AOwner, options); break;
    case TModelRoad::ExistingFromFile: loader->LoadExistingModelFromFile(AModel, options); break;
    case TModelRoad::NewFromStream: model = loader->LoadModelFromStream(AOwner, AStream, options); break;
    case TModelRoad::ExistingFromStream: loader->LoadExistingModelFromStream(AModel, AStream, options); break;
  }
  // The reader hands its definition to the package's asset of its own finding; the asset
  // found here may be another one still without a definition.
  if (asset && !asset->GetModel() && model)
    if (TModelDef* def = model->GetModelDef()) asset->SetModel(def);
  return model;
}

TQuorvelModel* TQuorvelLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                          const std::string& AFilename,
                                                          const TAnimationCachingFlags& ACaching) {
  return LoadUndefinedModelFromFile(AOwner, TQuorvelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TQuorvelModel* TQuorvelLoader::LoadUndefinedModelFromFile(TComponent* AOwner, const TQuorvelLoadOptions& AOptions) {
  return DispatchModel(TModelRoad::NewFromFile, AOwner, nullptr, nullptr, AOptions);
}

void TQuorvelLoader::LoadUndefinedExistingModelFromFile(TQuorvelModel* AModel, TObject* APackage,
                                                        const std::string& AFilename,
                                                        const TAnimationCachingFlags& ACaching) {
  LoadUndefinedExistingModelFromFile(AModel, TQuorvelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TQuorvelLoader::LoadUndefinedExistingModelFromFile(TQuorvelModel* AModel, TQuorvelLoadOptions AOptions) {
  // The options are taken by value, so clearing an explicit ".q3m" affects only this load, and
  // GetExtension then sees an empty Ext.
  if (AOptions.FileInfo.Ext == ".q3m") AOptions.FileInfo.Ext.clear();
  DispatchModel(TModelRoad::ExistingFromFile, nullptr, AModel, nullptr, AOptions);
}

TQuorvelModel* TQuorvelLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                            const std::string& APath,
                                                            const TAnimationCachingFlags& ACaching) {
  return LoadUndefinedModelFromStream(AOwner, AStream, TQuorvelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TQuorvelModel* TQuorvelLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                            const TQuorvelLoadOptions& AOptions) {
  return DispatchModel(TModelRoad::NewFromStream, AOwner, nullptr, AStream, AOptions);
}

void TQuorvelLoader::LoadUndefinedExistingModelFromStream(TQuorvelModel* AModel, TObject* APackage, TStream* AStream,
                                                          const std::string& APath,
                                                          const TAnimationCachingFlags& ACaching) {
  LoadUndefinedExistingModelFromStream(AModel, AStream, TQuorvelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TQuorvelLoader::LoadUndefinedExistingModelFromStream(TQuorvelModel* AModel, TStream* AStream,
                                                          const TQuorvelLoadOptions& AOptions) {
  DispatchModel(TModelRoad::ExistingFromStream, nullptr, AModel, AStream, AOptions);
}

TAnimationDef* TQuorvelLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  // The loader is chosen from the file's own extension.
  TQuorvelLoader* loader = GetLoaderByExtension(TPath::GetExtension(AFilename));
  if (!loader) throw EQuorvelLoaderException(Format("model format not supported: %s", {AFilename}));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TQuorvelLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                   const std::string& AFileName) {
  // The loader is chosen from the model's filename, not from AFileName. A null model gives an
  // empty name and finds a loader only if one is registered under an empty extension.
  const std::string source = AModel ? AModel->GetFilename() : std::string();
  TQuorvelLoader* loader = GetLoaderByExtension(TPath::GetExtension(source));
  if (!loader) throw EQuorvelLoaderException(Format("model format not supported: %s", {source}));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

bool TQuorvelLoader::LimitTextureSize(TBitmap* ABitmap, const TPoint& ALimits) {
  if (!ABitmap) return false;
  int32_t width = ABitmap->GetWidth();
  int32_t height = ABitmap->GetHeight();
  // A bitmap with no positive size is left untouched and reports no change.
  if (width <= 0 || height <= 0) return false;
  bool changed = false;
  // A reduction to the width limit is held to the height limit too.
  if (ALimits.X > 0 && width > ALimits.X) {
    const float r = float(double(height) / double(width));
    height = std::max<int32_t>(1, int32_t(std::floor(double(ALimits.X) * double(r))));
    width = ALimits.X;
    changed = true;
  }
  // For 1000x3000 with the same limits, the width becomes floor(1024 * 0.333...) = 341 and the
  // height 1024. Each reduced side is kept at least 1.
  if (ALimits.Y > 0 && height > ALimits.Y) {
    const float r = float(double(width) / double(height));
    width = std::max<int32_t>(1, int32_t(std::floor(double(ALimits.Y) * double(r))));
    height = ALimits.Y;
    changed = true;
  }
  // Resized once, with both sides final, and only when a limit was exceeded.
  if (changed) ABitmap->Resize(width, height);
  return changed;
}

// The file is written back over itself only when the bitmap was reduced, and the result says
// whether that happened.
bool TQuorvelLoader::LimitTextureSize(const std::string& AFileName, const TPoint& ALimits) {
  TOwned<TBitmap> bitmap(New<TBitmap>());
  bitmap->LoadFromFile(AFileName);
  if (!LimitTextureSize(bitmap.get(), ALimits)) return false;
  bitmap->SaveToFile(AFileName);
  return true;
}

void TQuorvelLoader::LimitTextureSizes(const std::string& ADir, const TPoint& ALimits) {
  namespace fs = std::filesystem;
  // Paths are gathered first, so the files are rewritten only after the directory walk has ended.
  // Errors from the walk propagate.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ADir))) {
    if (!entry.is_regular_file()) continue;
    // The extension is lowercased, so ".PNG" and ".Jpg" files match too.
    const std::string ext = LowerCase(entry.path().extension().string());
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(entry.path().string());
  }
  // Sorted so files are processed in path order rather than in the order the directory walk
  // returns them.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) LimitTextureSize(file, ALimits);
}

}  // namespace quorvel
