/*
 * Implements the tree of transform definitions. Each node has an owner that is checked so no chain
 * of owners loops back, a local matrix, properties, and an owning child list. Each node reads and
 * writes itself as JSON, with its children nested under "Children". Owner and parent are kept
 * apart: FOwner names the definition a node belongs to, and FParentNode names the node whose list
 * holds it. AddChild and ExtractChild update both, then call TModelDef::FollowNode so the model's
 * lists follow. Reading recurses once per level through ReadChild, bounded per thread by
 * ReadNesting. Segments look up their reference id while reading; groups add metadata and an
 * optional timestamp.
 */
#include "lib/defs/DefTypesTransform.h"

#include <memory>

#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesText.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

// Publishes Owner through GetOwner and SetOwner, so reading the property on a node whose owner is
// not a transform raises EInvalidCast.
FW_CLASS_IMPL(TTransformDef, "Quorvel.DefTypes")
void TTransformDef::Register(ClassBuilder<TTransformDef>& b) {
  b.Prop("Owner", &Self::GetOwner, &Self::SetOwner);
}
FW_CLASS_IMPL(TSegmentDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TSegmentDef)
FW_CLASS_IMPL(TGroupDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TGroupDef)

namespace {
// ToJSON writes a group's timestamp with this pattern, and FromJSON reads it back with
// TryStrToDateTime.
constexpr const char* GroupTimestampFormat = "yyyy-mm-dd hh:nn:ss";
// FromJSON reads this when "Timestamp" is missing; a text that does not parse leaves FTimestamp at
// 0, which means none.
constexpr const char* GroupNoTimestamp = "0000-00-00 00:00:00";

// Definitions being read on this thread, one level per child object.
thread_local int32_t ReadNesting = 0;

// Depth-first search of ARoot's child lists, not ARoot itself; it recurses once per level of the
// subtree.
bool IsInSubtree(const TTransformDef* ARoot, const TCustomDef* ANode) {
  const TTransformDef::TChildList* children = ARoot->GetChildren();
  if (!children) return false;
  for (const TTransformDef* child : *children)
    if (child == ANode || IsInSubtree(child, ANode)) return true;
  return false;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// TTransformDef

TTransformDef::TTransformDef(TCustomDef* AOwner) : FProperties(new TProperties) {
  // The base part of DoSetOwner; AfterConstruction repeats it virtually.
  FOwner = AOwner;
  // FOwnerId mirrors the owner from construction on, so GetOwnerId and ToJSON agree even before
  // AfterConstruction runs.
  if (AOwner) FOwnerId = AOwner->GetId();
}

// The child list was made owning, so freeing it frees every child, and destroying a root frees its
// whole subtree recursively.
TTransformDef::~TTransformDef() {
  Free(FChildren);
  Free(FProperties);
}

void TTransformDef::AfterConstruction() {
  TCustomDef::AfterConstruction();
  // Now that the most derived class is complete, the virtual DoSetOwner runs for the constructor's
  // owner, so overrides and CheckOwner see it.
  DoSetOwner(FOwner);
}

// Makes two walks. The first climbs from AOwner through transform owners, looking for this node.
// The second searches this node's child lists for AOwner. Example: A owns B, and B owns C.
// A->CheckOwner(C) climbs from C, finds B, whose owner is A, and raises.
void TTransformDef::CheckOwner(const TCustomDef* AOwner) const {
  if (!AOwner) return;
  bool cycle = AOwner == this;
  // Up the owners of AOwner: reaching this node means AOwner hangs below it.
  for (const auto* t = dynamic_cast<const TTransformDef*>(AOwner); t && !cycle;
       t = dynamic_cast<const TTransformDef*>(t->FOwner.get()))
    cycle = t->FOwner == this;
  // The owner walk misses a node listed below this one whose owner lies elsewhere; the subtree
  // search covers that case.
  if (!cycle) cycle = IsInSubtree(this, AOwner);
  if (cycle)
    throw Exception(Format("invalid owner \"%s\" of \"%s\" - the owner is the node itself or one of its descendants",
                           AOwner->GetId(), GetId()));
}

void TTransformDef::DoSetOwner(TCustomDef* AOwner) {
  // The check comes before anything is stored, so a raise leaves both the owner and OwnerId
  // unchanged.
  CheckOwner(AOwner);
  FOwner = AOwner;
  FOwnerId = AOwner ? AOwner->GetId() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const {
  if (!FOwner) return nullptr;
  // A model as owner makes this raise, whereas GetModel accepts it.
  if (auto* t = dynamic_cast<TTransformDef*>(FOwner.get())) return t;
  throw EInvalidCast("Invalid class typecast");
}

void TTransformDef::SetOwner(TTransformDef* AValue) { DoSetOwner(AValue); }

void TTransformDef::SetTransform(const TMatrix3D& AValue) {
  // Setting an identical matrix again does nothing, so PickGeometryChanged runs only when the bits
  // change.
  if (SameBits(AValue, FTransform)) return;
  FTransform = AValue;
  PickGeometryChanged();
}

TCustomDef* TTransformDef::GetOwnerRef() const { return FOwner.get(); }

void TTransformDef::SetOwnerRef(TCustomDef* AValue) { DoSetOwner(AValue); }

// Writes the base fields, then Owner (as an id or JSON null), the properties, the matrix as text,
// and then "Children" only when a list exists. So a node that never had a child omits the key, and
// an emptied list writes [].
TJSONObject* TTransformDef::ToJSON() const {
  // The unique_ptr frees the object if any later AddPair throws; ownership goes to the caller only
  // at the release.
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  if (FOwner)
    obj->AddPair("Owner", FOwner->GetId());
  else
    obj->AddPair("Owner", new TJSONNull);
  FProperties->ToJSON(obj.get());
  obj->AddPair("Transform", Matrix3DToStr(FTransform));
  if (FChildren) {
    auto* arr = new TJSONArray;
    // The array joins obj before it is filled, so it is freed with obj if a child's ToJSON throws.
    obj->AddPair("Children", arr);
    arr->Reserve(static_cast<size_t>(FChildren->Count()));
    for (const TTransformDef* child : *FChildren) arr->AddElement(child->ToJSON());
  }
  return obj.release();
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // An owner already set (by the constructor or by ReadChild) wins and only fills a missing id.
  // Otherwise the file's id is looked up in the model and, when found, cycle-checked before it is
  // stored. When it is not found, the id stays for later resolution.
  if (!FOwner) {
    FOwnerId = ReadJSONString(AValue, "Owner", "");
    // The owner may come later in the file; then it stays unknown here.
    if (!FOwnerId.empty() && AModel) {
      if (TCustomDef* owner = AModel->FindDefById(FOwnerId)) {
        CheckOwner(owner);
        FOwner = owner;
      }
    }
  } else if (FOwnerId.empty()) {
    FOwnerId = FOwner->GetId();
  }
  FProperties->FromJSON(AValue);
  // A missing "Transform" keeps the current matrix, which is the identity on a fresh node.
  FTransform = ReadJSONMatrix3D(AValue, "Transform", FTransform);

  const auto* children = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("Children") : nullptr);
  // A missing or non-array "Children" leaves FChildren as it was, which is null on a fresh node.
  if (!children) return;
  // An empty list read is an empty list written: the file reads back to the same text.
  MakeChildList();
  for (const TJSONValue* element : *children) ReadChild(AModel, element);
}

void TTransformDef::ReadChild(TModelDef* AModel, const TJSONValue* AElement) {
  const TJSONObject* item = AElement->As<TJSONObject>();
  // Reading, writing and freeing a tree all recurse once per level.
  if (ReadNesting >= MaxNestingDepth)
    throw Exception(Format("definitions nested deeper than %d levels", MaxNestingDepth));
  ++ReadNesting;
  // Lowers the count on every exit, so a read that throws does not leave the thread's count raised
  // for the next read.
  auto leave = Finally([] { --ReadNesting; });
  const TClass* cls = FindDefClass(ReadJSONString(item, "Type", ""));
  // The child is built with this node as owner, so its FromJSON keeps that owner. TOwned frees the
  // child if reading throws, and the list takes it only after reading succeeds.
  TOwned<TTransformDef> child(cls->CreateAs<TTransformDef>(this));
  child->FromJSON(AModel, item);
  AddChild(child.release());
}

std::string TTransformDef::GetQualifiedComponentName() const {
  std::string name = GetUniqueComponentName(nullptr, GetId());
  // Example: a node with id "Arm" and copy count 2 gets its unique name followed by "_Copy2"; a
  // count of 0 adds nothing.
  if (FCopyCount > 0) name += "_Copy" + IntToStr(FCopyCount);
  return name;
}

// Example: with the count at 3, ReleaseCopy(1) stores 1 and the count stays 3. ReleaseCopy(2) then
// stores 2, and the loop removes 2 and then 1, so the count drops to 1. Numbers outside 0..count-1
// are ignored.
void TTransformDef::ReleaseCopy(int32_t ANumber) {
  if (ANumber < 0 || ANumber >= FCopyCount) return;
  FReleasedCopies.insert(ANumber);
  while (FCopyCount > 0) {
    auto top = FReleasedCopies.find(FCopyCount - 1);
    if (top == FReleasedCopies.end()) break;
    FReleasedCopies.erase(top);
    --FCopyCount;
  }
}

TModelDef* TTransformDef::GetModel() const {
  // Climbs the owners until it reaches a model. A root, or an owner of any other kind, gives null.
  if (auto* model = dynamic_cast<TModelDef*>(FOwner.get())) return model;
  if (auto* transform = dynamic_cast<TTransformDef*>(FOwner.get())) return transform->GetModel();
  return nullptr;
}

void TTransformDef::MakeChildList() {
  if (FChildren) return;
  FChildren = new TChildList(true);
  // Every notification bumps the version, whether from Add, Extract, Delete or Clear.
  FChildren->OnNotify = [this](TObject*, TTransformDef* const&, TCollectionNotification) { ++FChildrenVersion; };
}

int32_t TTransformDef::AddChild(TTransformDef* ATransform) {
  if (!ATransform) return -1;
  // Only AddChild lists a node, and it names the node's parent: no search of the list.
  if (ATransform->FParentNode == this) return -1;
  // A child list that held an ancestor would be written, searched and freed without end.
  for (const TTransformDef* node = this; node; node = node->FParentNode)
    if (node == ATransform)
      throw Exception(Format("invalid child \"%s\" of \"%s\" - the child is the node itself or one of its ancestors",
                             ATransform->GetId(), GetId()));
  // Owned by this node from now on (checked before anything changes): a node its parent owned,
  // and one whose owner is a node of another model (its file would name a stranger).
  TModelDef* model = TModelDef::ListingModelOf(this);
  // The node becomes owned by this one in three cases: its last parent had owned it before it was
  // extracted; its current parent owns it; or its transform owner belongs to a model other than
  // this node's. The flag is computed before ExtractChild clears the owner.
  const bool owns = ATransform->FOwnedByNextParent ||
                    (ATransform->FParentNode && ATransform->FOwner == ATransform->FParentNode) ||
                    (dynamic_cast<const TTransformDef*>(ATransform->FOwner.get()) && ATransform->GetModel() != model);
  // Checked before the node leaves its old parent, so a raise changes nothing.
  if (owns) ATransform->CheckOwner(this);
  if (ATransform->FParentNode) ATransform->FParentNode->ExtractChild(ATransform);
  if (owns) {
    ATransform->DoSetOwner(this);
    ATransform->FOwnedByNextParent = false;
  }
  MakeChildList();
  // The index returned is the node's position in this list.
  const int32_t index = FChildren->Add(ATransform);
  ATransform->FParentNode = this;
  // The model's lists follow the node only after it is listed and FParentNode is set.
  TModelDef::FollowNode(ATransform, model);
  TModelDef::FollowMaterials(ATransform, model);
  return index;
}

void TTransformDef::RemoveChild(TTransformDef* ATransform) {
  if (!FChildren) return;
  const int32_t i = FChildren->IndexOf(ATransform);
  if (i >= 0) FChildren->Delete(i);
}

TTransformDef* TTransformDef::ExtractChild(TTransformDef* ATransform) {
  // Extracting a node that is not a child returns null and changes nothing.
  if (!FChildren || !FChildren->Contains(ATransform)) return nullptr;
  FChildren->Extract(ATransform);
  ATransform->FParentNode = nullptr;
  // Hanging nowhere, it belongs to no model: one that took it as owner would still name it.
  if (ATransform->FOwner == this) {
    ATransform->DoSetOwner(nullptr);
    // Because this flag is set, the next AddChild takes the node as owner.
    ATransform->FOwnedByNextParent = true;
  }
  TModelDef::FollowNode(ATransform, nullptr);
  return ATransform;
}

void TTransformDef::ClearChildren() {
  if (FChildren) FChildren->Clear();
}

int IdMatch(std::string_view AName, std::string_view AId) {
  // The '#' is stripped only when AName is exactly one character longer than AId. Example:
  // ("#Arm", "Arm") gives 2, ("arm", "Arm") gives 1, and ("#arm", "Arm") gives 1.
  if (AName.size() == AId.size() + 1 && AName[0] == '#') AName.remove_prefix(1);
  if (AName == AId) return 2;
  return SameText(AName, AId) ? 1 : 0;
}

TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException) const {
  TTransformDef* found = nullptr;
  // Keeps the first case-insensitive match until an exact match replaces it. Returning false stops
  // only the loop of the parent holding the exact match, while other parents' loops go on.
  Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    const int match = IdMatch(AId, AChild->GetId());
    if (match == 2) found = AChild;
    else if (match == 1 && !found) found = AChild;
    return match != 2;
  });
  if (!found && AThrowException) throw Exception(Format("transform with id \"%s\" not found", AId));
  return found;
}

void TTransformDef::AddMesh(TMeshDef* AMesh) { AddChild(AMesh); }

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
  const TTransformDef* owner = GetOwner();
  // Recurses through GetOwner, so an owner that is not a transform raises EInvalidCast. A root
  // returns its local matrix.
  if (!owner) return FTransform;
  return owner->GetAbsoluteTransformation() * FTransform;
}

TMatrix3D TTransformDef::EvaluateGlobalTransformation() const { return FTransform; }

// Visits in pre-order: each child, then its subtree when ADeepTraverse is set, then the next
// sibling. The count is read once, before the loop.
void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) const {
  if (!FChildren || !AProc) return;
  const int32_t count = FChildren->Count();
  auto* self = const_cast<TTransformDef*>(this);
  for (int32_t i = 0; i < count; ++i) {
    TTransformDef* child = FChildren->Items(i);
    if (!AProc(self, i, child)) break;
    if (ADeepTraverse) child->Traverse(true, AProc);
  }
}

// ---------------------------------------------------------------------------------------
// TSegmentDef

TJSONObject* TSegmentDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  obj->AddPair("Reference", FReferenceId);
  return obj.release();
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  // A missing "Reference" gives an empty id, so no lookup happens and FReference keeps its value.
  FReferenceId = ReadJSONString(AValue, "Reference", "");
  // Searched now: a node later in the file is not found (segments take no late pass).
  if (!FReferenceId.empty() && AModel) {
    // FReference changes only when the search finds a node; a miss keeps the previous reference.
    if (TTransformDef* ref = AModel->FindChildById(FReferenceId, false)) FReference = ref;
  }
}

// ---------------------------------------------------------------------------------------
// TGroupDef

TJSONObject* TGroupDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  if (!FAuthor.empty()) obj->AddPair("Author", FAuthor);
  // Only a positive timestamp is written, so 0 reads back as the default stamp, which gives 0
  // again.
  if (FTimestamp.Value > 0) obj->AddPair("Timestamp", FormatDateTime(GroupTimestampFormat, FTimestamp));
  if (!FVersion.empty()) obj->AddPair("Version", FVersion);
  if (!FLicense.empty()) obj->AddPair("License", FLicense);
  if (!FLink.empty()) obj->AddPair("Link", FLink);
  if (!FDescr.empty()) obj->AddPair("Descr", FDescr);
  return obj.release();
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  FAuthor = ReadJSONString(AValue, "Author", "");
  FVersion = ReadJSONString(AValue, "Version", "");
  FLicense = ReadJSONString(AValue, "License", "");
  FLink = ReadJSONString(AValue, "Link", "");
  FDescr = ReadJSONString(AValue, "Descr", "");
  const std::string stamp = ReadJSONString(AValue, "Timestamp", GroupNoTimestamp);
  // An empty "Timestamp" in the file leaves FTimestamp unchanged.
  if (!stamp.empty()) {
    TDateTime dt;
    // A text that does not parse gives 0, which means no timestamp.
    FTimestamp = TryStrToDateTime(stamp, dt) ? dt : TDateTime(0);
  }
}

}  // namespace quorvel
