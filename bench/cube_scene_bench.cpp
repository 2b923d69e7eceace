// Cubes per frame: N = 1,000 / 4,000 / 16,000 / 64,000 static cubes sharing one lit Blinn
// source in a 128x128 forward-renderer frame, against a raw GL loop that draws as many cubes
// with the program the engine linked for that source, each cube from its own vertex array and
// with its own upload of the material's block (what a material apply sends). The frame's
// fixed part (clear, composition, FXAA, read-back) is measured apart, on the same frame before
// any cube is added, and taken off: per_cube_us is what one more cube costs in wall time,
// per_cube_cpu_us in CPU time of every thread (steadier on a loaded machine), per_cube_main_us
// in CPU time of the drawing thread alone (the engine's own work and the driver's front end,
// without the raster threads); fixed_ms and fixed_cpu_ms are the part taken off. Both wait
// for the GPU at the end of each frame. A second peer row also switches to no program after
// each cube, as the engine's draw does. The paired row takes the engine's frame and that
// peer's in turns in one process: its ratios hold where the machine's speed drifts.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "bench/GLCallCount.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/context/ContextTypes.h"
#include "lib/context/ContextShader.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialDefaultShaderData.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace {

constexpr int W = 128, H = 128;
constexpr float Spacing = 1.0f, Size = 0.5f;

using Clock = std::chrono::steady_clock;

// The grid is square: side x side places, centred on the origin, in the plane z = 0.
int Side(int64_t ACount) { return int(std::ceil(std::sqrt(double(ACount)))); }
TPoint3D Place(int64_t i, int ASide) {
  const float half = float(ASide - 1) * Spacing / 2;
  return {float(i % ASide) * Spacing - half, float(i / ASide) * Spacing - half, 0};
}
// Far enough along -z that the whole grid fits a 45 degree view.
float Distance(int ASide) { return float(ASide) * Spacing * 1.3f + 4; }

// The CPU seconds of every thread of the process (the driver's raster threads among them).
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU seconds of the calling thread.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and CPU seconds (all threads, the drawing thread) of a stretch of frames.
struct TSpan {
  double Wall = 0, Cpu = 0, Main = 0;
};
class TSpanClock {
public:
  TSpan PerFrame(int64_t AFrames) const {
    return {std::chrono::duration<double>(Clock::now() - FWall).count() / double(AFrames),
            (ProcessSeconds() - FCpu) / double(AFrames), (ThreadSeconds() - FMain) / double(AFrames)};
  }

private:
  Clock::time_point FWall = Clock::now();
  double FCpu = ProcessSeconds();
  double FMain = ThreadSeconds();
};

// A few calls of AFrame (after one that makes what the first frame makes), per call.
template <class F>
TSpan PerFrame(F&& AFrame, int ACalls) {
  AFrame();
  const TSpanClock clock;
  for (int i = 0; i < ACalls; ++i) AFrame();
  return clock.PerFrame(ACalls);
}

// A frame of BGRA bytes shows a cube when a pixel is not the black background.
bool AnyLit(const uint8_t* APixels) {
  for (size_t i = 0; i < size_t(W) * H; ++i)
    if (APixels[i * 4] > 16 || APixels[i * 4 + 1] > 16 || APixels[i * 4 + 2] > 16) return true;
  return false;
}

// What one cube costs above the fixed part (wall time, and CPU time of all threads), and the
// fixed part itself.
void Report(benchmark::State& state, const TSpan& AFrame, const TSpan& AFixed) {
  const double n = double(state.range(0));
  state.counters["per_cube_us"] = (AFrame.Wall - AFixed.Wall) / n * 1e6;
  state.counters["per_cube_cpu_us"] = (AFrame.Cpu - AFixed.Cpu) / n * 1e6;
  state.counters["per_cube_main_us"] = (AFrame.Main - AFixed.Main) / n * 1e6;
  state.counters["fixed_ms"] = AFixed.Wall * 1e3;
  state.counters["fixed_cpu_ms"] = AFixed.Cpu * 1e3;
}

// With range(2) = 1 a run counts GL calls instead of timing: the calls of a frame of N cubes
// less those of the frame before any cube, per cube (gl_calls_per_cube), and by function on
// stderr. The counting wrappers stay installed for the rest of the process: these runs are
// registered after the timed ones.
bool Counting(const benchmark::State& state) { return state.range(2) != 0; }
std::map<std::string, int64_t> CountFrame(const std::function<void()>& AFrame) {
  bench::TGLCallCount::Install();
  AFrame();
  std::map<std::string, int64_t> result;
  for (const auto& [name, n] : bench::TGLCallCount::ByName()) result[name] = n;
  return result;
}
void ReportCalls(benchmark::State& state, const char* AWho, const std::map<std::string, int64_t>& AFixed,
                 const std::map<std::string, int64_t>& AFrame) {
  const double n = double(state.range(0));
  int64_t total = 0;
  std::string line;
  for (const auto& [name, calls] : AFrame) {
    const auto fixed = AFixed.find(name);
    const int64_t more = calls - (fixed == AFixed.end() ? 0 : fixed->second);
    total += more;
    if (more != 0) line += " " + name + "=" + std::to_string(double(more) / n).substr(0, 5);
  }
  state.counters["gl_calls_per_cube"] = double(total) / n;
  std::fprintf(stderr, "%s GL calls per cube (%lld cubes):%s\n", AWho, (long long)state.range(0), line.c_str());
}

// A 128x128 viewport of the forward renderer looking at the grid of ACount places, lit by one
// directional light, and the Blinn source its cubes share.
struct TCubeScene {
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelBlinnMaterialSource* Source = nullptr;
  int GridSide;

  explicit TCubeScene(int64_t ACount) : GridSide(Side(ACount)) {
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    Viewport->SetUseFixedFrameRate(true);
    Viewport->SetColor(claBlack);
    auto* camera = New<TQuorvelCamera>(Form.get());
    camera->SetParent(Viewport);
    camera->GetPosition()->SetPoint({0, 0, -Distance(GridSide)});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    auto* light = New<TQuorvelLight>(Form.get());
    light->SetLightType(TLightType::Directional);
    light->GetRotationAngle()->SetPoint({20, 30, 0});
    light->SetParent(Viewport);
    Source = New<TQuorvelBlinnMaterialSource>(Form.get());
    Source->SetDiffuseF(TAlphaColorF(1, 0.2f, 0.2f, 1));
  }
  void AddCube(int64_t i) {
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetWidth(Size);
    cube->SetHeight(Size);
    cube->SetDepth(Size);
    cube->GetPosition()->SetPoint(Place(i, GridSide));
    cube->SetMaterialSource(Source);
    cube->SetParent(Viewport);
  }
  void Frame() {
    TCanvas* canvas = Viewport->GetCanvas();
    if (canvas->BeginScene()) {
      Viewport->RenderFrame();
      canvas->EndScene();
    }
    glFinish();
  }
};

// With range(1) = 0 the engine looks for no GL error after each call (the peer looks for none).
void BM_EngineCubes(benchmark::State& state) {
  bench::SetupEngineGL();
  const bool checksWere = SetGLChecksEachCall(state.range(1) != 0);
  auto restoreChecks = Finally([&] { SetGLChecksEachCall(checksWere); });
  TManualClock clock;
  TScopedClock scoped(clock);
  TCubeScene scene(state.range(0));
  if (Counting(state)) {
    scene.Frame();
    const auto fixedCalls = CountFrame([&] { scene.Frame(); });
    for (int64_t i = 0; i < state.range(0); ++i) scene.AddCube(i);
    scene.Frame();
    const auto calls = CountFrame([&] { scene.Frame(); });
    for (auto _ : state) {
    }
    ReportCalls(state, "engine", fixedCalls, calls);
    return;
  }
  const TSpan fixed = PerFrame([&] { scene.Frame(); }, 10);
  for (int64_t i = 0; i < state.range(0); ++i) scene.AddCube(i);
  scene.Frame();  // programs and buffers made outside the timing
  int64_t frames = 0;
  const TSpanClock spans;
  for (auto _ : state) {
    scene.Frame();
    ++frames;
  }
  Report(state, spans.PerFrame(frames), fixed);
  if (!AnyLit(scene.Viewport->GetFrameBitmap()->Pixels().data())) state.SkipWithError("no cube in the frame");
}
BENCHMARK(BM_EngineCubes)
    ->ArgNames({"", "checks", "count"})
    ->ArgsProduct({{1000, 4000, 16000, 64000}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer draws with the program the engine linked for the Blinn source and the block its
// material filled: the shader work per cube is the engine's, the rest is plain GL. With
// ASwitch it also makes no program current after each cube and its own again before the
// next, as the engine's draw ends: what that switch costs the driver. The scene must have
// drawn a cube of the source once (its program and block exist then).
class TRawCubes {
public:
  TRawCubes(TCubeScene& AScene, size_t ACount, bool ASwitch) : FScene(AScene), FCount(ACount), FSwitch(ASwitch) {
    auto* material = dynamic_cast<TQuorvelDefaultMaterial*>(AScene.Source->GetMaterial());
    TShaderProgram* program =
        material ? TShaderProgramCache::Find(material->GetVertexShader(), material->GetPixelShader()) : nullptr;
    if (!program) return;
    FProg = GLuint(program->GetProg());
    FBlock = material->GetShaderData();
    FShared = TCustomContextWindows::SharedContext();
    wglMakeCurrent(FShared->GetHDC(), FShared->GetGLContext());
    glGenTextures(1, &FColor);
    glBindTexture(GL_TEXTURE_2D, FColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &FDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    glGenFramebuffers(1, &FFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, FFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    // White on every unit the program's samplers may name, as the material's blank texture.
    const uint8_t texel[4] = {255, 255, 255, 255};
    glGenTextures(1, &FWhite);
    for (GLenum unit = 0; unit < 8; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, FWhite);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
    FBlockIndex = glGetUniformBlockIndex(FProg, "ShaderData");
    glGenBuffers(1, &FUbo);

    // A cube: 24 vertices (position, normal, texture coordinate, binormal, tangent) on six
    // faces, 36 indices.
    constexpr int Floats = 14;
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    for (int axis = 0; axis < 3; ++axis)
      for (float sign : {-1.0f, 1.0f}) {
        const uint16_t base = uint16_t(vertices.size() / Floats);
        for (int k = 0; k < 4; ++k) {
          float p[3], n[3] = {0, 0, 0}, b[3] = {0, 0, 0}, t[3] = {0, 0, 0};
          p[axis] = sign * Size / 2;
          p[(axis + 1) % 3] = ((k & 1) ? 1.0f : -1.0f) * Size / 2;
          p[(axis + 2) % 3] = ((k & 2) ? 1.0f : -1.0f) * Size / 2;
          n[axis] = sign;
          t[(axis + 1) % 3] = 1;
          b[(axis + 2) % 3] = 1;
          vertices.insert(vertices.end(), {p[0], p[1], p[2], n[0], n[1], n[2], float(k & 1), float(k >> 1), b[0],
                                           b[1], b[2], t[0], t[1], t[2]});
        }
        for (int k : {0, 1, 3, 0, 3, 2}) indices.push_back(uint16_t(base + k));
      }
    FIndexCount = GLsizei(indices.size());
    FVao.resize(FCount);
    FBuffers.resize(FCount * 2);
    glGenVertexArrays(GLsizei(FCount), FVao.data());
    glGenBuffers(GLsizei(FCount * 2), FBuffers.data());
    const struct {
      GLuint Location;
      GLint Size;
      uintptr_t Offset;
    } attributes[] = {{0, 3, 0}, {1, 3, 12}, {6, 2, 24}, {10, 3, 32}, {11, 3, 44}};
    for (size_t c = 0; c < FCount; ++c) {
      glBindVertexArray(FVao[c]);
      glBindBuffer(GL_ARRAY_BUFFER, FBuffers[c * 2]);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
      for (const auto& a : attributes) {
        glVertexAttribPointer(a.Location, a.Size, GL_FLOAT, GL_FALSE, Floats * 4, reinterpret_cast<void*>(a.Offset));
        glEnableVertexAttribArray(a.Location);
      }
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[c * 2 + 1]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    FViewProjection = FBlock.ViewMatrix * FBlock.ProjectionMatrix;
    FPixels.resize(size_t(W) * H * 4);
  }
  ~TRawCubes() {
    if (!FShared) return;
    wglMakeCurrent(FShared->GetHDC(), FShared->GetGLContext());
    glDeleteVertexArrays(GLsizei(FCount), FVao.data());
    glDeleteBuffers(GLsizei(FCount * 2), FBuffers.data());
    glDeleteBuffers(1, &FUbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &FFbo);
    glDeleteRenderbuffers(1, &FDepth);
    glDeleteTextures(1, &FColor);
    glDeleteTextures(1, &FWhite);
  }
  TRawCubes(const TRawCubes&) = delete;
  TRawCubes& operator=(const TRawCubes&) = delete;

  bool Ready() const { return FShared != nullptr; }
  // How many of the cubes a frame draws (none: the frame's fixed part).
  void SetDrawn(size_t ADrawn) { FDrawn = ADrawn; }
  const uint8_t* Pixels() const { return FPixels.data(); }

  void Frame() {
    // The context is made current in each frame: the engine's frames may come between.
    wglMakeCurrent(FShared->GetHDC(), FShared->GetGLContext());
    // The plain state a frame starts from, whatever the engine's frames left in the context.
    glViewport(0, 0, W, H);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glClearDepth(1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum cap : {GL_BLEND, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST}) glDisable(cap);
    glBindFramebuffer(GL_FRAMEBUFFER, FFbo);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(FProg);
    glUniformBlockBinding(FProg, FBlockIndex, 0);
    for (size_t i = 0; i < FDrawn; ++i) {
      if (FSwitch) glUseProgram(FProg);
      const TMatrix3D model = TMatrix3D::CreateTranslation(Place(int64_t(i), FScene.GridSide));
      FBlock.ModelViewProjectionMatrix = model * FViewProjection;
      glBindVertexArray(FVao[i]);
      for (GLuint k = 0; k < 4; ++k) glVertexAttrib4fv(12 + k, &model.m11 + 4 * k);
      glBindBuffer(GL_UNIFORM_BUFFER, FUbo);
      glBufferData(GL_UNIFORM_BUFFER, sizeof(FBlock), &FBlock, GL_DYNAMIC_DRAW);
      glBindBufferBase(GL_UNIFORM_BUFFER, 0, FUbo);
      glDrawElements(GL_TRIANGLES, FIndexCount, GL_UNSIGNED_SHORT, nullptr);
      if (FSwitch) glUseProgram(0);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, FPixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

private:
  TCubeScene& FScene;
  size_t FCount;
  bool FSwitch;
  size_t FDrawn = 0;
  GLuint FProg = 0, FBlockIndex = 0, FUbo = 0, FColor = 0, FDepth = 0, FFbo = 0, FWhite = 0;
  GLsizei FIndexCount = 0;
  TQuorvelShaderData FBlock;
  TMatrix3D FViewProjection;
  TCustomContextWindows* FShared = nullptr;
  std::vector<GLuint> FVao, FBuffers;
  std::vector<uint8_t> FPixels;
};

void BM_RawGLCubes(benchmark::State& state) {
  bench::SetupEngineGL();
  TManualClock clock;
  TScopedClock scoped(clock);
  TCubeScene scene(state.range(0));
  scene.AddCube(0);
  scene.Frame();
  const size_t count = size_t(state.range(0));
  const bool switchPrograms = state.range(1) != 0;
  TRawCubes raw(scene, count, switchPrograms);
  if (!raw.Ready()) {
    state.SkipWithError("the engine made no program for the source");
    return;
  }
  auto frame = [&] { raw.Frame(); };
  if (Counting(state)) {
    frame();
    const auto fixedCalls = CountFrame(frame);
    raw.SetDrawn(count);
    frame();
    const auto calls = CountFrame(frame);
    for (auto _ : state) {
    }
    ReportCalls(state, switchPrograms ? "peer (switch)" : "peer", fixedCalls, calls);
    return;
  }
  const TSpan fixed = PerFrame(frame, 10);
  raw.SetDrawn(count);
  frame();
  int64_t frames = 0;
  const TSpanClock spans;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  Report(state, spans.PerFrame(frames), fixed);
  if (!AnyLit(raw.Pixels())) state.SkipWithError("no cube in the frame");
}
BENCHMARK(BM_RawGLCubes)
    ->ArgNames({"", "switch", "count"})
    ->ArgsProduct({{1000, 4000, 16000, 64000}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The engine's frame and the switching peer's frame in turns in one process, so that both
// meet the same machine: on a shared machine whose speed drifts by a third from one minute to
// the next, the rows above, run one after the other, differ by more than the engine's own
// cost. The order within a turn alternates. engine_per_peer (CPU of every thread) and
// engine_per_peer_main (the drawing thread) are the ratios of the per-cube costs.
void BM_PairedCubes(benchmark::State& state) {
  bench::SetupEngineGL();
  const bool checksWere = SetGLChecksEachCall(false);
  auto restoreChecks = Finally([&] { SetGLChecksEachCall(checksWere); });
  TManualClock clock;
  TScopedClock scoped(clock);
  const size_t count = size_t(state.range(0));
  TCubeScene scene(state.range(0));
  const TSpan engineFixed = PerFrame([&] { scene.Frame(); }, 10);
  for (size_t i = 0; i < count; ++i) scene.AddCube(int64_t(i));
  scene.Frame();
  TRawCubes raw(scene, count, true);
  if (!raw.Ready()) {
    state.SkipWithError("the engine made no program for the source");
    return;
  }
  const TSpan rawFixed = PerFrame([&] { raw.Frame(); }, 10);
  raw.SetDrawn(count);
  raw.Frame();
  scene.Frame();
  TSpan engine, peer;
  auto timed = [](TSpan& ASum, auto&& AFrame) {
    const TSpanClock spans;
    AFrame();
    const TSpan one = spans.PerFrame(1);
    ASum.Wall += one.Wall;
    ASum.Cpu += one.Cpu;
    ASum.Main += one.Main;
  };
  int64_t turns = 0;
  for (auto _ : state) {
    if (turns++ % 2 == 0) {
      timed(engine, [&] { scene.Frame(); });
      timed(peer, [&] { raw.Frame(); });
    } else {
      timed(peer, [&] { raw.Frame(); });
      timed(engine, [&] { scene.Frame(); });
    }
  }
  const double n = double(count), t = double(turns);
  const double engineCpu = (engine.Cpu / t - engineFixed.Cpu) / n, peerCpu = (peer.Cpu / t - rawFixed.Cpu) / n;
  const double engineMain = (engine.Main / t - engineFixed.Main) / n, peerMain = (peer.Main / t - rawFixed.Main) / n;
  state.counters["engine_cube_cpu_us"] = engineCpu * 1e6;
  state.counters["peer_cube_cpu_us"] = peerCpu * 1e6;
  state.counters["engine_per_peer"] = engineCpu / peerCpu;
  state.counters["engine_per_peer_main"] = engineMain / peerMain;
  if (!AnyLit(scene.Viewport->GetFrameBitmap()->Pixels().data()) || !AnyLit(raw.Pixels()))
    state.SkipWithError("no cube in a frame");
}
BENCHMARK(BM_PairedCubes)->ArgName("")->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// The GL calls per cube, after every timed run.
BENCHMARK(BM_EngineCubes)->ArgNames({"", "checks", "count"})->Args({1000, 0, 1})->Iterations(1);
BENCHMARK(BM_RawGLCubes)->ArgNames({"", "switch", "count"})->Args({1000, 1, 1})->Iterations(1);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
