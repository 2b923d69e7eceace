/*
 * Wraps SDL windows and keeps a registry from SDL window id to the live TSdlWindow, which
 * FromHandle, FromID and DispatchEvent read under gWindowsLock. A window's HWND is its id cast to
 * a pointer, so handles are small numbers, not addresses. The hidden window is made lazily under
 * its own lock, and it is made afresh once its native window is gone. Destroying a window first
 * releases its DCs and current contexts in Windows.cpp, then unregisters it, then destroys the SDL
 * window.
 */
#include "framework/platform/SdlWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/platform/Platform.h"
#include "framework/rtl/Exceptions.h"

namespace quorvel {

namespace {

// Lock order: gHiddenLock, then the rendering-context lock (Windows.cpp), then gWindowsLock.
std::mutex gWindowsLock;
// These are non-owning entries. The constructor adds one and DestroyNative removes it.
std::unordered_map<uint32_t, TSdlWindow*> gWindows;
std::mutex gHiddenLock;
// gHidden is the only window this file owns, and it is reset by ShutdownAll.
std::unique_ptr<TSdlWindow> gHidden;

// Returns 0 for event types that name no window. DispatchEvent treats 0 as "no target".
uint32_t EventWindowID(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
  }
}

}  // namespace

TSdlWindow::TSdlWindow(const TOptions& options) {
  PlatformInitialize();
  Uint32 flags = options.Visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (options.Resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.OpenGL) {
    flags |= SDL_WINDOW_OPENGL;
    // SDL fixes the framebuffer configuration when the window is created, so the attributes must
    // be set before that call.
    ApplyGLConfig();
  }
  FWindow = SDL_CreateWindow(options.Title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             std::max(options.Width, 1), std::max(options.Height, 1), flags);
  if (FWindow == nullptr) {
    SetLastError(ERROR_GEN_FAILURE, std::string("Cannot create a window: ") + SDL_GetError());
    RaiseLastOSError();
  }
  if (options.OpenGL) {
    // Called after creation, because the driver's libraries are only loaded once a GL window
    // exists.
    KeepGLDriverResident();
    KeepGLStoresInHeap();
  }
  FWindowID = SDL_GetWindowID(FWindow);
  // Example: SDL id 7 becomes handle 0x7, and FromHandle turns it back into 7.
  FHandle = reinterpret_cast<HWND>(static_cast<uintptr_t>(FWindowID));
  FOpenGL = options.OpenGL;
  // The window is registered last, so a failed creation throws before the registry ever points at
  // it.
  std::lock_guard<std::mutex> guard(gWindowsLock);
  gWindows[FWindowID] = this;
}

TSdlWindow::~TSdlWindow() { DestroyNative(); }

void TSdlWindow::DestroyNative() {
  if (FWindow == nullptr) return;
  // This runs while the window is still registered: ReleaseWindowDeviceContexts looks it up by
  // handle to tell whether it is the hidden window.
  ReleaseWindowDeviceContexts(FHandle);
  {
    std::lock_guard<std::mutex> guard(gWindowsLock);
    gWindows.erase(FWindowID);
  }
  SDL_DestroyWindow(FWindow);
  // Clearing the pointer turns a second call into a no-op, for example the destructor after
  // ShutdownAll.
  FWindow = nullptr;
}

void TSdlWindow::ApplyGLConfig() {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, GLConfig.Red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, GLConfig.Green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, GLConfig.Blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, GLConfig.Alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, GLConfig.Depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, GLConfig.Stencil);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, GLConfig.DoubleBuffer ? 1 : 0);
  // Multisampling and stereo are fixed at 0, so every GL window gets the same configuration and
  // any context fits any of them.
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  SDL_GL_SetAttribute(SDL_GL_STEREO, 0);
}

void TSdlWindow::Show() {
  if (FWindow != nullptr) SDL_ShowWindow(FWindow);
}

void TSdlWindow::Hide() {
  if (FWindow != nullptr) SDL_HideWindow(FWindow);
}

bool TSdlWindow::Visible() const {
  return FWindow != nullptr && (SDL_GetWindowFlags(FWindow) & SDL_WINDOW_SHOWN) != 0;
}

void TSdlWindow::SetSize(int32_t width, int32_t height) {
  if (FWindow != nullptr) SDL_SetWindowSize(FWindow, std::max(width, 1), std::max(height, 1));
}

int32_t TSdlWindow::Width() const {
  int w = 0;
  if (FWindow != nullptr) SDL_GetWindowSize(FWindow, &w, nullptr);
  return w;
}

int32_t TSdlWindow::Height() const {
  int h = 0;
  if (FWindow != nullptr) SDL_GetWindowSize(FWindow, nullptr, &h);
  return h;
}

void TSdlWindow::SetTitle(const std::string& title) {
  if (FWindow != nullptr) SDL_SetWindowTitle(FWindow, title.c_str());
}

std::string TSdlWindow::Title() const {
  return FWindow != nullptr ? std::string(SDL_GetWindowTitle(FWindow)) : std::string();
}

TSdlWindow* TSdlWindow::FromHandle(HWND handle) {
  uintptr_t id = reinterpret_cast<uintptr_t>(handle);
  // Handle 0 is the hidden window, which GetDC resolves itself. A value above UINT32_MAX cannot be
  // an SDL id.
  if (id == 0 || id > UINT32_MAX) return nullptr;
  return FromID(static_cast<uint32_t>(id));
}

TSdlWindow* TSdlWindow::FromID(uint32_t windowID) {
  std::lock_guard<std::mutex> guard(gWindowsLock);
  auto it = gWindows.find(windowID);
  return it != gWindows.end() ? it->second : nullptr;
}

bool TSdlWindow::DispatchEvent(const SDL_Event& event) {
  uint32_t id = EventWindowID(event);
  if (id == 0) return false;
  std::function<void(const SDL_Event&)> handler;
  {
    std::lock_guard<std::mutex> guard(gWindowsLock);
    auto it = gWindows.find(id);
    if (it == gWindows.end()) return false;
    // The handler is copied under the lock so that the window can be destroyed while its handler
    // runs.
    handler = it->second->OnEvent;
  }
  // Called outside the lock: a handler may close (destroy) its own window.
  if (!handler) return false;
  handler(event);
  return true;
}

TSdlWindow* TSdlWindow::Hidden() {
  std::lock_guard<std::mutex> guard(gHiddenLock);
  // It is made again when absent, or when its native window was destroyed. It keeps TOptions'
  // defaults: hidden, 1x1, OpenGL.
  if (gHidden == nullptr || gHidden->Window() == nullptr) {
    TOptions options;
    options.Title = "Quorvel3D";
    gHidden = std::make_unique<TSdlWindow>(options);
    gHidden->FHiddenWindow = true;
  }
  return gHidden.get();
}

void TSdlWindow::ShutdownAll() {
  {
    std::lock_guard<std::mutex> guard(gHiddenLock);
    // The hidden window is destroyed first. Its DestroyNative sees IsHiddenWindow, so it seeks no
    // refuge for a current context.
    gHidden.reset();
  }
  // Pointers are snapshotted under the lock and destroyed outside it, since DestroyNative takes
  // gWindowsLock itself and, by lock order, the rendering-context lock before it. The objects stay
  // alive without a native window.
  std::vector<TSdlWindow*> remaining;
  {
    std::lock_guard<std::mutex> guard(gWindowsLock);
    for (auto& entry : gWindows) remaining.push_back(entry.second);
  }
  for (TSdlWindow* window : remaining) window->DestroyNative();
}

}  // namespace quorvel
