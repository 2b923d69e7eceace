// A material is told once of each behaviour an item of its list takes (OnAttached) and once of
// each it lets go (OnDetached), whatever the handlers do meanwhile and wherever an item moves:
// a second telling would add or take out the behaviour's nodes twice.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "framework/rtl/Watched.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/materials/MaterialDefault.h"

namespace quorvel {
namespace {

// Draws nothing and holds no data. The counting is done by the handlers that TToldRig sets on each
// instance.
class TCountedBehaviour : public TQuorvelMaterialBehaviour {
  FW_CLASS(TCountedBehaviour, TQuorvelMaterialBehaviour)
public:
  using TQuorvelMaterialBehaviour::TQuorvelMaterialBehaviour;
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem*) override {}
};
FW_CLASS_IMPL(TCountedBehaviour, "Tests.Materials")
FW_CLASS_NO_MEMBERS(TCountedBehaviour)

struct TToldRig {
  // Owns every object below, so ending a rig frees them all.
  TOwned<TComponent> Owner{New<TComponent>(nullptr)};
  TQuorvelDefaultMaterialSource* Source = New<TQuorvelDefaultMaterialSource>(Owner.get());
  TQuorvelDefaultMaterialSource* Other = New<TQuorvelDefaultMaterialSource>(Owner.get());
  TCountedBehaviour* A = New<TCountedBehaviour>(Owner.get());
  TCountedBehaviour* B = New<TCountedBehaviour>(Owner.get());
  TCountedBehaviour* C = New<TCountedBehaviour>(Owner.get());
  // Attachments less detachments, by material and behaviour.
  std::map<std::pair<const TObject*, const TObject*>, int> Told;
  // An optional hook for each case. It runs after the count is updated and is told the behaviour
  // and whether it was attached.
  std::function<void(TCountedBehaviour*, bool)> OnTold;

  // The material that is told arrives as the handler's sender. Attachments add 1 and detachments
  // subtract 1 under the pair (material, behaviour). A net 1 means the material has been told once
  // of a behaviour it holds.
  TToldRig() {
    for (TCountedBehaviour* b : {A, B, C}) {
      b->SetOnAttached(TNotifyEvent([this, b](TObject* AMaterial) {
        ++Told[{AMaterial, b}];
        if (OnTold) OnTold(b, true);
      }));
      b->SetOnDetached(TNotifyEvent([this, b](TObject* AMaterial) {
        --Told[{AMaterial, b}];
        if (OnTold) OnTold(b, false);
      }));
    }
  }
  // Looks up by the source's material, because the handlers key on the material. A pair never told
  // reads 0, since operator[] inserts it.
  int Of(TQuorvelDefaultMaterialSource* ASource, TCountedBehaviour* ABehaviour) {
    return Told[{ASource->GetMaterial(), ABehaviour}];
  }
};

TEST(BehaviourItemToldOnce, HandlersAndMovesLeaveEveryMaterialToldOncePerBehaviourHeld) {
  struct TCase {
    const char* What;
    // Run once A is attached to the item in Source; answers what the item should then hold.
    std::function<TQuorvelMaterialBehaviour*(TToldRig&, TQuorvelMaterialBehaviourItem*)> Road;
  };
  // Each case starts from an item in Source that holds A and has been told once.
  const TCase cases[] = {
      {"OnDetached frees the item",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         // A is let go while SetBehaviour(B) runs, and the handler frees the item at that moment.
         // The item is gone, so neither A nor B may stay counted.
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           if (b == r.A && !attached) Free(i);
         };
         i->SetBehaviour(r.B);
         return nullptr;
       }},
      {"OnDetached sets another behaviour, which stands",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         // The handler sets C from inside the change to B, and C is what stays. Only C may then
         // count 1 in Source.
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           if (b == r.A && !attached) i->SetBehaviour(r.C);
         };
         i->SetBehaviour(r.B);
         return r.C;
       }},
      {"moved to another material's list",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         // A plain move: Source must drop A to 0 and Other must count A once.
         i->SetCollection(r.Other->GetBehaviours());
         return r.A;
       }},
      // Set while it leaves: the list it leaves never hears of it, the one it joins does.
      {"OnDetached of its move gives it its behaviour again",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           // The collection check limits the handler to the detachment caused by the move, while
           // the item is still in Source's list. It does not fire on later tellings.
           if (b == r.A && !attached && i->GetCollection() == r.Source->GetBehaviours()) i->SetBehaviour(r.A);
         };
         i->SetCollection(r.Other->GetBehaviours());
         return r.A;
       }},
      {"OnDetached of its move gives it another and adds one holding the old to the list left",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           // The handler acts only on A's detachment from Source's list during the move.
           if (b != r.A || attached || i->GetCollection() != r.Source->GetBehaviours()) return;
           i->SetBehaviour(r.C);
           // A new item in the list being left takes A, so Source ends with A counted 1 and Other
           // with C counted 1.
           r.Source->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>()->SetBehaviour(r.A);
         };
         i->SetCollection(r.Other->GetBehaviours());
         return r.C;
       }},
      {"OnDetached of its move gives it another and frees it",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           if (b != r.A || attached || i->GetCollection() != r.Source->GetBehaviours()) return;
           // The item is handed B and then freed from inside the move, so no list may count it.
           i->SetBehaviour(r.B);
           Free(i);
         };
         i->SetCollection(r.Other->GetBehaviours());
         return nullptr;
       }},
      {"OnDetached of its move gives it another, then it leaves every list and joins the other",
       [](TToldRig& r, TQuorvelMaterialBehaviourItem* i) {
         r.OnTold = [&r, i](TCountedBehaviour* b, bool attached) {
           if (b == r.A && !attached && i->GetCollection() == r.Source->GetBehaviours()) i->SetBehaviour(r.B);
         };
         // Leaving every list tells Source of A's departure. The hook swaps in B while the item is
         // still listed.
         i->SetCollection(nullptr);
         // The hook is cleared before the join, so joining Other tells it once, of B.
         r.OnTold = nullptr;
         i->SetCollection(r.Other->GetBehaviours());
         return r.B;
       }},
  };
  // Every case gets a fresh rig, so counts and hooks never carry over.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TToldRig r;
    auto* item = r.Source->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>();
    item->SetBehaviour(r.A);
    // This checks the starting point: setting A told Source exactly once.
    ASSERT_EQ(r.Of(r.Source, r.A), 1);
    // Watches the item, so a case that frees it can be detected without touching freed memory.
    const TWatched<TQuorvelMaterialBehaviourItem> alive(item);
    TQuorvelMaterialBehaviour* held = c.Road(r, item);
    // Cleared so that any later telling, including during the rig's teardown, does not run the
    // case's lambda, which holds the raw item pointer.
    r.OnTold = nullptr;
    // A freed item counts as holding nothing.
    EXPECT_EQ(alive ? alive->GetBehaviour() : nullptr, held);
    // Each material was told of exactly what its list holds.
    for (TQuorvelDefaultMaterialSource* s : {r.Source, r.Other})
      for (TCountedBehaviour* b : {r.A, r.B, r.C}) {
        // Counts the items in this list that hold b. A correct net count is exactly that number,
        // so a second telling would show 2 or -1 here.
        int holding = 0;
        for (int i = 0; i < s->GetBehaviours()->Count(); ++i) holding += s->GetBehaviours()->Items(i)->GetBehaviour() == b;
        EXPECT_EQ(r.Of(s, b), holding) << (s == r.Source ? "source " : "other ") << (b == r.A ? "A" : b == r.B ? "B" : "C");
      }
  }
}

}  // namespace
}  // namespace quorvel
