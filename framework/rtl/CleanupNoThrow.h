#pragma once
// Cleanup that cannot raise, for paths run per object per frame. Finally counts the
// exceptions in flight when made and when run (two calls into the runtime each) so that a
// raising action is logged while unwinding; an action that never raises needs neither.
//
//   auto spend = CleanupNoThrow([&]() noexcept { ctx->UnsetInstances(); });
#include <type_traits>
#include <utility>

namespace quorvel {

template <class F>
class TCleanupNoThrow {
  static_assert(std::is_nothrow_invocable_v<F&>, "the action must be noexcept: use Finally otherwise");

public:
  explicit TCleanupNoThrow(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : FAction(std::move(f)) {}
  TCleanupNoThrow(const TCleanupNoThrow&) = delete;
  TCleanupNoThrow& operator=(const TCleanupNoThrow&) = delete;
  ~TCleanupNoThrow() { FAction(); }

private:
  F FAction;
};

template <class F>
[[nodiscard]] TCleanupNoThrow<F> CleanupNoThrow(F f) {
  return TCleanupNoThrow<F>(std::move(f));
}

}  // namespace quorvel
