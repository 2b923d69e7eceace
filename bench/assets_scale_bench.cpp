// A package of N assets, N = 1,000 / 4,000 / 16,000, in one group: added by name, then removed
// by clearing the group; imported from small streams into the package's archive (in memory),
// then cleared with their archive entries (250 / 1,000 / 4,000: each import commits the archive,
// whose directory is written anew, so it grows with the entries as minizip's appends do). Each
// should grow about x4 for x4 assets. The peer is
// a plain loop that makes as many heap objects of an asset's size, each named and held under its
// id in a hash map, and frees them again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {
namespace {

constexpr int32_t MiscGroup = 4;

struct TPackage {
  TOwned<TQuorvelAssetsManager> Manager{New<TQuorvelAssetsManager>(nullptr)};
  TQuorvelAssetsPackage* Package = Manager->AddEmptyPackage("bench");
  TQuorvelAssetsGroup* Group = Package->GetGroup(MiscGroup);
};

std::string Name(int64_t i) { return "file" + std::to_string(i) + ".txt"; }

void BM_AssetsAddAndClear(benchmark::State& state) {
  TPackage package;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) package.Group->AddEmptyAsset(Name(i), true);
    package.Group->Clear(false);
  }
}

// The import road: the name is looked up first, the bytes go into the archive.
void BM_AssetsImportAndDelete(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string text(64, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    TPackage package;
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      TBytesStream bytes(TBytes(text.begin(), text.end()));
      package.Package->GetAssetFromStream(MiscGroup, Name(i), &bytes);
    }
    package.Group->Clear(true);
    state.PauseTiming();
    package.Manager.reset();
    state.ResumeTiming();
  }
}

// The peer: as many named objects of an asset's size, held in a list and by id, then freed.
void BM_PlainAssets(benchmark::State& state) {
  struct TBlock {
    char Bytes[sizeof(TQuorvelMiscAsset)];
    std::string Name;
  };
  const int64_t n = state.range(0);
  std::vector<TBlock*> list;
  std::unordered_map<int64_t, TBlock*> byId;
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) {
      auto* block = new TBlock;
      block->Name = Name(i);
      list.push_back(block);
      byId.emplace(i, block);
    }
    benchmark::DoNotOptimize(list.data());
    for (; !list.empty(); list.pop_back()) delete list.back();
    byId.clear();
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AssetsAddAndClear)->Apply(Sizes);
BENCHMARK(BM_AssetsImportAndDelete)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainAssets)->Apply(Sizes);

}  // namespace
}  // namespace quorvel
BENCHMARK_MAIN();
