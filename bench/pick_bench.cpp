// A click on a model read from an OBJ file: the viewport's ObjectAtPoint and RayCastIntersect
// at the middle of a grid of N x N quads (2 N² triangles) facing the camera, against a plain
// loop over the same triangles (the mesh data's own ray test, no engine between): the floor of
// a pick that tries every triangle the model draws. N: 32, 128, 512. Second argument: 1 when
// the faces name a material ("usemtl", as box.obj does; the model's meshes then draw from their
// mesh data and the definitions hold no triangles), 0 when they do not (the definition's own
// ray cast answers).
//
// Then a level of N models (N: 250, 2,000, 8,000) from a package, each with HitTest and a mouse
// event, as an editor or a game shows them: ObjectAtPoint and RayCastIntersect at a model in
// the middle, against the same-work loop, which makes the ray ready once, tests each model's box
// (kept, in one array) against it by a slab test and then the triangles (kept, in the drawing
// mesh's space) of the models whose box it meets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Model.h"
#include "lib/utils/UtilsGeometry.h"
#include "lib/scene/Viewport.h"
#include "framework/math/RayTriangle.h"
#include "lib/formats/assets/AssetsManager.h"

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

// ---- a level of many models -------------------------------------------------------------------

namespace fs = std::filesystem;

// __FILE__ is relative to the build folder (the parent of this program's folder) with Ninja.
fs::path SourceFolder() {
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  if (root.is_absolute()) return root;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / root).lexically_normal();
}

// A package holding box.obj, written once per process.
struct TBoxPackage {
  fs::path Dir = fs::temp_directory_path() / ("quorvel-pick-level-" + std::to_string(::getpid()));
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

// N models in a square grid facing the camera, every one in sight.
struct TLevel {
  explicit TLevel(int64_t ACount) {
    bench::SetupEngineGL();
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetRendererType(TRendererType::LegacyRenderer);
    const int side = int(std::ceil(std::sqrt(double(ACount))));
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(Viewport);
    camera->GetPosition()->SetPoint({0.1f, 0.1f, -1.6f * float(side)});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    auto* manager = New<TQuorvelAssetsManager>(Form.get());
    manager->AddEmptyPackage("level")->SetFilename(BoxPackage().File());
    for (int64_t i = 0; i < ACount; ++i) {
      auto* model = New<TQuorvelModel>(Form.get());
      model->SetParent(Viewport);
      model->GetPosition()->SetPoint({float(i % side) - float(side) / 2, float(i / side) - float(side) / 2, 0});
      model->GetScale()->SetPoint({0.6f, 0.6f, 0.6f});
      model->GetRotationAngle()->SetPoint({20, 30, 0});
      model->SetAssetsManager(manager);
      model->SetPackageName("level");
      model->SetSource("box.obj");
      model->SetHitTest(true);
      model->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};
      Models.push_back(model);
    }
    Viewport->DoFixedIntervalTimer(nullptr);  // a frame first, as a program's click finds it
    Target = Models[size_t(ACount / 2 + side / 2)];
    const TVector3D at = Target->GetAbsolutePosition();
    Point = Viewport->LocalToScreen(Viewport->WorldToScreen(TPoint3D(at.X + 0.013f, at.Y + 0.007f, at.Z)));
  }
  TManualClock Clock;
  TScopedClock Scoped{Clock};
  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;
  std::vector<TQuorvelModel*> Models;
  TQuorvelModel* Target = nullptr;
  TPointF Point;
};

const std::vector<int64_t> LevelSizes = {250, 2000, 8000};

void BM_LevelObjectAtPoint(benchmark::State& state) {
  TLevel level(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(level.Viewport->ObjectAtPoint(level.Point));
  IControl* answer = level.Viewport->ObjectAtPoint(level.Point);
  if (!answer || answer->GetObject() != level.Target) state.SkipWithError("the model under the point does not answer");
}
BENCHMARK(BM_LevelObjectAtPoint)->ArgsProduct({LevelSizes})->Unit(benchmark::kMicrosecond);

void BM_LevelRayCastIntersect(benchmark::State& state) {
  TLevel level(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(level.Viewport->RayCastIntersect(level.Point));
  if (level.Viewport->RayCastIntersect(level.Point) != level.Target)
    state.SkipWithError("the model under the point does not answer");
}
BENCHMARK(BM_LevelRayCastIntersect)->ArgsProduct({LevelSizes})->Unit(benchmark::kMicrosecond);

// A mouse move between frames: a frame (not timed), then the pick. An unchanged level's frame
// leaves the kept boxes as they were, so this costs what a pick without a frame costs.
void BM_LevelObjectAtPointAfterFrame(benchmark::State& state) {
  TLevel level(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    level.Viewport->DoFixedIntervalTimer(nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(level.Viewport->ObjectAtPoint(level.Point));
  }
  IControl* answer = level.Viewport->ObjectAtPoint(level.Point);
  if (!answer || answer->GetObject() != level.Target) state.SkipWithError("the model under the point does not answer");
}
BENCHMARK(BM_LevelObjectAtPointAfterFrame)->ArgsProduct({LevelSizes})->Unit(benchmark::kMicrosecond);

// The peer. Kept per model: its box in the scene (all boxes in one array, lows then highs, so
// that the walk reads them in a row), and for each mesh that draws, the matrix from the scene
// into the mesh's vertices with its triangles there.
struct TSameWorkPart {
  TMatrix3D ToMesh, ToScene;
  std::vector<TPoint3D> Corners;  // three a triangle
};
struct TSameWorkBox {
  float Bound[2][3];  // [0] the lows, [1] the highs, by axis
};
struct TSameWorkKept {
  std::vector<TSameWorkBox> Boxes;
  std::vector<std::vector<TSameWorkPart>> Parts;  // by model, as Boxes
};

// One pick of the peer: the index of the nearest model the ray hits, the count when none. The
// ray is made ready once (its inverse direction and the side of each axis it runs to); each box
// is then a slab test of six products, no division and no branch; the triangles of the models
// whose box it meets follow. Not inlined, so that a profile counts a pick of it as it counts
// one of the viewport.
[[gnu::noinline]] size_t SameWorkPick(const TSameWorkKept& AKept, TContext3D* AContext, const TPointF& ALocal) {
  TVector3D rayPos, rayDir;
  AContext->Pick(ALocal.X, ALocal.Y, TProjection::Camera, rayPos, rayDir);
  const TPoint3D from(rayPos.X, rayPos.Y, rayPos.Z), along(rayDir.X, rayDir.Y, rayDir.Z);
  const float origin[3] = {from.X, from.Y, from.Z};
  float inverse[3];
  int toward[3];  // 1: the ray runs down the axis, so it enters at the box's high side
  const float dir[3] = {along.X, along.Y, along.Z};
  for (int a = 0; a < 3; ++a) {
    inverse[a] = 1.0f / dir[a];  // the level's ray runs along no axis: no zero component
    toward[a] = inverse[a] < 0 ? 1 : 0;
  }
  float best = std::numeric_limits<float>::infinity();
  size_t answer = AKept.Boxes.size();
  const TSameWorkBox* boxes = AKept.Boxes.data();
  const size_t count = AKept.Boxes.size();
  for (size_t i = 0; i < count; ++i) {
    const TSameWorkBox& b = boxes[i];
    const float nx = (b.Bound[toward[0]][0] - origin[0]) * inverse[0];
    const float fx = (b.Bound[1 - toward[0]][0] - origin[0]) * inverse[0];
    const float ny = (b.Bound[toward[1]][1] - origin[1]) * inverse[1];
    const float fy = (b.Bound[1 - toward[1]][1] - origin[1]) * inverse[1];
    const float nz = (b.Bound[toward[2]][2] - origin[2]) * inverse[2];
    const float fz = (b.Bound[1 - toward[2]][2] - origin[2]) * inverse[2];
    const float tNear = std::max(std::max(nx, ny), std::max(nz, 0.0f));
    const float tFar = std::min(std::min(fx, fy), fz);
    if (!(tNear <= tFar)) [[likely]]
      continue;
    for (const TSameWorkPart& part : AKept.Parts[i]) {
      const TPoint3D start(TVector3D(from, 1.0f) * part.ToMesh);
      const TPoint3D dirMesh = TPoint3D(TVector3D(along, 0.0f) * part.ToMesh).Normalize();
      float nearest = std::numeric_limits<float>::infinity();
      for (size_t c = 0; c < part.Corners.size(); c += 3) {
        float d = 0;
        const TPoint3D& v0 = part.Corners[c];
        if (RayMeetsTriangle(start, dirMesh, v0, part.Corners[c + 1] - v0, part.Corners[c + 2] - v0, d) &&
            d < nearest)
          nearest = d;
      }
      if (!(nearest < std::numeric_limits<float>::infinity())) continue;
      const TPoint3D hit(TVector3D(start + dirMesh * nearest, 1.0f) * part.ToScene);
      const float distance = (hit - from).Length();
      if (distance < best) {
        best = distance;
        answer = i;
      }
    }
  }
  return answer;
}

void BM_LevelSameWorkLoop(benchmark::State& state) {
  TLevel level(state.range(0));
  TSameWorkKept kept;
  for (TQuorvelModel* model : level.Models) {
    const TBoundingBox box = model->GetAbsoluteBoundingBox();
    kept.Boxes.push_back({{{box.Left, box.Top, box.Near}, {box.Right, box.Bottom, box.Far}}});
    std::vector<TSameWorkPart> parts;
    const std::function<void(TFwObject*)> collect = [&](TFwObject* AObject) {
      for (TFwObject* child : AObject->Children())
        if (auto* mesh = dynamic_cast<TQuorvelMesh*>(child)) {
          const TVertexBuffer* vb = mesh->GetMeshData()->GetVertexBuffer();
          const TIndexBuffer* ib = mesh->GetMeshData()->GetIndexBuffer();
          if (vb->Length() > 0 && ib->Length() >= 3) {
            TSameWorkPart part;
            part.ToScene = mesh->GetMeshMatrix() * mesh->GetAbsoluteMatrix();
            part.ToMesh = part.ToScene.Inverse();
            for (int32_t t = 0; t < ib->Length(); ++t) part.Corners.push_back(vb->GetVertices(int32_t(ib->GetIndices(t))));
            part.Corners.resize(part.Corners.size() / 3 * 3);
            parts.push_back(std::move(part));
          }
          collect(mesh);
        }
    };
    collect(model);
    kept.Parts.push_back(std::move(parts));
  }
  TContext3D* ctx = level.Viewport->GetContext();
  const TPointF local = level.Viewport->ScreenToLocal(level.Point);
  size_t answer = 0;
  for (auto _ : state) {
    answer = SameWorkPick(kept, ctx, local);
    benchmark::DoNotOptimize(answer);
  }
  if (answer >= kept.Boxes.size() || level.Models[answer] != level.Target) state.SkipWithError("the loop finds another model");
}
BENCHMARK(BM_LevelSameWorkLoop)->ArgsProduct({LevelSizes})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
