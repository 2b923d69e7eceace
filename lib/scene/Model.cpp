#include "lib/scene/Model.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/Filer.h"
#include "framework/gui/Dialogs.h"
#include "framework/io/Path.h"
#include "framework/rtl/FileNamed.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/Joint.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/defs/DefTypesAnimation.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefTypesText.h"
#include "lib/defs/DefWriteRoute.h"
#include "lib/formats/Loader.h"
#include "lib/formats/UtilsDialogs.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Duplication.h"
#include "lib/scene/Light.h"
#include "lib/scene/MaterialFactory.h"
#include "lib/scene/Segment.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelModel, "Quorvel.Model")
void TQuorvelModel::Register(ClassBuilder<TQuorvelModel>& b) {
  b.Prop("AssetsManager", &Self::GetAssetsManager, &Self::SetAssetsManager)
      .Prop("PackageName", &Self::GetPackageName, &Self::SetPackageName)
      .Prop("Source", &Self::GetSource, &Self::SetSource)
      .Field("FWireframe", &Self::FWireframe)
      .Field("FWireframeMat", &Self::FWireframeMat, Reference)
      .Field("FAnimationManager", &Self::FAnimationManager, Reference)
      .Field("FAssetsManager", &Self::FAssetsManager, Reference)
      .Field("FPackage", &Self::FPackage, Reference)
      .Field("FPackageName", &Self::FPackageName)
      .Field("FSource", &Self::FSource)
      .Field("FFailedSource", &Self::FFailedSource);
}

namespace {

constexpr int64_t kCopyBufferSize = 1048576;

constexpr TAlphaColor kWireframeColor = MakeAlphaColor(0xFFFFFF00);

// Loaded definitions held by more than one model (a model and its copies): the number of
// holders beyond the first. Main thread only, as duplication and destruction are.
std::map<TModelDef*, int>& SharedDefHolders() {
  static std::map<TModelDef*, int> holders;
  return holders;
}

// Every model alive: a store from a source the program made is routed by the model showing it.
std::set<TQuorvelModel*>& LiveModels() {
  static std::set<TQuorvelModel*> models;
  return models;
}

}  // namespace

// Hears of package definitions and packages going before the model's pointers into them do.
class TQuorvelModel::TPackageWatch : public IQuorvelAssetsListener {
public:
  explicit TPackageWatch(TQuorvelModel* AModel) : FModel(AModel) { AddAssetsListener(this); }
  ~TPackageWatch() override { RemoveAssetsListener(this); }
  void AssetDefinitionFreeing(TObject* ADef) override { FModel->PackageDefinitionFreeing(ADef); }
  void AssetPackageFreeing(TQuorvelAssetsPackage* APackage) override { FModel->PackageFreeing(APackage); }
  void AssetPackageDefinitionsChanged(TQuorvelAssetsPackage* APackage) override {
    FModel->PackageDefinitionsChanged(APackage);
  }

private:
  TQuorvelModel* FModel;  // the model holding this watch: its BeforeDestruction ends the watch first
};

TQuorvelModel::TQuorvelModel(TComponent* AOwner)
    : TQuorvelMesh(AOwner), FPackageWatch(std::make_unique<TPackageWatch>(this)) {
  LiveModels().insert(this);
  // Freed (wherever either of the two lives now): the package went with it, the model is cleared.
  FAssetsManager.OnFree([this](TObject*) {
    const bool packaged = ShowsPackage();
    FPackage = nullptr;
    FPackageName.clear();
    if (packaged && !GetComponentState().Contains(csDestroying)) Clear();
  });
}

TQuorvelModel::~TQuorvelModel() { LiveModels().erase(this); }

void TQuorvelModel::AfterConstruction() {
  TQuorvelMesh::AfterConstruction();
  FWireframe = false;
  CreateModelComponents();
  SetHitTest(false);
}

void TQuorvelModel::Loaded() {
  TQuorvelMesh::Loaded();
  // The meshes are not stored: rebuilt from the embedded copy, they come with the materials of
  // the definition, and the one the whole model was given is resolved only now.
  const bool toAll = FMaterialToAll || FMaterialToAllRead;
  FMaterialToAllRead = false;
  if (TMaterialSource* material = GetMaterialSource(); material && toAll) ApplyMaterialToAll(material);
}

void TQuorvelModel::SetMaterialSource(TMaterialSource* Value) {
  TQuorvelMesh::SetMaterialSource(Value);
  // A form being read sets the reference after the flag; Loaded hands it on.
  if (!GetComponentState().Contains(csLoading)) FMaterialToAll = false;
}

void TQuorvelModel::ApplyMaterialSource(TMaterialSource* ASource) {
  TQuorvelMesh::ApplyMaterialSource(ASource);
  FMaterialToAll = true;
}

void TQuorvelModel::ApplyMaterialToAll(TMaterialSource* AMaterial) {
  TQuorvelMesh::ApplyMaterialToAll(AMaterial);
  FMaterialToAll = true;
}

void TQuorvelModel::BeforeDestruction() {
  LiveModels().erase(this);
  FPackageWatch.reset();
  FBinaryData.reset();
  FTextureCache.reset();
  FreeAnimationManager();
  FreeInterpolators();
  FreeWireframeMaterial();
  ReleaseDef();
  TQuorvelMesh::BeforeDestruction();
}

TOwned<TQuorvelBitmapCache> TQuorvelModel::CopyTextureCache(TQuorvelModel* AOwner) {
  TOwned<TQuorvelBitmapCache> copies(New<TQuorvelBitmapCache>(AOwner));
  for (int i = 0; i < FTextureCache->Count(); ++i) {
    TQuorvelBitmapCacheEntry* entry = FTextureCache->GetEntry(i);
    TQuorvelBitmapCacheEntry* copy = copies->AddEntry();
    if (!copy) break;  // a handler of its adding freed it
    copy->SetFilename(entry->GetFilename());
    if (entry->GetBitmap()) copy->SetBitmap(entry->GetBitmap());
  }
  return copies;
}

void TQuorvelModel::KeepTextureCacheBitmaps() {
  if (!FTextureCache) return;
  bool references = false;
  for (int i = 0; i < FTextureCache->Count(); ++i)
    references = references || FTextureCache->GetEntry(i)->GetIsOnlyRef();
  if (!references) return;
  FTextureCache = CopyTextureCache(this);
}

void TQuorvelModel::ReleaseDef() {
  // The cache may point at bitmaps of the definitions' texture assets, which go with them.
  if (!FOwnedDefs.empty() || !FPackageDefs.empty()) KeepTextureCacheBitmaps();
  // Only definitions this model loaded itself are looked at: a caller's may be gone already.
  std::vector<TModelDef*> owned = std::move(FOwnedDefs);
  FOwnedDefs.clear();
  FPackageDefs.clear();
  UnlinkDefs(owned);
  for (TModelDef* def : owned) {
    if (auto it = SharedDefHolders().find(def); it != SharedDefHolders().end()) {
      if (--it->second == 0) SharedDefHolders().erase(it);
      continue;
    }
    if (!def->GetPackage() && !def->GetIsStandalone()) Free(def);
  }
}

void TQuorvelModel::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  TQuorvelMesh::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TQuorvelModel*>(ASource);
  if (!source) return;
  // The copy's meshes draw from the source's definitions: whichever model goes last frees them.
  for (TModelDef* def : source->FOwnedDefs) {
    FOwnedDefs.push_back(def);
    ++SharedDefHolders()[def];
  }
  FPackageDefs.insert(FPackageDefs.end(), source->FPackageDefs.begin(), source->FPackageDefs.end());
  FMaterialToAll = source->FMaterialToAll;
  // The form holding the copy writes these: without them it would read back an empty model
  // once the source's file is gone.
  if (source->FBinaryData) {
    FBinaryData.reset(new TBytesStream());
    const int64_t position = source->FBinaryData->GetPosition();
    source->FBinaryData->SetPosition(0);
    FBinaryData->CopyFrom(source->FBinaryData.get(), source->FBinaryData->GetSize(), kCopyBufferSize);
    source->FBinaryData->SetPosition(position);
    FBinaryData->SetPosition(0);
  }
  if (source->FTextureCache) FTextureCache = source->CopyTextureCache(this);
  // The manager and the package are outside the copied tree: the copy takes the source's, so
  // that a form holding the copy can load it from the package again.
  FAssetsManager = source->FAssetsManager.get();
  FPackage = source->GetPackage();
  FPackageName = FPackage ? FPackage->GetDisplayName() : std::string();
  DuplicateWireframeMaterial(source, ADuplicator);
  if (!source->FAnimationManager || !FAnimationManager || FAnimationManager == source->FAnimationManager) return;
  for (const auto& [id, animation] : source->FAnimationManager->GetAnimations()) {
    auto it = ADuplicator->ObjectMap().find(animation);
    auto* copy = it == ADuplicator->ObjectMap().end() ? nullptr : dynamic_cast<TQuorvelAnimation*>(it->second);
    if (!copy || copy == animation) continue;
    copy->SetDef(animation->GetDef());
    copy->AdoptTracks(animation, ADuplicator);
    // The copy may have listed itself already (its own duplication step) under its own id,
    // which was none before it had the definition: then it moves to the source's id. Another
    // animation under that id keeps its place and the copy goes.
    bool listed = false;
    for (const auto& entry : FAnimationManager->GetAnimations())
      if (entry.second == copy) {
        listed = entry.first == id || entry.first == copy->GetId();
        if (!listed) FAnimationManager->ExtractAnimation(copy);
        break;
      }
    if (listed) continue;
    if (TQuorvelAnimation* existing = FAnimationManager->AddAnimation(id, copy); existing && existing != copy) Free(copy);
  }
}

void TQuorvelModel::DuplicateWireframeMaterial(TQuorvelModel* ASource, TQuorvelDuplicator* ADuplicator) {
  // The field copy pairs the source's owned material with the copy's own yellow one, and a
  // colour material without owner is not copied at all: kind and colour are taken here.
  TMaterialSource* wire = ASource->FWireframeMat;
  if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(wire)) {
    FreeWireframeMaterial();
    FWireframeMat = MakeDefaultWireframeMaterial(source->GetColor());
    ADuplicator->ReplaceObjectMap(wire, FWireframeMat);
  } else if (auto* color = dynamic_cast<TColorMaterialSource*>(wire)) {
    CreateWireframeMaterial();
    if (auto* own = dynamic_cast<TColorMaterialSource*>(FWireframeMat)) own->SetColor(color->GetColor());
  } else {
    FreeWireframeMaterial();
  }
}

TQuorvelDefaultMaterialSource* TQuorvelModel::MakeDefaultWireframeMaterial(std::optional<TAlphaColor> AColor) {
  auto* source = New<TQuorvelDefaultMaterialSource>(this);
  // Made from the definition (or the source model): rebuilt each time, never written to the form.
  source->SetStored(false);
  source->SetParent(this);
  source->FreeNotification(this);
  if (AColor) source->SetColor(*AColor);
  return source;
}

TModelDef* TQuorvelModel::GetModelDef() const { return dynamic_cast<TModelDef*>(GetDef()); }

TModelMetaDef* TQuorvelModel::GetMetaData() const {
  TModelDef* def = GetModelDef();
  return def ? def->GetMetaData() : nullptr;
}

void TQuorvelModel::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelMesh::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FWireframeMat) FWireframeMat = nullptr;
  if (AComponent == FAnimationManager) ResetAnimationManager();
  if (!FPackageName.empty() && FAssetsManager && AComponent != FAssetsManager &&
      FAssetsManager->GetPackage(FPackageName) != FPackage) {
    FPackage = nullptr;
    FPackageName.clear();
  }
}

// ---- owned helpers ------------------------------------------------------------------------------

void TQuorvelModel::FreeAnimationManager() {
  TQuorvelAnimationManager* manager = FAnimationManager;
  FAnimationManager = nullptr;
  Free(manager);
}

void TQuorvelModel::FreeWireframeMaterial() {
  TMaterialSource* material = FWireframeMat;
  FWireframeMat = nullptr;
  if (material) {
    material->RemoveFreeNotification(this);
    Free(material);
  }
}

void TQuorvelModel::CreateAnimationManager() {
  if (FAnimationManager) {
    FAnimationManager->Clear();
    return;
  }
  FAnimationManager = New<TQuorvelAnimationManager>(this);
  FAnimationManager->SetSubComponent(true);
}

void TQuorvelModel::CreateWireframeMaterial() {
  if (FWireframeMat) return;
  auto* material = New<TColorMaterialSource>(nullptr);
  material->SetStored(false);
  material->SetColor(kWireframeColor);
  material->FreeNotification(this);
  FWireframeMat = material;
}

void TQuorvelModel::CreateModelComponents() {
  CreateInterpolators();
  CreateAnimationManager();
  CreateWireframeMaterial();
}

// ---- clear and load -------------------------------------------------------------------------------

void TQuorvelModel::Clear() {
  // Every link over the whole children tree goes before the definition: meshes built under
  // segments are in no Meshes list but hold nodes of it all the same.
  ReleaseDef();
  FFreedMeshNodes.clear();
  if (FAnimationManager) {
    // An animation may parent the model (or own its parent): the model stays.
    for (const auto& [id, animation] : FAnimationManager->GetAnimations()) KeepOutOfFree(animation);
    FAnimationManager->Clear();
  }
  FInterpolators.clear();
  UnlistAll();
  // The meshes built next come with their own materials.
  FMaterialToAll = false;
  for (const auto& [key, control] : TControls(GetControls())) RemoveControl(key);
  // What the program hung on the model or its parts is the program's: it stays, and goes back
  // on its part when the model is built again.
  LiftObjectsOffParts();
  DeleteChildren([](const TFwObject* AChild) { return AChild->GetStored(); });
  DestroyComponentsButIgnoreClass({TQuorvelAnimationManager::StaticClass(), TQuorvelAnimation::StaticClass()});
  CreateModelComponents();
  UpdateListings();
}

void TQuorvelModel::LoadFromOwnedDefinition(TModelDef* ADef) {
  if (!ADef) return;
  if (ADef->GetPackage()) {
    // A package's definition stays its model asset's; the model lets go of it when it goes.
    FPackageDefs.push_back(ADef);
    try {
      LoadFromDefinition(ADef);
    } catch (...) {
      std::erase(FPackageDefs, ADef);
      throw;
    }
    return;
  }
  FOwnedDefs.push_back(ADef);
  try {
    LoadFromDefinition(ADef);
  } catch (...) {
    // A refused build leaves nothing that points into it.
    std::erase(FOwnedDefs, ADef);
    KeepTextureCacheBitmaps();
    if (!ADef->GetIsStandalone()) Free(ADef);
    throw;
  }
}

// ---- loading through the loader registry ----------------------------------------------------------

namespace {

// A property of the wrong kind is reported with the file it came from; so is any failure of a
// file read outside a package (a package's reads report as the package's, embedded data as
// it always has).
template <class F>
void NamingTheFile(const std::string& AFile, bool AAnyFailure, F&& ALoad) {
  try {
    ALoad();
  } catch (EPropertyValueError& e) {
    if (!AFile.empty()) e.SetMessage(Format("model file \"%s\": %s", {AFile, e.Message()}));
    throw;
  } catch (Exception& e) {
    if (AAnyFailure) NameTheFile(e, AFile);
    throw;
  }
}

}  // namespace

void TQuorvelModel::LoadFromFile(TQuorvelAssetsPackage* APackage, const std::string& AFilename,
                                 const TAnimationCachingFlags& ACaching) {
  NamingTheFile(AFilename, APackage == nullptr,
                [&] { TQuorvelLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching); });
}

void TQuorvelModel::LoadFromFile(const std::string& AFilename) { LoadFromFile(nullptr, AFilename, {}); }

void TQuorvelModel::LoadFromFile(const TQuorvelLoadOptions& AOptions) {
  NamingTheFile(AOptions.FileInfo.PathOrUID, AOptions.Package == nullptr,
                [&] { TQuorvelLoader::LoadUndefinedExistingModelFromFile(this, AOptions); });
}

void TQuorvelModel::LoadFromStream(TQuorvelAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                                   const TAnimationCachingFlags& ACaching) {
  NamingTheFile(APath, APackage == nullptr, [&] {
    TQuorvelLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
  });
}

void TQuorvelModel::LoadFromStream(TStream* AStream, const std::string& APath) {
  LoadFromStream(nullptr, AStream, APath, {});
}

void TQuorvelModel::LoadFromStream(TStream* AStream, const TQuorvelLoadOptions& AOptions) {
  NamingTheFile(AOptions.FileInfo.PathOrUID, AOptions.Package == nullptr,
                [&] { TQuorvelLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions); });
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromFile(TComponent* AOwner, TQuorvelAssetsPackage* APackage,
                                                   const std::string& AFilename,
                                                   const TAnimationCachingFlags& ACaching) {
  return TQuorvelLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching);
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromFile(TComponent* AOwner, const TQuorvelLoadOptions& AOptions) {
  return TQuorvelLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromStream(TComponent* AOwner, TQuorvelAssetsPackage* APackage,
                                                     TStream* AStream, const std::string& APath,
                                                     const TAnimationCachingFlags& ACaching) {
  return TQuorvelLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching);
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TQuorvelLoadOptions& AOptions) {
  return TQuorvelLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TAnimationCachingFlags& ACaching) {
  return TQuorvelLoader::LoadModelFromDef(AOwner, ADef, ACaching);
}

TQuorvelModel* TQuorvelModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TQuorvelLoadOptions& AOptions) {
  return TQuorvelLoader::LoadModelFromDef(AOwner, ADef, AOptions);
}

namespace {

TQuorvelAnimation* AddReadAnimation(TQuorvelModel* AModel, TAnimationDef* ADef, const TAnimationCachingFlags& ACaching,
                                    TQuorvelAnimation* AAnimation) {
  if (!AAnimation || !ADef || ADef->IsCached() || ACaching.IsEmpty()) return AAnimation;
  if (TModelDef* def = AModel->GetModelDef()) def->CacheAnimations({TValue(ADef->GetId())}, ACaching, AModel);
  return AAnimation;
}

}  // namespace

TQuorvelAnimation* TQuorvelModel::AddAnimationFromFile(const std::string& AFilename,
                                                       const TAnimationCachingFlags& ACaching) {
  TAnimationDef* def = TQuorvelLoader::LoadUndefinedAnimationDefFromFile(GetModelDef(), AFilename);
  return AddReadAnimation(this, def, ACaching, CreateAnimationFromDef(def));
}

TQuorvelAnimation* TQuorvelModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         const TAnimationCachingFlags& ACaching) {
  TAnimationDef* def = TQuorvelLoader::LoadUndefinedAnimationDefFromStream(GetModelDef(), AStream, AFileName);
  return AddReadAnimation(this, def, ACaching, CreateAnimationFromDef(def));
}

// ---- definitions ----------------------------------------------------------------------------------

void TQuorvelModel::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  LoadFromDefinition(ADef->As<TModelDef>());
}

void TQuorvelModel::LoadFromDefinition(TModelDef* ADef) {
  if (!ADef) return;
  // Loading again without Clear adds to the model; a build refused half way (a name taken by
  // the first load, bad data) must not leave half a model drawing in every later frame.
  const TLoadSnapshot before = TakeLoadSnapshot();
  const bool building = FBuilding;
  FBuilding = true;
  auto built = Finally([&] { FBuilding = building; });
  try {
    BuildFromDefinition(ADef);
  } catch (EPropertyValueError& e) {
    RollBackLoad(before);
    e.SetMessage(Format("model \"%s\": %s", {ADef->GetId(), e.Message()}));
    throw;
  } catch (...) {
    RollBackLoad(before);
    throw;
  }
  HangOnParts();
}

TQuorvelModel::TLoadSnapshot TQuorvelModel::TakeLoadSnapshot() {
  TLoadSnapshot snapshot{GetDef(), GetQualifiedName(), GetName(), {}};
  for (TComponent* c : ComponentList()) snapshot.Components.emplace_back(c);
  if (FAnimationManager)
    for (const auto& [id, animation] : FAnimationManager->GetAnimations()) snapshot.Components.emplace_back(animation);
  return snapshot;
}

void TQuorvelModel::RollBackLoad(const TLoadSnapshot& ABefore) {
  std::set<const TComponent*> kept;
  for (const TWatched<TComponent>& c : ABefore.Components)
    if (c) kept.insert(c.get());
  // Watched: a free may take others with it.
  std::vector<TWatched<TComponent>> added;
  if (FAnimationManager)
    for (const auto& [id, animation] : FAnimationManager->GetAnimations())
      if (!kept.count(animation)) added.emplace_back(animation);
  for (const TWatched<TComponent>& animation : added) {
    if (!animation) continue;
    auto* a = static_cast<TQuorvelAnimation*>(animation.get());
    if (FAnimationManager) FAnimationManager->ExtractAnimation(a);
    KeepOutOfFree(a);
    Free(a);
  }
  added.clear();
  for (TComponent* c : ComponentList())
    if (!kept.count(c)) added.emplace_back(c);
  for (const TWatched<TComponent>& c : added) {
    if (!c || c->Owner() != this) continue;
    KeepOutOfFree(c.get());
    FreeOwned(c.get());
  }
  ReleaseCopy();
  SetDef(ABefore.Def.get());
  RestoreQualifiedName(ABefore.QualifiedName);
  if (GetName() != ABefore.Name) SetName(ABefore.Name);
  UpdateListings();
}

namespace {
void GiveShownNames(TQuorvelModel* AModel, TModelDef* ADef);
void KeepShownNames(TQuorvelModel* AModel, TModelDef* ADef);
}  // namespace

void TQuorvelModel::BuildFromDefinition(TModelDef* ADef) {
  // A definition held before stays where it is (loading again adds children again).
  SetDef(ADef);
  if (GetQualifiedName().empty()) SetQualifiedName(ADef->GetId());
  ReleaseCopy();
  if (GetName().empty()) SetName(ADef->GetQualifiedComponentName());
  TakeCopyOf(ADef);
  // Snapshots: a camera or light made here must not change the lists while they are walked.
  std::vector<TCameraDef*> cameraDefs;
  if (ADef->GetCameras())
    for (TCameraDef* d : *ADef->GetCameras()) cameraDefs.push_back(d);
  std::vector<TLightDef*> lightDefs;
  if (ADef->GetLights())
    for (TLightDef* d : *ADef->GetLights()) lightDefs.push_back(d);
  std::vector<TQuorvelCamera*> cameras;
  for (TCameraDef* d : cameraDefs) {
    auto* camera = New<TQuorvelCamera>(this);
    camera->SetStored(false);
    camera->SetParent(this);
    camera->LoadFromDefinition(d);
    cameras.push_back(camera);
  }
  std::vector<TQuorvelLight*> lights;
  for (TLightDef* d : lightDefs) {
    auto* light = New<TQuorvelLight>(this);
    light->SetStored(false);
    light->SetParent(this);
    light->LoadFromDefinition(d);
    lights.push_back(light);
  }
  LoadHierarchyFromDefinition(ADef);
  GiveShownNames(this, ADef);
  auto reparent = [&](TControl3D* AControl, TTransformDef* ADefOf) {
    TCustomDef* owner = ADefOf->GetOwnerRef();
    if (!owner || owner == ADef) return;
    if (auto* target = dynamic_cast<TControl3D*>(FindGlobalComponent(owner->GetId()))) AControl->SetParent(target);
  };
  for (size_t i = 0; i < cameras.size(); ++i) reparent(cameras[i], cameraDefs[i]);
  for (size_t i = 0; i < lights.size(); ++i) reparent(lights[i], lightDefs[i]);
  // Armatures after the node tree: the meshes their controllers target exist by now.
  if (ADef->GetArmatures())
    for (TArmatureDef* d : *ADef->GetArmatures()) {
      auto* armature = New<TQuorvelArmature>(this);
      armature->SetStored(false);
      armature->SetParent(this);
      armature->LoadFromDefinition(d);
    }
  if (ADef->GetAnimations() && FAnimationManager)
    for (TAnimationDef* a : *ADef->GetAnimations()) CreateAnimationFromDef(a);
  LoadPropertiesFromDefinition(ADef);
  // Skinned now, a pick before the first frame meets the pose the joints were kept in, not the
  // bind; the first frame finds that pose skinned already.
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i))) armature->UpdateSkin();
  // Instances given before the meshes existed (a form read, a source set later): hand the new
  // meshes their copies.
  if (FInstances->Count() > 0) FInstances->InstancesChanged();
  UpdateListings();
}

TQuorvelArmature* TQuorvelModel::GetFirstArmature() const {
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i))) return armature;
  return nullptr;
}

bool TQuorvelModel::GetShowJoints() const {
  TQuorvelArmature* armature = GetFirstArmature();
  return armature && armature->GetShowJoints();
}

void TQuorvelModel::SetShowJoints(bool Value) {
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i))) armature->SetShowJoints(Value);
}

TAlphaColor TQuorvelModel::GetJointsColor() const {
  TQuorvelArmature* armature = GetFirstArmature();
  return armature ? armature->GetJointsRenderColor() : TAlphaColor(0);
}

void TQuorvelModel::SetJointsColor(TAlphaColor Value) {
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i))) armature->SetJointsRenderColor(Value);
}

TQuorvelAnimation* TQuorvelModel::CreateAnimationFromDef(TAnimationDef* ADef) {
  if (!ADef || !FAnimationManager) return nullptr;
  TQuorvelAnimation* animation = TQuorvelAnimation::CreateEx(FAnimationManager);
  animation->SetParent(this);
  if (FAnimationManager->AddAnimation(ADef->GetId(), animation)) {
    // The id is taken: the manager keeps the first.
    Free(animation);
    return nullptr;
  }
  animation->LoadFromAnimationDef(ADef);
  return animation;
}

// ---- keys and streaming -------------------------------------------------------------------------

void TQuorvelModel::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  TQuorvelMesh::LoadPropertiesFromDefinition(ADef);
  FreeWireframeMaterial();
  const TProperties* props = ADef->GetProperties();
  if (!props) return;
  bool b;
  std::string text;
  TAlphaColorF color;
  if (props->ReadBoolean("Wireframe", b)) FWireframe = b;
  if (FWireframe && props->ReadString("WireframeMaterial", text)) {
    const bool colored = props->ReadAlphaColorF("WireframeColor", color);
    if (text == "Color") {
      CreateWireframeMaterial();
      if (colored) static_cast<TColorMaterialSource*>(FWireframeMat)->SetColor(color.ToAlphaColor());
    } else if (text == "Default") {
      FWireframeMat = MakeDefaultWireframeMaterial(colored ? std::optional(color.ToAlphaColor()) : std::nullopt);
    }
  }
  if (props->ReadBoolean("ShowJoints", b)) SetShowJoints(b);
  if (props->ReadAlphaColorF("JointsColor", color)) SetJointsColor(color.ToAlphaColor());
  auto* owner = dynamic_cast<TComponent*>(GetOwner());
  if (!FAssetsManager && owner && DefinitionGives("AssetsManager") && props->ReadString("AssetsManager", text)) {
    // Taken as it is: the setter would load the package's model over the one being built,
    // freeing the definition read here.
    if (TComponent* found = owner->FindComponent(text))
      FAssetsManager = found->As<TQuorvelAssetsManager>();
    else
      FAssetsManager = static_cast<TQuorvelAssetsManager*>(
          FindComponentByExactClass(owner, TQuorvelAssetsManager::StaticClass()));
    FPackage = nullptr;
  }
  if (DefinitionGives("PackageName") && props->ReadString("PackageName", text)) FPackageName = text;
  if (DefinitionGives("Source") && props->ReadString("Source", text)) FSource = text;
  if (props->ReadString("CurrentAnimation", text) && FAnimationManager && FAnimationManager->AnimationCount() > 0)
    FAnimationManager->PlayAnimation(text);
}

namespace {

// Each skin of ADef whose target is kept elsewhere than it was bound keeps where that was: the
// skin maps its pose back through it, read back as before.
void StoreSkinTargetBinds(TQuorvelModel* AModel, TModelDef* ADef) {
  for (int i = 0; i < AModel->GetComponentCount(); ++i) {
    auto* armature = dynamic_cast<TQuorvelArmature*>(AModel->GetComponents(i));
    auto* rig = armature ? dynamic_cast<TArmatureDef*>(armature->GetDef()) : nullptr;
    if (!rig || std::find(ADef->GetArmatures()->begin(), ADef->GetArmatures()->end(), rig) == ADef->GetArmatures()->end())
      continue;
    for (TControllerDef* ctrl : *rig->GetControllers()) {
      TSkinDef* skin = ctrl ? ctrl->GetSkin() : nullptr;
      TMatrix3D bound;
      if (!skin || !skin->GetTarget() || !armature->TargetBindTransform(ctrl, bound)) continue;
      if (skin->GetTarget()->GetTransform() == bound)
        skin->GetProperties()->Remove(SkinTargetBindKey);
      else
        skin->GetProperties()->AddOrSetValue(SkinTargetBindKey, TValue(Matrix3DToStr(bound)));
    }
  }
}

// The joints' places into ADef's joints, the skins keeping the bind they were built with;
// nothing while an animation runs: the pose it plays is its own, not an edit.
void StoreJoints(TQuorvelModel* AModel, TModelDef* ADef) {
  if (!ADef || !ADef->GetArmatures()) return;
  StoreSkinTargetBinds(AModel, ADef);
  if (TQuorvelAnimationManager* animations = AModel->GetAnimationManager())
    for (const auto& [id, animation] : animations->GetAnimations())
      if (animation && animation->GetRunning()) return;
  for (int i = 0; i < AModel->GetComponentCount(); ++i) {
    auto* armature = dynamic_cast<TQuorvelArmature*>(AModel->GetComponents(i));
    auto* rig = armature ? dynamic_cast<TArmatureDef*>(armature->GetDef()) : nullptr;
    if (!rig || std::find(ADef->GetArmatures()->begin(), ADef->GetArmatures()->end(), rig) == ADef->GetArmatures()->end())
      continue;
    std::function<void(TQuorvelJoint*)> store = [&](TQuorvelJoint* AJoint) {
      auto* def = AJoint ? dynamic_cast<TJointDef*>(AJoint->GetDef()) : nullptr;
      if (!def) return;
      // A joint's node is its bind place too: without the bind given apart, a moved joint
      // would read back as the rest of its skin, undeformed.
      for (TControllerDef* ctrl : *rig->GetControllers())
        if (TJointRefDef* ref = ctrl ? ctrl->GetJointRef(def) : nullptr; ref && !ref->IsInvBindMatrixAvailable())
          ref->SetInvBindMatrix(AJoint->GetInverseBindTransform(ctrl));
      AJoint->StoreToDefinition(def);
      if (const std::vector<TQuorvelJoint*>* joints = AJoint->GetJoints())
        for (TQuorvelJoint* j : *joints) store(j);
    };
    for (TQuorvelTransform* root : armature->GetSkeletons()) store(dynamic_cast<TQuorvelJoint*>(root));
  }
}

// Whether ALight stands for ADef: built from it, or from the light of the same id of the
// definition the model went on from (a copy's, a package's).
bool StandsFor(const TQuorvelLight* ALight, const TLightDef* ADef) {
  const TLightDef* built = ALight->GetDef();
  return built == ADef || (built && ADef && !ADef->GetId().empty() && built->GetId() == ADef->GetId());
}

// The lights of ADef that no light of AModel stands for any more: freed since they were built.
std::vector<TLightDef*> LightsGone(TQuorvelModel* AModel, TModelDef* ADef) {
  std::vector<TLightDef*> gone;
  if (!ADef || !ADef->GetLights()) return gone;
  for (TLightDef* def : *ADef->GetLights()) {
    bool shown = false;
    for (int i = 0; i < AModel->GetComponentCount() && !shown; ++i)
      if (auto* light = dynamic_cast<TQuorvelLight*>(AModel->GetComponents(i))) shown = StandsFor(light, def);
    if (def && !shown) gone.push_back(def);
  }
  return gone;
}

// Each light of AModel into its light of ADef; a light freed leaves ADef with it.
void StoreLights(TQuorvelModel* AModel, TModelDef* ADef, bool AOwnsStructure) {
  if (!ADef || !ADef->GetLights()) return;
  if (AOwnsStructure)
    for (TLightDef* def : LightsGone(AModel, ADef)) Free(ADef->ExtractLight(def));
  for (int i = 0; i < AModel->GetComponentCount(); ++i) {
    auto* light = dynamic_cast<TQuorvelLight*>(AModel->GetComponents(i));
    if (!light) continue;
    for (TLightDef* def : *ADef->GetLights())
      if (StandsFor(light, def)) {
        light->StoreToDefinition(def);
        break;
      }
  }
}

}  // namespace

static bool OwnsStructure(TModelDef* ADef);

void TQuorvelModel::StoreToDefinition(TCustomDef* ADef) {
  ADef = DefinitionToWrite(this, ADef);
  TQuorvelMesh::StoreToDefinition(ADef);
  if (ADef && ADef == GetModelDef()) {
    TModelDef* own = DefinitionToShape(GetModelDef());
    DropFreedMeshNodes(own);
    SettleMeshMaterials(own);
    StoreJoints(this, own);
    // The model's lights: a light has no store road of its own.
    StoreLights(this, own, OwnsStructure(own));
    ADef = own;
  }
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  TProperties* p = def ? def->GetProperties() : nullptr;
  if (!p) return;
  // The definition keeps its own copies of the embedded textures: the model's cache stays whole
  // whichever of the two goes first. Those it holds already are not added again (each keep
  // would double them, and the embedded data with them), nor those a material stored since the
  // cache was filled stopped showing (the image it replaced would stay in the form).
  if (auto* model = dynamic_cast<TModelDef*>(def); model && FTextureCache) {
    TOwned<TQuorvelBitmapCache> copies = CopyTextureCache(this);
    const std::vector<TQuorvelTextureAsset*>& held = model->GetTextureAssets();
    for (int i = copies->Count() - 1; i >= 0; --i) {
      const std::string& name = copies->GetEntry(i)->GetFilename();
      if (model->RetiredImage(name) ||
          std::any_of(held.begin(), held.end(), [&](TQuorvelTextureAsset* A) { return A && A->GetOriginalFilename() == name; }))
        copies->Delete(i);
    }
    model->ApplyBitmapCache(copies.get());
  }
  p->AddOrSetValue("Wireframe", TValue(FWireframe));
  if (auto* color = dynamic_cast<TColorMaterialSource*>(FWireframeMat)) {
    p->AddOrSetValue("WireframeMaterial", TValue(std::string("Color")));
    p->AddOrSetValue("WireframeColor", TValue(TAlphaColorF::Create(color->GetColor())));
  } else if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(FWireframeMat)) {
    p->AddOrSetValue("WireframeMaterial", TValue(std::string("Default")));
    p->AddOrSetValue("WireframeColor", TValue(source->GetDiffuseF()));
  }
  p->AddOrSetValue("ShowJoints", TValue(GetShowJoints()));
  p->AddOrSetValue("JointsColor", TValue(TAlphaColorF::Create(GetJointsColor())));
  if (FAnimationManager) p->AddOrSetValue("AnimationManager", TValue(FAnimationManager->GetName()));
  // What plays, not what would play if started: a model kept while playing nothing reads back
  // playing nothing (the manager names its first animation current whenever asked).
  TQuorvelAnimation* current = FAnimationManager ? FAnimationManager->GetCurrent() : nullptr;
  p->AddOrSetValue("CurrentAnimation", TValue(current && current->GetRunning() ? current->GetId() : std::string()));
  if (FAssetsManager) p->AddOrSetValue("AssetsManager", TValue(FAssetsManager->GetName()));
  p->AddOrSetValue("PackageName", TValue(FPackageName));
  p->AddOrSetValue("Source", TValue(FSource));
}

// ---- the keep road's structural part ---------------------------------------------------------

namespace {

// Each node of ADef's tree with the node it hangs from.
std::map<const TTransformDef*, TTransformDef*> ParentsOf(TModelDef* ADef) {
  std::map<const TTransformDef*, TTransformDef*> parents;
  ADef->Traverse(true, [&](TTransformDef* AParent, int32_t, TTransformDef* AChild) {
    parents[AChild] = AParent;
    return true;
  });
  return parents;
}

bool Below(const TTransformDef* ANode, const TTransformDef* ATop,
           const std::map<const TTransformDef*, TTransformDef*>& AParents) {
  for (const TTransformDef* n = ANode; n; ) {
    if (n == ATop) return true;
    auto it = AParents.find(n);
    n = it == AParents.end() ? nullptr : it->second;
  }
  return false;
}

// Whether AInto is ADef itself, one of its materials or a node of its tree.
bool HoldsDefinition(TModelDef* ADef, const TCustomDef* AInto) {
  if (AInto == ADef) return true;
  if (auto* material = dynamic_cast<const TMaterialDef*>(AInto)) return ADef->GetMaterial(material->GetId()) == material;
  if (!dynamic_cast<const TTransformDef*>(AInto)) return false;
  bool found = false;
  ADef->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    found = found || AChild == AInto;
    return true;
  });
  return found;
}

// Whether AModel or a mesh below it draws ASource.
bool ShowsSource(TQuorvelMesh* AMesh, const TObject* ASource) {
  if (AMesh->GetMaterialSource() == ASource) return true;
  for (TQuorvelMesh* mesh : AMesh->GetMeshes())
    if (ShowsSource(mesh, ASource)) return true;
  return false;
}

// AId, or AId with the first number ("_1", "_2", ...) that no material of AModel holds.
std::string FreeMaterialId(const TModelDef* AModel, const std::string& AId) {
  if (!AId.empty() && !AModel->GetMaterial(AId)) return AId;
  const std::string base = AId.empty() ? std::string("Material") : AId;
  for (int n = 1;; ++n)
    if (std::string id = base + "_" + std::to_string(n); !AModel->GetMaterial(id)) return id;
}

}  // namespace

void TQuorvelModel::BuiltMeshFreeing(TCustomDef* ADef) {
  if (!ADef || FBuilding || GetComponentState().Contains(csDestroying)) return;
  FFreedMeshNodes.emplace_back(ADef);
}

void TQuorvelModel::KeepSourcesShownElsewhere(TQuorvelMesh* AMesh) {
  if (!AMesh || AMesh == this || GetComponentState().Contains(csDestroying)) return;
  std::vector<TMaterialSource*> owned;
  std::function<void(TComponent*)> collect = [&](TComponent* AOwner) {
    for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
      TComponent* c = AOwner->GetComponents(i);
      if (auto* source = dynamic_cast<TMaterialSource*>(c)) owned.push_back(source);
      collect(c);
    }
  };
  collect(AMesh);
  if (owned.empty()) return;
  std::set<TMaterialSource*> kept;
  const auto shows = [&](TComponent* AComponent) {
    auto* mesh = dynamic_cast<TQuorvelMesh*>(AComponent);
    TMaterialSource* source = mesh ? mesh->GetMaterialSource() : nullptr;
    if (source && std::find(owned.begin(), owned.end(), source) != owned.end()) kept.insert(source);
  };
  shows(this);
  std::function<void(TComponent*)> others = [&](TComponent* AOwner) {
    for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
      TComponent* c = AOwner->GetComponents(i);
      if (c == AMesh) continue;
      shows(c);
      others(c);
    }
  };
  others(this);
  for (TMaterialSource* source : kept) {
    InsertComponent(source);
    source->SetParent(this);
  }
}

namespace {

// Whether AOwner owns AComponent, directly or further up.
bool OwnedBy(const TComponent* AComponent, const TComponent* AOwner) {
  for (const TComponent* c = AComponent ? AComponent->Owner() : nullptr; c; c = c->Owner())
    if (c == AOwner) return true;
  return false;
}

// AMesh into AOwner's components (or none), under a name AOwner does not hold yet.
void MoveOwner(TQuorvelMesh* AMesh, TComponent* AOwner) {
  if (AMesh->Owner() == AOwner) return;
  if (AOwner && !AMesh->GetName().empty() && AOwner->FindComponent(AMesh->GetName())) {
    const TComponent* before = AMesh->Owner();
    for (int n = 1;; ++n) {
      std::string name = AMesh->GetName();
      name.append("_").append(std::to_string(n));
      if (!AOwner->FindComponent(name) && !(before && before->FindComponent(name))) {
        AMesh->SetName(name);
        break;
      }
    }
  }
  if (AOwner)
    AOwner->InsertComponent(AMesh);
  else if (AMesh->Owner())
    AMesh->Owner()->RemoveComponent(AMesh);
}

}  // namespace

bool TQuorvelModel::SkinDrives(TQuorvelMesh* AMesh) {
  if (!AMesh || FBuilding || GetComponentState().Contains(csDestroying)) return false;
  auto* node = dynamic_cast<TTransformDef*>(AMesh->GetDef());
  TModelDef* shown = GetModelDef();
  if (!node || !shown || TModelDef::ListingModelOf(node) != shown) return false;
  const TModelDef::TControllerList* controllers = shown->GetControllers();
  if (!controllers) return false;
  const auto parents = ParentsOf(shown);
  for (TControllerDef* c : *controllers)
    if (c && Below(c->GetTarget(), node, parents)) return true;
  return false;
}

bool TQuorvelModel::TakeMeshOut(TQuorvelMesh* AMesh) {
  if (!AMesh || AMesh->FHeldModelDef || FBuilding || GetComponentState().Contains(csDestroying)) return false;
  auto* node = dynamic_cast<TTransformDef*>(AMesh->GetDef());
  TModelDef* shown = GetModelDef();
  if (!node || !shown || TModelDef::ListingModelOf(node) != shown) return false;
  // A node a skin targets stays: the armature drives it through this model.
  if (SkinDrives(AMesh)) return false;
  // Sources the mesh's tree owns that meshes staying here draw stay with the model.
  KeepSourcesShownElsewhere(AMesh);
  // Copies and a package share the definition: this model goes on with one of its own first.
  TModelDef* def = DefinitionToShape(shown, true);
  node = dynamic_cast<TTransformDef*>(AMesh->GetDef());
  const auto parents = ParentsOf(def);
  auto parent = parents.find(node);
  if (parent == parents.end() || !parent->second) return false;
  auto* held = New<TModelDef>(nullptr, nullptr);
  held->SetId(node->GetId());
  parent->second->ExtractChild(node);
  // The materials the node's meshes show follow it (copied where meshes staying here show them too).
  held->AddChild(node);
  AMesh->FHeldModelDef = held;
  AMesh->FMovedOutOf = this;
  // A material source a mesh staying here draws too, or one the model owns, would go with the
  // model (a new source, its free): the mesh taken out draws one of its own, made from what the
  // shared one shows, as a form read later makes it.
  std::function<void(TQuorvelMesh*)> settle = [&](TQuorvelMesh* AOut) {
    TMaterialSource* source = AOut->GetMaterialSource();
    auto* meshNode = dynamic_cast<TMeshDef*>(AOut->GetDef());
    TMaterialRefDef* ref = meshNode ? meshNode->GetMaterial() : nullptr;
    if (source && ref && ref->GetReference() && OwnedBy(source, this) && !OwnedBy(source, AMesh)) {
      if (!ShowsSource(this, source)) {
        AOut->InsertComponent(source);
        source->SetParent(AOut);
      } else {
        if (auto* shared = dynamic_cast<TQuorvelDefaultMaterialSource*>(source)) shared->StoreToDefinition(ref->GetReference());
        if (TMaterialSource* own = TQuorvelMaterial::CreateMaterial(AOut, held, ref)) AOut->SetMaterialSource(own);
      }
    }
    for (TQuorvelMesh* m : AOut->GetMeshes()) settle(m);
  };
  settle(AMesh);
  MoveOwner(AMesh, Owner());
  AMesh->SetStored(true);
  // A package's model gone on with a definition of its own is no package's any more: a form
  // rebuilds it from the embedded data alone.
  EmbedShape(def, def != shown && shown->GetPackage());
  return true;
}

void TQuorvelModel::EmbedShape(TModelDef* ADef, bool AAlways) {
  // Without it a form written before the next keep held the mesh twice: in the model's
  // embedded data and where it stands now (and, back in, where it stood in its model before).
  if (!AAlways && (!FBinaryData || FBinaryData->GetSize() == 0)) return;
  if (!FBinaryData) FBinaryData.reset(new TBytesStream());
  FBinaryData->SetSize(0);
  EmbedDefinition(ADef, FBinaryData.get());
  FBinaryData->SetPosition(0);
}

bool TQuorvelModel::TakeMeshBack(TQuorvelMesh* AMesh) {
  TModelDef* held = AMesh ? AMesh->FHeldModelDef : nullptr;
  auto* node = AMesh ? dynamic_cast<TTransformDef*>(AMesh->GetDef()) : nullptr;
  if (!held || !node || TModelDef::ListingModelOf(node) != held || !GetModelDef()) return false;
  TModelDef* def = DefinitionToShape(GetModelDef(), true);
  // The node hangs where the mesh hangs.
  const auto parents = ParentsOf(def);
  TTransformDef* into = def;
  for (TFwObject* p = AMesh->GetParent(); p && p != this; p = p->GetParent())
    if (auto* control = dynamic_cast<TQuorvelControl*>(p))
      if (auto* above = dynamic_cast<TTransformDef*>(control->GetDef()); above && parents.count(above)) {
        into = above;
        break;
      }
  held->ExtractChild(node);
  into->AddChild(node);
  AMesh->FMovedOutOf = nullptr;
  AMesh->ReleaseHeldDefinition();
  MoveOwner(AMesh, this);
  AMesh->SetStored(false);
  // Renamed where it stood, it keeps that name in its model too.
  KeepShownNames(this, def);
  EmbedShape(def, false);
  return true;
}

namespace {

// The name a node gives what is built from it when a build would give another: a second model
// of a package names its meshes "Red_Copy1", a model built from its own copy of the definition
// "Red".
constexpr const char* kShownName = "ComponentName";

// Each control AOwner owns (and below) with the node of ADef it shows.
void EachShownNode(TComponent* AOwner, const std::set<const TCustomDef*>& ANodes,
                   const std::function<void(TQuorvelControl*, TTransformDef*)>& AVisit) {
  for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
    TComponent* c = AOwner->GetComponents(i);
    if (auto* control = dynamic_cast<TQuorvelControl*>(c); control && ANodes.count(control->GetDef()))
      AVisit(control, static_cast<TTransformDef*>(control->GetDef()));
    EachShownNode(c, ANodes, AVisit);
  }
}

std::set<const TCustomDef*> NodesOf(TModelDef* ADef) {
  std::set<const TCustomDef*> nodes;
  ADef->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    nodes.insert(AChild);
    return true;
  });
  return nodes;
}

// The names AModel's built controls show that a build from ADef (whose nodes they show now)
// would not give go into ADef's nodes: a program finds the meshes by the names it saw, and the
// model read back from ADef (a form's embedded copy, a model file) gives them again.
void KeepShownNames(TQuorvelModel* AModel, TModelDef* ADef) {
  EachShownNode(AModel, NodesOf(ADef), [](TQuorvelControl* AControl, TTransformDef* ANode) {
    if (TProperties* p = ANode->GetProperties(); p && AControl->GetName() != ANode->GetQualifiedComponentName())
      p->AddOrSetValue(kShownName, TValue(AControl->GetName()));
  });
}

void GiveShownNames(TQuorvelModel* AModel, TModelDef* ADef) {
  EachShownNode(AModel, NodesOf(ADef), [](TQuorvelControl* AControl, TTransformDef* ANode) {
    std::string name;
    const TProperties* p = ANode->GetProperties();
    if (p && p->ReadString(kShownName, name) && name != AControl->GetName() && IsValidIdent(name) &&
        !(AControl->Owner() && AControl->Owner()->FindComponent(name)))
      AControl->SetName(name);
  });
}

}  // namespace

// Copies share the definition with their source, and a package's is its model asset's, whose
// other models may still show every node of it.
static bool OwnsStructure(TModelDef* ADef) { return ADef && !ADef->GetPackage() && !SharedDefHolders().count(ADef); }

TCustomDef* TQuorvelModel::RouteStore(TObject* AFrom, TCustomDef* AInto) {
  const auto shares = [AInto](TQuorvelModel* AModel) {
    TModelDef* def = AModel->GetModelDef();
    return def && !OwnsStructure(def) && HoldsDefinition(def, AInto);
  };
  // The model that built what stores, else (a source the program made) the one drawing it.
  TQuorvelModel* model = nullptr;
  for (auto* c = dynamic_cast<TComponent*>(AFrom); c && !model; c = c->Owner())
    if (auto* m = dynamic_cast<TQuorvelModel*>(c); m && shares(m)) model = m;
  if (!model && dynamic_cast<TMaterialSource*>(AFrom) && dynamic_cast<TMaterialDef*>(AInto))
    for (TQuorvelModel* m : LiveModels())
      if (shares(m) && ShowsSource(m, AFrom)) {
        model = m;
        break;
      }
  if (!model) return AInto;
  TModelDef* shared = model->GetModelDef();
  std::map<TObject*, TCustomDef*> links;
  if (model->DefinitionToShape(shared, true, &links) == shared) return AInto;
  auto it = links.find(AInto);
  return it == links.end() ? AInto : it->second;
}

namespace {
[[maybe_unused]] const bool GStoresRouted = (SetDefinitionWriteRoute(&TQuorvelModel::RouteStore), true);
}  // namespace

TModelDef* TQuorvelModel::DefinitionToShape(TModelDef* ADef, bool AStoring, std::map<TObject*, TCustomDef*>* ALinks) {
  if (!ADef || OwnsStructure(ADef) ||
      (!AStoring && !DropFreedMeshNodes(ADef, true) && !SettleMeshMaterials(ADef, true) && LightsGone(this, ADef).empty()))
    return ADef;
  // The change of shape is this model's alone: it goes on with a definition of its own, what
  // it built linked to that one's nodes and materials. The shared one stays held (anything
  // not linked over still points into it) and unchanged in shape for the others.
  TBytesStream bytes;
  EmbedDefinition(ADef, &bytes);
  bytes.SetPosition(0);
  TModelDef* own = ReadDefinition(&bytes, FSource, FTextureCache.get());
  if (!own) return ADef;
  FOwnedDefs.push_back(own);
  std::map<TObject*, TCustomDef*> to;
  std::map<std::string, TTransformDef*> nodes;
  own->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    nodes.emplace(AChild->GetId(), AChild);
    return true;
  });
  ADef->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    if (auto it = nodes.find(AChild->GetId()); it != nodes.end()) to[AChild] = it->second;
    return true;
  });
  to[ADef] = own;
  const auto byId = [&](auto* AFrom, auto* ATo) {
    if (!AFrom || !ATo) return;
    for (auto* d : *AFrom)
      for (auto* e : *ATo)
        if (d && e && d->GetId() == e->GetId()) to[d] = e;
  };
  byId(ADef->GetCameras(), own->GetCameras());
  byId(ADef->GetLights(), own->GetLights());
  byId(ADef->GetControllers(), own->GetControllers());
  byId(ADef->GetAnimations(), own->GetAnimations());
  if (ADef->GetArmatures() && own->GetArmatures())
    for (TArmatureDef* from : *ADef->GetArmatures())
      for (TArmatureDef* into : *own->GetArmatures()) {
        if (!from || !into || from->GetId() != into->GetId()) continue;
        to[from] = into;
        std::function<void(TJointDef*)> joints = [&](TJointDef* AJoint) {
          if (!AJoint) return;
          if (TJointDef* copy = into->FindJointById(AJoint->GetId())) to[AJoint] = copy;
          if (AJoint->GetJoints())
            for (const auto& pair : *AJoint->GetJoints()) joints(pair.Value);
        };
        joints(from->GetRoot());
      }
  for (const auto& [id, material] : ADef->GetMaterials())
    if (TMaterialDef* copy = own->GetMaterial(material->GetId())) {
      to[material] = copy;
      copy->SetStoredFrom(material->GetStoredFrom());
    }
  std::function<void(TComponent*)> relink = [&](TComponent* AOwner) {
    for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
      TComponent* c = AOwner->GetComponents(i);
      if (auto* control = dynamic_cast<TQuorvelControl*>(c))
        if (auto it = to.find(control->GetDef()); it != to.end()) control->SetDef(it->second);
      if (auto* object = dynamic_cast<TFwObject*>(c))
        if (auto it = to.find(object->GetTagObject()); it != to.end()) object->SetTagObject(it->second);
      relink(c);
    }
  };
  SetDef(own);
  relink(this);
  KeepShownNames(this, own);
  // The skins' records still name the shared definition's joints, which the armature answers
  // for too; the animations play the model's own definitions from now on.
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i)))
      for (const auto& [from, into] : to)
        if (auto* joint = dynamic_cast<TJointDef*>(from))
          if (TQuorvelJoint* shown = armature->FindJoint(joint)) armature->LinkJoint(static_cast<TJointDef*>(into), shown);
  if (FAnimationManager)
    for (const auto& [id, animation] : FAnimationManager->GetAnimations())
      if (auto it = to.find(animation->GetDef()); it != to.end()) animation->SetDef(static_cast<TAnimationDef*>(it->second));
  // A package's model no more: a form names no package to load it from again, and the
  // package's changes no longer reach it.
  if (ADef->GetPackage()) {
    FPackageName.clear();
    FPackage = nullptr;
  }
  for (TWatched<TCustomDef>& node : FFreedMeshNodes)
    if (auto it = to.find(node.get()); it != to.end()) node = it->second;
  if (ALinks) *ALinks = std::move(to);
  return own;
}

bool TQuorvelModel::ShowsUnderThis(TComponent* AControl) const {
  // A mesh given another parent is still owned and listed by name here, but no longer shown.
  auto* control = dynamic_cast<TFwObject*>(AControl);
  if (!control) return AControl != nullptr;
  for (const TFwObject* p = control; p; p = p->GetParent())
    if (p == this) return true;
  return false;
}

bool TQuorvelModel::DropFreedMeshNodes(TModelDef* ADef, bool ADryRun) {
  if (!ADef || FFreedMeshNodes.empty()) return false;
  if (!ADryRun && !OwnsStructure(ADef)) return false;
  bool changes = false;
  const std::vector<TWatched<TCustomDef>> freed = ADryRun ? FFreedMeshNodes : std::move(FFreedMeshNodes);
  if (!ADryRun) FFreedMeshNodes.clear();
  for (const TWatched<TCustomDef>& watched : freed) {
    auto* node = dynamic_cast<TTransformDef*>(watched.get());
    if (!node) continue;
    const auto parents = ParentsOf(ADef);
    auto parent = parents.find(node);
    // Only a node of this tree that nothing of the model shows any more (a mesh built again
    // from it, a copy under the model) and that no skin targets (a controller holds its target).
    if (parent == parents.end() || ShowsUnderThis(FindControlByDefDeepSearch(node))) continue;
    bool targeted = false;
    if (const TModelDef::TControllerList* controllers = ADef->GetControllers())
      for (TControllerDef* c : *controllers) targeted = targeted || (c && Below(c->GetTarget(), node, parents));
    if (targeted) continue;
    changes = true;
    if (!ADryRun) parent->second->RemoveChild(node);
  }
  return changes;
}

bool TQuorvelModel::SettleMeshMaterials(TModelDef* ADef, bool ADryRun) {
  // Meshes drawing the model's own material keep the definition's: the form says so instead.
  if (!ADef || (FMaterialToAll && GetMaterialSource())) return false;
  if (!ADryRun && !OwnsStructure(ADef)) return false;
  bool changes = false;
  const auto parents = ParentsOf(ADef);
  struct TShown {
    TCustomMeshDef* Node;
    TQuorvelDefaultMaterialSource* Source;
  };
  // In the order the meshes are met, by the material their node names (null: none).
  std::vector<std::pair<TMaterialDef*, std::vector<TShown>>> shown;
  std::function<void(TQuorvelMesh*)> walk = [&](TQuorvelMesh* AMesh) {
    for (TQuorvelMesh* mesh : AMesh->GetMeshes()) {
      auto* node = dynamic_cast<TCustomMeshDef*>(mesh->GetDef());
      auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(mesh->GetMaterialSource());
      if (node && source && parents.count(node)) {
        TMaterialDef* material = node->GetMaterial() ? node->GetMaterial()->GetReference() : nullptr;
        auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& AEntry) { return AEntry.first == material; });
        if (it == shown.end()) it = shown.insert(shown.end(), {material, {}});
        it->second.push_back({node, source});
      }
      walk(mesh);
    }
  };
  walk(this);
  for (auto& [material, meshes] : shown) {
    std::vector<TQuorvelDefaultMaterialSource*> sources;
    for (const TShown& m : meshes)
      if (std::find(sources.begin(), sources.end(), m.Source) == sources.end()) sources.push_back(m.Source);
    // The source the material describes keeps it: the one last stored into it, else the one
    // made from it. Every other source a mesh was given at run time is new, also where no mesh
    // draws the material's own any more: kept as the material, it would read back as the old look.
    TQuorvelDefaultMaterialSource* keeper = nullptr;
    if (material) {
      for (TQuorvelDefaultMaterialSource* s : sources)
        if (s == material->GetStoredFrom()) keeper = s;
      for (TQuorvelDefaultMaterialSource* s : sources)
        if (!keeper && s->GetTagObject() == material) keeper = s;
    }
    for (TQuorvelDefaultMaterialSource* s : sources) {
      if (s == keeper) continue;
      changes = true;
      if (ADryRun) continue;
      const std::string name = material ? material->GetId() : s->GetName();
      auto* own = New<TMaterialDef>(ADef, FreeMaterialId(ADef, name));
      if (material) {
        // What the mesh takes from its material besides the source's look.
        own->SetUseOpacity(material->GetUseOpacity());
        own->SetOpacity(material->GetOpacity());
        own->SetDoubleSided(material->GetDoubleSided());
      }
      s->StoreToDefinition(own);
      for (const TShown& m : meshes)
        if (m.Source == s) m.Node->SetMaterialReference(own);
    }
  }
  return changes;
}

void TQuorvelModel::SetBinaryData(TStream* AValue) {
  if (!FBinaryData) FBinaryData.reset(new TBytesStream());
  FBinaryData->SetSize(0);
  if (AValue && AValue->GetSize() > 0) {
    const int64_t position = AValue->GetPosition();
    struct Restore {
      TStream* S;
      int64_t P;
      ~Restore() { S->SetPosition(P); }
    } restore{AValue, position};
    AValue->SetPosition(0);
    FBinaryData->CopyFrom(AValue, AValue->GetSize(), kCopyBufferSize);
    FBinaryData->SetPosition(0);
  }
  if (FBinaryData->GetSize() == 0)
    Clear();
  else if (!FSource.empty())
    LoadFromBinaryData();
}

void TQuorvelModel::LoadFromBinaryData() {
  Clear();
  if (!FBinaryData || FBinaryData->GetSize() == 0) return;
  FBinaryData->SetPosition(0);
  NamingTheFile(FSource.empty() ? std::string("(embedded model data)") : FSource + " (embedded model data)", false, [&] {
    LoadFromOwnedDefinition(ReadDefinition(FBinaryData.get(), FSource, FTextureCache.get()));
  });
}

void TQuorvelModel::WriteDefinition(TModelDef* ADef, TQuorvelBitmapCache* ACache, TStream* AInto) {
  ADef->RequestBitmapCache(ACache);
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SetFormat(TQuorvelQ3MFormat::BSONFormat);
  exporter->SetBeautified(false);
  exporter->SetZipped(true);
  exporter->SaveToStream(ADef, AInto);
}

TModelDef* TQuorvelModel::ReadDefinition(TStream* AStream, const std::string& APath, TQuorvelBitmapCache* ACache) {
  TQuorvelLoadOptions options = TQuorvelLoadOptions::Create(APath, ".q3m", nullptr, nullptr);
  options.BitmapCache = ACache;
  return TQuorvelLoader::LoadUndefinedModelDefFromStream(AStream, options);
}

void TQuorvelModel::EmbedDefinition(TModelDef* ADef, TStream* AInto) {
  if (!FTextureCache) FTextureCache.reset(New<TQuorvelBitmapCache>(this));
  ADef->RequestBitmapCache(FTextureCache.get());
  // A package's bitmaps go with its texture assets (a cleared or reloaded package) while the
  // model may still show the definition.
  if (ADef->GetPackage()) KeepTextureCacheBitmaps();
  WriteDefinition(ADef, FTextureCache.get(), AInto);
}

void TQuorvelModel::UpdateBinaryData() {
  auto* def = DefinitionToShape(GetModelDef());
  if (!def) return;
  DropFreedMeshNodes(def);
  SettleMeshMaterials(def);
  if (OwnsStructure(def))
    for (TLightDef* gone : LightsGone(this, def)) Free(def->ExtractLight(gone));
  if (!FBinaryData) FBinaryData.reset(new TBytesStream());
  FBinaryData->SetSize(0);
  EmbedDefinition(def, FBinaryData.get());
  FBinaryData->SetPosition(0);
}

void TQuorvelModel::SetSource(const std::string& Value) {
  // The windows below run the program's handlers, which may set the source again (then that
  // request is the one shown) or free the model.
  const uint64_t request = ++FSourceRequest;
  const TWatched<TQuorvelModel> self(this);
  const auto overtaken = [&] { return !self || FSourceRequest != request; };
  const bool built = GetDef() != nullptr;
  // A source that fails to load gives the model back what it was built from: a form written
  // afterwards would otherwise name that file and hold no model.
  const std::string oldSource = FSource;
  TOwned<TBytesStream> oldBinaryData;
  TOwned<TQuorvelBitmapCache> oldTextureCache;
  const auto takeSource = [&] {
    Clear();
    if (Value != FSource) {
      // A new source makes the embedded copy stale.
      oldBinaryData = std::move(FBinaryData);
      oldTextureCache = std::move(FTextureCache);
    }
    FSource = Value;
    FFailedSource.clear();
  };
  // A model that held nothing keeps the failed name aside only, for a package named after it.
  const auto giveBack = [&](bool AHeld) {
    const std::string failedSource = AHeld ? std::string() : FSource;
    Clear();
    FSource = oldSource;
    FFailedSource = failedSource;
    FBinaryData = std::move(oldBinaryData);
    FTextureCache = std::move(oldTextureCache);
  };
  // A load from the file waits in windows that run the program's handlers: until it runs, the
  // model stays what it was, so that a frame drawn or a form written meanwhile still holds it.
  const bool fromFile = FPackageName.empty() && !GetComponentState().Contains(csReading) && !Value.empty() &&
                        !(Value == FSource && FBinaryData && FBinaryData->GetSize() > 0);
  if (!fromFile) {
    takeSource();
    if (!FPackageName.empty()) {
      try {
        LoadFromPackage();
      } catch (...) {
        if (overtaken()) throw;
        // The caller hears of the failure; the form keeps naming what the package holds.
        const std::exception_ptr failure = std::current_exception();
        giveBack(built);
        try {
          if (built) LoadFromPackage();
        } catch (...) {
          Clear();
        }
        std::rethrow_exception(failure);
      }
      return;
    }
    if (FBinaryData && FBinaryData->GetSize() > 0) LoadFromBinaryData();
    return;
  }
  TQuorvelLoadOptions options = TQuorvelLoadOptions::Create(Value, TAnimationCachingFlags(), nullptr, nullptr, nullptr);
  options.FileInfo.StrictFilename = true;
  if (GetComponentState().Contains(csDesigning)) {
    options = TLoadOptionsForm::Execute(options);
    if (overtaken()) return;
  }
  bool started = false, failed = false;
  TProgressForm::Open("Loading model ...", [&](TProgressForm*) {
    if (overtaken()) return;
    takeSource();
    started = true;
    try {
      LoadFromFile(options);
    } catch (const std::exception& e) {
      failed = true;
      // A reader sees only a stream: the user needs to know which file failed.
      ShowMessage(WithFileNamed(std::string("Failed to load model data: ").append(e.what()), FSource));
    }
  });
  if (overtaken() || !started) return;
  if (failed) {
    // The model is given back what it was: a form written afterwards would name a file that
    // fails in every process reading it.
    const bool held = oldBinaryData && oldBinaryData->GetSize() > 0;
    giveBack(held);
    if (held) LoadFromBinaryData();
    return;
  }
  try {
    UpdateBinaryData();
  } catch (const std::exception& e) {
    ShowMessage(std::string("Failed to store model data in binary storage: ") + e.what());
  }
}

TQuorvelLoadOptions TQuorvelModel::PackageLoadOptions(TQuorvelAssetsPackage* APackage) const {
  TQuorvelLoadOptions options = TQuorvelLoadOptions::Create(FSource, TAnimationCachingFlags(), APackage, nullptr);
  options.FileInfo.StrictFilename = true;
  options.FileInfo.Ext = ".q3m";
  options.Asset = TQuorvelLoader::FindExistingAssetInPackage(options);
  return options;
}

void TQuorvelModel::LoadFromPackage() {
  FPackageReloadPending = false;
  if (!FAssetsManager || FSource.empty()) return;
  TQuorvelAssetsPackage* package = GetPackage();
  if (!package) return;
  TQuorvelLoadOptions options = PackageLoadOptions(package);
  if (!options.Asset && GetComponentState().Contains(csDesigning)) {
    // The dialog's loop runs the program's handlers: a newer request or a free ends this one.
    const uint64_t request = ++FSourceRequest;
    const TWatched<TQuorvelModel> self(this);
    options = TLoadOptionsForm::Execute(options);
    if (!self || FSourceRequest != request) return;
  }
  LoadFromFile(options);
}

bool TQuorvelModel::RebuildFromOwnDefinition() {
  // Gone on with a definition of its own (DefinitionToShape): what it built may still point
  // into the package's, so it is rebuilt from its embedded copy, made now when the keep road
  // stopped before embedding it.
  TModelDef* def = GetModelDef();
  if (!def || !std::count(FOwnedDefs.begin(), FOwnedDefs.end(), def)) return false;
  if (!FBinaryData || FBinaryData->GetSize() == 0) {
    FBinaryData.reset(new TBytesStream());
    EmbedDefinition(def, FBinaryData.get());
    FBinaryData->SetPosition(0);
  }
  LoadFromBinaryData();
  return true;
}

void TQuorvelModel::PackageDefinitionFreeing(TObject* ADef) {
  if (std::find(FPackageDefs.begin(), FPackageDefs.end(), ADef) == FPackageDefs.end()) return;
  if (RebuildFromOwnDefinition()) return;
  Clear();
  FPackageReloadPending = true;
}

void TQuorvelModel::PackageFreeing(TQuorvelAssetsPackage* APackage) {
  // A definition's package is a watched reference: the package being freed has already left it.
  const bool shows = std::any_of(FPackageDefs.begin(), FPackageDefs.end(), [APackage](TModelDef* ADef) {
    return !ADef->GetPackage() || ADef->GetPackage() == APackage;
  });
  if (shows && !RebuildFromOwnDefinition()) Clear();
  if (FPackage != APackage) return;
  FPackage = nullptr;
  FPackageReloadPending = false;
}

void TQuorvelModel::PackageDefinitionsChanged(TQuorvelAssetsPackage* APackage) {
  if (!FPackageReloadPending || !FAssetsManager || FSource.empty() || GetPackage() != APackage) return;
  FPackageReloadPending = false;
  // Only the package's own model: a reload never reads or imports a file on its own.
  TQuorvelLoadOptions options = PackageLoadOptions(APackage);
  if (!options.Asset) return;
  Clear();
  LoadFromFile(options);
}

TQuorvelAssetsPackage* TQuorvelModel::GetPackage() {
  if (TModelDef* def = GetModelDef(); def && def->GetPackage()) FPackage = def->GetPackage()->As<TQuorvelAssetsPackage>();
  if (!FPackage && FAssetsManager && !FPackageName.empty()) FPackage = FAssetsManager->GetPackage(FPackageName);
  return FPackage;
}

bool TQuorvelModel::ShowsPackage() { return !FPackageName.empty() || GetPackage(); }

void TQuorvelModel::ReloadFromPackage() {
  GetPackage();
  const std::string source = FSource.empty() ? FFailedSource : FSource;
  if (FAssetsManager && FPackage && !source.empty())
    SetSource(source);
  else if (!FPackage && !FPackageName.empty())
    Clear();
}

void TQuorvelModel::SetAssetsManager(TQuorvelAssetsManager* Value) {
  if (FAssetsManager && !Value) {
    const bool packaged = ShowsPackage();
    FAssetsManager = nullptr;
    FPackageName.clear();
    FPackage = nullptr;
    if (packaged) Clear();
    return;
  }
  if (Value != FAssetsManager) FPackage = nullptr;
  FAssetsManager = Value;
  ReloadFromPackage();
}

void TQuorvelModel::SetPackageName(const std::string& Value) {
  if (!FPackageName.empty() && Value.empty()) {
    FPackage = nullptr;
    FPackageName = Value;
    Clear();
    return;
  }
  FPackage = nullptr;
  FPackageName = Value;
  ReloadFromPackage();
}

void TQuorvelModel::DefineProperties(TFiler* Filer) {
  TQuorvelMesh::DefineProperties(Filer);
  Filer->DefineProperty(
      "TextureCache",
      [this](TReader* r) {
        if (!FTextureCache) FTextureCache.reset(New<TQuorvelBitmapCache>(this));
        r->ReadCollection(FTextureCache.get());
      },
      [this](TWriter* w) { w->WriteCollection(FTextureCache.get()); }, FTextureCache != nullptr);
  Filer->DefineBinaryProperty(
      "BinaryData",
      [this](TStream* s) {
        if (!FBinaryData) FBinaryData.reset(new TBytesStream());
        FBinaryData->SetSize(0);
        if (s->GetSize() > s->GetPosition()) FBinaryData->CopyFrom(s, s->GetSize() - s->GetPosition(), kCopyBufferSize);
        FBinaryData->SetPosition(0);
        LoadFromBinaryData();
      },
      [this](TStream* s) {
        FBinaryData->SetPosition(0);
        s->CopyFrom(FBinaryData.get(), FBinaryData->GetSize(), kCopyBufferSize);
        FBinaryData->SetPosition(0);
      },
      FBinaryData != nullptr);
  // After "BinaryData", whose reader clears the model.
  Filer->DefineProperty(
      "MaterialToAll", [this](TReader* r) { FMaterialToAll = FMaterialToAllRead = r->ReadBoolean(); },
      [](TWriter* w) { w->WriteBoolean(true); }, FMaterialToAll && GetMaterialSource());
}

// ---- interpolators and searches -----------------------------------------------------------------

void TQuorvelModel::AddInterpolator(const std::string& AName, TComponent* AInterpolator) {
  if (FInterpolators.count(AName))
    throw Exception(Format("interpolator %s already exists in %s", {AName, GetQualifiedName()}));
  auto [entry, added] = FInterpolators.emplace(AName, AInterpolator);
  // A freed interpolator is no longer handed out under its name.
  entry->second.OnFree([this, AName](TObject*) {
    if (auto it = FInterpolators.find(AName); it != FInterpolators.end() && !it->second) FInterpolators.erase(it);
  });
}

TComponent* TQuorvelModel::FindInterpolator(const std::string& AName) const {
  auto it = FInterpolators.find(AName);
  return it == FInterpolators.end() ? nullptr : it->second.get();
}

TComponent* TQuorvelModel::FindControlByDeepSearch(const std::string& AName) {
  if (auto* found = FindInterpolator(AName)) return found;
  return TQuorvelMesh::FindControlByDeepSearch(AName);
}

void TQuorvelModel::FindControlsByDeepSearch(const std::string& AName, std::map<TComponent*, bool>* AResult) {
  if (AName.empty()) return;
  if (!AResult) throw Exception("result list not assigned");
  if (auto* found = FindInterpolator(AName)) AResult->emplace(found, false);
  TQuorvelMesh::FindControlsByDeepSearch(AName, AResult);
}

// ---- definitions of interpolators and placeholder segments ---------------------------------------

TComponent* TQuorvelModel::FindInterpolatorByDef(TCustomDef* ADef) const {
  if (!ADef) return nullptr;
  for (const auto& [name, interpolator] : FInterpolators)
    if (auto* key = dynamic_cast<TPropertyKeyAnimation*>(interpolator.get()); key && key->GetDef() == ADef) return key;
  return nullptr;
}

TComponent* TQuorvelModel::FindControlByDefDeepSearch(TCustomDef* ADef) {
  if (TComponent* found = FindInterpolatorByDef(ADef)) return found;
  return TQuorvelMesh::FindControlByDefDeepSearch(ADef);
}

void TQuorvelModel::ResolvingSegment(const std::string& AId, TQuorvelTransform* AObj) {
  auto* segment = dynamic_cast<TQuorvelSegment*>(FindControlByDeepSearch(Format("%s_Seg", {AId})));
  if (!segment || !AObj) return;
  for (int i = segment->GetComponentCount() - 1; i >= 0; --i) {
    TComponent* component = segment->GetComponents(i);
    if (auto* control = dynamic_cast<TQuorvelControl*>(component)) {
      segment->MoveControlTo(control, AObj);
    } else {
      AObj->InsertComponent(component);
      if (auto* object = dynamic_cast<TFwObject*>(component)) object->SetParent(AObj);
    }
  }
  if (auto* parent = dynamic_cast<TQuorvelControl*>(segment->GetParent())) parent->RemoveControl(segment);
  Free(segment);
}

void TQuorvelModel::DebugOut(bool ACompHierarchy) {
  std::function<void(TComponent*, const std::string&)> components = [&](TComponent* c, const std::string& indent) {
    Log::d(Format("%s[%d]%s (%s)", {indent, int64_t(reinterpret_cast<intptr_t>(c)), c->GetName(), c->ClassName()}));
    for (int i = 0; i < c->GetComponentCount(); ++i) components(c->GetComponents(i), indent + "    ");
  };
  std::function<void(TFwObject*, const std::string&)> children = [&](TFwObject* o, const std::string& indent) {
    const int64_t address = int64_t(reinterpret_cast<intptr_t>(o));
    if (auto* c3 = dynamic_cast<TControl3D*>(o)) {
      const std::string text = Matrix3DToStr(c3->GetAbsoluteMatrix());
      Log::d(Format("%s[%d]%s (%s) [%s]", {indent, address, o->GetName(), o->ClassName(), text}));
    } else {
      Log::d(Format("%s[%d]%s (%s)", {indent, address, o->GetName(), o->ClassName()}));
    }
    for (int i = 0; i < o->GetChildrenCount(); ++i) children(o->GetChild(i), indent + "    ");
  };
  if (ACompHierarchy)
    components(this, "");
  else
    children(this, "");
}

namespace {

void InitModelUnit() { RegisterFwClasses({TQuorvelModel::StaticClass()}); }
void FinModelUnit() { UnRegisterClasses({TQuorvelModel::StaticClass()}); }
const TUnitRegistration ModelUnit{{"Quorvel.Model", {"Quorvel.Mesh"}, &InitModelUnit, &FinModelUnit}};

}  // namespace

}  // namespace quorvel
