#include "framework/classes/Collection.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {

FW_CLASS_IMPL(TCollectionItem, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TCollectionItem)
FW_CLASS_IMPL(TCollection, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TCollection)
FW_CLASS_IMPL(TOwnedCollection, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TOwnedCollection)

namespace {
[[noreturn]] void RaiseIndex(int index) { throw EListError(Format("List index out of bounds (%d)", {index})); }

TWorkCount GSlotVisits;

void CountSlots(size_t ACount) { GSlotVisits.Add(int64_t(ACount)); }

// Dead slots at a list's front are dropped once there are at least this many.
constexpr size_t kCompactFrom = 32;
}  // namespace

// ---------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
  // Joins the list now; the collection's virtual Notify waits for AfterConstruction (or Add).
  if (!Collection) return;
  FAddedLater = std::exchange(Collection->FAdding, false);
  Collection->InsertItem(this, Collection->GetCount());
}

TCollectionItem::~TCollectionItem() {
  if (!FCollection) return;
  if (const size_t at = FCollection->IndexOf(this); at < size_t(FCollection->GetCount())) FCollection->RemoveAt(at);
}

void TCollectionItem::AfterConstruction() {
  TPersistent::AfterConstruction();
  if (!FCollection) return;
  if (!ClassType()->InheritsFrom(FCollection->FItemClass))
    throw EListError(Format("A %s cannot be an item of a collection of %s",
                            {ClassName(), FCollection->FItemClass->ClassName()}));
  if (!FAddedLater) FCollection->Announce(this);
}

void TCollectionItem::BeforeDestruction() {
  FDestroying = true;
  TPersistent::BeforeDestruction();
  SetCollection(nullptr);
}

bool TCollectionItem::IsBeingFreed() const {
  return (FLeaving && FLeaving == FCollection) || FreeUnderWay();
}

bool TCollectionItem::FreeUnderWay() const {
  // From the start of its free, not only from this class's part of BeforeDestruction: a
  // descendant's part runs handlers first, which may clear or free the collection.
  return FDestroying || FreeRunning(this);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  // Refused before it leaves: the new collection would hand it out as what it is not.
  if (Value && !ClassType()->InheritsFrom(Value->FItemClass))
    throw EListError(Format("A %s cannot be an item of a collection of %s", {ClassName(), Value->FItemClass->ClassName()}));
  // Its free would leave it listed there: a handler of that free does not move it away.
  if (Value && FreeUnderWay()) return;
  if (FCollection) {
    const TWatched<TCollectionItem> self(this);
    const TWatched<TCollection> into(Value);
    FCollection->RemoveItem(this);
    // A handler of its leaving freed it or put it somewhere itself: that stands. One that
    // freed Value leaves it out, with its taker.
    if (!self || FCollection || (Value && !into)) return;
  }
  if (Value) {
    Value->InsertItem(this, Value->GetCount());
    Value->Announce(this);
  }
}

int TCollectionItem::GetIndex() const {
  if (!FCollection) return -1;
  const size_t at = FCollection->IndexOf(this);
  return at == size_t(FCollection->GetCount()) ? -1 : static_cast<int>(at);
}

void TCollectionItem::SetIndex(int Value) {
  if (FCollection) FCollection->Moved(this, Value);
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  return Format("%s[%d]", {FCollection->GetNamePath(), GetIndex()});
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(const TClass* ItemClass) : FItemClass(ItemClass ? ItemClass : TCollectionItem::StaticClass()) {}

TCollection::~TCollection() {
  // Only items left when the collection was deleted without Free: no virtual hooks now.
  while (FItems.size() > FHead) {
    TCollectionItem* item = FItems.back();
    FItems.pop_back();
    item->FCollection = nullptr;
    FreeQuietly(item, "TCollection destructor: item");
  }
}

void TCollection::BeforeDestruction() {
  TPersistent::BeforeDestruction();
  // No Update calls while the items go.
  FUpdateCount = 1;
  Clear();
}

void TCollection::InsertItem(TCollectionItem* Item, int Index) {
  Index = std::clamp(Index, 0, GetCount());
  const size_t n = FItems.size();
  size_t slot;
  if (Index == 0 && FHead > 0) {
    slot = --FHead;  // a slot left by an item at the front takes it
    FItems[slot] = Item;
  } else if (size_t(Index) == n - FHead) {
    slot = n;
    FItems.push_back(Item);
    if (FKnownBelow == n) FKnownBelow = n + 1;
  } else {
    slot = FHead + size_t(Index);
    FItems.insert(FItems.begin() + std::ptrdiff_t(slot), Item);
    CountSlots(n - slot);
    FKnownBelow = std::min(FKnownBelow, slot);
  }
  Item->FSlotKey = slot + FShift;
  Item->FCollection = this;
  Item->FID = FNextID++;
  ++Item->FJoins;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Told once: a handler that frees or moves the leaving item leaves it through here again.
  if (Item->FAnnounced && Item->FLeaving != this) {
    const TWatched<TCollectionItem> item(Item);
    const TWatched<TCollection> self(this);
    // Moved on by a handler of its leaving from another one, it may leave this one too.
    TCollection* const outer = std::exchange(Item->FLeaving, this);
    const unsigned joins = Item->FJoins;
    {
      auto restore = Finally([&] {
        if (item) item->FLeaving = outer;
      });
      Notify(Item, cnExtracting);
    }
    // Freed (with this collection, maybe), or taken out or moved by the handler: it has left.
    // One that handlers moved away and back was told it arrived again: it stays.
    if (!item || !self || Item->FCollection != this || Item->FJoins != joins) return;
  }
  // An item is listed once; those behind it move up one, but for an item at the front.
  if (const size_t at = IndexOf(Item); at < size_t(GetCount())) RemoveAt(at);
  Item->FCollection = nullptr;
  Item->FAnnounced = false;
  Changed();
}

void TCollection::Moved(TCollectionItem* Item, int NewIndex) {
  const int current = Item->GetIndex();
  if (current < 0) return;
  NewIndex = std::clamp(NewIndex, 0, GetCount() - 1);
  if (NewIndex == current) return;
  // The last item to the front (Insert(0)) takes a free slot there, made room for a batch at a
  // time: filling a collection from the front moved every item per insert.
  if (NewIndex == 0 && size_t(current) + 1 == size_t(GetCount())) {
    if (FHead == 0) MakeRoomAtFront();
    FItems.pop_back();
    FItems[--FHead] = Item;
    CountSlots(1);
    FKnownBelow = std::min(FKnownBelow, FItems.size());
    Item->FSlotKey = FHead + FShift;
    Item->Changed(true);
    return;
  }
  const auto from = FItems.begin() + std::ptrdiff_t(FHead + size_t(current));
  const auto to = FItems.begin() + std::ptrdiff_t(FHead + size_t(NewIndex));
  if (NewIndex < current) std::rotate(to, from, from + 1);
  else std::rotate(from, from + 1, to + 1);
  CountSlots(size_t(std::abs(NewIndex - current)) + 1);
  FKnownBelow = std::min(FKnownBelow, FHead + size_t(std::min(current, NewIndex)));
  Item->FSlotKey = FHead + size_t(NewIndex) + FShift;
  Item->Changed(true);
}

void TCollection::RemoveAt(size_t Index) {
  const size_t slot = FHead + Index, n = FItems.size();
  if (slot == FHead) {
    FItems[slot] = nullptr;
    FKnownBelow = std::max(FKnownBelow, ++FHead);
  } else if (slot + 1 == n) {
    FItems.pop_back();
    FKnownBelow = std::min(FKnownBelow, n - 1);
  } else {
    FItems.erase(FItems.begin() + std::ptrdiff_t(slot));
    CountSlots(n - slot - 1);
    FKnownBelow = std::min(FKnownBelow, slot);
  }
  Compact();
}

void TCollection::Compact() {
  if (FHead == FItems.size()) {
    // Empty: the keys of items gone need not stay right.
    FShift += FHead;
    FItems.clear();
    FHead = FKnownBelow = 0;
    return;
  }
  if (FHead < kCompactFrom || FHead * 2 < FItems.size()) return;
  CountSlots(FItems.size() - FHead);
  FItems.erase(FItems.begin(), FItems.begin() + std::ptrdiff_t(FHead));
  FShift += FHead;
  FKnownBelow -= FHead;
  FHead = 0;
}

void TCollection::MakeRoomAtFront() {
  // Fewer free slots than items, so that a removal does not drop them again at once.
  const size_t room = std::max(kCompactFrom, size_t(GetCount()) / 2 + 1);
  CountSlots(FItems.size() - FHead);
  FItems.insert(FItems.begin(), room, nullptr);
  FHead += room;
  // The items moved up by room slots: their keys hold with the shift lowered as much.
  FShift -= room;
  FKnownBelow += room;
}

uint64_t TCollection::SlotVisits() { return uint64_t(GSlotVisits.Value()); }

size_t TCollection::IndexOf(const TCollectionItem* Item) const {
  const size_t n = FItems.size();
  // A stale or foreign key points (unsigned, maybe wrapped) at a slot that does not hold it.
  if (const size_t slot = Item->FSlotKey - FShift; slot >= FHead && slot < n && FItems[slot] == Item) return slot - FHead;
  // Its key is stale, so it lies at or behind the first slot that may be: the walk puts right
  // every key it passes, once per change that moved them.
  for (size_t slot = std::max(FKnownBelow, FHead); slot < n; ++slot) {
    CountSlots(1);
    FItems[slot]->FSlotKey = slot + FShift;
    FKnownBelow = slot + 1;
    if (FItems[slot] == Item) return slot - FHead;
  }
  return n - FHead;
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseIndex(Index);
  return FItems[FHead + static_cast<size_t>(Index)];
}

void TCollection::SetItem(int Index, TCollectionItem* Value) { GetItem(Index)->Assign(Value); }

TCollectionItem* TCollection::Add() {
  return AddMade([](TCollection* Collection) { return Collection->FItemClass->CreateAs<TCollectionItem>(Collection); });
}

TCollectionItem* TCollection::AddMade(TCollectionItem* (*Make)(TCollection* Collection)) {
  // Told of only once it is whole, here: a handler may free it, and the maker of an object
  // freed inside its own construction would hand it out freed.
  FAdding = true;
  TCollectionItem* item;
  {
    auto reset = Finally([&] { FAdding = false; });
    item = Make(this);
  }
  item->FAddedLater = false;
  const TWatched<TCollectionItem> alive(item);
  // Unless its own construction put it elsewhere, where it was told of.
  if (item->FCollection == this && !item->FAnnounced) Announce(item);
  return alive.get();
}

void TCollection::Announce(TCollectionItem* Item) {
  Item->FAnnounced = true;
  const TWatched<TCollection> self(this);
  Notify(Item, cnAdded);
  if (self) Changed();
}

TCollectionItem* TCollection::Insert(int Index) {
  TCollectionItem* item = Add();
  // Unless a handler of its adding put it somewhere else.
  if (item && item->FCollection == this) item->SetIndex(Index);
  return item;
}

void TCollection::Delete(int Index) {
  TCollectionItem* item = GetItem(Index);
  if (item->IsBeingFreed()) return;
  const TWatched<TCollectionItem> alive(item);
  Notify(item, cnDeleting);
  // A handler freed it already, or took it out to keep it.
  if (!alive || item->FCollection != this || item->IsBeingFreed()) return;
  Free(item);
}

void TCollection::Clear() {
  if (GetCount() == 0) return;
  // A handler of an item's free may free this collection (whose own free clears the rest).
  const TWatched<TCollection> self(this);
  BeginUpdate();
  std::exception_ptr error;
  while (self) {
    // The last item, passing over those whose free is under way (this runs inside it).
    const TCollectionItemList items = ItemList();
    auto next = std::find_if(items.rbegin(), items.rend(), [](TCollectionItem* i) { return !i->IsBeingFreed(); });
    if (next == items.rend()) break;
    TCollectionItem* item = *next;
    const size_t at = size_t(items.rend() - next) - 1;
    try {
      Free(item);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    // Free always deletes and the item leaves the list; this only guards the loop.
    if (self && at < size_t(GetCount()) && GetItem(int(at)) == item) RemoveAt(at);
  }
  if (self) EndUpdate();
  if (error) std::rethrow_exception(error);
}

void TCollection::ClearAndResetID() {
  // A handler of an item's leaving may free the collection.
  const TWatched<TCollection> self(this);
  Clear();
  if (self) FNextID = 0;
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : ItemList())
    if (item->FID == ID) return item;
  return nullptr;
}

void TCollection::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= GetCount()) RaiseIndex(Index1);
  if (Index2 < 0 || Index2 >= GetCount()) RaiseIndex(Index2);
  const size_t slot1 = FHead + static_cast<size_t>(Index1), slot2 = FHead + static_cast<size_t>(Index2);
  std::swap(FItems[slot1], FItems[slot2]);
  FItems[slot1]->FSlotKey = slot1 + FShift;
  FItems[slot2]->FSlotKey = slot2 + FShift;
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (!source) {
    TPersistent::Assign(Source);
    return;
  }
  if (source == this) return;
  // Handlers of the leavings and of the copies' adding may change or free either collection,
  // an original or the copy.
  const TWatched<TCollection> self(this), from(source);
  BeginUpdate();
  auto end = Finally([&] {
    if (self) EndUpdate();
  });
  Clear();
  for (int i = 0; self && from && i < source->GetCount(); ++i) {
    const TWatched<TCollectionItem> original(source->GetItem(i));
    TCollectionItem* copy = Add();
    if (copy && original) copy->Assign(original);
  }
}

std::string TCollection::GetNamePath() const {
  const TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  const std::string ownerPath = owner->GetNamePath();
  if (ownerPath.empty() || FPropName.empty()) return ClassName();
  return ownerPath + "." + FPropName;
}

// ---------------------------------------------------------------------------------------
// TOwnedCollection

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, const TClass* ItemClass)
    : TCollection(ItemClass), FOwner(AOwner) {}

}  // namespace quorvel
