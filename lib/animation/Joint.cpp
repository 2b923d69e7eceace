/*
 * Implements a skeleton joint that keeps per-controller-slot local bind, inverse-bind and current
 * offset matrices, plus a list of child joints that need not be its owned components. Loading
 * creates the child joints from the definition, registers each with the enclosing armature and
 * sets the local bind transform for every controller. Skinning then runs in order:
 * CalculateInverseBindTransformMatrix accumulates bind transforms down the owned children, and
 * PrepareSkinAnimationStep derives each offset matrix from the inverse bind, the joint's transform
 * relative to the armature and the inverse of the target's bind place. A TFreeWatch drops freed
 * joints from the list, and AddJoint refuses cycles.
 */
#include "lib/animation/Joint.h"

#include <algorithm>
#include <unordered_set>

#include "framework/gui3d/Context3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/animation/Armature.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesJoints.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesText.h"
#include "lib/defs/DefTypesVertexCache.h"
#include "lib/scene/Model.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelJoint, "Quorvel.Joint")
FW_CLASS_NO_MEMBERS(TQuorvelJoint)

void TFreeWatch::Notification(TComponent* AComponent, TOperation Operation) {
  // The base call runs first so the component's own bookkeeping of the removal happens before the
  // callback sees it.
  TComponent::Notification(AComponent, Operation);
  // The watch hears of its own free too.
  if (Operation == opRemove && AComponent != this) FOnFree(AComponent);
}

TQuorvelJoint::TQuorvelJoint(TComponent* AOwner) : TQuorvelTransform(AOwner) {
  // Slots that no controller sets read as identity, the same value the getters return for a
  // controller outside the slots.
  FLocalBindTransform.fill(TMatrix3D::Identity());
  FInverseBindTransform.fill(TMatrix3D::Identity());
  FCurrentOffsetMatrix.fill(TMatrix3D::Identity());
  SetFrustumCullingCheck(false);
}

TQuorvelJoint::~TQuorvelJoint() { ClearJoints(); }

// Climbs through joint parents only: the first armature above wins, and any other kind of parent
// in between ends the search with null.
TQuorvelTransform* TQuorvelJoint::GetArmature() const {
  for (TFwObject* p = GetParent(); p;) {
    if (auto* armature = dynamic_cast<TQuorvelArmature*>(p)) return armature;
    auto* joint = dynamic_cast<TQuorvelJoint*>(p);
    if (!joint) return nullptr;
    p = joint->GetParent();
  }
  return nullptr;
}

// A joint without an armature is never a root; with one, it is a root only if the armature lists
// it among its skeletons.
bool TQuorvelJoint::IsSkeletonRoot() const {
  auto* armature = static_cast<TQuorvelArmature*>(GetArmature());
  if (!armature) return false;
  const auto& roots = armature->GetSkeletons();
  return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Recurses through the listed joints, not the owned components; because AddJoint rejects cycles,
// the walk always ends. Null entries are skipped.
void TQuorvelJoint::SetShowJoint(bool Value) {
  FShowJoint = Value;
  for (TQuorvelJoint* j : FJoints)
    if (j) j->SetShowJoint(Value);
}

void TQuorvelJoint::SetJointRenderColor(TAlphaColor Value) {
  FJointRenderColor = Value;
  for (TQuorvelJoint* j : FJoints)
    if (j) j->SetJointRenderColor(Value);
}

namespace {
// A null controller or an index outside zero to JointSlotCount counts as outside the slots.
bool InSlots(const TControllerDef* ACtrl) {
  return ACtrl && ACtrl->GetIndex() >= 0 && ACtrl->GetIndex() < JointSlotCount;
}
}  // namespace

// The setters throw for such a controller, while the getters below quietly return identity.
size_t TQuorvelJoint::CheckedSlot(const TControllerDef* ACtrl, const char* AWhat) {
  if (!InSlots(ACtrl))
    throw Exception(
        Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", {std::string(AWhat)}));
  return size_t(ACtrl->GetIndex());
}

TMatrix3D TQuorvelJoint::GetLocalBindTransform(const TControllerDef* AIndex) const {
  return InSlots(AIndex) ? FLocalBindTransform[size_t(AIndex->GetIndex())] : TMatrix3D::Identity();
}
TMatrix3D TQuorvelJoint::GetInverseBindTransform(const TControllerDef* AIndex) const {
  return InSlots(AIndex) ? FInverseBindTransform[size_t(AIndex->GetIndex())] : TMatrix3D::Identity();
}
TMatrix3D TQuorvelJoint::GetCurrentOffsetMatrix(const TControllerDef* AIndex) const {
  return InSlots(AIndex) ? FCurrentOffsetMatrix[size_t(AIndex->GetIndex())] : TMatrix3D::Identity();
}

void TQuorvelJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  FLocalBindTransform[CheckedSlot(ACtrl, "LocalBindTransform")] = AMatrix;
}

TMatrix3D TQuorvelJoint::GetSkeletonTransformMatrix() const { return SkeletonTransformIn(GetArmature()); }

// Example: a joint whose absolute matrix equals the armature's gets identity; without an armature,
// the absolute matrix is used as it is.
TMatrix3D TQuorvelJoint::SkeletonTransformIn(const TQuorvelTransform* AArmature) const {
  if (!AArmature) return GetAbsoluteMatrix();
  return GetAbsoluteMatrix() * AArmature->GetInvertAbsoluteMatrix();
}

void TQuorvelJoint::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  TQuorvelTransform::DoDuplicate(ASource, ADuplicator);
  // What loading worked out for the source's skins holds for the copy: the same definitions,
  // the same bind poses.
  if (auto* source = dynamic_cast<TQuorvelJoint*>(ASource)) {
    FLocalBindTransform = source->FLocalBindTransform;
    FInverseBindTransform = source->FInverseBindTransform;
    FCurrentOffsetMatrix = source->FCurrentOffsetMatrix;
    FSkinned = source->FSkinned;
    FShowJoint = source->FShowJoint;
    FJointRenderColor = source->FJointRenderColor;
    JointRenderSize = source->JointRenderSize;
  }
  // Copies of joints are owned by their parent joints; the parent may be set only later.
  TComponent* above = GetParent() ? static_cast<TComponent*>(GetParent()) : Owner();
  if (auto* parent = dynamic_cast<TQuorvelJoint*>(above)) parent->AddJoint(this);
  auto* def = dynamic_cast<TJointDef*>(GetDef());
  // LinkJoint keeps the first joint registered for a definition, so the copy is mapped only in an
  // armature that holds no joint for it yet.
  if (auto* armature = dynamic_cast<TQuorvelArmature*>(GetArmature()); armature && def) armature->LinkJoint(def, this);
}

void TQuorvelJoint::DebugOut(const std::string& ATab) {
  if (auto* def = dynamic_cast<TJointDef*>(GetDef())) {
    TArmatureDef* rig = def->GetArmature();
    // Zero when the definition has no armature or the armature has no controller list.
    const int64_t controllers = rig && rig->GetControllers() ? int64_t(rig->GetControllers()->Count()) : 0;
    Log::d(Format("%s%s", {ATab, GetQualifiedName()}) + "\n\r" +
           Format("Current=[%s][controllers=%d]", {Matrix3DToStr(def->GetTransform(), nullptr, ' '), controllers}));
  }
  for (TComponent* owned : ComponentList())
    if (auto* joint = dynamic_cast<TQuorvelJoint*>(owned)) joint->DebugOut(ATab + "    ");
}

// Walks the lists depth first with an explicit stack; null children are skipped.
bool TQuorvelJoint::ListsBelow(const TQuorvelJoint* AJoint) const {
  // A joint may sit in several lists: each is visited once, so a shared subtree costs no more.
  std::unordered_set<const TQuorvelJoint*> seen{this};
  std::vector<const TQuorvelJoint*> next{this};
  while (!next.empty()) {
    const TQuorvelJoint* j = next.back();
    next.pop_back();
    for (const TQuorvelJoint* child : j->FJoints) {
      if (child == AJoint) return true;
      if (child && seen.insert(child).second) next.push_back(child);
    }
  }
  return false;
}

void TQuorvelJoint::AddJoint(TQuorvelJoint* AJoint) {
  // A joint already listed is ignored. A null entry may be listed once but is never watched, and
  // the walks skip it.
  if (std::find(FJoints.begin(), FJoints.end(), AJoint) != FJoints.end()) return;
  // Every walk down the lists (skinning, markers, lookups) would come back here without end.
  if (AJoint && (AJoint == this || AJoint->ListsBelow(this)))
    throw EInvalidOperation(JointCycleMessage);
  FJoints.push_back(AJoint);
  if (!AJoint) return;
  // The watch is made once per joint and owned by it, so the callback capturing this cannot
  // outlive it.
  if (!FJointsWatch)
    FJointsWatch.reset(New<TFreeWatch>([this](TComponent* AGone) {
      std::erase_if(FJoints, [&](const TQuorvelJoint* j) { return j == AGone; });
    }));
  FJointsWatch->Watch(AJoint);
}

// Depth first through the lists, skipping nulls; it returns the first match found below this
// joint, never this joint itself.
TQuorvelJoint* TQuorvelJoint::FindJoint(const TJointDef* ADef) const {
  for (TQuorvelJoint* j : FJoints) {
    if (!j) continue;
    if (j->GetDef() == ADef) return j;
    if (TQuorvelJoint* found = j->FindJoint(ADef)) return found;
  }
  return nullptr;
}

TJointDef* TQuorvelJoint::JointDef() const { return dynamic_cast<TJointDef*>(GetDef()); }

void TQuorvelJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform) {
  if (!ACtrl) return;
  TJointRefDef* ref = ACtrl->GetJointRef(JointDef());
  bool useStored = false;
  // The stored inverse bind is used only when it is available, unless the joint sits in an
  // armature whose skin has a non-identity bind shape matrix.
  if (ref && ref->IsInvBindMatrixAvailable()) {
    useStored = true;
    if (GetArmature() && ACtrl->GetSkin() && !ACtrl->GetSkin()->BindShapeMatrixIsIdentity()) useStored = false;
  }
  TMatrix3D bind;
  if (useStored) {
    FInverseBindTransform[CheckedSlot(ACtrl, "InverseBindTransform")] = ref->GetInvBindMatrix();
    // Children accumulate from the bind pose itself, so the stored inverse is inverted back.
    bind = ref->GetInvBindMatrix().Inverse();
  } else {
    // Example: local bind L under a parent bind P gives bind L × P, and its inverse is stored; a
    // root is called with the parent bind its caller passes.
    bind = GetLocalBindTransform(ACtrl) * AParentBindTransform;
    FInverseBindTransform[CheckedSlot(ACtrl, "InverseBindTransform")] = bind.Inverse();
  }
  // Walks the owned components, not the list, so a joint that is only listed here gets no inverse
  // bind from this joint.
  for (int i = 0; i < GetComponentCount(); ++i)
    if (auto* child = dynamic_cast<TQuorvelJoint*>(GetComponents(i)))
      child->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

void TQuorvelJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
  TMatrix3D t = TMatrix3D::Identity();
  auto* armature = static_cast<TQuorvelArmature*>(GetArmature());
  // The place recorded by the armature wins; without one, the target's current transform is used;
  // with neither, the identity stays.
  if ((!armature || !armature->TargetBindTransform(ACtrl, t)) && ACtrl && ACtrl->GetSkin() && ACtrl->GetSkin()->GetTarget())
    t = ACtrl->GetSkin()->GetTarget()->GetTransform();
  PrepareOffsetMatrices(ACtrl, t.Inverse(), GetArmature());
}

// The target's inverse and the armature hold for the whole subtree: found once, not per joint
// by walking up its parents (quadratic in the depth of a chain).
void TQuorvelJoint::PrepareOffsetMatrices(const TControllerDef* ACtrl, const TMatrix3D& AInvTarget,
                                          const TQuorvelTransform* AArmature) {
  const TMatrix3D s = SkeletonTransformIn(AArmature);
  // Offset = inverse bind × transform relative to the armature × inverse target place; at the bind
  // pose, with the target where it was bound, this comes to identity.
  FCurrentOffsetMatrix[CheckedSlot(ACtrl, "CurrentOffsetMatrix")] = GetInverseBindTransform(ACtrl) * s * AInvTarget;
  // The recursion stops at a joint without a joint definition, whose listed joints keep their old
  // offsets.
  if (!JointDef()) return;
  for (TQuorvelJoint* j : FJoints)
    if (j) j->PrepareOffsetMatrices(ACtrl, AInvTarget, j->GetParent() == this ? AArmature : j->GetArmature());
}

// Only passes the call down the listed joints; this joint prepares nothing itself.
void TQuorvelJoint::PrepareSkinAnimation() {
  for (TQuorvelJoint* j : FJoints)
    if (j) j->PrepareSkinAnimation();
}

void TQuorvelJoint::ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
  if (!ACtrl || !AVertices) return;
  TJointDef* def = JointDef();
  if (TJointRefDef* ref = ACtrl->GetJointRef(def)) {
    // An explicit transform overrides the controller's target for this joint and all joints below
    // it.
    TTransformDef* target = ATransform;
    if (!target && ref->GetController()) target = ref->GetController()->GetTarget();
    if (!target) {
      Log::d("TQuorvelJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
             def ? def->GetId() : std::string());
      return;
    }
    // Only mesh targets receive the joint's records; other targets are skipped, and the listed
    // joints are still visited.
    if (auto* mesh = dynamic_cast<TMeshDef*>(target)) ref->ApplyToVertices(def, mesh, AVertices, "");
  }
  for (TQuorvelJoint* j : FJoints) {
    // Unlike the other walks, a null entry is an error here.
    if (!j) throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
    j->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
  }
}

void TQuorvelJoint::LoadFromDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TJointDef*>(ADef);
  if (!def) throw Exception("failed to load joint instance - definition missing");
  TQuorvelTransform::LoadFromDefinition(ADef);
  // An existing qualified name is kept; the plain name is always replaced by the sanitized id.
  if (GetQualifiedName().empty()) SetQualifiedName(def->GetId());
  SetName(SanitizeIdentifier(def->GetId()));
  FSkinned = true;
  auto* armature = static_cast<TQuorvelArmature*>(GetArmature());
  if (TJointDef::TJointDictionary* children = def->GetJoints()) {
    for (auto& [id, childDef] : *children) {
      TQuorvelJoint* child = New<TQuorvelJoint>(this);
      child->SetStored(false);
      // The parent is set before loading, so the child's own loading finds the armature through
      // this joint and registers its subtree.
      child->SetParent(this);
      child->LoadFromDefinition(childDef);
      AddJoint(child);
      if (armature) armature->LinkJoint(childDef, child);
      if (auto* model = armature ? dynamic_cast<TQuorvelModel*>(armature->GetParent()) : nullptr)
        model->ResolvingSegment(childDef->GetId(), child);
    }
  }
  if (TArmatureDef* adef = def->GetArmature())
    for (TControllerDef* ctrl : *adef->GetControllers()) SetLocalBindTransformMatrix(ctrl, def->GetTransform());
}

void TQuorvelJoint::RenderJoint(TContext3D* AContext) {
  if (!FShowJoint || !AContext || !AContext->Valid()) return;
  const TMatrix3D saved = AContext->GetCurrentMatrix();
  // The context's matrix is restored even if drawing throws.
  auto restore = Finally([&] { AContext->SetMatrix(saved); });
  // Identity so the absolute position is drawn as it is, without the current matrix applied on
  // top.
  AContext->SetMatrix(TMatrix3D::Identity());
  const TVector3D pos = GetAbsolutePosition();
  AContext->DrawCube({pos.X, pos.Y, pos.Z}, JointRenderSize, 1.0f, FJointRenderColor);
  TJointDef* def = JointDef();
  // The line to the parent is drawn only when the definition's parent has a parent of its own and
  // the armature maps a joint to it.
  if (def && def->GetParent() && def->GetParent()->GetParent()) {
    auto* armature = static_cast<TQuorvelArmature*>(GetArmature());
    if (TQuorvelJoint* parent = armature ? armature->FindJoint(def->GetParent()) : nullptr) {
      const TVector3D pp = parent->GetAbsolutePosition();
      AContext->DrawLine({pos.X, pos.Y, pos.Z}, {pp.X, pp.Y, pp.Z}, 1.0f, MakeAlphaColor(0xFFFFFFFF));
    }
  }
}

void TQuorvelJoint::Render() {
  // The marker is drawn before the base render.
  RenderJoint(GetContext());
  TQuorvelTransform::Render();
}

namespace {

void InitJointUnit() { RegisterClasses({TQuorvelJoint::StaticClass()}); }
void FinJointUnit() { UnRegisterClasses({TQuorvelJoint::StaticClass()}); }
// Registers the joint class under its unit, which depends on "Quorvel.Transform".
const TUnitRegistration JointUnit{{"Quorvel.Joint", {"Quorvel.Transform"}, &InitJointUnit, &FinJointUnit}};

}  // namespace

}  // namespace quorvel
