// Asset packages: groups, archive, loading and saving, asset lookups.
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/StoredProperties.h"
#include "framework/io/Stream.h"
#include "framework/rtl/FileNamed.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsLayout.h"
#include "lib/formats/assets/AssetsListeners.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {

using namespace assets_layout;

// Each property below is bound to a getter and setter pair; OnModify and OnModifyAfter use the
// same pair, so setting either one replaces the single after-handler.
FW_CLASS_IMPL(TQuorvelAssetsPackage, "Quorvel.AssetsManager")
void TQuorvelAssetsPackage::Register(ClassBuilder<TQuorvelAssetsPackage>& b) {
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("Groups", &Self::GetGroups, &Self::SetGroups)
      .Prop("Filename", &Self::GetFilename, &Self::SetFilename)
      .Prop("OnModifyBefore", &Self::GetOnModifyBefore, &Self::SetOnModifyBefore)
      .Prop("OnModifyAfter", &Self::GetOnModifyAfter, &Self::SetOnModifyAfter)
      .Prop("OnModify", &Self::GetOnModifyAfter, &Self::SetOnModifyAfter);
  // A second name of OnModifyAfter: the form keeps the handler under that one.
  SetPropertyNotStored(&b.Class(), "OnModify");
}

namespace {

// The built-in groups by index, and the other name each index accepts.
constexpr const char* GroupNames[10] = {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC",
                                        "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
// Indices 2, 3, 4, 6 and 9 have the same text in both arrays, so only one name is accepted for
// those built-in groups.
constexpr const char* GroupAltNames[10] = {"MODELS", "TEXTURES", "AUDIO", "VIDEO", "MISC",
                                           "DIALOGUES", "INVENTORY", "SCRIPTS", "PREFABS", "SKILLS"};

// A package file lists its groups in the order they were first written, not by index: the
// built-in groups go back to their indices, which the loaders and GetGroup address them by;
// other groups follow in the file's order.
void PlaceBuiltInGroups(TQuorvelAssetsGroupCollection* AGroups) {
  // A missing collection leaves nothing to reorder.
  if (!AGroups) return;
  // Place is the next slot a built-in group moves into. It only advances when a group is found, so
  // a missing built-in group lets later ones take lower slots.
  int32_t place = 0;
  for (int32_t idx = 0; idx < 10; ++idx)
    for (int32_t i = place; i < AGroups->Count(); ++i) {
      const std::string& descr = AGroups->Group(i)->GetDescr();
      if (descr != GroupNames[idx] && descr != GroupAltNames[idx]) continue;
      // Example: the file order [SCRIPTS, TEXTURE, MODEL] becomes [MODEL, SCRIPTS, TEXTURE] for
      // MODEL, then [MODEL, TEXTURE, SCRIPTS] for TEXTURE. SCRIPTS is then already at place 2, so
      // it is not moved.
      if (i != place) AGroups->Group(i)->SetIndex(place);
      ++place;
      break;
    }
}

// This always throws, so callers can use the group after the check without a null test.
[[noreturn]] void InvalidPackageGroup(int32_t AIdx, const std::string& AWhat) {
  throw EQuorvelAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AWhat}));
}

}  // namespace

// Initialize creates the GUID and the group collection on this first call, then adds a group for
// each registered asset kind.
TQuorvelAssetsPackage::TQuorvelAssetsPackage(TCollection* ACollection) : TCollectionItem(ACollection) { Initialize(); }

// Listeners hear of the package, then the archive is released, then the groups are freed. Quietly
// wraps each step so a throw from closing does not stop the groups from being freed.
TQuorvelAssetsPackage::~TQuorvelAssetsPackage() {
  assets_listeners::PackageFreeing(this);
  // Close is a no-op when BeforeDestruction has already closed the archive, because FArchive is
  // null by then.
  Quietly("package: releasing the archive", [&] { Close(); });
  // Ownership of the groups passes out of FGroups before they are freed, so the unique pointer
  // does not free them a second time.
  FreeQuietly(FGroups.release(), "package groups");
}

// This runs before the destructor. Groups are cleared here, while the package is still whole,
// because their clearing runs this package's handlers.
void TQuorvelAssetsPackage::BeforeDestruction() {
  // Holders of the package hear of it while its definitions still exist.
  assets_listeners::PackageFreeing(this);
  Quietly("package: releasing the archive", [&] { Close(); });
  Quietly("package: clearing groups", [&] {
    if (FGroups) FGroups->Clear();
  });
  TCollectionItem::BeforeDestruction();
}

void TQuorvelAssetsPackage::Initialize() {
  // DoModifyBefore returns false only when a handler freed the package, so handlers cannot cancel
  // this; the return keeps a freed object from being touched.
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageInitialize, this)) return;
  // The GUID and collection are made only once. Later calls only add groups that are missing,
  // since AddGroup returns an existing group of the same name.
  if (!FGroups) {
    FGUID = TGUID::NewGuid();
    FGroups.reset(New<TQuorvelAssetsGroupCollection>(this));
  }
  const TWatched<TQuorvelAssetsPackage> self(this);
  for (const TQuorvelAssetClass* kind : TQuorvelAssetClass::Kinds()) {
    AddGroup(kind);
    // A group's handlers may free the package, so the loop stops at once and the after-handler is
    // not run.
    if (!self) return;
  }
  DoModifyAfter(TQuorvelPackageEvent::PackageInitialize, this);
}

// The queue of dropped entries and the unwritten flag belong to the archive being closed, so they
// are reset even when no archive is open.
void TQuorvelAssetsPackage::Close() {
  FDroppedEntries.clear();  // they were the closed archive's
  FUnwritten = false;
  if (!FArchive) return;
  TQuorvelArchiveReference* archive = FArchive;
  // FArchive is cleared before DecRef, so any code the release runs sees no archive on this
  // package.
  FArchive = nullptr;
  archive->DecRef();
}

// The result tells the caller whether the package survived its handler. When there is no handler
// it is true.
bool TQuorvelAssetsPackage::DoModifyBefore(TQuorvelPackageEvent AEvent, TObject* AItem) {
  if (!OnModifyBefore) return true;
  const TWatched<TQuorvelAssetsPackage> self(this);
  OnModifyBefore(this, AEvent, AItem);
  return self;
}

bool TQuorvelAssetsPackage::DoModifyAfter(TQuorvelPackageEvent AEvent, TObject* AItem) {
  if (!OnModifyAfter) return true;
  const TWatched<TQuorvelAssetsPackage> self(this);
  OnModifyAfter(this, AEvent, AItem);
  return self;
}

void TQuorvelAssetsPackage::SetDisplayName(const std::string& Value) {
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageName, this)) return;
  FDescr = Value;
  DoModifyAfter(TQuorvelPackageEvent::PackageName, this);
}

void TQuorvelAssetsPackage::SetGroups(TQuorvelAssetsGroupCollection* AValue) {
  if (!DoModifyBefore(TQuorvelPackageEvent::GroupAssign, FGroups.get())) return;
  const TWatched<TQuorvelAssetsPackage> self(this);
  if (!FGroups) Initialize();
  if (!self || !FGroups) return;
  FGroups->Assign(AValue);
  if (!self) return;
  DoModifyAfter(TQuorvelPackageEvent::GroupAssign, FGroups.get());
}

TQuorvelAssetsManager* TQuorvelAssetsPackage::GetManager() const {
  auto* packages = dynamic_cast<TQuorvelAssetsPackageCollection*>(GetCollection());
  return packages ? packages->GetManager() : nullptr;
}

// The archive is created on first use and then kept until Close.
TQuorvelArchiveReference* TQuorvelAssetsPackage::GetArchive() {
  if (FArchive) return FArchive;
  TQuorvelAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package");
  TQuorvelArchiveReferences* archives = manager->GetArchiveReferences();
  if (!archives) throw Exception("missing archive references in assets manager");
  // With no filename the archive lives in memory. Its key is the display name plus the GUID
  // string.
  if (FFilename.empty()) {
    // Keyed by name and GUID: two packages of one name must not share one archive.
    FArchive = archives->CreateArchiveInMemory(FDescr + FGUID.ToString());
  } else {
    // The name as SetFilename resolves it, never the placeholder text.
    FArchive = archives->CreateArchiveByFilename(FResolvedFilename.empty() ? ResolveFilename(FFilename)
                                                                           : FResolvedFilename);
  }
  return FArchive;
}

// The entries are taken by value so they can be moved into the queue.
void TQuorvelAssetsPackage::DropEntries(std::vector<std::string> AEntries) {
  if (AEntries.empty()) return;
  // Entries are deleted at once only when an archive is open and no load is running. During
  // LoadFromArchive FLoading is above zero, so deleting there would alter the entry list being
  // read.
  if (FArchive && FLoading == 0) {
    TQuorvelArchiveReference* archive = FArchive;
    bool dropped = false;
    Quietly("package: dropping a freed asset's entries", [&] {
      archive->CheckWritable();
      InUpdateSession(archive, [&] {
        for (const std::string& name : AEntries) archive->DeleteFile(name);
      });
      dropped = true;
    });
    // If the writable check or a deletion throws, Quietly stops the throw and dropped stays false,
    // so the names fall through to the queue.
    if (dropped) return;
  }
  FDroppedEntries.insert(FDroppedEntries.end(), std::make_move_iterator(AEntries.begin()),
                         std::make_move_iterator(AEntries.end()));
}

// The deleted names join the queue, and FUnwritten marks that the archive is behind. Close resets
// both.
void TQuorvelAssetsPackage::ChangesLost(const std::vector<std::string>& ADeleted) {
  FDroppedEntries.insert(FDroppedEntries.end(), ADeleted.begin(), ADeleted.end());
  FUnwritten = true;
}

// ---- groups ---------------------------------------------------------------------------------------

TQuorvelAssetsGroup* TQuorvelAssetsPackage::AddGroup(const TQuorvelAssetClass* AClass) {
  // This returns null when the package is freed by the before-handler, has no groups, or gets a
  // null class.
  if (!DoModifyBefore(TQuorvelPackageEvent::GroupAdd, nullptr)) return nullptr;
  if (!FGroups || !AClass) return nullptr;
  // Group names are unique here: a class whose group already exists gets that group back, and no
  // handlers run for it.
  if (TQuorvelAssetsGroup* found = GetGroup(AClass->GroupDescr())) return found;
  TQuorvelAssetsGroup* group = TQuorvelAssetsGroup::CreateForAsset(FGroups.get(), AClass);
  if (!group) return nullptr;  // a handler of its adding freed it
  // Naming it runs handlers too, which may free it or this package.
  const TWatched<TQuorvelAssetsGroup> added(group);
  group->SetDisplayName(AClass->GroupDescr());
  if (!added) return nullptr;
  DoModifyAfter(TQuorvelPackageEvent::GroupAdd, group);
  // Added is read again after the after-handler, so a group freed there is not returned.
  return added;
}

void TQuorvelAssetsPackage::RemoveGroup(int32_t AIdx) {
  if (!DoModifyBefore(TQuorvelPackageEvent::GroupRemove, nullptr)) return;
  // The group's clearing runs this package's handlers too.
  const TWatched<TQuorvelAssetsPackage> self(this);
  // This goes through GetGroup's name check, so an index from 0 to 9 frees the group carrying that
  // built-in name, wherever it sits.
  Free(GetGroup(AIdx));
  if (self) DoModifyAfter(TQuorvelPackageEvent::GroupRemove, nullptr);
}

void TQuorvelAssetsPackage::RemoveGroup(const std::string& ADescr) {
  if (!DoModifyBefore(TQuorvelPackageEvent::GroupRemove, nullptr)) return;
  const TWatched<TQuorvelAssetsPackage> self(this);
  Free(GetGroup(ADescr));
  if (self) DoModifyAfter(TQuorvelPackageEvent::GroupRemove, nullptr);
}

int32_t TQuorvelAssetsPackage::GroupCount() const noexcept { return FGroups ? FGroups->Count() : 0; }

// The result can be null even for an index in range: when a built-in slot holds another name and
// no group by that name exists.
TQuorvelAssetsGroup* TQuorvelAssetsPackage::GetGroup(int32_t AIdx) const {
  if (AIdx < 0 || AIdx >= GroupCount()) return nullptr;
  TQuorvelAssetsGroup* group = FGroups->Group(AIdx);
  // Slots from 10 up belong to other groups and have no expected name.
  if (AIdx > 9) return group;
  if (group->GetDescr() == GroupNames[AIdx] || group->GetDescr() == GroupAltNames[AIdx]) return group;
  // Example: GetGroup(1) with SCRIPTS in slot 1 logs, then returns the group named TEXTURE, else
  // the one named TEXTURES, else null.
  Log::Verbose(Format("invalid group id <> name correlation found for \"%s\"", {std::string(GroupNames[AIdx])}));
  if (TQuorvelAssetsGroup* named = GetGroup(std::string(GroupNames[AIdx]))) return named;
  return GetGroup(std::string(GroupAltNames[AIdx]));
}

TQuorvelAssetsGroup* TQuorvelAssetsPackage::GetGroup(const std::string& ADescr) const {
  const int32_t index = GetGroupIndex(ADescr);
  return index < 0 ? nullptr : FGroups->Group(index);
}

// The match is exact and case-sensitive, and the first group with that name wins.
int32_t TQuorvelAssetsPackage::GetGroupIndex(const std::string& ADescr) const {
  for (int32_t i = 0; i < GroupCount(); ++i)
    if (FGroups->Group(i)->GetDescr() == ADescr) return i;
  return -1;
}

int32_t TQuorvelAssetsPackage::GetGroupIndex(const TQuorvelAssetsGroup* AGroup) const {
  for (int32_t i = 0; i < GroupCount(); ++i)
    if (FGroups->Group(i) == AGroup) return i;
  return -1;
}

// The extension is lowercased here, so callers may pass it in any case. The first group whose
// class supports it wins. Groups without a class are skipped.
TQuorvelAssetsGroup* TQuorvelAssetsPackage::GetGroupByExtension(std::string_view AExt) const {
  const std::string ext = LowerCase(AExt);
  for (int32_t i = 0; i < GroupCount(); ++i) {
    TQuorvelAssetsGroup* group = FGroups->Group(i);
    if (group->GetAssetClass() && group->GetAssetClass()->IsExtensionSupported(ext)) return group;
  }
  return nullptr;
}

// An invalid index does nothing.
void TQuorvelAssetsPackage::ClearGroup(int32_t AIdx, bool ADeleteInArchive) {
  if (TQuorvelAssetsGroup* group = GetGroup(AIdx)) group->Clear(ADeleteInArchive);
}

// ---- contents -------------------------------------------------------------------------------------

void TQuorvelAssetsPackage::Clear(bool ADeleteInArchive) {
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageClear, this)) return;
  // Archive entries are deleted in one update session, before the groups are cleared. With false,
  // as the loaders pass it, the archive is left alone.
  if (ADeleteInArchive && FArchive)
    InUpdateSession(FArchive, [&] {
      for (const std::string& name : FArchive->GetFileNames()) FArchive->DeleteFile(name);
    });
  // Each group's clearing runs this package's handlers.
  const TWatched<TQuorvelAssetsPackage> self(this);
  if (FGroups) FGroups->Clear();
  if (self) DoModifyAfter(TQuorvelPackageEvent::PackageClear, this);
}

void TQuorvelAssetsPackage::Assign(TPersistent* ASource) {
  // The handler may free the source too: nothing is copied from it then.
  const TWatched<TPersistent> given(ASource);
  // This returns when the package was freed, or when the handler freed a non-null source.
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageAssign, ASource) || (ASource && !given)) return;
  auto* source = dynamic_cast<TQuorvelAssetsPackage*>(ASource);
  // Sources that are not packages go to the base class.
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  const TWatched<TQuorvelAssetsPackage> self(this);
  const TWatched<TQuorvelAssetsPackage> from(source);
  // The GUID is copied along with the name, and the filename is not copied.
  FGUID = source->FGUID;
  FDescr = source->FDescr;
  if (!FGroups) Initialize();
  if (!self || !from || !FGroups) return;
  FGroups->Assign(source->FGroups.get());
  // A handler of the groups' copying may have freed the source: the handlers are told of none then.
  if (self) DoModifyAfter(TQuorvelPackageEvent::PackageAssign, from.get());
}

// The size is an estimate: the object sizes plus the sum reported by each group.
int64_t TQuorvelAssetsPackage::GetSize() const {
  int64_t size = int64_t(sizeof(*this)) + int64_t(sizeof(TQuorvelAssetsGroupCollection));
  for (int32_t i = 0; i < GroupCount(); ++i) size += FGroups->Group(i)->GetSize();
  return size;
}

// The header line is name and filename, followed by each group's log indented by four spaces.
std::string TQuorvelAssetsPackage::Log() const {
  std::string text = Format("%s (%s)\r\n", {FDescr, FFilename});
  for (int32_t i = 0; i < GroupCount(); ++i) text += FGroups->Group(i)->Log("    ");
  return text;
}

// ---- loading and saving ---------------------------------------------------------------------------

void TQuorvelAssetsPackage::Refresh() {
  // With no filename there is nothing to reopen.
  if (FFilename.empty()) return;
  // The name is copied first, so the setter is not handed a reference to the member it assigns.
  const std::string name = FFilename;
  SetFilename(name);
}

void TQuorvelAssetsPackage::LoadFromFile(const std::string& AFilename) {
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageLoad, this)) return;
  const TWatched<TQuorvelAssetsPackage> self(this);
  // Closing first makes the clear below leave the old archive's entries untouched, since Clear
  // only deletes entries through an open archive.
  Close();
  Clear(false);
  if (!self) return;
  // A relative name is taken against the current folder, once: the full name is what a
  // Refresh or a stored form opens again, whatever the current folder is by then. A stored
  // name that resolves to the loaded file keeps its own form (placeholders).
  const std::filesystem::path given(AFilename);
  const std::string filename =
      given.empty() || given.is_absolute() ? AFilename : std::filesystem::absolute(given).lexically_normal().string();
  // When the name resolves to the file already loaded, FFilename keeps its stored form.
  if (FResolvedFilename != filename) {
    FFilename = filename;
    FResolvedFilename = filename;
  }
  TQuorvelAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package on loading from file");
  if (!manager->GetArchiveReferences())
    throw Exception("missing archive references in assets manager on loading from file");
  try {
    FArchive = manager->GetArchiveReferences()->CreateArchiveByFilename(filename);
    LoadFromArchive();
  } catch (Exception& e) {
    // Errors from opening or reading get the full filename added, and are then rethrown.
    NameTheFile(e, filename);
    throw;
  }
  if (!self) return;
  // Initialize adds the built-in groups the file lacked, and these may arrive in any order, so the
  // reordering follows.
  Initialize();
  if (!self) return;
  PlaceBuiltInGroups(FGroups.get());
  // Definition listeners are told only if the after-handler leaves the package alive.
  if (!self || !DoModifyAfter(TQuorvelPackageEvent::PackageLoad, this)) return;
  assets_listeners::PackageDefinitionsChanged(this);
}

void TQuorvelAssetsPackage::LoadFromStream(TStream* AStream) {
  if (!DoModifyBefore(TQuorvelPackageEvent::PackageLoad, this)) return;
  const TWatched<TQuorvelAssetsPackage> self(this);
  Close();
  Clear(false);
  if (!self) return;
  TQuorvelAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package on loading from stream");
  if (!manager->GetArchiveReferences())
    throw Exception("missing archive references in assets manager on loading from stream");
  // The stream's archive is keyed like an in-memory one. FFilename is left unchanged, and a
  // failure is not tagged with a name.
  FArchive = manager->GetArchiveReferences()->CreateArchiveByStream(FDescr + FGUID.ToString(), AStream);
  LoadFromArchive();
  if (!self) return;
  Initialize();
  if (!self) return;
  PlaceBuiltInGroups(FGroups.get());
  if (!self || !DoModifyAfter(TQuorvelPackageEvent::PackageLoad, this)) return;
  assets_listeners::PackageDefinitionsChanged(this);
}

void TQuorvelAssetsPackage::SaveToFile(const std::string& AFilename) {
  // With no archive open these save calls do nothing.
  if (FArchive) FArchive->SaveToFile(this, AFilename);
}

void TQuorvelAssetsPackage::SaveToStream(TStream* AStream) {
  if (FArchive) FArchive->SaveToStream(this, AStream);
}

void TQuorvelAssetsPackage::LoadFromArchive() {
  if (!FArchive) return;
  // While FLoading is positive, DropEntries queues names instead of deleting them from the archive
  // being read.
  ++FLoading;
  // What is read runs this package's handlers, which may free it.
  const TWatched<TQuorvelAssetsPackage> self(this);
  auto done = Finally([&] {
    // A freed package's counter is not touched.
    if (self) --FLoading;
  });
  // The handlers may also close or reload the package, or free the manager with its archives:
  // the reading stops once the package no longer holds the archive it reads.
  TQuorvelArchiveReference* archive = FArchive;
  auto going = [&] { return self && FArchive.get() == archive; };
  // One session: the archive's directory is read once, not once per entry.
  InSession(archive, [&] {
    const TEntryIndex names(archive->GetFileNames());
    for (const std::string& name : names.Names()) {
      if (!going()) return;
      const std::vector<std::string> parts = SplitPath(name);
      // Entries look like group/assetId/file. A group the package lacks is read from its own
      // descriptor, but only if the entry has more than one part.
      TQuorvelAssetsGroup* group = GetGroup(parts[0]);
      if (!group && parts.size() > 1 && archive->FileExists(TQuorvelAssetsGroup::GetDescriptorPath(parts[0])))
        group = TQuorvelAssetsGroup::LoadFromArchive(FGroups.get(), archive, parts[0]);
      const TWatched<TQuorvelAssetsGroup> into(group);
      if (!going()) return;
      // Example: "TEXTURE/{id}/" followed by the descriptor name has three parts, so the asset at
      // "TEXTURE/{id}" is loaded. The index of all names is passed along so each file need not be
      // looked up in the archive again.
      if (into && parts.size() == 3 && parts[2] == AssetDescriptorName)
        TQuorvelAsset::LoadFromArchive(archive, into, parts[0] + "/" + parts[1], names);
    }
  });
}

// ---- assets ---------------------------------------------------------------------------------------

TQuorvelAsset* TQuorvelAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
  // The group comes from the extension, so a name with an extension no group supports is never
  // found.
  TQuorvelAssetsGroup* group = GetGroupByExtension(ExtensionOf(AFilename));
  return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TQuorvelAsset* TQuorvelAssetsPackage::FindAssetByArchivePath(const std::string& APath) const {
  const std::vector<std::string> parts = SplitPath(APath);
  // At least group, asset id and one more part are needed.
  if (parts.size() < 3) return nullptr;
  TQuorvelAssetsGroup* group = GetGroup(parts[0]);
  TGUID id;
  if (!group || !TGUID::TryCreate(parts[1], id)) return nullptr;
  TQuorvelAsset* asset = group->FindAssetById(id);
  // Deeper pairs of sub-group and id lead to sub-assets; anything else names a file of the
  // asset reached so far.
  for (size_t i = 2; asset && i + 1 < parts.size(); i += 2) {
    TQuorvelAssetsGroup* sub = asset->GetSubGroup(parts[i]);
    if (!sub || !TGUID::TryCreate(parts[i + 1], id)) break;
    asset = sub->FindAssetById(id);
  }
  return asset;
}

TQuorvelAsset* TQuorvelAssetsPackage::AddAssetFromFile(const std::string& AFilename) {
  // Without groups there is nothing to add to, so null comes back rather than an exception.
  if (!FGroups) return nullptr;
  const std::string ext = LowerCase(ExtensionOf(AFilename));
  TQuorvelAssetsGroup* group = GetGroupByExtension(ext);
  if (!group) {
    // When no group takes the extension, the group is created from the asset class that supports
    // it.
    const TQuorvelAssetClass* kind = TQuorvelAssetClass::GetSupportedAssetClass(ext);
    if (!kind)
      throw EQuorvelAssetsException(
          Format("no valid asset group for this media type found: %s [\"%s\"]", {AFilename, ext}));
    group = AddGroup(kind);
    // AddGroup gives null when a handler freed the package or the group.
    if (!group)
      throw EQuorvelAssetsException(
          Format("no valid asset group for this media type added: %s [\"%s\"]", {AFilename, ext}));
  }
  return group->GetAssetFromFile(AFilename, false);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetAssetFromId(int32_t AGroup, const TGUID& AId) const {
  TQuorvelAssetsGroup* group = GetGroup(AGroup);
  // Lookups by index throw for an index GetGroup rejects. The lookup by name below returns null
  // instead.
  if (!group) InvalidPackageGroup(AGroup, AId.ToString());
  return group->FindAssetById(AId);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetAssetFromFile(int32_t AGroup, const std::string& AFilename) {
  TQuorvelAssetsGroup* group = GetGroup(AGroup);
  if (!group) InvalidPackageGroup(AGroup, AFilename);
  return group->GetAssetFromFile(AFilename, false);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename) {
  TQuorvelAssetsGroup* group = GetGroup(AGroupName);
  return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TQuorvelAsset* TQuorvelAssetsPackage::GetAssetFromStream(int32_t AGroup, const std::string& AFilename,
                                                         TStream* AStream) {
  TQuorvelAssetsGroup* group = GetGroup(AGroup);
  if (!group) InvalidPackageGroup(AGroup, AFilename);
  return group->GetAssetFromStream(AFilename, AStream, false);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetOwnerAssetFromId(TQuorvelAsset* AOwner, int32_t AGroup,
                                                          const TGUID& AId) const {
  // With an owner, the group index addresses the owner's sub-groups rather than this package's
  // groups.
  return AOwner ? AOwner->GetSubAssetFromId(AGroup, AId) : GetAssetFromId(AGroup, AId);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetOwnerAssetFromFile(TQuorvelAsset* AOwner, int32_t AGroup,
                                                            const std::string& AFilename) {
  return AOwner ? AOwner->GetSubAssetFromFile(AGroup, AFilename) : GetAssetFromFile(AGroup, AFilename);
}

TQuorvelAsset* TQuorvelAssetsPackage::GetOwnerAssetFromStream(TQuorvelAsset* AOwner, int32_t AGroup,
                                                              const std::string& AFilename, TStream* AStream) {
  return AOwner ? AOwner->GetSubAssetFromStream(AGroup, AFilename, AStream)
                : GetAssetFromStream(AGroup, AFilename, AStream);
}

// These options stay set until unset. While active, a model asset's GetLoadOptions uses them,
// filling in only the empty path and extension and naming itself as the asset.
void TQuorvelAssetsPackage::SetUserLoadOptions(const TQuorvelLoadOptions& AOpts) {
  FUserOptions = AOpts;
  FUserOptionsSet = true;
}

void TQuorvelAssetsPackage::UnsetUserLoadOptions() {
  FUserOptionsSet = false;
  // The options are reset to their defaults as well, so a later read gets no stale values.
  FUserOptions = TQuorvelLoadOptions();
}

}  // namespace quorvel
