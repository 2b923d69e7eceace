#include "framework/classes/Collection.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

FW_CLASS_IMPL(TCollectionItem, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TCollectionItem)
FW_CLASS_IMPL(TCollection, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TCollection)
FW_CLASS_IMPL(TOwnedCollection, "Fw.Classes")
FW_CLASS_NO_MEMBERS(TOwnedCollection)

namespace {
[[noreturn]] void RaiseIndex(int index) { throw EListError(Format("List index out of bounds (%d)", {index})); }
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
  auto& items = FCollection->FItems;
  if (const size_t at = FCollection->IndexOf(this); at < items.size()) items.erase(items.begin() + std::ptrdiff_t(at));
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
  return at == FCollection->FItems.size() ? -1 : static_cast<int>(at);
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
  while (!FItems.empty()) {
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
  FItems.insert(FItems.begin() + Index, Item);
  Item->FIndexHint = size_t(Index);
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
  // An item is listed once; those ahead of it move up one (a memmove for an item at the front).
  if (const size_t at = IndexOf(Item); at < FItems.size()) FItems.erase(FItems.begin() + std::ptrdiff_t(at));
  Item->FCollection = nullptr;
  Item->FAnnounced = false;
  Changed();
}

void TCollection::Moved(TCollectionItem* Item, int NewIndex) {
  const int current = Item->GetIndex();
  if (current < 0) return;
  NewIndex = std::clamp(NewIndex, 0, GetCount() - 1);
  if (NewIndex == current) return;
  FItems.erase(FItems.begin() + current);
  FItems.insert(FItems.begin() + NewIndex, Item);
  Item->FIndexHint = size_t(NewIndex);
  Item->Changed(true);
}

size_t TCollection::IndexOf(const TCollectionItem* Item) const {
  const size_t hint = Item->FIndexHint, n = FItems.size();
  size_t at = n;
  if (hint < n && FItems[hint] == Item) at = hint;
  else if (hint > 0 && hint - 1 < n && FItems[hint - 1] == Item) at = hint - 1;
  else if (n > 0 && FItems[n - 1] == Item) at = n - 1;
  else at = size_t(std::find(FItems.begin(), FItems.end(), Item) - FItems.begin());
  if (at < n) Item->FIndexHint = at;
  return at;
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseIndex(Index);
  return FItems[static_cast<size_t>(Index)];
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
  if (FItems.empty()) return;
  // A handler of an item's free may free this collection (whose own free clears the rest).
  const TWatched<TCollection> self(this);
  BeginUpdate();
  std::exception_ptr error;
  while (self) {
    // The last item, passing over those whose free is under way (this runs inside it).
    auto next = std::find_if(FItems.rbegin(), FItems.rend(), [](TCollectionItem* i) { return !i->IsBeingFreed(); });
    if (next == FItems.rend()) break;
    TCollectionItem* item = *next;
    const size_t at = size_t(FItems.rend() - next) - 1;
    try {
      Free(item);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    // Free always deletes and the item leaves the list; this only guards the loop.
    if (self && at < FItems.size() && FItems[at] == item) FItems.erase(FItems.begin() + std::ptrdiff_t(at));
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
  for (TCollectionItem* item : FItems)
    if (item->FID == ID) return item;
  return nullptr;
}

void TCollection::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= GetCount()) RaiseIndex(Index1);
  if (Index2 < 0 || Index2 >= GetCount()) RaiseIndex(Index2);
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  FItems[static_cast<size_t>(Index1)]->FIndexHint = static_cast<size_t>(Index1);
  FItems[static_cast<size_t>(Index2)]->FIndexHint = static_cast<size_t>(Index2);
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
  for (size_t i = 0; self && from && i < source->FItems.size(); ++i) {
    const TWatched<TCollectionItem> original(source->FItems[i]);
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
