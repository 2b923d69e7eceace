// Asset groups and their collection; the assets manager.
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/rtl/FileNamed.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsLayout.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {

using namespace assets_layout;

FW_CLASS_IMPL(TQuorvelAssetsGroupCollection, "Quorvel.AssetsManager")
FW_CLASS_NO_MEMBERS(TQuorvelAssetsGroupCollection)
FW_CLASS_IMPL(TQuorvelAssetsGroup, "Quorvel.AssetsManager")
void TQuorvelAssetsGroup::Register(ClassBuilder<TQuorvelAssetsGroup>& b) {
  // DisplayName and AssetClassName are published through their getters and setters. A stored
  // AssetClassName therefore reaches SetAssetClassName, and reading it may resolve the class from
  // the group's index in its package.
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("AssetClassName", &Self::GetAssetClassName, &Self::SetAssetClassName);
}
FW_CLASS_IMPL(TQuorvelAssetsPackageCollection, "Quorvel.AssetsManager")
FW_CLASS_NO_MEMBERS(TQuorvelAssetsPackageCollection)
FW_CLASS_IMPL(TQuorvelAssetsManager, "Quorvel.AssetsManager")
void TQuorvelAssetsManager::Register(ClassBuilder<TQuorvelAssetsManager>& b) {
  b.Prop("LOD", &Self::GetLOD, &Self::SetLOD).Prop("Packages", &Self::GetPackages, &Self::SetPackages);
}

// ---------------------------------------------------------------------------------------
// TQuorvelAssetsGroupCollection

TQuorvelAssetsGroupCollection::TQuorvelAssetsGroupCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TQuorvelAssetsGroup::StaticClass()) {}

// Resolves the owning package by walking owners. A group collection owned by a package answers
// directly. One owned by an asset (a sub-group collection) asks that asset's group, which recurses
// upward through nested sub-groups. A null owner, an asset without a group or any other owner
// class throws, unlike FindPackage.
TQuorvelAssetsPackage* TQuorvelAssetsGroupCollection::GetPackage() const {
  TPersistent* owner = GetOwner();
  if (!owner) throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  if (auto* package = dynamic_cast<TQuorvelAssetsPackage*>(owner)) return package;
  if (auto* asset = dynamic_cast<TQuorvelAsset*>(owner)) {
    if (!asset->GetGroup()) throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    return asset->GetGroup()->GetPackage();
  }
  throw Exception(
      Format("Unexpected group collection owner. Only package or asset allowed, but %s found", {owner->ClassName()}));
}

// Makes the same walk as GetPackage but gives null instead of throwing: on a null owner, an owner
// that is neither package nor asset, an asset without a group, or a group outside a group
// collection. Example: a sub-group of model asset M, listed in group G of package P, resolves M,
// then G's collection, then P.
TQuorvelAssetsPackage* TQuorvelAssetsGroupCollection::FindPackage() const noexcept {
  TPersistent* owner = GetOwner();
  if (auto* package = dynamic_cast<TQuorvelAssetsPackage*>(owner)) return package;
  auto* asset = dynamic_cast<TQuorvelAsset*>(owner);
  TQuorvelAssetsGroup* group = asset ? asset->GetGroup() : nullptr;
  auto* above = group ? dynamic_cast<TQuorvelAssetsGroupCollection*>(group->GetCollection()) : nullptr;
  return above ? above->FindPackage() : nullptr;
}

TQuorvelAssetsGroup* TQuorvelAssetsGroupCollection::Group(int32_t AIdx) const {
  return Items<TQuorvelAssetsGroup>(AIdx);
}

// ---------------------------------------------------------------------------------------
// TQuorvelAssetsGroup

TQuorvelAssetsGroup::TQuorvelAssetsGroup(TCollection* ACollection) : TCollectionItem(ACollection) {}

// FAssets is swapped out empty first, so frees that reach back into this group find no list to
// change. Each asset loses its holder before it is freed. A model that owns this group drops its
// reference to the asset while the asset still exists.
TQuorvelAssetsGroup::~TQuorvelAssetsGroup() {
  // Each asset's free takes it out of the list.
  for (TQuorvelAsset* asset : std::exchange(FAssets, {})) {
    asset->FHolder = nullptr;
    if (auto* model = dynamic_cast<TQuorvelModelAsset*>(FOwnerAsset.get())) model->ReleaseTextureAsset(asset);
    FreeQuietly(asset, "package asset");
  }
}

// Clear(false) runs before the base step, so handlers hear of the group clear and of each asset's
// removal. Archive entries are kept.
void TQuorvelAssetsGroup::BeforeDestruction() {
  Quietly("asset group: clearing", [&] { Clear(false); });
  TCollectionItem::BeforeDestruction();
}

// The class is set only after New returns, so handlers that run while the group is added see it
// with no asset class yet.
TQuorvelAssetsGroup* TQuorvelAssetsGroup::CreateForAsset(TCollection* ACollection, const TQuorvelAssetClass* AClass) {
  auto* group = New<TQuorvelAssetsGroup>(ACollection);
  if (group) group->Initialize(AClass);  // null: a handler of its adding freed it
  return group;
}

void TQuorvelAssetsGroup::Initialize(const TQuorvelAssetClass* AClass) { FAssetClass = AClass; }

// Lazily resolves an unset class from the group's position among its package's groups. Indices 0
// to 9 pick Kinds()[index] and cache it in FAssetClass. Any other index, including -1 when no
// package is found, returns the base asset class name without caching, so a later call may still
// resolve. Example: group index 2 caches Kinds()[2].
std::string TQuorvelAssetsGroup::GetAssetClassName() const {
  if (!FAssetClass) {
    const int32_t index = GetGroupIndex();
    if (index < 0 || index > 9) return TQuorvelAsset::StaticClass()->ClassName();
    FAssetClass = TQuorvelAssetClass::Kinds()[size_t(index)];
  }
  return FAssetClass->ClassName();
}

// An unknown name falls back to the base asset class. A known class that does not inherit from the
// asset class leaves FAssetClass unchanged.
void TQuorvelAssetsGroup::SetAssetClassName(const std::string& AValue) {
  const TClass* cls = GetClass(AValue);
  if (!cls)
    FAssetClass = TQuorvelAsset::StaticMeta();
  else if (cls->InheritsFrom(TQuorvelAsset::StaticClass()))
    FAssetClass = cls->MetaAs<TQuorvelAssetClass>();
}

// Gives null when the group sits outside a group collection. Otherwise it returns the collection's
// GetPackage, which throws on a broken owner chain.
TQuorvelAssetsPackage* TQuorvelAssetsGroup::GetPackage() const {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  return groups ? groups->GetPackage() : nullptr;
}

// Gives -1 when no package is found. Otherwise it returns the package's index for this group's
// FDescr, the index GetAssetClassName maps through Kinds().
int32_t TQuorvelAssetsGroup::GetGroupIndex() const {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  return package ? package->GetGroupIndex(FDescr) : -1;
}

// A top-level group's path is its FDescr alone. A sub-group's path is nested under its owner
// asset's archive path: owner path "Models/X" and FDescr "Textures" give "Models/X/Textures".
std::string TQuorvelAssetsGroup::GetArchivePath() const {
  return GroupPath(FOwnerAsset ? FOwnerAsset->GetArchivePath() : std::string(), FDescr);
}

std::string TQuorvelAssetsGroup::GetDescriptorPath(std::string_view APath) {
  return DescriptorEntry(APath, GroupDescriptorName);
}

// Gives null unless the package is found and has a manager, so CheckStorable checks nothing for a
// package outside any manager.
TQuorvelArchiveReference* TQuorvelAssetsGroup::StoreArchive() const {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  return package && package->GetManager() ? package->GetArchive() : nullptr;
}

// Without a package every change is allowed. With one, the package's handlers decide, and the
// answer turns false if they freed this group, so callers stop before touching it.
bool TQuorvelAssetsGroup::ModifyBefore(TQuorvelPackageEvent AEvent, TObject* AItem) const {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  if (!package) return true;
  const TWatched<TQuorvelAssetsGroup> self(const_cast<TQuorvelAssetsGroup*>(this));
  // A group whose own free runs further out outlives its package and collection.
  return package->DoModifyBefore(AEvent, AItem) && self;
}

// Mirrors ModifyBefore for the after-event: true with no package, false when the handlers freed
// the group.
bool TQuorvelAssetsGroup::ModifyAfter(TQuorvelPackageEvent AEvent, TObject* AItem) const {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  if (!package) return true;
  const TWatched<TQuorvelAssetsGroup> self(const_cast<TQuorvelAssetsGroup*>(this));
  // A group whose own free runs further out outlives its package and collection.
  return package->DoModifyAfter(AEvent, AItem) && self;
}

// Indices that are negative or not below Count() return null instead of indexing FAssets.
TQuorvelAsset* TQuorvelAssetsGroup::GetAsset(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  return FAssets[size_t(AIndex)];
}

namespace assets_detail {
// A shared counter whose value IndexAssets records. Once the counter differs from the recorded
// epoch, the cached maps are rebuilt.
extern std::atomic<uint64_t> GListedIdChanges;
}  // namespace assets_detail

// Rebuilds FById and FByName from FAssets only when the cache was invalidated or the counter moved
// since the last build. FByName is keyed by the filename's name part. Callers must hold FByIdLock,
// as FindAssetById and FindAssetByFilename do. Listed and Unlisted keep a valid cache current
// between builds.
void TQuorvelAssetsGroup::IndexAssets() const {
  const uint64_t epoch = assets_detail::GListedIdChanges.load(std::memory_order_relaxed);
  if (FByIdValid && FByIdEpoch == epoch) return;
  FById.clear();
  FByName.clear();
  for (TQuorvelAsset* asset : FAssets) {
    FById.emplace(asset->GetId(), asset);
    FByName.emplace(FileNamePart(asset->GetFilename()), asset);
  }
  FByIdEpoch = epoch;
  FByIdValid = true;
}

// An id with no entry gives null, and a single entry answers from the map. With several entries
// the lock is dropped and FAssets is scanned. The answer is then the earliest in list order rather
// than whichever entry the multimap holds first.
TQuorvelAsset* TQuorvelAssetsGroup::FindAssetById(const TGUID& AId) const {
  std::unique_lock lock(FByIdLock);
  IndexAssets();
  const auto [first, last] = FById.equal_range(AId);
  if (first == last) return nullptr;
  if (std::next(first) == last) return first->second;
  lock.unlock();
  // Ids given after listing may repeat one: the first listed answers.
  for (TQuorvelAsset* asset : FAssets)
    if (asset->GetId() == AId) return asset;
  return nullptr;
}

// Appends in list order, which the duplicate scans rely on, and marks the asset as held by this
// group. The maps are extended only while valid. An invalid cache is rebuilt whole at the next
// lookup anyway.
void TQuorvelAssetsGroup::Listed(TQuorvelAsset* AAsset) {
  FAssets.push_back(AAsset);
  AAsset->FHolder = this;
  ++AAsset->FListings;
  const std::lock_guard lock(FByIdLock);
  if (!FByIdValid) return;
  FById.emplace(AAsset->GetId(), AAsset);
  FByName.emplace(FileNamePart(AAsset->GetFilename()), AAsset);
}

// Leaves FAssets to the caller; RemoveLast pops before calling. One entry for this exact asset is
// erased from each map. If either is missing, as when the id or filename changed after listing so
// the key differs, the whole cache is invalidated for a rebuild.
void TQuorvelAssetsGroup::Unlisted(TQuorvelAsset* AAsset) noexcept {
  AAsset->FHolder = nullptr;
  --AAsset->FListings;
  const std::lock_guard lock(FByIdLock);
  if (!FByIdValid) return;
  bool byId = false, byName = false;
  for (auto [at, end] = FById.equal_range(AAsset->GetId()); at != end; ++at)
    if (at->second == AAsset) {
      FById.erase(at);
      byId = true;
      break;
    }
  for (auto [at, end] = FByName.equal_range(FileNamePart(AAsset->GetFilename())); at != end; ++at)
    if (at->second == AAsset) {
      FByName.erase(at);
      byName = true;
      break;
    }
  if (!byId || !byName) FByIdValid = false;
}

// Strict mode matches the whole filename and loose mode only its name part; the map is keyed by
// name part either way. A single keyed hit answers, but in strict mode only if its full filename
// matches, else null with no scan. Example: a loose lookup of "in/wood.png" seeks "wood.png" and
// may return an asset stored as "old/wood.png".
TQuorvelAsset* TQuorvelAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const {
  const std::string name = AStrictFilename ? AFilename : FileNamePart(AFilename);
  {
    // Every match has the name part looked for: one such asset answers at once, none is none.
    std::unique_lock lock(FByIdLock);
    IndexAssets();
    const auto [first, last] = FByName.equal_range(FileNamePart(name));
    if (first == last) return nullptr;
    if (std::next(first) == last) {
      TQuorvelAsset* asset = first->second;
      return !AStrictFilename || asset->GetFilename() == name ? asset : nullptr;
    }
  }
  // Several: the first listed answers.
  for (TQuorvelAsset* asset : FAssets) {
    if (asset->GetFilename() == name) return asset;
    if (!AStrictFilename && FileNamePart(asset->GetFilename()) == name) return asset;
  }
  return nullptr;
}

// With no archive there is nothing to check. Otherwise the archive's CheckWritable gets its say
// before any change is made.
void TQuorvelAssetsGroup::CheckStorable() const {
  if (TQuorvelArchiveReference* archive = StoreArchive()) archive->CheckWritable();
}

// An asset already listed under this filename is returned without importing. Otherwise the import
// runs inside a TImportScope, so if it throws, assets it added to this group are removed again. A
// bitmap failure gets the filename attached before rethrowing. Null results when the class is
// unset, the handlers veto, the import yields nothing or the group was freed meanwhile. The
// after-event's answer is not checked.
TQuorvelAsset* TQuorvelAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
  if (TQuorvelAsset* found = FindAssetByFilename(AFilename, AStrictFilename)) return found;
  if (!FAssetClass) return nullptr;
  CheckStorable();
  TImportScope scope(this);
  if (!ModifyBefore(TQuorvelPackageEvent::AssetAdd, nullptr)) return nullptr;
  TAssetImportFlags flags;
  if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
  // The import runs handlers, which may free this group.
  const TWatched<TQuorvelAssetsGroup> self(this);
  TQuorvelAsset* imported = nullptr;
  try {
    imported = FAssetClass->ImportFromFile(this, AFilename, flags);
  } catch (EBitmapLoadingFailed& e) {
    NameTheFile(e, AFilename);
    throw;
  }
  const TWatched<TQuorvelAsset> asset(imported);
  if (!asset || !self) return nullptr;
  ModifyAfter(TQuorvelPackageEvent::AssetAdd, asset);
  return asset;
}

// Works like GetAssetFromFile, but the asset is created here and held by TOwned until ImportAsset
// has listed it. A failed or abandoned import therefore frees it. Texture classes import with the
// Cached flag.
TQuorvelAsset* TQuorvelAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream,
                                                       bool AStrictFilename) {
  if (TQuorvelAsset* found = FindAssetByFilename(AFilename, AStrictFilename)) return found;
  if (!FAssetClass) return nullptr;
  CheckStorable();
  TImportScope scope(this);
  if (!ModifyBefore(TQuorvelPackageEvent::AssetAdd, nullptr)) return nullptr;
  TAssetImportFlags flags;
  if (FAssetClass->InheritsFrom(TQuorvelTextureAsset::StaticClass())) flags.Include(TAssetImportFlag::Cached);
  if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
  TOwned<TQuorvelAsset> asset(FAssetClass->CreateAs<TQuorvelAsset>(this));
  if (!ImportAsset(asset.get(), AFilename, AStream, flags)) return nullptr;
  const TWatched<TQuorvelAsset> result(asset.release());
  ModifyAfter(TQuorvelPackageEvent::AssetAdd, result);
  return result;
}

// The class must match exactly; a subclass of the group's class is rejected with an exception. An
// id already present is logged and refused with false rather than thrown. The asset is watched
// because the before-handlers may free it.
bool TQuorvelAssetsGroup::AddAsset(TQuorvelAsset* AAsset) {
  if (!AAsset) return false;
  if (AAsset->ClassType() != FAssetClass)
    throw EQuorvelAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                         {FAssetClass ? FAssetClass->QualifiedClassName() : std::string(),
                                          AAsset->QualifiedClassName()}));
  if (FindAssetById(AAsset->GetId())) {
    // A note, not a fault: loading a model from a package brings its textures along first.
    Log::Verbose(Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                        "asset (maybe a texture autoloaded by a model)",
                        {AAsset->GetFilename(), FDescr}));
    return false;
  }
  const TWatched<TQuorvelAsset> asset(AAsset);
  if (!ModifyBefore(TQuorvelPackageEvent::AssetAdd, AAsset) || !asset) return false;
  InsertAsset(AAsset);
  ModifyAfter(TQuorvelPackageEvent::AssetAdd, AAsset);
  return true;
}

// Loose mode keeps only the name part, so "art/wood.png" becomes "wood.png". Filenames are not
// checked for duplicates; only InsertAsset's id check applies. TOwned frees the asset if
// InsertAsset throws.
TQuorvelAsset* TQuorvelAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName) {
  if (!FAssetClass) return nullptr;
  CheckStorable();  // the readers' road into the package
  if (!ModifyBefore(TQuorvelPackageEvent::AssetAdd, nullptr)) return nullptr;
  TOwned<TQuorvelAsset> asset(FAssetClass->CreateAs<TQuorvelAsset>(this));
  asset->FFilename = AStrictFileName ? AFileName : FileNamePart(AFileName);
  InsertAsset(asset.get());
  const TWatched<TQuorvelAsset> result(asset.release());
  ModifyAfter(TQuorvelPackageEvent::AssetAdd, result);
  return result;
}

// The id is checked before the handlers run and again by InsertAsset afterwards, since a handler
// may list an asset with the same id in between.
TQuorvelAsset* TQuorvelAssetsGroup::AddEmptyAsset(const TGUID& AId) {
  if (!FAssetClass) return nullptr;
  if (FindAssetById(AId)) throw EDuplicateKey("Duplicates not allowed");
  if (!ModifyBefore(TQuorvelPackageEvent::AssetAdd, nullptr)) return nullptr;
  TOwned<TQuorvelAsset> asset(FAssetClass->CreateAs<TQuorvelAsset>(this));
  asset->SetId(AId);
  InsertAsset(asset.get());
  const TWatched<TQuorvelAsset> result(asset.release());
  ModifyAfter(TQuorvelPackageEvent::AssetAdd, result);
  return result;
}

// AddAsset, both AddEmptyAsset overloads and ImportAsset list through here, so each of them
// refuses an id that is already listed at insertion time.
void TQuorvelAssetsGroup::InsertAsset(TQuorvelAsset* AAsset) {
  if (FindAssetById(AAsset->GetId())) throw EDuplicateKey("Duplicates not allowed");
  Listed(AAsset);
}

// leave undoes what the import stored. While the group lives, the asset leaves the package through
// it. If the group is gone but the package lives, the asset's entries are dropped by a path built
// from the group path captured before the import and the asset's id. A group freed without an
// exception gives false; an exception is rethrown after undoing.
bool TQuorvelAssetsGroup::ImportAsset(TQuorvelAsset* AAsset, const std::string& AFilename, TStream* AStream,
                                      const TAssetImportFlags& AFlags) {
  // The import runs the package's handlers, which may free this group (the package and
  // its archive may stay): what the asset stored is then found by the path it had.
  const TWatched<TQuorvelAssetsGroup> self(this);
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  const TWatched<TQuorvelAssetsPackage> package(groups ? groups->FindPackage() : nullptr);
  const std::string path = GetArchivePath();
  auto leave = [&] {
    Quietly("assets group: undoing a failed import", [&] {
      if (self) {
        AAsset->LeavePackage(this);
      } else if (package) {
        std::vector<std::string> entries;
        AAsset->AppendArchiveEntries(entries, AssetPath(path, AAsset->GetId()));
        package->DropEntries(std::move(entries));
      }
    });
  };
  try {
    AAsset->ImportFromStream(AFilename, AStream, AFlags);
    if (!self) {
      leave();
      return false;
    }
    InsertAsset(AAsset);
  } catch (...) {
    leave();
    throw;
  }
  return true;
}

// Removes FAssets.back(), which must exist. The texture and sub-group flags are read before any
// handler runs. If a handler freed the asset, it is erased from the list, the index is invalidated
// and the handler's answer returned. If a handler already took it out, the result is true.
// Otherwise the asset is popped, unlisted, released from model definitions and freed, and the
// after-event decides. FRemoving is decremented only if the group survives.
bool TQuorvelAssetsGroup::RemoveLast() {
  TQuorvelAsset* asset = FAssets.back();
  const bool texture = dynamic_cast<TQuorvelTextureAsset*>(asset) != nullptr;
  const bool sub = FOwnerAsset != nullptr;
  // A model asset's definition may point at the textures of its sub-groups, and the
  // definitions of the package's models at the textures of the package's own groups.
  // Only the asset's address is used: a handler may have freed it. The package is found
  // after the handlers, which may have freed the one the group had (also while a group
  // whose own free runs further out clears).
  auto release = [&] {
    auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
    // Only a top-level group's textures are looked for across the package's models. A sub-group
    // owned by a non-model asset releases nothing.
    TQuorvelAssetsPackage* package = !sub && texture && groups ? groups->FindPackage() : nullptr;
    if (auto* model = dynamic_cast<TQuorvelModelAsset*>(FOwnerAsset.get())) {
      model->ReleaseTextureAsset(asset);
    } else if (package) {
      for (int32_t g = 0; g < package->GroupCount(); ++g)
        for (TQuorvelAsset* other : package->GetGroups()->Group(g)->Assets())
          if (auto* holder = dynamic_cast<TQuorvelModelAsset*>(other)) holder->ReleaseTextureAsset(asset);
    }
  };
  const TWatched<TQuorvelAssetsGroup> self(this);
  const TWatched<TQuorvelAsset> alive(asset);
  ++FRemoving;
  auto removing = Finally([&] {
    if (self) --FRemoving;
  });
  // go is taken before checking self: a handler that freed the group ends the call with false
  // whatever it answered.
  const bool go = ModifyBefore(TQuorvelPackageEvent::AssetRemove, asset);
  if (!self) return false;
  if (!alive) {
    // The handler freed it: it leaves the list and the definitions that named it, once.
    std::erase(FAssets, asset);
    {
      const std::lock_guard lock(FByIdLock);
      FByIdValid = false;  // its id is gone with it
    }
    release();
    return go;
  }
  if (!go) return false;
  // The handler may have taken the asset out already.
  if (FAssets.empty() || FAssets.back() != asset) return true;
  FAssets.pop_back();
  Unlisted(asset);
  release();
  Free(asset);
  return self && ModifyAfter(TQuorvelPackageEvent::AssetRemove, nullptr);
}

// Removes from the back, one asset per handler round. It stops at the first removal that fails,
// leaving the rest listed and skipping the after-event.
bool TQuorvelAssetsGroup::RemoveAll() {
  if (!ModifyBefore(TQuorvelPackageEvent::AssetClear, this)) return false;
  while (!FAssets.empty())
    if (!RemoveLast()) return false;
  return ModifyAfter(TQuorvelPackageEvent::AssetClear, this);
}

// Records the asset count and the number of exceptions in flight, so the destructor can tell an
// unwinding import from a normal exit.
TQuorvelAssetsGroup::TImportScope::TImportScope(TQuorvelAssetsGroup* AGroup) noexcept
    : FGroup(AGroup), FCount(AGroup ? AGroup->FAssets.size() : 0), FExceptions(std::uncaught_exceptions()) {}

// Acts only when more exceptions are in flight than at construction, that is, when the scope is
// left by a throw. It then removes assets past the recorded count, from the back. Each asset's
// entries are collected before RemoveLast, which may free it. They are dropped only if the asset
// is gone, the package survives and no listed asset shares its id. A failed RemoveLast or a freed
// group ends the undo.
TQuorvelAssetsGroup::TImportScope::~TImportScope() {
  // A group a handler freed meanwhile took its assets along.
  if (!FGroup || std::uncaught_exceptions() <= FExceptions) return;
  Quietly("assets group: undoing a failed import", [&] {
    const TWatched<TQuorvelAssetsGroup>& group = FGroup;
    while (group && FGroup->FAssets.size() > FCount) {
      // RemoveLast keeps the archive's entries (as a clear that keeps them needs): what the
      // import stored goes here, unless the asset outlived its removal or its id is listed again.
      TQuorvelAsset* asset = FGroup->FAssets.back();
      const TWatched<TQuorvelAsset> alive(asset);
      const TGUID id = asset->GetId();
      std::vector<std::string> entries;
      asset->AppendArchiveEntries(entries, asset->GetArchivePath());
      auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(FGroup->GetCollection());
      const TWatched<TQuorvelAssetsPackage> package(groups ? groups->FindPackage() : nullptr);
      const bool removed = FGroup->RemoveLast();
      if (!alive && package && !(group && group->FindAssetById(id))) package->DropEntries(std::move(entries));
      if (!removed) return;
    }
  });
}

// With ADeleteInArchive and an archive, each asset's stored data is deleted first inside one
// update session. Sub-groups are cleared recursively with deletion and the sub-group collection
// emptied. Then the asset's descriptor and data entries are deleted, and finally the group's own
// descriptor. The list itself is emptied afterwards by RemoveAll, so removal events fire per
// asset; without deletion only that part runs.
void TQuorvelAssetsGroup::Clear(bool ADeleteInArchive) {
  if (!ModifyBefore(TQuorvelPackageEvent::GroupClear, this)) return;
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  const TWatched<TQuorvelAssetsGroup> self(this);
  if (ADeleteInArchive && package && package->HasArchive()) {
    TQuorvelArchiveReference* archive = package->GetArchive();
    const TWatched<TQuorvelArchiveReference> open(archive);
    InUpdateSession(archive, [&] {
      // The sub-groups' clearing and freeing run the package's handlers, which may free any
      // asset, sub-group, this group, the package or its archive: the walk goes over what the
      // group held when it began and skips what went.
      const std::vector<TWatched<TQuorvelAsset>> assets(FAssets.begin(), FAssets.end());
      for (const TWatched<TQuorvelAsset>& asset : assets) {
        // An asset gone, or moved to another group, keeps what it stores.
        auto held = [&] { return self && open && asset && asset->GetGroup() == this; };
        if (!held()) continue;
        std::vector<TWatched<TQuorvelAssetsGroup>> subs;
        for (int32_t i = 0; i < asset->SubGroupCount(); ++i) subs.emplace_back(asset->GetSubGroup(i));
        for (const TWatched<TQuorvelAssetsGroup>& sub : subs)
          if (sub && held()) sub->Clear(true);
        if (!held()) continue;
        asset->GetSubGroups()->Clear();
        if (!held()) continue;
        archive->DeleteFile(TQuorvelAsset::GetDescriptorPath(asset->GetArchivePath()));
        archive->DeleteFile(DataEntry(asset->GetArchivePath(), asset->GetFilename()));
      }
      if (self && open) archive->DeleteFile(GetDescriptorPath(GetArchivePath()));
    });
  }
  if (self && RemoveAll()) ModifyAfter(TQuorvelPackageEvent::GroupClear, this);
}

// Copies the description, owner asset and class from another group, but not its assets. This
// group's own assets are all removed, and the after-event fires only if that succeeded. Other
// sources go to the base Assign.
void TQuorvelAssetsGroup::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TQuorvelAssetsGroup*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  const TWatched<TQuorvelAssetsGroup> from(source);
  if (!ModifyBefore(TQuorvelPackageEvent::GroupAssign, this) || !from) return;
  FDescr = source->FDescr;
  FOwnerAsset = source->FOwnerAsset;
  FAssetClass = source->FAssetClass;
  if (RemoveAll()) ModifyAfter(TQuorvelPackageEvent::GroupAssign, this);
}

// The caller owns the returned object. The class is written only when known; LoadFromArchive
// creates no group from a descriptor without it.
TJSONObject* TQuorvelAssetsGroup::ToJSON() const {
  auto obj = std::make_unique<TJSONObject>();
  obj->AddPair("Id", int32_t(GetID()));
  obj->AddPair("Descr", FDescr);
  obj->AddPair("Version", "1.3");
  if (FAssetClass) obj->AddPair("AssetClass", FAssetClass->QualifiedClassName());
  return obj.release();
}

// Id must be present but its value is not read; only Descr is taken. The asset class comes from
// LoadFromArchive, not from here.
void TQuorvelAssetsGroup::FromJSON(const TJSONObject* AValue) {
  if (!AValue || !AValue->GetValue("Id"))
    throw EQuorvelAssetsException("failed to read group from json - missing \"Id\" field");
  if (const TJSONValue* descr = AValue->GetValue("Descr")) FDescr = descr->Value();
}

// The group descriptor is written first, then each asset is stored under the group path.
void TQuorvelAssetsGroup::StoreToArchive(TQuorvelArchiveReference* AArchive) {
  if (!AArchive) return;
  const std::string path = GetArchivePath();
  std::unique_ptr<TJSONObject> json(ToJSON());
  WriteDescriptor(AArchive, GetDescriptorPath(path), json.get());
  // A copy: storing never changes the group, but a loop over a copy cannot be broken by it.
  const std::vector<TQuorvelAsset*> assets = FAssets;
  for (TQuorvelAsset* asset : assets) asset->StoreToArchive(AArchive, path);
}

// Only the group descriptor is read here. Null results with no archive, no descriptor, or a
// missing, unknown or non-asset class.
TQuorvelAssetsGroup* TQuorvelAssetsGroup::LoadFromArchive(TCollection* ACollection, TQuorvelArchiveReference* AArchive,
                                                          const std::string& APath) {
  if (!AArchive) return nullptr;
  std::unique_ptr<TJSONObject> json(ReadDescriptor(AArchive, GetDescriptorPath(APath)));
  if (!json) return nullptr;
  const TJSONValue* name = json->GetValue("AssetClass");
  const TClass* cls = name ? GetClass(name->Value()) : nullptr;
  // A class that is no asset creates nothing.
  if (!cls || !cls->InheritsFrom(TQuorvelAsset::StaticClass())) return nullptr;
  TQuorvelAssetsGroup* group = CreateForAsset(ACollection, cls->MetaAs<TQuorvelAssetClass>());
  if (group) group->FromJSON(json.get());
  return group;
}

// Estimates the size as the group object plus 16 per asset plus each asset's own size. Two assets
// of 100 add 232.
int64_t TQuorvelAssetsGroup::GetSize() const {
  int64_t size = int64_t(sizeof(*this));
  for (TQuorvelAsset* asset : FAssets) size += 16 + asset->GetSize();
  return size;
}

// Each nesting level doubles the indent, so indent "  " gives assets "    ". An empty indent stays
// empty at every level.
std::string TQuorvelAssetsGroup::Log(const std::string& AIndent) const {
  std::string text = Format("%s%s (%s)\r\n", {AIndent, FDescr, GetAssetClassName()});
  for (TQuorvelAsset* asset : FAssets) text += asset->Log(AIndent + AIndent);
  return text;
}

// ---------------------------------------------------------------------------------------
// TQuorvelAssetsPackageCollection

TQuorvelAssetsPackageCollection::TQuorvelAssetsPackageCollection(TQuorvelAssetsManager* AOwner)
    : TOwnedCollection(AOwner, TQuorvelAssetsPackage::StaticClass()) {}

// Gives null when the collection's owner is not a manager.
TQuorvelAssetsManager* TQuorvelAssetsPackageCollection::GetManager() const {
  return dynamic_cast<TQuorvelAssetsManager*>(GetOwner());
}

// ---------------------------------------------------------------------------------------
// TQuorvelAssetsManager

TQuorvelAssetsManager::TQuorvelAssetsManager(TComponent* AOwner)
    : TComponent(AOwner),
      FArchiveReferences(New<TQuorvelArchiveReferences>(this)),
      FPackages(New<TQuorvelAssetsPackageCollection>(this)) {}

// Packages are freed before the archive registry. Ownership is released from each member before it
// is freed.
TQuorvelAssetsManager::~TQuorvelAssetsManager() {
  FreeQuietly(FPackages.release(), "assets manager packages");
  FreeQuietly(FArchiveReferences.release(), "assets manager archives");
}

void TQuorvelAssetsManager::BeforeDestruction() {
  // Models that show a package's definitions hear of the removal while those still exist;
  // then the packages go, each giving its archive back before the registry goes.
  TComponent::BeforeDestruction();
  Quietly("assets manager: clearing packages", [&] { ClearPackages(); });
}

// Copies into the existing collection; FPackages itself is not replaced.
void TQuorvelAssetsManager::SetPackages(TQuorvelAssetsPackageCollection* AValue) { FPackages->Assign(AValue); }

int32_t TQuorvelAssetsManager::PackageCount() const { return FPackages ? FPackages->Count() : 0; }

// Gives null without a collection or when a handler freed the new item. The display name is set
// before Initialize runs.
TQuorvelAssetsPackage* TQuorvelAssetsManager::AddEmptyPackage(const std::string& ADescr) {
  if (!FPackages) return nullptr;
  auto* package = FPackages->AddItem<TQuorvelAssetsPackage>();
  if (!package) return nullptr;  // a handler of its adding freed it
  package->SetDisplayName(ADescr);
  package->Initialize();
  return package;
}

// Scans linearly: the first package with the GUID wins, and -1 means none.
int32_t TQuorvelAssetsManager::GetPackageIndex(const TGUID& AGUID) const {
  for (int32_t i = 0; i < PackageCount(); ++i)
    if (GetPackage(i)->GetGUID() == AGUID) return i;
  return -1;
}

// Display names may repeat; the first match wins.
int32_t TQuorvelAssetsManager::GetPackageIndex(const std::string& ADescr) const {
  for (int32_t i = 0; i < PackageCount(); ++i)
    if (GetPackage(i)->GetDisplayName() == ADescr) return i;
  return -1;
}

TQuorvelAssetsPackage* TQuorvelAssetsManager::GetPackage(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= PackageCount()) return nullptr;
  return FPackages->Items<TQuorvelAssetsPackage>(AIndex);
}

// A missing GUID gives index -1, which GetPackage's range check turns into null.
TQuorvelAssetsPackage* TQuorvelAssetsManager::GetPackage(const TGUID& AGUID) const { return GetPackage(GetPackageIndex(AGUID)); }

TQuorvelAssetsPackage* TQuorvelAssetsManager::GetPackage(const std::string& ADescr) const {
  return GetPackage(GetPackageIndex(ADescr));
}

void TQuorvelAssetsManager::RemovePackage(const TGUID& AGUID) { Free(GetPackage(AGUID)); }
void TQuorvelAssetsManager::RemovePackage(const std::string& ADescr) { Free(GetPackage(ADescr)); }

void TQuorvelAssetsManager::ClearPackages() {
  if (FPackages) FPackages->Clear();
}

void TQuorvelAssetsManager::Refresh() {
  for (int32_t i = 0; i < PackageCount(); ++i) GetPackage(i)->Refresh();
}

// The package is named after the file's name part, so "C:/data/base.pak" gives "base.pak". The
// package is freed again if loading throws.
TQuorvelAssetsPackage* TQuorvelAssetsManager::LoadPackageFromFile(const std::string& AFilename) {
  // A file that cannot be opened adds no package: a form written afterwards would name a file
  // no reader can open.
  const TWatched<TQuorvelAssetsPackage> package(AddEmptyPackage(FileNamePart(AFilename)));
  if (!package) return nullptr;
  try {
    package->LoadFromFile(AFilename);
  } catch (...) {
    FreeQuietly(package.get(), "assets manager: a package that failed to open");
    throw;
  }
  return package;
}

// Gives zero without a collection. Otherwise it sums the manager and collection object sizes plus
// each package's size.
int64_t TQuorvelAssetsManager::GetSize() const {
  if (!FPackages) return 0;
  int64_t size = int64_t(sizeof(*this)) + int64_t(sizeof(TQuorvelAssetsPackageCollection));
  for (int32_t i = 0; i < PackageCount(); ++i) size += GetPackage(i)->GetSize();
  return size;
}

}  // namespace quorvel
