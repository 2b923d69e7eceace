// Collections of many items: emptying one from the front, or freeing its items in the order
// they were made, moves no other item; and the index every item reports stays its place
// through any mix of changes, whose keys are put right only when looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace collection_scale_test {

struct TEmptying {
  const char* Name;
  std::function<void(TCollection*, const std::vector<TCollectionItem*>&)> Empty;
};

// The list slots moved or walked while n items are added and the collection emptied.
uint64_t EmptyingWork(const TEmptying& AWay, int n) {
  TOwned<TCollection> c(New<TCollection>());
  std::vector<TCollectionItem*> made;
  for (int i = 0; i < n; ++i) made.push_back(c->Add());
  TCounting counting;
  const uint64_t before = TCollection::SlotVisits();
  AWay.Empty(c.get(), made);
  EXPECT_EQ(c->GetCount(), 0) << AWay.Name;
  return TCollection::SlotVisits() - before;
}

TEST(CollectionScale, EmptyingFromTheFrontGrowsWithTheItemsNotTheirSquare) {
  const TEmptying ways[] = {
      {"Delete(0)", [](TCollection* c, const auto&) { while (c->GetCount() > 0) c->Delete(0); }},
      {"Free in the order made", [](TCollection*, const auto& made) { for (auto* item : made) Free(item); }},
      {"delete in the order made", [](TCollection*, const auto& made) { for (auto* item : made) delete item; }},
      {"half from the front, half from the back", [](TCollection* c, const auto&) {
         for (int i = c->GetCount() / 2; i > 0; --i) c->Delete(0);
         while (c->GetCount() > 0) c->Delete(c->GetCount() - 1);
       }},
      {"index asked before each Delete(0)", [](TCollection* c, const auto&) {
         while (c->GetCount() > 0) {
           EXPECT_EQ(c->GetItem(c->GetCount() - 1)->GetIndex(), c->GetCount() - 1);
           c->Delete(0);
         }
       }},
  };
  for (const TEmptying& way : ways) {
    const uint64_t small = EmptyingWork(way, 1000);
    const uint64_t large = EmptyingWork(way, 4000);
    EXPECT_LE(large, small * 5 + 5) << way.Name << ": " << small << " slots for 1000, " << large << " for 4000";
  }
}

// Filled from the front (Insert(0)), alone or between removals at either end, a collection
// moves no item per insert, and every item's index and place stay right.
TEST(CollectionScale, FillingFromTheFrontGrowsWithTheItemsNotTheirSquare) {
  auto work = [](int n) {
    TOwned<TCollection> c(New<TCollection>());
    std::vector<TCollectionItem*> model;
    TCounting counting;
    const uint64_t before = TCollection::SlotVisits();
    for (int i = 0; i < n; ++i) {
      model.insert(model.begin(), c->Insert(0));
      if (i % 7 == 3) {
        c->Delete(c->GetCount() - 1);
        model.pop_back();
      } else if (i % 7 == 5) {
        c->Delete(0);
        model.erase(model.begin());
      }
    }
    for (int i = 0; i < n / 4; ++i) model.push_back(c->Add());
    for (int i = 0; i < n / 4; ++i) model.insert(model.begin(), c->Insert(0));
    const uint64_t done = TCollection::SlotVisits() - before;
    EXPECT_EQ(c->GetCount(), int(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(c->GetItem(int(i)), model[i]) << i;
      EXPECT_EQ(model[i]->GetIndex(), int(i)) << i;
    }
    return done;
  };
  const uint64_t small = work(1000);
  const uint64_t large = work(4000);
  EXPECT_LE(large, small * 5 + 5) << small << " slots for 1000, " << large << " for 4000";
}

// Random changes of every kind, checked against a plain vector after each: every item's index,
// the list, and Items by index.
TEST(CollectionScale, IndicesStayRightThroughEveryKindOfChange) {
  TOwned<TCollection> c(New<TCollection>());
  std::vector<TCollectionItem*> model;
  std::mt19937 rng(20);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  for (int step = 0; step < 4000; ++step) {
    const size_t n = model.size();
    switch (n == 0 ? 0 : rng() % 9) {
      case 0:
      case 1:
        model.push_back(c->Add());
        break;
      case 2: {
        const int at = int(pick(n + 1));
        model.insert(model.begin() + at, c->Insert(at));
        break;
      }
      case 3:  // the front, often: dead slots pile up there until they are dropped
        c->Delete(0);
        model.erase(model.begin());
        break;
      case 4: {
        const size_t at = pick(n);
        c->Delete(int(at));
        model.erase(model.begin() + std::ptrdiff_t(at));
        break;
      }
      case 5: {
        const size_t at = pick(n);
        TCollectionItem* item = model[at];
        model.erase(model.begin() + std::ptrdiff_t(at));
        if (step % 2) delete item;
        else Free(item);
        break;
      }
      case 6: {
        const size_t from = pick(n), to = pick(n);
        TCollectionItem* item = model[from];
        item->SetIndex(int(to));
        model.erase(model.begin() + std::ptrdiff_t(from));
        model.insert(model.begin() + std::ptrdiff_t(to), item);
        break;
      }
      case 7: {
        const size_t a = pick(n), b = pick(n);
        c->Exchange(int(a), int(b));
        std::swap(model[a], model[b]);
        break;
      }
      case 8:  // to the front, where a dead slot may take it
        c->Insert(0);
        model.insert(model.begin(), c->GetItem(0));
        break;
    }
    ASSERT_EQ(c->ItemList(), model) << "step " << step;
    // Asked in a shuffled order, so that stale keys are met before the walk reaches them.
    std::vector<size_t> order(model.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) ASSERT_EQ(model[i]->GetIndex(), int(i)) << "step " << step;
    if (step % 500 == 499) {
      for (int i = 0; i < 200; ++i) model.push_back(c->Add());  // room for many front removals
    }
  }
  c->Clear();
  EXPECT_EQ(c->GetCount(), 0);
  // A list emptied at the front takes items anew from its start.
  TCollectionItem* again = c->Add();
  EXPECT_EQ(again->GetIndex(), 0);
  EXPECT_EQ(c->FindItemID(again->GetID()), again);
}

TEST(CollectionScale, AnItemFromElsewhereIsNotFound) {
  TOwned<TCollection> a(New<TCollection>()), b(New<TCollection>());
  for (int i = 0; i < 100; ++i) a->Add();
  for (int i = 0; i < 50; ++i) a->Delete(0);
  TCollectionItem* stranger = b->Add();
  for (int i = 0; i < 40; ++i) b->Add();
  // Its key, read against the other list, may point at a slot there: the slot decides.
  stranger->SetCollection(a.get());
  EXPECT_EQ(stranger->GetIndex(), 50);
  EXPECT_EQ(b->GetCount(), 40);
  for (int i = 0; i < b->GetCount(); ++i) EXPECT_EQ(b->GetItem(i)->GetIndex(), i);
}

}  // namespace collection_scale_test
}  // namespace quorvel
