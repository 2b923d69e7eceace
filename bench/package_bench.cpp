// Importing 1,000 files of 100 KB one by one into an asset package on disk, against minizip
// appending the same files to an archive directly (open, add, close each). Reported: the
// total time of each, the first and last import, the mean of the first and of the last
// hundred imports (equal when the cost stays flat), the slowest import, and the bytes written
// per archive byte. Then small imports into a large package, and a save of it. Then a package
// of N assets saved elsewhere, saved over its own file and read again: N = 1,000 / 4,000 models
// (a model takes 12 entries: 16,000 would need zip64 fields) and 1,000 / 4,000 / 16,000 text
// assets (two entries each), each of which should grow about x4 for x4 assets; the peer writes
// as many entries of the same sizes into an archive and reads every one back. Last, 250 / 500 /
// 1,000 models added one by one to a package file, each add a durable commit: what an add
// costs and writes near the end against the start.
#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/WorkCount.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr int FileCount = 1000;
constexpr size_t FileSize = 100 * 1024;

// Text-like bytes: compressible, but not trivially.
const std::vector<char>& Payload() {
  static const std::vector<char> data = [] {
    std::vector<char> b(FileSize);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (char& c : b) c = (rng() % 7 == 0) ? ' ' : char(letter(rng));
    return b;
  }();
  return data;
}

// The bytes this process has written so far (page cache included).
int64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

struct TScratch {
  fs::path Dir;
  TScratch() {
    Dir = fs::temp_directory_path() / ("quorvel-package-bench-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "in");
    const std::vector<char>& data = Payload();
    for (int i = 0; i < FileCount; ++i) {
      std::ofstream out(Dir / "in" / ("file" + std::to_string(i) + ".txt"), std::ios::binary);
      out.write(data.data(), std::streamsize(data.size()));
    }
  }
  ~TScratch() { fs::remove_all(Dir); }
  std::string In(int i) const { return (Dir / "in" / ("file" + std::to_string(i) + ".txt")).string(); }
};

int64_t ZipEntries(const std::string& AFile) {
  TZipFile zip;
  zip.Open(AFile, zmRead);
  return zip.GetFileCount();
}

using TClock = std::chrono::steady_clock;
double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs AImport for every file as one timed pass; AReset prepares the archive untimed.
template <class FReset, class FImport>
void TimeImports(benchmark::State& state, const fs::path& AArchive, FReset AReset, FImport AImport) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(AArchive);
    AReset();
    const int64_t before = WrittenBytes();
    std::vector<double> times(FileCount);
    state.ResumeTiming();
    for (int i = 0; i < FileCount; ++i) {
      const auto start = TClock::now();
      AImport(i);
      times[size_t(i)] = Ms(TClock::now() - start);
    }
    state.PauseTiming();
    state.counters["first_ms"] = times.front();
    state.counters["last_ms"] = times.back();
    // Flat means the imports of the last hundred cost what those of the first hundred did.
    auto mean = [&](int AFrom, int ATo) {
      double sum = 0;
      for (int i = AFrom; i < ATo; ++i) sum += times[size_t(i)];
      return sum / (ATo - AFrom);
    };
    state.counters["first100_ms"] = mean(0, 100);
    state.counters["last100_ms"] = mean(FileCount - 100, FileCount);
    std::sort(times.begin(), times.end());
    state.counters["max_ms"] = times.back();
    state.counters["written_per_archive_byte"] = double(WrittenBytes() - before) / double(fs::file_size(AArchive));
    state.ResumeTiming();
  }
}

void BM_PackageImport(benchmark::State& state) {
  TScratch scratch;
  const fs::path archive = scratch.Dir / "package.zip";
  TOwned<TQuorvelAssetsManager> manager;
  TQuorvelAssetsPackage* package = nullptr;
  TimeImports(
      state, archive,
      [&] {
        manager.reset(New<TQuorvelAssetsManager>(nullptr));
        package = manager->AddEmptyPackage("bench");
        package->SetFilename(archive.string());
      },
      [&](int i) { benchmark::DoNotOptimize(package->AddAssetFromFile(scratch.In(i))); });
}

// The peer: minizip's add-in-zip mode, the file read into memory as the package does.
void BM_PeerMinizipAppend(benchmark::State& state) {
  TScratch scratch;
  const fs::path archive = scratch.Dir / "peer.zip";
  TimeImports(state, archive, [] {}, [&](int i) {
    std::ifstream in(scratch.In(i), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    zipFile zip = zipOpen(archive.c_str(), i == 0 ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
    const std::string name = "MISC/" + std::to_string(i) + "/file" + std::to_string(i) + ".txt";
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
  });
}

// One small file (1 KB) imported into a package already holding 200 of the 100 KB files,
// fifty times: what an import costs beside a large package (the bytes written per import
// tell whether the package is copied), then the package saved over itself once.
void BM_PackageSmallImportIntoLarge(benchmark::State& state) {
  TScratch scratch;
  const fs::path archive = scratch.Dir / "large.zip";
  const fs::path small = scratch.Dir / "small.txt";
  constexpr int Large = 200, Small = 50;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(archive);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("bench");
    package->SetFilename(archive.string());
    for (int i = 0; i < Large; ++i) package->AddAssetFromFile(scratch.In(i));
    const int64_t size = int64_t(fs::file_size(archive));
    std::vector<double> times;
    const int64_t before = WrittenBytes();
    state.ResumeTiming();
    for (int i = 0; i < Small; ++i) {
      const fs::path name = scratch.Dir / ("small" + std::to_string(i) + ".txt");
      std::ofstream(name, std::ios::binary).write(Payload().data(), 1024);
      const auto start = TClock::now();
      package->AddAssetFromFile(name.string());
      times.push_back(Ms(TClock::now() - start));
    }
    state.PauseTiming();
    state.counters["package_mb"] = double(size) / 1e6;
    state.counters["import_ms"] = std::accumulate(times.begin(), times.end(), 0.0) / Small;
    state.counters["written_kb_per_import"] = double(WrittenBytes() - before) / Small / 1024.0;
    const auto start = TClock::now();
    package->SaveToFile(archive.string());
    state.counters["save_ms"] = Ms(TClock::now() - start);
    state.counters["saved_mb"] = double(fs::file_size(archive)) / 1e6;
    state.ResumeTiming();
  }
}

// A package file of N assets, made untimed in memory: models (a triangle each) or texts.
struct TSavedPackage {
  fs::path Dir = fs::temp_directory_path() / ("quorvel-package-save-" + std::to_string(::getpid()));
  std::string File = (Dir / "package.zip").string();
  TSavedPackage(int64_t AN, bool AModels) {
    static const bool units = [] {  // the model readers register themselves
      SetMainThread();
      InitializeUnits();
      return true;
    }();
    (void)units;
    fs::remove_all(Dir);
    fs::create_directories(Dir / "in");
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("bench");
    for (int64_t i = 0; i < AN; ++i) {
      std::string base(AModels ? "m" : "t");
      base.append(std::to_string(i)).append(AModels ? ".obj" : ".txt");
      const std::string name = (Dir / "in" / base).string();
      std::ofstream(name) << (AModels ? "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n" : "some text of an asset\n");
      package->AddAssetFromFile(name);
      fs::remove(name);
    }
    package->SaveToFile(File);
  }
  ~TSavedPackage() { fs::remove_all(Dir); }
};

// Saved elsewhere (the time), and over its own file and read again (counters); with half_freed
// the first half of the assets is freed before.
void BM_PackageSaveAndReload(benchmark::State& state) {
  const TSavedPackage saved(state.range(0), state.range(1) != 0);
  const std::string copy = (saved.Dir / "copy.zip").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->LoadPackageFromFile(saved.File);
    if (state.range(2)) {  // the first half freed, in one session of the file
      TQuorvelAssetsGroup* group = package->GetGroup(state.range(1) ? 0 : 4);
      InUpdateSession(package->GetArchive(), [&] {
        for (int64_t i = 0; i < state.range(0) / 2; ++i) Free(group->GetAsset(0));
      });
    }
    state.ResumeTiming();
    package->SaveToFile(copy);
    state.PauseTiming();
    auto start = TClock::now();
    package->SaveToFile(saved.File);
    state.counters["save_self_ms"] = Ms(TClock::now() - start);
    start = TClock::now();
    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* back = other->LoadPackageFromFile(copy);
    state.counters["reload_ms"] = Ms(TClock::now() - start);
    state.counters["assets"] = double(back->GetGroup(state.range(1) ? 0 : 4)->Count());
    state.counters["entries"] = double(ZipEntries(copy));
    state.ResumeTiming();
  }
}

// The peer: as many entries as the package file holds, of its sizes, written into an archive in
// memory and each read back.
void BM_PeerZipWriteAndRead(benchmark::State& state) {
  const TSavedPackage saved(state.range(0), state.range(1) != 0);
  std::vector<std::pair<std::string, TBytes>> entries;
  {
    TZipFile zip;
    zip.Open(saved.File, zmRead);
    for (int32_t i = 0; i < zip.GetFileCount(); ++i) {
      entries.emplace_back(zip.GetFileName(i), TBytes());
      zip.Read(i, entries.back().second);
    }
  }
  for (auto _ : state) {
    TMemoryStream stream;
    {
      TZipFile zip;
      zip.Open(&stream, zmWrite);
      for (const auto& [name, bytes] : entries) zip.Add(bytes, name);
      zip.Close();
    }
    stream.SetPosition(0);
    TZipFile zip;
    zip.Open(&stream, zmRead);
    TBytes bytes;
    for (const auto& [name, data] : entries) zip.Read(name, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}

// The write steps of the package file so far: bytes written, syncs and renames (a rewrite).
struct TSteps {
  int64_t Bytes = 0, Syncs = 0, Renames = 0;
};
TSteps GSteps;
void CountStep(const TWriteStep& AStep) {
  if (AStep.Kind == "write") GSteps.Bytes += AStep.Count;
  else if (AStep.Kind == "sync" || AStep.Kind == "sync folder") ++GSteps.Syncs;
  else if (AStep.Kind == "rename") ++GSteps.Renames;
}

// N models added one by one to a package file, each add a durable commit: the cost of the last
// fifty adds against the first fifty, and what each of the last fifty wrote (bytes, directory
// records, syncs, whole-file rewrites); then what freeing one of them costs.
void BM_PackageAddGrowth(benchmark::State& state) {
  const TSavedPackage scratch(0, true);
  const int64_t n = state.range(0);
  std::vector<std::string> files;
  for (int64_t i = 0; i < n; ++i) {
    std::string name("a");
    name.append(std::to_string(i)).append(".obj");
    files.push_back((scratch.Dir / "in" / name).string());
    std::ofstream(files.back()) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = (scratch.Dir / "grow.zip").string();
    fs::remove(file);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("bench");
    package->SetFilename(file);
    std::vector<double> times;
    TSteps before;
    uint64_t records = 0;
    SetWriteStepHook(&CountStep);
    TCounting counting;
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      if (i == n - 50) {
        before = GSteps;
        records = TZipFile::DirectoryRecordsWritten();
      }
      const auto start = TClock::now();
      package->AddAssetFromFile(files[size_t(i)]);
      times.push_back(Ms(TClock::now() - start));
    }
    state.PauseTiming();
    SetWriteStepHook(nullptr);
    state.counters["first50_ms"] = std::accumulate(times.begin(), times.begin() + 50, 0.0) / 50;
    state.counters["last50_ms"] = std::accumulate(times.end() - 50, times.end(), 0.0) / 50;
    state.counters["last50_kb_per_add"] = double(GSteps.Bytes - before.Bytes) / 50 / 1024;
    state.counters["last50_records_per_add"] = double(TZipFile::DirectoryRecordsWritten() - records) / 50;
    state.counters["last50_syncs_per_add"] = double(GSteps.Syncs - before.Syncs) / 50;
    state.counters["last50_rewrites_per_add"] = double(GSteps.Renames - before.Renames) / 50;
    state.counters["file_kb"] = double(fs::file_size(file)) / 1024;
    // Fifty of them freed one by one: each leaves the file as an add reaches it.
    TQuorvelAssetsGroup* models = package->GetGroup(0);
    const auto freeing = TClock::now();
    for (int i = 0; i < 50; ++i) Free(models->GetAsset(0));
    state.counters["free_ms"] = Ms(TClock::now() - freeing) / 50;
    state.ResumeTiming();
  }
}

void SaveSizes(benchmark::internal::Benchmark* b) {
  b->Args({1000, 1, 0})->Args({4000, 1, 0})->Args({1000, 1, 1})->Args({4000, 1, 1});
  b->Args({1000, 0, 0})->Args({4000, 0, 0})->Args({16000, 0, 0});
  b->ArgNames({"n", "models", "half_freed"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PackageImport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageSaveAndReload)->Apply(SaveSizes);
BENCHMARK(BM_PeerZipWriteAndRead)->Apply(SaveSizes);
BENCHMARK(BM_PackageAddGrowth)->Arg(250)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageSmallImportIntoLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerMinizipAppend)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
