// Building a scene beside what a form owns already: a form of N models (copies of box.obj) or
// N cubes in one viewport, N = 500 / 1,000 / 2,000 / 4,000; then N dummies are made in it, or
// N copies of its first object. Adding a component should cost the same whatever else the form
// owns: each row should grow about x2 per step, and the models' rows should stay within a small
// factor of the cubes' (the peer, the same work in a form that owns only cubes).
//
// Reading a form of N cubes, N = 1,000 / 2,000 / 4,000 / 8,000, plain or each painted by a Blinn
// source of its own (a reference resolved after the tree), against making the same form in code
// and against only parsing the same text (the peers, same run). Reading should cost about what
// making does, per cube the same at every N.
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
#include "lib/materials/MaterialBlinn.h"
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

// A form of n cubes in a viewport, each in a place of its own; AKind 1: each with a Blinn source
// of its own, 2: each in a dummy of its own (a group, as an editor's level has).
TOwned<TForm> MakeCubes(int64_t AKind, int64_t n) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("Form1");
  auto* viewport = New<TQuorvelViewport>(form.get());
  viewport->SetName("Viewport1");
  viewport->SetParent(form.get());
  for (int64_t i = 0; i < n; ++i) {
    auto* cube = New<TQuorvelCube>(form.get());
    cube->SetName("Cube" + std::to_string(i));
    cube->SetParent(viewport);
    cube->GetPosition()->SetPoint({float(i % 100), float(i / 100), 0});
    if (AKind == 2) {
      auto* group = New<TDummy>(form.get());
      group->SetName("Group" + std::to_string(i));
      group->SetParent(viewport);
      cube->SetParent(group);
    }
    if (AKind == 1) {
      auto* source = New<TQuorvelBlinnMaterialSource>(form.get());
      source->SetName("Blinn" + std::to_string(i));
      source->SetDiffuse(TAlphaColor(0xFF000000u | uint32_t(i)));
      cube->SetMaterialSource(source);
    }
  }
  return form;
}

// range(0): MakeCubes' kind; range(1): N; range(2): 0 read the text into a
// fresh form, 1 make the same form in code (peer), 2 only parse the text (peer).
void BM_ReadForm(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t kind = state.range(0);
  const int64_t n = state.range(1);
  const int64_t road = state.range(2);
  const std::string text = WriteComponentResource(MakeCubes(kind, n).get());
  size_t tokens = 0;
  for (auto _ : state) {
    if (road == 0) {
      TOwned<TForm> read(New<TForm>(nullptr));
      ReadComponentResource(read.get(), text);
      state.PauseTiming();
      if (read->GetComponentCount() < n) state.SkipWithError("the form read back lost cubes");
      read.reset();
      state.ResumeTiming();
    } else if (road == 1) {
      TOwned<TForm> made = MakeCubes(kind, n);
      state.PauseTiming();
      made.reset();
      state.ResumeTiming();
    } else {
      TFormParser parser(text);
      for (tokens = 0; parser.Token().Kind != TFormTokenKind::EndOfText; parser.Next()) ++tokens;
      benchmark::DoNotOptimize(tokens);
    }
  }
  state.SetLabel(std::string(kind == 1 ? "cubes+sources, " : kind == 2 ? "grouped cubes, " : "cubes, ") +
                 (road == 0 ? "read" : road == 1 ? "made in code" : "parsed only"));
  state.counters["us_each"] =
      benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadForm)
    ->ArgsProduct({{0, 1, 2}, {1000, 2000, 4000, 8000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace form_insert_bench
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::bench::RunBenchmarks(argc, argv); }
