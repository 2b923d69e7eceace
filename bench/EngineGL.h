#pragma once
// What the engine-side benchmarks share: the units initialised once on the main thread and the
// shared GL context on the platform's hidden window, quietly; the source tree's folder; a main
// that ends the units after the run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "framework/platform/Platform.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Units.h"
#include "lib/context/windows/ContextGLESWindows.h"

namespace quorvel::bench {

// The source tree's root (the test data is under it). __FILE__ is relative to the build folder
// (the parent of the program's folder) with Ninja.
inline std::string SourceRoot() {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  if (root.is_absolute()) return root.string();
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / root).lexically_normal().string();
}

// Runs the benchmarks asked for; the units end their threads before exit.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FinalizeUnits();
  return 0;
}

// Raises when there is no GL context: a benchmark drawing nothing times nothing.
inline void SetupEngineGL() {
  static bool done = [] {
    SetMainThread();
    InitializeUnits();
    Log::SetQuiet(true);
    TCustomContextWindows::SetWindowHandle(nullptr);
    TCustomContextWindows::CreateSharedContext();
    if (!TContextOpenGLWindows::StaticMeta()->Valid()) throw Exception("no GL context");
    return true;
  }();
  (void)done;
}

}  // namespace quorvel::bench
