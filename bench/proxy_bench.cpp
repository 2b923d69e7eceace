// One 320x240 frame of a second view showing a dummy that holds N cubes (N = 100 / 400 / 1,600)
// through one proxy, against the peer: a viewport holding the same dummy and cubes itself. The
// proxy's viewport lists the N + 1 controls beside the proxy once a frame, each with its matrix
// in the proxy's place, and draws them as its own; the peer's viewport walks its rendering
// list. Both should grow about x4 for x4 cubes, and the proxy's frame should stay close to the
// peer's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Units.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

constexpr int W = 320, H = 240;

TQuorvelViewport* AddViewport(TForm* AForm) {
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetParent(AForm);
  viewport->SetAlign(TAlignLayout::None);
  viewport->SetBounds(0, 0, W, H);
  viewport->SetRendererType(TRendererType::LegacyRenderer);
  viewport->SetUseFixedFrameRate(true);
  auto* camera = New<TQuorvelCamera>(AForm);
  camera->SetParent(viewport);
  camera->GetPosition()->SetPoint({0, 0, -60});
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  return viewport;
}

// A grid of n small cubes under one dummy, all in view.
TDummy* AddCubes(TForm* AForm, TQuorvelViewport* AViewport, int64_t n) {
  auto* dummy = New<TDummy>(AForm);
  dummy->SetParent(AViewport);
  for (int64_t i = 0; i < n; ++i) {
    auto* cube = New<TQuorvelCube>(AForm);
    cube->GetPosition()->SetPoint({float(i % 40) - 20, float(i / 40 % 40) - 20, 0});
    cube->SetWidth(0.5f);
    cube->SetHeight(0.5f);
    cube->SetDepth(0.5f);
    cube->SetParent(dummy);
  }
  return dummy;
}

void Frames(benchmark::State& state, TQuorvelViewport* AViewport) {
  TCanvas* canvas = AViewport->GetCanvas();
  for (auto _ : state) {
    if (!canvas->BeginScene()) {
      state.SkipWithError("no scene");
      return;
    }
    AViewport->RenderFrame();
    canvas->EndScene();
  }
  state.counters["cubes"] = double(state.range(0));
  // Every cube shows: far more pixels than cubes differ from the corner's background.
  const std::vector<uint8_t>& p = AViewport->GetFrameBitmap()->Pixels();
  int64_t drawn = 0;
  for (size_t i = 0; i < p.size(); i += 4)
    if (p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2]) ++drawn;
  if (drawn < 4 * state.range(0)) state.SkipWithError("the cubes are not in the frame");
}

void BM_ProxyOfCubesFrame(benchmark::State& state) {
  bench::SetupEngineGL();
  TManualClock clock;
  TScopedClock scoped(clock);
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(2 * W);
  form->SetClientHeight(H);
  form->Show();
  TQuorvelViewport* first = AddViewport(form.get());
  TDummy* source = AddCubes(form.get(), first, state.range(0));
  TQuorvelViewport* second = AddViewport(form.get());
  second->SetBounds(W, 0, W, H);
  auto* proxy = New<TProxyObject>(form.get());
  proxy->SetParent(second);
  proxy->SetSourceObject(source);
  Frames(state, second);
}

void BM_CubesFramePeer(benchmark::State& state) {
  bench::SetupEngineGL();
  TManualClock clock;
  TScopedClock scoped(clock);
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(W);
  form->SetClientHeight(H);
  form->Show();
  TQuorvelViewport* viewport = AddViewport(form.get());
  AddCubes(form.get(), viewport, state.range(0));
  Frames(state, viewport);
}

BENCHMARK(BM_ProxyOfCubesFrame)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubesFramePeer)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
