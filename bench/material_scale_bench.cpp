// Scenes of many materials, each frame waiting for the GPU:
// - N cubes each painted by a Blinn source of its own against the same cubes sharing one
//   source (the peer, same run), N = 10 / 100 / 700 / 2,000 / 8,000. The sources' texts are
//   equal, so both should cost about the same and grow about linearly with N; the counters
//   give the programs the scene made.
// - the first frame after one more cube with a source of its own joins 100 drawn cubes: a text
//   the scene has compiled already costs no compile (peer: the cube joins with the shared
//   source).
// - a level of 2,000 models placed from an asset package (three models, each copy with the
//   material sources its model file makes) against the same models given one shared source.
// - making a form of N Blinn sources and N cubes against freeing it and against making the N
//   cubes with one shared source (1,000 to 8,000).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/gui/Form.h"
#include "lib/context/ContextShader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A 64x64 viewport whose camera sees a square grid of ACount places one unit apart.
struct TScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  int32_t Side = 1;

  explicit TScene(int64_t ACount) {
    Side = std::max(1, int32_t(std::ceil(std::sqrt(double(ACount)))));
    Form->SetClientWidth(64);
    Form->SetClientHeight(64);
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetParent(Form.get());
    Viewport->SetAlign(TAlignLayout::Client);
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(Viewport);
    camera->GetPosition()->SetPoint({0, 0, -1.4f * float(Side) - 2});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
  }
  TPoint3D Place(int64_t i) const {
    return {float(i % Side) - float(Side - 1) / 2, float(i / Side) - float(Side - 1) / 2, 0};
  }
  void Frame() {
    Viewport->RenderManual();
    glFinish();
  }
};

TQuorvelCube* AddCube(TScene& AScene, int64_t i, TMaterialSource* ASource) {
  auto* cube = New<TQuorvelCube>(AScene.Form.get());
  cube->SetParent(AScene.Viewport);
  cube->SetWidth(0.6f);
  cube->SetHeight(0.6f);
  cube->SetDepth(0.6f);
  cube->GetPosition()->SetPoint(AScene.Place(i));
  cube->SetMaterialSource(ASource);
  return cube;
}

TQuorvelBlinnMaterialSource* AddSource(TScene& AScene, int64_t i) {
  auto* source = New<TQuorvelBlinnMaterialSource>(AScene.Form.get());
  source->SetEmissive(MakeAlphaColor(uint8_t(i * 37), uint8_t(i * 91), uint8_t(i * 13), 255));
  return source;
}

void Counters(benchmark::State& state, int32_t AProgramsBefore, int64_t AObjects) {
  state.counters["programs"] = TShaderProgramCache::Count() - AProgramsBefore;
  state.counters["objects_per_s"] = benchmark::Counter(double(AObjects), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CubesOwnMaterials(benchmark::State& state) {
  bench::SetupEngineGL();
  const int32_t before = TShaderProgramCache::Count();
  TScene scene(state.range(0));
  for (int64_t i = 0; i < state.range(0); ++i) AddCube(scene, i, AddSource(scene, i));
  scene.Frame();  // compiled outside the timing
  for (auto _ : state) scene.Frame();
  Counters(state, before, state.range(0));
}

void BM_CubesSharedMaterial(benchmark::State& state) {
  bench::SetupEngineGL();
  const int32_t before = TShaderProgramCache::Count();
  TScene scene(state.range(0));
  TQuorvelBlinnMaterialSource* shared = AddSource(scene, 1);
  for (int64_t i = 0; i < state.range(0); ++i) AddCube(scene, i, shared);
  scene.Frame();
  for (auto _ : state) scene.Frame();
  Counters(state, before, state.range(0));
}

// Arg 1: the new cube gets a source of its own (0: the shared one).
void BM_FirstFrameOfAKnownText(benchmark::State& state) {
  bench::SetupEngineGL();
  constexpr int64_t Drawn = 100;
  const bool own = state.range(0) != 0;
  TScene scene(Drawn + 1);
  TQuorvelBlinnMaterialSource* shared = AddSource(scene, 1);
  for (int64_t i = 0; i < Drawn; ++i) AddCube(scene, i, own ? AddSource(scene, i) : shared);
  scene.Frame();
  int32_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t programs = TShaderProgramCache::Count();
    TMaterialSource* source = own ? AddSource(scene, Drawn) : shared;
    TQuorvelCube* cube = AddCube(scene, Drawn, source);
    state.ResumeTiming();
    scene.Frame();
    state.PauseTiming();
    made += TShaderProgramCache::Count() - programs;
    Free(cube);
    if (own) Free(source);
    state.ResumeTiming();
  }
  state.counters["programs_made"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

// __FILE__ is relative to the build folder (the parent of this program's folder) with Ninja.
fs::path SourceFolder() {
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  if (root.is_absolute()) return root;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / root).lexically_normal();
}

// The package of the three models, written once per process into a scratch folder.
struct TLevelPackage {
  fs::path Dir = fs::temp_directory_path() / ("quorvel-level-bench-" + std::to_string(::getpid()));
  std::vector<std::string> Models{"crate.obj", "box.obj", "box_mat_with_spaces.obj"};
  TLevelPackage() {
    fs::create_directories(Dir);
    const fs::path data = SourceFolder() / "tests" / "data" / "obj";
    const fs::path crate = SourceFolder() / "examples" / "second-program" / "assets";
    for (const char* f : {"crate.obj", "crate.mtl", "checker.png"}) fs::copy_file(crate / f, Dir / f);
    for (const char* f : {"box.obj", "box_mat_with_spaces.obj", "box_spaces.mtl"}) fs::copy_file(data / f, Dir / f);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("level");
    package->SetFilename(File());
    for (const std::string& model : Models)
      if (!package->AddAssetFromFile((Dir / model).string())) throw Exception("the package took no " + model);
  }
  ~TLevelPackage() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::string File() const { return (Dir / "level.zip").string(); }
};

const TLevelPackage& LevelPackage() {
  static TLevelPackage package;
  return package;
}

// Arg: 1 each copy keeps the sources its model file makes, 0 all share one Lambert source.
void BM_PackageLevel(benchmark::State& state) {
  bench::SetupEngineGL();
  constexpr int64_t Copies = 2000;
  const bool own = state.range(0) != 0;
  const int32_t before = TShaderProgramCache::Count();
  TScene scene(Copies);
  auto* manager = New<TQuorvelAssetsManager>(scene.Form.get());
  manager->AddEmptyPackage("level")->SetFilename(LevelPackage().File());
  auto* shared = New<TQuorvelLambertMaterialSource>(scene.Form.get());
  for (int64_t i = 0; i < Copies; ++i) {
    auto* model = New<TQuorvelModel>(scene.Form.get());
    model->SetParent(scene.Viewport);
    model->GetPosition()->SetPoint(scene.Place(i));
    model->GetScale()->SetPoint({0.3f, 0.3f, 0.3f});
    model->SetAssetsManager(manager);
    model->SetPackageName("level");
    model->SetSource(LevelPackage().Models[size_t(i % 3)]);
    if (!own) model->ApplyMaterialToAll(shared);
  }
  scene.Frame();
  for (auto _ : state) scene.Frame();
  Counters(state, before, Copies);
}

// Making a form of N Blinn sources and N cubes painted by them, against freeing the same form
// and against making the N cubes with one shared source (the peers): all should grow linearly,
// so the time per object stays flat along the sizes.
// Arg 1: making is timed, 0: freeing is, 2: making with one source is.
void BM_FormOfOwnMaterials(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t count = state.range(0);
  const bool making = state.range(1) != 0;
  const bool shared = state.range(1) == 2;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TScene>(count);
    if (making) state.ResumeTiming();
    TQuorvelBlinnMaterialSource* one = shared ? AddSource(*scene, 1) : nullptr;
    for (int64_t i = 0; i < count; ++i) AddCube(*scene, i, shared ? one : AddSource(*scene, i));
    if (making)
      state.PauseTiming();
    else
      state.ResumeTiming();
    scene.reset();
    if (making) state.ResumeTiming();
  }
  // Seconds per object: flat along the sizes when the work is linear.
  state.counters["s_per_object"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const std::vector<int64_t> Sizes = {10, 100, 700, 2000, 8000};

}  // namespace
}  // namespace quorvel

using namespace quorvel;
BENCHMARK(BM_CubesOwnMaterials)->ArgsProduct({Sizes})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CubesSharedMaterial)->ArgsProduct({Sizes})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFrameOfAKnownText)->ArgName("own")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_FormOfOwnMaterials)
    ->ArgNames({"", "making"})
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_PackageLevel)->ArgName("own")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
