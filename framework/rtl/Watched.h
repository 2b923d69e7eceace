#pragma once
// TWatched<T>: a pointer to an object that someone else frees. It clears itself when the object
// is freed, and tells its holder when the holder asked (OnFree), wherever the two live: in the
// same owner tree or not, components or plain objects (definitions), across owner moves.
//
//   TWatched<TQuorvelLight> FLight;          // a field: assign a pointer, read it as one
//   FLight = light;                          // watches light; nullptr stops watching
//   if (FLight) FLight->...;                 // null once light is freed
//   FLight.OnFree([this](TObject*) { ... }); // the holder's own clean-up after the clear
//
// The watch lives in the watched object (an intrusive list), so it costs no search and no
// notification of anything else: freeing n watched objects is linear in n. A copy watches the
// same object without the handler (a handler belongs to its holder). The handler runs after the
// reference is cleared and receives the freed object for identity only: it may be part-way
// through its teardown. Holders and the frees of what they watch run on one thread.
#include <cstddef>
#include <functional>
#include <utility>

#include "framework/rtl/Object.h"

namespace quorvel {

class TWatchLink {
public:
  using TOnFree = std::function<void(TObject* AObject)>;

  TWatchLink(const TWatchLink&) = delete;
  TWatchLink& operator=(const TWatchLink&) = delete;

  // Runs after the watched object's free has cleared the reference.
  void OnFree(TOnFree AHandler) { FOnFree = std::move(AHandler); }

protected:
  TWatchLink() noexcept = default;
  ~TWatchLink() { Detach(); }

  // Watches AObject (null: nothing) instead of what was watched. An object whose watchers are
  // being told of its free is not watched again: the reference stays null.
  void Attach(TObject* AObject) noexcept;
  void Detach() noexcept;
  TObject* Target() const noexcept { return FTarget; }

private:
  friend class TObject;
  TObject* FTarget = nullptr;
  TWatchLink* FPrev = nullptr;
  TWatchLink* FNext = nullptr;
  TOnFree FOnFree;
};

template <class T>
class TWatched final : public TWatchLink {
public:
  TWatched() noexcept = default;
  TWatched(std::nullptr_t) noexcept {}
  TWatched(T* AObject) noexcept { Set(AObject); }
  TWatched(const TWatched& AOther) noexcept : TWatchLink() { Set(AOther.get()); }
  TWatched(TWatched&& AOther) noexcept : TWatchLink() { Set(AOther.get()); }
  TWatched& operator=(const TWatched& AOther) noexcept {
    if (this != &AOther) Set(AOther.get());
    return *this;
  }
  TWatched& operator=(T* AObject) noexcept {
    Set(AObject);
    return *this;
  }
  TWatched& operator=(std::nullptr_t) noexcept {
    Set(nullptr);
    return *this;
  }

  // Only the pointer is kept beside the link so that a field's type may stay incomplete in
  // its header: converting to TObject* needs the whole class, reading does not.
  T* get() const noexcept { return Target() ? FObject : nullptr; }
  operator T*() const noexcept { return get(); }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }

private:
  void Set(T* AObject) noexcept {
    Attach(AObject);
    FObject = Target() ? AObject : nullptr;
  }
  T* FObject = nullptr;
};

}  // namespace quorvel
