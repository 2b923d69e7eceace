// A package of N assets, N = 1,000 / 4,000 / 16,000, in one group: added by name, then removed
// by clearing the group; imported from small streams into the package's archive (in memory),
// then cleared with their archive entries (250 / 1,000 / 4,000; the memory archive lets the
// changes wait and writes its directory as the archive doubles); the same inside one session
// of the archive; and into a package file on disk, each import written and synced (125 / 500 /
// 2,000: its directory is written anew per import, so that road grows with the entries as
// minizip's appends do), and inside one session, written once. Each should grow about x4 for
// x4 assets but the file road that commits per import. The peer is a plain loop that makes as
// many heap objects of an asset's size, each named and held under its id in a hash map, and
// frees them again.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsArchives.h"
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

// The same imports inside one session of the package's archive, then the clear.
void BM_AssetsImportInSession(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string text(64, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    TPackage package;
    state.ResumeTiming();
    InUpdateSession(package.Package->GetArchive(), [&] {
      for (int64_t i = 0; i < n; ++i) {
        TBytesStream bytes(TBytes(text.begin(), text.end()));
        package.Package->GetAssetFromStream(MiscGroup, Name(i), &bytes);
      }
    });
    package.Group->Clear(true);
    state.PauseTiming();
    package.Manager.reset();
    state.ResumeTiming();
  }
}

// The package file road: N small imports into a package file, each written and synced.
void BM_AssetsImportToFile(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-assets-scale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int64_t n = state.range(0);
  const std::string text(64, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "package.zip");
    TPackage package;
    package.Package->SetFilename((dir / "package.zip").string());
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      TBytesStream bytes(TBytes(text.begin(), text.end()));
      package.Package->GetAssetFromStream(MiscGroup, Name(i), &bytes);
    }
    state.PauseTiming();
    package.Manager.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}

// The same imports into a package file inside one session of its archive: held under its lock
// and written (and synced) once, at the end.
void BM_AssetsImportToFileInSession(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-assets-scale-s" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int64_t n = state.range(0);
  const std::string text(64, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "package.zip");
    TPackage package;
    package.Package->SetFilename((dir / "package.zip").string());
    state.ResumeTiming();
    InUpdateSession(package.Package->GetArchive(), [&] {
      for (int64_t i = 0; i < n; ++i) {
        TBytesStream bytes(TBytes(text.begin(), text.end()));
        package.Package->GetAssetFromStream(MiscGroup, Name(i), &bytes);
      }
    });
    state.PauseTiming();
    package.Manager.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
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
BENCHMARK(BM_AssetsImportInSession)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_AssetsImportToFile)->Arg(125)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AssetsImportToFileInSession)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_PlainAssets)->Apply(Sizes);

}  // namespace
}  // namespace quorvel
BENCHMARK_MAIN();
