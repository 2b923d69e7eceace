/*
 * Builds an armature from its definition and deforms the vertices of the meshes it is bound to.
 * Loading makes the root joints, maps each joint definition to its joint, links each controller's
 * target mesh by generating its vertex-joint records, and stores per-controller target bind
 * matrices; duplication rebuilds the same links onto the copies. On each render the current
 * animation is checked first: a baked, ready animation is drawn from its cache and skinning is
 * skipped. Otherwise every controller's step runs on the joints, a byte signature of the pose is
 * compared with the last one, and only a changed pose re-skins. Skinning goes through per-mesh
 * plans, which number joints across the whole armature so that one array of offset matrices serves
 * every mesh. A free-watch removes destroyed joints and meshes from every list and forces the
 * joint numbering to be rebuilt.
 */
#include "lib/animation/Armature.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "framework/rtl/Containers.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/animation/Animation.h"
#include "lib/defs/DefTypesAnimation.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesJoints.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesText.h"
#include "lib/scene/Duplication.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelArmature, "Quorvel.Armature")
FW_CLASS_NO_MEMBERS(TQuorvelArmature)

namespace {
// Each armature takes the next value as its ArmatureIndex; fetch_add returns the value before the
// increment, so the first armature gets 0, even when armatures are built on several threads.
std::atomic<int32_t> GArmatureCounter{0};
}

TQuorvelArmature::TQuorvelArmature(TComponent* AOwner)
    : TQuorvelTransform(AOwner), ArmatureIndex(GArmatureCounter.fetch_add(1)) {
  SetFrustumCullingCheck(false);
}

// True when any root that is a joint shows itself; roots of other transform kinds are ignored.
bool TQuorvelArmature::GetShowJoints() const {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root); j && j->GetShowJoint()) return true;
  return false;
}

void TQuorvelArmature::SetShowJoints(bool Value) {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) j->SetShowJoint(Value);
}

// The colour of the first joint root; white when there is none.
TAlphaColor TQuorvelArmature::GetJointsRenderColor() const {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) return j->GetJointRenderColor();
  return MakeAlphaColor(0xFFFFFFFF);
}

void TQuorvelArmature::SetJointsRenderColor(TAlphaColor Value) {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) j->SetJointRenderColor(Value);
}

// The first joint linked for a definition wins; linking the same definition again changes neither
// the map nor the version. Raising FMapVersion makes every cached skin plan rebuild at its next
// PlanFor.
void TQuorvelArmature::LinkJoint(TJointDef* ADef, TQuorvelJoint* AJoint) {
  if (!FJointMap.try_emplace(ADef, AJoint).second) return;
  ++FMapVersion;
  Watch(AJoint);
}

// Adds without checking for duplicates; callers test membership first.
void TQuorvelArmature::AddSkeleton(TQuorvelJoint* AJoint) {
  FSkeletons.push_back(AJoint);
  Watch(AJoint);
}

void TQuorvelArmature::AddMesh(TQuorvelMesh* AMesh) {
  FMeshes.push_back(AMesh);
  Watch(AMesh);
}

// Target binds are copied by controller index; insert keeps any entry the copy already has. Roots,
// joint links and meshes are then mapped onto their copies, and anything not copied is left out.
void TQuorvelArmature::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  TQuorvelTransform::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TQuorvelArmature*>(ASource);
  if (!source || !ADuplicator) return;
  FTargetBinds.insert(source->FTargetBinds.begin(), source->FTargetBinds.end());
  const auto& map = ADuplicator->ObjectMap();
  // The copy of AItem made in this duplication; null for one not copied (or mapped to itself).
  auto copyOf = [&map](const TComponent* AItem) -> TComponent* {
    auto it = map.find(const_cast<TComponent*>(AItem));
    return it == map.end() || it->second == AItem ? nullptr : dynamic_cast<TComponent*>(it->second);
  };
  for (TQuorvelTransform* root : source->FSkeletons)
    if (auto* joint = dynamic_cast<TQuorvelJoint*>(copyOf(root));
        joint && std::find(FSkeletons.begin(), FSkeletons.end(), joint) == FSkeletons.end())
      AddSkeleton(joint);
  for (const auto& [def, joint] : source->FJointMap)
    if (auto* copy = dynamic_cast<TQuorvelJoint*>(copyOf(joint))) LinkJoint(const_cast<TJointDef*>(def), copy);
  for (TQuorvelMesh* mesh : source->FMeshes) {
    auto* copy = dynamic_cast<TQuorvelMesh*>(copyOf(mesh));
    if (!copy || std::find(FMeshes.begin(), FMeshes.end(), copy) != FMeshes.end()) continue;
    AddMesh(copy);
    // A copied mesh without records gets them again from the source's controller, and every root
    // then writes its weights into them.
    TVertexJointsList* records = mesh->GetVertexJoints();
    TControllerDef* ctrl = records ? records->GetController() : nullptr;
    if (!ctrl || copy->VertexJointsExist()) continue;
    copy->GenerateVertexJoints(ctrl, TMatrix3D::Identity());
    // A sub-mesh names its own definition; the controller's target stands for itself.
    TTransformDef* target = copy->GetMeshDef() == ctrl->GetTarget() ? nullptr : copy->GetMeshDef();
    for (TQuorvelTransform* root : FSkeletons)
      if (auto* joint = dynamic_cast<TQuorvelJoint*>(root))
        joint->ApplyJointInfoToArmature(ctrl, copy->GetVertexJoints(), target);
  }
}

// A single free-watch is created on first use; the destruction of any watched component then
// reaches Forget.
void TQuorvelArmature::Watch(TComponent* AComponent) {
  if (!AComponent) return;
  if (!FWatch) FWatch.reset(New<TFreeWatch>([this](TComponent* AGone) { Forget(AGone); }));
  FWatch->Watch(AComponent);
}

// Meshes are walked backwards so erasing keeps the remaining indices valid. The plan at the same
// index goes too, because plans are indexed by a mesh's position in FMeshes.
void TQuorvelArmature::Forget(const TComponent* AGone) {
  auto gone = [&](const TComponent* c) { return c == AGone; };
  std::erase_if(FSkeletons, gone);
  for (size_t m = FMeshes.size(); m-- > 0;) {
    if (!gone(FMeshes[m])) continue;
    FMeshes.erase(FMeshes.begin() + ptrdiff_t(m));
    if (m < FPlans.size()) FPlans.erase(FPlans.begin() + ptrdiff_t(m));
  }
  const bool mapped = std::erase_if(FJointMap, [&](const auto& entry) { return gone(entry.second); }) > 0;
  if (mapped || std::any_of(FPlanJoints.begin(), FPlanJoints.end(), gone)) {
    // The plans number their joints: all of them are derived again.
    FPlanJoints.clear();
    FPlanNumbers.clear();
    ++FMapVersion;
  }
}

TQuorvelJoint* TQuorvelArmature::FindJoint(const TJointDef* ADef) const {
  auto it = FJointMap.find(ADef);
  return it == FJointMap.end() ? nullptr : it->second;
}

// Each joint root computes its inverse bind matrices for ACtrl, starting from the identity.
void TQuorvelArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl) {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) j->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

// Looked up by controller index; false for a null controller or one without a bind, and AMatrix is
// then left untouched.
bool TQuorvelArmature::TargetBindTransform(const TControllerDef* ACtrl, TMatrix3D& AMatrix) const {
  auto it = ACtrl ? FTargetBinds.find(ACtrl->GetIndex()) : FTargetBinds.end();
  if (it == FTargetBinds.end()) return false;
  AMatrix = it->second;
  return true;
}

void TQuorvelArmature::PrepareSkinAnimation() {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) j->PrepareSkinAnimation();
}

void TQuorvelArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* j = dynamic_cast<TQuorvelJoint*>(root)) j->PrepareSkinAnimationStep(ACtrl);
}

TQuorvelJoint* TQuorvelArmature::MakeRootJoint(TJointDef* ADef) {
  TQuorvelJoint* joint = New<TQuorvelJoint>(this);
  joint->SetStored(false);
  joint->SetParent(this);
  // Registered before loading so that the subtree finds its armature's map through it.
  AddSkeleton(joint);
  joint->LoadFromDefinition(ADef);
  LinkJoint(ADef, joint);
  return joint;
}

// Records are generated only once: a mesh that already has vertex joints is only added to the list
// and keeps its weights.
void TQuorvelArmature::LinkMesh(TControllerDef* ACtrl, TQuorvelMesh* AMesh, TMeshDef* AMeshDef,
                                const std::vector<TQuorvelJoint*>& AJoints) {
  AddMesh(AMesh);
  if (AMesh->VertexJointsExist()) return;
  AMesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
  for (TQuorvelJoint* j : AJoints) j->ApplyJointInfoToArmature(ACtrl, AMesh->GetVertexJoints(), AMeshDef);
}

// A definition of any other kind is ignored, including the base load. An existing qualified name
// is kept, while the component name is always the sanitized id. Without controllers the armature
// gets just the definition's root joint.
void TQuorvelArmature::LoadFromDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TArmatureDef*>(ADef);
  if (!def) return;
  TQuorvelTransform::LoadFromDefinition(ADef);
  if (GetQualifiedName().empty()) SetQualifiedName(def->GetId());
  SetName(SanitizeIdentifier(def->GetId()));
  auto* model = dynamic_cast<TQuorvelModel*>(GetParent());
  if (model) model->ResolvingSegment(def->GetId(), this);
  if (def->GetControllers()->Count() == 0) {
    if (def->GetRoot()) {
      TQuorvelJoint* root = MakeRootJoint(def->GetRoot());
      if (model) model->ResolvingSegment(def->GetRoot()->GetId(), root);
    } else {
      Log::d("armature definition `%s` without controller or root joint", def->GetId());
    }
    return;
  }
  for (TControllerDef* ctrl : *def->GetControllers()) {
    TSkinDef* skin = ctrl->GetSkin();
    if (skin && skin->GetTarget()) {
      std::string bound;
      // Uses the bind matrix stored as text in the skin's properties when present, else the skin
      // target's own transform.
      FTargetBinds[ctrl->GetIndex()] = skin->GetProperties()->ReadString(SkinTargetBindKey, bound)
                                           ? StrToMatrix3D(bound)
                                           : skin->GetTarget()->GetTransform();
    }
    // A root made for an earlier controller serves this one too, so its mesh gets weights.
    std::vector<TQuorvelJoint*> joints;
    if (skin)
      for (TJointRefDef* ref : *skin->GetSkeletons()) {
        TJointDef* rootDef = ref->GetJoint();
        if (!rootDef) continue;
        TQuorvelJoint* root = FindJoint(rootDef);
        // A definition found in the map only as an inner joint gets a root of its own; the map
        // keeps its first joint, because LinkJoint does not replace entries.
        if (!root || std::find(FSkeletons.begin(), FSkeletons.end(), root) == FSkeletons.end())
          root = MakeRootJoint(rootDef);
        if (std::find(joints.begin(), joints.end(), root) == joints.end()) joints.push_back(root);
      }
    const std::string name = ctrl->GetTarget() ? ctrl->GetTarget()->GetId() : std::string();
    TQuorvelTransform* target =
        model ? dynamic_cast<TQuorvelTransform*>(model->FindControlByDeepSearch(name)) : nullptr;
    // A target not found below the model is accepted only when its name is the model's own name;
    // any other miss dumps the model's debug output and raises.
    if (!target) {
      if (model && name == model->GetName()) {
        Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", name);
        target = model;
      } else {
        if (model) model->DebugOut(true);
        throw Exception(Format("failed to link target to armature - control `%s` not found", {name}));
      }
    }
    auto* mesh = dynamic_cast<TQuorvelMesh*>(target);
    // A target that is not a mesh still keeps the roots made for it above.
    if (!mesh) continue;
    TMeshData* data = mesh->GetMeshData();
    // A mesh made of sub-meshes, with no vertices of its own, links each sub-mesh under that
    // sub-mesh's definition and always recomputes the inverse binds. A single mesh recomputes them
    // only when its records were just generated.
    if (!mesh->GetMeshes().empty() && (!data || data->GetVertexBuffer()->Length() == 0)) {
      for (TQuorvelMesh* m : mesh->GetMeshes()) LinkMesh(ctrl, m, m->GetMeshDef(), joints);
      CalculateInverseBindTransformMatrix(ctrl);
    } else {
      const bool fresh = !mesh->VertexJointsExist();
      LinkMesh(ctrl, mesh, nullptr, joints);
      if (fresh) CalculateInverseBindTransformMatrix(ctrl);
    }
  }
}

// A plan is reused while its records object, their stamp and the map version are all unchanged. It
// holds each vertex's position, its count of non-zero weights, and a flat list of (joint number,
// weight) entries. Numbers come from FPlanNumbers and FPlanJoints, which are shared by every mesh.
const TQuorvelArmature::TSkinPlan& TQuorvelArmature::PlanFor(size_t AMesh, const TVertexJointsList* ARecords) {
  if (FPlans.size() <= AMesh) FPlans.resize(AMesh + 1);
  TSkinPlan& plan = FPlans[AMesh];
  if (plan.Records == ARecords && plan.Stamp == ARecords->GetStamp() && plan.MapVersion == FMapVersion) return plan;
  const size_t n = size_t(ARecords->Count());
  const TVertexJoints* records = ARecords->Data();
  plan.Positions.resize(n);
  plan.Counts.resize(n);
  plan.Entries.clear();
  plan.Valid = n;
  for (size_t i = 0; i < n; ++i) {
    const TVertexJoints& r = records[i];
    plan.Positions[i] = r.Position;
    uint8_t count = 0;
    bool missing = false;
    // At most VertexJointsMax joints are read per record, whatever JointsCount says.
    for (size_t k = 0; k < r.JointsCount && k < size_t(VertexJointsMax); ++k) {
      const TJointDef* def = r.JointsArray[k];
      auto [it, added] = FPlanNumbers.try_emplace(def, uint32_t(FPlanJoints.size()));
      if (added) {
        TQuorvelJoint* joint = def ? FindJoint(def) : nullptr;
        // An unknown or null definition drops its new number, so a later call looks it up again.
        // Planning stops at this vertex: with 100 records and an unknown joint in record 40, Valid
        // becomes 40 and only vertices 0 to 39 are skinned.
        if (!joint) {
          FPlanNumbers.erase(it);
          missing = true;
          break;
        }
        FPlanJoints.push_back(joint);
      }
      // A zero weight still numbers its joint but adds no entry.
      if (r.WeightsArray[k] == 0) continue;
      plan.Entries.push_back({it->second, r.WeightsArray[k]});
      ++count;
    }
    if (missing) {
      plan.Valid = i;
      break;
    }
    plan.Counts[i] = count;
  }
  plan.Records = ARecords;
  plan.Stamp = ARecords->GetStamp();
  plan.MapVersion = FMapVersion;
  return plan;
}

// Entries are consumed in order, Counts[i] of them per vertex, so ACount must not exceed the
// plan's Valid. FOffsets must already hold the matrices for every plan joint number. Each result
// writes 12 bytes at i * AStride.
void TQuorvelArmature::SkinPlan(const TSkinPlan& APlan, size_t ACount, uint8_t* AOut, size_t AStride,
                                const TMatrix3D* AFinal) const {
  const TMatrix3D* offsets = FOffsets.data();
  const TSkinEntry* e = APlan.Entries.data();
  const TPoint3D* positions = APlan.Positions.data();
  const uint8_t* counts = APlan.Counts.data();
  for (size_t i = 0; i < ACount; ++i) {
    const int32_t count = counts[i];
    const TPoint3D v = BlendSkin(
        positions[i], count, [&](int32_t k) { return std::pair{&offsets[e[k].Joint], e[k].Weight}; }, AFinal);
    e += count;
    std::memcpy(AOut + i * AStride, &v, 12);
  }
}

// GetCurrent makes the manager's first animation current when none is.
TQuorvelAnimation* TQuorvelArmature::CurrentAnimation() const {
  auto* model = dynamic_cast<TQuorvelModel*>(GetParent());
  return model && model->GetAnimationManager() ? model->GetAnimationManager()->GetCurrent() : nullptr;
}

// Skinning is skipped only for a cacheable definition whose buffering is Ready.
bool TQuorvelArmature::DrawsBakedFrames(TQuorvelAnimation* ACurrent) {
  TAnimationDef* adef = ACurrent ? ACurrent->GetDef() : nullptr;
  return adef && adef->IsCacheable() && adef->GetBufferingState() == TAnimationBufferingState::Ready;
}

// Runs each controller's step on the joints, so the offset matrices are up to date before they are
// read.
void TQuorvelArmature::PrepareOffsets() {
  if (auto* def = dynamic_cast<TArmatureDef*>(GetDef()))
    for (TControllerDef* ctrl : *def->GetControllers()) PrepareSkinAnimationStep(ctrl);
}

// Skins into the buffers in AMeshBuffers, keyed by mesh definition, falling back to each mesh's
// own buffer.
void TQuorvelArmature::AnimateSkin(const TMeshBuffers* AMeshBuffers) {
  TQuorvelAnimation* current = CurrentAnimation();
  if (DrawsBakedFrames(current)) return;
  PrepareOffsets();
  // Whatever it wrote, the meshes' own buffers are skinned again when next drawn.
  FShown.clear();
  FShownValid = false;
  SkinMeshes(current, AMeshBuffers);
}

// What the buffers show is known by what made it: the pose (the offset matrices the plans'
// joints give), the animation's final transform and, per mesh, its records and buffer. The
// joints are far fewer than the vertices, so a pose that stays costs little to tell.
void TQuorvelArmature::ShownBy(TQuorvelAnimation* ACurrent, std::vector<uint8_t>& AOut) const {
  AOut.clear();
  auto put = [&AOut](const void* AData, size_t ABytes) {
    const auto* bytes = static_cast<const uint8_t*>(AData);
    AOut.insert(AOut.end(), bytes, bytes + ABytes);
  };
  // Identity when there is no current animation or it uses no transform, matching the transform
  // SkinMeshes applies.
  const TMatrix3D final = ACurrent && ACurrent->UseTransform ? ACurrent->TransformMatrix : TMatrix3D::Identity();
  put(&final, sizeof(final));
  put(&FMapVersion, sizeof(FMapVersion));
  for (TQuorvelMesh* mesh : FMeshes) {
    const TVertexJointsList* records = mesh->GetVertexJoints();
    const TVertexBuffer* buffer = mesh->GetMeshData() ? mesh->GetMeshData()->GetVertexBuffer() : nullptr;
    const uint64_t stamp = records ? records->GetStamp() : 0;
    // The controller index, or -1 without a controller.
    const int32_t slot = records && records->GetController() ? records->GetController()->GetIndex() : -1;
    const int64_t shape[3] = {buffer ? int64_t(buffer->Length()) : 0, buffer ? int64_t(buffer->VertexSize()) : 0, slot};
    const void* ids[3] = {mesh, records, buffer};
    put(ids, sizeof(ids));
    put(&stamp, sizeof(stamp));
    put(shape, sizeof(shape));
    // Offsets are added only for an index SkinMeshes accepts. FPlanJoints spans the whole
    // armature, so each mesh adds all of them.
    if (slot >= 0 && slot < JointSlotCount)
      for (const TQuorvelJoint* joint : FPlanJoints) put(&joint->OffsetMatrixAt(slot), sizeof(TMatrix3D));
  }
}

void TQuorvelArmature::UpdateSkin() {
  TQuorvelAnimation* current = CurrentAnimation();
  if (DrawsBakedFrames(current)) return;
  // Prepared before the signature so that it sees the new pose rather than the previous one.
  PrepareOffsets();
  ShownBy(current, FShownNow);
  if (FShownValid && FShownNow == FShown) return;
  // Cleared before skinning: if SkinMeshes raises, the stored signature stays invalid and the next
  // render skins again.
  FShownValid = false;
  SkinMeshes(current, nullptr);
  // Told again: the plans may have named their joints only now.
  ShownBy(current, FShown);
  FShownValid = true;
}

void TQuorvelArmature::SkinMeshes(TQuorvelAnimation* ACurrent, const TMeshBuffers* AMeshBuffers) {
  SkinPasses.Add();
  TAnimationDef* adef = ACurrent ? ACurrent->GetDef() : nullptr;
  // With vertex-position caching, a buffer may hold packed 12-byte positions rather than full
  // vertices.
  const bool positionsOnly = adef && adef->GetCachingFlags().Contains(TAnimationCachingFlag::VertexPosition);
  // The current animation's final transform; the identity without one, or when it uses none.
  const TMatrix3D* final = ACurrent && ACurrent->UseTransform ? &ACurrent->TransformMatrix : nullptr;
  int32_t gatheredSlot = -1;
  size_t gatheredJoints = 0;
  for (size_t m = 0; m < FMeshes.size(); ++m) {
    TQuorvelMesh* mesh = FMeshes[m];
    TVertexBuffer* buffer = nullptr;
    if (AMeshBuffers)
      if (auto it = AMeshBuffers->find(mesh->GetMeshDef()); it != AMeshBuffers->end()) buffer = it->second;
    if (!buffer && mesh->GetMeshData()) buffer = mesh->GetMeshData()->GetVertexBuffer();
    TVertexJointsList* records = mesh->GetVertexJoints();
    if (!records || !buffer) continue;
    const int32_t slot = records->GetController() ? records->GetController()->GetIndex() : -1;
    if (slot < 0 || slot >= JointSlotCount)
      throw Exception("invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");
    // Writes stop at the shorter of records and buffer. Packed only into a buffer of packed
    // positions: a mesh's own buffer (a bake that failed, a cache not ready) keeps its layout.
    size_t n = 0, stride = 0;
    uint8_t* out = nullptr;
    // A packed buffer is counted in bytes: 1200 bytes against 150 records gives n = min(150, 1200
    // / 12) = 100.
    if (positionsOnly && buffer->Size() > 0 && buffer->VertexSize() == 12) {
      n = size_t(std::max<int64_t>(0, std::min<int64_t>(records->Count(), buffer->Size() / 12)));
      stride = 12;
      out = buffer->Buffer();
    } else if (buffer->Length() > 0) {
      n = size_t(std::max(0, std::min(records->Count(), buffer->Length())));
      stride = size_t(buffer->VertexSize());
      // A negative Vertex offset is treated as 0.
      out = buffer->VerticesPtr(0) + std::max(0, buffer->OffsetOf(TVertexFormat::Vertex));
    } else {
      continue;
    }
    // The plan is built before the offsets are gathered, because planning can number new joints.
    const TSkinPlan& plan = PlanFor(m, records);
    // The offsets are gathered again only when the controller index changes or the joint count has
    // grown. Two meshes on controller 0 that add no new joints share a single gathering.
    if (slot != gatheredSlot || gatheredJoints != FPlanJoints.size()) {
      FOffsets.resize(FPlanJoints.size());
      for (size_t j = 0; j < FPlanJoints.size(); ++j) FOffsets[j] = FPlanJoints[j]->OffsetMatrixAt(slot);
      gatheredSlot = slot;
      gatheredJoints = FPlanJoints.size();
    }
    // The valid prefix is written before the error below is raised, so vertices up to the first
    // unknown joint already show the new pose.
    SkinPlan(plan, std::min(n, plan.Valid), out, stride, final);
    // The first record naming a joint outside the map fails as the map's lookup does.
    if (n > plan.Valid) throw EListError("Item not found");
  }
}

void TQuorvelArmature::DebugOut() {
  Log::d(Format("Armature::%s", {GetQualifiedName()}));
  for (TQuorvelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TQuorvelJoint*>(root)) joint->DebugOut("    ");
}

void TQuorvelArmature::Render() {
  TQuorvelTransform::Render();
  // Drawn before its meshes, this is done already; a mesh moved under another model may draw first.
  UpdateSkin();
}

namespace {

// Registers the armature class when the unit is initialized and unregisters it at finalization.
void InitArmatureUnit() { RegisterClasses({TQuorvelArmature::StaticClass()}); }
void FinArmatureUnit() { UnRegisterClasses({TQuorvelArmature::StaticClass()}); }
const TUnitRegistration ArmatureUnit{{"Quorvel.Armature", {"Quorvel.Transform"}, &InitArmatureUnit, &FinArmatureUnit}};

}  // namespace

}  // namespace quorvel
