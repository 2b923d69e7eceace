// Unit Quorvel.Mesh: the instance collection and the read-only listings.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "framework/rtl/ClassCast.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Mesh.h"

#include <cstring>

namespace quorvel {

// Registers the mesh-instance and listing classes with the framework, then implements them. Each
// TQuorvelMeshInstance keeps its transform matrix in step with four point properties (position,
// scale, rotation angle, rotation centre), rebuilds the matrix whenever one changes, and tells its
// owning TQuorvelMeshInstances. That collection keeps a cache of transforms in which entry 0 is
// the draw's own place and entries 1..n are the items. Settle rebuilds the cache lazily when a
// change stamp, from this collection or from a mesh above it, is newer than the stamp of the last
// build. Stamps come from one process-wide counter, so stamps from different collections can be
// compared. The read-only listings hold one reference per item, fill themselves by walking a mesh
// tree with a set of what is already listed, and clear an item's reference when its component is
// removed.
FW_CLASS_IMPL(TQuorvelMeshInstance, "Quorvel.Mesh")
void TQuorvelMeshInstance::Register(ClassBuilder<TQuorvelMeshInstance>& b) {
  // Position, Scale, RotationAngle and RotationCenter get no setter: edits go through the returned
  // point objects, whose OnChange handlers rebuild the matrix.
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("Position", &Self::GetPosition)
      .Prop("Scale", &Self::GetScale)
      .Prop("RotationAngle", &Self::GetRotationAngle)
      .Prop("RotationCenter", &Self::GetRotationCenter);
}
FW_CLASS_IMPL(TQuorvelMeshInstances, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelMeshInstances)
FW_CLASS_IMPL(TQuorvelReadOnlyCollection, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelReadOnlyCollection)
FW_CLASS_IMPL(TQuorvelMeshMaterialCollectionItem, "Quorvel.Mesh")
void TQuorvelMeshMaterialCollectionItem::Register(ClassBuilder<TQuorvelMeshMaterialCollectionItem>& b) {
  b.Prop("Material", &Self::GetMaterial).Field("FMaterial", &Self::FMaterial, Reference);
}
FW_CLASS_IMPL(TQuorvelMeshMaterialCollection, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelMeshMaterialCollection)
FW_CLASS_IMPL(TQuorvelMeshCollectionItem, "Quorvel.Mesh")
void TQuorvelMeshCollectionItem::Register(ClassBuilder<TQuorvelMeshCollectionItem>& b) {
  b.Prop("Mesh", &Self::GetMesh).Field("FMesh", &Self::FMesh, Reference);
}
FW_CLASS_IMPL(TQuorvelMeshCollection, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelMeshCollection)
FW_CLASS_IMPL(TQuorvelMeshBehaviourCollectionItem, "Quorvel.Mesh")
void TQuorvelMeshBehaviourCollectionItem::Register(ClassBuilder<TQuorvelMeshBehaviourCollectionItem>& b) {
  b.Prop("Behaviour", &Self::GetBehaviour, &Self::SetBehaviour).Field("FBehaviour", &Self::FBehaviour, Reference);
}
FW_CLASS_IMPL(TQuorvelMeshBehaviourCollection, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelMeshBehaviourCollection)

namespace {

// True when any coordinate is farther than AEpsilon from AValue; for example, a scale of (1,
// 1.00005, 1) with 1e-4 counts as unchanged, so no scaling matrix is multiplied in.
bool DiffersFrom(const TPoint3D& APoint, float AValue, float AEpsilon) {
  return std::fabs(APoint.X - AValue) > AEpsilon || std::fabs(APoint.Y - AValue) > AEpsilon ||
         std::fabs(APoint.Z - AValue) > AEpsilon;
}

}  // namespace

// =============================================================================================
// TQuorvelMeshInstance

TQuorvelMeshInstance::TQuorvelMeshInstance(TCollection* Collection)
    : TCollectionItem(Collection),
      FPosition(New<TPosition3D>()),
      FRotationAngle(New<TPosition3D>()),
      FScale(New<TPosition3D>()),
      FRotationCenter(New<TPosition3D>()) {
  // Scale starts at (1,1,1) without firing OnChange; the handlers are not assigned yet, and with
  // an identity scale MatrixChanged skips the scaling step.
  FScale->SetPointNoChange({1, 1, 1});
  // Position, scale and centre all rebuild the whole matrix from scratch; rotation has its own
  // handlers because angle edits are folded into FQuaternion rather than read back directly.
  auto matrixChanged = [this](TObject* s) { MatrixChanged(s); };
  FPosition->OnChange = matrixChanged;
  FScale->OnChange = matrixChanged;
  FRotationCenter->OnChange = matrixChanged;
  FRotationAngle->OnChange = [this](TObject* s) { RotationChanged(s); };
  FRotationAngle->OnChangeX = [this](TObject* s) { RotationXChanged(s); };
  FRotationAngle->OnChangeY = [this](TObject* s) { RotationYChanged(s); };
  FRotationAngle->OnChangeZ = [this](TObject* s) { RotationZChanged(s); };
}

TQuorvelMeshInstance::~TQuorvelMeshInstance() = default;

// Runs once construction is complete, so the new item's arrival moves the collection's change
// stamp.
void TQuorvelMeshInstance::AfterConstruction() {
  TCollectionItem::AfterConstruction();
  NotifyCollection();
}

void TQuorvelMeshInstance::BeforeDestruction() {
  // Read before detaching: after SetCollection(nullptr) this item can no longer name its
  // collection, which is told only then so that a rebuild no longer counts this item.
  TCollection* collection = GetCollection();
  TCollectionItem::BeforeDestruction();
  SetCollection(nullptr);
  if (auto* instances = dynamic_cast<TQuorvelMeshInstances*>(collection)) instances->InstancesChanged();
}

void TQuorvelMeshInstance::NotifyCollection() {
  if (auto* instances = dynamic_cast<TQuorvelMeshInstances*>(GetCollection())) instances->InstancesChanged();
}

// The parts are written with SetPointNoChange, so no handler fires and MatrixChanged does not
// rebuild FTransform from them; the centre becomes zero because a decomposed matrix carries none.
void TQuorvelMeshInstance::SetTransform(const TMatrix3D& ATransform) {
  FTransform = ATransform;
  FPosition->SetPointNoChange(ExtractTranslation(ATransform));
  FScale->SetPointNoChange(ExtractScale(ATransform));
  FRotationCenter->SetPointNoChange({});
  FQuaternion = ExtractRotation(ATransform);
  FRotationAngle->SetPointNoChange(RotationAnglesOf(FQuaternion));
  FSavedRotationAngle = {};
  NotifyCollection();
}

// FUpdating above zero blocks rebuilds. The matrix is composed as scale, then rotation about the
// centre, then translation, and any step whose part is within tolerance of identity is skipped.
void TQuorvelMeshInstance::MatrixChanged(TObject*) {
  if (FUpdating > 0) return;
  TMatrix3D t = TMatrix3D::Identity();
  const TPoint3D scale = FScale->GetPoint();
  if (DiffersFrom(scale, 1, 1e-4f)) t = t * TMatrix3D::CreateScaling(scale);
  // When every angle is within 1e-4 of zero, the quaternion and saved angles are reset, so
  // rotating back to zero also drops any accumulated rotation.
  if (!DiffersFrom(FRotationAngle->GetPoint(), 0, 1e-4f)) {
    FSavedRotationAngle = {};
    FQuaternion = TQuaternion3D::Identity();
  } else {
    TMatrix3D r = QuaternionToRotationMatrix(FQuaternion);
    const TPoint3D center = FRotationCenter->GetPoint();
    // The centre tolerance is 0.001: rotating about the centre is a translation by minus the
    // centre, the rotation, then a translation by the centre.
    if (DiffersFrom(center, 0, 0.001f))
      r = TMatrix3D::CreateTranslation(-center) * r * TMatrix3D::CreateTranslation(center);
    t = t * r;
  }
  const TPoint3D pos = FPosition->GetPoint();
  if (DiffersFrom(pos, 0, 0.001f)) t = t * TMatrix3D::CreateTranslation(pos);
  FTransform = t;
  NotifyCollection();
}

void TQuorvelMeshInstance::RotationChanged(TObject*) {
  if (FUpdating > 0) return;
  // AccumulateRotation gets the quaternion, the saved angles and the new angles, plus
  // MatrixChanged as the callback for rebuilding the matrix.
  AccumulateRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, [this] { MatrixChanged(this); });
}

void TQuorvelMeshInstance::RotationXChanged(TObject*) {
  if (FUpdating == 0)
    AccumulateAxisRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, 0, [this] { MatrixChanged(this); });
}
void TQuorvelMeshInstance::RotationYChanged(TObject*) {
  if (FUpdating == 0)
    AccumulateAxisRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, 1, [this] { MatrixChanged(this); });
}
void TQuorvelMeshInstance::RotationZChanged(TObject*) {
  if (FUpdating == 0)
    AccumulateAxisRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, 2, [this] { MatrixChanged(this); });
}

void TQuorvelMeshInstance::ResetRotationAngle() {
  if (FUpdating > 0) return;
  FQuaternion = TQuaternion3D::Identity();
  // With the identity quaternion, the rotation step adds nothing to the matrix. The angles are
  // zeroed afterwards with SetPointNoChange, so no rotation handler fires to accumulate them
  // again.
  MatrixChanged(this);
  FRotationAngle->SetPointNoChange({});
  FSavedRotationAngle = {};
}

void TQuorvelMeshInstance::AssignTo(TPersistent* Dest) {
  // A destination of any other class falls back to the base AssignTo.
  auto* dest = dynamic_cast<TQuorvelMeshInstance*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  auto* self = this;
  ++self->FUpdating;
  // Matrix, quaternion and saved angles are copied directly and the four points silently, so the
  // destination holds the source's exact state rather than one recomputed from the points.
  dest->FTransform = FTransform;
  dest->FQuaternion = FQuaternion;
  dest->FSavedRotationAngle = FSavedRotationAngle;
  dest->FPosition->SetPointNoChange(FPosition->GetPoint());
  dest->FRotationAngle->SetPointNoChange(FRotationAngle->GetPoint());
  dest->FScale->SetPointNoChange(FScale->GetPoint());
  dest->FRotationCenter->SetPointNoChange(FRotationCenter->GetPoint());
  --self->FUpdating;
  self->MatrixChanged(self);
}

// =============================================================================================
// TQuorvelMeshInstances

TQuorvelMeshInstances::TQuorvelMeshInstances(TPersistent* AOwner, const TClass* AItemClass)
    : TOwnedCollection(AOwner, AItemClass) {}

// Any item change counts as a change to the whole instance list.
void TQuorvelMeshInstances::Update(TCollectionItem*) { InstancesChanged(); }

namespace {
// Shared by every collection, so stamps from different collections order their changes; the result
// of fetch_add plus one makes the first stamp 1, which leaves 0 to mean never changed.
std::atomic<uint64_t> GInstanceStamp{0};
TWorkCount GCacheBuildVisits;
}  // namespace

uint64_t TQuorvelMeshInstances::NextStamp() { return GInstanceStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

// Counts the cache entries written by rebuilds across all collections, n+1 for each rebuild.
uint64_t TQuorvelMeshInstances::CacheBuildVisits() { return uint64_t(GCacheBuildVisits.Value()); }

// Up to date when no recorded change is newer than the last build.
bool TQuorvelMeshInstances::GetCacheUpdated() const { return FChangeStamp <= FBuiltStamp; }

// True records the cache as built as of now; false forces a rebuild by stamping a new change.
void TQuorvelMeshInstances::SetCacheUpdated(bool Value) {
  if (Value) FBuiltStamp = NextStamp();
  else InstancesChanged();
}

void TQuorvelMeshInstances::InstancesChanged() {
  FChangeStamp = NextStamp();
  PickGeometryChanged();
}

void TQuorvelMeshInstances::Settle() const {
  // Source and stamp start as this collection's own change; the walk may replace them with a newer
  // change from a mesh above.
  const TQuorvelMeshInstances* source = FChangeStamp > 0 ? this : nullptr;
  uint64_t latest = FChangeStamp;
  if (const TQuorvelMesh* mesh = ClassCast<TQuorvelMesh>(GetOwner())) {
    // A change above reached this mesh when every link down to it was already there.
    uint64_t linked = mesh->FListedStamp;
    // Example: this mesh was listed at stamp 5, the mesh listing it was listed at 3, and that
    // mesh's instances changed at 7, while this collection changed at 4 and was built at 6. Since
    // 7 is newer than both 5 and 4, the cache rebuilds from the upper collection's items. A change
    // at 4 there would predate the link and be ignored.
    for (const TQuorvelMesh* m = mesh->FListedBy; m; m = m->FListedBy) {
      const TQuorvelMeshInstances* above = m->FInstances.get();
      if (above && above->FChangeStamp > linked && above->FChangeStamp > latest) {
        latest = above->FChangeStamp;
        source = above;
      }
      // Takes the newest link seen so far, so a change further up must be newer than every link
      // between it and this mesh.
      linked = std::max(linked, m->FListedStamp);
    }
  }
  // With no change anywhere, or none newer than the last build, the cache is left as it is,
  // including entries that were written into it directly.
  if (!source || latest <= FBuiltStamp) return;
  const int n = source->Count();
  // Entry 0 is the identity and the items fill entries 1..n; for example, two items give three
  // entries.
  FCachedInstances.assign(size_t(n) + 1, TMatrix3D::Identity());
  for (int i = 0; i < n; ++i) FCachedInstances[size_t(i) + 1] = source->Items<TQuorvelMeshInstance>(i)->GetTransform();
  GCacheBuildVisits.Add(int64_t(n) + 1);
  FBuiltStamp = latest;
}

void TQuorvelMeshInstances::UpdateInstanceCache() {
  // Forces a rebuild: stamps a change, then settles.
  InstancesChanged();
  Settle();
}

void TQuorvelMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances) {
  // The cache becomes each given matrix times the base transform. Pick geometry is marked as
  // changed only when the count changes or an entry other than 0 differs byte for byte.
  bool moved = FCachedInstances.size() != AInstances.size();
  FCachedInstances.resize(AInstances.size());
  for (size_t i = 0; i < AInstances.size(); ++i) {
    const TMatrix3D place = AInstances[i] * ABaseTransform;
    // Entry 0 is the draw's own place: only the others are where a pick may hit.
    moved = moved || (i > 0 && std::memcmp(&place, &FCachedInstances[i], sizeof place) != 0);
    FCachedInstances[i] = place;
  }
  if (moved) PickGeometryChanged();
  // Holds everything until now: no change made before overwrites it.
  FBuiltStamp = NextStamp();
}

const std::vector<TMatrix3D>& TQuorvelMeshInstances::ToArray() {
  // This method and the two below settle first and never return an empty cache: at least entry 0
  // is present.
  Settle();
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  return FCachedInstances;
}

const TMatrix3D* TQuorvelMeshInstances::GetCachedInstancesPtr() {
  Settle();
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  return FCachedInstances.data();
}

int32_t TQuorvelMeshInstances::GetCachedInstancesCount() {
  Settle();
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  return int32_t(FCachedInstances.size());
}

TMatrix3D TQuorvelMeshInstances::GetInstance(int32_t AIndex) const {
  // Unlike the accessors above, no entry 0 is added, so on an empty cache every index throws.
  Settle();
  if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size())
    throw Exception("failed to get instance transformation - invalid instance index");
  return FCachedInstances[size_t(AIndex)];
}

void TQuorvelMeshInstances::SetInstance(int32_t AIndex, const TMatrix3D& AValue) {
  Settle();
  // An empty cache gets an entry 0 so that index 0, the draw's own place, can always be written.
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D{});
  if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size())
    throw Exception("failed to set instance transformation - invalid instance index");
  TMatrix3D& place = FCachedInstances[size_t(AIndex)];
  // Every draw writes entry 0, its own place, which no pick reads: marking it made the next
  // pick remake every kept box of the scene. Another place moves what a pick may hit only
  // when it changes.
  if (AIndex > 0 && std::memcmp(&place, &AValue, sizeof place) != 0) PickGeometryChanged();
  place = AValue;
}

const TMatrix3D* TQuorvelMeshInstances::SetOwnPlace(const TMatrix3D& AValue, int32_t& ACount) {
  // The write leaves the cache settled and with an entry 0.
  SetInstance(0, AValue);
  // The returned pointer is the vector's data, valid only until the cache is next resized.
  ACount = int32_t(FCachedInstances.size());
  return FCachedInstances.data();
}

// With ACreateItem, the place becomes an item and the result is its item index. Otherwise the
// place goes into the cache alone and the result is a cache index, which counts entry 0: an empty
// cache becomes {Identity, ATransform} and the call returns 1.
int32_t TQuorvelMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName) {
  if (ACreateItem) {
    auto* item = AddItem<TQuorvelMeshInstance>();
    if (!item) return -1;  // a handler of its adding freed it
    item->SetTransform(ATransform);
    item->SetDisplayName(AName);
    return item->GetIndex();
  }
  Settle();
  // A place written into the cache alone: no item tells of it.
  PickGeometryChanged();
  if (FCachedInstances.empty()) {
    FCachedInstances = {TMatrix3D::Identity(), ATransform};
  } else {
    FCachedInstances.push_back(ATransform);
  }
  return int32_t(FCachedInstances.size()) - 1;
}

bool TQuorvelMeshInstances::DeleteInstance(int32_t AIndex) {
  PickGeometryChanged();
  // With items present, AIndex is an item index; with none, it is a cache index in which 0 is the
  // draw's own place.
  if (Count() > 0) {
    if (AIndex < 0 || AIndex >= Count()) return false;
    Delete(AIndex);
    return true;
  }
  Settle();
  if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size()) return false;
  // A sole entry is reported as deleted but kept. Entry 0 is reset to the identity rather than
  // removed, and any other entry is erased, which shifts the later ones down by one.
  if (FCachedInstances.size() == 1) return true;
  if (size_t(AIndex) == FCachedInstances.size() - 1)
    FCachedInstances.pop_back();
  else if (AIndex == 0)
    FCachedInstances[0] = TMatrix3D::Identity();
  else
    FCachedInstances.erase(FCachedInstances.begin() + AIndex);
  return true;
}

void TQuorvelMeshInstances::ClearInstances() {
  PickGeometryChanged();
  // Deleting the items stamps changes; Settle consumes them, and the cache is then left with only
  // the identity entry 0.
  Clear();
  Settle();
  FCachedInstances = {TMatrix3D::Identity()};
}

// =============================================================================================
// read-only listings

std::unordered_set<const TObject*> TQuorvelReadOnlyCollection::ListedSet() const {
  std::unordered_set<const TObject*> listed;
  // Items whose reference was cleared (null) are left out of the set.
  for (TCollectionItem* item : ItemList())
    if (const TObject* o = Referenced(item)) listed.insert(o);
  return listed;
}

bool TQuorvelReadOnlyCollection::Lists(const TObject* AObject) const {
  for (TCollectionItem* item : ItemList())
    if (Referenced(item) == AObject) return true;
  return false;
}

void TQuorvelReadOnlyCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  // Every item pointing to the removed component keeps its place in the listing, with its
  // reference cleared to null.
  if (AOperation != opRemove) return;
  for (TCollectionItem* item : ItemList())
    if (Referenced(item) == AComponent) ClearReference(item);
}

void TQuorvelMeshMaterialCollectionItem::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TQuorvelMeshMaterialCollectionItem*>(Dest)) {
    dest->FMaterial = FMaterial;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

TObject* TQuorvelMeshMaterialCollection::Referenced(TCollectionItem* AItem) const {
  // The static_cast assumes every item is of this collection's item class.
  return static_cast<TQuorvelMeshMaterialCollectionItem*>(AItem)->FMaterial;
}
void TQuorvelMeshMaterialCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TQuorvelMeshMaterialCollectionItem*>(AItem)->FMaterial = nullptr;
}

bool TQuorvelMeshMaterialCollection::BeginUpdateEx() {
  // BeginUpdate is raised on every call, but only the outermost call sets FUpdating to 1 and
  // returns true.
  BeginUpdate();
  if (FUpdating > 0) return false;
  FUpdating = 1;
  return true;
}

void TQuorvelMeshMaterialCollection::EndUpdateEx() {
  --FUpdating;
  EndUpdate();
}

void TQuorvelMeshMaterialCollection::Update(TQuorvelMeshMaterialCollection* ACollection, TQuorvelMesh* AMesh) {
  if (!ACollection || !AMesh) return;
  // What is listed already, in a set: listing a tree costs one step per mesh.
  std::unordered_set<const TObject*> listed = ACollection->ListedSet();
  ACollection->Collect(AMesh, listed);
}

void TQuorvelMeshMaterialCollection::Collect(TQuorvelMesh* AMesh, std::unordered_set<const TObject*>& AListed) {
  // insert().second is false for a source already listed, so each source gets one item however
  // many meshes draw it.
  if (TMaterialSource* source = AMesh->GetMaterialSource(); source && AListed.insert(source).second)
    if (auto* item = AddItem<TQuorvelMeshMaterialCollectionItem>()) item->FMaterial = source;
  for (TQuorvelMesh* sub : AMesh->GetMeshes()) Collect(sub, AListed);
}

std::string TQuorvelMeshCollectionItem::GetDisplayName() const {
  if (!FMesh) return {};
  // Falls back to the qualified name when the mesh has no name; gives an empty string when no mesh
  // is referenced.
  return FMesh->GetName().empty() ? FMesh->GetQualifiedName() : FMesh->GetName();
}

void TQuorvelMeshCollectionItem::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TQuorvelMeshCollectionItem*>(Dest)) {
    dest->FMesh = FMesh;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

TObject* TQuorvelMeshCollection::Referenced(TCollectionItem* AItem) const {
  return static_cast<TQuorvelMeshCollectionItem*>(AItem)->FMesh;
}
void TQuorvelMeshCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TQuorvelMeshCollectionItem*>(AItem)->FMesh = nullptr;
}

void TQuorvelMeshCollection::Update(TQuorvelMeshCollection* ACollection, TQuorvelMesh* AMesh) {
  // FUpdating above zero means an update is already running, so a re-entrant call returns. Unlike
  // the material listing, only AMesh's direct sub-meshes are listed.
  if (!ACollection || !AMesh || ACollection->FUpdating > 0) return;
  ACollection->BeginUpdateEx();
  ACollection->BeginUpdate();
  try {
    std::unordered_set<const TObject*> listed = ACollection->ListedSet();
    for (TQuorvelMesh* sub : AMesh->GetMeshes())
      if (listed.insert(sub).second)
        if (auto* item = ACollection->AddItem<TQuorvelMeshCollectionItem>()) item->FMesh = sub;
  } catch (...) {
    ACollection->EndUpdate();
    ACollection->EndUpdateEx();
    throw;
  }
  ACollection->EndUpdate();
  ACollection->EndUpdateEx();
}

std::string TQuorvelMeshBehaviourCollectionItem::GetDisplayName() const {
  if (!FBehaviour) return {};
  // Falls back to the behaviour's unique ID when it has no name.
  return FBehaviour->GetName().empty() ? FBehaviour->GetUniqueID() : FBehaviour->GetName();
}

void TQuorvelMeshBehaviourCollectionItem::SetBehaviour(TQuorvelMaterialBehaviour* Value) {
  auto* mesh = GetCollection() ? dynamic_cast<TQuorvelMesh*>(GetCollection()->GetOwner()) : nullptr;
  // The behaviours' handlers may free this item, its mesh or the behaviour coming.
  const TWatched<TQuorvelMeshBehaviourCollectionItem> self(this);
  const TWatched<TQuorvelMesh> alive(mesh);
  const TWatched<TQuorvelMaterialBehaviour> coming(Value);
  // The old behaviour is detached first. Its handlers may free this item, so the watched self is
  // checked before anything here is touched again.
  if (FBehaviour && mesh) mesh->DetachMaterialBehaviour(FBehaviour);
  if (!self) return;
  // A listing names a behaviour once: one that another item lists is held through that item.
  FBehaviour = nullptr;
  auto* listing = dynamic_cast<TQuorvelMeshBehaviourCollection*>(GetCollection());
  if (coming && !(listing && listing->BehaviourExists(coming))) FBehaviour = coming.get();
  // The mesh attaches the coming behaviour even when another item lists it; a free notification is
  // requested only when this item holds the reference.
  if (alive && coming) {
    if (FBehaviour) FBehaviour->FreeNotification(alive);
    alive->AttachMaterialBehaviour(coming);
  }
}

void TQuorvelMeshBehaviourCollectionItem::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TQuorvelMeshBehaviourCollectionItem*>(Dest)) {
    dest->FBehaviour = FBehaviour;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

TObject* TQuorvelMeshBehaviourCollection::Referenced(TCollectionItem* AItem) const {
  return static_cast<TQuorvelMeshBehaviourCollectionItem*>(AItem)->FBehaviour;
}
void TQuorvelMeshBehaviourCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TQuorvelMeshBehaviourCollectionItem*>(AItem)->FBehaviour = nullptr;
}

bool TQuorvelMeshBehaviourCollection::BeginUpdateEx() {
  BeginUpdate();
  if (FUpdating > 0) return false;
  FUpdating = 1;
  return true;
}

void TQuorvelMeshBehaviourCollection::EndUpdateEx() {
  --FUpdating;
  EndUpdate();
}

void TQuorvelMeshBehaviourCollection::Update(TQuorvelMeshBehaviourCollection* ACollection, TQuorvelMesh* AMesh) {
  if (!ACollection || !AMesh) return;
  std::unordered_set<const TObject*> listed = ACollection->ListedSet();
  ACollection->Collect(AMesh, listed);
}

void TQuorvelMeshBehaviourCollection::Collect(TQuorvelMesh* AMesh, std::unordered_set<const TObject*>& AListed) {
  // Only default material sources carry behaviours; other kinds of source add nothing at this
  // level.
  auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(AMesh->GetMaterialSource());
  if (TQuorvelMaterialBehaviourCollection* list = source ? source->GetBehaviours() : nullptr) {
    auto* owner = dynamic_cast<TQuorvelMesh*>(GetOwner());
    for (int i = 0; i < list->Count(); ++i) {
      TQuorvelMaterialBehaviour* behaviour = list->Items(i)->GetBehaviour();
      // One being freed is about to leave the material's list: listing it would leave the
      // item dangling.
      if (!behaviour || behaviour->GetComponentState().Contains(csDestroying) || AListed.count(behaviour)) continue;
      auto* item = AddItem<TQuorvelMeshBehaviourCollectionItem>();
      if (!item) continue;  // a handler of its adding freed it
      AListed.insert(behaviour);
      item->FBehaviour = behaviour;
      // Lets the owning mesh hear when the listed behaviour is freed.
      if (owner) behaviour->FreeNotification(owner);
    }
  }
  // Sub-meshes are walked after the mesh's own behaviours, sharing the same set, so a behaviour
  // met twice is listed once.
  for (TQuorvelMesh* sub : AMesh->GetMeshes()) Collect(sub, AListed);
}

}  // namespace quorvel
