#include "framework/rtl/Watched.h"

#include <algorithm>
#include <vector>

#include "framework/rtl/Finally.h"

namespace quorvel {

namespace {
// Objects whose watchers are being told right now: a handler that watches one of them again
// would be told again, for ever.
thread_local std::vector<const TObject*> GReleasing;
}  // namespace

void TWatchLink::Attach(TObject* AObject) noexcept {
  if (AObject == FTarget) return;
  Detach();
  if (!AObject || std::find(GReleasing.begin(), GReleasing.end(), AObject) != GReleasing.end()) return;
  TWatchLink*& head = AObject->Extras().Watchers;
  FTarget = AObject;
  FNext = head;
  if (FNext) FNext->FPrev = this;
  head = this;
}

void TWatchLink::Detach() noexcept {
  if (!FTarget) return;
  if (FPrev) FPrev->FNext = FNext;
  else FTarget->Extras().Watchers = FNext;
  if (FNext) FNext->FPrev = FPrev;
  FTarget = nullptr;
  FPrev = FNext = nullptr;
}

bool TObject::IsWatched() const noexcept {
  const TExtras* extras = FExtras.load(std::memory_order_acquire);
  return extras && extras->Watchers;
}

void TObject::ReleaseWatchers() noexcept {
  TExtras* extras = FExtras.load(std::memory_order_acquire);
  if (!extras || !extras->Watchers) return;
  GReleasing.push_back(this);
  // Always the current head: a handler may clear, copy or destroy other references to this
  // object (a holder erasing them from a vector, say).
  while (TWatchLink* link = extras->Watchers) {
    link->Detach();
    if (link->FOnFree) {
      // A copy: the handler may destroy its own link (and with it the function).
      TWatchLink::TOnFree handler = link->FOnFree;
      Quietly("watched reference: free handler", [&] { handler(this); });
    }
  }
  GReleasing.erase(std::find(GReleasing.begin(), GReleasing.end(), this));
}

}  // namespace quorvel
