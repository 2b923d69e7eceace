// A click on a model read from an OBJ file: the viewport's ObjectAtPoint and RayCastIntersect
// at the middle of a grid of N x N quads (2 N² triangles) facing the camera, against a plain
// loop over the same triangles (the mesh data's own ray test, no engine between): the floor of
// a pick that tries every triangle the model draws. N: 32, 128, 512. Second argument: 1 when
// the faces name a material ("usemtl", as box.obj does; the model's meshes then draw from their
// mesh data and the definitions hold no triangles), 0 when they do not (the definition's own
// ray cast answers).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/EngineGL.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

constexpr int W = 320, H = 240;

// A grid of ASide x ASide quads of width 2 / ASide round the origin, in the XY plane.
std::string GridFile(int ASide, bool AMaterial) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            std::string("quorvel_pick_grid_").append(std::to_string(::getpid())).append("_")
                                .append(std::to_string(ASide)).append(".obj"))
                               .string();
  std::ofstream out(path);
  if (AMaterial) out << "o grid\n";
  for (int y = 0; y <= ASide; ++y)
    for (int x = 0; x <= ASide; ++x)
      out << "v " << (2.0f * x / ASide - 1) << ' ' << (2.0f * y / ASide - 1) << " 0\n";
  if (AMaterial) out << "usemtl Default\n";
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      const int a = y * (ASide + 1) + x + 1, b = a + 1, c = a + ASide + 1, d = c + 1;
      out << "f " << a << ' ' << c << ' ' << d << ' ' << b << '\n';
    }
  return path;
}

struct TScene {
  TScene(int ASide, bool AMaterial) : File(GridFile(ASide, AMaterial)) {
    bench::SetupEngineGL();
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetRendererType(TRendererType::LegacyRenderer);
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(Viewport);
    camera->GetPosition()->SetPoint({0, 0, -4});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    Model = New<TQuorvelModel>(Form.get());
    Model->SetParent(Viewport);
    Model->LoadFromFile(File);
    Model->SetHitTest(true);
    Model->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};
    Viewport->DoFixedIntervalTimer(nullptr);  // a frame first, as a program's click finds it
    // Off the grid's vertices and edges: a hit inside one triangle.
    Point = Viewport->LocalToScreen(TPointF(W / 2.0f + 0.37f, H / 2.0f + 0.21f));
  }
  ~TScene() {
    Form.reset();
    std::filesystem::remove(File);
  }
  std::string File;
  TManualClock Clock;
  TScopedClock Scoped{Clock};
  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelModel* Model = nullptr;
  TPointF Point;
};

void BM_ObjectAtPoint(benchmark::State& state) {
  TScene scene(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(scene.Viewport->ObjectAtPoint(scene.Point));
  if (!scene.Viewport->ObjectAtPoint(scene.Point) ||
      scene.Viewport->ObjectAtPoint(scene.Point)->GetObject() != scene.Model)
    state.SkipWithError("the model does not answer");
  state.counters["triangles"] = double(2 * state.range(0) * state.range(0));
}
BENCHMARK(BM_ObjectAtPoint)->ArgsProduct({{32, 128, 512}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_RayCastIntersect(benchmark::State& state) {
  TScene scene(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(scene.Viewport->RayCastIntersect(scene.Point));
  if (scene.Viewport->RayCastIntersect(scene.Point) != scene.Model) state.SkipWithError("the model does not answer");
  state.counters["triangles"] = double(2 * state.range(0) * state.range(0));
}
BENCHMARK(BM_RayCastIntersect)->ArgsProduct({{32, 128, 512}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The peer: the same ray through the same triangles by the mesh data's ray test alone.
void BM_PlainLoop(benchmark::State& state) {
  TScene scene(int(state.range(0)), state.range(1) != 0);
  TQuorvelMesh* mesh = scene.Model->GetMeshes().front();
  while (!mesh->GetMeshes().empty()) mesh = mesh->GetMeshes().front();
  const TPoint3D start(0.0013f, 0.0007f, -4), dir(0, 0, 1);
  TPoint3D hit;
  for (auto _ : state) benchmark::DoNotOptimize(mesh->GetMeshData()->RayCastIntersect(start, dir, hit));
  if (!mesh->GetMeshData()->RayCastIntersect(start, dir, hit)) state.SkipWithError("no hit");
  state.counters["triangles"] = double(2 * state.range(0) * state.range(0));
}
BENCHMARK(BM_PlainLoop)->ArgsProduct({{32, 128, 512}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
