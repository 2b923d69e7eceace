// libFuzzer target for framework collections driven through their public operations: adding,
// inserting, deleting, clearing (with or without the IDs reset), freeing items and collections, moving items between
// collections, within one, into one of another item class (refused), taking them out, and
// assigning one collection to another. The input also decides what the handler of each
// notification does in turn, the notified item included: free it, move it, take it out, free
// its collection, or any other operation. After every step each collection lists only live
// items, each item is listed once, by the collection its GetCollection names, with the
// collection's unique IDs, and each collection has been told of exactly the items it holds
// (cnAdded on joining, cnExtracting on leaving); an item is told gone from a collection before
// it is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/classes/Collection.h"
#include "framework/rtl/Watched.h"

using namespace quorvel;

namespace {
namespace collections_fuzz {

void Fail(int ALine) {
  std::fprintf(stderr, "collections: the check in line %d failed\n", ALine);
  std::abort();
}
#define COLLECTIONS_CHECK(x) ((x) ? void() : Fail(__LINE__))

std::set<const TCollectionItem*> GLive;                     // items made and not yet deleted
// The same items by when they were made: an input picks by creation order, never by address,
// so that its road does not depend on what the allocator did for the inputs run before it.
std::map<uint64_t, TCollectionItem*> GMade;
uint64_t GNextSerial = 0;
std::map<const TCollectionItem*, const TCollection*> GTold;  // the collection told it joined

class TCollectionsFuzzItem : public TCollectionItem {
  FW_CLASS(TCollectionsFuzzItem, TCollectionItem)
public:
  explicit TCollectionsFuzzItem(TCollection* ACollection) : TCollectionItem(ACollection), Serial(GNextSerial++) {
    GLive.insert(this);
    GMade[Serial] = this;
  }
  ~TCollectionsFuzzItem() override {
    COLLECTIONS_CHECK(!GTold.contains(this));
    GLive.erase(this);
    GMade.erase(Serial);
  }
  void AssignTo(TPersistent* Dest) override {
    if (auto* d = dynamic_cast<TCollectionsFuzzItem*>(Dest)) d->Tag = Tag;
    else TCollectionItem::AssignTo(Dest);
  }
  int Tag = 0;
  const uint64_t Serial;
};
FW_CLASS_IMPL(TCollectionsFuzzItem, "Quorvel.Fuzz.Collections")
FW_CLASS_NO_MEMBERS(TCollectionsFuzzItem)

// Only the item class of the collection that refuses the others.
class TCollectionsFuzzOtherItem : public TCollectionItem {
  FW_CLASS(TCollectionsFuzzOtherItem, TCollectionItem)
public:
  using TCollectionItem::TCollectionItem;
};
FW_CLASS_IMPL(TCollectionsFuzzOtherItem, "Quorvel.Fuzz.Collections")
FW_CLASS_NO_MEMBERS(TCollectionsFuzzOtherItem)

struct TRun;

class TFuzzCollection : public TCollection {
public:
  explicit TFuzzCollection(TRun* ARun) : TCollection(TCollectionsFuzzItem::StaticClass()), Run(ARun) {}
  TRun* Run;

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
};

constexpr int Slots = 3;

struct TRun {
  explicit TRun(FuzzedDataProvider& AIn) : In(AIn) {}
  FuzzedDataProvider& In;
  TWatched<TCollection> Lists[Slots];
  TCollection* Foreign = nullptr;  // of the other item class: always empty
  int Depth = 0;
  int NextTag = 0;

  TCollection* PickList() { return Lists[In.ConsumeIntegralInRange(0, Slots - 1)]; }
  // A live item, anywhere or nowhere.
  TCollectionItem* PickItem() {
    if (GMade.empty()) return nullptr;
    auto it = GMade.begin();
    std::advance(it, In.ConsumeIntegralInRange<size_t>(0, GMade.size() - 1));
    return it->second;
  }
  int PickIndex(TCollection* AList) {
    // Now and then one out of bounds, which is refused.
    if (In.ConsumeIntegralInRange(0, 15) == 0) return AList->Count();
    return AList->Count() == 0 ? 0 : In.ConsumeIntegralInRange(0, AList->Count() - 1);
  }

  // One operation; AItem, when given, is the item a handler was told of.
  void Operate(int AOp, TCollectionItem* AItem) {
    TCollectionItem* item = AItem && In.ConsumeBool() ? AItem : nullptr;
    switch (AOp) {
      case 0:
        if (TCollection* list = PickList()) list->Add();
        break;
      case 1:
        if (TCollection* list = PickList()) list->Insert(In.ConsumeIntegralInRange(-1, list->Count() + 1));
        break;
      case 2:
        if (TCollection* list = PickList()) list->Delete(item && item->GetCollection() == list ? item->GetIndex()
                                                                                             : PickIndex(list));
        break;
      case 3:
        if (TCollection* list = PickList()) {
          if (In.ConsumeBool()) list->ClearAndResetID();
          else list->Clear();
        }
        break;
      case 4:
        Free(item ? item : PickItem());
        break;
      case 5:
        if (!item) item = PickItem();
        if (item) item->SetCollection(In.ConsumeBool() ? nullptr : PickList());
        break;
      case 6:
        if (!item) item = PickItem();
        if (item) item->SetIndex(In.ConsumeIntegralInRange(-1, 4));
        break;
      case 7:
        if (TCollection* list = PickList()) {
          const int first = PickIndex(list);
          const int second = PickIndex(list);
          list->Exchange(first, second);
        }
        break;
      case 8: {
        // A collection, or the notified item's own.
        TCollection* list = item ? item->GetCollection() : PickList();
        if (list != Foreign) Free(list);
        break;
      }
      case 9:
        for (TWatched<TCollection>& slot : Lists)
          if (!slot) {
            slot = New<TFuzzCollection>(this);
            break;
          }
        break;
      case 10: {
        TCollection* into = PickList();
        TCollection* from = PickList();
        if (into && from) into->Assign(from);
        break;
      }
      case 11: {
        if (!item) item = PickItem();
        if (!item) break;
        const TCollection* home = item->GetCollection();
        const int at = item->GetIndex();
        bool refused = false;
        try {
          item->SetCollection(Foreign);
        } catch (const EListError&) {
          refused = true;
        }
        COLLECTIONS_CHECK(refused && item->GetCollection() == home && item->GetIndex() == at);
        break;
      }
      case 12:
        if (!item) item = PickItem();
        if (item) item->SetDisplayName("renamed");  // tells its collection it changed
        break;
    }
  }

  void Step() { Operate(In.ConsumeIntegralInRange(0, 12), nullptr); }

  // What a handler does, as the input says.
  void React(TCollectionItem* AItem) {
    if (Depth >= 2 || In.remaining_bytes() == 0) return;
    const int op = In.ConsumeIntegralInRange(0, 24);
    if (op > 12) return;  // mostly nothing
    ++Depth;
    try {
      Operate(op, AItem);
    } catch (const EListError&) {
      // An index out of bounds.
    }
    --Depth;
  }

  void Check() {
    std::set<const TCollectionItem*> listed;
    for (const TWatched<TCollection>& slot : Lists) {
      if (!slot) continue;
      std::set<int> ids;
      for (TCollectionItem* item : slot->ItemList()) {
        COLLECTIONS_CHECK(GLive.contains(item));
        COLLECTIONS_CHECK(listed.insert(item).second);
        COLLECTIONS_CHECK(item->GetCollection() == slot.get());
        COLLECTIONS_CHECK(GTold.contains(item) && GTold[item] == slot.get());
        COLLECTIONS_CHECK(ids.insert(item->GetID()).second);
        COLLECTIONS_CHECK(!item->IsBeingFreed());
      }
    }
    COLLECTIONS_CHECK(Foreign->Count() == 0);
    for (const TCollectionItem* item : GLive) {
      COLLECTIONS_CHECK(listed.contains(item) == (item->GetCollection() != nullptr));
      COLLECTIONS_CHECK(listed.contains(item) == GTold.contains(item));
    }
  }
};

void TFuzzCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  COLLECTIONS_CHECK(GLive.contains(Item));
  switch (Action) {
    case cnAdded:
      COLLECTIONS_CHECK(!GTold.contains(Item) && Item->GetCollection() == this);
      GTold[Item] = this;
      break;
    case cnExtracting:
      COLLECTIONS_CHECK(GTold.contains(Item) && GTold[Item] == this && Item->GetCollection() == this);
      GTold.erase(Item);
      break;
    default:
      COLLECTIONS_CHECK(GTold.contains(Item) && GTold[Item] == this);
      break;
  }
  Run->React(Item);
}

}  // namespace collections_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace collections_fuzz;
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  TRun run(in);
  run.Foreign = New<TCollection>(TCollectionsFuzzOtherItem::StaticClass());
  for (TWatched<TCollection>& slot : run.Lists) slot = New<TFuzzCollection>(&run);
  for (int steps = 0; steps < 96 && in.remaining_bytes() > 0; ++steps) {
    try {
      run.Step();
    } catch (const EListError&) {
      // An index out of bounds.
    }
    run.Check();
  }
  // Nothing acts any more: the collections free what they hold, the rest is the taker's.
  run.Depth = 2;
  for (TWatched<TCollection>& slot : run.Lists) Free(slot.get());
  while (!GMade.empty()) {
    TCollectionItem* item = GMade.begin()->second;
    COLLECTIONS_CHECK(item->GetCollection() == nullptr);
    Free(item);
  }
  Free(run.Foreign);
  COLLECTIONS_CHECK(GTold.empty() && GLive.empty());
  return 0;
}
