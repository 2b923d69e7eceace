/*
 * Models armatures as trees of joints, with skins that link those joints to a controlled target. A
 * joint's child dictionary owns its children, and its change notice keeps each child's FHolder
 * pointing at the dictionary's joint. FParent is a separate pointer that only the global transform
 * and the JSON "Parent" pair use. The armature owns its root joint and lists controllers it does
 * not own. Each controller owns one skin. A skin owns its linked joint references and frees the
 * stand-alone skeleton references its read made. A skin's read resolves joint ids through the
 * model and raises for one it cannot find, so the armature's joints must be read first; the
 * armature's controller ids are resolved later by LateResolveFromJSON, once the controllers exist.
 */
#include "lib/defs/DefTypesArmature.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {

// Registers each class under the unit name, with no members listed.
FW_CLASS_IMPL(TArmatureDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TArmatureDef)
FW_CLASS_IMPL(TControllerDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TControllerDef)
FW_CLASS_IMPL(TJointDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TJointDef)
FW_CLASS_IMPL(TSkinDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TSkinDef)
FW_CLASS_IMPL(TJointRefDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TJointRefDef)

namespace {

// Joint levels being read on this thread: a deep "Joints" nesting raises before the stack
// runs out (writing and freeing the tree recurse once per level too).
thread_local int32_t JointNesting = 0;

// Null for a null object or a missing pair; otherwise the pair's value seen as an array.
const TJSONArray* ArrayPair(const TJSONObject* AValue, std::string_view AName) {
  const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
  return v ? v->As<TJSONArray>() : nullptr;
}

// A JSON string proper (the JSON layer counts numbers as strings too).
bool IsJSONText(const TJSONValue* AValue) {
  return AValue && AValue->Is<TJSONString>() && !AValue->Is<TJSONNumber>();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TJointDef

TJointDef::TJointDef(TCustomDef* AArmature) : TTransformDef(AArmature) {
  // The index is the count read after IncJointsCount, so it includes this joint. A joint whose
  // owner is not an armature keeps its default index.
  if (auto* armature = dynamic_cast<TArmatureDef*>(AArmature)) {
    armature->IncJointsCount();
    FArmatureIndex = armature->GetJointsCount();
  }
}

TJointDef::~TJointDef() {
  FParent = nullptr;
  // Freed by the caller while something still owns it: it leaves that owner first.
  if (FHolder) {
    // Leaving the owner without freeing: the armature's root pointer is cleared so its destructor
    // does not free this joint again, and a parent's dictionary extracts the entry rather than
    // removing it, since removing would free the joint a second time.
    if (auto* armature = dynamic_cast<const TArmatureDef*>(FHolder); armature && armature->FRoot == this)
      const_cast<TArmatureDef*>(armature)->FRoot = nullptr;
    else if (auto* joint = dynamic_cast<const TJointDef*>(FHolder); joint && joint->FJoints)
      for (const auto& pair : *joint->FJoints)
        if (pair.Value == this) {
          // The key is copied because the pair it lives in goes away with ExtractPair; the loop
          // stops because the iteration is no longer valid after the change.
          const std::string key = pair.Key;
          joint->FJoints->ExtractPair(key);
          break;
        }
    FHolder = nullptr;
  }
  // The dictionary owns its values, so this frees the whole subtree below the joint.
  FreeQuietly(FJoints, "child joints");
}

// The holder's dictionary is keyed by id and AddJoint finds duplicates by that key, so the key is
// moved first; otherwise a later child with the new id would not be caught as a duplicate.
void TJointDef::RenameTo(std::string AValue) {
  if (auto* joint = dynamic_cast<const TJointDef*>(FHolder); joint && joint->FJoints)
    RekeyInPlace(*joint->FJoints, GetId(), AValue);
  TTransformDef::RenameTo(std::move(AValue));
}

// Being held again by the same holder is allowed; any other current holder raises.
void TJointDef::CheckNotHeld(const TCustomDef* ANewHolder) const {
  if (FHolder && FHolder != ANewHolder) throw EInvalidOperation(Format(JointHeldMessage, {GetId()}));
}

// Null without an owner; any owner that is not an armature raises. GetModel tests the cast
// instead, so joints of a node tree do not raise there.
TArmatureDef* TJointDef::GetArmature() const {
  TCustomDef* owner = GetOwnerRef();
  if (!owner) return nullptr;
  if (auto* armature = dynamic_cast<TArmatureDef*>(owner)) return armature;
  throw EInvalidCast("Invalid class typecast");
}

void TJointDef::SetArmature(TArmatureDef* AValue) { DoSetOwner(AValue); }

// Walks up from the new parent; meeting this joint means the parent chain would loop. A null value
// clears the parent.
void TJointDef::SetParent(TJointDef* AValue) {
  for (const TJointDef* j = AValue; j; j = j->FParent)
    if (j == this) throw EInvalidOperation(JointCycleMessage);
  FParent = AValue;
}

// Walks the subtree with an explicit stack, so a deep tree does not use the call stack, and
// returns at the first entry that is AJoint. This joint itself does not count as held unless it
// also appears below itself.
bool TJointDef::Holds(const TJointDef* AJoint) const {
  // A joint taken by two dictionaries is visited once.
  std::unordered_set<const TJointDef*> seen{this};
  std::vector<const TJointDef*> next{this};
  while (!next.empty()) {
    const TJointDef* j = next.back();
    next.pop_back();
    if (!j->FJoints) continue;
    for (const auto& pair : *j->FJoints) {
      if (pair.Value == AJoint) return true;
      if (seen.insert(pair.Value).second) next.push_back(pair.Value);
    }
  }
  return false;
}

// Made on demand: a null FJoints means the joint has no "Joints" list, and ToJSON writes one only
// when this exists.
TJointDef::TJointDictionary* TJointDef::MakeJoints() {
  if (FJoints) return FJoints;
  FJoints = new TJointDictionary(TDictionaryOwnerships{doOwnsValues});
  // Each joint knows the dictionary that owns it, whichever way it enters or leaves.
  FJoints->OnValueNotify = [this](TObject*, TJointDef* const& AValue, TCollectionNotification AAction) {
    if (!AValue) return;
    if (AAction == cnAdded)
      AValue->FHolder = this;
    else if (AValue->FHolder == this)
      AValue->FHolder = nullptr;
  };
  return FJoints;
}

// Returns false for null or when a child of the same id is already a key; the caller then still
// owns AJoint. The cycle test checks whether AJoint's subtree already contains this joint.
bool TJointDef::AddJoint(TJointDef* AJoint) {
  if (!AJoint) return false;
  // A dictionary that holds itself would be freed, counted, searched and written without end.
  if (AJoint == this || AJoint->Holds(this)) throw EInvalidOperation(JointCycleMessage);
  AJoint->CheckNotHeld(this);
  MakeJoints();
  return FJoints->TryAdd(AJoint->GetId(), AJoint);
}

// Depth first in dictionary order: each child is tested, then its subtree, before the next
// sibling, so with repeated ids the first found wins. This joint itself is never matched;
// TArmatureDef::FindJointById checks the root separately.
TJointDef* TJointDef::FindJointById(std::string_view AId) const {
  if (!FJoints) return nullptr;
  for (const auto& pair : *FJoints) {
    if (pair.Value->GetId() == AId) return pair.Value;
    if (TJointDef* found = pair.Value->FindJointById(AId)) return found;
  }
  return nullptr;
}

// Counts every descendant but not this joint. Example: two children, one of them with three
// children of its own, gives 1 + (1 + 3) = 5.
int32_t TJointDef::JointsCount() const {
  if (!FJoints) return 0;
  int32_t count = 0;
  for (const auto& pair : *FJoints) count += 1 + pair.Value->JointsCount();
  return count;
}

TModelDef* TJointDef::GetModel() const {
  // Joints of a node tree (built by the class table) have no armature and no model.
  auto* armature = dynamic_cast<TArmatureDef*>(GetOwnerRef());
  return armature ? armature->GetModel() : nullptr;
}

// The local transform is multiplied by the parent's global one. Example: for B under A under root
// the result is B·A·root, the three local transforms in that order.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
  if (!FParent) return GetTransform();
  return GetTransform() * FParent->EvaluateGlobalTransformation();
}

// Estimates 8 bytes per child entry; the children's own sizes are not added.
int64_t TJointDef::GetSize() const {
  int64_t size = TCustomDef::GetSize();
  if (FJoints) size += int64_t(sizeof(TJointDictionary)) + 8 * int64_t(FJoints->Count());
  return size;
}

// "Parent" is the parent's current id or a JSON null. "Joints" is written whenever the dictionary
// exists, even with no entries.
TJSONObject* TJointDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  if (FParent)
    obj->AddPair("Parent", FParent->GetId());
  else
    obj->AddPair("Parent", new TJSONNull);
  if (FJoints) {
    auto* arr = new TJSONArray;
    obj->AddPair("Joints", arr);
    for (const auto& pair : *FJoints) arr->AddElement(pair.Value->ToJSON());
  }
  return obj.release();
}

// Reads this joint's own fields first, then each child recursively. A child is made with this
// joint's armature, so GetArmature raises here when this joint's owner is not an armature.
void TJointDef::FromJSONTree(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  const TJSONArray* joints = ArrayPair(AValue, "Joints");
  if (!joints) return;
  // An empty list read is an empty list written: the file reads back to the same text.
  MakeJoints();
  if (JointNesting >= MaxNestingDepth)
    throw Exception(Format("definitions nested deeper than %d levels", MaxNestingDepth));
  // Finally undoes the count on every way out, a raised exception included, so a failed read does
  // not leave this thread's depth raised.
  ++JointNesting;
  auto leave = Finally([] { --JointNesting; });
  for (const TJSONValue* element : *joints) {
    const TJSONObject* item = element->As<TJSONObject>();
    // TOwned frees the child and its subtree if its read raises. On success the dictionary takes
    // it; a duplicate is still alive for the log line and is freed when the loop iteration ends.
    TOwned<TJointDef> child(New<TJointDef>(GetArmature()));
    child->SetParent(this);
    child->FromJSONTree(AModel, item);
    // A second child of the same id is not kept: it goes with its subtree.
    if (AddJoint(child.get()))
      child.release();
    else
      Log::d("joint %s: a second child joint %s is dropped", GetId(), child->GetId());
  }
}

// ---------------------------------------------------------------------------------------
// TJointRefDef

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController) {
  // The reference's own id is copied once here, so it does not follow a later rename of the joint.
  // The written "Joint" and the skeleton ids use the joint's current id instead.
  if (AJoint) SetId(AJoint->GetId());
}

// Compares joints, not references: a linked reference is a skeleton root when any skeleton
// reference points to the same joint.
bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const {
  if (!ASkin) throw Exception("armature parameter expected - parameter is empty");
  for (const TJointRefDef* ref : *ASkin->GetSkeletons())
    if (ref->FJoint.get() == FJoint.get()) return true;
  return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
  return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Weights and indices become ALength zeros (0 for a negative length), and both limit arrays are
// emptied.
void TJointRefDef::ClearWeightsAndIndices(int32_t ALength) {
  const size_t n = size_t(std::max(ALength, 0));
  FWeights.assign(n, 0.0f);
  FIndices.assign(n, 0);
  FLowerLimit.clear();
  FUpperLimit.clear();
}

// Keeps the existing values, pads with zeros or cuts to ALength; the limits are left as they are.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(int32_t ALength) {
  const size_t n = size_t(std::max(ALength, 0));
  FWeights.resize(n, 0.0f);
  FIndices.resize(n, 0);
}

// A null skin resets the inverse bind matrix to identity and marks it unavailable.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin) {
  if (!ASkin) {
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  // Looked up by the reference's own id, so it finds the pose at the same position in the linked
  // list. When the lookup fails, the matrix and its flag are left unchanged.
  const int32_t i = ASkin->GetJointIndex(GetId());
  // A link without bind pose counts as not linked: there is nothing to apply.
  if (i < 0 || size_t(i) >= ASkin->GetBindPoses().size()) {
    Log::d("failed to apply bind pose - joint %s in linked list not found", GetId());
    return;
  }
  SetInvBindMatrix(ASkin->GetBindPoses()[size_t(i)]);
}

// Counts 4 bytes per element of the four arrays.
int64_t TJointRefDef::GetSize() const {
  return TCustomDef::GetSize() +
         4 * int64_t(FWeights.size() + FIndices.size() + FLowerLimit.size() + FUpperLimit.size());
}

// "Joint" is empty once the joint is gone; the arrays are written as strings.
TJSONObject* TJointRefDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  obj->AddPair("Joint", FJoint ? FJoint->GetId() : std::string());
  obj->AddPair("Controller", FController ? FController->GetId() : std::string());
  obj->AddPair("Weights", SingleArrayToStr(FWeights));
  obj->AddPair("Indices", IntegerArrayToStr(FIndices));
  obj->AddPair("LowerLimit", SingleArrayToStr(FLowerLimit));
  obj->AddPair("UpperLimit", SingleArrayToStr(FUpperLimit));
  obj->AddPair("InvBindMatrix", Matrix3DToStr(FInvBindMatrix));
  obj->AddPair("InvBindMatAvail", FInvBindMatAvail);
  return obj.release();
}

// Each array is replaced only when its key is present. A missing matrix keeps the current one, and
// a missing "InvBindMatAvail" reads as false.
void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (JSONValueExists(AValue, "Weights")) FWeights = StrToSingleArray(ReadJSONValue(AValue, "Weights", ""));
  if (JSONValueExists(AValue, "Indices")) FIndices = StrToIntegerArray(ReadJSONValue(AValue, "Indices", ""));
  if (JSONValueExists(AValue, "LowerLimit")) FLowerLimit = StrToSingleArray(ReadJSONValue(AValue, "LowerLimit", ""));
  if (JSONValueExists(AValue, "UpperLimit")) FUpperLimit = StrToSingleArray(ReadJSONValue(AValue, "UpperLimit", ""));
  FInvBindMatrix = ReadJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
  FInvBindMatAvail = ReadJSONBoolean(AValue, "InvBindMatAvail", false);
}

// ---------------------------------------------------------------------------------------
// TSkinDef

TSkinDef::TSkinDef(TCustomDef* AController)
    : TTransformDef(AController), FLinkedJoints(new TJointRefList(true)), FSkeletons(new TJointRefList(false)) {
  FSkeletonWatch.Attach(FSkeletons);
}

// The skeleton list does not own its entries: only stand-alone references, the ones the read made,
// are freed here, and each only once. The linked list owns its references and frees them itself.
TSkinDef::~TSkinDef() {
  // A stand-alone reference listed twice is still freed once.
  if (FSkeletons) {
    std::vector<TJointRefDef*> standalone;
    for (TJointRefDef* ref : *FSkeletons)
      if (ref->GetIsStandalone() && std::find(standalone.begin(), standalone.end(), ref) == standalone.end())
        standalone.push_back(ref);
    for (TJointRefDef* ref : standalone) FreeQuietly(ref, "skeleton joint reference");
  }
  FreeQuietly(FSkeletons, "skeleton list");
  FreeQuietly(FLinkedJoints, "linked joints");
}

TControllerDef* TSkinDef::GetController() const {
  TCustomDef* owner = GetOwnerRef();
  if (!owner) return nullptr;
  if (auto* controller = dynamic_cast<TControllerDef*>(owner)) return controller;
  throw EInvalidCast("Invalid class typecast");
}

void TSkinDef::SetController(TControllerDef* AValue) { DoSetOwner(AValue); }

TTransformDef* TSkinDef::GetTarget() const {
  TControllerDef* controller = GetController();
  return controller ? controller->GetTarget() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue) {
  if (TControllerDef* controller = GetController()) controller->SetTarget(AValue);
}

// FLinkIndex is tried first as a quick check; when it is stale (for example index 3 in a list of
// two) Contains scans the list. Any reference that is already listed is returned unchanged.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
  if (!AJointRef) return nullptr;
  // The list owns its references: one listed twice would be freed twice. Another reference to
  // a joint already linked is still appended.
  const int32_t at = AJointRef->FLinkIndex;
  if ((at >= 0 && at < FLinkedJoints->Count() && FLinkedJoints->Items(at) == AJointRef) ||
      FLinkedJoints->Contains(AJointRef))
    return AJointRef;
  // Linked but not here: another skin's list owns it, and both would free it. A skin that
  // needs the same joint links a reference of its own (LinkJoint with the joint).
  if (at >= 0) throw Exception(Format("joint reference %s is linked in another skin", {AJointRef->GetId()}));
  // A stand-alone reference belongs to a skeleton list, whose skin frees it.
  if (AJointRef->GetIsStandalone())
    throw Exception(
        Format("joint reference %s is a stand-alone skeleton reference - link its joint instead", {AJointRef->GetId()}));
  // The position is recorded so that the next call can both find the reference quickly and tell
  // that another skin has linked it.
  AJointRef->FLinkIndex = FLinkedJoints->Add(AJointRef);
  return AJointRef;
}

// A joint already linked returns its existing reference, so this overload never links a joint
// twice. A null factory makes a plain TJointRefDef.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, TJointRefDefFactory AFactory) {
  if (!AJoint) return nullptr;
  if (TJointRefDef* existing = GetJointRef(AJoint)) return existing;
  TJointRefDef* ref = AFactory ? AFactory(AJoint, GetController(), false)
                               : New<TJointRefDef>(AJoint, GetController(), false);
  try {
    return LinkJoint(ref);
  } catch (...) {
    // A refused new reference is nobody's; one the factory took from a list stays there.
    const bool listed = ref && (ref->FLinkIndex >= 0 || FSkeletons->Contains(ref));
    if (!listed) Free(ref);
    throw;
  }
}

// Matches the joint's current id, whereas GetJointIndex(id) matches the reference's own id.
// Example: after renaming a joint from "a" to "b", GetJointRef("b") finds it but
// GetJointIndex("b") gives -1.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const {
  for (TJointRefDef* ref : *FLinkedJoints)
    if (ref->GetJoint() && ref->GetJoint()->GetId() == AId) return ref;
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const {
  for (TJointRefDef* ref : *FLinkedJoints)
    if (ref->GetJoint() == AJoint) return ref;
  return nullptr;
}

// The index is also the position of the joint's pose in FBindPoses.
int32_t TSkinDef::GetJointIndex(std::string_view AId) const {
  for (int32_t i = 0; i < FLinkedJoints->Count(); ++i)
    if (FLinkedJoints->Items(i)->GetId() == AId) return i;
  return -1;
}

int32_t TSkinDef::GetJointIndex(const TJointDef* AJoint) const {
  for (int32_t i = 0; i < FLinkedJoints->Count(); ++i)
    if (FLinkedJoints->Items(i)->GetJoint() == AJoint) return i;
  return -1;
}

// The reference ids joined by ", "; empty when nothing is linked.
std::string TSkinDef::LinkedJointsToString() const {
  std::string result;
  for (const TJointRefDef* ref : *FLinkedJoints) {
    if (!result.empty()) result += ", ";
    result += ref->GetId();
  }
  return result;
}

// A negative count empties the array; existing poses are kept and new ones are default matrices.
void TSkinDef::SetBindPosesArrayLength(int32_t ACount) { FBindPoses.resize(size_t(std::max(ACount, 0)), TMatrix3D{}); }

// Grows only, so that AIndex becomes valid. Example: size 2 and AIndex 4 give size 5; an index
// already in range changes nothing.
void TSkinDef::AdjustBindPosesArrayLength(int32_t AIndex) {
  if (AIndex >= 0 && int64_t(FBindPoses.size()) - 1 < AIndex) FBindPoses.resize(size_t(AIndex) + 1, TMatrix3D{});
}

// Each reference finds its pose by its own id; one that is not found keeps its matrix.
void TSkinDef::ApplyBindPoses() {
  for (TJointRefDef* ref : *FLinkedJoints) ref->ApplyBindPose(this);
}

// The comparison is negated, so a NaN entry makes the result false.
bool TSkinDef::BindShapeMatrixIsIdentity() const {
  const TMatrix3D identity = TMatrix3D::Identity();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(FBindShapeMatrix.Get(r, c) - identity.Get(r, c)) <= 1e-40f)) return false;
  return true;
}

// The array grows to the linked count but never shrinks, and entries past that count are left
// alone. Each entry uses the joint's local transform times the inverse of its bind pose when a
// pose exists at that index, then puts ATransform in front.
void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const {
  const size_t n = size_t(FLinkedJoints->Count());
  if (AJointTransfArr.size() < n) AJointTransfArr.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const TJointRefDef* ref = FLinkedJoints->Items(int32_t(i));
    const TMatrix3D local = ref->GetJoint() ? ref->GetJoint()->GetTransform() : TMatrix3D::Identity();
    const TMatrix3D pose = i < FBindPoses.size() ? local * FBindPoses[i].Inverse() : local;
    AJointTransfArr[i] = ATransform * pose;
  }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D&) { throw Exception("TODO: not working yet!"); }

// 8 bytes per linked reference and 64 per bind pose (16 four-byte floats); the references' own
// sizes are not added.
int64_t TSkinDef::GetSize() const {
  int64_t size = TCustomDef::GetSize();
  if (FLinkedJoints) size += int64_t(sizeof(TJointRefList)) + 8 * int64_t(FLinkedJoints->Count());
  return size + 64 * int64_t(FBindPoses.size());
}

// The target itself when it is a model, otherwise the target's model; null without a controller or
// a target.
const TModelDef* TSkinDef::GetTargetModel() const {
  const auto* controller = dynamic_cast<const TControllerDef*>(GetOwnerRef());
  const TTransformDef* target = controller ? controller->GetTarget() : nullptr;
  if (const auto* model = dynamic_cast<const TModelDef*>(target)) return model;
  return target ? target->GetModel() : nullptr;
}

// The joint has to exist, and a lookup by its id in AModel must give this same joint. With no
// model, any reference that still has a joint is written.
bool TSkinDef::WritesJointOf(const TJointRefDef* ARef, const TModelDef* AModel) {
  // A joint freed, taken out of its armature or moved to another model could not be found
  // again: the skin would not read back.
  const TJointDef* joint = ARef->GetJoint();
  return joint && (!AModel || ReadFindsSame(joint, [&](std::string_view AId) { return AModel->FindJointById(AId); }));
}

// Example: links A, B, C with poses P0, P1, P2, where B's joint is gone, write A and C with P0 and
// P2, so a read pairs C with P2 again. Poses beyond the linked count keep their default flag and
// are written.
TJSONObject* TSkinDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  const TControllerDef* controller = dynamic_cast<const TControllerDef*>(GetOwnerRef());
  obj->AddPair("Controller", controller ? controller->GetId() : std::string());
  const TModelDef* model = GetTargetModel();
  // A link left out takes its bind pose along, so that the others keep theirs.
  std::vector<bool> written(FBindPoses.size(), true);
  auto* linked = new TJSONArray;
  obj->AddPair("LinkedJoints", linked);
  for (int32_t i = 0; i < FLinkedJoints->Count(); ++i) {
    const TJointRefDef* ref = FLinkedJoints->Items(i);
    if (WritesJointOf(ref, model))
      linked->AddElement(ref->ToJSON());
    else if (size_t(i) < written.size())
      written[size_t(i)] = false;
  }
  auto* skeletons = new TJSONArray;
  obj->AddPair("Skeletons", skeletons);
  // Read back by the joint's id, which may have changed since the reference was made; one whose
  // joint a read would not find is left out.
  for (const TJointRefDef* ref : *FSkeletons)
    if (WritesJointOf(ref, model)) skeletons->Add(ref->GetJoint()->GetId());
  obj->AddPair("BindShapeMatrix", Matrix3DToStr(FBindShapeMatrix));
  auto* poses = new TJSONArray;
  obj->AddPair("BindPoses", poses);
  for (size_t i = 0; i < FBindPoses.size(); ++i)
    if (written[i]) poses->Add(Matrix3DToStr(FBindPoses[i]));
  return obj.release();
}

// Only errors from the body are wrapped with the skin's id; errors in the base read pass through
// as they are.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  try {
    ReadJSONBody(AModel, AValue);
  } catch (const std::exception& e) {
    throw Exception(Format("failed to load skin definition %s - %s", {GetId(), std::string(e.what())}));
  }
}

// Each linked entry must be an object whose "Joint" is text naming a joint in the model. The new
// reference is linked before its fields are read, so if that read fails it stays in the list,
// which frees it along with the skin.
void TSkinDef::ReadJSONBody(TModelDef* AModel, const TJSONObject* AValue) {
  TControllerDef* controller = dynamic_cast<TControllerDef*>(GetOwnerRef());
  if (const TJSONArray* linked = ArrayPair(AValue, "LinkedJoints")) {
    for (const TJSONValue* element : *linked) {
      const auto* item = dynamic_cast<const TJSONObject*>(element);
      if (!item) throw EAbort("invalid json value");
      if (!AModel) throw EAbort("model not assigned in controller-mesh");
      const TJSONValue* jointId = item->GetValue("Joint");
      if (!IsJSONText(jointId)) throw EAbort("invalid json value for \"Joint\"");
      const std::string id = jointId->Value();
      TJointDef* joint = AModel->FindJointById(id);
      if (!joint) throw EAbort(Format("joint %s not found in model", {id}));
      LinkJoint(New<TJointRefDef>(joint, controller, false))->FromJSON(AModel, item);
    }
  }
  // Stand-alone references: TOwned frees the new one if adding it to the list raises.
  auto addSkeleton = [&](const std::string& AId) {
    if (!AModel) throw EAbort("model not assigned in controller-mesh");
    TJointDef* joint = AModel->FindJointById(AId);
    if (!joint) throw EAbort(Format("skeleton joint %s not found in model", {AId}));
    TOwned<TJointRefDef> ref(New<TJointRefDef>(joint, controller, true));
    FSkeletons->Add(ref.get());
    ref.release();
  };
  // A single "Skeleton" value and a "Skeletons" array are both taken; non-text entries of the
  // array are skipped.
  if (const TJSONValue* skeleton = AValue->GetValue("Skeleton")) addSkeleton(skeleton->Value());
  if (const auto* skeletons = dynamic_cast<const TJSONArray*>(AValue->GetValue("Skeletons")))
    for (const TJSONValue* element : *skeletons)
      if (IsJSONText(element)) addSkeleton(element->Value());
  // The bind poses are replaced as a whole when the pair is present, and kept otherwise.
  FBindShapeMatrix = ReadJSONMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
  if (const TJSONArray* poses = ArrayPair(AValue, "BindPoses")) {
    FBindPoses.assign(size_t(poses->Count()), TMatrix3D{});
    for (int32_t i = 0; i < poses->Count(); ++i) FBindPoses[size_t(i)] = StrToMatrix3D(poses->Items(i)->Value());
  }
}

// ---------------------------------------------------------------------------------------
// TArmatureDef

TArmatureDef::TArmatureDef(TCustomDef* AModel) : TTransformDef(AModel), FControllers(new TControllerList(false)) {
  // The controller list does not own its entries; a new armature's id is "default".
  FControllerWatch.Attach(FControllers);
  SetId("default");
}

// The root's holder is cleared first, so the root's destructor does not reach back into this
// armature while it is being freed.
TArmatureDef::~TArmatureDef() {
  if (FRoot) FRoot->FHolder = nullptr;
  FreeQuietly(FRoot, "armature root joint");
  FreeQuietly(FControllers, "armature controller list");
}

// The root is tested on its own, because TJointDef::FindJointById searches only below a joint.
TJointDef* TArmatureDef::FindJointById(std::string_view AId) const {
  if (!FRoot) return nullptr;
  if (FRoot->GetId() == AId) return FRoot;
  return FRoot->FindJointById(AId);
}

// Null and duplicates are ignored; the list does not take ownership.
void TArmatureDef::AddController(TControllerDef* ACtrl) {
  if (ACtrl && !FControllers->Contains(ACtrl)) FControllers->Add(ACtrl);
}

// The first controller whose target is ATransform, or null.
TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
  for (TControllerDef* ctrl : *FControllers)
    if (ctrl->GetTarget() == ATransform) return ctrl;
  return nullptr;
}

// An owner that is neither a model nor a transform node raises.
TModelDef* TArmatureDef::GetModel() const {
  TCustomDef* owner = GetOwnerRef();
  if (!owner) return nullptr;
  if (auto* model = dynamic_cast<TModelDef*>(owner)) return model;
  // An armature placed in a node tree belongs to the tree's model.
  if (auto* node = dynamic_cast<TTransformDef*>(owner)) return node->GetModel();
  throw EInvalidCast("Invalid class typecast");
}

// "Root" is a JSON null when there is none. A controller is written only when it is in the model's
// list, its target resolves, and a lookup by its id returns the same controller; with no model,
// every controller is written.
TJSONObject* TArmatureDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  if (FRoot)
    obj->AddPair("Root", FRoot->ToJSON());
  else
    obj->AddPair("Root", new TJSONNull);
  auto* controllers = new TJSONArray;
  obj->AddPair("Controllers", controllers);
  // Only those the model writes: a read resolves each id among them and raises for a missing one.
  const TCustomDef* owner = GetOwnerRef();
  const TModelDef* model = dynamic_cast<const TModelDef*>(owner);
  if (const auto* node = dynamic_cast<const TTransformDef*>(owner); node && !model) model = node->GetModel();
  const TModelDef::TControllerList* written = model ? model->GetControllers() : nullptr;
  for (const TControllerDef* ctrl : *FControllers)
    if (!model || (written && written->Contains(const_cast<TControllerDef*>(ctrl)) && ctrl->TargetResolvesIn(model) &&
                   ReadFindsSame(ctrl, [&](std::string_view AId) { return model->FindControllerById(AId, false); })))
      controllers->Add(ctrl->GetId());
  return obj.release();
}

// A "Root" that is missing or not an object leaves the current tree in place.
void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  const auto* root = dynamic_cast<const TJSONObject*>(AValue ? AValue->GetValue("Root") : nullptr);
  if (!root) return;
  // The tree read before goes; the new root keeps what it read should reading fail.
  if (FRoot) FRoot->FHolder = nullptr;
  FreeQuietlyAndNil(FRoot, "armature root joint");
  // The new root is made with this armature as owner and holder before its read, so a failing read
  // leaves the part already read in FRoot.
  FRoot = New<TJointDef>(this);
  FRoot->FHolder = this;
  FRoot->FromJSONTree(AModel, root);
}

// The old root is detached but not freed: the caller owns it from then on. A joint held by another
// joint or armature is refused.
void TArmatureDef::SetRoot(TJointDef* AValue) {
  if (AValue == FRoot) return;
  if (AValue) AValue->CheckNotHeld(this);
  if (FRoot) FRoot->FHolder = nullptr;
  FRoot = AValue;
  if (FRoot) FRoot->FHolder = this;
}

// Runs once the model's controllers exist. Non-text entries are skipped, AddController drops nulls
// and duplicates, and the result is true in every case.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  const auto* controllers = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("Controllers") : nullptr);
  if (!controllers || !AModel) return true;
  for (const TJSONValue* element : *controllers)
    if (IsJSONText(element)) AddController(AModel->FindControllerById(element->Value(), true));
  return true;
}

// ---------------------------------------------------------------------------------------
// TControllerDef

TControllerDef::~TControllerDef() {
  FTarget = nullptr;
  // The skin is owned and freed with the controller.
  FreeQuietly(FSkin, "controller skin");
}

// False for no target or an empty target id. With no model, any target that has an id counts;
// otherwise the model's lookup by that id must return the same target.
bool TControllerDef::TargetResolvesIn(const TModelDef* AModel) const {
  // A read raises for an empty target id.
  if (!FTarget || FTarget->GetId().empty()) return false;
  return !AModel || ReadFindsSame(FTarget, [&](std::string_view AId) { return AModel->FindChildById(AId, false); });
}

// Includes the skin's own size.
int64_t TControllerDef::GetSize() const { return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0); }

// "Target" is the target's id, or empty when there is none; "Skin" is an object or a JSON null.
TJSONObject* TControllerDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  obj->AddPair("Target", FTarget ? FTarget->GetId() : std::string());
  if (FSkin)
    obj->AddPair("Skin", FSkin->ToJSON());
  else
    obj->AddPair("Skin", new TJSONNull);
  return obj.release();
}

// Every armature that owns a skeleton joint gets this controller. This also runs when this JSON
// had no "Skin" but an earlier one did; AddController keeps each controller listed only once.
void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (const auto* skin = dynamic_cast<const TJSONObject*>(AValue ? AValue->GetValue("Skin") : nullptr)) {
    // A second "Skin" replaces the first; the controller keeps a skin that fails to read.
    FreeQuietlyAndNil(FSkin, "controller skin");
    // FSkin is assigned before its read, so a failing read leaves the partly read skin in place.
    FSkin = New<TSkinDef>(this);
    FSkin->FromJSON(AModel, skin);
  }
  if (!FSkin) return;
  for (const TJointRefDef* ref : *FSkin->GetSkeletons())
    if (ref->GetJoint())
      if (auto* armature = dynamic_cast<TArmatureDef*>(ref->GetJoint()->GetOwnerRef())) armature->AddController(this);
}

}  // namespace quorvel
