// Scenes of N objects in one viewport, N = 1,000 / 4,000 / 16,000: built in code, written as a
// form, read back, freed (all at once, and one by one oldest first), and edited live (100 freed
// and 100 made per frame); the form's text through its tokenizer alone; a model of N meshes; N
// cubes under one cube placed and freed; a model read from an OBJ file of N groups (loaded, set
// as a source, read from a form) and its meshes freed either way. Each should grow about x4 for
// x4 objects. A mesh's instances and a collection's items, filled at either end, run N = 2,000
// to 64,000 doubling, and should grow about x2 per step. The peer is a plain loop that makes and
// deletes as many heap objects of a cube's size, in the same order; the collection's peer is a
// plain vector emptied in the same order, and the instances' a plain collection filled the same
// way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "bench/EngineGL.h"
#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

// A form of n cubes in one viewport, each named as the designer names them.
struct TScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  std::vector<TQuorvelCube*> Cubes;
  int64_t Made = 0;

  explicit TScene(int64_t n) {
    Form->SetName("Form1");
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Cubes.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) AddCube();
  }
  void AddCube() {
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetName("Cube" + std::to_string(++Made));
    cube->GetPosition()->SetPoint({float(Made % 100), float(Made / 100 % 100), 0});
    cube->SetParent(Viewport);
    Cubes.push_back(cube);
  }
};

void BM_SceneBuild(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    auto scene = std::make_unique<TScene>(state.range(0));
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_SceneFree(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TScene>(state.range(0));
    state.ResumeTiming();
    scene.reset();
  }
}

void BM_SceneWrite(benchmark::State& state) {
  bench::SetupEngineGL();
  TScene scene(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) bytes = WriteComponentResource(scene.Form.get()).size();
  state.counters["bytes"] = double(bytes);
}

void BM_SceneRead(benchmark::State& state) {
  bench::SetupEngineGL();
  const std::string text = WriteComponentResource(TScene(state.range(0)).Form.get());
  for (auto _ : state) {
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), text);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}

// The form text through the tokenizer alone, token by token.
void BM_SceneTokenize(benchmark::State& state) {
  bench::SetupEngineGL();
  const std::string text = WriteComponentResource(TScene(state.range(0)).Form.get());
  int64_t tokens = 0;
  for (auto _ : state) {
    TFormParser parser(text);
    tokens = 0;
    for (; parser.Token().Kind != TFormTokenKind::EndOfText; parser.Next()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = double(tokens);
}

// The cubes freed one by one in the order they were made, after a frame (the order a game
// frees its oldest objects in): each free finds its place in the lists at their front.
void BM_SceneFreeOldestFirst(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    TScene scene(state.range(0));
    scene.Viewport->SetParent(scene.Form.get());
    scene.Viewport->SetUseFixedFrameRate(false);
    scene.Viewport->SetManualRendering(true);
    scene.Viewport->RenderManual();
    state.ResumeTiming();
    for (TQuorvelCube* cube : scene.Cubes) Free(cube);
    state.PauseTiming();
    scene.Cubes.clear();
    state.ResumeTiming();
  }
}

// One frame of a live edit: 100 cubes spread over the scene freed, 100 new ones made.
void BM_SceneEditLive(benchmark::State& state) {
  bench::SetupEngineGL();
  TScene scene(state.range(0));
  uint64_t seed = 12345;
  for (auto _ : state) {
    for (int k = 0; k < 100; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const size_t at = size_t(seed >> 33) % scene.Cubes.size();
      Free(scene.Cubes[at]);
      scene.Cubes[at] = scene.Cubes.back();
      scene.Cubes.pop_back();
    }
    for (int k = 0; k < 100; ++k) scene.AddCube();
  }
}

// A model whose N meshes are made in code, then freed one by one, last first.
void BM_ModelMeshes(benchmark::State& state) {
  bench::SetupEngineGL();
  TOwned<TForm> form(New<TForm>(nullptr));
  auto* model = New<TQuorvelModel>(form.get());
  std::vector<TQuorvelMesh*> meshes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (TQuorvelMesh*& mesh : meshes) {
      mesh = New<TQuorvelMesh>(model);
      mesh->SetParent(model);
    }
    for (size_t i = meshes.size(); i-- > 0;) Free(meshes[i]);
  }
}

// N cubes placed under one parent cube in a viewport, then freed one by one, oldest first
// (range(1) = 0) or newest first (1); placing is timed on its own.
struct TSubMeshScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelCube* Parent = nullptr;
  std::vector<TQuorvelCube*> Cubes;
  TSubMeshScene() {
    auto* viewport = New<TQuorvelViewport>(Form.get());
    viewport->SetParent(Form.get());
    Parent = New<TQuorvelCube>(Form.get());
    Parent->SetParent(viewport);
  }
  void Place(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      Cubes.push_back(New<TQuorvelCube>(Form.get()));
      Cubes.back()->SetParent(Parent);
    }
  }
};

void BM_SubMeshesPlace(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TSubMeshScene>();
    state.ResumeTiming();
    scene->Place(state.range(0));
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_SubMeshesFree(benchmark::State& state) {
  bench::SetupEngineGL();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TSubMeshScene>();
    scene->Place(state.range(0));
    if (state.range(1) != 0) std::reverse(scene->Cubes.begin(), scene->Cubes.end());
    state.ResumeTiming();
    for (TQuorvelCube* cube : scene->Cubes) Free(cube);
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

// An OBJ file of N groups, one triangle each: a model of N meshes.
std::string GroupsObj(int64_t n) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("quorvel_bench_groups" + std::to_string(n) + ".obj")).string();
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path);
  for (int64_t m = 0, v = 1; m < n; ++m, v += 3)
    out << "g p" << m << "\nv " << m << " 0 0\nv " << m + 1 << " 0 0\nv " << m << " 1 0\nf " << v << ' ' << v + 1
        << ' ' << v + 2 << '\n';
  return path;
}

void BM_ModelLoadGroups(benchmark::State& state) {
  bench::SetupEngineGL();
  const std::string obj = GroupsObj(state.range(0));
  for (auto _ : state) {
    TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
    model->LoadFromFile(obj);
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}

// Source set on a model in a form (loaded and kept in the form as binary data; the time holds
// the progress window's delay of about a second before the load), and the form read back (the
// model rebuilt from that data).
void BM_ModelSetSource(benchmark::State& state) {
  bench::SetupEngineGL();
  const std::string obj = GroupsObj(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetName("Form1");
    auto* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    state.ResumeTiming();
    model->SetSource(obj);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}

void BM_ModelFormRead(benchmark::State& state) {
  bench::SetupEngineGL();
  std::string text;
  {
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetName("Form1");
    auto* model = New<TQuorvelModel>(form.get());
    model->SetName("Model1");
    model->SetSource(GroupsObj(state.range(0)));
    text = WriteComponentResource(form.get());
  }
  for (auto _ : state) {
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), text);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}

// A model read from an OBJ of N groups whose meshes are freed one by one, newest first
// (range(1) = 1) or oldest first (0).
void CollectMeshes(TComponent* AOwner, std::vector<TWatched<TQuorvelMesh>>& AOut) {
  for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AOwner->GetComponents(i))) AOut.emplace_back(mesh);
    CollectMeshes(AOwner->GetComponents(i), AOut);
  }
}

void BM_ModelFreeMeshes(benchmark::State& state) {
  bench::SetupEngineGL();
  const std::string obj = GroupsObj(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
    model->LoadFromFile(obj);
    std::vector<TWatched<TQuorvelMesh>> meshes;
    CollectMeshes(model.get(), meshes);
    if (state.range(1) != 0) std::reverse(meshes.begin(), meshes.end());
    state.ResumeTiming();
    for (TWatched<TQuorvelMesh>& mesh : meshes)
      if (mesh) Free(mesh.get());
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}

// A new mesh's Instances collection: N items added at the back (range(1) = 0) or inserted at
// the front (1).
// Fresh heap pages cost a fault each on first touch, and a long run reuses the pages its first
// iterations touched: the cold variant hands the free pages back before each iteration, as a
// program that fills a collection once meets them.
void HandBackFreePages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// A mesh's N instances added at the back (range 1: 0) or front (1), warm (range 2: 0) or with
// the free pages handed back first (1).
void BM_MeshInstancesAdd(benchmark::State& state) {
  bench::SetupEngineGL();
  TOwned<TForm> form(New<TForm>(nullptr));
  auto* viewport = New<TQuorvelViewport>(form.get());
  viewport->SetParent(form.get());
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* cube = New<TQuorvelCube>(form.get());
    cube->SetParent(viewport);
    TQuorvelMeshInstances* instances = cube->GetInstances();
    if (state.range(2) == 1) HandBackFreePages();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i)
      if (state.range(1) == 0) instances->Add();
      else instances->Insert(0);
    state.PauseTiming();
    Free(cube);
    state.ResumeTiming();
  }
}

// The peer of BM_MeshInstancesAdd: a plain collection filled the same way.
void BM_CollectionAdd(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TOwned<TCollection> collection(New<TCollection>());
    if (state.range(2) == 1) HandBackFreePages();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i)
      if (state.range(1) == 0) collection->Add();
      else collection->Insert(0);
    state.PauseTiming();
    collection.reset();
    state.ResumeTiming();
  }
}

// A collection whose N items are added at the back (range 1: 0) or front (1), then deleted from
// the front and from the back.
void BM_CollectionItems(benchmark::State& state) {
  TOwned<TCollection> collection(New<TCollection>());
  const int n = int(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i)
      if (state.range(1) == 0) collection->Add();
      else collection->Insert(0);
    for (int i = 0; i < n / 2; ++i) collection->Delete(0);
    while (collection->GetCount() > 0) collection->Delete(collection->GetCount() - 1);
  }
}

// A collection's N items added, then freed by Clear; the peer below makes and frees as many
// items of their size in a plain vector.
void BM_CollectionClear(benchmark::State& state) {
  TOwned<TCollection> collection(New<TCollection>());
  const int n = int(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) collection->Add();
    collection->Clear();
  }
}

// The peer of BM_CollectionItems: a plain vector of pointers to as many heap items of an item's
// size, half erased from the front (each erase moves the rest up, as the collection's list
// does) and the rest from the back.
void BM_PlainVectorItems(benchmark::State& state) {
  struct TBlock {
    char Bytes[sizeof(TCollectionItem)];
  };
  std::vector<TBlock*> items;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) items.push_back(new TBlock);
    benchmark::DoNotOptimize(items.data());
    for (int64_t i = 0; i < n / 2; ++i) {
      delete items.front();
      items.erase(items.begin());
    }
    for (; !items.empty(); items.pop_back()) delete items.back();
  }
}

// The peer: as many objects of a cube's size made into a list and deleted from it.
void BM_PlainLoop(benchmark::State& state) {
  struct TBlock {
    char Bytes[sizeof(TQuorvelCube)];
  };
  std::vector<std::unique_ptr<TBlock>> blocks;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) blocks.push_back(std::make_unique<TBlock>());
    benchmark::DoNotOptimize(blocks.data());
    while (!blocks.empty()) blocks.pop_back();
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SceneBuild)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_SceneWrite)->Apply(Sizes);
BENCHMARK(BM_SceneRead)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_SceneTokenize)->Apply(Sizes);
BENCHMARK(BM_SceneFree)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_SceneFreeOldestFirst)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_SceneEditLive)->Apply(Sizes);
BENCHMARK(BM_ModelMeshes)->Apply(Sizes)->Iterations(2);
BENCHMARK(BM_SubMeshesPlace)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_SubMeshesFree)->ArgsProduct({{1000, 4000, 16000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ModelLoadGroups)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_ModelSetSource)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_ModelFormRead)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_ModelFreeMeshes)->ArgsProduct({{1000, 4000, 16000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
// Filling a collection grew by more than x2 per x2 items between 2,000 and 64,000 in a program
// that fills it once: the series doubles over that range.
const std::vector<int64_t> kFillCounts = {2000, 4000, 8000, 16000, 32000, 64000};

void FillSizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({kFillCounts, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MeshInstancesAdd)->Apply(FillSizes);
BENCHMARK(BM_CollectionAdd)->Apply(FillSizes);
BENCHMARK(BM_CollectionItems)->ArgsProduct({kFillCounts, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionClear)->Apply(Sizes);
BENCHMARK(BM_PlainVectorItems)->Apply(Sizes);
BENCHMARK(BM_PlainLoop)->Apply(Sizes);

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The units end their threads (the progress window's delay task among them) before exit.
  quorvel::FinalizeUnits();
  return 0;
}
