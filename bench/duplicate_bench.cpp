// Copies of a model loaded from an OBJ file (0: the box, one mesh; 1: the spider, nineteen
// textured meshes), N = 10 / 40 / 160 copies made with Duplicate into the model's form. The
// peer builds as many models from the very definition the source was built from, which is
// what a copy shows: a copy should cost no more than such a build. Each row should grow about
// x4 for x4 copies; the copies are freed outside the timing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace duplicate_bench {

// __FILE__ is relative to the build folder (the parent of this program's folder) with Ninja.
const std::string Source = [] {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  if (root.is_absolute()) return root.string();
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / root).lexically_normal().string();
}();

std::string FileOf(int64_t AIndex) {
  return Source + (AIndex == 0 ? "/tests/data/obj/box.obj" : "/tests/data/obj/spider.obj");
}

// A form with a viewport and the model of the file in it.
struct TScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelModel* Model = nullptr;

  explicit TScene(int64_t AFile) {
    Form->SetName("Form1");
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Model = New<TQuorvelModel>(Form.get());
    Model->SetName("Model1");
    Model->SetParent(Viewport);
    Model->LoadFromFile(FileOf(AFile));
  }
};

void BM_Duplicate(benchmark::State& state) {
  bench::SetupEngineGL();
  TScene scene(state.range(0));
  const int64_t n = state.range(1);
  std::vector<TComponent*> copies;
  copies.reserve(size_t(n));
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) copies.push_back(scene.Model->Duplicate(scene.Form.get()));
    state.PauseTiming();
    for (TComponent* copy : copies) Free(copy);
    copies.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Copies of one part of the model (its first mesh below the model): a copy of a part stands
// outside the model with a node of its own, made through a copy of the whole model, so it
// should cost about what a copy of the model costs (BM_Duplicate), not more.
TQuorvelMesh* FirstPart(TQuorvelMesh* AMesh) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    if (m->GetDef() && !m->GetMeshes().empty()) return FirstPart(m);
    if (m->GetDef()) return m;
  }
  return nullptr;
}

void BM_DuplicatePart(benchmark::State& state) {
  bench::SetupEngineGL();
  TScene scene(state.range(0));
  TQuorvelMesh* part = FirstPart(scene.Model);
  if (!part) {
    state.SkipWithError("the model has no part");
    return;
  }
  const int64_t n = state.range(1);
  std::vector<TComponent*> copies;
  copies.reserve(size_t(n));
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) copies.push_back(part->Duplicate(scene.Form.get()));
    state.PauseTiming();
    for (TComponent* copy : copies) Free(copy);
    copies.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BuildFromDefinition(benchmark::State& state) {
  bench::SetupEngineGL();
  TScene scene(state.range(0));
  TModelDef* def = scene.Model->GetModelDef();
  const int64_t n = state.range(1);
  std::vector<TQuorvelModel*> models;
  models.reserve(size_t(n));
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) {
      auto* model = New<TQuorvelModel>(scene.Form.get());
      model->SetParent(scene.Viewport);
      model->LoadFromDefinition(def);
      models.push_back(model);
    }
    state.PauseTiming();
    for (TQuorvelModel* model : models) Free(model);
    models.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1}, {10, 40, 160}})->ArgNames({"file", "copies"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Duplicate)->Apply(Sizes);
BENCHMARK(BM_DuplicatePart)->Apply(Sizes);
BENCHMARK(BM_BuildFromDefinition)->Apply(Sizes);

}  // namespace duplicate_bench
}  // namespace quorvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The units end their threads (the progress window's delay task among them) before exit.
  quorvel::FinalizeUnits();
  return 0;
}
