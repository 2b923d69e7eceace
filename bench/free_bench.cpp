// What one object costs to take out of a scene, and to click on or write among many, at N =
// 1,000 / 2,000 / 4,000 / 8,000 objects. Each row should cost the same per object at every N
// (the ratio of the 8,000 row to the 1,000 row about 1).
//
// A scene of N cubes in a viewport, each painted by a material source of its own, with a dummy
// beside each: batches of 100 frees of a cube and then of its source (a frame between the
// batches, as a live scene draws them), against making the 100 again (the peer, same run). One
// free and one make right after a frame, against the same on a viewport of that cube alone.
//
// A level of N models of a package's box.obj, each painted all over by a source of its own: a
// free of a model and of its source (the oldest, as a scene edited live frees them) against
// making them; a click (down and up through SDL's queue, until the
// model's OnClick) against the pick alone (ObjectAtPoint at the same point); writing the form
// against writing a form of as many cubes; a package's news told to the models showing it against
// a plain loop over them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/platform/SdlWindow.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/formats/assets/AssetsListeners.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace free_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int W = 400, H = 400;
constexpr int Batch = 100;

double MicrosSince(Clock::time_point AStart) {
  return std::chrono::duration<double, std::micro>(Clock::now() - AStart).count();
}

// Microseconds that Free(AObject) took. Not inlined: a profiler can take this alone
// (callgrind --toggle-collect=quorvel::free_bench::TimedFree*).
[[gnu::noinline]] double TimedFree(TObject* AObject) {
  const auto t0 = Clock::now();
  Free(AObject);
  return MicrosSince(t0);
}

// A shown form with a viewport, a camera looking at the origin from far enough to see a square
// of ASide x ASide objects, and a light.
struct TStage {
  TManualClock FrameClock;
  TScopedClock Scoped{FrameClock};
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  int Side = 1;

  explicit TStage(int64_t ACount) : Side(int(std::ceil(std::sqrt(double(ACount))))) {
    Form->SetName("Form1");
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
    Viewport->SetAlign(TAlignLayout::Client);
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetName("Camera1");
    camera->SetParent(Viewport);
    camera->GetPosition()->SetPoint({0.1f, 0.1f, -1.6f * float(Side)});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    auto* light = New<TQuorvelLight>(Form.get());
    light->SetName("Light1");
    light->SetParent(Viewport);
    light->SetLightType(TLightType::Point);
    light->GetPosition()->SetPoint({2, -3, -6});
  }
  TPoint3D Place(int64_t i) const {
    return {float(i % Side) - float(Side) / 2, float((i / Side) % Side) - float(Side) / 2, 0};
  }
  void Frame() { Viewport->DoFixedIntervalTimer(nullptr); }
};

// ---- cubes with sources of their own ----------------------------------------------------------

struct TCubes : TStage {
  std::vector<std::pair<TQuorvelCube*, TQuorvelDefaultMaterialSource*>> Live;
  int64_t Next = 0;

  explicit TCubes(int64_t ACount) : TStage(ACount) {
    for (int64_t i = 0; i < ACount; ++i) {
      auto* dummy = New<TDummy>(Form.get());
      dummy->SetName("Dummy" + std::to_string(i));
      dummy->SetParent(Viewport);
      Make();
    }
  }
  void Make() {
    const int64_t i = Next++;
    auto* source = New<TQuorvelDefaultMaterialSource>(Form.get());
    source->SetName("Material" + std::to_string(i));
    source->SetColor(MakeAlphaColor(uint8_t(i % 200), 100, 50, 255));
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetName("Cube" + std::to_string(i));
    cube->SetParent(Viewport);
    cube->GetPosition()->SetPoint(Place(i));
    cube->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
    cube->SetMaterialSource(source);
    Live.emplace_back(cube, source);
  }
};

// One batch a run (repetitions give the median): the frees of Batch cubes and of their sources,
// spread over the scene, and making them again.
void BM_FreeCube(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t n = state.range(0);
  TCubes scene(n);
  scene.Frame();
  double cubes = 0, sources = 0, makes = 0, middle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Frame();
    cubes = sources = makes = 0;
    std::vector<double> each;
    for (int k = 0; k < Batch; ++k) {
      const size_t at = size_t(k * 7 + 3) % scene.Live.size();
      const auto [cube, source] = scene.Live[at];
      scene.Live.erase(scene.Live.begin() + std::ptrdiff_t(at));
      each.push_back(TimedFree(cube));
      cubes += each.back();
      sources += TimedFree(source);
    }
    std::nth_element(each.begin(), each.begin() + Batch / 2, each.end());
    middle = each[Batch / 2];
    const auto t0 = Clock::now();
    for (int k = 0; k < Batch; ++k) scene.Make();
    makes = MicrosSince(t0);
    scene.Frame();
    state.ResumeTiming();
  }
  state.counters["us_free_cube"] = cubes / Batch;
  // The middle one of the batch: what a free costs apart from work done once per batch.
  state.counters["us_free_cube_mid"] = middle;
  state.counters["us_free_source"] = sources / Batch;
  state.counters["us_make_both"] = makes / Batch;
}
BENCHMARK(BM_FreeCube)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One cube freed, then one made, right after a frame (a program that frees or adds an object
// per click between frames), at N cubes with sources of their own; peer (same run): the same
// free and make on a viewport holding only that cube. The frame itself is not timed.
void BM_FreeAfterFrame(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t n = state.range(0);
  const bool full = state.range(1) != 0;
  TCubes scene(full ? n : 1);
  scene.Frame();
  std::vector<double> frees, makes;
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Frame();
    const size_t at = (k++ * 7 + 3) % scene.Live.size();
    const auto [cube, source] = scene.Live[at];
    scene.Live.erase(scene.Live.begin() + std::ptrdiff_t(at));
    frees.push_back(TimedFree(cube));
    Free(source);
    scene.Frame();
    const auto t0 = Clock::now();
    scene.Make();
    makes.push_back(MicrosSince(t0));
    state.ResumeTiming();
  }
  auto middle = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.SetLabel(full ? "scene of N" : "one cube");
  state.counters["us_free_cube"] = middle(frees);
  state.counters["us_make_both"] = middle(makes);
}
BENCHMARK(BM_FreeAfterFrame)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// ---- a level of package models ----------------------------------------------------------------

// __FILE__ is relative to the build folder (the parent of this program's folder) with Ninja.
fs::path SourceFolder() {
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  if (root.is_absolute()) return root;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / root).lexically_normal();
}

// A package holding box.obj, written once per process and removed at exit.
struct TBoxPackage {
  fs::path Dir = fs::temp_directory_path() / ("quorvel-free-bench-" + std::to_string(::getpid()));
  TBoxPackage() {
    bench::SetupEngineGL();
    fs::create_directories(Dir);
    fs::copy_file(SourceFolder() / "tests" / "data" / "obj" / "box.obj", Dir / "box.obj",
                  fs::copy_options::overwrite_existing);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("level");
    package->SetFilename(File());
    if (!package->AddAssetFromFile((Dir / "box.obj").string())) throw Exception("the package took no box.obj");
  }
  ~TBoxPackage() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::string File() const { return (Dir / "level.zip").string(); }
};

const TBoxPackage& BoxPackage() {
  static TBoxPackage package;
  return package;
}

struct TLevel : TStage {
  TQuorvelAssetsManager* Manager = nullptr;
  std::vector<TQuorvelModel*> Models;
  std::vector<TQuorvelDefaultMaterialSource*> Sources;  // each model's own, beside it
  int64_t Next = 0;
  int64_t Clicks = 0;

  explicit TLevel(int64_t ACount) : TStage(ACount) {
    Manager = New<TQuorvelAssetsManager>(Form.get());
    Manager->SetName("Assets");
    Manager->AddEmptyPackage("level")->SetFilename(BoxPackage().File());
    for (int64_t i = 0; i < ACount; ++i) Make();
  }
  void Make() {
    const int64_t i = Next++;
    auto* source = New<TQuorvelDefaultMaterialSource>(Form.get());
    source->SetName("Material" + std::to_string(i));
    source->SetColor(MakeAlphaColor(uint8_t(i % 200), 100, 50, 255));
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetName("Model" + std::to_string(i));
    model->SetParent(Viewport);
    model->GetPosition()->SetPoint(Place(i));
    model->GetScale()->SetPoint({0.6f, 0.6f, 0.6f});
    model->GetRotationAngle()->SetPoint({20, 30, 0});
    model->SetAssetsManager(Manager);
    model->SetPackageName("level");
    model->SetSource("box.obj");
    model->ApplyMaterialToAll(source);
    model->SetHitTest(true);
    model->OnClick = [this](TObject*) { ++Clicks; };
    Models.push_back(model);
    Sources.push_back(source);
  }
  // The point of the form over the model at AIndex.
  TPointF PointOver(size_t AIndex) const {
    const TVector3D at = Models[AIndex]->GetAbsolutePosition();
    return Viewport->LocalToScreen(Viewport->WorldToScreen(TPoint3D(at.X + 0.013f, at.Y + 0.007f, at.Z)));
  }
};

void BM_FreeModel(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t n = state.range(0);
  TLevel level(n);
  level.Frame();
  double frees = 0, sources = 0, makes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    level.Frame();
    frees = sources = makes = 0;
    // The oldest go, as in a scene edited live.
    for (int k = 0; k < Batch; ++k) {
      TQuorvelModel* model = level.Models[size_t(k)];
      TQuorvelDefaultMaterialSource* source = level.Sources[size_t(k)];
      frees += TimedFree(model);
      sources += TimedFree(source);
    }
    level.Models.erase(level.Models.begin(), level.Models.begin() + Batch);
    level.Sources.erase(level.Sources.begin(), level.Sources.begin() + Batch);
    const auto t0 = Clock::now();
    for (int k = 0; k < Batch; ++k) level.Make();
    makes = MicrosSince(t0);
    level.Frame();
    state.ResumeTiming();
  }
  state.counters["us_free_model"] = frees / Batch;
  state.counters["us_free_source"] = sources / Batch;
  state.counters["us_make_model"] = makes / Batch;
}
BENCHMARK(BM_FreeModel)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

SDL_Event Button(TForm* AForm, bool ADown, const TPointF& P) {
  SDL_Event e{};
  e.type = ADown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = AForm->GetWindow()->WindowID();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = ADown ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = int(std::lround(P.X));
  e.button.y = int(std::lround(P.Y));
  return e;
}

// A click on a model in the middle: the time from queueing the press and release to the
// model's OnClick. Peer: the pick alone at the same point.
void BM_ClickModel(benchmark::State& state) {
  bench::SetupEngineGL();
  Application->Initialize();
  const int64_t n = state.range(0);
  const bool click = state.range(1) != 0;
  TLevel level(n);
  level.Frame();
  const TPointF point = level.PointOver(size_t(n / 2 + level.Side / 2));
  double total = 0;
  int64_t count = 0;
  for (auto _ : state) {
    if (click) {
      SDL_Event down = Button(level.Form.get(), true, point), up = Button(level.Form.get(), false, point);
      const int64_t before = level.Clicks;
      const auto t0 = Clock::now();
      SDL_PushEvent(&down);
      SDL_PushEvent(&up);
      while (level.Clicks == before && Clock::now() - t0 < std::chrono::seconds(10)) Application->ProcessMessages();
      total += MicrosSince(t0);
      if (level.Clicks == before) state.SkipWithError("the model under the point heard no click");
    } else {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(level.Viewport->ObjectAtPoint(point));
      total += MicrosSince(t0);
    }
    ++count;
  }
  state.SetLabel(click ? "click" : "pick only");
  state.counters["us_each"] = total / double(std::max<int64_t>(count, 1));
}
BENCHMARK(BM_ClickModel)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// A package's news (it holds new definitions, as after an import or a replace) told to the N
// models that show it; peer: a plain loop that asks each model one cheap question.
void BM_PackageNews(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t n = state.range(0);
  const bool news = state.range(1) != 0;
  TLevel level(n);
  level.Frame();
  TQuorvelAssetsPackage* package = level.Manager->GetPackage("level");
  double total = 0;
  int64_t count = 0, shown = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (news) {
      assets_listeners::PackageDefinitionsChanged(package);
    } else {
      for (TQuorvelModel* model : level.Models) shown += model->GetVisible() ? 1 : 0;
    }
    total += MicrosSince(t0);
    ++count;
  }
  benchmark::DoNotOptimize(shown);
  state.SetLabel(news ? "news" : "plain loop");
  state.counters["ns_per_model"] = 1000 * total / double(std::max<int64_t>(count, 1)) / double(n);
}
BENCHMARK(BM_PackageNews)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Writing the form of N package models; peer: writing a form of N cubes.
void BM_WriteForm(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t n = state.range(0);
  const bool models = state.range(1) != 0;
  std::unique_ptr<TStage> scene;
  if (models) {
    scene = std::make_unique<TLevel>(n);
  } else {
    scene = std::make_unique<TStage>(n);
    for (int64_t i = 0; i < n; ++i) {
      auto* cube = New<TQuorvelCube>(scene->Form.get());
      cube->SetName("Cube" + std::to_string(i));
      cube->SetParent(scene->Viewport);
      cube->GetPosition()->SetPoint(scene->Place(i));
    }
  }
  scene->Frame();
  size_t bytes = 0;
  double total = 0;
  int64_t count = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bytes = WriteComponentResource(scene->Form.get()).size();
    total += MicrosSince(t0);
    ++count;
  }
  state.SetLabel(models ? "package models" : "cubes");
  state.counters["bytes_each"] = double(bytes) / double(n);
  state.counters["us_each"] = total / double(std::max<int64_t>(count, 1)) / double(n);
}
BENCHMARK(BM_WriteForm)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace free_bench
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::bench::RunBenchmarks(argc, argv); }
