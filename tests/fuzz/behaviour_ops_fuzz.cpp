// Stateful libFuzzer target for material behaviours driven through their public operations:
// default material sources, behaviours and meshes (with sub-meshes) made and freed; behaviours
// attached to and detached from sources and mesh trees, items added, freed, deleted, moved
// within and between sources' lists, given another behaviour, lists cleared and assigned; the
// mesh listings' items given another behaviour; meshes given another source. The input also
// decides what each OnAttached and OnDetached handler does in turn, around the material it was
// told of: free the item holding the behaviour, the source (with its material and list), the
// behaviour, a mesh, move the item, or any other operation. After every step every item holds
// a live behaviour or none, each mesh finds exactly the behaviours its tree's default sources
// hold, its listing names live ones only, each once; and every material was told (OnAttached
// less OnDetached) of each behaviour exactly as often as its list holds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Mesh.h"

using namespace quorvel;

namespace {
namespace behaviour_ops {

void Fail(int ALine) {
  std::fprintf(stderr, "behaviour_ops: the check in line %d failed\n", ALine);
  std::abort();
}
#define BEHAVIOUR_OPS_CHECK(x) ((x) ? void() : Fail(__LINE__))

// Adds nothing to the shaders: only its place in the lists and its events matter here.
class TFuzzBehaviour : public TQuorvelMaterialBehaviour {
  FW_CLASS(TFuzzBehaviour, TQuorvelMaterialBehaviour)
public:
  TFuzzBehaviour(TComponent* AOwner, uint64_t ASerial) : TQuorvelMaterialBehaviour(AOwner), Serial(ASerial) {}
  const uint64_t Serial;
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem*) override {}
};
FW_CLASS_IMPL(TFuzzBehaviour, "Quorvel.Fuzz.Behaviours")
FW_CLASS_NO_MEMBERS(TFuzzBehaviour)

struct TRun {
  explicit TRun(FuzzedDataProvider& AIn) : In(AIn) {}
  FuzzedDataProvider& In;
  TOwned<TComponent> Form{New<TComponent>(nullptr)};
  // Everything made, in the order it came: an input picks by that order, never by address.
  std::vector<TWatched<TQuorvelDefaultMaterialSource>> Sources;
  std::vector<TWatched<TFuzzBehaviour>> Behaviours;
  std::vector<TWatched<TQuorvelMesh>> Meshes;
  int Depth = 0;

  template <class T>
  T* Pick(const std::vector<TWatched<T>>& AMade) {
    return fuzz::PickLive(In, AMade);
  }
  TQuorvelMaterialBehaviourItem* PickItem(TQuorvelDefaultMaterialSource* ASource) {
    TQuorvelMaterialBehaviourCollection* list = ASource ? ASource->GetBehaviours() : nullptr;
    if (!list || list->Count() == 0) return nullptr;
    return list->Items(In.ConsumeIntegralInRange(0, list->Count() - 1));
  }
  TQuorvelMaterialBehaviour* PickBehaviourOrNone() {
    return In.ConsumeIntegralInRange(0, 4) == 0 ? nullptr : Pick(Behaviours);
  }

  // What each live material was told: attachments less detachments, per behaviour (by serial).
  struct TTold {
    TWatched<TObject> Material;
    std::map<uint64_t, int> Balance;
  };
  std::deque<TTold> Told;
  TTold& TellOf(TObject* AMaterial) {
    for (TTold& t : Told)
      if (t.Material.get() == AMaterial) return t;
    Told.emplace_back();
    Told.back().Material = AMaterial;
    return Told.back();
  }

  void Listen(TFuzzBehaviour* ABehaviour) {
    ABehaviour->SetOnAttached(TNotifyEvent([this, ABehaviour](TObject* AMaterial) {
      BEHAVIOUR_OPS_CHECK(AMaterial != nullptr);
      ++TellOf(AMaterial).Balance[ABehaviour->Serial];
      React(ABehaviour, AMaterial);
    }));
    ABehaviour->SetOnDetached(TNotifyEvent([this, ABehaviour](TObject* AMaterial) {
      BEHAVIOUR_OPS_CHECK(AMaterial != nullptr);
      --TellOf(AMaterial).Balance[ABehaviour->Serial];
      React(ABehaviour, AMaterial);
    }));
  }

  // One operation; ABehaviour and AMaterial, when given, are what a handler was told of.
  void Operate(int AOp, TQuorvelMaterialBehaviour* ABehaviour, TObject* AMaterial) {
    TQuorvelDefaultMaterialSource* source = nullptr;
    if (auto* material = dynamic_cast<TQuorvelDefaultMaterial*>(AMaterial); material && In.ConsumeBool())
      source = material->GetSource();
    if (!source) source = Pick(Sources);
    TQuorvelMaterialBehaviour* behaviour = ABehaviour && In.ConsumeBool() ? ABehaviour : nullptr;
    // The item the handler's behaviour is held by, in the handler's material.
    TQuorvelMaterialBehaviourItem* item = nullptr;
    if (ABehaviour && source && In.ConsumeBool())
      if (const int32_t at = source->IndexOfMaterialBehaviour(ABehaviour); at >= 0) item = source->GetBehaviours()->Items(at);
    if (!item) item = PickItem(source);
    switch (AOp) {
      case 0:
        Sources.emplace_back(New<TQuorvelDefaultMaterialSource>(Form.get()));
        break;
      case 1: {
        auto* made = New<TFuzzBehaviour>(Form.get(), uint64_t(Behaviours.size()));
        made->SetName(std::string("B").append(std::to_string(Behaviours.size())));
        Behaviours.emplace_back(made);
        Listen(made);
        break;
      }
      case 2: {
        TQuorvelMesh* parent = In.ConsumeBool() ? Pick(Meshes) : nullptr;
        auto* mesh = New<TQuorvelMesh>(parent ? static_cast<TComponent*>(parent) : Form.get());
        if (parent) mesh->SetParent(parent);
        Meshes.emplace_back(mesh);
        if (In.ConsumeIntegralInRange(0, 3) != 0) mesh->SetMaterialSource(Pick(Sources));
        break;
      }
      case 3:
        if (!behaviour) behaviour = Pick(Behaviours);
        if (source) source->AttachMaterialBehaviour(behaviour);
        break;
      case 4:
        if (!behaviour) behaviour = Pick(Behaviours);
        if (source) source->DetachMaterialBehaviour(behaviour);
        break;
      case 5:
        if (source) source->ClearMaterialsBehaviours();
        break;
      case 6:
        if (!source || !source->GetBehaviours()) break;
        if (In.ConsumeBool()) {
          auto* added = source->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>();
          if (added) added->SetBehaviour(behaviour ? behaviour : PickBehaviourOrNone());
        } else if (item) {
          // The behaviour held already is attached again (its creation hooks and OnAttached
          // run once more): the tally below counts one attachment per item.
          TQuorvelMaterialBehaviour* other = behaviour ? behaviour : PickBehaviourOrNone();
          if (other != item->GetBehaviour()) item->SetBehaviour(other);
        }
        break;
      case 7:
        if (!item) break;
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0: Free(item); break;
          case 1: item->SetIndex(In.ConsumeIntegralInRange(0, 3)); break;
          case 2: item->GetCollection()->Delete(item->GetIndex()); break;
        }
        break;
      case 8:
        // Into another source's list (or out of every list and freed).
        if (!item) break;
        if (TQuorvelDefaultMaterialSource* other = Pick(Sources); other && other->GetBehaviours()) {
          const TWatched<TQuorvelMaterialBehaviourItem> moved(item);
          item->SetCollection(other->GetBehaviours());
          // A handler freed the source it was moving to: it is left out, the mover's to free.
          if (moved && !moved->GetCollection()) Free(moved.get());
        } else {
          item->SetCollection(nullptr);
          Free(item);
        }
        break;
      case 9:
        if (TQuorvelDefaultMaterialSource* from = Pick(Sources); source && from && from->GetBehaviours())
          source->SetBehaviours(from->GetBehaviours());
        break;
      case 10:
        Free(source);
        break;
      case 11:
        Free(behaviour ? behaviour : Pick(Behaviours));
        break;
      case 12:
        Free(Pick(Meshes));
        break;
      case 13:
        if (TQuorvelMesh* mesh = Pick(Meshes)) {
          if (!behaviour) behaviour = Pick(Behaviours);
          if (In.ConsumeBool()) mesh->AttachMaterialBehaviour(behaviour);
          else mesh->DetachMaterialBehaviour(behaviour);
        }
        break;
      case 14:
        if (TQuorvelMesh* mesh = Pick(Meshes)) {
          TQuorvelMeshBehaviourCollection* listing = mesh->GetBehaviours();
          if (!listing || listing->Count() == 0) break;
          auto* listed = listing->GetItem(In.ConsumeIntegralInRange(0, listing->Count() - 1))
                             ->As<TQuorvelMeshBehaviourCollectionItem>();
          listed->SetBehaviour(behaviour ? behaviour : PickBehaviourOrNone());
        }
        break;
      case 15:
        if (TQuorvelMesh* mesh = Pick(Meshes)) mesh->SetMaterialSource(In.ConsumeBool() ? source : nullptr);
        break;
    }
  }

  void Step() { Operate(In.ConsumeIntegralInRange(0, 15), nullptr, nullptr); }

  void React(TQuorvelMaterialBehaviour* ABehaviour, TObject* AMaterial) {
    fuzz::HandlerTurn(In, Depth, 31, 15, [&](int op) { Operate(op, ABehaviour, AMaterial); });
  }

  void Check() {
    std::set<const TObject*> live;
    for (const auto& b : Behaviours)
      if (b) live.insert(b.get());
    for (const auto& s : Sources) {
      if (!s || !s->GetBehaviours()) continue;
      TQuorvelMaterialBehaviourCollection* list = s->GetBehaviours();
      BEHAVIOUR_OPS_CHECK(list->GetMaterial() == s->GetMaterial());
      std::map<uint64_t, int> holding;
      for (int i = 0; i < list->Count(); ++i) {
        TQuorvelMaterialBehaviour* held = list->Items(i)->GetBehaviour();
        BEHAVIOUR_OPS_CHECK(!held || live.contains(held));
        if (held) ++holding[static_cast<TFuzzBehaviour*>(held)->Serial];
      }
      // A material was told of every behaviour it holds, as often as it holds it.
      std::map<uint64_t, int> told;
      if (s->GetMaterial())
        for (const auto& [serial, balance] : TellOf(s->GetMaterial()).Balance)
          if (Behaviours[serial] && balance != 0) told[serial] = balance;
      BEHAVIOUR_OPS_CHECK(told == holding);
    }
    for (const auto& m : Meshes) {
      if (!m) continue;
      // What the tree's default sources hold.
      std::set<const TObject*> held;
      std::function<void(TQuorvelMesh*)> walk = [&](TQuorvelMesh* AMesh) {
        if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(AMesh->GetMaterialSource()))
          if (TQuorvelMaterialBehaviourCollection* list = source->GetBehaviours())
            for (int i = 0; i < list->Count(); ++i)
              if (TQuorvelMaterialBehaviour* b = list->Items(i)->GetBehaviour()) held.insert(b);
        for (TQuorvelMesh* sub : AMesh->GetMeshes()) walk(sub);
      };
      walk(m.get());
      for (const TObject* b : live)
        BEHAVIOUR_OPS_CHECK(m->MaterialBehaviourAttached(const_cast<TFuzzBehaviour*>(static_cast<const TFuzzBehaviour*>(b))) ==
                            held.contains(b));
      // The listing is as of the tree's last change: it names live behaviours only, each once.
      TQuorvelMeshBehaviourCollection* listing = m->GetBehaviours();
      BEHAVIOUR_OPS_CHECK(listing != nullptr);
      std::set<const TObject*> listed;
      for (int i = 0; i < listing->Count(); ++i) {
        TQuorvelMaterialBehaviour* b = listing->GetItem(i)->As<TQuorvelMeshBehaviourCollectionItem>()->GetBehaviour();
        BEHAVIOUR_OPS_CHECK(!b || live.contains(b));
        BEHAVIOUR_OPS_CHECK(!b || listed.insert(b).second);
      }
    }
  }
};

}  // namespace behaviour_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace behaviour_ops;
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  TRun run(in);
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
    try {
      run.Step();
    } catch (const Exception&) {
      // An index out of bounds, ...
    }
    run.Check();
  }
  run.Depth = 2;
  run.Form.reset();
  return 0;
}
