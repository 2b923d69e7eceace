// Freeing a tree of components: flat (one owner and parent of n) and nested (each owns and
// parents four), each component watching another through a watched reference and every
// eighth linked by a free notification, as scene objects refer to each other. The peer is a
// plain loop that deletes as many heap objects of the same size, in the same order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/classes/FwObject.h"
#include "framework/rtl/Watched.h"

namespace {

using namespace quorvel;

class TPart : public TFwObject {
public:
  explicit TPart(TComponent* AOwner) : TFwObject(AOwner) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Every insertion is told to the whole owner tree, so building the flat tree would cost
    // the square of its size; only the free is measured.
    if (Operation == opInsert) return;
    TFwObject::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == Linked) Linked = nullptr;
  }
  TWatched<TComponent> Watched;
  TComponent* Linked = nullptr;
};

TPart* MakePart(TComponent* AOwner) {
  TPart* p = New<TPart>(AOwner);
  if (auto* parent = dynamic_cast<TFwObject*>(AOwner)) p->SetParent(parent);
  return p;
}

// n parts below one root; each watches the part made before it.
TPart* BuildTree(int64_t n, bool nested) {
  TPart* root = MakePart(nullptr);
  std::vector<TPart*> made{root};
  made.reserve(static_cast<size_t>(n) + 1);
  for (int64_t i = 0; i < n; ++i) {
    TComponent* owner = nested ? made[static_cast<size_t>(i) / 4] : root;
    TPart* p = MakePart(owner);
    p->Watched = made.back();
    if (i % 8 == 0) {
      p->Linked = made[static_cast<size_t>(i) / 2];
      p->Linked->FreeNotification(p);
    }
    made.push_back(p);
  }
  return root;
}

void BM_FreeComponents(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool nested = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    TPart* root = BuildTree(n, nested);
    state.ResumeTiming();
    Free(root);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(nested ? "nested" : "flat");
}

// The peer: as many objects of the same size deleted one by one.
void BM_PlainLoopFree(benchmark::State& state) {
  const int64_t n = state.range(0);
  struct TBlock {
    alignas(16) unsigned char Bytes[sizeof(TPart)];
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<TBlock>> blocks;
    blocks.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) blocks.push_back(std::make_unique<TBlock>());
    state.ResumeTiming();
    while (!blocks.empty()) blocks.pop_back();
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_FreeComponents)->ArgsProduct({{10000, 40000, 160000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopFree)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
