/*
 * Dispatches messages to listeners registered per exact message class. Each class keeps shared
 * entries in subscription order. Because ids only rise, that order is sorted by id, so Unsubscribe
 * finds an entry by binary search. Unsubscribe only flags the entry and compacts later.
 * SendMessage copies the list under the lock and calls listeners without it, checking each flag
 * just before the call, so a listener can subscribe or unsubscribe without deadlock.
 */
#include "framework/classes/Messages.h"

#include <algorithm>

#include "framework/rtl/Finally.h"

namespace quorvel {

TMessageManager& TMessageManager::DefaultManager() {
  static TMessageManager manager;
  return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index MessageClass, TMessageListener Listener) {
  std::lock_guard lock(FLock);
  // Ids rise across every class, which keeps each class's list sorted for the lower_bound in
  // Unsubscribe.
  const int id = FNextId++;
  TClassListeners& listeners = FListeners[MessageClass];
  listeners.Entries.push_back(std::make_shared<TEntry>(TEntry{id, std::move(Listener)}));
  ++listeners.Live;
  return id;
}

void TMessageManager::Unsubscribe(std::type_index MessageClass, int Id) {
  std::lock_guard lock(FLock);
  auto it = FListeners.find(MessageClass);
  if (it == FListeners.end()) return;
  TClassListeners& listeners = it->second;
  TEntryList& list = listeners.Entries;
  const auto entry =
      std::lower_bound(list.begin(), list.end(), Id, [](const std::shared_ptr<TEntry>& e, int id) { return e->Id < id; });
  if (entry == list.end() || (*entry)->Id != Id || (*entry)->Removed) return;
  // A delivery in progress holds its own copy of the list; the flag stops it there.
  (*entry)->Removed = true;
  --listeners.Live;
  // Example: with 10 entries and Live falling to 5, 10 >= 10, so the 5 flagged entries are erased.
  // A snapshot still holding one keeps it alive through its shared_ptr.
  if (list.size() >= 2 * listeners.Live) std::erase_if(list, [](const std::shared_ptr<TEntry>& e) { return e->Removed; });
}

void TMessageManager::SendMessage(TObject* Sender, TMessage* AMessage, bool ADispose) {
  if (!AMessage) return;
  // A message's teardown has nothing to report to the sender: a failure is only logged.
  auto dispose = Finally([&] {
    // Runs also when a listener throws.
    if (ADispose) FreeQuietly(AMessage, "SendMessage: message");
  });
  SendMessage(Sender, *AMessage);
}

void TMessageManager::SendMessage(TObject* Sender, const TMessage& AMessage) {
  TEntryList snapshot;
  {
    std::lock_guard lock(FLock);
    // typeid gives the message's dynamic class, so only that exact class's listeners are reached,
    // not those of a base class.
    auto it = FListeners.find(std::type_index(typeid(AMessage)));
    if (it == FListeners.end()) return;
    // Copies the pointers: entries added during delivery are not in the copy, and a listener runs
    // with FLock free.
    snapshot = it->second.Entries;
  }
  for (const auto& entry : snapshot) {
    bool removed;
    {
      // Read under the lock because Unsubscribe may set the flag from a listener or from another
      // thread.
      std::lock_guard lock(FLock);
      removed = entry->Removed;
    }
    if (!removed && entry->Listener) entry->Listener(Sender, AMessage);
  }
}

int TMessageManager::ListenerCount(std::type_index MessageClass) const {
  std::lock_guard lock(FLock);
  auto it = FListeners.find(MessageClass);
  return it == FListeners.end() ? 0 : static_cast<int>(it->second.Live);
}

}  // namespace quorvel
