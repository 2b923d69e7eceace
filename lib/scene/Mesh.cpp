#include "lib/scene/Mesh.h"

#include "framework/classes/StoredProperties.h"
#include "lib/scene/MaterialFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Context3D.h"
#include "framework/io/Stream.h"
#include "framework/math/RayTriangle.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/context/Context.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesNormalTransform.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefTypesText.h"
#include "lib/defs/DefWriteRoute.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/Controller.h"
#include "lib/scene/Duplication.h"
#include "lib/scene/Group.h"
#include "lib/scene/Model.h"
#include "lib/scene/Segment.h"
#include "lib/scene/Viewport.h"
#include "lib/utils/UtilsGeometry.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelMesh, "Quorvel.Mesh")
void TQuorvelMesh::Register(ClassBuilder<TQuorvelMesh>& b) {
  b.Prop("WrapMode", &Self::GetWrapMode, &Self::SetWrapMode)
      .Prop("MaterialSource", &Self::GetMaterialSource, &Self::SetMaterialSource)
      .Prop("FrustumCullingCheck", &Self::GetFrustumCullingCheck, &Self::SetFrustumCullingCheck)
      .Prop("Instances", &Self::GetInstances, &Self::SetInstances)
      // The vertex positions for vertex-array key animations; "Vertices" is the name a
      // skeleton animation finds on its model (it never writes it).
      .Prop("Coordinates", [](const TQuorvelMesh* m) { return const_cast<TQuorvelMesh*>(m)->GetCoordinates(); },
            &Self::SetCoordinates)
      .Prop("Vertices", [](const TQuorvelMesh* m) { return const_cast<TQuorvelMesh*>(m)->GetCoordinates(); })
      .Prop("Materials", &Self::GetMaterials)
      .Prop("Behaviours", &Self::GetBehaviours)
      .Prop("MeshCollection", &Self::GetMeshCollection)
      .Field("FInstances", &Self::FInstances)
      .Field("FMaterialSource", &Self::FMaterialSource, Reference)
      .Field("FWrapMode", &Self::FWrapMode)
      .Field("FShowNormals", &Self::FShowNormals)
      .Field("FNormalsColor", &Self::FNormalsColor)
      .Field("FReferencedName", &Self::FReferencedName)
      .Field("FFlatShading", &Self::FFlatShading)
      .Field("FShadingComputed", &Self::FShadingComputed);
  // Listings made again from the tree whenever they are asked for: a form keeps the tree.
  for (const char* listing : {"Materials", "Behaviours", "MeshCollection"}) SetPropertyNotStored(&b.Class(), listing);
}
FW_CLASS_IMPL(TQuorvelVertexGroup, "Quorvel.Mesh")
FW_CLASS_NO_MEMBERS(TQuorvelVertexGroup)

namespace {

std::string Wrapped(const char* AOperation, const std::exception& e) {
  return std::string("TQuorvelMesh.") + AOperation + "(): " + e.what();
}

template <class F>
void WrapErrors(const char* AOperation, F&& AFunc) {
  try {
    AFunc();
  } catch (const EPropertyValueError& e) {
    // Kept apart: the model that loads names the file it read.
    throw EPropertyValueError(Wrapped(AOperation, e));
  } catch (const std::exception& e) {
    throw Exception(Wrapped(AOperation, e));
  }
}

bool InDesign(const TComponent* c) { return c->GetComponentState().Contains(csDesigning); }

// The mesh's own OnRender handler, recognisable so that a copy does not draw its source's
// helpers.
struct TRenderHelpersHook {
  TQuorvelMesh* Mesh;
  void operator()(TObject* ASender, TContext3D* AContext) const { Mesh->DoRenderHelpers(ASender, AContext); }
};

}  // namespace

TQuorvelMesh::TQuorvelMesh(TComponent* AOwner) : TQuorvelTransform(AOwner) {
  FData.reset(New<TMeshData>());
  FInstances.reset(New<TQuorvelMeshInstances>(this, TQuorvelMeshInstance::StaticClass()));
  FMaterials.reset(New<TQuorvelMeshMaterialCollection>(this, TQuorvelMeshMaterialCollectionItem::StaticClass()));
  FMeshCollection.reset(New<TQuorvelMeshCollection>(this, TQuorvelMeshCollectionItem::StaticClass()));
  FBehaviours.reset(New<TQuorvelMeshBehaviourCollection>(this, TQuorvelMeshBehaviourCollectionItem::StaticClass()));
  // What a mesh lists it hears of through its links (its material source, the behaviours and
  // sources it lists, what it owns) and its sub-meshes: not every removal in its form, which
  // would make a free cost one step per mesh of the form.
  SetHearsOwnerTree(false);
}

TQuorvelMesh::~TQuorvelMesh() {
  LeaveListings();
  // The meshes it lists may outlive it (a child owned by the form is deleted later).
  UnlistAll();
}

void TQuorvelMesh::LeaveListings() noexcept {
  // A mesh is listed by its parent mesh or, a copy without parent, by its owner mesh. Freed in
  // the same free as they are it is not announced to them, and it leaves the owner before it is
  // deleted; deleted without Free it leaves neither through the list hooks.
  if (auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent())) parent->Unlist(this);
  if (auto* owner = dynamic_cast<TQuorvelMesh*>(Owner())) owner->Unlist(this);
}

void TQuorvelMesh::List(TQuorvelMesh* AMesh) {
  if (AMesh->FListedBy == this) return;
  if (TQuorvelMesh* before = AMesh->FListedBy; before && before->Unlist(AMesh)) before->UpdateListings();
  FMeshes.push_back(AMesh);
  AMesh->FListedBy = this;
  AMesh->FListedStamp = TQuorvelMeshInstances::NextStamp();
}

namespace {
TWorkCount GListSearchVisits;
}  // namespace

uint64_t TQuorvelMesh::ListSearchVisits() { return uint64_t(GListSearchVisits.Value()); }

bool TQuorvelMesh::Unlist(TQuorvelMesh* AMesh) noexcept {
  if (AMesh->FListedBy != this) return false;
  // Leaving, it keeps the instances that reached it while it was listed here.
  if (!AMesh->GetComponentState().Contains(csDestroying)) AMesh->SettleInstances();
  AMesh->FListedBy = nullptr;
  // Meshes leave last first or first first mostly: the search runs in from both ends.
  const size_t n = FMeshes.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = k % 2 == 0 ? n - 1 - k / 2 : k / 2;
    if (FMeshes[i] != AMesh) continue;
    GListSearchVisits.Add(int64_t(k + 1));
    FMeshes.erase(FMeshes.begin() + std::ptrdiff_t(i));
    return true;
  }
  GListSearchVisits.Add(int64_t(n));
  return false;
}

void TQuorvelMesh::SettleInstances() noexcept {
  Quietly("TQuorvelMesh: instances of a leaving mesh", [&] {
    if (FInstances) FInstances->Settle();
    for (TQuorvelMesh* m : FMeshes)
      if (m->FListedBy == this) m->SettleInstances();
  });
}

void TQuorvelMesh::UnlistAll() noexcept {
  for (TQuorvelMesh* m : FMeshes)
    if (m->FListedBy == this) m->FListedBy = nullptr;
  FMeshes.clear();
}

void TQuorvelMesh::AfterConstruction() {
  TQuorvelTransform::AfterConstruction();
  WrapErrors("Create", [&] {
    FWrapMode = TMeshWrapMode::Original;
    FShowNormals = false;
    FNormalsColor = MakeAlphaColor(0xFFFF0000);
    if (!FData) throw EAbort("internal TMeshData not set");
    TOwned<TVertexBuffer> vb(CreateVertexBuffer());
    DirtyHackApplyMeshDataBuffers(FData.get(), vb.get(), nullptr);
    FHelpersHook = TRenderEvent(TRenderHelpersHook{this});
    SetOnRender(FHelpersHook);
  });
}

void TQuorvelMesh::UnlinkDefs(const std::vector<TModelDef*>& AReleased) {
  SetDef(nullptr);
  // The nodes are gathered only when a stored object below has a definition not its own.
  std::unordered_set<const TCustomDef*> released;
  bool gathered = false;
  auto isReleased = [&](const TCustomDef* ADef) {
    if (!gathered) {
      gathered = true;
      for (TModelDef* model : AReleased) model->ForEachNode([&](TTransformDef* ANode) { released.insert(ANode); });
    }
    return released.contains(ADef);
  };
  std::function<void(TFwObject*)> walk = [&](TFwObject* o) {
    for (int i = 0; i < o->GetChildrenCount(); ++i) {
      TFwObject* child = o->GetChild(i);
      if (auto* c = dynamic_cast<TQuorvelControl*>(child); c && c->GetDef()) {
        auto* mesh = dynamic_cast<TQuorvelMesh*>(c);
        const bool own = mesh && mesh->FOwnDef && c->GetDef() == mesh->FOwnDef;
        if (!c->GetStored() || (!own && isReleased(c->GetDef()))) c->SetDef(nullptr);
      }
      walk(child);
    }
  };
  walk(this);
}

void TQuorvelMesh::BeforeDestruction() {
  // A mesh of a model's definition freed at run time: the model's keep road drops its node.
  if (TCustomDef* def = GetDef(); def && def != FOwnDef)
    if (auto* model = dynamic_cast<TQuorvelModel*>(GetModel())) {
      // Only where this free starts: a mesh freed with its owner is announced to the others
      // already, and what it owns goes with it.
      if (!GetComponentState().Contains(csDestroying)) model->KeepSourcesShownElsewhere(this);
      model->BuiltMeshFreeing(def);
    }
  LeaveListings();
  if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
  FMaterialSource = nullptr;
  ClearVertexJoints();
  // Only a definition this mesh made is its own; one handed to LoadFromDefinition, or one of
  // a model definition, belongs to its caller or its model.
  if (TMeshDef* own = FOwnDef) {
    FOwnDef = nullptr;
    if (GetDef() == own) UnlinkDefs();
    Free(own);
  }
  ReleaseHeldDefinition();
  TQuorvelTransform::BeforeDestruction();
}

void TQuorvelMesh::AdoptOwnDef(TMeshDef* ADef) {
  SetDef(ADef);
  FOwnDef = ADef;
}

void TQuorvelMesh::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  TQuorvelTransform::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TQuorvelMesh*>(ASource);
  if (!source) return;
  auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent());
  if (!parent && !GetParent()) parent = dynamic_cast<TQuorvelMesh*>(Owner());
  if (parent && !parent->IsListedUnder(this) && FListedBy != parent) parent->List(this);
  FData->Assign(source->FData.get());
  // The copied link came without the notice that updates the listings when its source goes.
  if (FMaterialSource) FMaterialSource->FreeNotification(this);
  // The source frees a definition it made: the copy draws from its own instead.
  if (source->FOwnDef && source->GetDef() == source->FOwnDef) SetDef(FOwnDef);
  if (const auto* hook = GetOnRender().Function().target<TRenderHelpersHook>(); hook && hook->Mesh == source)
    SetOnRender(FHelpersHook);
  // The source frees the definition it took out of its model: the copy draws from one of its own.
  if (source->FHeldModelDef && !FHeldModelDef) CopyHeldDefinition(source, ADuplicator);
  // The copy draws at the places its source draws. Instances reach only the meshes listed when
  // they changed, and a model's copy got its instances before its parts were listed.
  if (FInstances && source->FInstances) FInstances->UpdateInstanceCache(TMatrix3D::Identity(), source->FInstances->ToArray());
  UpdateListings();
}

TComponent* TQuorvelMesh::Duplicate(TComponent* AOwner, bool AAsProxy) {
  TQuorvelModel* model = AAsProxy || FHeldModelDef || GetStored() ? nullptr : ModelAt(GetParent());
  auto* node = dynamic_cast<TTransformDef*>(GetDef());
  if (!model || !node || !model->GetModelDef() || TModelDef::ListingModelOf(node) != model->GetModelDef())
    return TQuorvelControl::Duplicate(AOwner, AAsProxy);
  if (model->SkinDrives(this))
    throw EInvalidOperation(Format("mesh \"%s\" is moved by a skin of model \"%s\" and cannot be copied out of it",
                                   {GetName(), model->GetName()}));
  // Made as the part taken out of a copy of its model: the copy of the model, which goes on
  // with a definition of its own, gives the part its node and sources, and goes.
  TOwned<TQuorvelDuplicator> duplicator(New<TQuorvelDuplicator>());
  const TOwned<TComponent> whole(duplicator->Duplicate(model, AOwner, {}));
  duplicator->ShareUnresolved(TMaterialSource::StaticClass());
  auto it = duplicator->ObjectMap().find(this);
  auto* copy = it == duplicator->ObjectMap().end() ? nullptr : dynamic_cast<TQuorvelMesh*>(it->second);
  if (copy) copy->SetParent(nullptr);
  return copy && copy->FHeldModelDef ? copy : TQuorvelControl::Duplicate(AOwner, AAsProxy);
}

void TQuorvelMesh::CopyHeldDefinition(TQuorvelMesh* ASource, TQuorvelDuplicator* ADuplicator) {
  TOwned<TQuorvelBitmapCache> images(New<TQuorvelBitmapCache>(this));
  TBytesStream bytes;
  TQuorvelModel::WriteDefinition(ASource->FHeldModelDef, images.get(), &bytes);
  bytes.SetPosition(0);
  TModelDef* held = TQuorvelModel::ReadDefinition(&bytes, std::string(), images.get());
  if (!held) return;
  FHeldModelDef = held;
  FHeldTextures = images.release();
  // The copies below draw the nodes of the copy that their sources drew of the source's.
  std::map<std::string, TTransformDef*> nodes;
  held->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    nodes.emplace(AChild->GetId(), AChild);
    return true;
  });
  std::map<const TCustomDef*, TTransformDef*> to;
  ASource->FHeldModelDef->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    if (auto it = nodes.find(AChild->GetId()); it != nodes.end()) to[AChild] = it->second;
    return true;
  });
  std::function<void(TFwObject*)> relink = [&](TFwObject* AFrom) {
    auto it = ADuplicator->ObjectMap().find(AFrom);
    if (auto* copy = it == ADuplicator->ObjectMap().end() ? nullptr : dynamic_cast<TQuorvelControl*>(it->second))
      if (auto node = to.find(copy->GetDef()); node != to.end()) copy->SetDef(node->second);
    for (TFwObject* child : AFrom->Children()) relink(child);
  };
  relink(ASource);
}

bool TQuorvelMesh::GetOwnsDef() const { return FOwnDef && GetDef() == FOwnDef; }

TMeshDef* TQuorvelMesh::GetMeshDef() const { return ClassCast<TMeshDef>(GetDef()); }

TQuorvelControl* TQuorvelMesh::GetModel() { return ModelAt(GetParent()); }

TQuorvelModel* TQuorvelMesh::ModelAt(TFwObject* AParent) {
  // Walked on every use, never kept: a mesh moved under another model draws that model's
  // frames. Asked on every draw, so the chain is told by class without failed casts; it ends
  // at the first parent that is no mesh (the viewport, mostly).
  const TClass* meshClass = TQuorvelMesh::StaticClass();
  const TClass* modelClass = TQuorvelModel::StaticClass();
  for (TFwObject* parent = AParent; parent; parent = parent->GetParent()) {
    const TClass* cls = parent->ClassType();
    if (!cls->InheritsFrom(meshClass)) return nullptr;
    if (cls->InheritsFrom(modelClass)) return static_cast<TQuorvelModel*>(parent);
  }
  return nullptr;
}

namespace {

// Below before above, as the build stamped them: a part's own list wins over those below it.
void RestampBuiltInstances(TQuorvelMesh* AMesh) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    if (m->GetStored()) continue;
    RestampBuiltInstances(m);
    if (m->GetInstances() && m->GetInstances()->Count() > 0) m->GetInstances()->InstancesChanged();
  }
}

}  // namespace

void TQuorvelMesh::Loaded() {
  TQuorvelTransform::Loaded();
  PlaceChildrenOnParts();
  RegisterWithParentMesh();
  if (FInstances) {
    FInstances->InstancesChanged();
    // The parts were built from the definition before this list was stamped: an empty list
    // takes none of their kept instances away, as a load of the model's file leaves them.
    if (FInstances->Count() == 0) RestampBuiltInstances(this);
  }
  UpdateListings();
}

void TQuorvelMesh::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelTransform::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A copy without parent is listed by its owner mesh: it leaves that list when it is freed or
  // leaves the owner, unless it is still this mesh's child.
  if (AComponent->ClassType()->InheritsFrom(TQuorvelMesh::StaticClass())) {
    auto* mesh = static_cast<TQuorvelMesh*>(AComponent);
    if (mesh->FListedBy == this && (mesh->GetParent() != this || mesh->GetComponentState().Contains(csDestroying)))
      Unlist(mesh);
  }
  if (GetComponentState().Contains(csDestroying)) return;
  // The listings are made anew when next asked for (their items read null once what they
  // list is freed); listings read since their last change are made anew now, for those who
  // hold them. The meshes that list this one list what it lists too.
  for (TQuorvelMesh* m = this; m; m = m->GetListingMesh()) {
    if (m != this && m->GetComponentState().Contains(csDestroying)) break;
    const bool read = !m->FListingsStale;
    m->UpdateListings();
    if (read) m->RefreshListings();
  }
}

void TQuorvelMesh::SetInstances(TQuorvelMeshInstances* Value) {
  if (Value && FInstances) FInstances->Assign(Value);
}

void TQuorvelMesh::SetMaterialSource(TMaterialSource* Value) {
  if (Value == FMaterialSource) return;
  // The reference clears itself; the notice keeps the listings up to date.
  if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
  FMaterialSource = Value;
  if (FMaterialSource) FMaterialSource->FreeNotification(this);
}

// ---- sub-meshes and listings ------------------------------------------------------------------

void TQuorvelMesh::RegisterWithParentMesh() {
  auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent());
  if (!parent) return;
  // Listed before only as a copy its owner lists, and then mostly last.
  if (FListedBy != parent) {
    parent->List(this);
    parent->UpdateListings();
  }
}

void TQuorvelMesh::UnregisterFromParentMesh() {
  auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent());
  if (parent) parent->Unlist(this);
}

TQuorvelMesh* TQuorvelMesh::GetListingMesh() const {
  if (TFwObject* parent = GetParent()) return dynamic_cast<TQuorvelMesh*>(parent);
  auto* owner = dynamic_cast<TQuorvelMesh*>(Owner());
  if (owner && FListedBy == owner) return owner;
  return nullptr;
}

bool TQuorvelMesh::IsListedUnder(const TQuorvelMesh* AMesh) const {
  for (const TQuorvelMesh* m = this; m; m = m->GetListingMesh())
    if (m == AMesh) return true;
  return false;
}

void TQuorvelMesh::CheckAddable(TFwObject* AObject) const {
  TQuorvelTransform::CheckAddable(AObject);
  // The parent tree has no loop, but the sub-mesh lists also hold copies listed by their
  // owner: a loop there would make every walk down the lists endless.
  if (auto* mesh = dynamic_cast<const TQuorvelMesh*>(AObject); mesh && IsListedUnder(mesh))
    throw EInvalidOperation("A mesh cannot be a sub-mesh of itself or of its descendant");
}

void TQuorvelMesh::SetParent(TFwObject* Value) {
  // A model's own definition, one a primitive made, and a mesh not built yet go anywhere.
  TMeshDef* def = GetMeshDef();
  TModelDef* built = def && !GetOwnsDef() && !dynamic_cast<TModelDef*>(def) ? TModelDef::ListingModelOf(def) : nullptr;
  // A mesh taken out of its model goes back into that one.
  auto* origin = FHeldModelDef ? dynamic_cast<TQuorvelModel*>(FMovedOutOf.get()) : nullptr;
  if (built && Value) {
    for (TFwObject* parent = Value; parent; parent = parent->GetParent())
      if (auto* model = dynamic_cast<TQuorvelModel*>(parent)) {
        if (model->GetModelDef() != built && model != origin)
          throw EInvalidOperation(Format("mesh \"%s\" was built from the definition of model \"%s\" and cannot move into "
                                         "model \"%s\": a form rebuilds each model from its own definition",
                                         {GetName(), built->GetId(), model->GetName()}));
        break;
      }
  }
  TQuorvelModel* before = ModelAt(GetParent());
  const bool leaving = before && !FHeldModelDef && !ModelAt(Value) && !GetComponentState().Contains(csDestroying);
  // Outside its model a skin would no longer move it, and a form would bring it back inside.
  if (leaving && before->SkinDrives(this))
    throw EInvalidOperation(Format("mesh \"%s\" is moved by a skin of model \"%s\" and cannot leave it",
                                   {GetName(), before->GetName()}));
  TQuorvelTransform::SetParent(Value);
  TQuorvelModel* after = ModelAt(GetParent());
  if (FHeldModelDef) {
    if (auto* origin = dynamic_cast<TQuorvelModel*>(FMovedOutOf.get()); origin && after == origin) origin->TakeMeshBack(this);
    return;
  }
  // No parent is outside every model as well: a parent given later shows it.
  if (leaving && !after && before->TakeMeshOut(this)) return;
  // Taken out of its model otherwise: for the model's keep road, as good as freed.
  if (TCustomDef* node = GetDef(); before && node && node != FOwnDef && after != before) before->BuiltMeshFreeing(node);
}

void TQuorvelMesh::ReleaseHeldDefinition() {
  TModelDef* held = std::exchange(FHeldModelDef, nullptr);
  if (held && GetDef() && TModelDef::ListingModelOf(dynamic_cast<TTransformDef*>(GetDef())) == held) UnlinkDefs({held});
  Free(held);
  Free(std::exchange(FHeldTextures, nullptr));
  FHeldBytes.clear();
}

namespace {

// A part by the node it was built from: a model's copies name their parts apart ("Red_Copy1"),
// in the order models happen to load, while the node is the same in every process. A node id
// that cannot stand in a path (a dot, as "Material.001") names the part by its own name.
std::string PartKey(TFwObject* APart) {
  auto* control = dynamic_cast<TQuorvelControl*>(APart);
  TCustomDef* def = control ? control->GetDef() : nullptr;
  if (def && !def->GetId().empty() && def->GetId().find('.') == std::string::npos) return def->GetId();
  return APart->GetName();
}

// The stored objects below AObject's unstored children (what the mesh built), each with the
// keys of the parts from the mesh down to the one it hangs on.
void EachOnParts(TFwObject* AObject, const std::string& APath, bool AOnPart,
                 const std::function<void(TFwObject*, const std::string&)>& AVisit) {
  for (TFwObject* child : AObject->Children()) {
    if (!child->GetStored())
      EachOnParts(child, AOnPart ? APath + "." + PartKey(child) : PartKey(child), true, AVisit);
    else if (AOnPart && !child->GetComponentStyle().Contains(csSubComponent))
      AVisit(child, APath);
  }
}

// A path segment names a part by its key, or (forms written before) by its name.
TFwObject* PartAt(TFwObject* AObject, const std::string& APath) {
  TFwObject* at = AObject;
  for (size_t start = 0; at;) {
    const size_t dot = APath.find('.', start);
    const std::string name = APath.substr(start, dot == std::string::npos ? dot : dot - start);
    TFwObject* found = nullptr;
    for (bool byKey : {true, false}) {
      for (TFwObject* child : at->Children())
        if (!child->GetStored() && !name.empty() && SameText(byKey ? PartKey(child) : child->GetName(), name)) {
          found = child;
          break;
        }
      if (found) break;
    }
    at = found;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return at;
}

}  // namespace

void TQuorvelMesh::GetChildren(const TGetChildProc& Proc, TComponent* Root) {
  TQuorvelTransform::GetChildren(Proc, Root);
  EachOnParts(this, "", false, [&](TFwObject* AChild, const std::string&) { Proc(AChild); });
}

void TQuorvelMesh::PlaceChildrenOnParts() {
  const std::vector<std::string> parts = std::move(FPartsRead);
  FPartsRead.clear();
  if (!parts.empty()) {
    // Read as the last of the mesh's stored children, in the order written.
    std::vector<TFwObject*> read;
    for (TFwObject* child : Children())
      if (child->GetStored()) read.push_back(child);
    if (read.size() < parts.size()) return;
    const size_t first = read.size() - parts.size();
    for (size_t i = 0; i < parts.size(); ++i) FOnParts.push_back({read[first + i], parts[i]});
  }
  HangOnParts();
}

void TQuorvelMesh::HangOnParts() {
  std::vector<TOnPart> waiting;
  std::vector<TOnPart> entries = std::exchange(FOnParts, {});
  for (TOnPart& entry : entries) {
    TFwObject* child = entry.Object.get();
    // Freed, or moved by the program meanwhile: it no longer waits.
    if (!child || child->GetParent() != this) continue;
    if (TFwObject* part = PartAt(this, entry.Part)) {
      child->SetParent(part);
      continue;
    }
    Log::d(Format("<WARNING> %s: part \"%s\" that %s hung on is not built; it stays under %s",
                  {GetName(), entry.Part, child->GetName(), GetName()}));
    // Until the program moves it, it goes back on its part when a build has one again (a source
    // set back).
    waiting.push_back(std::move(entry));
  }
  for (TOnPart& entry : waiting) FOnParts.push_back(std::move(entry));
}

void TQuorvelMesh::LiftObjectsOffParts() {
  std::vector<TOnPart> lifted;
  EachOnParts(this, "", false, [&](TFwObject* AChild, const std::string& APath) { lifted.push_back({AChild, APath}); });
  for (TOnPart& entry : lifted) {
    if (!entry.Object) continue;
    // Where it hangs now is the part it waits for.
    std::erase_if(FOnParts, [&](const TOnPart& AWaiting) { return AWaiting.Object.get() == entry.Object.get(); });
    try {
      entry.Object->SetParent(this);
    } catch (const Exception& e) {
      // Refused (the mesh is listed below the object): it goes with its part, as it always did.
      Log::d(Format("<WARNING> %s: %s stays on part \"%s\" and goes with it: %s",
                    {GetName(), entry.Object->GetName(), entry.Part, e.Message()}));
      continue;
    }
    FOnParts.push_back(std::move(entry));
  }
}

void TQuorvelMesh::DefineProperties(TFiler* Filer) {
  TQuorvelTransform::DefineProperties(Filer);
  std::vector<std::string> parts;
  // Asked for every property a form reads: the walk is for writing only.
  if (dynamic_cast<TWriter*>(Filer))
    EachOnParts(this, "", false, [&](TFwObject*, const std::string& APath) { parts.push_back(APath); });
  Filer->DefineProperty(
      "PartChildren",
      [this](TReader* r) {
        FPartsRead.clear();
        r->ReadListBegin();
        while (!r->EndOfList()) FPartsRead.push_back(r->ReadString());
        r->ReadListEnd();
      },
      [&parts](TWriter* w) {
        w->WriteListBegin();
        for (const std::string& path : parts) w->WriteString(path);
        w->WriteListEnd();
      },
      !parts.empty());
  auto* node = FHeldModelDef && FHeldModelDef->ChildCount() == 1 ? FHeldModelDef->GetChildren()->Items(0) : nullptr;
  const bool writes = node && node == GetDef();
  // The images first: reading the definition finds them there.
  if (writes) {
    if (!FHeldTextures) FHeldTextures = New<TQuorvelBitmapCache>(this);
    FHeldModelDef->RequestBitmapCache(FHeldTextures);
  }
  Filer->DefineProperty(
      "MeshTextures",
      [this](TReader* r) {
        if (!FHeldTextures) FHeldTextures = New<TQuorvelBitmapCache>(this);
        r->ReadCollection(FHeldTextures);
      },
      [this](TWriter* w) { w->WriteCollection(FHeldTextures); }, writes && FHeldTextures->Count() > 0);
  Filer->DefineBinaryProperty(
      "MeshDefinition", [this](TStream* s) { LoadHeldDefinition(s); },
      [this](TStream* s) { WriteHeldDefinition(s); }, writes);
}

void TQuorvelMesh::WriteHeldDefinition(TStream* AStream) {
  TBytesStream fresh;
  TQuorvelModel::WriteDefinition(FHeldModelDef, FHeldTextures, &fresh);
  std::vector<uint8_t> now = fresh.GetBytes();
  // The export's time stands in the header's bytes 16 to 23.
  const auto same = [](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    if (A.size() != B.size() || A.size() < 24) return false;
    return std::equal(A.begin(), A.begin() + 16, B.begin()) && std::equal(A.begin() + 24, A.end(), B.begin() + 24);
  };
  if (!same(now, FHeldBytes)) FHeldBytes = std::move(now);
  if (!FHeldBytes.empty()) AStream->WriteBuffer(FHeldBytes.data(), int64_t(FHeldBytes.size()));
}

void TQuorvelMesh::LoadHeldDefinition(TStream* AStream) {
  TBytesStream bytes;
  if (AStream->GetSize() > AStream->GetPosition())
    bytes.CopyFrom(AStream, AStream->GetSize() - AStream->GetPosition(), 1 << 20);
  bytes.SetPosition(0);
  TOwned<TModelDef> held(TQuorvelModel::ReadDefinition(&bytes, std::string(), FHeldTextures));
  auto* node = held && held->ChildCount() == 1 ? dynamic_cast<TMeshDef*>(held->GetChildren()->Items(0)) : nullptr;
  if (!node) throw EReadError("mesh \"" + GetName() + "\": its definition holds no mesh");
  ReleaseHeldDefinition();
  FHeldModelDef = held.release();
  FHeldBytes = bytes.GetBytes();
  // The form's name and place stand: the definition gives the mesh what it draws.
  const std::string name = GetName();
  const TPoint3D position = GetPosition()->GetPoint(), scale = GetScale()->GetPoint(),
                 angles = GetRotationAngle()->GetPoint();
  LoadFromDefinition(node);
  if (GetName() != name) SetName(name);
  GetPosition()->SetPoint(position);
  GetScale()->SetPoint(scale);
  GetRotationAngle()->SetPoint(angles);
}

void TQuorvelMesh::ParentChanged() {
  TQuorvelTransform::ParentChanged();
  // Listed by its parent from now on: a mesh is in one Meshes list at most.
  if (!GetParent()) return;
  auto* owner = dynamic_cast<TQuorvelMesh*>(Owner());
  if (owner && owner != GetParent() && owner->Unlist(this)) owner->UpdateListings();
}

void TQuorvelMesh::ChildrenChanged() {
  // A child that comes or goes moves no matrix but its own, which it marks itself as its
  // parent changes: marking the mesh's whole subtree here made filling a mesh cost its square.
  if (FindParentViewport(this)) Repaint();
}

void TQuorvelMesh::DoAddObject(TFwObject* AObject) {
  WrapErrors("DoAddObject", [&] {
    TQuorvelTransform::DoAddObject(AObject);
    ChildrenChanged();
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject)) mesh->RegisterWithParentMesh();
  });
}

void TQuorvelMesh::DoInsertObject(int Index, TFwObject* AObject) {
  WrapErrors("DoInsertObject", [&] {
    TQuorvelTransform::DoInsertObject(Index, AObject);
    ChildrenChanged();
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject)) mesh->RegisterWithParentMesh();
  });
}

void TQuorvelMesh::DoRemoveObject(TFwObject* AObject) {
  WrapErrors("DoRemoveObject", [&] {
    // The child still has this mesh as parent while it leaves the list.
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject); mesh && Unlist(mesh)) UpdateListings();
    TQuorvelTransform::DoRemoveObject(AObject);
    if (!GetComponentState().Contains(csDestroying)) ChildrenChanged();
  });
}

void TQuorvelMesh::UpdateMaterialsCollection() {
  if (!FMaterials) return;
  FMaterials->Clear();
  if (!FMaterials->BeginUpdateEx()) return;
  auto end = Finally([&] { FMaterials->EndUpdateEx(); });
  TQuorvelMeshMaterialCollection::Update(FMaterials.get(), this);
}

void TQuorvelMesh::UpdateMeshCollection() {
  if (!FMeshCollection) return;
  FMeshCollection->Clear();
  TQuorvelMeshCollection::Update(FMeshCollection.get(), this);
}

void TQuorvelMesh::UpdateBehavioursCollection() {
  if (!FBehaviours) return;
  FBehaviours->Clear();
  if (!FBehaviours->BeginUpdateEx()) return;
  auto end = Finally([&] { FBehaviours->EndUpdateEx(); });
  TQuorvelMeshBehaviourCollection::Update(FBehaviours.get(), this);
}

namespace {
TWorkCount GListingVisits;
}  // namespace

uint64_t TQuorvelMesh::ListingVisits() { return uint64_t(GListingVisits.Value()); }

void TQuorvelMesh::RefreshListings() const {
  // A mesh being freed keeps what it listed (the items of freed objects read null).
  if (!FListingsStale || GetComponentState().Contains(csDestroying)) return;
  FListingsStale = false;
  GListingVisits.Add(int64_t(1 + FMeshes.size()));
  auto* self = const_cast<TQuorvelMesh*>(this);
  try {
    self->UpdateMaterialsCollection();
    self->UpdateMeshCollection();
    self->UpdateBehavioursCollection();
  } catch (...) {
    FListingsStale = true;
    throw;
  }
}

// ---- subtree setters --------------------------------------------------------------------------

void TQuorvelMesh::SetWrapMode(TMeshWrapMode Value) {
  FWrapMode = Value;
  PickGeometryChanged();
  for (TQuorvelMesh* m : FMeshes) m->SetWrapMode(Value);
  Repaint();
}

void TQuorvelMesh::SetFrustumCullingCheck(bool Value) {
  TQuorvelTransform::SetFrustumCullingCheck(Value);
  for (TQuorvelMesh* m : FMeshes) m->SetFrustumCullingCheck(Value);
}

void TQuorvelMesh::SetTwoSideValue(bool AValue) {
  SetTwoSide(AValue);
  for (TQuorvelMesh* m : FMeshes) m->SetTwoSideValue(AValue);
}

void TQuorvelMesh::SetOpacityValue(float AValue) {
  if (AValue > 1.0f) {
    SetOpaque(true);
    SetOpacity(1.0f);
  } else {
    SetOpaque(false);
    SetOpacity(AValue);
  }
  for (TQuorvelMesh* m : FMeshes) m->SetOpacityValue(AValue);
}

void TQuorvelMesh::SetVisibility(bool AValue) {
  SetVisible(AValue);
  for (TQuorvelMesh* m : FMeshes) m->SetVisibility(AValue);
}

void TQuorvelMesh::SetHitTestValue(bool AValue) {
  SetHitTest(AValue);
  for (TQuorvelMesh* m : FMeshes) m->SetHitTestValue(AValue);
}

void TQuorvelMesh::SetWidth(float Value) {
  TQuorvelTransform::SetWidth(Value);
  UpdateParent(GetParent());
}
void TQuorvelMesh::SetHeight(float Value) {
  TQuorvelTransform::SetHeight(Value);
  UpdateParent(GetParent());
}
void TQuorvelMesh::SetDepth(float Value) {
  TQuorvelTransform::SetDepth(Value);
  UpdateParent(GetParent());
}

bool TQuorvelMesh::GetIsStatic() const {
  TMeshDef* def = GetMeshDef();
  return def && (def->GetIsStatic() || FStaticPending);
}

void TQuorvelMesh::SetIsStatic(bool Value) {
  TMeshDef* def = GetMeshDef();
  if (!def) return;
  const bool old = GetIsStatic();
  FStaticPending = false;
  PickGeometryChanged();
  def->SetIsStatic(Value);
  if (Value) {
    FData->BoundingBoxNeedsUpdate();
    (void)FData->GetBoundingBox();
    UpdateParent(GetParent());
    FData->GetVertexBuffer()->SetLength(0);
    FData->GetIndexBuffer()->SetLength(0);
  } else if (old != Value) {
    LoadMeshDataFromDefinition(def, FData.get());
  }
  for (TQuorvelMesh* m : FMeshes) m->SetIsStatic(Value);
}

// ---- instances --------------------------------------------------------------------------------

int32_t TQuorvelMesh::AddInstance(const TMatrix3D& ATransform) { return FInstances->AddInstance(ATransform, false, {}); }
int32_t TQuorvelMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform) {
  return FInstances->AddInstance(ATransform, true, AName);
}
TQuorvelMeshInstance* TQuorvelMesh::AddInstanceItem(const std::string& AName) {
  auto* item = FInstances->AddItem<TQuorvelMeshInstance>();
  if (item) item->SetDisplayName(AName);
  return item;
}
bool TQuorvelMesh::DeleteInstance(int32_t AIndex) { return FInstances->DeleteInstance(AIndex); }
void TQuorvelMesh::ClearInstances() { FInstances->ClearInstances(); }
TMatrix3D TQuorvelMesh::GetInstance(int32_t AIndex) const { return FInstances->GetInstance(AIndex); }
void TQuorvelMesh::SetInstance(int32_t AIndex, const TMatrix3D& AValue) { FInstances->SetInstance(AIndex, AValue); }

void TQuorvelMesh::UpdateInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances) {
  for (TQuorvelMesh* m : FMeshes) {
    if (m->FInstances) m->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
    m->UpdateInstanceCaches(ABaseTransform, AInstances);
  }
}

TVertexBuffer* TQuorvelMesh::CreateVertexBuffer() {
  return New<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                           TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                            0);
}

// ---- geometry ---------------------------------------------------------------------------------

TMatrix3D TQuorvelMesh::GetMeshMatrix() {
  TMeshMatrixInputs in;
  try {
    in.Wrap = FWrapMode;
    in.Size = TPoint3D(GetWidth(), GetHeight(), GetDepth());
    if (FWrapMode != TMeshWrapMode::Resize) {
      TMeshDef* def = GetMeshDef();
      in.Static = def && GetIsStatic();
      in.Source = in.Static ? def->GetBoundingBox() : FData->GetBoundingBox();
      if (FWrapMode == TMeshWrapMode::Fit)
        if (auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent())) {
          in.Parent = parent->GetUnwrappedBoundingBox();
          in.HasParent = true;
        }
    }
  } catch (const std::exception&) {
    return TMatrix3D::Identity();
  }
  const TMeshMatrixInputs& was = FMeshMatrixInputs;
  if (FMeshMatrixValid && SameBits(in.Source, was.Source) && SameBits(in.Parent, was.Parent) &&
      SameBits(in.Size, was.Size) && in.Wrap == was.Wrap && in.Static == was.Static && in.HasParent == was.HasParent)
    return FMeshMatrix;
  FMeshMatrix = MakeMeshMatrix(in);
  FMeshMatrixInputs = in;
  FMeshMatrixValid = true;
  return FMeshMatrix;
}

TMatrix3D TQuorvelMesh::MakeMeshMatrix(const TMeshMatrixInputs& AInputs) {
  try {
    TBoundingBox box = AInputs.Source;
    if (AInputs.Wrap != TMeshWrapMode::Resize) {
      if (AInputs.Static) box = box.Offset(0, box.Height() / 2, 0);
      if (box.Left > box.Right || box.Top > box.Bottom || box.Near > box.Far) return TMatrix3D::Identity();
    }
    const TPoint3D size = AInputs.Size;
    TPoint3D p, s(1, 1, 1), t;
    switch (AInputs.Wrap) {
      case TMeshWrapMode::Original:
        s = size;
        break;
      case TMeshWrapMode::Fit: {
        if (AInputs.HasParent) box = AInputs.Parent;
        p = -box.MinPoint();
        float r = 1;
        const TBoundingBox fitted = box.FitInto(TBoundingBox(size * -0.5f, size * 0.5f), r);
        s = TPoint3D(1 / r, 1 / r, 1 / r);
        t = fitted.MinPoint();
        break;
      }
      case TMeshWrapMode::Stretch: {
        p = -box.MinPoint();
        s.X = box.Width() > 0.0001f ? size.X / box.Width() : 1;
        s.Y = box.Height() > 0.0001f ? size.Y / box.Height() : 1;
        s.Z = box.Depth() > 0.0001f ? size.Z / box.Depth() : 1;
        t = size * -0.5f;
        break;
      }
      case TMeshWrapMode::Resize:
        break;
    }
    return TMatrix3D::CreateTranslation(p) * TMatrix3D::CreateScaling(s) * TMatrix3D::CreateTranslation(t);
  } catch (const std::exception&) {
    return TMatrix3D::Identity();
  }
}

TBoundingBox TQuorvelMesh::GetBoundingBox() {
  TMeshDef* def = GetMeshDef();
  // The positions as drawn: the definition's Transform is the mesh's own matrix already, and a
  // box taken through it again would cull the mesh where it does not draw.
  const TBoundingBox own = def ? def->GetPositionsBox() : FData->GetBoundingBox().Normalize();
  const TMatrix3D matrix = GetMeshMatrix();
  // Invalid as soon as one input differs: a sub-mesh raising part-way leaves no stale box.
  if (!SameBits(own, FBoxOwn) || !SameBits(matrix, FBoxMatrix) || FBoxSubs.size() != FMeshes.size()) FBoxValid = false;
  FBoxSubs.resize(FMeshes.size());
  for (size_t i = 0; i < FMeshes.size(); ++i) {
    const TBoundingBox sub = FMeshes[i]->GetBoundingBox();
    if (!SameBits(sub, FBoxSubs[i])) {
      FBoxSubs[i] = sub;
      FBoxValid = false;
    }
  }
  if (FBoxValid) return FBox;
  BoundingBoxesComputed.Add();
  TBoundingBox box = TransformBoundingBox(own, matrix);
  // Sub-mesh boxes join in their own mesh spaces, untransformed.
  for (const TBoundingBox& sub : FBoxSubs) box = box.IsEmpty(0.0001f) ? sub : box.Union(sub);
  FBoxOwn = own;
  FBoxMatrix = matrix;
  FBox = box;
  FBoxValid = true;
  return box;
}

namespace {

// The animation AModel plays for a mesh of its drawn from ADef. The walk up the definitions
// comes last: most models play none.
TQuorvelAnimation* PlayingAnimation(TQuorvelModel* AModel, TMeshDef* ADef) {
  TQuorvelAnimationManager* manager = AModel ? AModel->GetAnimationManager() : nullptr;
  if (!manager || !ADef || !manager->HasAnimation() || !ADef->GetModel()) return nullptr;
  return manager->GetCurrent();
}

}  // namespace

TQuorvelAnimation* TQuorvelMesh::GetPlayingAnimation(TMeshDef* ADef) {
  return PlayingAnimation(ClassCast<TQuorvelModel>(GetModel()), ADef);
}

const TMatrix3D& TQuorvelMesh::InverseMeshMatrix(const TMatrix3D& AMatrix) {
  if (!FInverseValid || !SameBits(AMatrix, FInverseOf)) {
    FInverse = AMatrix.Inverse();
    FInverseOf = AMatrix;
    FInverseValid = true;
  }
  return FInverse;
}

bool TQuorvelMesh::GetInstancesBox(TBoundingBox& ABox) {
  bool any = false;
  if (FInstances && FInstances->GetCachedInstancesCount() > 1) {
    TMeshDef* def = GetMeshDef();
    const TBoundingBox own = def ? def->GetPositionsBox() : FData->GetBoundingBox().Normalize();
    const std::vector<TMatrix3D>& places = FInstances->GetCachedInstances();
    for (size_t i = 1; i < places.size(); ++i) {
      const TBoundingBox box = TransformBoundingBox(own, places[i]);
      ABox = any ? ABox.Union(box) : box;
      any = true;
    }
  }
  for (TFwObject* child : Children())
    if (auto* mesh = ClassCast<TQuorvelMesh>(child)) {
      TBoundingBox below;
      if (!mesh->GetInstancesBox(below)) continue;
      ABox = any ? ABox.Union(below) : below;
      any = true;
    }
  return any;
}

bool TQuorvelMesh::GetPickBounds(TBoundingBox& ABox, uint8_t& AProjections) {
  const uint64_t stamp = PickGeometryStamp();
  if (!FPickBoxMade || FPickBoxVolatile || FPickBoxStamp != stamp) {
    // The stamp read before: a change while the box is made makes it again next time.
    FPickBoxVolatile = false;
    FPickProjections = 0;
    FPickBoxKnown = MakePickBounds(FPickBox, FPickProjections, FPickBoxVolatile);
    FPickBoxStamp = stamp;
    FPickBoxMade = !PickPlacesLent();
  }
  if (FPickBoxKnown) {
    ABox = FPickBox;
    AProjections |= FPickProjections;
  }
  return FPickBoxKnown;
}

bool TQuorvelMesh::MakePickBounds(TBoundingBox& ABox, uint8_t& AProjections, bool& AVolatile) {
  PickBoxesMade.Add();
  AProjections |= ProjectionBit(GetProjection());
  bool any = false;
  auto join = [&](const TBoundingBox& ABoxIn) {
    ABox = any ? ABox.Union(ABoxIn) : ABoxIn;
    any = true;
  };
  // What the mesh's own ray cast reads, in the space its mesh matrix places (as
  // RayCastOwnPicture reads it).
  TMeshDef* def = GetDef() ? GetDef()->As<TMeshDef>() : nullptr;
  TBoundingBox own;
  bool hasOwn = false;
  auto joinOwn = [&](const TBoundingBox& ABoxIn) {
    own = hasOwn ? own.Union(ABoxIn) : ABoxIn;
    hasOwn = true;
  };
  const bool ownVertices = FData->GetVertexBuffer() && FData->GetVertexBuffer()->Length() > 0;
  if (ownVertices) joinOwn(FData->GetBoundingBox());
  if (def) {
    // Baked frames follow the clock, which no stamp sees: a model with animations has its box
    // remade at every pick.
    if (TQuorvelAnimation* animation = GetPlayingAnimation(def)) {
      AVolatile = true;
      if (const TBakedPositions* baked = animation->GetCurrentCachedPositions(def)) joinOwn(baked->Box);
    }
    // The positions its ray cast reads, without the definition's Transform.
    if (const TVertexBuffer* vb = def->GetVertexSource(); vb && vb->Length() > 0) joinOwn(def->GetPositionsBox());
  }
  if (hasOwn) {
    const TMatrix3D& absolute = GetAbsoluteMatrix();
    join(TransformBoundingBox(own, def ? GetMeshMatrix() * absolute : absolute));
    if (FInstances && FInstances->GetCachedInstancesCount() > 1) {
      const std::vector<TMatrix3D>& places = FInstances->GetCachedInstances();
      for (size_t i = 1; i < places.size(); ++i) join(TransformBoundingBox(own, places[i]));
    }
  }
  // The tree below, shown or not; meshes listed here without a parent too.
  auto below = [&](TControl3D* AControl) {
    TBoundingBox box;
    if (!AControl->GetPickBounds(box, AProjections)) return false;
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AControl); mesh && mesh->FPickBoxVolatile) AVolatile = true;
    join(box);
    return true;
  };
  // A child that is no 3D control answers for itself: the tree is always asked. Not through the
  // pick entries, which ask each child's box too: a box that follows the clock would be made
  // twice at each level.
  for (TFwObject* child : Children()) {
    auto* control = dynamic_cast<TControl3D*>(child);
    if (control ? !below(control) : dynamic_cast<IControl*>(child) != nullptr) return false;
  }
  for (TQuorvelMesh* m : FMeshes)
    if (m->GetParent() != this && !below(m)) return false;
  if (!any) return false;
  // Not a number anywhere: no box to skip by.
  const float values[6] = {ABox.Left, ABox.Right, ABox.Top, ABox.Bottom, ABox.Near, ABox.Far};
  for (float v : values)
    if (std::isnan(v)) return false;
  return true;
}

TBoundingBox TQuorvelMesh::GetUnwrappedBoundingBox() {
  TMeshDef* def = GetMeshDef();
  TBoundingBox box = def ? def->GetBoundingBox() : FData->GetBoundingBox();
  for (TQuorvelMesh* m : FMeshes) box = box.Union(m->GetUnwrappedBoundingBox());
  return box;
}

namespace {

// Triangles as a buffer holds them: positions at a stride, indices of 16 or 32 bits, the box
// of the positions.
struct TTriangleSource {
  const uint8_t* Vertices = nullptr;
  size_t Stride = 0;
  uint32_t VertexCount = 0;
  const uint8_t* Indices = nullptr;
  bool WideIndices = false;
  int32_t IndexCount = 0;
  TBoundingBox Box;
};

bool SourceOf(const TMeshData& AData, TTriangleSource& ASource) {
  const TVertexBuffer* vb = AData.GetVertexBuffer();
  const TIndexBuffer* ib = AData.GetIndexBuffer();
  if (!vb || !ib || vb->Length() == 0 || ib->Length() < 3 || vb->OffsetOf(TVertexFormat::Vertex) < 0) return false;
  ASource.Vertices = vb->Buffer() + vb->OffsetOf(TVertexFormat::Vertex);
  ASource.Stride = size_t(vb->VertexSize());
  ASource.VertexCount = uint32_t(vb->Length());
  ASource.Indices = ib->Buffer();
  ASource.WideIndices = ib->Format() == TIndexFormat::UInt32;
  ASource.IndexCount = ib->Length();
  ASource.Box = AData.GetBoundingBox();
  return true;
}

// A baked frame's positions with the definition's indices, which every frame draws with.
bool SourceOf(const TBakedPositions& APositions, TMeshDef* ADef, TTriangleSource& ASource) {
  const TIndexBuffer* ib = ADef->GetIndexSource();
  if (APositions.Points.empty() || !ib || ib->Length() < 3) return false;
  ASource.Vertices = reinterpret_cast<const uint8_t*>(APositions.Points.data());
  ASource.Stride = sizeof(TPoint3D);
  ASource.VertexCount = uint32_t(APositions.Points.size());
  ASource.Indices = ib->Buffer();
  ASource.WideIndices = ib->Format() == TIndexFormat::UInt32;
  ASource.IndexCount = ib->Length();
  ASource.Box = APositions.Box;
  return true;
}

// The nearest hit of a ray with the triangles of ASource drawn through AMeshMatrix (AInverse
// its inverse) and AAbsoluteMatrix, either side. The ray comes in the control's space, the hit and its normal go
// out in the scene's, as a definition's ray cast gives them; a pick asks no normal (null), and
// none is made. Runs on every mouse move over a model: positions and indices are read from the
// buffers' bytes, not through their accessors.
bool RayCastTriangles(const TTriangleSource& ASource, const TPoint3D& ARayPos, const TPoint3D& ARayDir,
                      const TMatrix3D& AMeshMatrix, const TMatrix3D& AInverse, const TMatrix3D& AAbsoluteMatrix,
                      TFaceOrientation AFaces, TPoint3D& AIntersection, TPoint3D* ANormal) {
  const TMatrix3D& inv = AInverse;
  const TPoint3D start(TVector3D(ARayPos, 1.0f) * inv);
  const TPoint3D dir = TPoint3D(TVector3D(ARayDir, 0.0f) * inv).Normalize();
  TRaycastData ray;
  ray._Set(start, dir, 1000.0f);
  // Most rays of a pick miss most meshes: the kept box first.
  if (TAABB::FromBoundingBox(ASource.Box).Raycast(ray) < 0) return false;
  auto point = [&](uint32_t i) {
    TPoint3D p;
    std::memcpy(&p, ASource.Vertices + i * ASource.Stride, sizeof p);
    return p;
  };
  auto index = [&](int32_t i) {
    if (ASource.WideIndices) {
      uint32_t v;
      std::memcpy(&v, ASource.Indices + size_t(i) * 4, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, ASource.Indices + size_t(i) * 2, 2);
    return uint32_t(v);
  };
  const uint32_t vertexCount = ASource.VertexCount;
  auto corners = [&](int32_t t, TPoint3D& v0, TPoint3D& v1, TPoint3D& v2) {
    const uint32_t i0 = index(3 * t), i1 = index(3 * t + 1), i2 = index(3 * t + 2);
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return false;
    v0 = point(i0);
    v1 = point(i1);
    v2 = point(i2);
    return true;
  };
  // The faces the mesh does not draw take no hits either (a model round the camera shows the
  // backs of its faces, and draws nothing): a face's front is the side its corners, taken
  // i2, i1, i0 as the definition's cast takes them, wind round.
  const float facing = AFaces == TFaceOrientation::FrontFace ? 1.0f : AFaces == TFaceOrientation::BackFace ? -1.0f : 0;
  auto meets = [&](const TPoint3D& v0, const TPoint3D& v1, const TPoint3D& v2, float& ADistance) {
    if (facing != 0 && !(facing * (v1 - v2).CrossProduct(v0 - v2).DotProduct(dir) < 0)) return false;
    return RayMeetsTriangle(start, dir, v0, v1 - v0, v2 - v0, ADistance);
  };
  float best = 0;
  const int32_t nearest = NearestTriangle(ASource.IndexCount / 3, 100000.0f, corners, meets, best);
  if (nearest < 0) return false;
  const TMatrix3D toScene = AMeshMatrix * AAbsoluteMatrix;
  AIntersection = TPoint3D(TVector3D(start + dir * best, 1.0f) * toScene);
  if (!ANormal) return true;
  TPoint3D a, b, c;
  corners(nearest, a, b, c);
  // The face's normal turned towards the ray's start, as the definition's cast gives it.
  TPoint3D normal = (b - a).CrossProduct(c - a).Normalize();
  if (normal.DotProduct(dir) > 0) normal = normal * -1.0f;
  *ANormal = TurnNormal(normal, NormalMatrixOf(toScene));
  return true;
}

// The triangles the mesh draws itself, at each place it draws them. A baked frame its model
// plays holds the pose drawn now; else its mesh data holds what it draws (a skinned mesh's
// current pose among them); a static mesh that keeps no vertices of its own draws its
// definition's. Instance 0 is the mesh's own place; the others are whole scene matrices, given
// here as mesh matrices below the mesh's absolute one.
bool RayCastOwnPicture(TQuorvelMesh* AMesh, TQuorvelModel* AModel, const TPoint3D& ARayPos, const TPoint3D& ARayDir,
                       TPoint3D& AIntersection, TPoint3D* ANormal) {
  MeshPicturesRayCast.Add();
  TMeshDef* def = AMesh->GetMeshDef();
  const TMeshData* data = AMesh->GetMeshData();
  TTriangleSource triangles;
  bool ownTriangles = false;
  if (TQuorvelAnimation* animation = def ? PlayingAnimation(AModel, def) : nullptr)
    if (const TBakedPositions* baked = animation->GetCurrentCachedPositions(def))
      ownTriangles = SourceOf(*baked, def, triangles);
  const bool ownVertices = data && data->GetVertexBuffer() && data->GetVertexBuffer()->Length() > 0;
  if (!ownTriangles && ownVertices) ownTriangles = SourceOf(*data, triangles);
  if (!def && !ownVertices) return false;
  // Nothing to cast at, at any place: a model's definition and a group's hold no triangles, and
  // most meshes a pick walks are those. Answered before any matrix is read.
  if (def && !ownTriangles) {
    const TVertexBuffer* vb = def->GetVertexSource();
    const TIndexBuffer* ib = def->GetIndexSource();
    if (ownVertices || !vb || !ib || vb->Length() == 0 || ib->Length() == 0) return false;
  }
  const TMatrix3D& absolute = AMesh->GetAbsoluteMatrix();
  auto castAt = [&](const TMatrix3D& AMeshMatrix, const TMatrix3D& AInverse, TPoint3D& AHit, TPoint3D* ANormalAt) {
    if (ownTriangles)
      return RayCastTriangles(triangles, ARayPos, ARayDir, AMeshMatrix, AInverse, absolute,
                              def ? def->GetFaceOrientation() : TFaceOrientation::TwoFace, AHit, ANormalAt);
    TPoint3D unasked;
    return def->RayCastIntersect(ARayPos, ARayDir, AMeshMatrix, absolute, AHit, ANormalAt ? *ANormalAt : unasked);
  };
  bool result = false;
  if (def) {
    const TMatrix3D matrix = AMesh->GetMeshMatrix();
    result = castAt(matrix, AMesh->InverseMeshMatrix(matrix), AIntersection, ANormal);
  } else if (TPoint3D hit; data->RayCastIntersect(ARayPos, ARayDir, hit)) {
    // Mesh data alone is the control's own geometry: no mesh matrix lies between.
    AIntersection = TPoint3D(AMesh->LocalToAbsolute(hit));
    if (ANormal) *ANormal = (ARayPos - hit).Normalize();
    result = true;
  }
  TQuorvelMeshInstances* instances = AMesh->GetInstances();
  if (!instances || instances->GetCachedInstancesCount() < 2) return result;
  const TVector3D start = TVector3D(ARayPos, 1.0f) * absolute;
  const TPoint3D from(start.X, start.Y, start.Z);
  TNearestHit nearest;
  if (result) nearest.Offer((AIntersection - from).Length());
  const TMatrix3D toControl = AMesh->GetInvertAbsoluteMatrix();
  const std::vector<TMatrix3D>& places = instances->GetCachedInstances();
  for (size_t i = 1; i < places.size(); ++i) {
    TPoint3D hit, normal;
    const TMatrix3D place = places[i] * toControl;
    if (!castAt(place, place.Inverse(), hit, ANormal ? &normal : nullptr) || !nearest.Offer((hit - from).Length()))
      continue;
    AIntersection = hit;
    if (ANormal) *ANormal = normal;
  }
  return nearest.Found;
}

// A ray of AFrom's space in ATo's.
void RayInto(const TControl3D* AFrom, const TControl3D* ATo, const TPoint3D& ARayPos, const TPoint3D& ARayDir,
             TPoint3D& APos, TPoint3D& ADir) {
  const TVector3D pos = ATo->AbsoluteToLocalVector(AFrom->LocalToAbsoluteVector(TVector3D(ARayPos, 1.0f)));
  const TVector3D dir = ATo->AbsoluteToLocalDirection(AFrom->LocalToAbsoluteDirection(TVector3D(ARayDir, 0.0f)));
  APos = {pos.X, pos.Y, pos.Z};
  ADir = {dir.X, dir.Y, dir.Z};
}

}  // namespace

bool TQuorvelMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal) {
  return CastRay(ARayPos, ARayDir, AIntersection, &ANormal);
}

bool TQuorvelMesh::DrawsModelPicture() const {
  return ClassType()->InheritsFrom(TQuorvelModel::StaticClass()) || FHeldModelDef || ModelAt(GetParent());
}

bool TQuorvelMesh::CastRay(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                           TPoint3D* ANormal) {
  AIntersection = {};
  if (ANormal) *ANormal = {0, -1, 0};
  // Hits are compared in the scene's space, where every ray cast below answers.
  const TVector3D start = LocalToAbsoluteVector(TVector3D(ARayPos, 1.0f));
  const TPoint3D from(start.X, start.Y, start.Z);
  TNearestHit nearest(1000000);
  auto take = [&](const TPoint3D& AHit, const TPoint3D& ANormalAt) {
    if (!nearest.Offer((AHit - from).Length())) return;
    AIntersection = AHit;
    if (ANormal) *ANormal = ANormalAt;
  };
  TPoint3D pos, dir, hit, normal;
  TPoint3D* const normalAt = ANormal ? &normal : nullptr;
  // A part taken out of its model still draws the model's picture it holds: its built parts
  // below take no hits of their own and answer for it as they did inside the model.
  if (DrawsModelPicture()) {
    // A model's picture, and a model's mesh's, is also what the meshes below it draw: it is hit
    // wherever one of them draws, whether that mesh takes hits itself or not. The model whose
    // frames each mesh draws is carried down the walk (as ModelAt finds it), not asked for.
    const TVector3D absoluteDir = LocalToAbsoluteDirection(TVector3D(ARayDir, 0.0f));
    const TClass* control3DClass = TControl3D::StaticClass();
    const TClass* meshClass = TQuorvelMesh::StaticClass();
    const TClass* modelClass = TQuorvelModel::StaticClass();
    auto walk = [&](auto& AWalk, TFwObject* AObject, TQuorvelModel* AModel) -> void {
      for (TFwObject* child : AObject->Children()) {
        const TClass* cls = child->ClassType();
        if (!cls->InheritsFrom(control3DClass)) continue;
        auto* control = static_cast<TControl3D*>(child);
        if (!control->GetVisible()) continue;
        TQuorvelModel* below = nullptr;
        if (cls->InheritsFrom(meshClass)) {
          auto* mesh = static_cast<TQuorvelMesh*>(control);
          below = cls->InheritsFrom(modelClass) ? static_cast<TQuorvelModel*>(mesh) : AModel;
          if (mesh->GetDef()) {
            const TVector3D localPos = mesh->AbsoluteToLocalVector(start);
            const TVector3D localDir = mesh->AbsoluteToLocalDirection(absoluteDir);
            if (RayCastOwnPicture(mesh, AModel, {localPos.X, localPos.Y, localPos.Z},
                                  {localDir.X, localDir.Y, localDir.Z}, hit, normalAt))
              take(hit, normal);
          }
        }
        AWalk(AWalk, control, below);
      }
    };
    walk(walk, this, ModelAt(this));
  } else {
    for (TQuorvelMesh* m : FMeshes) {
      if (!m->GetHitTest()) continue;
      RayInto(this, m, ARayPos, ARayDir, pos, dir);
      if (m->CastRay(pos, dir, hit, normalAt)) take(hit, normal);
    }
  }
  if (RayCastOwnPicture(this, ModelAt(GetParent()), ARayPos, ARayDir, hit, normalAt)) take(hit, normal);
  return nearest.Found;
}

bool TQuorvelMesh::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) {
  return CastRay(RayPos, RayDir, Intersection, nullptr);
}

// ---- drawing ----------------------------------------------------------------------------------

void TQuorvelMesh::Render() {
  TContext3D* context = GetContext();
  if (!context || !context->Valid()) return;
  auto* ctx = ClassCast<TQuorvelContext>(context);
  if (!ctx) throw EInvalidCast("Invalid class typecast");
  const bool model = ClassCast<TQuorvelModel>(this);
  // A model draws before its children: its skins are made to show the joints as they are now,
  // before its meshes draw them.
  if (model)
    for (int32_t i = 0; i < GetComponentCount(); ++i)
      if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetComponents(i))) armature->UpdateSkin();
  if (InDesign(this)) {
    const TBoundingBox box = GetBoundingBox();
    if (model || !GetModel())
      ctx->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1.0f,
                    MakeAlphaColor(0xFF6495ED));
  }
  TMeshDef* def = GetMeshDef();
  if (!def || def->GetRenderByVertexGroups()) return;
  if (FStaticPending) {
    FStaticPending = false;
    def->SetIsStatic(true);
  }
  // The cache is one-shot: never left behind for the next object when this one draws nothing.
  auto dropCache = Finally([&]() noexcept { ctx->SetCurrentCache(nullptr); });
  try {
    if (TQuorvelAnimation* animation = GetPlayingAnimation(def)) {
      TMeshBufferObject* frame = animation->GetCurrentCachedFrame(def);
      // Without a baked frame a static mesh still has its own buffer to draw.
      if (!frame && def->GetIsStatic()) frame = def->GetBufferObject();
      ctx->SetCurrentCache(frame);
    } else if (def->GetIsStatic()) {
      ctx->SetCurrentCache(def->GetBufferObject());
    }
    TQuorvelTransform::Render();
    if (model) return;
    switch (def->GetFaceOrientation()) {
      case TFaceOrientation::FrontFace: ctx->SetContextState(TContextState::csFrontFace); break;
      case TFaceOrientation::BackFace: ctx->SetContextState(TContextState::csBackFace); break;
      case TFaceOrientation::TwoFace: ctx->SetContextState(TContextState::csAllFace); break;
    }
    if (FFlatShading) ctx->SetFlatShading();
    auto smooth = Finally([&] {
      if (FFlatShading) ctx->SetSmoothShading();
    });
    ctx->SetMatrix(GetMeshMatrix() * GetAbsoluteMatrix());
    TMaterial* material = TMaterialSource::ValidMaterial(FMaterialSource);
    // Without a material the context would draw with no program at all, and so with none of
    // the matrices above: the mesh would sit in the middle of the screen whatever its place.
    if (!material)
      if (auto* viewport = dynamic_cast<TQuorvelViewport*>(GetViewport()))
        material = TMaterialSource::ValidMaterial(viewport->GetDefaultMaterialSource());
    // Noted before the draw, which may end in a throw.
    NoteDrawTouches(def);
    try {
      int32_t places = 0;
      const TMatrix3D* place = FInstances->SetOwnPlace(ctx->GetCurrentMatrix(), places);
      // Spent by the draw; a mesh with nothing to draw must not hand them to the next draw
      // (the renderer's own quads would come out with this mesh's matrices).
      auto spend = Finally([&]() noexcept { ctx->UnsetInstances(); });
      ctx->SetInstances(places, place);
      const TVertexBuffer* vb = FData->GetVertexBuffer();
      if (vb->Length() == 0 && def->GetIsStatic()) {
        // A static mesh keeps no vertices of its own: the definition's buffers describe the
        // layout (and are drawn directly until its GPU copy exists).
        if (def->GetVertexSource() && def->GetIndexSource() && def->GetIndexSource()->Length() >= 3)
          ctx->DrawTriangles(def->GetVertexSource(), def->GetIndexSource(), material, GetAbsoluteOpacity());
      } else {
        FData->Render(ctx, material, GetAbsoluteOpacity());
      }
    } catch (const std::exception& e) {
      throw Exception(Format("failed to render object \"%s\" : %s", {GetName(), std::string(e.what())}));
    }
  } catch (const std::exception& e) {
    throw Exception(Wrapped("Render", e));
  }
}

void TQuorvelMesh::NoteDrawTouches(TMeshDef* ADef) {
  int n = 0;
  auto note = [&](const void* AAt) {
    if (AAt && n < DrawTouchCount) FDrawTouches[n++] = reinterpret_cast<uintptr_t>(AAt);
  };
  note(this);
  note(ADef);
  note(ADef->GetVertexSource());
  note(ADef->GetIndexSource());
  if (TMeshBufferObject* cache = ADef->GetIsStatic() ? ADef->GetBufferObject() : nullptr) {
    note(cache);
    for (TMeshBufferComponent c : {TMeshBufferComponent::All, TMeshBufferComponent::Indices})
      if (cache->ComponentAvailable(c)) note(cache->GetComponent(c));
    note(cache->GetDrawState());
  }
  note(FInstances.get());
  note(FData.get());
  note(FData->GetVertexBuffer());
  std::fill(FDrawTouches + n, FDrawTouches + DrawTouchCount, 0);
}

bool TQuorvelMesh::RenderOwnHandler(TContext3D* AContext) {
  // Told by address alone: the handler's own lines are not read for it.
  if (&GetOnRender().Function() != &FHelpersHook.Function()) return false;
  DoRenderHelpers(this, AContext);
  return true;
}

void TQuorvelMesh::DoRenderHelpers(TObject*, TContext3D* AContext) {
  if (!AContext) return;
  // Asked after every draw: most meshes show no helper, and learn it here.
  auto* model = ClassCast<TQuorvelModel>(GetModel());
  const bool wireframe = model && model->GetWireframe() && model->GetWireframeMaterial();
  if (!wireframe && !(model ? model->GetShowNormals() : FShowNormals)) return;
  const TVertexBuffer* vb = nullptr;
  const TIndexBuffer* ib = nullptr;
  TMeshDef* def = GetMeshDef();
  if (def && GetIsStatic()) {
    vb = def->GetVertexSource();
    ib = def->GetIndexSource();
  } else {
    vb = FData->GetVertexBuffer();
    ib = FData->GetIndexBuffer();
  }
  if (!vb || !ib) return;
  TAlphaColorF tangentF = TAlphaColorF::Create(FNormalsColor);
  std::swap(tangentF.R, tangentF.B);
  const TAlphaColor tangentColor = tangentF.ToAlphaColor();
  auto drawNormals = [&](TAlphaColor AColor) {
    const bool hasNormals = vb->HasFormat(TVertexFormat::Normal);
    const bool hasTangents = vb->HasFormat(TVertexFormat::Tangent);
    for (int32_t i = 0; i < vb->Length(); ++i) {
      const TPoint3D p = vb->GetVertices(i);
      if (hasNormals) AContext->DrawLine(p, p + vb->GetNormals(i) * 0.25f, 1.0f, AColor);
      if (hasTangents) AContext->DrawLine(p, p + vb->GetTangents(i) * 0.25f, 1.0f, tangentColor);
    }
  };
  if (model) {
    if (wireframe)
      AContext->DrawLines(vb, ib, TMaterialSource::ValidMaterial(model->GetWireframeMaterial()), 1.0f);
    if (model->GetShowNormals()) drawNormals(model->GetNormalsColor());
  } else if (FShowNormals) {
    drawNormals(FNormalsColor);
  }
}

// ---- definitions ------------------------------------------------------------------------------

void TQuorvelMesh::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  if (ADef && AData) ADef->ApplyToMeshData(AData);
}

void TQuorvelMesh::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  WrapErrors("LoadFromDefinition", [&] {
    TQuorvelTransform::LoadFromDefinition(ADef);
    auto* def = ADef->As<TMeshDef>();
    SetDef(def);
    if (GetQualifiedName().empty()) SetQualifiedName(def->GetId());
    // A load again from the definition gives back the copy this mesh was: it keeps its name.
    ReleaseCopy();
    SetName(def->GetQualifiedComponentName());
    TakeCopyOf(def);
    if (!def->GetIsStatic()) LoadMeshDataFromDefinition(def, FData.get());
    {
      // The file's matrix exactly; the turn, a mirror and the angles shown as the transform's
      // loading took them (the bare matrix gives neither the sign of a scale nor the angles).
      const TPoint3D scale = GetScale()->GetPoint(), angles = GetRotationAngle()->GetPoint();
      SetLocalMatrixEx(this, def->GetTransform(), true, true, true, false);
      const TPoint3D lengths = GetScale()->GetPoint();
      GetScale()->SetPointNoChange({scale.X < 0 ? -lengths.X : lengths.X, scale.Y < 0 ? -lengths.Y : lengths.Y,
                                    scale.Z < 0 ? -lengths.Z : lengths.Z});
      TakeTurnOfMatrix(this, def->GetTransform(), scale, angles);
      // A turn about a centre moves the matrix's place: the mesh's own is what is left of it.
      TakePlaceOfMatrix(this, def->GetTransform());
    }
    LoadHierarchyFromDefinition(def);
    // The instances were read before the sub-meshes existed: hand them their copies now.
    if (FInstances->Count() > 0) FInstances->InstancesChanged();
    if (TMaterialRefDef* ref = def->GetMaterial()) {
      TThread::Synchronize(nullptr, [&] {
        if (TMaterialSource* source = TQuorvelMaterial::CreateMaterial(this, def->GetModel(), ref)) SetMaterialSource(source);
        if (TMaterialDef* material = ref->GetReference()) {
          if (material->GetUseOpacity()) {
            SetOpaque(false);
            SetOpacity(material->GetOpacity());
          } else if (!GetOpaque()) {
            SetOpaque(true);
          }
          if (material->GetDoubleSided()) {
            def->SetFaceOrientation(TFaceOrientation::TwoFace);
            SetTwoSideValue(true);
          }
        }
      });
    }
    UpdateListings();
  });
}

void TQuorvelMesh::LoadHierarchyFromDefinition(TTransformDef* ADef) {
  if (!ADef->GetChildren()) return;
  for (int32_t i = 0; i < ADef->ChildCount(); ++i) {
    TTransformDef* child = ADef->GetChildren()->Items(i);
    if (child->Is<TMeshDef>()) {
      TQuorvelMesh* mesh = child->Is<TVertexGroupDef>() ? New<TQuorvelVertexGroup>(this) : New<TQuorvelMesh>(this);
      mesh->SetStored(false);
      mesh->SetParent(this);
      mesh->RegisterWithParentMesh();
      mesh->LoadFromDefinition(child);
    } else if (child->Is<TSegmentDef>()) {
      auto* segment = New<TQuorvelSegment>(this);
      segment->SetStored(false);
      segment->SetParent(this);
      segment->LoadFromDefinition(child);
    } else if (child->Is<TGroupDef>()) {
      auto* group = New<TQuorvelGroup>(this);
      group->SetStored(false);
      group->SetParent(this);
      group->LoadFromDefinition(child);
    } else {
      throw Exception(Format("todo: %s type not supported yet in hierarchy", {child->ClassName()}));
    }
  }
}

void TQuorvelMesh::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  TQuorvelTransform::LoadPropertiesFromDefinition(ADef);
  if (const TProperties* props = ADef->GetProperties()) {
    TMeshWrapMode wrap;
    bool b;
    TAlphaColorF color;
    if (DefinitionGives("WrapMode") && props->ReadEnum("WrapMode", wrap)) SetWrapMode(wrap);
    if (props->ReadBoolean("FlatShading", b)) SetFlatShading(b);
    if (props->ReadBoolean("ShowNormals", b)) FShowNormals = b;
    if (props->ReadAlphaColorF("NormalsColor", color)) FNormalsColor = color.ToAlphaColor();
  }
  auto* meshDef = dynamic_cast<TCustomMeshDef*>(ADef);
  if (meshDef && meshDef->GetInstances() && meshDef->GetInstances()->Count() > 0 && DefinitionGives("Instances")) {
    ClearInstances();
    for (TMeshInstanceDef* inst : *meshDef->GetInstances()) {
      TQuorvelMeshInstance* item = AddInstanceItem(inst->GetId());
      item->GetPosition()->SetPoint(inst->GetPosition());
      item->GetScale()->SetPoint(inst->GetScale());
      item->GetRotationCenter()->SetPoint(inst->GetRotationCenter());
      item->GetRotationAngle()->SetPoint(inst->GetRotationAngle());
    }
  }
}

void TQuorvelMesh::StoreToDefinition(TCustomDef* ADef) {
  ADef = DefinitionToWrite(this, ADef);
  TQuorvelTransform::StoreToDefinition(ADef);
  auto* def = dynamic_cast<TCustomMeshDef*>(ADef);
  if (!def) return;
  if (FInstances && def->GetInstances()) {
    def->GetInstances()->Clear();
    for (int i = 0; i < FInstances->Count(); ++i) {
      auto* item = FInstances->Items<TQuorvelMeshInstance>(i);
      auto* inst = New<TMeshInstanceDef>(def);
      inst->SetId(item->GetDisplayName());
      inst->SetPosition(item->GetPosition()->GetPoint());
      inst->SetScale(item->GetScale()->GetPoint());
      inst->SetRotationAngle(item->GetRotationAngle()->GetPoint());
      inst->SetRotationCenter(item->GetRotationCenter()->GetPoint());
      def->GetInstances()->Add(inst);
    }
  }
  if (TProperties* p = def->GetProperties()) {
    p->AddOrSetValue("WrapMode", TValue::From(FWrapMode));
    if (FShadingComputed) p->AddOrSetValue("FlatShading", TValue(FFlatShading));
    p->AddOrSetValue("ShowNormals", TValue(FShowNormals));
    p->AddOrSetValue("NormalsColor", TValue(TAlphaColorF::Create(FNormalsColor)));
  }
}

void TQuorvelMesh::HandOverToDefinition() {
  TMeshDef* def = GetMeshDef();
  if (!def) return;
  def->SetIsStatic(false);
  auto restore = Finally([&] { def->SetIsStatic(true); });
  FData->BoundingBoxNeedsUpdate();
  (void)FData->GetBoundingBox();
  UpdateParent(GetParent());
  def->ApplyFromMeshData(FData.get());
  FData->GetVertexBuffer()->SetLength(0);
  FData->GetIndexBuffer()->SetLength(0);
  // Without a GL context (a form streams its primitives before the viewport made one) the GPU
  // copy waits for the first draw.
  if (!TCustomContextWindows::SharedContext()) {
    restore.Dismiss();
    FStaticPending = true;
  }
}

// ---- normals, tangents, vertex edits ----------------------------------------------------------

void TQuorvelMesh::SetFlatShading(bool Value) {
  FFlatShading = Value;
  FShadingComputed = true;
  if (TMeshDef* def = GetMeshDef()) {
    if (Value)
      def->CalcFaceNormals(true, true);
    else
      def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
  }
  if (FData->GetIndexBuffer()->Length() >= 3) {
    if (Value)
      FData->CalcFaceNormals(true);
    else
      FData->CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  }
  ComputeTangentsAndBinormals();
  for (TQuorvelMesh* m : FMeshes) m->SetFlatShading(Value);
}

void TQuorvelMesh::SolveTangents(TMeshData* AData) {
  if (AData) TMeshDef::CalcTangentBinormals(AData->GetVertexBuffer(), AData->GetIndexBuffer());
}

void TQuorvelMesh::SolveMeshDataTangents() {
  if (FData) SolveTangents(FData.get());
}

void TQuorvelMesh::ComputeTangentsAndBinormals() {
  if (TMeshDef* def = GetMeshDef()) def->CalcTangentBinormals(false);
  SolveTangents(FData.get());
  for (TQuorvelMesh* m : FMeshes) m->ComputeTangentsAndBinormals();
}

void TQuorvelMesh::ComputeAllNormalsAndTangents() {
  if (TMeshDef* def = GetMeshDef()) {
    def->CalcFaceNormals(true, true);
    def->CalcTangentBinormals(false);
  }
  if (FData->GetIndexBuffer()->Length() >= 3) FData->CalcFaceNormals(true);
  ComputeTangentsAndBinormals();
  for (TQuorvelMesh* m : FMeshes) m->ComputeAllNormalsAndTangents();
}

std::vector<TPoint3D> TQuorvelMesh::GetCoordinates() {
  std::vector<TPoint3D> result;
  if (!FData) return result;
  const TVertexBuffer* vb = FData->GetVertexBuffer();
  result.reserve(size_t(vb->Length()));
  for (int32_t i = 0; i < vb->Length(); ++i) result.push_back(vb->GetVertices(i));
  return result;
}

void TQuorvelMesh::SetCoordinates(const std::vector<TPoint3D>& Value) {
  if (Value.empty()) return;
  TMeshDef* def = GetMeshDef();
  if (FData && def) {
    TVertexBuffer* vb = FData->GetVertexBuffer();
    auto write = [&](int64_t AIndex, const TPoint3D& APoint) {
      if (AIndex < 0 || AIndex >= vb->Length()) throw Exception("failed to set vertices in mesh - invalid index");
      vb->SetVertices(int32_t(AIndex), APoint);
    };
    TVertexIndexMap* map = def->GetVertexIndexMap();
    for (size_t i = 0; i < Value.size(); ++i) {
      const std::vector<uint32_t>* copies = map ? map->Find(uint32_t(i)) : nullptr;
      if (copies) {
        for (uint32_t c : *copies) write(c, Value[i]);
      } else {
        write(int64_t(i), Value[i]);
      }
    }
    FData->BoundingBoxNeedsUpdate();
  }
  Repaint();
}

void TQuorvelMesh::SetVertices(const std::map<uint32_t, TVertexData>& Value) {
  if (Value.empty() || !FData) return;
  TVertexBuffer* vb = FData->GetVertexBuffer();
  for (const auto& [index, vertex] : Value) {
    if (int64_t(index) >= vb->Length()) throw Exception("failed to set vertices in mesh - invalid index");
    vb->SetVertices(int32_t(index), vertex.Position);
  }
  FData->BoundingBoxNeedsUpdate();
  Repaint();
}

void TQuorvelMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
  if (FVertexJoints || !AController || !AController->GetSkin()) return;
  FVertexJoints = AController->GetSkin()->GenerateVertexJoints(ABindShapeMatrix, GetMeshDef());
}

void TQuorvelMesh::ClearVertexJoints() {
  Free(FVertexJoints);
  FVertexJoints = nullptr;
}

void TQuorvelMesh::ApplyMaterialSource(TMaterialSource* ASource) {
  SetMaterialSource(ASource);
  for (TQuorvelMesh* m : FMeshes) m->ApplyMaterialSource(ASource);
}

void TQuorvelMesh::ApplyMaterialToAll(TMaterialSource* AMaterial) {
  SetMaterialSource(AMaterial);
  for (TQuorvelMesh* m : FMeshes) m->ApplyMaterialToAll(AMaterial);
}

void TQuorvelMesh::ForEachDefaultSource(const std::function<void(TQuorvelDefaultMaterialSource*)>& AApply) {
  // What AApply runs (behaviours' handlers) may free meshes of this tree: the tree is taken
  // first, and a mesh gone by its turn is passed over.
  std::vector<TWatched<TQuorvelMesh>> tree;
  const std::function<void(TQuorvelMesh*)> take = [&](TQuorvelMesh* AMesh) {
    tree.emplace_back(AMesh);
    for (TQuorvelMesh* m : AMesh->FMeshes) take(m);
  };
  take(this);
  for (const TWatched<TQuorvelMesh>& m : tree)
    if (m)
      if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource())) AApply(source);
}

namespace {

void ResetEnvironment(TQuorvelDefaultMaterialSource* ASource) {
  ASource->SetEnvironmentPass(nullptr);
  ASource->SetEnvironment(false);
  ASource->SetReflectionPower(0);
  ASource->SetReflections(false);
  ASource->SetRefractionPower(0);
  ASource->SetRefractions(false);
}

}  // namespace

void TQuorvelMesh::SetEnvironmentMapping(TComponent* ARenderPass, float AReflections, float ARefractions) {
  auto* pass = dynamic_cast<TQuorvelRenderPassController*>(ARenderPass);
  if (!pass) return;
  ForEachDefaultSource([&](TQuorvelDefaultMaterialSource* source) {
    source->SetEnvironmentPass(pass);
    source->SetEnvironment(true);
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
  });
}

void TQuorvelMesh::UnsetEnvironmentMapping(TComponent* ARenderPass) {
  auto* pass = dynamic_cast<TQuorvelRenderPassController*>(ARenderPass);
  if (!pass) return;
  ForEachDefaultSource([&](TQuorvelDefaultMaterialSource* source) {
    if (source->GetEnvironmentPass() == pass) ResetEnvironment(source);
  });
}

void TQuorvelMesh::UnsetAllEnvironmentMappings() { ForEachDefaultSource(ResetEnvironment); }

void TQuorvelMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
  ForEachDefaultSource([&](TQuorvelDefaultMaterialSource* source) {
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
    source->SetAOBias(AAOBias);
    source->SetRoughnessBias(ARoughness);
    source->SetMetallicBias(AMetalness);
  });
}

void TQuorvelMesh::AttachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) {
  // Its handlers may free the behaviour at one source: the sources after it are left alone.
  const TWatched<TQuorvelMaterialBehaviour> behaviour(ABehaviour);
  ForEachDefaultSource([&](TQuorvelDefaultMaterialSource* source) {
    if (behaviour) source->AttachMaterialBehaviour(behaviour);
  });
}

void TQuorvelMesh::DetachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour) {
  const TWatched<TQuorvelMaterialBehaviour> behaviour(ABehaviour);
  ForEachDefaultSource([&](TQuorvelDefaultMaterialSource* source) {
    if (behaviour) source->DetachMaterialBehaviour(behaviour);
  });
}

bool TQuorvelMesh::MaterialBehaviourAttached(TQuorvelMaterialBehaviour* ABehaviour) const {
  if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(GetMaterialSource());
      source && source->MaterialBehaviourAttached(ABehaviour))
    return true;
  return std::any_of(FMeshes.begin(), FMeshes.end(),
                     [&](const TQuorvelMesh* m) { return m->MaterialBehaviourAttached(ABehaviour); });
}

// =============================================================================================
// TQuorvelVertexGroup

TQuorvelVertexGroup::TQuorvelVertexGroup(TComponent* AOwner) : TQuorvelMesh(AOwner) {}

void TQuorvelVertexGroup::BeforeDestruction() {
  // The group's own buffer goes back before its mesh data frees it: the parent's is the
  // parent's to free.
  if (FStoredVertexBuffer) {
    (void)FData->ExchangeVertexBuffer(FStoredVertexBuffer);
    FStoredVertexBuffer = nullptr;
  }
  TQuorvelMesh::BeforeDestruction();
}

void TQuorvelVertexGroup::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  TQuorvelMesh::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TQuorvelVertexGroup*>(ASource);
  auto* parent = dynamic_cast<TQuorvelMesh*>(GetParent());
  if (!source || !source->FStoredVertexBuffer || !parent) return;
  // The parent copy fills its buffer in place after its children are done.
  TVertexBuffer* previous = FData->ExchangeVertexBuffer(parent->GetMeshData()->GetVertexBuffer());
  if (!FStoredVertexBuffer) FStoredVertexBuffer = previous;
}

void TQuorvelVertexGroup::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  TQuorvelMesh::LoadMeshDataFromDefinition(ADef, AData);
  if (!AData) return;
  auto* parent = GetParent() ? GetParent()->As<TQuorvelMesh>() : nullptr;
  if (!parent) throw EInvalidCast("Invalid class typecast");
  TVertexBuffer* previous = AData->ExchangeVertexBuffer(parent->GetMeshData()->GetVertexBuffer());
  if (!FStoredVertexBuffer) FStoredVertexBuffer = previous;
}

namespace {

void InitMeshUnit() { RegisterClasses({TQuorvelMesh::StaticClass(), TQuorvelVertexGroup::StaticClass()}); }
void FinMeshUnit() { UnRegisterClasses({TQuorvelMesh::StaticClass(), TQuorvelVertexGroup::StaticClass()}); }
const TUnitRegistration MeshUnit{{"Quorvel.Mesh", {"Quorvel.Transform"}, &InitMeshUnit, &FinMeshUnit}};

}  // namespace

}  // namespace quorvel
