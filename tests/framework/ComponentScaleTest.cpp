// Owners of many components: finding a name, telling of a free and finding the freed one's
// entry (oldest first too) cost one step each, not one per component of the owner; the name
// index follows every road a name or an owner changes by.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/FwObject.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace component_scale_test {

// Counts the notifications it hears; hears the owner tree or only what concerns it.
class TNoticeCounter : public TComponent {
public:
  TNoticeCounter(TComponent* AOwner, bool AHears) : TComponent(AOwner) { SetHearsOwnerTree(AHears); }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    ++Heard;
    if (Operation == opRemove && AComponent == Ref) Ref = nullptr;
    if (OnHear) OnHear(AComponent, Operation);
  }
  int64_t Heard = 0;
  TComponent* Ref = nullptr;
  std::function<void(TComponent*, TOperation)> OnHear;
};

// Names n components of one owner, then looks each up once: the name comparisons made.
uint64_t NameWork(int n) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  TCounting counting;
  const uint64_t before = TComponent::NameComparisons();
  for (int i = 0; i < n; ++i) New<TComponent>(owner.get())->SetName("Part" + std::to_string(i));
  for (int i = 0; i < n; ++i) EXPECT_NE(owner->FindComponent("PART" + std::to_string(i)), nullptr);
  return TComponent::NameComparisons() - before;
}

TEST(ComponentScale, NamingAndFindingGrowWithTheComponentsNotTheirSquare) {
  const uint64_t small = NameWork(500);
  const uint64_t large = NameWork(2000);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " comparisons for 500, " << large << " for 2000";
}

// The notifications that n quiet components of one owner hear while 50 of them are freed.
int64_t FreeWork(int n) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  std::vector<TNoticeCounter*> parts;
  for (int i = 0; i < n; ++i) parts.push_back(New<TNoticeCounter>(owner.get(), false));
  for (int i = 0; i < 50; ++i) Free(parts[size_t(i) * size_t(n) / 50]);
  int64_t heard = 0;
  for (size_t i = 0; i < parts.size(); ++i)
    if (i % size_t(n / 50) != 0) heard += parts[i]->Heard;
  return heard;
}

TEST(ComponentScale, AFreeIsNotToldToEveryQuietSibling) {
  EXPECT_EQ(FreeWork(500), 0);
  EXPECT_EQ(FreeWork(2000), 0);
}

// n children of one parent, owned by one owner, freed oldest first with a few taken from the
// middle and the end on the way: the entries looked at in the owner's and the parent's lists.
// The components and children left keep their order.
uint64_t OldestFirstWork(int n) {
  TOwned<TFwObject> owner(New<TFwObject>(nullptr));
  auto* parent = New<TFwObject>(owner.get());
  std::vector<TFwObject*> made;
  for (int i = 0; i < n; ++i) {
    made.push_back(New<TFwObject>(owner.get()));
    made.back()->SetParent(parent);
  }
  TCounting counting;
  const uint64_t before = TComponent::OwnedSearchSteps() + TFwObject::ChildSearchSteps();
  std::vector<TFwObject*> left(made.begin(), made.end());
  auto drop = [&](size_t at) {
    Free(left[at]);
    left.erase(left.begin() + std::ptrdiff_t(at));
  };
  for (int i = 0; i < n / 2; ++i) drop(0);
  drop(left.size() / 2);
  drop(left.size() - 1);
  for (int i = 0; i < 10; ++i) drop(0);
  const uint64_t work = TComponent::OwnedSearchSteps() + TFwObject::ChildSearchSteps() - before;
  EXPECT_EQ(parent->Children(), std::vector<TFwObject*>(left.begin(), left.end()));
  std::vector<TComponent*> owned(left.begin(), left.end());
  owned.insert(owned.begin(), parent);
  EXPECT_EQ(owner->ComponentList(), owned);
  return work;
}

TEST(ComponentScale, FreeingOldestFirstFindsEachInAStepOrTwo) {
  const uint64_t small = OldestFirstWork(500);
  const uint64_t large = OldestFirstWork(2000);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " entries looked at for 500, " << large << " for 2000";
}

// An object that hears its owner tree or not.
class THearingObject : public TFwObject {
public:
  THearingObject(TComponent* AOwner, bool AHears) : TFwObject(AOwner) { SetHearsOwnerTree(AHears); }
};

// n children of one parent, owned by one owner, of which 100 are freed spread over the lists
// (neither the oldest nor the newest, as a scene edited by hand loses them): the entries looked
// at in the owner's lists and the parent's. The components and children left keep their order.
struct TSpreadCase {
  const char* How;
  bool Hears;        // the children hear the owner tree (the owner keeps a list of them)
  bool PutFirst;     // each made child is put first among the children and the components
};

uint64_t SpreadFreeWork(const TSpreadCase& ACase, int n) {
  TOwned<TFwObject> owner(New<TFwObject>(nullptr));
  auto* parent = New<TFwObject>(owner.get());
  std::vector<TFwObject*> children, owned;
  for (int i = 0; i < n; ++i) {
    auto* child = New<THearingObject>(owner.get(), ACase.Hears);
    if (ACase.PutFirst) {
      parent->InsertObject(0, child);
      child->SetComponentIndex(0);
      children.insert(children.begin(), child);
      owned.insert(owned.begin(), child);
    } else {
      child->SetParent(parent);
      children.push_back(child);
      owned.push_back(child);
    }
  }
  TCounting counting;
  const uint64_t before = TComponent::OwnedSearchSteps() + TFwObject::ChildSearchSteps();
  for (int k = 0; k < 100; ++k) {
    TFwObject* going = children[size_t(k * 7 + 3) % children.size()];
    std::erase(children, going);
    std::erase(owned, going);
    Free(going);
  }
  const uint64_t work = TComponent::OwnedSearchSteps() + TFwObject::ChildSearchSteps() - before;
  EXPECT_EQ(parent->Children(), children) << ACase.How;
  std::vector<TComponent*> left(owned.begin(), owned.end());
  left.insert(ACase.PutFirst ? left.end() : left.begin(), parent);
  EXPECT_EQ(owner->ComponentList(), left) << ACase.How;
  return work;
}

TEST(ComponentScale, FreeingInAnyOrderFindsEachInAFewSteps) {
  for (const TSpreadCase& test : {TSpreadCase{"made in order", false, false},
                                  TSpreadCase{"each made one put first", false, true},
                                  TSpreadCase{"hearing the owner tree", true, false}}) {
    const uint64_t small = SpreadFreeWork(test, 500);
    const uint64_t large = SpreadFreeWork(test, 2000);
    ASSERT_GT(small, 0u) << test.How;
    // Searching the lists would look at four times as many entries.
    EXPECT_LE(large, small * 2) << test.How << ": " << small << " entries looked at among 500, " << large
                                << " among 2000";
  }
}

TEST(ComponentScale, WhatReliesOnANoticeStillHearsIt) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  auto* listener = New<TNoticeCounter>(owner.get(), true);   // hears the owner tree
  auto* quiet = New<TNoticeCounter>(owner.get(), false);     // hears its links only
  auto* holder = New<TNoticeCounter>(owner.get(), false);    // owns one that hears
  auto* inner = New<TNoticeCounter>(holder, true);
  auto* a = New<TComponent>(owner.get());
  auto* b = New<TComponent>(owner.get());
  listener->Ref = a;
  inner->Ref = a;
  quiet->Ref = b;
  b->FreeNotification(quiet);
  Free(a);
  EXPECT_EQ(listener->Ref, nullptr);
  EXPECT_EQ(inner->Ref, nullptr) << "reached through its quiet owner";
  EXPECT_EQ(quiet->Heard, 0);
  Free(b);
  EXPECT_EQ(quiet->Ref, nullptr) << "through its free-notification link";
  EXPECT_EQ(quiet->Heard, 1);

  // Quiet again once it owns nothing; heard again when it owns something.
  Free(inner);
  const int64_t heard = holder->Heard;
  Free(New<TComponent>(owner.get()));
  EXPECT_EQ(holder->Heard, heard);
  auto* late = New<TNoticeCounter>(holder, true);
  const int64_t base = late->Heard;
  Free(New<TComponent>(owner.get()));
  EXPECT_EQ(late->Heard, base + 2) << "the insertion and the removal";
}

// An owner of n quiet components that each own a quiet one (a scene's models with their
// helpers): the notifications passed on while 100 components come and go elsewhere in it.
uint64_t InsertWork(int n) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  for (int i = 0; i < n; ++i) New<TNoticeCounter>(New<TNoticeCounter>(owner.get(), false), false);
  TCounting counting;
  const uint64_t before = TComponent::NotificationsPassed();
  for (int i = 0; i < 100; ++i) New<TComponent>(owner.get())->SetName("Added" + std::to_string(i));
  for (int i = 0; i < 100; i += 2) Free(owner->FindComponent("Added" + std::to_string(i)));
  return TComponent::NotificationsPassed() - before;
}

TEST(ComponentScale, AddingToAnOwnerOfQuietHoldersIsNotToldToThem) {
  const uint64_t small = InsertWork(500);
  const uint64_t large = InsertWork(2000);
  EXPECT_EQ(small, large) << small << " passed on beside 500 holders, " << large << " beside 2000";
}

// However the owned one goes, its quiet owner (off the owner tree's walk) hears of it, and
// only once; one that is itself going is not told.
TEST(ComponentScale, AQuietOwnerHearsWhatItOwnsGo) {
  struct TCase {
    const char* How;
    std::function<void(TComponent* AOwner, TComponent* AOwned)> Drop;
  };
  const std::vector<TCase> cases = {
      {"freed", [](TComponent*, TComponent* c) { Free(c); }},
      {"removed", [](TComponent* o, TComponent* c) {
         o->RemoveComponent(c);
         Free(c);
       }},
      {"deleted", [](TComponent*, TComponent* c) { delete c; }},
      {"freed with its own quiet owner inside it", [](TComponent*, TComponent* c) { Free(c); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.How);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* holder = New<TNoticeCounter>(root.get(), false);
    auto* owned = New<TNoticeCounter>(holder, false);
    if (std::string(test.How).find("inside") != std::string::npos) New<TNoticeCounter>(owned, false);
    int64_t removals = 0;
    holder->Ref = owned;
    holder->OnHear = [&removals, owned](TComponent* c, TOperation op) {
      if (op == opRemove && c == owned) ++removals;
    };
    test.Drop(holder, owned);
    EXPECT_EQ(holder->Ref, nullptr);
    EXPECT_EQ(removals, 1);
  }
  // Freed together with its owner: the owner goes too and is not told.
  TOwned<TComponent> root(New<TComponent>(nullptr));
  auto* holder = New<TNoticeCounter>(root.get(), false);
  New<TNoticeCounter>(holder, false);
  int64_t told = 0;
  holder->OnHear = [&told](TComponent*, TOperation op) { told += op == opRemove; };
  Free(holder);
  EXPECT_EQ(told, 0);
}

TEST(ComponentScale, ListenersHearInTheOrderOfTheirComponentsAfterAMove) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  std::vector<std::string> order;
  std::vector<TNoticeCounter*> parts;
  for (int i = 0; i < 4; ++i) {
    auto* p = New<TNoticeCounter>(owner.get(), i != 1);
    p->SetName(std::string("P").append(std::to_string(i)));
    p->OnHear = [&order, p](TComponent*, TOperation op) {
      if (op == opRemove) order.push_back(p->GetName());
    };
    parts.push_back(p);
  }
  New<TComponent>(parts[1]);  // P1 owns one now: reached for its sake
  parts[3]->SetComponentIndex(0);
  Free(New<TComponent>(owner.get()));
  // Last first: P2, P1, P0, P3.
  EXPECT_EQ(order, (std::vector<std::string>{"P2", "P1", "P0", "P3"}));
}

TEST(ComponentScale, TheNameIndexFollowsEveryChangeOfNameOrOwner) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  TOwned<TComponent> other(New<TComponent>(nullptr));
  auto* a = New<TComponent>(owner.get());
  a->SetName("Alpha");
  auto* b = New<TComponent>(owner.get());
  b->SetName("Beta");
  struct TStep {
    const char* What;
    std::function<void()> Do;
    const char* Name;
    TComponent* Expected;  // FindComponent(Name) on owner afterwards
  };
  TComponent* gamma = nullptr;
  const std::vector<TStep> steps = {
      {"found case-insensitively", [] {}, "aLPHA", a},
      {"renamed: the old name is free", [&] { a->SetName("Gamma"); }, "Alpha", nullptr},
      {"renamed: the new name is found", [] {}, "GAMMA", a},
      {"a case change keeps it", [&] { a->SetName("gamma"); }, "Gamma", a},
      {"removed from its owner", [&] { owner->RemoveComponent(b); }, "Beta", nullptr},
      {"inserted elsewhere", [&] { other->InsertComponent(b); }, "Beta", nullptr},
      {"inserted back", [&] { owner->InsertComponent(b); }, "beta", b},
      {"cleared", [&] { b->SetName(""); }, "Beta", nullptr},
      {"freed", [&] { gamma = a; Free(a); }, "Gamma", nullptr},
      {"a new one takes a freed name", [&] { gamma = New<TComponent>(owner.get()); gamma->SetName("Gamma"); }, "gamma",
       nullptr},
  };
  for (const TStep& s : steps) {
    s.Do();
    TComponent* expected = std::string(s.What) == "a new one takes a freed name" ? gamma : s.Expected;
    EXPECT_EQ(owner->FindComponent(s.Name), expected) << s.What;
  }
  EXPECT_EQ(other->FindComponent("Beta"), nullptr);
  // A clash is still refused, whatever the case.
  EXPECT_THROW(b->SetName("GAMMA"), EComponentError);
  EXPECT_EQ(owner->FindComponent("Gamma"), gamma);
}

TEST(ComponentScale, ANameChangedByAHandlerOfANoticeIsFound) {
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  auto* watcher = New<TNoticeCounter>(owner.get(), true);
  auto* renamed = New<TComponent>(owner.get());
  renamed->SetName("Before");
  watcher->OnHear = [&](TComponent* AComponent, TOperation op) {
    if (op == opInsert && AComponent != renamed) renamed->SetName("After");
  };
  auto* late = New<TComponent>(owner.get());
  late->SetName("Late");
  EXPECT_EQ(owner->FindComponent("Before"), nullptr);
  EXPECT_EQ(owner->FindComponent("after"), renamed);
  EXPECT_EQ(owner->FindComponent("LATE"), late);
}

}  // namespace component_scale_test
}  // namespace quorvel
