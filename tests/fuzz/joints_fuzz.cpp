// Stateful libFuzzer target for the lifetimes of joints. The input picks a rig (a chain of
// joints skinning a strip, with or without a skin controller and an animation), loads it into
// one or two models, then runs a sequence of public operations on that one live set of models,
// armatures, joints and skins: add, duplicate, free, reparent, move to another owner, link,
// skin, show joints, animate and draw, and link joint definitions. Adding a joint below itself
// (in child lists or definitions) is tried too and must be refused with nothing changed; owner
// and parent may loop through each other. After every step each joint's child list and each
// armature's skeletons, meshes and map hold live components only and equal what this harness
// expects of them, and no child list, owner chain, parent chain or joint definition tree loops.
// Around the rigs the scene objects that point at others without owning them take part too:
// material sources of meshes and the meshes' listings, interpolators handed to models,
// animations, camera controllers with their cameras, lights; any of them moved to another owner,
// copied or freed, their collections cleared item by item or at once. After every step each such
// reference names a live object and an animation step runs; ASan and UBSan catch anything
// touched after its free.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/gui3d/Animation.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/Log.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/Joint.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/defs/DefTypes.h"
#include "framework/gui3d/Material.h"
#include "lib/scene/Camera.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Duplication.h"
#include "lib/scene/Light.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"

using namespace quorvel;

namespace {

[[noreturn]] void Broken(const char* AWhat) {
  std::fprintf(stderr, "joints_fuzz: %s\n", AWhat);
  std::abort();
}

// A chain of AJoints joints one unit apart skinning a strip of ARows rows of two vertices; each
// vertex on a joint picked by the input and, with the rest of the weight, on the next one.
struct TRigDef {
  TOwned<TModelDef> Def{New<TModelDef>(nullptr, nullptr)};
  std::vector<TJointDef*> Joints;

  TRigDef(FuzzedDataProvider& AIn, int32_t AJoints, int32_t ARows, bool ASkin, bool AAnimation) {
    Def->SetId("M");
    auto* rig = New<TArmatureDef>(Def.get());
    rig->SetId("Rig");
    Def->AddArmature(rig);
    for (int32_t k = 0; k < AJoints; ++k) {
      auto* joint = New<TJointDef>(rig);
      // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
      joint->SetId(std::string("J").append(std::to_string(k)));
      if (k == 0) {
        rig->SetRoot(joint);
      } else {
        joint->SetParent(Joints.back());
        joint->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
        Joints.back()->AddJoint(joint);
      }
      Joints.push_back(joint);
    }
    auto* strip = New<TMeshDef>(Def.get());
    strip->SetId("Strip");
    const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
    strip->CreateVertexSource(formats);
    const int32_t count = 2 * ARows;
    TVertexBuffer vb(formats, count);
    for (int32_t i = 0; i < count; ++i) vb.SetVertices(i, TPoint3D(i % 2 ? 1.0f : -1.0f, float(i / 2), 0));
    strip->SetVertices(&vb);
    std::vector<uint32_t> indices;
    for (uint32_t row = 0; row + 1 < uint32_t(ARows); ++row) {
      const uint32_t a = 2 * row;
      for (uint32_t i : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) indices.push_back(i);
    }
    strip->AddIndices(indices, 0, int32_t(indices.size()), 0);
    Def->AddChild(strip);
    if (ASkin) {
      auto* ctrl = New<TControllerDef>(strip);
      ctrl->SetId("C");
      Def->AddController(ctrl);
      rig->AddController(ctrl);
      auto* skin = New<TSkinDef>(ctrl);
      ctrl->SetSkin(skin);
      std::vector<TJointRefDef*> refs;
      for (TJointDef* joint : Joints) refs.push_back(skin->LinkJoint(joint));
      skin->GetSkeletons()->Add(refs[0]);
      for (int32_t i = 0; i < count; ++i) {
        const size_t first = AIn.ConsumeIntegralInRange<size_t>(0, refs.size() - 1);
        const float w = float(AIn.ConsumeIntegralInRange<int32_t>(0, 4)) / 4;
        refs[first]->Indices().push_back(i);
        refs[first]->Weights().push_back(w);
        if (w < 1 && refs.size() > 1) {
          TJointRefDef* next = refs[(first + 1) % refs.size()];
          next->Indices().push_back(i);
          next->Weights().push_back(1 - w);
        }
      }
    }
    if (AAnimation) {
      auto* anim = New<TAnimationDef>(Def.get());
      anim->SetId("Bend");
      Def->AddAnimation(anim);
      auto* stage = New<TAnimationStageDef>(anim);
      stage->SetId("Stage");
      stage->SetReference(Joints.back());
      anim->AddStage(stage);
      auto* track = New<TTransformationInterpolatorDef>(stage);
      track->SetId("Track");
      track->SetDuration(1);
      const TMatrix3D rest = Joints.back()->GetTransform();
      track->AddKey(0, rest, TInterpolationType::Linear);
      track->AddKey(1, TMatrix3D::CreateRotationZ(1.5f) * rest, TInterpolationType::Linear);
      stage->AddInterpolator(track);
    }
  }
};

// Hears of every tracked component that is freed (linked to each one).
class TFreeWatch : public TComponent {
public:
  TFreeWatch(std::unordered_set<TComponent*>& ALive, std::vector<TComponent*>& ADied,
             std::unordered_set<TComponent*>& AWires)
      : TComponent(nullptr), FLive(ALive), FDied(ADied), FWires(AWires) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    FWires.erase(AComponent);
    if (FLive.erase(AComponent) > 0) FDied.push_back(AComponent);
  }

private:
  std::unordered_set<TComponent*>& FLive;
  std::vector<TComponent*>& FDied;
  std::unordered_set<TComponent*>& FWires;
};

class TWorld {
public:
  using TExpected = std::map<const TComponent*, std::vector<TComponent*>>;

  TWorld(FuzzedDataProvider& AIn, std::vector<TJointDef*> APool)
      : FIn(AIn), FPool(std::move(APool)), FWatch(New<TFreeWatch>(FLive, FDied, FWires)) {}
  ~TWorld() {
    // Whatever has no owner goes, which takes the rest along.
    for (;;) {
      TComponent* top = nullptr;
      for (TComponent* c : FAll)
        if (FLive.count(c) && !c->Owner()) top = c;
      if (!top) break;
      try {
        Free(top);
      } catch (const Exception&) {
      }
      if (FLive.count(top)) Broken("a freed component was not announced");
    }
  }

  // Tracks every component of the trees of the live components without owner, and AExtra's.
  void TrackTrees(TComponent* AExtra = nullptr) {
    std::vector<TComponent*> tops;
    if (AExtra) tops.push_back(AExtra);
    for (TComponent* c : FAll)
      if (FLive.count(c) && !c->Owner()) tops.push_back(c);
    for (TComponent* top : tops) TrackTree(top);
    // A model's own wireframe material has no owner, so no tree brings it in. Without ASan's
    // quarantine the allocator may give it the address of a component freed before: known as
    // live here, it is not taken for that one. (Under ASan a freed one named here is reported.)
    for (auto* model : LiveOf<TQuorvelModel>())
      if (TComponent* wire = model->GetWireframeMaterial(); wire && !wire->Owner() && FWires.insert(wire).second)
        FWatch->FreeNotification(wire);
  }
  void SnapshotAll() {
    FLists.clear();
    FSkeletons.clear();
    FMeshes.clear();
    FMaps.clear();
    for (TComponent* c : FAll) {
      if (!FLive.count(c)) continue;
      if (auto* j = dynamic_cast<TQuorvelJoint*>(c)) FLists[c] = Bare(ListOf(j));
      if (auto* a = dynamic_cast<TQuorvelArmature*>(c)) {
        FSkeletons[c] = Bare(a->GetSkeletons());
        FMeshes[c] = Bare(a->GetMeshes());
        for (const TJointDef* def : FPool)
          if (TQuorvelJoint* j = a->FindJoint(def)) FMaps[c][def] = j;
      }
    }
  }

  void Step() {
    // Older inputs read the same steps up to their first 13 (then a second road to FreeOne).
    const int32_t op = FIn.ConsumeIntegralInRange<int32_t>(0, 19);
    // JOINTS_FUZZ_TRACE=1 lists the steps of an input that fails.
    static const bool trace = std::getenv("JOINTS_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "step %d, %zu live\n", op, FLive.size());
    switch (op) {
      case 0: AddNew(); break;
      case 1: AddExisting(); break;
      case 2: DuplicateOne(); break;
      case 3: FreeOne(); break;
      case 4: Reparent(); break;
      case 5: MoveOwner(); break;
      case 6: Link(); break;
      case 7: Skin(); break;
      case 8: Show(); break;
      case 9: Animate(); break;
      case 10: Frame(); break;
      case 11: Pose(); break;
      case 12: Walks(); break;
      case 13: LinkDefs(); break;
      case 14: Materials(); break;
      case 15: Collections(); break;
      case 16: Interpolators(); break;
      case 17: Animations(); break;
      case 18: Cameras(); break;
      default: MoveAny(); break;
    }
    // What a step made on its own (copies, loads) is tracked before anything is judged.
    TrackTrees();
    Forget();
    Check();
    StepAnimations();
  }

private:
  template <class T>
  std::vector<T*> LiveOf() const {
    std::vector<T*> out;
    for (TComponent* c : FAll)
      if (FLive.count(c))
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
    return out;
  }
  template <class T>
  T* Pick(bool ANullToo = false) {
    const std::vector<T*> all = LiveOf<T>();
    if (all.empty()) return nullptr;
    const size_t i = FIn.ConsumeIntegralInRange<size_t>(0, all.size() - (ANullToo ? 0 : 1));
    return i < all.size() ? all[i] : nullptr;
  }
  // An owner for new or moved components: a joint, an armature, a model or a bare holder.
  TComponent* PickOwner() {
    std::vector<TComponent*> all;
    for (TComponent* c : FAll)
      if (FLive.count(c) && (dynamic_cast<TQuorvelTransform*>(c) || c->ClassType() == TComponent::StaticClass()))
        all.push_back(c);
    if (all.empty()) return nullptr;
    return all[FIn.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
  }
  TJointDef* PickDef() { return FPool[FIn.ConsumeIntegralInRange<size_t>(0, FPool.size() - 1)]; }
  static std::vector<TQuorvelJoint*> ListOf(const TQuorvelJoint* AJoint) {
    return AJoint->GetJoints() ? *AJoint->GetJoints() : std::vector<TQuorvelJoint*>{};
  }
  // The expectations keep components as such, converted while they live: a freed one is only
  // ever compared, never cast.
  template <class T>
  static std::vector<TComponent*> Bare(const std::vector<T*>& AList) {
    return std::vector<TComponent*>(AList.begin(), AList.end());
  }
  // Whether ATo is AFrom or lies below it through child lists.
  static bool Reaches(const TQuorvelJoint* AFrom, const TQuorvelJoint* ATo) {
    if (AFrom == ATo) return true;
    for (const TQuorvelJoint* c : ListOf(AFrom))
      if (c && Reaches(c, ATo)) return true;
    return false;
  }

  void TrackTree(TComponent* AComponent) {
    if (FLive.insert(AComponent).second) {
      FAll.push_back(AComponent);
      FSeen.insert(AComponent);
      FWatch->FreeNotification(AComponent);
    }
    for (TComponent* c : std::vector<TComponent*>(AComponent->ComponentList())) TrackTree(c);
  }

  void AddNew() {
    TComponent* owner = PickOwner();
    auto* joint = New<TQuorvelJoint>(owner);
    TrackTree(joint);
    FLists[joint] = {};
    if (FIn.ConsumeBool()) SetParentOf(joint, Pick<TQuorvelTransform>(true));
    if (FIn.ConsumeBool())
      if (TQuorvelJoint* into = Pick<TQuorvelJoint>()) {
        if (into == joint)
          Refused(into, joint);
        else
          Expect(into, joint);
      }
    if (FIn.ConsumeBool())
      if (auto* armature = Pick<TQuorvelArmature>()) Link(armature, PickDef(), joint);
  }
  // A joint below itself is refused, and every list stays as it was (checked after the step).
  void Refused(TQuorvelJoint* AInto, TQuorvelJoint* AJoint) {
    try {
      AInto->AddJoint(AJoint);
    } catch (const EInvalidOperation&) {
      return;
    }
    Broken("a joint was listed below itself");
  }
  void Expect(TQuorvelJoint* AInto, TQuorvelJoint* AJoint) {
    AInto->AddJoint(AJoint);
    auto& list = FLists[AInto];
    if (std::find(list.begin(), list.end(), AJoint) == list.end()) list.push_back(AJoint);
  }
  void Link(TQuorvelArmature* AArmature, const TJointDef* ADef, TQuorvelJoint* AJoint) {
    AArmature->LinkJoint(const_cast<TJointDef*>(ADef), AJoint);
    FMaps[AArmature].try_emplace(ADef, AJoint);
  }

  void AddExisting() {
    TQuorvelJoint* into = Pick<TQuorvelJoint>();
    TQuorvelJoint* joint = Pick<TQuorvelJoint>();
    if (!into || !joint) return;
    if (FIn.ConsumeBool()) {
      into->ClearJoints();
      FLists[into].clear();
      return;
    }
    if (Reaches(joint, into)) {
      Refused(into, joint);
      return;
    }
    // A joint in two lists is walked twice by every walk (a chain of such doubles the work at
    // each step): the harness keeps the lists a forest.
    for (const auto& [holder, list] : FLists)
      if (std::find(list.begin(), list.end(), joint) != list.end()) return;
    Expect(into, joint);
  }

  void DuplicateOne() {
    // Each copy can double the world; past a few thousand components every free and check
    // only repeats what smaller worlds show, slower.
    if (FLive.size() >= 2000) return;
    TComponent* source = nullptr;
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 3)) {
      case 0: source = Pick<TQuorvelJoint>(); break;
      case 1: source = Pick<TQuorvelArmature>(); break;
      // Models and meshes: their copies share definitions and materials with the source.
      case 2: source = Pick<TQuorvelModel>(); break;
      default: source = Pick<TQuorvelMesh>(); break;
    }
    TComponent* into = PickOwner();
    // Also into the source itself or its own tree.
    if (!source || !into) return;
    TComponent* copy = nullptr;
    try {
      TQuorvelDuplicator duplicator;
      copy = duplicator.Duplicate(source, into, {});
    } catch (const Exception&) {
    }
    if (auto* fw = dynamic_cast<TFwObject*>(copy); fw && FIn.ConsumeBool())
      SetParentOf(fw, dynamic_cast<TFwObject*>(into));
    TrackTrees(into);
    SnapshotAll();
  }

  void FreeOne() {
    std::vector<TComponent*> all;
    for (TComponent* c : FAll)
      if (FLive.count(c) && (dynamic_cast<TQuorvelTransform*>(c) || c->ClassType() == TComponent::StaticClass()))
        all.push_back(c);
    if (all.empty()) return;
    TComponent* victim = all[FIn.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
    try {
      Free(victim);
    } catch (const Exception&) {
    }
    if (FLive.count(victim)) Broken("a freed component was not announced");
  }

  void Reparent() {
    if (auto* joint = Pick<TQuorvelTransform>()) SetParentOf(joint, Pick<TQuorvelTransform>(true));
  }
  // Also to a parent that the object owns, or one owned by its child.
  void SetParentOf(TFwObject* AObject, TFwObject* AParent) {
    try {
      AObject->SetParent(AParent);
    } catch (const Exception&) {
    }
  }

  // A component that moves to another owner, or is only taken out of its owner, stays where it
  // is listed and mapped: only its free takes it out. Also under its own child, or a component
  // of its own (refused).
  void MoveOwner() {
    auto* moved = Pick<TQuorvelTransform>();
    MoveInto(moved, FIn.ConsumeBool() ? PickOwner() : nullptr);
  }
  // Into AInto, or only out of its owner without one.
  static void MoveInto(TComponent* AMoved, TComponent* AInto) {
    if (!AMoved) return;
    try {
      if (AInto)
        AInto->InsertComponent(AMoved);
      else if (TComponent* from = AMoved->Owner())
        from->RemoveComponent(AMoved);
    } catch (const Exception&) {
    }
  }

  void Link() {
    auto* armature = Pick<TQuorvelArmature>();
    auto* joint = Pick<TQuorvelJoint>();
    if (!armature || !joint) return;
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 2)) {
      case 0: Link(armature, PickDef(), joint); break;
      case 1:
        armature->AddSkeleton(joint);
        FSkeletons[armature].push_back(joint);
        break;
      default:
        if (auto* mesh = Pick<TQuorvelMesh>()) {
          armature->AddMesh(mesh);
          FMeshes[armature].push_back(mesh);
        }
    }
  }

  // Definitions below themselves, by dictionary or by parent, are refused. Joints that do not
  // make a loop are not added (a definition in two dictionaries would be freed twice); parents
  // may change freely.
  void LinkDefs() {
    TJointDef* a = PickDef();
    TJointDef* b = PickDef();
    if (FIn.ConsumeBool()) {
      if (b != a && !b->Holds(a)) {
        // The rig's joints belong to it already: a second owner is refused. The stranger is
        // the harness's until a dictionary takes it (its free then takes it out again).
        const TCustomDef* holder = b->GetHolder();
        bool taken = false;
        try {
          taken = a->AddJoint(b);
        } catch (const EInvalidOperation&) {
          if (!holder || holder == a) Broken("a joint definition no one else owns was refused");
          return;
        }
        if (holder && holder != a) Broken("a joint definition was taken by a second owner");
        if (taken && b->GetHolder() != a) Broken("a joint definition taken does not know its owner");
        return;
      }
      try {
        a->AddJoint(b);
      } catch (const EInvalidOperation&) {
        return;
      }
      Broken("a joint definition was taken below itself");
    }
    bool loop = false;
    for (const TJointDef* p = b; p; p = p->GetParent()) loop = loop || p == a;
    try {
      a->SetParent(b);
    } catch (const EInvalidOperation&) {
      if (!loop) Broken("a parent that makes no loop was refused");
      return;
    }
    if (loop) Broken("a joint definition became its own parent");
  }

  void Skin() {
    auto* armature = Pick<TQuorvelArmature>();
    if (!armature) return;
    try {
      armature->AnimateSkin(nullptr);
    } catch (const Exception&) {
    }
  }

  void Show() {
    const bool on = FIn.ConsumeBool();
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 3)) {
      case 0:
        if (auto* armature = Pick<TQuorvelArmature>()) armature->SetShowJoints(on);
        break;
      case 1:
        if (auto* model = Pick<TQuorvelModel>()) model->SetShowJoints(on);
        break;
      case 2:
        if (auto* joint = Pick<TQuorvelJoint>()) joint->SetShowJoint(on);
        break;
      default:
        if (auto* armature = Pick<TQuorvelArmature>())
          armature->SetJointsRenderColor(MakeAlphaColor(FIn.ConsumeIntegral<uint32_t>()));
    }
  }

  void Animate() {
    auto* model = Pick<TQuorvelModel>();
    TQuorvelAnimationManager* manager = model ? model->GetAnimationManager() : nullptr;
    TQuorvelAnimation* animation = manager ? manager->GetCurrent() : nullptr;
    if (!animation || !animation->GetSkeleton()) return;
    try {
      if (FIn.ConsumeBool()) {
        animation->Stop();
        return;
      }
      if (!animation->GetRunning()) {
        animation->Start();
        for (TPropertyKeyAnimation* i : animation->GetSkeleton()->GetInterpolators()) i->ResetCaching();
      }
      const float step = float(FIn.ConsumeIntegralInRange<int32_t>(0, 8)) / 8;
      FTime += step;
      animation->GetSkeleton()->ProcessAnimationRemote(FTime, step);
    } catch (const Exception&) {
    }
  }

  // What a frame does to the rigs: every armature renders (and skins), then every joint.
  void Frame() {
    for (auto* armature : LiveOf<TQuorvelArmature>()) {
      try {
        armature->Render();
      } catch (const Exception&) {
      }
    }
    for (auto* joint : LiveOf<TQuorvelJoint>()) joint->Render();
  }

  void Pose() {
    auto* joint = Pick<TQuorvelJoint>();
    if (!joint) return;
    const float angle = float(FIn.ConsumeIntegralInRange<int32_t>(-4, 4)) * 0.4f;
    joint->SetTransformMatrix(TMatrix3D::CreateRotationZ(angle) * TMatrix3D::CreateTranslation({0, 1, 0}));
  }

  // The read-only walks and the inverse bind pass over what is left.
  void Walks() {
    for (auto* armature : LiveOf<TQuorvelArmature>()) {
      armature->GetShowJoints();
      armature->GetJointsRenderColor();
      armature->PrepareSkinAnimation();
      armature->DebugOut();
      if (auto* def = dynamic_cast<TArmatureDef*>(armature->GetDef())) {
        try {
          for (TControllerDef* ctrl : *def->GetControllers()) armature->CalculateInverseBindTransformMatrix(ctrl);
        } catch (const Exception&) {
        }
      }
    }
    for (auto* joint : LiveOf<TQuorvelJoint>()) {
      joint->IsSkeletonRoot();
      joint->GetSkeletonTransformMatrix();
      joint->FindJoint(PickDef());
    }
  }

  // Whether AObject was ever tracked and is freed now (never tracked: not the harness's).
  // Compared by address only: a freed object is never cast (the upcast is static).
  bool Dead(const TComponent* AComponent) const {
    auto* c = const_cast<TComponent*>(AComponent);
    return c && FSeen.count(c) && !FLive.count(c) && !FWires.count(c);
  }
  // Any live tracked component.
  TComponent* PickAny() {
    std::vector<TComponent*> all;
    for (TComponent* c : FAll)
      if (FLive.count(c)) all.push_back(c);
    if (all.empty()) return nullptr;
    return all[FIn.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
  }
  template <class T>
  T* Made(T* AObject) {
    TrackTree(AObject);
    return AObject;
  }

  // Material sources of meshes: made under any owner, set, replaced, freed.
  void Materials() {
    auto* mesh = Pick<TQuorvelMesh>();
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 3)) {
      case 0: {
        auto* source = Made(New<TColorMaterialSource>(PickOwner()));
        if (mesh) mesh->SetMaterialSource(source);
        break;
      }
      case 1:
        if (mesh) mesh->SetMaterialSource(FIn.ConsumeBool() ? Pick<TMaterialSource>() : nullptr);
        break;
      case 2:
        if (auto* source = Pick<TMaterialSource>()) Free(source);
        break;
      default:
        // Handed down the tree, listed by every mesh above.
        if (mesh) mesh->ApplyMaterialToAll(Pick<TMaterialSource>(true));
    }
  }

  // The meshes' published listings and a model's animations, read, then emptied one item at
  // a time, all at once, or by freeing an item.
  void Collections() {
    auto* mesh = Pick<TQuorvelMesh>();
    if (!mesh) return;
    TCollection* lists[] = {mesh->GetMaterials(), mesh->GetMeshCollection(), mesh->GetBehaviours()};
    TCollection* list = lists[FIn.ConsumeIntegralInRange<size_t>(0, 2)];
    if (!list) return;
    for (TCollectionItem* item : std::vector<TCollectionItem*>(list->ItemList())) item->GetDisplayName();
    try {
      switch (FIn.ConsumeIntegralInRange<int32_t>(0, 2)) {
        case 0:
          if (list->Count() > 0) list->Delete(FIn.ConsumeIntegralInRange<int32_t>(0, list->Count() - 1));
          break;
        case 1: list->Clear(); break;
        default:
          if (list->Count() > 0) Free(list->GetItem(FIn.ConsumeIntegralInRange<int32_t>(0, list->Count() - 1)));
      }
    } catch (const Exception&) {
    }
  }

  // Components handed to a model under a name it does not own; the model's definition dropped.
  void Interpolators() {
    auto* model = Pick<TQuorvelModel>();
    if (!model) return;
    static const char* const names[] = {"Track", "Other"};
    const char* name = names[FIn.ConsumeIntegralInRange<size_t>(0, 1)];
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 3)) {
      case 0:
      case 1: {
        TComponent* given = FIn.ConsumeBool() ? static_cast<TComponent*>(Pick<TPropertyKeyAnimation>()) : PickAny();
        if (!given) return;
        try {
          model->AddInterpolator(name, given);
        } catch (const Exception&) {
          if (!model->FindInterpolator(name)) Broken("a free interpolator name was refused");
        }
        break;
      }
      case 2: {
        TComponent* found = model->FindInterpolator(name);
        if (found && Dead(found)) Broken("a model handed out a freed interpolator");
        if (auto* key = dynamic_cast<TPropertyKeyAnimation*>(found))
          if (auto* def = dynamic_cast<TCustomDef*>(key->GetDef())) model->FindControlByDefDeepSearch(def);
        break;
      }
      default:
        model->Clear();
    }
  }

  void Animations() {
    auto* model = Pick<TQuorvelModel>();
    TQuorvelAnimationManager* manager = model ? model->GetAnimationManager() : nullptr;
    if (!manager) return;
    try {
      switch (FIn.ConsumeIntegralInRange<int32_t>(0, 4)) {
        case 0: manager->PlayAnimation("Bend"); break;
        case 1: manager->Clear(); break;
        case 2:
          if (auto* animation = Pick<TQuorvelAnimation>()) Free(animation);
          break;
        case 3:
          // Current without being listed there.
          manager->MakeCurrent(Pick<TQuorvelAnimation>(true));
          break;
        default:
          if (auto* animation = Pick<TQuorvelAnimation>()) manager->ExtractAnimation(animation);
      }
    } catch (const Exception&) {
    }
  }

  // Camera controllers and their cameras, lights under the rigs; any of them freed or moved by
  // the other steps.
  void Cameras() {
    // A camera becomes its controller's child: under its own child it is refused.
    try {
      MakeCamera();
    } catch (const Exception&) {
    }
  }
  void MakeCamera() {
    switch (FIn.ConsumeIntegralInRange<int32_t>(0, 3)) {
      case 0: Made(New<TQuorvelSmoothCameraController>(PickOwner())); break;
      case 1: {
        auto* camera = Made(New<TQuorvelCamera>(PickOwner()));
        if (auto* controller = Pick<TQuorvelSmoothCameraController>()) controller->SetCamera(camera);
        break;
      }
      case 2:
        if (auto* controller = Pick<TQuorvelSmoothCameraController>())
          controller->SetCamera(FIn.ConsumeBool() ? Pick<TQuorvelCamera>() : nullptr);
        break;
      default: {
        auto* light = Made(New<TQuorvelLight>(PickOwner()));
        SetParentOf(light, Pick<TQuorvelTransform>(true));
      }
    }
  }

  // Any component (materials, animations, cameras, controllers, lights, rigs) to another owner.
  void MoveAny() {
    TComponent* moved = PickAny();
    MoveInto(moved, FIn.ConsumeBool() ? PickAny() : nullptr);
  }

  // What a frame does to what plays: the controllers step, the current animations advance.
  void StepAnimations() {
    for (auto* controller : LiveOf<TQuorvelSmoothCameraController>()) {
      controller->AddImpulse({1, 1});
      controller->DoTimerStep(nullptr);
    }
    for (auto* model : LiveOf<TQuorvelModel>()) {
      TQuorvelAnimationManager* manager = model->GetAnimationManager();
      TQuorvelAnimation* animation = manager ? manager->GetCurrent() : nullptr;
      if (!animation || !animation->GetRunning() || !animation->GetSkeleton()) continue;
      try {
        animation->GetSkeleton()->ProcessAnimationRemote(FTime, 0);
      } catch (const Exception&) {
      }
    }
  }

  // Every reference a scene object holds without owning it names a live object.
  void CheckReferences() const {
    for (auto* mesh : LiveOf<TQuorvelMesh>()) {
      if (Dead(mesh->GetModel())) Broken("a mesh names a freed model");
      if (Dead(mesh->GetMaterialSource())) Broken("a mesh names a freed material source");
      for (TQuorvelMesh* sub : mesh->GetMeshes())
        if (Dead(sub)) Broken("a mesh lists a freed sub-mesh");
      if (auto* list = mesh->GetMaterials())
        for (int i = 0; i < list->Count(); ++i)
          if (Dead(list->Items<TQuorvelMeshMaterialCollectionItem>(i)->GetMaterial()))
            Broken("a mesh's material listing names a freed source");
      if (auto* list = mesh->GetMeshCollection())
        for (int i = 0; i < list->Count(); ++i)
          if (Dead(list->Items<TQuorvelMeshCollectionItem>(i)->GetMesh())) Broken("a mesh's listing names a freed mesh");
      if (auto* list = mesh->GetBehaviours())
        for (int i = 0; i < list->Count(); ++i)
          if (Dead(list->Items<TQuorvelMeshBehaviourCollectionItem>(i)->GetBehaviour()))
            Broken("a mesh's behaviour listing names a freed behaviour");
    }
    for (auto* model : LiveOf<TQuorvelModel>()) {
      if (Dead(model->GetWireframeMaterial())) Broken("a model names a freed wireframe material");
      for (const auto& [name, interpolator] : model->GetInterpolators())
        if (!interpolator || Dead(interpolator)) Broken("a model lists a freed interpolator");
      if (TQuorvelAnimationManager* manager = model->GetAnimationManager()) {
        for (const auto& [id, animation] : manager->GetAnimations())
          if (Dead(animation)) Broken("an animation manager lists a freed animation");
        if (Dead(manager->GetCurrent())) Broken("an animation manager's current animation is freed");
      }
    }
    for (auto* controller : LiveOf<TQuorvelSmoothCameraController>())
      if (Dead(controller->GetCamera())) Broken("a camera controller names a freed camera");
    // Animations moved away from their manager, their skeleton or tracks moved or freed on
    // their own, the controls they animate freed.
    for (auto* animation : LiveOf<TQuorvelAnimation>()) {
      if (Dead(animation->GetManager())) Broken("an animation names a freed manager");
      if (Dead(animation->GetSkeleton())) Broken("an animation names a freed skeleton");
    }
    for (auto* key : LiveOf<TPropertyKeyAnimation>()) {
      for (const auto& [element, on] : key->GetElements())
        if (Dead(element)) Broken("a track animates a freed control");
      if (auto* skeleton = dynamic_cast<TSkeletonKeyAnimation*>(key))
        for (TPropertyKeyAnimation* track : skeleton->GetInterpolators())
          if (!track || Dead(track)) Broken("a skeleton lists a freed track");
    }
  }

  // Takes what died in the last step out of every expectation.
  void Forget() {
    if (FDied.empty()) return;
    const std::unordered_set<const TComponent*> died(FDied.begin(), FDied.end());
    auto gone = [&](const TComponent* c) { return died.count(c) > 0; };
    auto goneKey = [&](const auto& entry) { return gone(entry.first); };
    std::erase_if(FLists, goneKey);
    std::erase_if(FSkeletons, goneKey);
    std::erase_if(FMeshes, goneKey);
    std::erase_if(FMaps, goneKey);
    for (auto* lists : {&FLists, &FSkeletons, &FMeshes})
      for (auto& entry : *lists) std::erase_if(entry.second, gone);
    for (auto& entry : FMaps) std::erase_if(entry.second, [&](const auto& e) { return gone(e.second); });
    FDied.clear();
  }

  void CheckList(const std::vector<TComponent*>& AActual, const TExpected& AExpected, TComponent* AHolder,
                 const char* AWhat) const {
    for (TComponent* item : AActual)
      if (!FLive.count(item)) Broken(AWhat);
    auto it = AExpected.find(AHolder);
    if (it == AExpected.end() || it->second != AActual) Broken(AWhat);
  }
  // No child list, owner chain, parent chain or definition tree comes back to where it started.
  void CheckNoLoop() const {
    const size_t bound = FAll.size() + 1;
    for (TComponent* c : FAll) {
      if (!FLive.count(c)) continue;
      size_t n = 0;
      for (const TComponent* o = c; o; o = o->Owner())
        if (++n > bound) Broken("an owner chain loops");
      n = 0;
      if (auto* fw = dynamic_cast<const TFwObject*>(c))
        for (const TFwObject* p = fw; p; p = p->GetParent())
          if (++n > bound) Broken("a parent chain loops");
      if (auto* j = dynamic_cast<const TQuorvelJoint*>(c); j && j->ListsBelow(j)) Broken("a child list loops");
    }
    for (const TJointDef* def : FPool) {
      if (def->Holds(def)) Broken("a joint definition holds itself");
      size_t n = 0;
      for (const TJointDef* p = def; p; p = p->GetParent())
        if (++n > FPool.size() + 1) Broken("a joint definition's parent chain loops");
    }
  }
  void Check() const {
    CheckNoLoop();
    CheckReferences();
    for (auto* joint : LiveOf<TQuorvelJoint>())
      CheckList(Bare(ListOf(joint)), FLists, joint, "a child list holds a freed joint or differs from the expected one");
    for (auto* armature : LiveOf<TQuorvelArmature>()) {
      CheckList(Bare(armature->GetSkeletons()), FSkeletons, armature,
                "the skeletons hold a freed joint or differ from the expected ones");
      CheckList(Bare(armature->GetMeshes()), FMeshes, armature,
                "the meshes hold a freed mesh or differ from the expected ones");
      const auto map = FMaps.find(armature);
      for (const TJointDef* def : FPool) {
        TComponent* mapped = armature->FindJoint(def);
        if (mapped && !FLive.count(mapped)) Broken("the joint map holds a freed joint");
        TComponent* expected = nullptr;
        if (map != FMaps.end())
          if (auto e = map->second.find(def); e != map->second.end()) expected = e->second;
        if (mapped != expected) Broken("the joint map differs from the expected one");
      }
    }
  }

  FuzzedDataProvider& FIn;
  std::vector<TJointDef*> FPool;
  std::unordered_set<TComponent*> FLive;
  std::vector<TComponent*> FDied;
  std::vector<TComponent*> FAll;  // in the order tracked; the dead stay, never touched
  std::unordered_set<const TComponent*> FSeen;
  // The models' own wireframe materials alive now (no owner: outside the tracked trees).
  std::unordered_set<TComponent*> FWires;
  TOwned<TFreeWatch> FWatch;
  float FTime = 0;
  // By joint: its child list; by armature: its skeletons, its meshes, its map over the pool.
  TExpected FLists, FSkeletons, FMeshes;
  std::map<const TComponent*, std::map<const TJointDef*, TComponent*>> FMaps;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  Log::SetQuiet(true);
  // Animations advance only when a step says so.
  TAniThread::Instance().Enabled = false;
  FuzzedDataProvider in(data, size);
  const int32_t joints = in.ConsumeIntegralInRange<int32_t>(1, 4);
  const int32_t rows = in.ConsumeIntegralInRange<int32_t>(2, 4);
  const bool skin = in.ConsumeBool();
  const bool animation = in.ConsumeBool();
  const int32_t models = in.ConsumeIntegralInRange<int32_t>(1, 2);
  TRigDef rig(in, joints, rows, skin, animation);
  TOwned<TJointDef> stranger(New<TJointDef>(nullptr));
  stranger->SetId("Stranger");
  std::vector<TJointDef*> pool(rig.Joints.begin(), rig.Joints.end());
  pool.push_back(stranger.get());
  {
    TWorld world(in, pool);
    for (int32_t m = 0; m < models; ++m) {
      auto* model = New<TQuorvelModel>(nullptr);
      world.TrackTrees(model);
      try {
        model->LoadFromDefinition(rig.Def.get());
      } catch (const Exception&) {
        Broken("a well-formed rig did not load");
      }
      world.TrackTrees(model);
    }
    for (int32_t h = 0; h < 2; ++h) world.TrackTrees(New<TComponent>(nullptr));
    world.SnapshotAll();
    for (int32_t steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) world.Step();
  }
  return 0;
}
