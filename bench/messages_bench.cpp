// Subscriptions to one message class, as thousands of materials make them (each listens for
// a context reset): N = 1,000 / 2,000 / 4,000 / 8,000 listeners subscribed, then unsubscribed
// in the order a form frees them (first made first gone) and in the reverse order. The peer
// subscribes the same listeners and leaves them (the subscribing half of the work). Per
// listener the time should stay flat along the sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/classes/Messages.h"

namespace quorvel {
namespace messages_bench {

class TBenchMessage : public TMessage {};

// Arg 1: 0 subscribes only (the peer), 1 unsubscribes first made first, 2 last made first.
void BM_Unsubscribe(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t order = state.range(1);
  std::vector<int> ids(size_t(n), 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto owned = std::make_unique<TMessageManager>();
    TMessageManager& manager = *owned;
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i)
      ids[size_t(i)] = manager.SubscribeToMessage<TBenchMessage>([](TObject*, const TMessage&) {});
    if (order == 1)
      for (int64_t i = 0; i < n; ++i) manager.Unsubscribe<TBenchMessage>(ids[size_t(i)]);
    else if (order == 2)
      for (int64_t i = n; i-- > 0;) manager.Unsubscribe<TBenchMessage>(ids[size_t(i)]);
    benchmark::DoNotOptimize(manager.ListenerCount(typeid(TBenchMessage)));
    state.PauseTiming();
    owned.reset();
    state.ResumeTiming();
  }
  state.counters["s_per_listener"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace messages_bench
}  // namespace quorvel

BENCHMARK(quorvel::messages_bench::BM_Unsubscribe)
    ->ArgNames({"listeners", "order"})
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
