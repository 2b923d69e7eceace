// Cubes per frame: N = 1,000 / 4,000 / 16,000 / 64,000 static cubes sharing one lit Blinn
// source in a 128x128 forward-renderer frame, against a raw GL loop that draws as many cubes
// with the program the engine linked for that source, each cube from its own vertex array and
// with its own upload of the material's block (what a material apply sends). The frame's
// fixed part (clear, composition, FXAA, read-back) is measured apart, on the same frame before
// any cube is added, and taken off: per_cube_us is what one more cube costs in wall time,
// per_cube_cpu_us in CPU time of every thread (steadier on a loaded machine), per_cube_main_us
// in CPU time of the drawing thread alone (the engine's own work and the driver's front end,
// without the raster threads); fixed_ms and fixed_cpu_ms are the part taken off. Both wait for the GPU at the end of each frame. A second
// peer row also switches to no program after each cube, as the engine's draw does.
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
// range(1) = 1 it also makes no program current after each cube and its own again before the
// next, as the engine's draw ends: what that switch costs the driver.
void BM_RawGLCubes(benchmark::State& state) {
  bench::SetupEngineGL();
  TManualClock clock;
  TScopedClock scoped(clock);
  TCubeScene scene(state.range(0));
  scene.AddCube(0);
  scene.Frame();
  auto* material = dynamic_cast<TQuorvelDefaultMaterial*>(scene.Source->GetMaterial());
  TShaderProgram* program =
      material ? TShaderProgramCache::Find(material->GetVertexShader(), material->GetPixelShader()) : nullptr;
  if (!program) {
    state.SkipWithError("the engine made no program for the source");
    return;
  }
  const auto prog = GLuint(program->GetProg());
  TQuorvelShaderData block = material->GetShaderData();
  TCustomContextWindows* shared = TCustomContextWindows::SharedContext();
  wglMakeCurrent(shared->GetHDC(), shared->GetGLContext());
  GLuint color = 0, depth = 0, fbo = 0;
  glGenTextures(1, &color);
  glBindTexture(GL_TEXTURE_2D, color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  // White on every unit the program's samplers may name, as the material's blank texture.
  GLuint white = 0;
  const uint8_t texel[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  for (GLenum unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, white);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glActiveTexture(GL_TEXTURE0);
  const GLuint blockIndex = glGetUniformBlockIndex(prog, "ShaderData");
  GLuint ubo = 0;
  glGenBuffers(1, &ubo);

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
        vertices.insert(vertices.end(), {p[0], p[1], p[2], n[0], n[1], n[2], float(k & 1), float(k >> 1), b[0], b[1],
                                         b[2], t[0], t[1], t[2]});
      }
      for (int k : {0, 1, 3, 0, 3, 2}) indices.push_back(uint16_t(base + k));
    }
  const size_t count = size_t(state.range(0));
  std::vector<GLuint> vao(count), buffers(count * 2);
  glGenVertexArrays(GLsizei(count), vao.data());
  glGenBuffers(GLsizei(count * 2), buffers.data());
  const struct {
    GLuint Location;
    GLint Size;
    uintptr_t Offset;
  } attributes[] = {{0, 3, 0}, {1, 3, 12}, {6, 2, 24}, {10, 3, 32}, {11, 3, 44}};
  for (size_t c = 0; c < count; ++c) {
    glBindVertexArray(vao[c]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[c * 2]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    for (const auto& a : attributes) {
      glVertexAttribPointer(a.Location, a.Size, GL_FLOAT, GL_FALSE, Floats * 4, reinterpret_cast<void*>(a.Offset));
      glEnableVertexAttribArray(a.Location);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[c * 2 + 1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
  }
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const TMatrix3D viewProjection = block.ViewMatrix * block.ProjectionMatrix;
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  // The plain state a frame starts from, whatever the engine's frames left in the shared context.
  glViewport(0, 0, W, H);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glClearDepth(1);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (GLenum cap : {GL_BLEND, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST}) glDisable(cap);
  size_t drawn = 0;
  const bool switchPrograms = state.range(1) != 0;
  auto frame = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(prog);
    glUniformBlockBinding(prog, blockIndex, 0);
    for (size_t i = 0; i < drawn; ++i) {
      if (switchPrograms) glUseProgram(prog);
      const TMatrix3D model = TMatrix3D::CreateTranslation(Place(int64_t(i), scene.GridSide));
      block.ModelViewProjectionMatrix = model * viewProjection;
      glBindVertexArray(vao[i]);
      for (GLuint k = 0; k < 4; ++k) glVertexAttrib4fv(12 + k, &model.m11 + 4 * k);
      glBindBuffer(GL_UNIFORM_BUFFER, ubo);
      glBufferData(GL_UNIFORM_BUFFER, sizeof(block), &block, GL_DYNAMIC_DRAW);
      glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
      glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
      if (switchPrograms) glUseProgram(0);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  };
  if (Counting(state)) {
    frame();
    const auto fixedCalls = CountFrame(frame);
    drawn = count;
    frame();
    const auto calls = CountFrame(frame);
    for (auto _ : state) {
    }
    ReportCalls(state, switchPrograms ? "peer (switch)" : "peer", fixedCalls, calls);
  } else {
    const TSpan fixed = PerFrame(frame, 10);
    drawn = count;
    frame();
    int64_t frames = 0;
    const TSpanClock spans;
    for (auto _ : state) {
      frame();
      ++frames;
    }
    Report(state, spans.PerFrame(frames), fixed);
    if (!AnyLit(pixels.data())) state.SkipWithError("no cube in the frame");
  }
  glDeleteVertexArrays(GLsizei(count), vao.data());
  glDeleteBuffers(GLsizei(count * 2), buffers.data());
  glDeleteBuffers(1, &ubo);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &depth);
  glDeleteTextures(1, &color);
  glDeleteTextures(1, &white);
}
BENCHMARK(BM_RawGLCubes)
    ->ArgNames({"", "switch", "count"})
    ->ArgsProduct({{1000, 4000, 16000, 64000}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The GL calls per cube, after every timed run.
BENCHMARK(BM_EngineCubes)->ArgNames({"", "checks", "count"})->Args({1000, 0, 1})->Iterations(1);
BENCHMARK(BM_RawGLCubes)->ArgNames({"", "switch", "count"})->Args({1000, 1, 1})->Iterations(1);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
