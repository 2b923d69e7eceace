/*
 * Brings SDL's video subsystem up and down under one mutex, with an atomic flag that readers check
 * without locking. When SDL cannot start and no driver was chosen, it falls back to the offscreen
 * driver. It also holds process-wide settings for the GL driver (keeping its libraries loaded and
 * setting heap thresholds), the display refresh rate, a nanosecond counter whose source can be
 * swapped, and sleeping. Shutdown runs in a fixed order: rendering contexts first, then native
 * windows, then the video subsystem.
 */
#include "framework/platform/Platform.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/platform/SdlWindow.h"
#include "framework/platform/Windows.h"
#include "framework/rtl/Exceptions.h"

namespace quorvel {

namespace {

// gStartLock serialises starting and stopping, and gStarted is the flag for the lock-free fast
// path. gCounterSource is null while the steady clock is in use.
std::mutex gStartLock;
std::atomic<bool> gStarted{false};
std::atomic<TPerformanceCounterSource> gCounterSource{nullptr};

// Nanoseconds from the steady clock, which matches the 1000000000 ticks per second that
// PerformanceFrequency reports.
int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void PlatformInitialize() {
  // Double-checked start: the acquire load skips the lock once SDL is up, and the relaxed recheck
  // under the lock stops two racing threads from both starting SDL.
  if (gStarted.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(gStartLock);
  if (gStarted.load(std::memory_order_relaxed)) return;
  // Override: an SDL_FRAMEBUFFER_ACCELERATION in the environment would beat a normal hint.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // The first failure's text is copied now, because the retry below replaces SDL_GetError's
    // message.
    std::string text = SDL_GetError();
    // SDL never picks the offscreen driver by itself; a display-less machine without
    // SDL_VIDEODRIVER would otherwise have no video at all.
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    bool started = false;
    // A driver the user named in SDL_VIDEODRIVER is never overridden: its failure is reported as
    // is.
    if (requested == nullptr || *requested == '\0') {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
      started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    if (!started) {
      SetLastError(ERROR_GEN_FAILURE, "SDL video could not start: " + text);
      RaiseLastOSError();
    }
  }
  // The release store pairs with the acquire loads, so a thread that sees true also sees SDL fully
  // started.
  gStarted.store(true, std::memory_order_release);
}

bool PlatformInitialized() { return gStarted.load(std::memory_order_acquire); }

void PlatformShutdown() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (!gStarted.load(std::memory_order_relaxed)) return;
  // Contexts and DC tables go first, so that destroying windows next finds nothing current to move
  // or release.
  ShutdownRenderingContexts();
  TSdlWindow::ShutdownAll();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  gStarted.store(false, std::memory_order_release);
}

// Every loaded object is visited. The static set lets each matching library be pinned once, and
// the captureless lambda reaches it because it is static.
void KeepGLDriverResident() {
  static std::mutex lock;
  static std::set<std::string> kept;
  std::lock_guard<std::mutex> guard(lock);
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) -> int {
        static constexpr const char* names[] = {"_dri.so", "libEGL_mesa", "libGLX_mesa", "libglapi",
                                                "libgallium", "libLLVM", "libEGL.so", "libGLX.so",
                                                "libGLdispatch", "libGL.so"};
        const char* path = info->dlpi_name;
        if (path == nullptr || *path == '\0' || kept.count(path) != 0) return 0;
        for (const char* name : names)
          if (std::strstr(path, name) != nullptr) {
            // The reference is never dropped, on purpose.
            if (dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) kept.insert(path);
            break;
          }
        return 0;
      },
      nullptr);
}

void KeepGLStoresInHeap() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // A malloc tunable already in the environment wins, so nothing is changed here.
    if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr) return;
    // 32 << 20 is 33554432 bytes (32 MiB) and 64 << 20 is 67108864 bytes (64 MiB).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  });
}

int32_t DisplayRefreshRate(int32_t displayIndex) {
  // Before the platform starts, 0 is returned without calling SDL.
  if (!PlatformInitialized()) return 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(displayIndex, &mode) != 0) return 0;
  // SDL gives 0 for an unspecified rate, and anything not positive is reported as 0.
  return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

int64_t PerformanceCounter() {
  TPerformanceCounterSource source = gCounterSource.load(std::memory_order_acquire);
  // Example: a test source returning 5000 makes the counter read 5000 until it is set back to
  // nullptr.
  return source != nullptr ? source() : SteadyNanoseconds();
}

int64_t PerformanceFrequency() { return 1000000000; }

void SetPerformanceCounterSource(TPerformanceCounterSource source) {
  gCounterSource.store(source, std::memory_order_release);
}

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quorvel
