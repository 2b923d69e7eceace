#pragma once
// TWatchedEntries<T>: keeps a list that does not own its items free of freed ones. Whatever
// enters the list (Add, Insert, SetItem) is watched; an item freed while listed leaves it, every
// occurrence, however it was freed. The holder keeps it beside the list and attaches it once.
#include <list>

#include "framework/rtl/Containers.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

template <class T>
class TWatchedEntries {
public:
  TWatchedEntries() = default;
  TWatchedEntries(const TWatchedEntries&) = delete;
  TWatchedEntries& operator=(const TWatchedEntries&) = delete;
  // The holder frees the list in its destructor's body, before its members go (or detaches).
  ~TWatchedEntries() = default;

  // AList must not own its items; it holds nothing yet or its items are watched from now on.
  void Attach(TObjectList<T>* AList) {
    FList = AList;
    for (T* item : *AList) Watch(item);
    AList->OnNotify = [this](TObject*, T* const& AItem, TCollectionNotification AAction) {
      if (!AItem) return;
      if (AAction == cnAdded)
        Watch(AItem);
      else if (!FList->Contains(AItem))
        Unwatch(AItem);
    };
  }

  // For a list that outlives this: nothing is watched nor called back any more.
  void Detach() {
    if (FList) FList->OnNotify = nullptr;
    FList = nullptr;
    FWatches.clear();
  }

private:
  void Watch(T* AItem) {
    for (const TWatched<T>& w : FWatches)
      if (w.get() == AItem) return;
    auto at = FWatches.emplace(FWatches.end());
    at->OnFree([this, at, AItem](TObject*) {
      if (FList)
        while (FList->Remove(AItem) >= 0) {
        }
      FWatches.erase(at);
    });
    *at = AItem;
  }
  void Unwatch(const T* AItem) {
    for (auto at = FWatches.begin(); at != FWatches.end(); ++at)
      if (at->get() == AItem) {
        FWatches.erase(at);
        return;
      }
  }

  // The holder's: its free unwatches every entry (Clear), so no handler reaches it after.
  TObjectList<T>* FList = nullptr;
  std::list<TWatched<T>> FWatches;
};

}  // namespace quorvel
