// Collections: items made by the item class, notifications and updates, freeing once,
// IDs, moves, Assign.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/rtl/Watched.h"

namespace quorvel {
namespace collection_test {

std::vector<std::string> GLog;
int GItemsDestroyed = 0;

class TTagItem : public TCollectionItem {
  FW_CLASS(TTagItem, TCollectionItem)
public:
  using TCollectionItem::TCollectionItem;
  ~TTagItem() override { ++GItemsDestroyed; }
  void AssignTo(TPersistent* Dest) override {
    if (auto* d = dynamic_cast<TTagItem*>(Dest)) d->Tag = Tag;
    else TCollectionItem::AssignTo(Dest);
  }
  std::string GetDisplayName() const override { return Tag; }
  std::string Tag;
};
FW_CLASS_IMPL(TTagItem, "Quorvel.Test.Collections")
FW_CLASS_NO_MEMBERS(TTagItem)

class TLoggingCollection : public TOwnedCollection {
public:
  explicit TLoggingCollection(TPersistent* AOwner = nullptr) : TOwnedCollection(AOwner, TTagItem::StaticClass()) {}

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    GLog.push_back(EnumToString(Action) + " " + std::to_string(Item->GetID()));
  }
  void Update(TCollectionItem* Item) override { GLog.push_back(Item ? "update " + std::to_string(Item->GetID()) : "update all"); }
};

class CollectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    GLog.clear();
    GItemsDestroyed = 0;
  }
};

TEST_F(CollectionTest, AddInsertDeleteNotifyAndFreeEachItemOnce) {
  auto* c = New<TLoggingCollection>();
  TTagItem* a = c->AddItem<TTagItem>();
  TTagItem* b = c->AddItem<TTagItem>();
  TTagItem* d = c->Insert(0)->As<TTagItem>();
  EXPECT_EQ(c->ItemList(), (std::vector<TCollectionItem*>{d, a, b}));
  EXPECT_EQ(d->GetIndex(), 0);
  EXPECT_EQ((std::vector<int>{a->GetID(), b->GetID(), d->GetID()}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c->FindItemID(1), b);
  EXPECT_EQ(GLog, (std::vector<std::string>{"cnAdded 0", "update all", "cnAdded 1", "update all", "cnAdded 2",
                                            "update all", "update all"}));

  GLog.clear();
  c->Delete(1);  // a: announced as deleting, then extracted when it is freed
  EXPECT_EQ(GLog, (std::vector<std::string>{"cnDeleting 0", "cnExtracting 0", "update all"}));
  EXPECT_EQ(GItemsDestroyed, 1);
  // An item freed on its own leaves the collection.
  Free(d);
  EXPECT_EQ(c->ItemList(), (std::vector<TCollectionItem*>{b}));
  EXPECT_EQ(GItemsDestroyed, 2);
  // IDs are never reused.
  EXPECT_EQ(c->Add()->GetID(), 3);
  EXPECT_THROW(c->Delete(5), EListError);
  EXPECT_THROW(c->GetItem(-1), EListError);
  Free(c);
  EXPECT_EQ(GItemsDestroyed, 4);
}

TEST_F(CollectionTest, UpdateBracketCallsUpdateOnceAtTheEnd) {
  TOwned<TLoggingCollection> c(New<TLoggingCollection>());
  c->BeginUpdate();
  c->BeginUpdate();
  for (int i = 0; i < 3; ++i) c->Add();
  c->EndUpdate();
  c->Clear();
  EXPECT_EQ(std::count(GLog.begin(), GLog.end(), "update all"), 0);
  c->EndUpdate();
  EXPECT_EQ(std::count(GLog.begin(), GLog.end(), "update all"), 1);
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(GItemsDestroyed, 3);
  c->ClearAndResetID();
  EXPECT_EQ(c->Add()->GetID(), 0);
}

TEST_F(CollectionTest, ItemsMoveWithinAndBetweenCollections) {
  TOwned<TLoggingCollection> c1(New<TLoggingCollection>()), c2(New<TLoggingCollection>());
  TCollectionItem* a = c1->Add();
  TCollectionItem* b = c1->Add();
  TCollectionItem* d = c1->Add();
  d->SetIndex(0);
  EXPECT_EQ(c1->ItemList(), (std::vector<TCollectionItem*>{d, a, b}));
  c1->Exchange(0, 2);
  EXPECT_EQ(c1->ItemList(), (std::vector<TCollectionItem*>{b, a, d}));
  GLog.clear();
  a->SetCollection(c2.get());
  EXPECT_EQ(a->GetCollection(), c2.get());
  EXPECT_EQ(c1->Count(), 2);
  EXPECT_EQ(c2->GetItem(0), a);
  EXPECT_EQ(GLog.front(), "cnExtracting 0");
  // Freed once, by its new collection.
  c2.reset();
  EXPECT_EQ(GItemsDestroyed, 1);
}

TEST_F(CollectionTest, AssignCopiesItemsThroughTheirAssign) {
  TOwned<TLoggingCollection> source(New<TLoggingCollection>()), dest(New<TLoggingCollection>());
  for (const char* tag : {"x", "y"}) source->AddItem<TTagItem>()->Tag = tag;
  dest->Add();
  GLog.clear();
  dest->Assign(source.get());
  ASSERT_EQ(dest->Count(), 2);
  EXPECT_EQ(dest->Items<TTagItem>(1)->Tag, "y");
  EXPECT_EQ(std::count(GLog.begin(), GLog.end(), "update all"), 1);
  // Items of another class cannot be copied.
  TOwned<TCollection> plain(New<TCollection>());
  plain->Add();
  EXPECT_THROW(dest->Assign(plain.get()), EConvertError);
}

TEST_F(CollectionTest, ItemsOfAnotherClassAreRefused) {
  TOwned<TLoggingCollection> c(New<TLoggingCollection>());
  EXPECT_THROW(New<TCollectionItem>(c.get()), EListError);
  EXPECT_EQ(c->Count(), 0);
}

TEST_F(CollectionTest, OwnerAndNamePath) {
  TOwned<TTagItem> owner(New<TTagItem>(nullptr));
  TLoggingCollection c(owner.get());
  EXPECT_EQ(c.GetOwner(), owner.get());
  c.SetPropName("Tags");
  EXPECT_EQ(c.GetNamePath(), "TTagItem.Tags");
  EXPECT_EQ(c.Add()->GetNamePath(), "TTagItem.Tags[0]");
  EXPECT_EQ(c.Add()->GetDisplayName(), "");
}

// A collection whose notifications a test may answer, once, as a program's handler would.
class TAnsweringCollection : public TCollection {
public:
  TAnsweringCollection() : TCollection(TTagItem::StaticClass()) {}
  std::function<void(TCollectionItem*, TCollectionNotification)> Answer;
  std::vector<TCollectionItem*> Added, Extracted;

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    if (Action == cnAdded) Added.push_back(Item);
    if (Action == cnExtracting) Extracted.push_back(Item);
    if (auto answer = std::exchange(Answer, nullptr)) answer(Item, Action);
  }
};

// An item leaves its collection by every road while a handler of its leaving (or of its
// deleting) frees it, moves it or frees the collection: the handler's deed stands, the leaving
// is told once, the item is listed exactly where GetCollection says and is freed once.
TEST_F(CollectionTest, AHandlerMayFreeOrMoveTheItemThatLeaves) {
  enum TWhere { Freed, Loose, InA, InB, InC };
  struct Case {
    const char* what;
    TCollectionNotification on;
    std::function<void(TCollectionItem* x, TCollection* a, TCollection* b, TCollection* c)> road, answer;
    TWhere where;
    bool clears = false;
  };
  using I = TCollectionItem*;
  using C = TCollection*;
  const Case cases[] = {
      {"taken out, and the handler moves it", cnExtracting, [](I x, C, C, C) { x->SetCollection(nullptr); },
       [](I x, C, C b, C) { x->SetCollection(b); }, InB},
      {"taken out, and the handler frees it", cnExtracting, [](I x, C, C, C) { x->SetCollection(nullptr); },
       [](I x, C, C, C) { Free(x); }, Freed},
      {"taken out, and the handler takes it out", cnExtracting, [](I x, C, C, C) { x->SetCollection(nullptr); },
       [](I x, C, C, C) { x->SetCollection(nullptr); }, Loose},
      {"moved, and the handler moves it elsewhere", cnExtracting, [](I x, C, C b, C) { x->SetCollection(b); },
       [](I x, C, C, C c) { x->SetCollection(c); }, InC},
      {"moved, and the handler frees it", cnExtracting, [](I x, C, C b, C) { x->SetCollection(b); },
       [](I x, C, C, C) { Free(x); }, Freed},
      {"moved, and the handler frees its collection", cnExtracting, [](I x, C, C b, C) { x->SetCollection(b); },
       [](I, C a, C, C) { Free(a); }, Freed},
      {"deleted, and the handler of the deleting frees it", cnDeleting, [](I x, C a, C, C) { a->Delete(x->GetIndex()); },
       [](I x, C, C, C) { Free(x); }, Freed},
      {"deleted, and the handler of the deleting deletes it", cnDeleting,
       [](I x, C a, C, C) { a->Delete(x->GetIndex()); }, [](I x, C a, C, C) { a->Delete(x->GetIndex()); }, Freed},
      {"deleted, and the handler of the deleting keeps it elsewhere", cnDeleting,
       [](I x, C a, C, C) { a->Delete(x->GetIndex()); }, [](I x, C, C b, C) { x->SetCollection(b); }, InB},
      {"freed, and the handler of its leaving moves it", cnExtracting, [](I x, C, C, C) { Free(x); },
       [](I x, C, C b, C) { x->SetCollection(b); }, Freed},
      {"cleared, and the handler of its leaving moves it", cnExtracting, [](I, C a, C, C) { a->Clear(); },
       [](I x, C, C b, C) { x->SetCollection(b); }, Freed, true},
      {"cleared, and the handler of its leaving frees the collection", cnExtracting, [](I, C a, C, C) { a->Clear(); },
       [](I, C a, C, C) { Free(a); }, Freed, true},
      {"cleared with its IDs reset, and the handler of its leaving frees the collection", cnExtracting,
       [](I, C a, C, C) { a->ClearAndResetID(); }, [](I, C a, C, C) { Free(a); }, Freed, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GItemsDestroyed = 0;
    auto* a = New<TAnsweringCollection>();
    auto* b = New<TAnsweringCollection>();
    auto* c = New<TAnsweringCollection>();
    const TWatched<TCollection> aAlive(a);
    TCollectionItem* x = a->Add();
    TCollectionItem* y = a->Add();
    x->SetIndex(1);  // Clear frees the last item first
    const TWatched<TCollectionItem> xAlive(x);
    a->Answer = [&](TCollectionItem* AItem, TCollectionNotification AAction) {
      if (AItem == x && AAction == k.on) k.answer(x, a, b, c);
      else ADD_FAILURE() << "answered " << EnumToString(AAction) << " of another item";
    };
    k.road(x, a, b, c);
    EXPECT_EQ(bool(xAlive), k.where != Freed);
    if (xAlive) {
      TCollection* const home[] = {nullptr, nullptr, a, b, c};
      EXPECT_EQ(x->GetCollection(), home[k.where]);
    }
    for (TAnsweringCollection* list : {aAlive ? a : nullptr, b, c}) {
      if (!list) continue;
      for (TCollectionItem* item : list->ItemList()) EXPECT_EQ(item->GetCollection(), list);
      if (list != a) {
        EXPECT_EQ(list->Count(), xAlive && x->GetCollection() == list ? 1 : 0);
      }
    }
    if (aAlive) {
      EXPECT_EQ(std::count(a->Extracted.begin(), a->Extracted.end(), x), 1);
      EXPECT_EQ(a->ItemList(), k.clears ? std::vector<I>{} : std::vector<I>{y});
    }
    if (xAlive && !x->GetCollection()) Free(x);
    Free(aAlive.get());  // unless a handler freed it
    Free(b);
    Free(c);
    EXPECT_EQ(GItemsDestroyed, 2) << "each item freed once";
  }
}

// A handler of the adding frees the new item: Add, Insert and New<T>(collection) answer null,
// never the freed item, and an item made with New<T> is told of once it is whole.
TEST_F(CollectionTest, AnItemFreedByAHandlerOfItsAddingIsAnsweredAsNull) {
  struct Case {
    const char* what;
    std::function<TCollectionItem*(TCollection*)> add;
  };
  const Case cases[] = {
      {"Add", [](TCollection* c) { return c->Add(); }},
      {"Insert", [](TCollection* c) { return c->Insert(0); }},
      {"New", [](TCollection* c) { return New<TTagItem>(c); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GItemsDestroyed = 0;
    auto* c = New<TAnsweringCollection>();
    c->Add();
    c->Answer = [](TCollectionItem* AItem, TCollectionNotification AAction) {
      EXPECT_EQ(AAction, cnAdded);
      Free(AItem);
    };
    EXPECT_EQ(k.add(c), nullptr);
    EXPECT_EQ(GItemsDestroyed, 1);
    EXPECT_EQ(c->Count(), 1);
    // Unanswered, the item is made, listed and told of once. Only the notices from here on
    // count: outside a sanitizer the new item may take the freed one's address.
    c->Added.clear();
    TCollectionItem* made = k.add(c);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetCollection(), c);
    EXPECT_EQ(std::count(c->Added.begin(), c->Added.end(), made), 1);
    Free(c);
  }
  // Without a collection New<T> makes a loose item.
  TOwned<TTagItem> loose(New<TTagItem>(nullptr));
  EXPECT_EQ(loose->GetCollection(), nullptr);
}

// The handler of its leaving moves the item to B, and B's handler of its arrival moves it
// straight back: it is in A again, told as added there, and the leaving that began it does not
// take it out a second time behind A's back.
TEST_F(CollectionTest, AnItemMovedBackByTheHandlerOfItsArrivalStaysWhereItCameBack) {
  struct Case {
    const char* what;
    std::function<void(TCollectionItem* x, TCollection* c)> road;
  };
  const Case cases[] = {
      {"taken out", [](TCollectionItem* x, TCollection*) { x->SetCollection(nullptr); }},
      {"moved to C", [](TCollectionItem* x, TCollection* c) { x->SetCollection(c); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto* a = New<TAnsweringCollection>();
    auto* b = New<TAnsweringCollection>();
    auto* c = New<TAnsweringCollection>();
    TCollectionItem* y = a->Add();
    TCollectionItem* x = a->Add();
    b->Answer = [&](TCollectionItem* AItem, TCollectionNotification AAction) {
      EXPECT_EQ(AAction, cnAdded);
      AItem->SetCollection(a);
    };
    a->Answer = [&](TCollectionItem* AItem, TCollectionNotification AAction) {
      EXPECT_EQ(AAction, cnExtracting);
      AItem->SetCollection(b);
    };
    k.road(x, c);
    EXPECT_EQ(x->GetCollection(), a);
    EXPECT_EQ(a->ItemList(), (std::vector<TCollectionItem*>{y, x}));
    EXPECT_EQ(b->Count(), 0);
    EXPECT_EQ(c->Count(), 0);
    // Every item A holds was told added one more time than it was told leaving.
    for (TCollectionItem* item : a->ItemList())
      EXPECT_EQ(std::count(a->Added.begin(), a->Added.end(), item) -
                    std::count(a->Extracted.begin(), a->Extracted.end(), item),
                1);
    EXPECT_EQ(std::count(a->Added.begin(), a->Added.end(), x), 2);
    EXPECT_EQ(std::count(b->Added.begin(), b->Added.end(), x), std::count(b->Extracted.begin(), b->Extracted.end(), x));
    Free(a);
    Free(b);
    Free(c);
  }
}

// An item class whose own part of the free runs a hook before the collection item's part.
class THookedItem : public TCollectionItem {
  FW_CLASS(THookedItem, TCollectionItem)
public:
  using TCollectionItem::TCollectionItem;
  void BeforeDestruction() override {
    if (Hook) Hook(this);
    TCollectionItem::BeforeDestruction();
  }
  std::function<void(THookedItem*)> Hook;
};
FW_CLASS_IMPL(THookedItem, "Quorvel.Test.Collections")
FW_CLASS_NO_MEMBERS(THookedItem)

// What a descendant's BeforeDestruction runs before the item leaves may free, clear or move:
// the item's free has begun, so its collection passes over it and it moves nowhere. Losing
// track of it left the item naming a freed collection, which ASan reports.
TEST_F(CollectionTest, AnItemWhoseFreeHasBegunIsPassedOverByItsCollection) {
  struct Case {
    const char* what;
    std::function<void(THookedItem* x, TCollection* c, TCollection* other)> road;
  };
  const Case cases[] = {
      {"frees its collection", [](THookedItem*, TCollection* c, TCollection*) { Free(c); }},
      {"clears its collection", [](THookedItem*, TCollection* c, TCollection*) { c->Clear(); }},
      {"moves it to another", [](THookedItem* x, TCollection*, TCollection* other) { x->SetCollection(other); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto* c = New<TCollection>(THookedItem::StaticClass());
    auto* other = New<TCollection>(THookedItem::StaticClass());
    const TWatched<TCollection> alive(c);
    auto* x = static_cast<THookedItem*>(c->Add());
    const TWatched<TCollectionItem> sibling(c->Add());
    x->Hook = [&](THookedItem* AItem) { k.road(AItem, c, other); };
    Free(x);
    EXPECT_EQ(other->Count(), 0);
    if (alive) {
      // Cleared or not, the collection lists only what lives.
      for (TCollectionItem* item : alive->ItemList()) EXPECT_EQ(item, sibling.get());
    } else {
      EXPECT_FALSE(sibling);
    }
    Free(alive.get());
    Free(other);
  }
}

}  // namespace collection_test
}  // namespace quorvel
