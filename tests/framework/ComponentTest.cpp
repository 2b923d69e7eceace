// Component model: names, ownership, notifications and the free sequence; TFwObject
// parents and children; global components; TPersistent's assign rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/FwObject.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "tests/support/FreeRoads.h"

namespace quorvel {
namespace component_test {

std::vector<std::string> GLog;
std::set<const void*> GAlive;

class TNode : public TFwObject {
  FW_CLASS(TNode, TFwObject)
public:
  explicit TNode(TComponent* AOwner, const std::string& AName = "") : TFwObject(AOwner) {
    GAlive.insert(this);
    if (!AName.empty()) SetName(AName);
  }
  ~TNode() override {
    GLog.push_back("destroy " + GetName());
    if (Ref && !GAlive.count(Ref)) GLog.push_back("dangling " + GetName());
    GAlive.erase(this);
  }
  void BeforeDestruction() override {
    GLog.push_back("before " + GetName());
    // As a subclass frees a part of its own before its base classes' part runs.
    if (TNode* first = FreesFirst) {
      FreesFirst = nullptr;
      Free(first);
    }
    TFwObject::BeforeDestruction();
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TFwObject::Notification(AComponent, Operation);
    if (Operation == opInsert) InsertedWhole.push_back(dynamic_cast<TNode*>(AComponent) != nullptr);
    if (Operation == opRemove && AComponent == Ref) {
      GLog.push_back("clear " + GetName() + "->" + AComponent->GetName() +
                     (AComponent->GetComponentState().Contains(csDestroying) ? " (destroying)" : ""));
      Ref = nullptr;
    }
  }
  // A reference outside the owner tree needs the free notification.
  void SetRef(TNode* Value) {
    Ref = Value;
    if (Value) Value->FreeNotification(this);
  }

  // As a subclass that guards its moves: it hears of each one, and refuses some.
  void SetParent(TFwObject* Value) override {
    if (WatchesMoves) GLog.push_back("move " + GetName() + " to " + (Value ? Value->GetName() : "none"));
    if (!Refuses.empty() && (Value ? Value->GetName() : "none") == Refuses)
      throw EInvalidOperation("refused: " + Refuses);
    TFwObject::SetParent(Value);
  }

  TNode* Ref = nullptr;
  bool WatchesMoves = false;
  std::string Refuses;
  TWatched<TNode> FreesFirst;
  std::vector<bool> InsertedWhole;

protected:
  void DoAddObject(TFwObject* AObject) override {
    TFwObject::DoAddObject(AObject);
    GLog.push_back("add " + AObject->GetName() + " to " + GetName());
  }
  void DoInsertObject(int Index, TFwObject* AObject) override {
    TFwObject::DoInsertObject(Index, AObject);
    GLog.push_back("insert " + AObject->GetName() + " at " + std::to_string(Index) + " in " + GetName());
  }
  void DoRemoveObject(TFwObject* AObject) override {
    TFwObject::DoRemoveObject(AObject);
    GLog.push_back("remove " + AObject->GetName() + " from " + GetName());
  }
};
FW_CLASS_IMPL(TNode, "Quorvel.Test.Components")
FW_CLASS_NO_MEMBERS(TNode)

class ComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    GLog.clear();
    GAlive.clear();
  }
  static TNode* Make(TComponent* owner, const std::string& name, TFwObject* parent = nullptr) {
    TNode* n = New<TNode>(owner, name);
    if (parent) n->SetParent(parent);
    return n;
  }
  static size_t Count(const std::string& entry) { return static_cast<size_t>(std::count(GLog.begin(), GLog.end(), entry)); }
  static size_t FirstWith(const std::string& prefix) {
    for (size_t i = 0; i < GLog.size(); ++i)
      if (GLog[i].rfind(prefix, 0) == 0) return i;
    return GLog.size();
  }
  static size_t LastWith(const std::string& prefix) {
    size_t last = 0;
    for (size_t i = 0; i < GLog.size(); ++i)
      if (GLog[i].rfind(prefix, 0) == 0) last = i;
    return last;
  }
};

TEST_F(ComponentTest, NamesAreValidatedAndUniqueWithinTheOwner) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TNode* a = Make(root.get(), "Alpha");
  TNode* b = Make(root.get(), "");

  struct TCase {
    const char* Name;
    bool Accepted;
    const char* Message;
  } cases[] = {
      {"Beta_2", true, ""},
      {"_x", true, ""},
      {"", true, ""},
      {"alpha", false, "A component named alpha already exists"},
      {"ALPHA", false, "A component named ALPHA already exists"},
      {"2abc", false, "'2abc' is not a valid component name"},
      {"a b", false, "'a b' is not a valid component name"},
      {"a.b", false, "'a.b' is not a valid component name"},
      {"\xC3\xA9t\xC3\xA9", false, "is not a valid component name"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    b->SetName("Start");
    try {
      b->SetName(c.Name);
      EXPECT_TRUE(c.Accepted);
      EXPECT_EQ(b->GetName(), c.Name);
    } catch (const EComponentError& e) {
      EXPECT_FALSE(c.Accepted);
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
      EXPECT_EQ(b->GetName(), "Start");
    }
  }
  // A component may change the case of its own name; lookups ignore case.
  a->SetName("ALPHA");
  EXPECT_EQ(root->FindComponent("alpha"), a);
  EXPECT_EQ(root->FindComponent(""), nullptr);
  // Names need only be unique within one owner.
  TOwned<TNode> other(Make(nullptr, "Other"));
  EXPECT_NO_THROW(Make(other.get(), "Alpha"));
}

TEST_F(ComponentTest, OwnerListsMovesAndRefusesCycles) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TOwned<TNode> other(Make(nullptr, "Other"));
  TNode* a = Make(root.get(), "A");
  TNode* b = Make(root.get(), "B");
  TNode* c = Make(a, "C");
  EXPECT_EQ(root->GetComponentCount(), 2);
  EXPECT_EQ(root->GetComponents(1), b);
  EXPECT_THROW(root->GetComponents(2), EListError);
  EXPECT_EQ(b->GetComponentIndex(), 1);
  b->SetComponentIndex(0);
  EXPECT_EQ(root->GetComponents(0), b);

  other->InsertComponent(a);
  EXPECT_EQ(a->Owner(), other.get());
  EXPECT_EQ(root->GetComponentCount(), 1);
  EXPECT_EQ(other->FindComponent("A"), a);
  // opInsert reached the new owner with the whole object.
  EXPECT_EQ(other->InsertedWhole.back(), true);

  Make(other.get(), "B");
  EXPECT_THROW(other->InsertComponent(b), EComponentError);  // name taken there
  EXPECT_EQ(b->Owner(), root.get());
  EXPECT_THROW(c->InsertComponent(other.get()), EComponentError);  // would own its owner
  EXPECT_THROW(c->InsertComponent(c), EComponentError);

  root->RemoveComponent(b);
  EXPECT_EQ(b->Owner(), nullptr);
  Free(b);
}

TEST_F(ComponentTest, InsertNotificationSeesTheWholeComponent) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  Make(root.get(), "A");
  ASSERT_EQ(root->InsertedWhole.size(), 1u);
  EXPECT_TRUE(root->InsertedWhole[0]);
}


TEST_F(ComponentTest, FreeingATreeClearsEveryReferenceBeforeAnythingIsFreed) {
  //   Root (owner of A, B, C, E)         Other (owner of D)      Outside (no owner)
  //    +- A            (parent Root)       D (parent A)            X -> B (free notification)
  //    |   +- B        (parent A)                                  P (parent of E)
  //    |   +- D
  //    +- C            (parent Root)
  //   E (parent P)
  // References: A -> C (later sibling), C -> B (a child), B -> A (cycle), D -> C.
  TNode* root = Make(nullptr, "Root");
  TOwned<TNode> other(Make(nullptr, "Other"));
  TOwned<TNode> x(Make(nullptr, "X"));
  TOwned<TNode> p(Make(nullptr, "P"));
  TNode* a = Make(root, "A", root);
  TNode* b = Make(root, "B", a);
  TNode* c = Make(root, "C", root);
  TNode* d = Make(other.get(), "D", a);
  Make(root, "E", p.get());
  // Components freed together hear of each other through their links, not their owner.
  a->SetRef(c);
  c->SetRef(b);
  b->SetRef(a);
  d->SetRef(c);
  x->SetRef(b);
  GLog.clear();

  Free(root);

  // Every reference into the tree was cleared, and before the first destructor ran.
  EXPECT_EQ(x->Ref, nullptr);
  for (const char* clear : {"clear A->C (destroying)", "clear C->B (destroying)", "clear B->A (destroying)",
                            "clear D->C (destroying)", "clear X->B (destroying)"})
    EXPECT_EQ(Count(clear), 1u) << clear;
  EXPECT_LT(LastWith("clear "), FirstWith("destroy "));
  EXPECT_EQ(FirstWith("dangling "), GLog.size());
  // Each freed once: owned ones by the owner, D (owned elsewhere) as A's child.
  for (const char* name : {"Root", "A", "B", "C", "D", "E"}) EXPECT_EQ(Count(std::string("destroy ") + name), 1u) << name;
  EXPECT_EQ(other->GetComponentCount(), 0);
  // E left the parent outside the tree through its hook.
  EXPECT_EQ(p->GetChildrenCount(), 0);
  EXPECT_EQ(Count("remove E from P"), 1u);
  EXPECT_EQ(GAlive.size(), 3u);  // Other, X, P
}

TEST_F(ComponentTest, FreeNotificationLinkGoesWithEitherSide) {
  TNode* target = Make(nullptr, "T");
  TNode* watcher = Make(nullptr, "W");
  watcher->SetRef(target);
  // The watcher goes first: the target must not notify it later.
  Free(watcher);
  GLog.clear();
  Free(target);
  EXPECT_EQ(FirstWith("clear "), GLog.size());
  EXPECT_EQ(Count("destroy T"), 1u);
}

// A link made within one owner must outlast a move of either side: after the move the owner
// tree no longer tells the one that left.
TEST_F(ComponentTest, FreeNotificationLinkOutlastsOwnerMoves) {
  struct TCase {
    const char* Name;
    bool WatcherMoves, TargetMoves;
  };
  for (const TCase& c : {TCase{"watcher moves", true, false}, TCase{"target moves", false, true},
                         TCase{"both move apart", true, true}}) {
    SCOPED_TRACE(c.Name);
    GLog.clear();
    TOwned<TNode> first(Make(nullptr, "First"));
    TOwned<TNode> second(Make(nullptr, "Second"));
    TOwned<TNode> third(Make(nullptr, "Third"));
    TNode* target = Make(first.get(), "T");
    TNode* watcher = Make(first.get(), "W");
    watcher->SetRef(target);
    if (c.WatcherMoves) second->InsertComponent(watcher);
    if (c.TargetMoves) third->InsertComponent(target);
    // A move is no free: the reference may stay, and must then hear of the free.
    if (watcher->Ref) {
      Free(target);
      EXPECT_EQ(watcher->Ref, nullptr);
      EXPECT_EQ(Count("clear W->T (destroying)"), 1u);
    }
    Free(watcher);
    EXPECT_EQ(FirstWith("dangling "), GLog.size());
  }
}

// A free tells the rest of the owner tree of each component it frees, and the freed ones of
// each other only where they are linked: the notifications grow with the number freed, not
// with its square.
int64_t GRemovalsHeard = 0;
struct TCounter : TComponent {
  explicit TCounter(TComponent* AOwner) : TComponent(AOwner) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Every insertion is told to the whole owner tree: building the flat tree would be the
    // square of its size.
    if (Operation == opInsert) return;
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) ++GRemovalsHeard;
    if (Operation == opRemove && AComponent == Ref) Ref = nullptr;
  }
  TComponent* Ref = nullptr;
};

TEST_F(ComponentTest, FreeingATreeNotifiesInProportionToItsSize) {
  auto notificationsToFree = [](int n, bool nested, bool byDelete) {
    TOwned<TCounter> form(New<TCounter>(nullptr));
    auto* outside = New<TCounter>(form.get());  // stays: hears of every freed one
    auto* top = New<TCounter>(form.get());
    std::vector<TCounter*> made{top};
    for (int i = 0; i < n; ++i) made.push_back(New<TCounter>(nested ? made[static_cast<size_t>(i) / 4] : top));
    outside->Ref = made.back();
    GRemovalsHeard = 0;
    if (byDelete) delete top;
    else Free(top);
    EXPECT_EQ(outside->Ref, nullptr);
    return GRemovalsHeard;
  };
  for (bool nested : {false, true})
    for (bool byDelete : {false, true}) {
      SCOPED_TRACE(std::string(nested ? "nested" : "flat") + (byDelete ? ", deleted" : ", freed"));
      const int64_t small = notificationsToFree(1000, nested, byDelete);
      const int64_t large = notificationsToFree(8000, nested, byDelete);
      EXPECT_LE(large, small * 9) << small << " -> " << large;
    }
}

TEST_F(ComponentTest, DeletedWithoutFreeStillLeavesOwnerAndFreesWhatItOwns) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TNode* a = Make(root.get(), "A", root.get());
  Make(a, "A1", a);
  TNode* b = Make(root.get(), "B");
  b->Ref = a;
  delete a;  // no BeforeDestruction
  EXPECT_EQ(root->GetComponentCount(), 1);
  EXPECT_EQ(root->GetChildrenCount(), 0);
  EXPECT_EQ(b->Ref, nullptr);
  EXPECT_EQ(Count("destroy A1"), 1u);
}

// Owner and parent are separate trees: a component may own its own parent, or own a component
// whose child owns it. Whichever of them goes, by Free or by delete, every one of them is freed
// exactly once and a reference from outside is cleared.
struct TLoop {
  const char* Name;
  // Builds the loop below a holder-less set of nodes and answers the one to free.
  std::function<TNode*()> Build;
  bool Delete;  // deleted without Free
};

TNode* OwnsItsParent(bool AFreeOwner) {
  TNode* x = New<TNode>(nullptr, "X");
  TNode* y = New<TNode>(x, "Y");
  x->SetParent(y);
  return AFreeOwner ? x : y;
}

// X owns A, B is A's child, B owns X.
TNode* ThreeStepLoop(const char* AFreed) {
  TNode* x = New<TNode>(nullptr, "X");
  TNode* a = New<TNode>(x, "A");
  TNode* b = New<TNode>(nullptr, "B");
  b->SetParent(a);
  b->InsertComponent(x);
  return std::string(AFreed) == "X" ? x : std::string(AFreed) == "A" ? a : b;
}

// X is P's child, C is X's child, C owns P.
TNode* GrandchildOwnsTheParent() {
  TNode* p = New<TNode>(nullptr, "P");
  TNode* x = New<TNode>(nullptr, "X");
  x->SetParent(p);
  TNode* c = New<TNode>(nullptr, "C");
  c->SetParent(x);
  c->InsertComponent(p);
  return x;
}

const TLoop Loops[] = {
    {"OwnerOfItsParentFreed", [] { return OwnsItsParent(true); }, false},
    {"ParentOfItsOwnerFreed", [] { return OwnsItsParent(false); }, false},
    {"OwnerOfItsParentDeleted", [] { return OwnsItsParent(true); }, true},
    {"ParentOfItsOwnerDeleted", [] { return OwnsItsParent(false); }, true},
    {"ThreeStepLoopFreedAtX", [] { return ThreeStepLoop("X"); }, false},
    {"ThreeStepLoopFreedAtA", [] { return ThreeStepLoop("A"); }, false},
    {"ThreeStepLoopFreedAtB", [] { return ThreeStepLoop("B"); }, false},
    {"ThreeStepLoopDeletedAtX", [] { return ThreeStepLoop("X"); }, true},
    {"ThreeStepLoopDeletedAtA", [] { return ThreeStepLoop("A"); }, true},
    {"ThreeStepLoopDeletedAtB", [] { return ThreeStepLoop("B"); }, true},
    {"ParentOwnedByAGrandchildFreed", GrandchildOwnsTheParent, false},
    {"ParentOwnedByAGrandchildDeleted", GrandchildOwnsTheParent, true},
    {"LoopFreedWithTheParentOfOneOfIt",
     [] {
       TNode* p = New<TNode>(nullptr, "P");
       ThreeStepLoop("X")->SetParent(p);
       return p;
     },
     false},
};

TEST_F(ComponentTest, OwnerAndParentLoopsAreFreedOnceWhereverTheFreeStarts) {
  for (const TLoop& loop : Loops) {
    SetUp();
    TOwned<TNode> watcher(Make(nullptr, "W"));
    TNode* freed = loop.Build();
    // The watcher refers to a member of the loop other than the freed one.
    TFwObject* other = freed->GetComponentCount() > 0 ? static_cast<TFwObject*>(freed->GetComponents(0))
                       : freed->GetChildrenCount() > 0 ? freed->GetChild(0)
                                                       : freed->GetParent();
    watcher->SetRef(static_cast<TNode*>(other));
    ASSERT_NE(watcher->Ref, nullptr) << loop.Name;
    std::vector<std::string> members;
    for (const void* n : GAlive)
      if (n != watcher.get()) members.push_back("destroy " + static_cast<const TNode*>(n)->GetName());
    if (loop.Delete)
      delete freed;
    else
      Free(freed);
    EXPECT_EQ(GAlive, std::set<const void*>{watcher.get()}) << loop.Name;
    for (const std::string& destroy : members) EXPECT_EQ(Count(destroy), 1u) << loop.Name << ": " << destroy;
    EXPECT_EQ(watcher->Ref, nullptr) << loop.Name;
    EXPECT_EQ(FirstWith("dangling "), GLog.size()) << loop.Name;
  }
}

// A clear (DeleteChildren, DestroyComponents) frees the entries of a container that stays:
// where an entry's free reaches the container itself, through an owner or a parent it frees,
// the container lets go of that link first and outlives the clear; what the entries take
// with them (siblings) is freed once.
struct TClearLoop {
  const char* Name;
  // Builds the set below X and answers X.
  std::function<TNode*()> Build;
  bool Children;  // DeleteChildren, else DestroyComponents
};

const TClearLoop ClearLoops[] = {
    {"ChildOwnsTheContainer",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* c = New<TNode>(nullptr, "C");
       c->SetParent(x);
       c->InsertComponent(x);
       return x;
     },
     true},
    {"GrandchildOwnsTheContainer",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* c = New<TNode>(nullptr, "C");
       c->SetParent(x);
       TNode* d = New<TNode>(nullptr, "D");
       d->SetParent(c);
       d->InsertComponent(x);
       return x;
     },
     true},
    {"ChildOwnsASibling",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* a = New<TNode>(nullptr, "A");
       TNode* b = New<TNode>(a, "B");
       b->SetParent(x);
       a->SetParent(x);
       return x;
     },
     true},
    {"ComponentParentsTheContainer",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* c = New<TNode>(x, "C");
       x->SetParent(c);
       return x;
     },
     false},
    {"ComponentOwnsTheContainersParent",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* c = New<TNode>(x, "C");
       TNode* p = New<TNode>(c, "P");
       x->SetParent(p);
       return x;
     },
     false},
    {"ComponentParentsASibling",
     [] {
       TNode* x = New<TNode>(nullptr, "X");
       TNode* b = New<TNode>(x, "B");
       TNode* a = New<TNode>(x, "A");
       b->SetParent(a);
       return x;
     },
     false},
};

TEST_F(ComponentTest, AClearedContainerOutlivesAnEntryWhoseFreeReachesIt) {
  for (const TClearLoop& loop : ClearLoops) {
    SetUp();
    TNode* x = loop.Build();
    const size_t others = GAlive.size() - 1;
    if (loop.Children)
      x->DeleteChildren();
    else
      x->DestroyComponents();
    ASSERT_EQ(GAlive, std::set<const void*>{x}) << loop.Name;
    const auto destroyed = std::count_if(GLog.begin(), GLog.end(), [](const std::string& e) { return e.rfind("destroy ", 0) == 0; });
    EXPECT_EQ(static_cast<size_t>(destroyed), others) << loop.Name << ": every entry is destroyed once";
    EXPECT_EQ(x->GetChildrenCount(), 0) << loop.Name;
    if (!loop.Children) {
      EXPECT_EQ(x->GetComponentCount(), 0) << loop.Name;
    }
    EXPECT_EQ(x->Owner(), nullptr) << loop.Name;
    EXPECT_EQ(x->GetParent(), nullptr) << loop.Name;
    Free(x);
    EXPECT_TRUE(GAlive.empty()) << loop.Name;
  }
}

// X frees a part M of its own first (as a subclass does before its base classes' part); M owns
// X's parent, or parents X's owner, so that this part of X's free frees X's parent or owner
// and comes back to X while X's free runs. However X's free starts, every node is destroyed
// once, X's watcher is cleared, and what stays (the holder outside, the container whose clear
// it was) has let go of everything freed.
TEST_F(ComponentTest, AFreeThatComesBackThroughWhatItFreesFirstFreesOnce) {
  for (const bool reachedParent : {true, false})
    for (const testkit::TFreeRoadCase& road : testkit::FreeRoads) {
      SCOPED_TRACE(std::string(reachedParent ? "M owns the parent, " : "M parents the owner, ") + road.Name);
      SetUp();
      TOwned<TNode> watcher(Make(nullptr, "W"));
      // N: X's parent owned by M, or X's owner parented by M; Out: X's other side, outside.
      TNode* out = Make(nullptr, "Out");
      TNode* x = Make(reachedParent ? out : nullptr, "X");
      TNode* m = Make(x, "M");
      x->FreesFirst = m;
      TNode* n = nullptr;
      if (reachedParent) {
        n = Make(m, "N");
        x->SetParent(n);
      } else {
        n = Make(nullptr, "N", m);
        n->InsertComponent(x);
        x->SetParent(out);
      }
      watcher->SetRef(x);
      const testkit::TFreeStart start(x);
      start.Take(road.Road);
      const bool nCleared = start.Clears(road.Road, n);
      const bool outFreed = start.StartsAt(road.Road, out);
      std::set<const void*> kept{watcher.get()};
      if (nCleared) kept.insert(n);
      if (!outFreed) kept.insert(out);
      EXPECT_EQ(GAlive, kept);
      for (const char* name : {"X", "M", "N", "Out"})
        EXPECT_EQ(Count(std::string("destroy ") + name),
                  (name == std::string("N") && nCleared) || (name == std::string("Out") && !outFreed) ? 0u : 1u)
            << name;
      EXPECT_EQ(watcher->Ref, nullptr);
      EXPECT_EQ(FirstWith("dangling "), GLog.size());
      for (TNode* stays : {n, out}) {
        if (!kept.count(stays)) continue;
        EXPECT_EQ(stays->Owner(), nullptr) << stays->GetName();
        EXPECT_EQ(stays->GetParent(), nullptr) << stays->GetName();
        EXPECT_EQ(stays->GetComponentCount(), 0) << stays->GetName();
        EXPECT_EQ(stays->GetChildrenCount(), 0) << stays->GetName();
        Free(stays);
      }
      watcher.reset();
      EXPECT_TRUE(GAlive.empty());
    }
}

class TFailing : public TComponent {
public:
  explicit TFailing(TComponent* AOwner) : TComponent(AOwner) { throw EAbort("construction failed"); }
};

class TFailingLater : public TComponent {
public:
  explicit TFailingLater(TComponent* AOwner) : TComponent(AOwner) {}
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    throw EAbort("after construction failed");
  }
};

TEST_F(ComponentTest, FailedConstructionLeavesTheOwnerClean) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  EXPECT_THROW(New<TFailing>(root.get()), EAbort);
  EXPECT_THROW(New<TFailingLater>(root.get()), EAbort);
  EXPECT_EQ(root->GetComponentCount(), 0);
}

TEST_F(ComponentTest, StateDesigningAndSubComponentStyle) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TNode* a = Make(root.get(), "A");
  TNode* a1 = Make(a, "A1");
  root->SetDesigning(true);
  EXPECT_TRUE(a1->GetComponentState().Contains(csDesigning));
  // Components made under a designing owner design too.
  EXPECT_TRUE(Make(root.get(), "B")->GetComponentState().Contains(csDesigning));
  root->SetDesigning(false, false);
  EXPECT_FALSE(root->GetComponentState().Contains(csDesigning));
  EXPECT_TRUE(a->GetComponentState().Contains(csDesigning));
  a->SetSubComponent(true);
  EXPECT_TRUE(a->GetComponentStyle().Contains(csSubComponent));
  a->SetSubComponent(false);
  EXPECT_FALSE(a->GetComponentStyle().Contains(csSubComponent));
}

TEST_F(ComponentTest, ChildrenOrderHooksAndReparenting) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TNode* p1 = Make(root.get(), "P1");
  TNode* p2 = Make(root.get(), "P2");
  TNode* a = Make(root.get(), "A");
  TNode* b = Make(root.get(), "B");
  TNode* c = Make(root.get(), "C");
  GLog.clear();
  p1->AddObject(a);
  p1->AddObject(b);
  p1->InsertObject(1, c);
  p1->AddObject(a);  // already a child: nothing
  EXPECT_EQ(p1->Children(), (std::vector<TFwObject*>{a, c, b}));
  EXPECT_EQ(c->GetIndex(), 1);
  b->SetIndex(0);
  EXPECT_EQ(p1->Children(), (std::vector<TFwObject*>{b, a, c}));
  c->SetParent(p2);
  p2->InsertObject(99, a);  // clamped to the end
  EXPECT_EQ(p1->Children(), (std::vector<TFwObject*>{b}));
  EXPECT_EQ(p2->Children(), (std::vector<TFwObject*>{c, a}));
  p2->RemoveObject(b);  // not its child: nothing
  p2->RemoveObject(0);
  EXPECT_EQ(c->GetParent(), nullptr);
  // Each hook ran once per change; adding is not reported as an insertion as well.
  EXPECT_EQ(GLog, (std::vector<std::string>{"add A to P1", "add B to P1", "insert C at 1 in P1", "remove C from P1",
                                            "add C to P2", "remove A from P1", "insert A at 1 in P2",
                                            "remove C from P2"}));
  // Cycles are refused and change nothing.
  TNode* a1 = Make(root.get(), "A1", a);
  EXPECT_THROW(a1->AddObject(p2), EInvalidOperation);
  EXPECT_THROW(p2->SetParent(a1), EInvalidOperation);
  EXPECT_THROW(a->AddObject(a), EInvalidOperation);
  EXPECT_EQ(p2->GetParent(), nullptr);
  EXPECT_EQ(a1->GetRoot(), p2);
  // A parent frees its children, which leave their owner.
  p2->DeleteChildren();
  EXPECT_EQ(root->FindComponent("A"), nullptr);
  EXPECT_EQ(root->FindComponent("A1"), nullptr);
  EXPECT_EQ(Count("destroy A1"), 1u);
}

// A parent's AddObject, InsertObject and RemoveObject move a child as its SetParent does: an
// override of it hears of each move once and may refuse it; a child freed only leaves.
TEST_F(ComponentTest, EveryParentCallMovesThroughTheChildsSetParent) {
  TOwned<TNode> root(Make(nullptr, "Root"));
  TNode* p1 = Make(root.get(), "P1");
  TNode* p2 = Make(root.get(), "P2");
  TNode* locked = Make(root.get(), "Locked");
  TNode* a = Make(root.get(), "A", p1);
  TNode* b = Make(root.get(), "B", p2);
  a->WatchesMoves = true;
  a->Refuses = "Locked";
  GLog.clear();
  p2->AddObject(a);
  p2->InsertObject(0, a);  // already its child: nothing
  p1->InsertObject(5, a);
  p1->RemoveObject(a);
  p2->InsertObject(0, a);
  p2->RemoveObject(1);  // B: no override of its own to hear
  p2->RemoveObject(0);
  EXPECT_EQ(GLog, (std::vector<std::string>{"move A to P2", "remove A from P1", "add A to P2", "move A to P1",
                                            "remove A from P2", "insert A at 0 in P1", "move A to none",
                                            "remove A from P1", "move A to P2", "insert A at 0 in P2",
                                            "remove B from P2", "move A to none", "remove A from P2"}));
  // Refused by any road, it stays where it was.
  a->SetParent(p1);
  for (const auto& move : std::vector<std::function<void()>>{[&] { locked->AddObject(a); },
                                                              [&] { locked->InsertObject(0, a); },
                                                              [&] { a->SetParent(locked); }}) {
    EXPECT_THROW(move(), EInvalidOperation);
    EXPECT_EQ(a->GetParent(), p1);
    EXPECT_EQ(p1->Children(), (std::vector<TFwObject*>{a}));
    EXPECT_TRUE(locked->Children().empty());
  }
  a->Refuses = "none";
  EXPECT_THROW(p1->RemoveObject(a), EInvalidOperation);
  EXPECT_THROW(p1->RemoveObject(0), EInvalidOperation);
  EXPECT_EQ(a->GetParent(), p1);
  // Its parent freed, it leaves without a move of the program's.
  b->SetParent(p1);
  GLog.clear();
  Free(p1);
  EXPECT_EQ(Count("move A to none"), 0u);
  EXPECT_EQ(Count("destroy A"), 1u);
}

TEST_F(ComponentTest, GlobalComponentsAndTheUniqueNameHook) {
  TOwned<TNode> form(Make(nullptr, "MainForm"));
  const int handle = RegisterFindGlobalComponentProc(
      [&](const std::string& name) -> TComponent* { return SameText(name, form->GetName()) ? form.get() : nullptr; });
  EXPECT_EQ(FindGlobalComponent("mainform"), form.get());
  EXPECT_EQ(FindGlobalComponent("Other"), nullptr);
  EXPECT_FALSE(IsUniqueGlobalComponentName("MainForm"));
  EXPECT_TRUE(IsUniqueGlobalComponentName("Other"));

  auto previous = SetIsUniqueGlobalComponentNameProc([](const std::string& name) { return name != "Other"; });
  EXPECT_FALSE(previous);
  EXPECT_TRUE(IsUniqueGlobalComponentName("MainForm"));
  EXPECT_FALSE(IsUniqueGlobalComponentName("Other"));
  EXPECT_TRUE(GetIsUniqueGlobalComponentNameProc());
  SetIsUniqueGlobalComponentNameProc(previous);

  UnregisterFindGlobalComponentProc(handle);
  EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

class TCopyable : public TPersistent {
public:
  int Value = 0;
  void AssignTo(TPersistent* Dest) override {
    if (auto* d = dynamic_cast<TCopyable*>(Dest)) d->Value = Value;
    else TPersistent::AssignTo(Dest);
  }
};

TEST_F(ComponentTest, AssignCopiesOnlyWhatOneSideKnows) {
  TOwned<TCopyable> a(New<TCopyable>()), b(New<TCopyable>());
  a->Value = 5;
  b->Assign(a.get());
  EXPECT_EQ(b->Value, 5);
  TOwned<TNode> node(Make(nullptr, "N"));
  try {
    node->Assign(a.get());
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TCopyable to a TNode");
  }
  try {
    b->Assign(nullptr);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TCopyable");
  }
}

}  // namespace component_test
}  // namespace quorvel
