#pragma once
// TWorkCount: how often the engine did a piece of work that should be rare (a box computed, a
// block uploaded), for the tests that hold it to that. A count is kept only while a TCounting
// lives, so a program that never asks pays one relaxed load per call and writes nothing.
//
//   inline TWorkCount BoxesComputed;          // beside the work, in its own header
//   BoxesComputed.Add();                      // where the work is done
//   TCounting counting;                       // a test: counts start from zero
//   EXPECT_EQ(BoxesComputed.Value(), 0);
#include <atomic>
#include <cstdint>

namespace quorvel {

namespace detail {
inline std::atomic<int32_t> GCountingScopes{0};
inline std::atomic<uint32_t> GCountingEpoch{0};
}  // namespace detail

class TWorkCount {
public:
  constexpr TWorkCount() noexcept = default;
  TWorkCount(const TWorkCount&) = delete;
  TWorkCount& operator=(const TWorkCount&) = delete;

  void Add(int64_t AAmount = 1) noexcept {
    if (!Active()) return;
    Catch();
    FValue.fetch_add(AAmount, std::memory_order_relaxed);
  }
  // Whether a count is kept now: work that only measures itself for the count asks first.
  static bool Active() noexcept { return detail::GCountingScopes.load(std::memory_order_relaxed) != 0; }
  // The count since the current (or the last) outermost TCounting began; 0 before any.
  int64_t Value() const noexcept {
    const_cast<TWorkCount*>(this)->Catch();
    return FValue.load(std::memory_order_relaxed);
  }

private:
  // A count left from an earlier counting starts again from zero.
  void Catch() noexcept {
    const uint32_t epoch = detail::GCountingEpoch.load(std::memory_order_relaxed);
    if (FEpoch.load(std::memory_order_relaxed) != epoch) {
      FValue.store(0, std::memory_order_relaxed);
      FEpoch.store(epoch, std::memory_order_relaxed);
    }
  }

  std::atomic<int64_t> FValue{0};
  std::atomic<uint32_t> FEpoch{0};
};

// While one lives, every TWorkCount counts, from zero at the start of the outermost one.
class TCounting {
public:
  TCounting() noexcept {
    if (detail::GCountingScopes.fetch_add(1, std::memory_order_relaxed) == 0)
      detail::GCountingEpoch.fetch_add(1, std::memory_order_relaxed);
  }
  ~TCounting() { detail::GCountingScopes.fetch_sub(1, std::memory_order_relaxed); }
  TCounting(const TCounting&) = delete;
  TCounting& operator=(const TCounting&) = delete;
};

}  // namespace quorvel
