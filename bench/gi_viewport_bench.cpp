// Making a viewport with global illumination and drawing its first frame (a 320x240 form, the
// forward renderer, an empty scene) at voxel sizes 32, 64 and 128, against the same viewport
// without global illumination and against raw GL making one voxel texture of that size (8 x V³
// RGBA8), clearing it and deleting it. The voxel texture is what grows with V:
// (GI row - plain row) / raw row is how many textures' worth the viewport pays for. The
// "textures" counter is the 3D textures the engine made per viewport.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/EngineGL.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/WorkCount.h"
#include "lib/context/Context.h"
#include "lib/passes/ControllerPassesVoxelize.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

constexpr int W = 320, H = 240;

int32_t DetailOf(int64_t AVoxelSize) { return AVoxelSize <= 32 ? 1 : AVoxelSize <= 64 ? 2 : 3; }

// One viewport made, drawn once and freed per iteration; ADetail 0 is the plain viewport.
void RunViewport(benchmark::State& state, int32_t ADetail, int32_t AVoxelSize) {
  bench::SetupEngineGL();
  TManualClock clock;
  TScopedClock scoped(clock);
  TCounting counting;
  const uint64_t before = TQuorvelContext::Texture3DMakes();
  for (auto _ : state) {
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetClientWidth(W);
    form->SetClientHeight(H);
    form->Show();
    auto* viewport = New<TQuorvelViewport>(form.get());
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    viewport->SetUseFixedFrameRate(true);
    viewport->SetGlobalIllumDetail(ADetail);
    viewport->DoFixedIntervalTimer(nullptr);
    glFinish();
    if (ADetail > 0) {
      auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
      TQuorvelRenderPassVoxelize* voxelize = renderer ? renderer->GetVoxelizeCtrl() : nullptr;
      if (!voxelize || voxelize->GetVoxelSize() != AVoxelSize) {
        state.SkipWithError("the viewport has no voxelize pass of the size asked for");
        return;
      }
    }
  }
  state.counters["textures"] =
      double(TQuorvelContext::Texture3DMakes() - before) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_EngineGIViewport(benchmark::State& state) {
  RunViewport(state, DetailOf(state.range(0)), int32_t(state.range(0)));
}

void BM_EnginePlainViewport(benchmark::State& state) { RunViewport(state, 0, 0); }

// What the voxelize pass needs once: the texture of eight cascades (one level, as the pass
// makes it), cleared with no data as the pass clears it before its first cascade.
void BM_RawGLVoxelTexture(benchmark::State& state) {
  bench::SetupEngineGL();
  const GLsizei v = GLsizei(state.range(0));
  for (auto _ : state) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_3D, tex);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, v, v, 8 * v, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glClearTexImage(tex, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFinish();
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(1, &tex);
  }
}

// Interleaved: each size's three rows run one after another.
#define QUORVEL_GI_ROWS(V)                                                                                     \
  BENCHMARK(BM_EngineGIViewport)->ArgName("V")->Arg(V)->Unit(benchmark::kMillisecond)->UseRealTime();      \
  BENCHMARK(BM_EnginePlainViewport)->ArgName("V")->Arg(V)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(BM_RawGLVoxelTexture)->ArgName("V")->Arg(V)->Unit(benchmark::kMillisecond)->UseRealTime();
QUORVEL_GI_ROWS(32)
QUORVEL_GI_ROWS(64)
QUORVEL_GI_ROWS(128)

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
