// The program pellumar as a process: it keeps running in a window until SIGTERM ends it with
// exit code 0, and without its assets it fails with the file-open error on stderr. Its
// stderr carries no start-up detail unless it asks for debug output. Started through the run
// command on an X server, its window shows the model and the three pools of light.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "tests/demo/DemoSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestDataDir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct TProcess {
  pid_t Pid = -1;
  fs::path ErrFile;
};

// Starts pellumar in AFolder with SDL_VIDEODRIVER as given; its stderr goes to a file.
TProcess Start(const fs::path& AFolder, const char* AVideoDriver, bool ADebug = false) {
  TProcess p;
  p.ErrFile = AFolder / "stderr.txt";
  p.Pid = fork();
  if (p.Pid == 0) {
    if (chdir(AFolder.c_str()) != 0) _exit(126);
    const int fd = open(p.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    setenv("SDL_VIDEODRIVER", AVideoDriver, 1);
    if (ADebug) setenv("QUORVEL_DEBUG", "1", 1);
    else unsetenv("QUORVEL_DEBUG");
    execl(PELLUMAR_PATH, "pellumar", static_cast<char*>(nullptr));
    _exit(127);
  }
  return p;
}

// Waits up to ASeconds; the wait status, or -1 when it still runs.
int WaitFor(pid_t APid, double ASeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(APid, &status, WNOHANG) == APid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder, with the demo's assets when asked.
fs::path MakeFolder(bool AWithAssets) {
  fs::path dir = fs::temp_directory_path() / ("pellumar_test_" + std::to_string(getpid()) + "_" +
                                              std::to_string(std::rand()));
  fs::create_directories(dir);
  if (AWithAssets) fs::copy(fs::path(PELLUMAR_PATH).parent_path() / "assets", dir / "assets", fs::copy_options::recursive);
  return dir;
}

// Whether the start-up detail (the driver's extension list, the context's registration)
// is in a program's stderr.
bool HasStartUpDetail(const std::string& AErr) {
  return AErr.find("Quorvel3D TContextOpenGLWindows context registered") != std::string::npos ||
         AErr.find("GL_ARB_") != std::string::npos;
}

void RunsUntilSigterm(const char* AVideoDriver, bool ADebug = false) {
  const fs::path dir = MakeFolder(true);
  const TProcess p = Start(dir, AVideoDriver, ADebug);
  ASSERT_GT(p.Pid, 0);
  // Still running after its start (the first frames are drawn by then).
  const int early = WaitFor(p.Pid, 4);
  EXPECT_EQ(early, -1) << ReadFile(p.ErrFile);
  if (early != -1) return;
  kill(p.Pid, SIGTERM);
  // 2 s in a plain build; a sanitizer build's leak check at exit, with the other tests running
  // beside it on a loaded machine, has taken more than 10 s. A program ignoring the signal
  // still fails here.
  const int status = WaitFor(p.Pid, 30);
  if (status == -1) {
    kill(p.Pid, SIGKILL);
    waitpid(p.Pid, nullptr, 0);
    FAIL() << "pellumar still ran 30 s after SIGTERM";
  }
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(p.ErrFile);
  const std::string err = ReadFile(p.ErrFile);
  // In a sanitizer build LeakSanitizer's tracer sometimes crashes at exit while llvmpipe's
  // threads end (as scripts/test says of the test programs): the run ended well and only its
  // leak check could not run, which a leak, a memory error or a runtime error would have shown.
  auto has = [&](const char* AText) { return err.find(AText) != std::string::npos; };
  const bool tracerOnly = WEXITSTATUS(status) == 1 && has("Tracer caught signal") &&
                          has("LeakSanitizer has encountered a fatal error") && !has("detected memory leaks") &&
                          !has("ERROR: AddressSanitizer") && !has("runtime error:");
  if (tracerOnly) std::cerr << "pellumar: LeakSanitizer's tracer crashed at exit; its leak check could not run\n";
  EXPECT_EQ(tracerOnly ? 0 : WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(HasStartUpDetail(err), ADebug) << err.substr(0, 2000);
  if (ADebug) {
    EXPECT_NE(err.find("Quorvel3D TContextOpenGLWindows context registered"), std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(DemoProgram, RunsHeadlessUntilSigtermEndsItWithExitCodeZero) {
  if (const std::string missing = testkit::DemoFormReadError(); !missing.empty())
    GTEST_SKIP() << "the form does not read yet: " << missing;
  RunsUntilSigterm("offscreen");
}

TEST(DemoProgram, AskedForDebugOutputItsStderrCarriesTheStartUpDetail) {
  if (const std::string missing = testkit::DemoFormReadError(); !missing.empty())
    GTEST_SKIP() << "the form does not read yet: " << missing;
  RunsUntilSigterm("offscreen", true);
}

// Run by the next test inside xvfb-run, with SDL's x11 driver.
TEST(DemoProgram, DISABLED_InAnX11Window) { RunsUntilSigterm("x11"); }

TEST(DemoProgram, RunsInAnXvfbWindowUntilSigterm) {
  if (const std::string missing = testkit::DemoFormReadError(); !missing.empty())
    GTEST_SKIP() << "the form does not read yet: " << missing;
  if (!testkit::HasCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const testkit::TChildRun run = testkit::RunSelf("xvfb-run -a", "DemoProgram.DISABLED_InAnX11Window --gtest_also_run_disabled_tests");
  EXPECT_TRUE(testkit::ExitedWell(run)) << run.Output;
}

// The screen of an Xvfb server, read from the file it keeps it in (-fbdir): XWD, a header of
// big-endian 32-bit fields, a colour table, then rows of 32-bit pixels.
struct TScreen {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0xRRGGBB
  uint32_t At(int32_t x, int32_t y) const { return Pixels[size_t(y) * Width + x]; }
};

bool ReadScreen(const fs::path& AFile, TScreen& AScreen) {
  const std::string data = ReadFile(AFile);
  if (data.size() < 100) return false;
  auto field = [&](size_t i) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + i * 4;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  const uint32_t headerSize = field(0), width = field(4), height = field(5), bitsPerPixel = field(11),
                 bytesPerLine = field(12), colours = field(19);
  const size_t offset = size_t(headerSize) + size_t(colours) * 12;
  if (bitsPerPixel != 32 || field(14) != 0xFF0000 || width == 0 || width > 8192 || height > 8192 ||
      offset + size_t(bytesPerLine) * height > data.size())
    return false;
  AScreen.Width = int32_t(width);
  AScreen.Height = int32_t(height);
  AScreen.Pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + offset + size_t(y) * bytesPerLine + x * 4;
      AScreen.Pixels[size_t(y) * width + x] = uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];  // little-endian
    }
  return true;
}

// What one grab of the demo's 640 x 480 window shows.
struct TDemoSight {
  bool Window = false;
  int Edges[3] = {};  // sharp steps in the model's box and in two boxes of floor beside it
  int Pools[3] = {};  // sampled pixels where red, green, blue lead
};

TDemoSight LookAt(const TScreen& AScreen) {
  TDemoSight sight;
  // The root window is white (-wr): the demo's window is what is not.
  int32_t left = AScreen.Width, top = AScreen.Height, right = -1, bottom = -1;
  for (int32_t y = 0; y < AScreen.Height; ++y)
    for (int32_t x = 0; x < AScreen.Width; ++x)
      if (AScreen.At(x, y) != 0xFFFFFF) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right - left + 1 != 640 || bottom - top + 1 != 480) return sight;
  sight.Window = true;
  auto channel = [&](int32_t x, int32_t y, int c) { return int(AScreen.At(left + x, top + y) >> (16 - 8 * c) & 0xFF); };
  // The model is shaded with edges and hollows; the floor under the spot lights is smooth.
  auto edges = [&](int32_t x0, int32_t y0) {
    int n = 0;
    for (int32_t y = y0; y < y0 + 100; ++y)
      for (int32_t x = x0; x < x0 + 100; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(channel(x, y, c) - channel(x + 1, y, c)) > 12 ||
              std::abs(channel(x, y, c) - channel(x, y + 1, c)) > 12) {
            ++n;
            break;
          }
    return n;
  };
  // The camera stands still: the model turns about its centre near (320, 200).
  sight.Edges[0] = edges(270, 150);
  sight.Edges[1] = edges(100, 150);
  sight.Edges[2] = edges(440, 150);
  for (int32_t y = 0; y < 480; y += 2)
    for (int32_t x = 0; x < 640; x += 2)
      for (int c = 0; c < 3; ++c) {
        const int v = channel(x, y, c), o = std::max(channel(x, y, (c + 1) % 3), channel(x, y, (c + 2) % 3));
        if (v >= 40 && v * 10 >= o * 13 + 50) ++sight.Pools[c];
      }
  return sight;
}

// A child process of its own, in its own process group, with stdout and stderr in AOut.
pid_t Spawn(const std::vector<std::string>& AArgs, const fs::path& AOut, const std::function<void()>& AInChild) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fd = open(AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    AInChild();
    std::vector<char*> argv;
    for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void EndAndReap(pid_t APid) {
  kill(APid, SIGTERM);
  if (WaitFor(APid, 10) == -1) {
    kill(APid, SIGKILL);
    waitpid(APid, nullptr, 0);
  }
}

// The run command's road on an X server: `scripts/run-demo --built` starts the pellumar this
// tree built (a Release tree of its own is too slow to build in a test) with the display the
// user has, here an Xvfb server started for the test.
TEST(DemoProgram, TheRunCommandShowsTheModelAndThreePoolsOfLightUntilSigterm) {
  if (const std::string missing = testkit::DemoFormReadError(); !missing.empty())
    GTEST_SKIP() << "the form does not read yet: " << missing;
  if (!testkit::HasCommand("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const fs::path dir = MakeFolder(false);
  const fs::path root = fs::path(QUORVEL_TEST_DATA_DIR) / ".." / "..";
  const fs::path build = fs::path(PELLUMAR_PATH).parent_path().parent_path();

  // The server picks a free display and writes its number to the pipe (-displayfd).
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t server = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24", "-wr",
                              "-fbdir", dir.string(), "-nolisten", "tcp"},
                             dir / "xvfb.txt", [&] { close(pipeFds[0]); });
  close(pipeFds[1]);
  ASSERT_GT(server, 0);
  std::string display;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') display += c;
  close(pipeFds[0]);
  if (display.empty()) {
    EndAndReap(server);
    FAIL() << "Xvfb did not start: " << ReadFile(dir / "xvfb.txt");
  }

  const pid_t demo = Spawn({(root / "scripts" / "run-demo").string(), "--built"}, dir / "demo.txt", [&] {
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("BUILD_DIR", build.c_str(), 1);
    // A user's environment: SDL finds the display by itself, and no debug output is asked.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QUORVEL_DEBUG");
  });
  ASSERT_GT(demo, 0);

  // Grabs until the window has shown the model and each pool of light (the lights move: a
  // pool may pass behind the model or into another for a while).
  TDemoSight last;
  bool model = false, pools[3] = {false, false, false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = -1;
  while (!(model && pools[0] && pools[1] && pools[2]) && std::chrono::steady_clock::now() < deadline) {
    if ((status = WaitFor(demo, 0.25)) != -1) break;
    TScreen screen;
    if (!ReadScreen(dir / "Xvfb_screen0", screen)) continue;
    last = LookAt(screen);
    if (!last.Window) continue;
    model = model || (last.Edges[0] >= 100 && last.Edges[1] <= 10 && last.Edges[2] <= 10);
    for (int i = 0; i < 3; ++i) pools[i] = pools[i] || last.Pools[i] >= 1500;
  }
  const std::string seen = Format("window %s, edges %d (model) %d %d (floor), pools %d %d %d",
                                  {std::string(last.Window ? "found" : "not found"), last.Edges[0], last.Edges[1], last.Edges[2],
                                   last.Pools[0], last.Pools[1], last.Pools[2]});
  EXPECT_EQ(status, -1) << "the run command ended early\n" << ReadFile(dir / "demo.txt");
  EXPECT_TRUE(model) << seen;
  EXPECT_TRUE(pools[0]) << "red: " << seen;
  EXPECT_TRUE(pools[1]) << "green: " << seen;
  EXPECT_TRUE(pools[2]) << "blue: " << seen;

  if (status == -1) {
    kill(demo, SIGTERM);
    status = WaitFor(demo, 30);
    if (status == -1) {
      kill(-demo, SIGKILL);
      waitpid(demo, nullptr, 0);
    }
  }
  EndAndReap(server);
  const std::string out = ReadFile(dir / "demo.txt");
  ASSERT_NE(status, -1) << "the run command still ran 30 s after SIGTERM\n" << out;
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_FALSE(HasStartUpDetail(out)) << out.substr(0, 2000);
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  fs::remove_all(dir);
}

TEST(DemoProgram, WithoutItsAssetsItFailsWithTheFileOpenError) {
  if (const std::string missing = testkit::DemoFormReadError(); !missing.empty())
    GTEST_SKIP() << "the form does not read yet: " << missing;
  const fs::path dir = MakeFolder(false);
  const TProcess p = Start(dir, "offscreen");
  ASSERT_GT(p.Pid, 0);
  const int status = WaitFor(p.Pid, 30);
  if (status == -1) {
    kill(p.Pid, SIGKILL);
    waitpid(p.Pid, nullptr, 0);
    FAIL() << "pellumar still ran without its assets";
  }
  const std::string err = ReadFile(p.ErrFile);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_NE(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("monkey.obj"), std::string::npos) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel
