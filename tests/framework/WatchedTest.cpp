// Watched references: cleared on every road by which their object goes, whatever owners the
// two have, and never touching a freed object or a freed reference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Watched.h"

namespace quorvel {
namespace watched_test {

class TPlain : public TObject {};

class TPart : public TComponent {
public:
  explicit TPart(TComponent* AOwner) : TComponent(AOwner) {}
  TWatched<TComponent> Ref;
};

// Every road by which a watched component goes away.
struct TRoad {
  const char* Name;
  std::function<void(TComponent* Target, TComponent* Owner, TComponent* Other)> Go;
};

TEST(Watched, ClearsOnEveryRoadOfAComponentsFree) {
  const TRoad roads[] = {
      {"Free", [](TComponent* t, TComponent*, TComponent*) { Free(t); }},
      {"delete", [](TComponent* t, TComponent*, TComponent*) { delete t; }},
      {"owner freed", [](TComponent*, TComponent* o, TComponent*) { Free(o); }},
      {"owner deleted", [](TComponent*, TComponent* o, TComponent*) { delete o; }},
      {"owner's DestroyComponents", [](TComponent*, TComponent* o, TComponent*) { o->DestroyComponents(); }},
      {"moved, then freed", [](TComponent* t, TComponent*, TComponent* x) { x->InsertComponent(t); Free(t); }},
      {"moved, then its new owner freed", [](TComponent* t, TComponent*, TComponent* x) { x->InsertComponent(t); Free(x); }},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.Name);
    TOwned<TComponent> world(New<TComponent>(nullptr));
    TComponent* owner = New<TComponent>(world.get());
    TComponent* other = New<TComponent>(world.get());
    TComponent* target = New<TComponent>(owner);
    // Holders in the same owner, elsewhere in the tree, and in no tree at all.
    TPart* sibling = New<TPart>(owner);
    TPart* outside = New<TPart>(other);
    TOwned<TPart> alone(New<TPart>(nullptr));
    for (TPart* p : {sibling, outside, alone.get()}) p->Ref = target;
    // The holders move, too: a watch does not depend on where either lives.
    other->InsertComponent(sibling);
    int told = 0;
    alone->Ref.OnFree([&](TObject* freed) {
      EXPECT_EQ(freed, static_cast<TObject*>(target));
      ++told;
    });
    road.Go(target, owner, other);
    EXPECT_EQ(alone->Ref.get(), nullptr);
    EXPECT_EQ(told, 1);
    // That road frees the holders that moved there, too.
    if (!std::string(road.Name).starts_with("moved, then its new owner")) {
      EXPECT_EQ(sibling->Ref.get(), nullptr);
      EXPECT_EQ(outside->Ref.get(), nullptr);
    }
  }
}

TEST(Watched, ClearsForAPlainObjectFreedOrDeleted) {
  for (bool viaFree : {true, false}) {
    auto* target = new TPlain;
    TWatched<TPlain> a(target), b;
    b = a;  // a copy watches the same object
    std::vector<TWatched<TPlain>> many(100, target);
    if (viaFree) Free(target);
    else delete target;
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), nullptr);
    for (const auto& w : many) EXPECT_EQ(w.get(), nullptr);
  }
}

TEST(Watched, AReferenceThatGoesFirstLeavesTheObjectUntouched) {
  auto* target = new TPlain;
  {
    TWatched<TPlain> gone(target);
    auto vec = std::make_unique<std::vector<TWatched<TPlain>>>(10, target);
    vec->resize(3);   // relinks and unlinks in the middle of the list
    vec->reserve(50); // moves every element
    vec.reset();
  }
  TWatched<TPlain> kept(target);
  Free(target);  // ASan: the freed references must have left the list
  EXPECT_EQ(kept.get(), nullptr);
}

TEST(Watched, HandlersMayDropOtherReferencesOrWatchTheObjectAgain) {
  auto* target = New<TComponent>(nullptr);
  auto refs = std::make_unique<std::vector<TWatched<TComponent>>>(5, target);
  TWatched<TComponent> first(target), again;
  first.OnFree([&](TObject*) {
    refs.reset();      // destroys references still in the object's list
    again = target;    // the object being freed is not watched again
  });
  Free(target);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(again.get(), nullptr);
  EXPECT_EQ(refs, nullptr);
}

TEST(Watched, AnObjectWatchingItselfOrItsOwnerIsFreedOnce) {
  TOwned<TPart> owner(New<TPart>(nullptr));
  TPart* part = New<TPart>(owner.get());
  part->Ref = part;
  owner->Ref = part;
  TWatched<TComponent> outside(part);
  Free(part);
  EXPECT_EQ(owner->Ref.get(), nullptr);
  EXPECT_EQ(outside.get(), nullptr);
  part = New<TPart>(owner.get());
  part->Ref = owner.get();
  owner.reset();  // the part's watch of its owner goes with it
}

}  // namespace watched_test
}  // namespace quorvel
