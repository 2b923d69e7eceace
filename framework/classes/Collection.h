#pragma once
// TCollection / TOwnedCollection / TCollectionItem: a list of items of one
// item class that the collection creates and frees. An item freed on its own leaves its
// collection; Delete frees the item once.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Containers.h"

namespace quorvel {

class TCollection;

class TCollectionItem : public TPersistent {
  FW_CLASS(TCollectionItem, TPersistent)

public:
  // The registry's factory creates items as T(collection).
  using TOwnerArg = TCollection*;

  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TCollection* GetCollection() const { return FCollection; }
  // Leaves the current collection and joins Value (at its end). EListError, and nothing
  // changes, when its class is not Value's item class. A handler of its leaving (cnExtracting)
  // may free it or move it itself, and then it does not join Value; one whose free is under
  // way joins no collection.
  virtual void SetCollection(TCollection* Value);
  int GetIndex() const;
  // Moves the item inside its collection (clamped).
  virtual void SetIndex(int Value);
  // Unique within the collection for its lifetime; never reused.
  int GetID() const { return FID; }
  // From the moment its free starts (its watchers are told, then BeforeDestruction) until it is
  // deleted, and while it leaves its collection (cnExtracting is sent): Delete and Clear leave
  // such an item to the free or move under way.
  bool IsBeingFreed() const;
  virtual std::string GetDisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const std::string& Value) { Changed(false); }

  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override;

protected:
  // Tells the collection that this item (or, with AllItems, every item) changed.
  void Changed(bool AllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
  // Its free has started (Free runs for it, or BeforeDestruction ran).
  bool FreeUnderWay() const;

  bool FAnnounced = false;  // cnAdded was sent (after construction)
  bool FDestroying = false;  // BeforeDestruction ran
  // The collection sending cnExtracting for it (its own, until a handler moves it on); only
  // compared, and set only while that collection's RemoveItem runs.
  TCollection* FLeaving = nullptr;
  bool FAddedLater = false;  // made by Add, which tells of it once it is whole
  unsigned FJoins = 0;  // times it joined a collection: a leaving sees it came back
  // Its slot in its collection's list plus the collection's shift (see TCollection::IndexOf):
  // right unless items ahead of it moved since.
  mutable size_t FSlotKey = 0;
};

// A collection's items in order: a view into its list, valid until the list changes. It reads
// as a vector would (copied into one, compared with one).
class TCollectionItemList : public std::span<TCollectionItem* const> {
public:
  using std::span<TCollectionItem* const>::span;
  operator std::vector<TCollectionItem*>() const { return {begin(), end()}; }
  friend bool operator==(const TCollectionItemList& A, const std::vector<TCollectionItem*>& B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end());
  }
};

class TCollection : public TPersistent {
  FW_CLASS(TCollection, TPersistent)

public:
  // ItemClass: the metaclass of the items (TCollectionItem or a descendant).
  explicit TCollection(const TClass* ItemClass = TCollectionItem::StaticClass());
  ~TCollection() override;

  void BeforeDestruction() override;
  void Assign(TPersistent* Source) override;

  const TClass* GetItemClass() const { return FItemClass; }
  int GetCount() const { return static_cast<int>(FItems.size() - FHead); }
  int Count() const { return GetCount(); }
  // EListError "List index out of bounds (%d)" for a bad index.
  TCollectionItem* GetItem(int Index) const;
  // Copies Value into the item at Index (Assign).
  void SetItem(int Index, TCollectionItem* Value);
  template <class T>
  T* Items(int Index) const {
    return GetItem(Index)->As<T>();
  }
  TCollectionItemList ItemList() const { return {FItems.data() + FHead, FItems.size() - FHead}; }

  // The new item, told of (cnAdded) once it is made; null when a handler of that freed it.
  TCollectionItem* Add();
  // As Add, for an item that Make constructs (with this collection) and makes whole: what
  // New<T>(collection) calls.
  TCollectionItem* AddMade(TCollectionItem* (*Make)(TCollection* Collection));
  template <class T>
  T* AddItem() {
    return ::quorvel::As<T>(Add());
  }
  // Index is clamped to 0..Count. Null as for Add.
  TCollectionItem* Insert(int Index);
  // Sends cnDeleting, then frees the item (which leaves the collection with cnExtracting). An
  // item whose free is under way (a handler of that free deletes it again) is left to it, and
  // so is one that a handler of cnDeleting freed or took out.
  void Delete(int Index);
  // Frees every item but those whose free is under way.
  void Clear();
  // Clear, and IDs start again at 0.
  void ClearAndResetID();
  TCollectionItem* FindItemID(int ID) const;
  // Swaps two items; no notification.
  void Exchange(int Index1, int Index2);

  // Changes inside the bracket call Update once, at the last EndUpdate.
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount; }

  std::string GetNamePath() const override;
  // Slots of every collection's list that a change moved or that a look-up walked (for tests
  // of how the work grows).
  static uint64_t SlotVisits();
  // The name of the property that holds the collection, for GetNamePath (set by owners).
  void SetPropName(std::string Value) { FPropName = std::move(Value); }

protected:
  // Item is the item that changed, or null when the whole collection did.
  virtual void Update(TCollectionItem* Item) {}
  // Called for cnAdded (after construction), cnDeleting (Delete) and cnExtracting (an item
  // leaving).
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action) {}
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item, int Index);
  void RemoveItem(TCollectionItem* Item);
  void Moved(TCollectionItem* Item, int NewIndex);
  // Item's index, or GetCount() when it is not listed.
  size_t IndexOf(const TCollectionItem* Item) const;
  // Takes the item at Index out of the list (no notification).
  void RemoveAt(size_t Index);
  // After a change of the list: drops the dead slots at its front once they are many.
  void Compact();
  // Free slots before the first item, for items that go to the front.
  void MakeRoomAtFront();
  // Sends cnAdded for an item that joined, then Changed.
  void Announce(TCollectionItem* Item);

  const TClass* FItemClass;
  // The items from FHead on; the slots before it are those of items that left at the front,
  // dropped in one move once they outnumber the items (a removal at the front moves nothing).
  std::vector<TCollectionItem*> FItems;
  size_t FHead = 0;
  // An item's key is its slot plus FShift, which grows by the slots a compaction drops, so
  // the keys stay right through it.
  size_t FShift = 0;
  // The items in the slots below this have right keys; a change that moves items lowers it,
  // and a look-up of an item whose key is stale walks on from it, putting keys right.
  mutable size_t FKnownBelow = 0;
  int FUpdateCount = 0;
  int FNextID = 0;
  bool FAdding = false;  // Add is making an item: its first constructed item is the one
  std::string FPropName;
};

// New<T>(collection) for an item class: the item joins as Add makes it, and its collection is
// told of it (cnAdded) once it is whole. Null when a handler of that freed it (or the
// collection with it): never a freed item.
template <class T, class C>
  requires std::derived_from<T, TCollectionItem> && std::constructible_from<T, TCollection*> &&
           std::convertible_to<C, TCollection*>
T* New(C&& ACollection) {
  TCollection* collection = ACollection;
  if (!collection) return Construct<T>(collection);
  return static_cast<T*>(collection->AddMade(
      [](TCollection* Collection) -> TCollectionItem* { return Construct<T>(Collection); }));
}

class TOwnedCollection : public TCollection {
  FW_CLASS(TOwnedCollection, TCollection)

public:
  TOwnedCollection(TPersistent* AOwner, const TClass* ItemClass);
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace quorvel
