// Assets: the base class with its sub-groups, descriptors and archive protocol; the stream
// kinds; the three kinds that build game systems; the kinds' class functions.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsLayout.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"

namespace quorvel {

using namespace assets_layout;

FW_CLASS_IMPL_META(TQuorvelAsset, "Quorvel.AssetsManager", TQuorvelAssetClass)
void TQuorvelAsset::Register(ClassBuilder<TQuorvelAsset>& b) { b.Prop("SubGroups", &Self::GetSubGroups); }
FW_CLASS_IMPL_META(TQuorvelStreamAsset, "Quorvel.AssetsManager", TQuorvelAssetClass)
FW_CLASS_NO_MEMBERS(TQuorvelStreamAsset)
FW_CLASS_IMPL_META(TQuorvelAudioAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelAudioAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelAudioAsset)
FW_CLASS_IMPL_META(TQuorvelVideoAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelVideoAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelVideoAsset)
FW_CLASS_IMPL_META(TQuorvelMiscAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelMiscAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelMiscAsset)
FW_CLASS_IMPL_META(TQuorvelDialogueAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelDialogueAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelDialogueAsset)
FW_CLASS_IMPL_META(TQuorvelInventoryAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelInventoryAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelInventoryAsset)
FW_CLASS_IMPL_META(TQuorvelScriptAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelScriptAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelScriptAsset)
FW_CLASS_IMPL_META(TQuorvelPrefabAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelPrefabAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelPrefabAsset)
FW_CLASS_IMPL_META(TQuorvelSkillsAsset, "Quorvel.AssetsManager", TQuorvelAssetKindClass<TQuorvelSkillsAsset>)
FW_CLASS_NO_MEMBERS(TQuorvelSkillsAsset)

std::vector<std::string> TQuorvelAudioAsset::GetSupportedExtensions() {
  return {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it",  ".m3u", ".midi", ".mod", ".mp2",
          ".mp3",  ".ogg", ".pls", ".s3m", ".vag",  ".wav", ".wma", ".xm",  ".xma",  ".wax"};
}
std::vector<std::string> TQuorvelVideoAsset::GetSupportedExtensions() { return {".mp4", ".mpg", ".mpeg"}; }
std::vector<std::string> TQuorvelMiscAsset::GetSupportedExtensions() { return {".txt", ".json", ".xml", ".pdf"}; }
std::vector<std::string> TQuorvelDialogueAsset::GetSupportedExtensions() { return {".dlg", ".dia"}; }
std::vector<std::string> TQuorvelInventoryAsset::GetSupportedExtensions() { return {".iff"}; }
std::vector<std::string> TQuorvelScriptAsset::GetSupportedExtensions() { return {".pas"}; }
std::vector<std::string> TQuorvelPrefabAsset::GetSupportedExtensions() { return {".prefab", ".prefabz"}; }
std::vector<std::string> TQuorvelSkillsAsset::GetSupportedExtensions() { return {".ssf"}; }

namespace {


// Never returns: it throws with the bad index in the quoted name slot. Because of this, the
// GetSubAsset accessors can use the group right after checking it.
[[noreturn]] void InvalidGroup(int32_t AIdx, const std::string& AWhat) {
  throw EQuorvelAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AWhat}));
}

// Registers the twelve asset classes, then the five container classes. GetClass can then resolve
// the "Type" that each descriptor stores.
void InitAssetsAssetsUnit() {
  RegisterClasses({TQuorvelAsset::StaticClass(), TQuorvelTextureAsset::StaticClass(),
                   TQuorvelModelAsset::StaticClass(), TQuorvelStreamAsset::StaticClass(),
                   TQuorvelAudioAsset::StaticClass(), TQuorvelVideoAsset::StaticClass(),
                   TQuorvelMiscAsset::StaticClass(), TQuorvelDialogueAsset::StaticClass(),
                   TQuorvelInventoryAsset::StaticClass(), TQuorvelScriptAsset::StaticClass(),
                   TQuorvelPrefabAsset::StaticClass(), TQuorvelSkillsAsset::StaticClass()});
  RegisterClasses({TQuorvelAssetsGroup::StaticClass(), TQuorvelAssetsGroupCollection::StaticClass(),
                   TQuorvelAssetsPackage::StaticClass(), TQuorvelAssetsPackageCollection::StaticClass(),
                   TQuorvelAssetsManager::StaticClass()});
}

// Unregisters the same two lists that InitAssetsAssetsUnit registered, in the same order.
void FinAssetsAssetsUnit() {
  UnRegisterClasses({TQuorvelAsset::StaticClass(), TQuorvelTextureAsset::StaticClass(),
                     TQuorvelModelAsset::StaticClass(), TQuorvelStreamAsset::StaticClass(),
                     TQuorvelAudioAsset::StaticClass(), TQuorvelVideoAsset::StaticClass(),
                     TQuorvelMiscAsset::StaticClass(), TQuorvelDialogueAsset::StaticClass(),
                     TQuorvelInventoryAsset::StaticClass(), TQuorvelScriptAsset::StaticClass(),
                     TQuorvelPrefabAsset::StaticClass(), TQuorvelSkillsAsset::StaticClass()});
  UnRegisterClasses({TQuorvelAssetsGroup::StaticClass(), TQuorvelAssetsGroupCollection::StaticClass(),
                     TQuorvelAssetsPackage::StaticClass(), TQuorvelAssetsPackageCollection::StaticClass(),
                     TQuorvelAssetsManager::StaticClass()});
}

// Hands the init and fin functions to the framework's unit registration under the unit name
// "Quorvel.AssetsManager".
const TUnitRegistration AssetsAssetsUnit{{"Quorvel.AssetsManager", {}, &InitAssetsAssetsUnit, &FinAssetsAssetsUnit}};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQuorvelAssetClass

bool TQuorvelAssetClass::IsExtensionSupported(std::string_view AExt) const {
  // The match is exact and case-sensitive, so ".WAV" fails where ".wav" passes. Callers that take
  // user names lowercase first, as GetSubGroupByExtension and ImportFromStream do.
  for (const std::string& ext : SupportedExtensions())
    if (ext == AExt) return true;
  return false;
}

// Opens the file read-only with fmShareDenyNone, so other handles on the file stay allowed. The
// stream is closed when this returns, so the import must have read everything by then.
TQuorvelAsset* TQuorvelAssetClass::ImportFromFile(TQuorvelAssetsGroup* AGroup, const std::string& AFilename,
                                                  const TAssetImportFlags& AFlags) const {
  TFileStream stream(AFilename, uint16_t(fmOpenRead | fmShareDenyNone));
  return ImportFromStream(AGroup, AFilename, &stream, AFlags);
}

// The new asset is held by TOwned. If the group's ImportAsset refuses it, it is freed on return
// and null comes back. On success it is released to the caller. A null group or stream creates
// nothing.
TQuorvelAsset* TQuorvelAssetClass::ImportFromStream(TQuorvelAssetsGroup* AGroup, const std::string& AFilename,
                                                    TStream* AStream, const TAssetImportFlags& AFlags) const {
  if (!AGroup || !AStream) return nullptr;
  TOwned<TQuorvelAsset> asset(CreateAs<TQuorvelAsset>(AGroup));
  return AGroup->ImportAsset(asset.get(), AFilename, AStream, AFlags) ? asset.release() : nullptr;
}

// Built once, on first call. Its order decides which kind claims an extension in
// GetSupportedAssetClass: models, then textures, then the stream kinds. The base and stream
// classes are absent, so they are never chosen.
const std::vector<const TQuorvelAssetClass*>& TQuorvelAssetClass::Kinds() {
  static const std::vector<const TQuorvelAssetClass*> kinds = {
      TQuorvelModelAsset::StaticMeta(),  TQuorvelTextureAsset::StaticMeta(),   TQuorvelAudioAsset::StaticMeta(),
      TQuorvelVideoAsset::StaticMeta(),  TQuorvelMiscAsset::StaticMeta(),      TQuorvelDialogueAsset::StaticMeta(),
      TQuorvelInventoryAsset::StaticMeta(), TQuorvelScriptAsset::StaticMeta(), TQuorvelPrefabAsset::StaticMeta(),
      TQuorvelSkillsAsset::StaticMeta()};
  return kinds;
}

// Returns the first kind in Kinds() whose list holds AExt exactly, or null if none does. For
// example, ".ogg" reaches the audio kind after the model, texture, and no other earlier kinds are
// checked.
const TQuorvelAssetClass* TQuorvelAssetClass::GetSupportedAssetClass(std::string_view AExt) {
  for (const TQuorvelAssetClass* kind : Kinds())
    if (kind->IsExtensionSupported(AExt)) return kind;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// TQuorvelAsset

TQuorvelAsset::TQuorvelAsset(TQuorvelAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(New<TQuorvelAssetsGroupCollection>(this)), FId(TGUID::NewGuid()) {}

// The sub-group collection is released from its pointer and handed to FreeQuietly, labelled for
// its report.
TQuorvelAsset::~TQuorvelAsset() { FreeQuietly(FSubGroups.release(), "asset sub-groups"); }

// A still-held asset first leaves the group's list, and the group is told. Its archive entries are
// dropped only when the group is not itself removing assets (FRemoving zero). All of this runs
// before the base teardown, while the asset is still whole.
void TQuorvelAsset::BeforeDestruction() {
  if (TQuorvelAssetsGroup* holder = FHolder) {
    std::erase(holder->FAssets, this);
    holder->Unlisted(this);
    if (holder->FRemoving == 0) Quietly("asset: leaving the package's archive", [&] { LeavePackage(holder); });
  }
  TPersistent::BeforeDestruction();
}

// Leaves the archive untouched when no package is found, or when the holder still lists an asset
// with this id. Otherwise it collects this asset's entries from its archive path and drops them
// together.
void TQuorvelAsset::LeavePackage(TQuorvelAssetsGroup* AHolder) {
  auto* groups = dynamic_cast<TQuorvelAssetsGroupCollection*>(AHolder->GetCollection());
  TQuorvelAssetsPackage* package = groups ? groups->FindPackage() : nullptr;
  // Another asset of its id, still listed, stores into the same entries.
  if (!package || AHolder->FindAssetById(FId)) return;
  std::vector<std::string> entries;
  AppendArchiveEntries(entries, GetArchivePath());
  package->DropEntries(std::move(entries));
}

// Recurses through the tree. For an asset at path P, it adds P's descriptor and data entry. Then,
// for each sub-group G, it adds G's descriptor under GroupPath(P, descr) and, for every asset
// listed in G, that asset's entries under AssetPath of that group path.
void TQuorvelAsset::AppendArchiveEntries(std::vector<std::string>& AEntries, const std::string& APath) const {
  AEntries.push_back(GetDescriptorPath(APath));
  AEntries.push_back(DataEntry(APath, FFilename));
  // Paths made from this asset's: while it is freed, its sub-groups no longer see their owner.
  for (int32_t i = 0; i < SubGroupCount(); ++i) {
    const TQuorvelAssetsGroup* sub = GetSubGroup(i);
    const std::string group = GroupPath(APath, sub->GetDescr());
    AEntries.push_back(TQuorvelAssetsGroup::GetDescriptorPath(group));
    for (const TQuorvelAsset* asset : sub->Assets()) asset->AppendArchiveEntries(AEntries, AssetPath(group, asset->FId));
  }
}

// Without a group, the asset path is built from an empty group path.
std::string TQuorvelAsset::GetArchivePath() const {
  return AssetPath(FGroup ? FGroup->GetArchivePath() : std::string(), FId);
}

std::string TQuorvelAsset::GetDescriptorPath(std::string_view APath) { return DescriptorEntry(APath, AssetDescriptorName); }

// The group's descriptor is written first when the archive lacks it, so the asset's folder never
// stands without its parent. Then come this asset's JSON descriptor and each sub-group.
void TQuorvelAsset::StoreToArchive(TQuorvelArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  if (FGroup && !AArchive->FileExists(TQuorvelAssetsGroup::GetDescriptorPath(AGroupPath))) FGroup->StoreToArchive(AArchive);
  std::unique_ptr<TJSONObject> json(ToJSON());
  WriteDescriptor(AArchive, GetDescriptorPath(GetArchivePath()), json.get());
  for (int32_t i = 0; i < SubGroupCount(); ++i) GetSubGroup(i)->StoreToArchive(AArchive);
}

// The base kind keeps no data entry; TQuorvelStreamAsset reads its bytes here.
void TQuorvelAsset::LoadDataFromArchive(TQuorvelArchiveReference*, const std::string&) {}

// Builds the entry index once and passes it down. The recursive loads below reuse it instead of
// listing the archive again.
TQuorvelAsset* TQuorvelAsset::LoadFromArchive(TQuorvelArchiveReference* AArchive, TQuorvelAssetsGroup* AGroup,
                                              const std::string& APath) {
  if (!AArchive || !AGroup) return nullptr;
  TEntryIndex names(AArchive->GetFileNames());
  return LoadFromArchive(AArchive, AGroup, APath, names);
}

TQuorvelAsset* TQuorvelAsset::LoadFromArchive(TQuorvelArchiveReference* AArchive, TQuorvelAssetsGroup* AGroup,
                                              const std::string& APath, const TEntryIndex& ANames) {
  if (!AArchive || !AGroup) return nullptr;
  // The handlers of an asset's adding may close or reload the package, or free it or its manager:
  // the archive goes with its last holder, and the reading stops there. They may free the asset too.
  const TWatched<TQuorvelArchiveReference> archive(AArchive);
  TWatched<TQuorvelAsset> asset;
  // A missing or unreadable descriptor leaves the asset null, and null is returned below.
  if (std::unique_ptr<TJSONObject> json{ReadDescriptor(AArchive, GetDescriptorPath(APath))}) {
    const TJSONValue* type = json->GetValue("Type");
    // An unknown "Type" gives a null class, so nothing is created.
    const TClass* cls = type ? GetClass(type->Value()) : nullptr;
    // An asset of another kind in this group's folder (one a group renamed or cleared without
    // its archive left there) is left out: taken, it refused the whole package.
    if (cls && cls != AGroup->GetAssetClass() && cls->InheritsFrom(TQuorvelAsset::StaticClass())) {
      Log::d(Format("asset \"%s\" of class %s left out of group \"%s\" of class %s",
                    {APath, std::string(cls->ClassName()), AGroup->GetDescr(), AGroup->GetAssetClassName()}));
      return nullptr;
    }
    // A class that is no asset (or an abstract one) creates nothing.
    if (cls && cls->InheritsFrom(TQuorvelAsset::StaticClass()) && !cls->IsAbstract()) {
      // The asset is marked asLoading while FromJSON runs. If FromJSON throws, for example on a
      // missing Id, TOwned frees it.
      TOwned<TQuorvelAsset> created(cls->CreateAs<TQuorvelAsset>(AGroup));
      created->FState = TAssetState::asLoading;
      created->FromJSON(json.get());
      // The package's handlers of its adding may free it, or the group.
      const TGUID id = created->GetId();
      // Its owner, read before it, may have listed it already: a model read from the package
      // brings the images its materials show as it loads. That one is this entry; no clash.
      if (TQuorvelAsset* brought = AGroup->GetOwnerAsset() ? AGroup->FindAssetById(id) : nullptr) {
        asset = brought;
      } else {
        const TWatched<TQuorvelAsset> made(created.get());
        const TWatched<TQuorvelAssetsGroup> group(AGroup);
        // When AddAsset fails but the group survives, an asset already listed under the same id is
        // taken instead of creating nothing.
        const bool added = AGroup->AddAsset(created.get());
        // Held by the group now, or freed by a handler: no longer this function's to free.
        if (added || !made) (void)created.release();
        if (added && made) {
          asset = made.get();
          // FReadingFromArchive counts nested data reads. The Finally lowers it even when
          // LoadDataFromArchive throws, and only while the asset still lives.
          ++asset->FReadingFromArchive;
          auto done = Finally([&] {
            if (asset) --asset->FReadingFromArchive;
          });
          // The data read is skipped when a handler has already freed the archive.
          if (archive) asset->LoadDataFromArchive(AArchive, APath);
        } else if (!added && group) {
          asset = group->FindAssetById(id);
        }
      }
      // An asset brought by its owner, or found by id, is also marked asLoaded here.
      if (asset) asset->FState = TAssetState::asLoaded;
    }
  }
  // No asset, or a freed archive, ends the load before any sub-groups are read.
  if (!asset || !archive) return asset;

  // Scans entries below this asset for sub-group folders. For example, with APath "g/a" the base
  // is 2 and the prefix is "g/a/". The entry "g/a/S/x/<descriptor>" has five parts (base+3), so it
  // loads child x into sub-group S.
  const size_t base = SplitPath(APath).size();
  const std::string prefix = APath + "/";
  for (const std::string* name : ANames.Below(prefix)) {
    // Both are checked again on each step, because the recursive loads run handlers that may free
    // either one.
    if (!asset || !archive) break;
    const std::vector<std::string> parts = SplitPath(*name);
    // Entries directly inside the asset's folder, such as its own descriptor or data, have too few
    // parts and are skipped.
    if (parts.size() <= base + 1) continue;
    const std::string& subName = parts[base];
    TQuorvelAssetsGroup* sub = asset->GetSubGroup(subName);
    // A sub-group is loaded the first time an entry below it appears, and only if its descriptor
    // exists. Later entries find it by GetSubGroup(subName).
    if (!sub && AArchive->FileExists(TQuorvelAssetsGroup::GetDescriptorPath(prefix + subName))) {
      sub = TQuorvelAssetsGroup::LoadFromArchive(asset->FSubGroups.get(), AArchive, prefix + subName);
      if (sub) sub->SetOwnerAsset(asset);
    }
    if (sub && parts.size() == base + 3 && parts.back() == AssetDescriptorName)
      LoadFromArchive(AArchive, sub, prefix + subName + "/" + parts[base + 1], ANames);
  }
  return asset;
}

// Unlike the class-level import, this opens with fmOpenRead alone, without a share flag.
void TQuorvelAsset::ImportFromFile(const std::string& AFilename, const TAssetImportFlags& AFlags) {
  TFileStream stream(AFilename, fmOpenRead);
  ImportFromStream(AFilename, &stream, AFlags);
}

// The base kind reads nothing; TQuorvelStreamAsset overrides this.
void TQuorvelAsset::ImportFromStream(const std::string&, TStream*, const TAssetImportFlags&) {}

// Stores only when the group yields a store archive. The store runs inside an update session on
// that archive, using the group's archive path.
void TQuorvelAsset::UpdateInArchive() {
  if (!FGroup) return;
  TQuorvelArchiveReference* archive = (FGroup ? FGroup->StoreArchive() : nullptr);
  if (!archive) return;
  InUpdateSession(archive, [&] { StoreToArchive(archive, FGroup->GetArchivePath()); });
}

// Returns the existing sub-group with the kind's GroupDescr rather than adding a second one. A new
// group gets this asset as owner, and the descr as its display name.
TQuorvelAssetsGroup* TQuorvelAsset::AddSubGroup(const TQuorvelAssetClass* AClass) {
  if (!FSubGroups || !AClass) return nullptr;
  if (TQuorvelAssetsGroup* found = GetSubGroup(AClass->GroupDescr())) return found;
  TQuorvelAssetsGroup* group = TQuorvelAssetsGroup::CreateForAsset(FSubGroups.get(), AClass);
  if (!group) return nullptr;  // a handler of its adding freed it
  group->SetOwnerAsset(this);
  group->SetDisplayName(AClass->GroupDescr());
  return group;
}

void TQuorvelAsset::RemoveSubGroup(int32_t AIdx) { Free(GetSubGroup(AIdx)); }
void TQuorvelAsset::RemoveSubGroup(const std::string& ADescr) { Free(GetSubGroup(ADescr)); }

// An index out of range finds no group and does nothing.
void TQuorvelAsset::ClearSubGroup(int32_t AIdx) {
  if (TQuorvelAssetsGroup* group = GetSubGroup(AIdx)) group->Clear(false);
}

int32_t TQuorvelAsset::SubGroupCount() const noexcept { return FSubGroups ? FSubGroups->Count() : 0; }

// An index outside 0..SubGroupCount()-1 gives null. Callers that need a group check for null or go
// through InvalidGroup.
TQuorvelAssetsGroup* TQuorvelAsset::GetSubGroup(int32_t AIdx) const {
  if (AIdx < 0 || AIdx >= SubGroupCount()) return nullptr;
  return FSubGroups->Group(AIdx);
}

TQuorvelAssetsGroup* TQuorvelAsset::GetSubGroup(const std::string& ADescr) const {
  return GetSubGroup(GetSubGroupIndex(ADescr));
}

// Returns the first sub-group whose descr matches exactly, or -1 if none does.
int32_t TQuorvelAsset::GetSubGroupIndex(const std::string& ADescr) const {
  for (int32_t i = 0; i < SubGroupCount(); ++i)
    if (FSubGroups->Group(i)->GetDescr() == ADescr) return i;
  return -1;
}

int32_t TQuorvelAsset::GetSubGroupIndex(const TQuorvelAssetsGroup* ASubGroup) const {
  for (int32_t i = 0; i < SubGroupCount(); ++i)
    if (FSubGroups->Group(i) == ASubGroup) return i;
  return -1;
}

// Lowercases first, because the extension lists are lowercase. The first sub-group whose kind
// accepts the extension wins.
TQuorvelAssetsGroup* TQuorvelAsset::GetSubGroupByExtension(std::string_view AExt) const {
  const std::string ext = LowerCase(AExt);
  for (int32_t i = 0; i < SubGroupCount(); ++i) {
    TQuorvelAssetsGroup* group = FSubGroups->Group(i);
    if (group->GetAssetClass() && group->GetAssetClass()->IsExtensionSupported(ext)) return group;
  }
  return nullptr;
}

// Only the sub-group chosen by the file's extension is searched. AStrictFilename is passed on
// unchanged.
TQuorvelAsset* TQuorvelAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
  TQuorvelAssetsGroup* group = GetSubGroupByExtension(ExtensionOf(AFilename));
  return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Chooses the sub-group by extension and adds one when none matches. For "Voice.OGG", the
// extension becomes ".ogg". If no sub-group takes it, Kinds() supplies the first kind listing it
// and AddSubGroup makes that group. No kind, or a refused group, throws.
TQuorvelAsset* TQuorvelAsset::AddSubAssetFromFile(const std::string& AFilename) {
  if (!FSubGroups) return nullptr;
  const std::string ext = LowerCase(ExtensionOf(AFilename));
  TQuorvelAssetsGroup* group = GetSubGroupByExtension(ext);
  if (!group) {
    const TQuorvelAssetClass* kind = TQuorvelAssetClass::GetSupportedAssetClass(ext);
    if (!kind)
      throw EQuorvelAssetsException(
          Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, ext}));
    group = AddSubGroup(kind);
    if (!group)
      throw EQuorvelAssetsException(
          Format("no valid asset subgroup for this media type added: %s [\"%s\"]", {AFilename, ext}));
  }
  return group->GetAssetFromFile(AFilename, false);
}

// An invalid sub-group index throws through InvalidGroup, quoting the id.
TQuorvelAsset* TQuorvelAsset::GetSubAssetFromId(int32_t ASubGroup, const TGUID& AId) const {
  TQuorvelAssetsGroup* group = GetSubGroup(ASubGroup);
  if (!group) InvalidGroup(ASubGroup, AId.ToString());
  return group->GetAssetFromId(AId);
}

TQuorvelAsset* TQuorvelAsset::GetSubAssetFromFile(int32_t ASubGroup, const std::string& AFilename) {
  TQuorvelAssetsGroup* group = GetSubGroup(ASubGroup);
  if (!group) InvalidGroup(ASubGroup, AFilename);
  return group->GetAssetFromFile(AFilename, false);
}

TQuorvelAsset* TQuorvelAsset::GetSubAssetFromStream(int32_t ASubGroup, const std::string& AFilename, TStream* AStream) {
  TQuorvelAssetsGroup* group = GetSubGroup(ASubGroup);
  if (!group) InvalidGroup(ASubGroup, AFilename);
  return group->GetAssetFromStream(AFilename, AStream, false);
}

// The estimate is the object's size plus twice the filename's length. Stream kinds add their
// bytes.
int64_t TQuorvelAsset::GetSize() const { return int64_t(sizeof(*this)) + 2 * int64_t(FFilename.size()); }

namespace assets_detail {
// Bumped whenever an asset that a group lists gets another id or filename.
std::atomic<uint64_t> GListedIdChanges{0};
}  // namespace assets_detail

// Counts only while at least one group lists the asset (FListings > 0). The ordering is relaxed:
// the count is atomic, but it orders no other memory.
void TQuorvelAsset::IdChanged() noexcept {
  if (FListings > 0) assets_detail::GListedIdChanges.fetch_add(1, std::memory_order_relaxed);
}

// A filename change bumps the same counter as an id change.
void TQuorvelAsset::FilenameChanged() noexcept { IdChanged(); }

void TQuorvelAsset::SetId(const TGUID& AValue) {
  FId = AValue;
  IdChanged();
}

// The caller owns the returned object; StoreToArchive wraps it in a unique_ptr. The filename is
// URL-encoded here and decoded by FromJSON, and "Version" is always "1.3".
TJSONObject* TQuorvelAsset::ToJSON() const {
  auto obj = std::make_unique<TJSONObject>();
  obj->AddPair("Type", QualifiedClassName());
  obj->AddPair("Id", FId.ToString());
  obj->AddPair("Version", "1.3");
  obj->AddPair("Filename", TURLEncoding::Encode(FFilename));
  obj->AddPair("Extension", FExtension);
  return obj.release();
}

// Only "Id" is required. When "Filename" or "Extension" is absent, the current value is kept.
void TQuorvelAsset::FromJSON(const TJSONObject* AValue) {
  const TJSONValue* id = AValue ? AValue->GetValue("Id") : nullptr;
  if (!id) throw Exception("failed to load asset - id not set");
  // A malformed id raises the GUID reader's conversion error.
  FId = TGUID::Create(id->Value());
  IdChanged();
  if (const TJSONValue* name = AValue->GetValue("Filename")) {
    FFilename = TURLEncoding::Decode(name->Value());
    FilenameChanged();
  }
  if (const TJSONValue* ext = AValue->GetValue("Extension")) FExtension = ext->Value();
}

// Each sub-group is logged with the indent doubled. For example, "  " becomes "    " for the first
// level of sub-groups.
std::string TQuorvelAsset::Log(const std::string& AIndent) const {
  std::string text = Format("%s%s (%s)\r\n", {AIndent, FFilename, FExtension});
  for (int32_t i = 0; i < SubGroupCount(); ++i) text += GetSubGroup(i)->Log(AIndent + AIndent);
  return text;
}

// ---------------------------------------------------------------------------------------
// TQuorvelStreamAsset

TQuorvelStreamAsset::TQuorvelStreamAsset(TQuorvelAssetsGroup* AGroup)
    : TQuorvelAsset(AGroup), FStream(New<TMemoryStream>()) {}

// FStream is released by its own member's destructor; nothing else is freed here.
TQuorvelStreamAsset::~TQuorvelStreamAsset() = default;

// Validates in order: empty name, then an extension of at least two characters starting with '.',
// then lowercasing, then support by this asset's class. For example, "Theme.MP3" becomes ".mp3",
// which the audio kind accepts. The bytes copied run from AStream's current position to its end.
void TQuorvelStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, const TAssetImportFlags&) {
  if (AFilename.empty()) throw EQuorvelAssetsException("AssetsManager.AudioAsset - filename empty");
  FFilename = FileNamePart(AFilename);
  FilenameChanged();
  FExtension = ExtensionOf(AFilename);
  if (FExtension.size() < 2 || FExtension[0] != '.')
    throw EQuorvelAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
  FExtension = LowerCase(FExtension);
  if (!AssetClass()->IsExtensionSupported(FExtension))
    throw EQuorvelAssetsException(Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {FExtension}));
  FStream->SetPosition(0);
  int64_t count = 0;
  if (AStream) {
    count = AStream->GetSize() - AStream->GetPosition();
    if (count > 0) FStream->CopyFrom(AStream, count);
  }
  FStream->SetSize(count);  // the bytes held before must not leave a tail
  // The bytes are now held in memory. When the group has a store archive, they are written to it
  // at once.
  FCached = true;
  if (TQuorvelArchiveReference* archive = FGroup ? FGroup->StoreArchive() : nullptr)
    InUpdateSession(archive, [&] { StoreToArchive(archive, FGroup->GetArchivePath()); });
}

// Reads the data entry into a temporary stream, then replaces FStream's content. SetSize trims any
// longer earlier content, and the stream is rewound for its readers.
void TQuorvelStreamAsset::LoadDataFromArchive(TQuorvelArchiveReference* AArchive, const std::string& APath) {
  if (!AArchive) return;
  TMemoryStream data;
  TZipHeader header;
  AArchive->ReadToStream(DataEntry(APath, FFilename), &data, header);
  FStream->SetPosition(0);
  if (data.GetSize() > 0) FStream->CopyFrom(&data, data.GetSize());
  FStream->SetSize(data.GetSize());
  FStream->SetPosition(0);
}

// While storing, the asStoring state makes any nested call return at once. The Finally leaves the
// asset asStored, even when the store throws.
void TQuorvelStreamAsset::StoreToArchive(TQuorvelArchiveReference* AArchive, const std::string& AGroupPath) {
  if (FState == TAssetState::asStoring) return;
  FState = TAssetState::asStoring;
  auto state = Finally([&] { FState = TAssetState::asStored; });
  TQuorvelAsset::StoreToArchive(AArchive, AGroupPath);
  if (!AArchive) return;
  // The entry is group path/id/file name. The old entry is deleted before the new one is added, so
  // the archive holds one copy.
  const std::string entry = Format("%s/%s/%s", {AGroupPath, FId.ToString(), FileNamePart(FFilename)});
  // The whole stream from its start; the archive takes its own copy.
  FStream->SetPosition(0);
  auto rewind = Finally([&] { FStream->SetPosition(0); });
  AArchive->DeleteFile(entry);
  AArchive->AddFromStream(FStream.get(), entry);
}

// Adds the held bytes to the base estimate.
int64_t TQuorvelStreamAsset::GetSize() const { return TQuorvelAsset::GetSize() + FStream->GetSize(); }

// ---------------------------------------------------------------------------------------
// Game systems

namespace {

// The system of T built from the asset's bytes, kept in ASlot; null while there are none.
template <class T>
T* BuildFromBytes(T*& ASlot, TMemoryStream* AStream) {
  // Builds the system at most once and keeps it in ASlot. An empty stream returns null without
  // caching, so a later import can still build. If LoadFromStream throws, TOwned frees the partial
  // system and ASlot stays null.
  if (ASlot) return ASlot;
  if (AStream->GetSize() == 0) return nullptr;
  TOwned<T> system(New<T>(nullptr));
  AStream->SetPosition(0);
  system->LoadFromStream(AStream);
  ASlot = system.release();
  return ASlot;
}

}  // namespace

// Each of these three kinds frees the system it built, if any, when destroyed. Its getter builds
// the system lazily through BuildFromBytes from the asset's stream.
TQuorvelDialogueAsset::~TQuorvelDialogueAsset() { FreeQuietly(FDialogueSystem, "dialogue asset system"); }
TQuorvelDialogueSystem* TQuorvelDialogueAsset::GetDialogueSystem() { return BuildFromBytes(FDialogueSystem, FStream.get()); }

TQuorvelInventoryAsset::~TQuorvelInventoryAsset() { FreeQuietly(FInventory, "inventory asset system"); }
TQuorvelInventory* TQuorvelInventoryAsset::GetInventory() { return BuildFromBytes(FInventory, FStream.get()); }

TQuorvelSkillsAsset::~TQuorvelSkillsAsset() { FreeQuietly(FSkillSystem, "skills asset system"); }
TQuorvelSkillSystem* TQuorvelSkillsAsset::GetSkillSystem() { return BuildFromBytes(FSkillSystem, FStream.get()); }

}  // namespace quorvel
