// Building a scene beside what a form owns already: a form of N models (copies of box.obj) or
// N cubes in one viewport, N = 500 / 1,000 / 2,000 / 4,000; then N dummies are made in it, or
// N copies of its first object. Adding a component should cost the same whatever else the form
// owns: each row should grow about x2 per step, and the models' rows should stay within a small
// factor of the cubes' (the peer, the same work in a form that owns only cubes).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/EngineGL.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Object.h"
#include "lib/scene/Control.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace form_insert_bench {

// A form with a viewport and n objects in it: copies of a model of box.obj, or cubes.
struct TScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelControl* First = nullptr;

  TScene(bool AModels, int64_t n) {
    Form->SetName("Form1");
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    if (AModels) {
      auto* model = New<TQuorvelModel>(Form.get());
      model->LoadFromFile(bench::SourceRoot() + "/tests/data/obj/box.obj");
      First = model;
    } else {
      First = New<TQuorvelCube>(Form.get());
    }
    First->SetName("Object0");
    First->SetParent(Viewport);
    for (int64_t i = 1; i < n; ++i) Add(i);
  }
  TQuorvelControl* Add(int64_t i) {
    auto* c = static_cast<TQuorvelControl*>(First->Duplicate(Form.get()));
    c->SetName("Object" + std::to_string(i));
    c->SetParent(Viewport);
    return c;
  }
};

// range(0): 0 cubes (the peer), 1 models; range(1): N; range(2): 0 dummies, 1 copies.
void BM_AddBeside(benchmark::State& state) {
  bench::SetupEngineGL();
  const bool models = state.range(0) != 0;
  const int64_t n = state.range(1);
  const bool copies = state.range(2) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TScene>(models, n);
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      if (copies) {
        scene->Add(n + i);
      } else {
        auto* dummy = New<TDummy>(scene->Form.get());
        dummy->SetName("Dummy" + std::to_string(i));
        dummy->SetParent(scene->Viewport);
      }
    }
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(models ? "models" : "cubes") + (copies ? ", copies" : ", dummies"));
  state.counters["us_each"] =
      benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddBeside)
    ->ArgsProduct({{0, 1}, {500, 1000, 2000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Rounds of writing an unchanged form of models and cubes and reading it into a fresh form
// (freed after), as an editor saving and opening the same scene does. What the heap holds after
// the rounds should not grow with their number: heap_per_round is the growth in bytes, over the
// rounds after a few to warm up.
void BM_SaveAndReadRounds(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t rounds = state.range(0);
  TScene scene(true, 8);
  auto* spider = New<TQuorvelModel>(scene.Form.get());
  spider->SetName("Spider");
  spider->SetParent(scene.Viewport);
  spider->LoadFromFile(bench::SourceRoot() + "/tests/data/obj/spider.obj");
  for (int i = 0; i < 4; ++i) {
    auto* cube = New<TQuorvelCube>(scene.Form.get());
    cube->SetName("Cube" + std::to_string(i));
    cube->SetParent(scene.Viewport);
  }
  const auto round = [&scene] {
    const std::string text = WriteComponentResource(scene.Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), text);
  };
  // Resident pages, in bytes.
  const auto resident = [] {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
      std::fclose(f);
    }
    return double(rss) * double(sysconf(_SC_PAGESIZE));
  };
  double growth = 0, rssGrowth = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) round();
    const size_t before = mallinfo2().uordblks;
    const double rssBefore = resident();
    for (int64_t i = 0; i < rounds; ++i) round();
    growth = (double(mallinfo2().uordblks) - double(before)) / double(rounds);
    rssGrowth = (resident() - rssBefore) / double(rounds);
  }
  state.counters["heap_per_round"] = growth;
  state.counters["rss_per_round"] = rssGrowth;
}
BENCHMARK(BM_SaveAndReadRounds)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace form_insert_bench
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::bench::RunBenchmarks(argc, argv); }
