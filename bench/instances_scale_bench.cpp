// A cube's instance collection of N items, N = 1,000 / 4,000 / 16,000: added by name and
// transform, a form holding them read, and deleted from the front; one frame of a viewport after
// the adding (the instance cache is made there, once). Each should grow about x4 for x4 items.
// The peer is a plain loop that makes as many heap objects of an item's size, each holding its
// matrix in a vector, and erases them from the front.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

struct TInstancedCube {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelCube* Cube = nullptr;

  TInstancedCube() {
    Form->SetName("Form1");
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
    Cube = New<TQuorvelCube>(Form.get());
    Cube->SetName("Cube1");
    Cube->SetParent(Viewport);
  }
  void Add(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      std::string name = std::to_string(i);
      name.insert(name.begin(), 'I');
      Cube->AddInstanceItem(name, TMatrix3D::CreateTranslation({float(i % 100), float(i / 100), 0}));
    }
  }
};

void BM_InstancesAdd(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TInstancedCube>();
    state.ResumeTiming();
    scene->Add(state.range(0));
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

// The adding and then one frame: the draw makes the cache the adding left stale.
void BM_InstancesAddAndDraw(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TInstancedCube>();
    scene->Viewport->SetBounds(0, 0, 64, 64);
    scene->Viewport->SetUseFixedFrameRate(false);
    scene->Viewport->SetManualRendering(true);
    scene->Viewport->RenderManual();
    state.ResumeTiming();
    scene->Add(state.range(0));
    scene->Viewport->RenderManual();
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_InstancesRead(benchmark::State& state) {
  bench::SetupEngineGL();
  std::string text;
  {
    TInstancedCube scene;
    scene.Add(state.range(0));
    text = WriteComponentResource(scene.Form.get());
  }
  for (auto _ : state) {
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), text);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(text.size());
}

void BM_InstancesDeleteFromFront(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TInstancedCube>();
    scene->Add(state.range(0));
    state.ResumeTiming();
    while (scene->Cube->GetInstances()->Count() > 0) scene->Cube->DeleteInstance(0);
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

// The peer: as many heap objects of an item's size, their matrices gathered into one vector,
// then erased from the front (each erase moves the rest up, as the collection's list does).
void BM_PlainInstances(benchmark::State& state) {
  struct TBlock {
    char Bytes[sizeof(TQuorvelMeshInstance)];
  };
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<std::unique_ptr<TBlock>> items;
    std::vector<TMatrix3D> matrices;
    for (int64_t i = 0; i < n; ++i) {
      items.push_back(std::make_unique<TBlock>());
      matrices.push_back(TMatrix3D::CreateTranslation({float(i % 100), float(i / 100), 0}));
    }
    benchmark::DoNotOptimize(matrices.data());
    while (!items.empty()) items.erase(items.begin());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_InstancesAdd)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_InstancesAddAndDraw)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_InstancesRead)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_InstancesDeleteFromFront)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_PlainInstances)->Apply(Sizes);

}  // namespace
}  // namespace quorvel
BENCHMARK_MAIN();
