/*
 * Gives WGL/GDI-shaped calls over SDL2 and POSIX. Device contexts, rendering contexts and open
 * files are records in hash tables, keyed by handles drawn from one shared counter and guarded by
 * gLock. A DC names an SDL window id, and the single pixel format is stored on the TSdlWindow. A
 * rendering context wraps an SDL_GLContext and records the thread and window it is current on,
 * while thread_local variables hold each thread's current context and DC. The usual order is
 * GetDC, ChoosePixelFormat, SetPixelFormat, wglCreateContext, wglMakeCurrent. Failures return 0,
 * null or FALSE with the last error set, instead of throwing.
 */
#include "framework/platform/Windows.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "framework/platform/Platform.h"
#include "framework/platform/SdlWindow.h"
#include "framework/rtl/Exceptions.h"

namespace quorvel {

namespace {

// ---- Handle tables ----------------------------------------------------------------------

struct TDeviceContext {
  // This is the HWND the caller passed (0 for the hidden window), kept so that ReleaseDC can
  // insist on the same one.
  HWND Window;        // 0: the hidden window
  // The SDL id is what every lookup goes through, since the TSdlWindow may be gone.
  uint32_t WindowID;  // the native window it draws on
  // OBJ_DC comes from GetDC and OBJ_MEMDC from CreateCompatibleDC.
  DWORD ObjectType;
};

// Thread and CurrentWindowID have meaning only while Current is true, and ForgetCurrent clears
// only Current.
struct TRenderingContext {
  SDL_GLContext Context = nullptr;
  int PixelFormat = 0;
  bool Current = false;
  std::thread::id Thread;  // where it is current
  uint32_t CurrentWindowID = 0;
};

// Path is kept so that DeleteOnClose can unlink the file at CloseHandle.
struct TOpenFile {
  int Descriptor;
  std::string Path;
  bool DeleteOnClose;
};

// Guards the tables and every SDL GL call made here (SDL's GL attributes are global).
std::mutex gLock;
// One counter for DCs, contexts and files, so a handle of one kind is never found in another
// table. It only grows, so handles are never reused.
uintptr_t gNextHandle = 0x1000;
std::unordered_map<uintptr_t, TDeviceContext> gDCs;
std::unordered_map<uintptr_t, TRenderingContext> gContexts;
std::unordered_map<uintptr_t, TOpenFile> gFiles;
// The hidden window's DC that a context stays current on when its window goes (0: none yet).
uintptr_t gRefugeDC = 0;
// Each thread has its own current context and DC, as in WGL, and both are read without the lock.
thread_local HGLRC tCurrentContext = nullptr;
thread_local HDC tCurrentDC = nullptr;

// Only format 1 exists. Every range check and the return of DescribePixelFormat use this count.
constexpr int kPixelFormatCount = 1;
bool gAchievedRead = false;
// An nSize of 0 marks the description as not built yet. Format() fills it from GLConfig, and
// ReadAchievedSizes overwrites it once.
PIXELFORMATDESCRIPTOR gFormat{};

uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
template <typename T>
T NewHandle() {
  // The increment is not atomic, so callers must hold gLock.
  return reinterpret_cast<T>(gNextHandle++);
}

void Fail(int code, const std::string& text) { SetLastError(code, text); }
// SDL's own message is appended to the text, for example "Cannot make the OpenGL context current:
// <SDL error>".
void FailSdl(int code, const std::string& what) { SetLastError(code, what + ": " + SDL_GetError()); }

void FillFormat(PIXELFORMATDESCRIPTOR& pfd, int red, int green, int blue, int alpha, int depth,
                int stencil, bool doubleBuffer) {
  pfd = PIXELFORMATDESCRIPTOR{};
  pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  if (doubleBuffer) pfd.dwFlags |= PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cRedBits = static_cast<BYTE>(red);
  pfd.cGreenBits = static_cast<BYTE>(green);
  pfd.cBlueBits = static_cast<BYTE>(blue);
  pfd.cAlphaBits = static_cast<BYTE>(alpha);
  // Colour bits exclude alpha, and channels pack blue lowest. With 8/8/8/8 the result is 24 colour
  // bits, blue shift 0, green 8, red 16 and alpha 24. With alpha 0 the alpha shift stays 0.
  pfd.cColorBits = static_cast<BYTE>(red + green + blue);
  pfd.cBlueShift = 0;
  pfd.cGreenShift = static_cast<BYTE>(blue);
  pfd.cRedShift = static_cast<BYTE>(blue + green);
  pfd.cAlphaShift = static_cast<BYTE>(alpha > 0 ? red + green + blue : 0);
  pfd.cDepthBits = static_cast<BYTE>(depth);
  pfd.cStencilBits = static_cast<BYTE>(stencil);
  pfd.iLayerType = PFD_MAIN_PLANE;
}

const PIXELFORMATDESCRIPTOR& Format() {
  if (gFormat.nSize == 0) {
    const auto& c = TSdlWindow::GLConfig;
    FillFormat(gFormat, c.Red, c.Green, c.Blue, c.Alpha, c.Depth, c.Stencil, c.DoubleBuffer);
  }
  return gFormat;
}

// Once a context of the format is current, the description takes the sizes the driver
// actually gave (they may exceed what was asked).
void ReadAchievedSizes() {
  if (gAchievedRead) return;
  int r = 0, g = 0, b = 0, a = 0, d = 0, s = 0, db = 0;
  // Every attribute must be readable: any failure leaves gAchievedRead false, so the next context
  // creation tries again.
  if (SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r) != 0 || SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g) != 0 ||
      SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b) != 0 || SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &a) != 0 ||
      SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &d) != 0 || SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &s) != 0 ||
      SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &db) != 0)
    return;
  gAchievedRead = true;
  // Example: a driver that gives 32 depth bits for the 24 asked makes DescribePixelFormat report
  // 32 from now on.
  FillFormat(gFormat, r, g, b, a, d, s, db != 0);
}

TDeviceContext* FindDC(HDC dc) {
  auto it = gDCs.find(Key(dc));
  if (it == gDCs.end()) {
    Fail(ERROR_INVALID_HANDLE, "Invalid device context handle");
    return nullptr;
  }
  return &it->second;
}

// The live GL-capable window under a DC; null (and the last error) otherwise.
TSdlWindow* DCWindow(const TDeviceContext& dc) {
  // FromID takes gWindowsLock while gLock is held, which follows the lock order of
  // rendering-context lock before window lock.
  TSdlWindow* window = TSdlWindow::FromID(dc.WindowID);
  if (window == nullptr || window->Window() == nullptr) {
    Fail(ERROR_INVALID_HANDLE, "The device context's window no longer exists");
    return nullptr;
  }
  if (!window->IsOpenGL()) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "The window was made without OpenGL");
    return nullptr;
  }
  return window;
}

TRenderingContext* FindContext(HGLRC context) {
  auto it = gContexts.find(Key(context));
  if (it == gContexts.end()) {
    Fail(ERROR_INVALID_HANDLE, "Invalid rendering context handle");
    return nullptr;
  }
  return &it->second;
}

// A context that is current nowhere, or current on the calling thread, is not busy.
bool CurrentElsewhere(const TRenderingContext& rc) {
  return rc.Current && rc.Thread != std::this_thread::get_id();
}

void ForgetCurrent() {
  if (tCurrentContext != nullptr) {
    auto it = gContexts.find(Key(tCurrentContext));
    if (it != gContexts.end()) it->second.Current = false;
  }
  tCurrentContext = nullptr;
  tCurrentDC = nullptr;
}

struct TContextRequest {
  int Major = 1;
  int Minor = 0;
  int Flags = 0;
  int Profile = 0;  // SDL_GLprofile, 0 = whatever the driver gives a legacy request
};

// Makes an SDL context for the window's configuration and leaves SDL's current context
// as it was, since the WGL calls never change it.
SDL_GLContext CreateSdlContext(TSdlWindow& window, const TContextRequest& request, SDL_GLContext share) {
  // SDL's current window and context are saved so they can be restored after creation changes
  // them.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
  TSdlWindow::ApplyGLConfig();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.Major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.Minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, request.Flags);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, request.Profile);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share != nullptr ? 1 : 0);
  SDL_GLContext context = nullptr;
  // SDL shares with the current context, so the share context is made current on the target window
  // first. If that fails, no context is made and the error stays SDL's.
  if (share == nullptr || SDL_GL_MakeCurrent(window.Window(), share) == 0) {
    context = SDL_GL_CreateContext(window.Window());
    if (context != nullptr) {
      ReadAchievedSizes();
      KeepGLDriverResident();
      KeepGLStoresInHeap();
    }
  }
  // The error is captured before the restore below, which may replace SDL's message, and it is put
  // back afterwards for FailSdl.
  std::string error = context == nullptr ? SDL_GetError() : "";
  // The share flag is reset so that a later context, or SDL's own use, does not share by accident.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  // With no previous context the window argument is null, so the thread ends with nothing current.
  SDL_GL_MakeCurrent(previousContext != nullptr ? previousWindow : nullptr, previousContext);
  if (context == nullptr) SDL_SetError("%s", error.c_str());
  return context;
}

HGLRC RegisterContext(SDL_GLContext context, int pixelFormat) {
  HGLRC handle = NewHandle<HGLRC>();
  TRenderingContext record;
  record.Context = context;
  record.PixelFormat = pixelFormat;
  // A new record starts with Current false, so it belongs to no thread until wglMakeCurrent.
  gContexts.emplace(Key(handle), record);
  return handle;
}

// The context and window a DC needs for creating a context; null and the last error when
// the DC has no pixel format yet.
TSdlWindow* WindowForNewContext(HDC dc) {
  TDeviceContext* record = FindDC(dc);
  if (record == nullptr) return nullptr;
  TSdlWindow* window = DCWindow(*record);
  if (window == nullptr) return nullptr;
  // As in WGL, a context can only be made on a DC whose window already has a pixel format.
  if (window->PixelFormat() == 0) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "The device context has no pixel format");
    return nullptr;
  }
  return window;
}

// Only released desktop versions pass: 1.0 to 1.5, 2.0 to 2.1, 3.0 to 3.3 and 4.0 to 4.6. For
// example, 3.4 and 5.0 fail.
bool ValidDesktopVersion(int major, int minor) {
  switch (major) {
    case 1: return minor >= 0 && minor <= 5;
    case 2: return minor >= 0 && minor <= 1;
    case 3: return minor >= 0 && minor <= 3;
    case 4: return minor >= 0 && minor <= 6;
    default: return false;
  }
}

// Reads the attribute pairs into an SDL request; false (and the last error) for a bad list.
bool ParseAttributes(const int* attributes, TContextRequest& request) {
  // A list that names no profile gets a core profile, though that is dropped again below 3.2.
  int profileMask = WGL_CONTEXT_CORE_PROFILE_BIT_ARB;
  // A null list counts as empty. Pairs are read until a key of 0, so a value is never read after
  // the terminator.
  for (const int* a = attributes; a != nullptr && a[0] != 0; a += 2) {
    switch (a[0]) {
      case WGL_CONTEXT_MAJOR_VERSION_ARB: request.Major = a[1]; break;
      case WGL_CONTEXT_MINOR_VERSION_ARB: request.Minor = a[1]; break;
      case WGL_CONTEXT_FLAGS_ARB: request.Flags = a[1]; break;
      case WGL_CONTEXT_PROFILE_MASK_ARB: profileMask = a[1]; break;
      // Only the main plane, 0, is accepted.
      case WGL_CONTEXT_LAYER_PLANE_ARB:
        if (a[1] != 0) {
          Fail(ERROR_INVALID_PARAMETER, "Layer planes are not supported");
          return false;
        }
        break;
      default:
        Fail(ERROR_INVALID_PARAMETER, "Unknown context attribute " + std::to_string(a[0]));
        return false;
    }
  }
  // Any other bit fails. For example, the debug bit plus an unknown high bit is rejected and the
  // whole value is shown in the message.
  constexpr int knownFlags = WGL_CONTEXT_DEBUG_BIT_ARB | WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB |
                             WGL_CONTEXT_ROBUST_ACCESS_BIT_ARB;
  if ((request.Flags & ~knownFlags) != 0) {
    Fail(ERROR_INVALID_PARAMETER, "Unknown context flags " + std::to_string(request.Flags));
    return false;
  }
  switch (profileMask) {
    case WGL_CONTEXT_CORE_PROFILE_BIT_ARB: request.Profile = SDL_GL_CONTEXT_PROFILE_CORE; break;
    case WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB: request.Profile = SDL_GL_CONTEXT_PROFILE_COMPATIBILITY; break;
    case WGL_CONTEXT_ES2_PROFILE_BIT_EXT:
      // SDL binds one client API for all its EGL contexts, so an ES context would break
      // making the desktop GL contexts current again.
      Fail(ERROR_INVALID_PROFILE_ARB, "OpenGL ES contexts are not supported");
      return false;
    default:
      Fail(ERROR_INVALID_PROFILE_ARB, "Invalid context profile mask " + std::to_string(profileMask));
      return false;
  }
  if (!ValidDesktopVersion(request.Major, request.Minor)) {
    Fail(ERROR_INVALID_VERSION_ARB,
         "Invalid OpenGL version " + std::to_string(request.Major) + "." + std::to_string(request.Minor));
    return false;
  }
  // Profiles exist from 3.2 on; below it the request is an old-style context.
  if (request.Major < 3 || (request.Major == 3 && request.Minor < 2)) request.Profile = 0;
  return true;
}

// errno values with no mapping are passed through as the error code unchanged.
int MapFileError(int err) {
  switch (err) {
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return err;
  }
}

}  // namespace

// ---- Device contexts -------------------------------------------------------------------

HDC GetDC(HWND window) {
  uint32_t windowID = 0;
  // A null window means the hidden window. Hidden() may throw while making it, and the exception
  // is turned into a null return with the last error already set.
  if (window == nullptr) {
    try {
      windowID = TSdlWindow::Hidden()->WindowID();
    } catch (const Exception&) {
      return nullptr;  // the last error says why
    }
  } else {
    TSdlWindow* w = TSdlWindow::FromHandle(window);
    if (w == nullptr || w->Window() == nullptr) {
      Fail(ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle");
      return nullptr;
    }
    windowID = w->WindowID();
  }
  // The lock is taken only after the window lookup, because Hidden() takes gHiddenLock, which
  // comes before gLock.
  std::lock_guard<std::mutex> guard(gLock);
  HDC dc = NewHandle<HDC>();
  gDCs.emplace(Key(dc), TDeviceContext{window, windowID, OBJ_DC});
  return dc;
}

int ReleaseDC(HWND window, HDC dc) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gDCs.find(Key(dc));
  // ReleaseDC only frees DCs from GetDC with the same HWND. A memory DC must go through DeleteDC.
  // A mismatch returns 0 without setting an error.
  if (it == gDCs.end() || it->second.Window != window || it->second.ObjectType != OBJ_DC) return 0;
  // The thread's current DC is cleared, but its context stays current, as in WGL.
  if (tCurrentDC == dc) tCurrentDC = nullptr;
  gDCs.erase(it);
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  uint32_t windowID = 0;
  HWND window = nullptr;
  // A null source means the hidden window, and it is looked up before the lock for the same
  // lock-order reason as GetDC. Otherwise the new DC takes the source DC's window.
  if (dc == nullptr) {
    try {
      windowID = TSdlWindow::Hidden()->WindowID();
    } catch (const Exception&) {
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(gLock);
  if (dc != nullptr) {
    TDeviceContext* record = FindDC(dc);
    if (record == nullptr) return nullptr;
    windowID = record->WindowID;
    window = record->Window;
  }
  HDC memoryDC = NewHandle<HDC>();
  // The memory DC draws on the same window id, so pixel formats and contexts work with it as with
  // the source DC.
  gDCs.emplace(Key(memoryDC), TDeviceContext{window, windowID, OBJ_MEMDC});
  return memoryDC;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> guard(gLock);
  // FindDC sets the last error for an unknown handle, so failure here needs nothing more.
  if (FindDC(dc) == nullptr) return FALSE;
  if (tCurrentDC == dc) tCurrentDC = nullptr;
  gDCs.erase(Key(dc));
  return TRUE;
}

// Returns 0 for an unknown handle. This also sets the last error, through FindDC.
DWORD GetObjectType(HDC object) {
  std::lock_guard<std::mutex> guard(gLock);
  TDeviceContext* record = FindDC(object);
  return record != nullptr ? record->ObjectType : 0;
}

// ---- Pixel formats ---------------------------------------------------------------------

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
  std::lock_guard<std::mutex> guard(gLock);
  TDeviceContext* record = FindDC(dc);
  if (record == nullptr) return 0;
  // The descriptor's size and version must be exact. The requested bit depths are never compared.
  if (descriptor == nullptr || descriptor->nSize != sizeof(PIXELFORMATDESCRIPTOR) ||
      descriptor->nVersion != 1) {
    Fail(ERROR_INVALID_PARAMETER, "Invalid pixel format descriptor");
    return 0;
  }
  if (descriptor->iPixelType != PFD_TYPE_RGBA) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "Colour-index pixel formats are not supported");
    return 0;
  }
  // The window must still exist and be GL-capable, or no format can be offered.
  if (DCWindow(*record) == nullptr) return 0;
  // One format: it is the closest match to every RGBA request.
  return 1;
}

int DescribePixelFormat(HDC dc, int format, UINT bytes, PIXELFORMATDESCRIPTOR* descriptor) {
  std::lock_guard<std::mutex> guard(gLock);
  if (FindDC(dc) == nullptr) return 0;
  // With no descriptor this is a count query, and it returns kPixelFormatCount.
  if (descriptor == nullptr) return kPixelFormatCount;
  if (format < 1 || format > kPixelFormatCount) {
    Fail(ERROR_INVALID_PARAMETER, "Pixel format " + std::to_string(format) + " does not exist");
    return 0;
  }
  // At most `bytes` bytes are copied. For example, a caller passing 20 gets only the first 20
  // bytes of the description.
  std::memcpy(descriptor, &Format(), std::min<size_t>(bytes, sizeof(PIXELFORMATDESCRIPTOR)));
  return kPixelFormatCount;
}

int GetPixelFormat(HDC dc) {
  std::lock_guard<std::mutex> guard(gLock);
  TDeviceContext* record = FindDC(dc);
  if (record == nullptr) return 0;
  TSdlWindow* window = DCWindow(*record);
  if (window == nullptr) return 0;
  // With no format set, 0 is returned and the last error is set as well.
  if (window->PixelFormat() == 0) Fail(ERROR_INVALID_PIXEL_FORMAT, "No pixel format set");
  return window->PixelFormat();
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) {
  std::lock_guard<std::mutex> guard(gLock);
  TDeviceContext* record = FindDC(dc);
  if (record == nullptr) return FALSE;
  TSdlWindow* window = DCWindow(*record);
  if (window == nullptr) return FALSE;
  if (format < 1 || format > kPixelFormatCount) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "Pixel format " + std::to_string(format) + " does not exist");
    return FALSE;
  }
  // Setting the same format again succeeds, but a different one is refused once a format is set.
  if (window->PixelFormat() != 0 && window->PixelFormat() != format) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "The window's pixel format is already set");
    return FALSE;
  }
  // The format is stored on the window, so every DC of that window, memory DCs included, sees it.
  window->SetPixelFormatIndex(format);
  return TRUE;
}

// ---- Rendering contexts ----------------------------------------------------------------

HGLRC wglCreateContext(HDC dc) {
  std::lock_guard<std::mutex> guard(gLock);
  TSdlWindow* window = WindowForNewContext(dc);
  if (window == nullptr) return nullptr;
  // The default TContextRequest gives a legacy 1.0 request with no profile and no sharing.
  SDL_GLContext context = CreateSdlContext(*window, TContextRequest{}, nullptr);
  if (context == nullptr) {
    FailSdl(ERROR_INVALID_PIXEL_FORMAT, "Cannot create an OpenGL context");
    return nullptr;
  }
  // The context records the window's format, which wglMakeCurrent later checks against each DC.
  return RegisterContext(context, window->PixelFormat());
}

HGLRC wglCreateContextAttribsARB(HDC dc, HGLRC share, const int* attributes) {
  std::lock_guard<std::mutex> guard(gLock);
  TSdlWindow* window = WindowForNewContext(dc);
  if (window == nullptr) return nullptr;
  SDL_GLContext shareContext = nullptr;
  if (share != nullptr) {
    TRenderingContext* shared = FindContext(share);
    if (shared == nullptr) return nullptr;
    // SDL shares with the current context, so `share` must be made current here briefly.
    if (CurrentElsewhere(*shared)) {
      Fail(ERROR_BUSY, "The share context is current on another thread");
      return nullptr;
    }
    shareContext = shared->Context;
  }
  TContextRequest request;
  // A null list is parsed as empty, which gives the defaults with the core profile dropped because
  // 1.0 is below 3.2.
  if (!ParseAttributes(attributes, request)) return nullptr;
  SDL_GLContext context = CreateSdlContext(*window, request, shareContext);
  if (context == nullptr) {
    FailSdl(ERROR_INVALID_VERSION_ARB, "Cannot create an OpenGL " + std::to_string(request.Major) + "." +
                                           std::to_string(request.Minor) + " context");
    return nullptr;
  }
  return RegisterContext(context, window->PixelFormat());
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
  std::lock_guard<std::mutex> guard(gLock);
  // A null context releases the thread's current context, and the DC is ignored.
  if (context == nullptr) {
    // SDL is only called when this thread has something current, so releasing twice succeeds.
    if (tCurrentContext != nullptr && SDL_GL_MakeCurrent(nullptr, nullptr) != 0) {
      FailSdl(ERROR_GEN_FAILURE, "Cannot release the OpenGL context");
      return FALSE;
    }
    ForgetCurrent();
    return TRUE;
  }
  TRenderingContext* rc = FindContext(context);
  if (rc == nullptr) return FALSE;
  TDeviceContext* record = FindDC(dc);
  if (record == nullptr) return FALSE;
  TSdlWindow* window = DCWindow(*record);
  if (window == nullptr) return FALSE;
  // With one format, this only fails when the DC's window has no format yet.
  if (window->PixelFormat() != rc->PixelFormat) {
    Fail(ERROR_INVALID_PIXEL_FORMAT, "The device context's pixel format differs from the context's");
    return FALSE;
  }
  if (CurrentElsewhere(*rc)) {
    Fail(ERROR_BUSY, "The OpenGL context is current on another thread");
    return FALSE;
  }
  // On failure the thread keeps its previous context and the records are untouched.
  if (SDL_GL_MakeCurrent(window->Window(), rc->Context) != 0) {
    FailSdl(ERROR_GEN_FAILURE, "Cannot make the OpenGL context current");
    return FALSE;
  }
  // The old context's Current flag is cleared only after SDL has switched. If the context was
  // already current, it is cleared and then set again just below.
  ForgetCurrent();
  rc->Current = true;
  rc->Thread = std::this_thread::get_id();
  rc->CurrentWindowID = window->WindowID();
  tCurrentContext = context;
  tCurrentDC = dc;
  return TRUE;
}

BOOL wglDeleteContext(HGLRC context) {
  std::lock_guard<std::mutex> guard(gLock);
  TRenderingContext* rc = FindContext(context);
  if (rc == nullptr) return FALSE;
  // A context current on another thread cannot be deleted. One current on this thread is released
  // first.
  if (CurrentElsewhere(*rc)) {
    Fail(ERROR_BUSY, "The OpenGL context is current on another thread");
    return FALSE;
  }
  if (tCurrentContext == context) {
    SDL_GL_MakeCurrent(nullptr, nullptr);
    ForgetCurrent();
  }
  SDL_GL_DeleteContext(rc->Context);
  gContexts.erase(Key(context));
  return TRUE;
}

HGLRC wglGetCurrentContext() { return tCurrentContext; }

HDC wglGetCurrentDC() { return tCurrentDC; }

// Needs a current context. wglCreateContextAttribsARB is handed out directly because it is a
// function of this file, not of the GL driver.
PROC wglGetProcAddress(LPCSTR name) {
  if (name == nullptr || tCurrentContext == nullptr) {
    Fail(ERROR_INVALID_HANDLE, name == nullptr ? "No function name" : "No current OpenGL context");
    return nullptr;
  }
  if (std::strcmp(name, "wglCreateContextAttribsARB") == 0)
    return reinterpret_cast<PROC>(&wglCreateContextAttribsARB);
  PROC proc = reinterpret_cast<PROC>(SDL_GL_GetProcAddress(name));
  if (proc == nullptr) Fail(ERROR_GEN_FAILURE, std::string("No OpenGL function ") + name);
  return proc;
}

void ShutdownRenderingContexts() {
  std::lock_guard<std::mutex> guard(gLock);
  // Every context, current or not, is deleted, and both tables are emptied.
  if (SDL_GL_GetCurrentContext() != nullptr) SDL_GL_MakeCurrent(nullptr, nullptr);
  for (auto& entry : gContexts) SDL_GL_DeleteContext(entry.second.Context);
  gContexts.clear();
  gDCs.clear();
  gRefugeDC = 0;
  // Only the calling thread's thread-local values are reset.
  tCurrentContext = nullptr;
  tCurrentDC = nullptr;
  // The format description is rebuilt from GLConfig, and sizes are read again after the platform
  // restarts.
  gAchievedRead = false;
  gFormat = PIXELFORMATDESCRIPTOR{};
}

void ReleaseWindowDeviceContexts(HWND window) {
  // A window's handle is its SDL window id.
  uintptr_t windowID = reinterpret_cast<uintptr_t>(window);
  // Handle 0, the hidden window as a GetDC argument, has no DCs of its own to release here.
  if (windowID == 0) return;
  // A rendering context belongs to no window: one current here on this window stays current,
  // on the hidden window (every GL window has the one format), as a WGL context stays current
  // when the window of its DC goes. The hidden window is got outside the lock (lock order).
  bool currentHere = false;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Only the calling thread's current context can be moved onto the hidden window.
    auto it = tCurrentContext != nullptr ? gContexts.find(Key(tCurrentContext)) : gContexts.end();
    currentHere = it != gContexts.end() && it->second.CurrentWindowID == windowID;
  }
  TSdlWindow* refuge = nullptr;
  if (currentHere) {
    TSdlWindow* going = TSdlWindow::FromHandle(window);
    // When the hidden window itself goes, there is no refuge, and its contexts are released below.
    if (going != nullptr && !going->IsHiddenWindow()) {
      try {
        refuge = TSdlWindow::Hidden();
      } catch (const Exception&) {
        refuge = nullptr;  // released below instead
      }
    }
  }
  std::lock_guard<std::mutex> guard(gLock);
  for (auto& entry : gContexts) {
    TRenderingContext& rc = entry.second;
    // Contexts current on other threads, or on other windows, are left alone.
    if (!rc.Current || rc.CurrentWindowID != windowID || rc.Thread != std::this_thread::get_id()) continue;
    if (refuge != nullptr && refuge->Window() != nullptr && refuge->IsOpenGL() &&
        SDL_GL_MakeCurrent(refuge->Window(), rc.Context) == 0) {
      // A hidden window with no format yet takes the context's format, so later wglMakeCurrent
      // calls on its DCs pass the format check.
      if (refuge->PixelFormat() == 0) refuge->SetPixelFormatIndex(rc.PixelFormat);
      rc.CurrentWindowID = refuge->WindowID();
      // The current DC is one of the hidden window's, so that making the context current
      // again on wglGetCurrentDC() works. One such DC serves every window that goes: a
      // program that opens and closes forms for hours must not grow the table.
      auto refugeDC = gDCs.find(gRefugeDC);
      // A new refuge DC is made only when the old one was deleted, belongs to an older hidden
      // window, or is not a GetDC-type DC.
      if (refugeDC == gDCs.end() || refugeDC->second.WindowID != refuge->WindowID() ||
          refugeDC->second.ObjectType != OBJ_DC) {
        gRefugeDC = Key(NewHandle<HDC>());
        gDCs.emplace(gRefugeDC, TDeviceContext{nullptr, refuge->WindowID(), OBJ_DC});
      }
      tCurrentDC = reinterpret_cast<HDC>(gRefugeDC);
      continue;
    }
    // If there is no refuge, or it cannot take the context, the context is released instead.
    SDL_GL_MakeCurrent(nullptr, nullptr);
    ForgetCurrent();
  }
  // Every DC on the window goes, memory DCs included, and the thread's current DC is cleared if it
  // was one of them.
  std::erase_if(gDCs, [&](const auto& entry) {
    if (entry.second.WindowID != windowID) return false;
    if (tCurrentDC == reinterpret_cast<HDC>(entry.first)) tCurrentDC = nullptr;
    return true;
  });
}

// ---- Display -----------------------------------------------------------------------------

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD mode, DEVMODEW* devMode) {
  if (devMode == nullptr) {
    Fail(ERROR_INVALID_PARAMETER, "No display-mode record");
    return FALSE;
  }
  // With no device name, display 0 is used.
  int display = 0;
  if (deviceName != nullptr) {
    // "\\.\DISPLAYn", n from 1.
    static constexpr char16_t prefix[] = u"\\\\.\\DISPLAY";
    size_t i = 0;
    for (; prefix[i] != 0; ++i)
      if (deviceName[i] != prefix[i]) break;
    int n = 0;
    // The whole prefix must match and at least one character must follow it. Example:
    // "\\.\DISPLAY2" parses n as 2, which is display index 1.
    bool digits = prefix[i] == 0 && deviceName[i] != 0;
    for (size_t j = i; digits && deviceName[j] != 0; ++j) {
      // Parsing stops once n passes 1000, so n cannot overflow. A non-digit also fails the name.
      if (deviceName[j] < u'0' || deviceName[j] > u'9' || n > 1000) digits = false;
      else n = n * 10 + (deviceName[j] - u'0');
    }
    if (!digits || n < 1) {
      Fail(ERROR_INVALID_PARAMETER, "Unknown display device");
      return FALSE;
    }
    display = n - 1;
  }
  try {
    // The SDL display queries below need the video subsystem, so it is started on demand.
    PlatformInitialize();
  } catch (const Exception&) {
    return FALSE;
  }
  SDL_DisplayMode sdlMode;
  int result;
  // CURRENT gives the current mode, REGISTRY gives the desktop mode, and other values index SDL's
  // mode list. A value too large for int fails without calling SDL.
  if (mode == ENUM_CURRENT_SETTINGS)
    result = SDL_GetCurrentDisplayMode(display, &sdlMode);
  else if (mode == ENUM_REGISTRY_SETTINGS)
    result = SDL_GetDesktopDisplayMode(display, &sdlMode);
  else if (mode <= static_cast<DWORD>(INT32_MAX))
    result = SDL_GetDisplayMode(display, static_cast<int>(mode), &sdlMode);
  else
    result = SDL_SetError("Unknown display mode number");
  if (result != 0) {
    FailSdl(ERROR_INVALID_PARAMETER, "No such display mode");
    return FALSE;
  }
  devMode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  devMode->dmBitsPerPel = SDL_BITSPERPIXEL(sdlMode.format);
  // Negative sizes or rates from SDL are stored as 0.
  devMode->dmPelsWidth = static_cast<DWORD>(std::max(sdlMode.w, 0));
  devMode->dmPelsHeight = static_cast<DWORD>(std::max(sdlMode.h, 0));
  devMode->dmDisplayFrequency = static_cast<DWORD>(std::max(sdlMode.refresh_rate, 0));
  return TRUE;
}

// ---- Keyboard ------------------------------------------------------------------------------

SHORT GetKeyState(int virtualKey) {
  // The high bit means the key is down. Lock keys instead return 1 in the low bit while their lock
  // is on.
  constexpr SHORT down = static_cast<SHORT>(0x8000);
  SDL_Keymod mods = SDL_GetModState();
  auto modifier = [&](int mask) -> SHORT { return (mods & mask) != 0 ? down : 0; };
  auto toggle = [&](int mask) -> SHORT { return (mods & mask) != 0 ? 1 : 0; };
  switch (virtualKey) {
    case VK_SHIFT: return modifier(KMOD_SHIFT);
    case VK_LSHIFT: return modifier(KMOD_LSHIFT);
    case VK_RSHIFT: return modifier(KMOD_RSHIFT);
    case VK_CONTROL: return modifier(KMOD_CTRL);
    case VK_LCONTROL: return modifier(KMOD_LCTRL);
    case VK_RCONTROL: return modifier(KMOD_RCTRL);
    case VK_MENU: return modifier(KMOD_ALT);
    case VK_LMENU: return modifier(KMOD_LALT);
    case VK_RMENU: return modifier(KMOD_RALT);
    case VK_LWIN: return modifier(KMOD_LGUI);
    case VK_RWIN: return modifier(KMOD_RGUI);
    case VK_CAPITAL: return toggle(KMOD_CAPS);
    case VK_NUMLOCK: return toggle(KMOD_NUM);
    case VK_SCROLL: return toggle(KMOD_SCROLL);
    default: break;
  }
  // Mouse buttons are read from SDL's global mouse state, not from any window's state.
  if (virtualKey == VK_LBUTTON || virtualKey == VK_RBUTTON || virtualKey == VK_MBUTTON) {
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    int button = virtualKey == VK_LBUTTON ? SDL_BUTTON_LEFT
                 : virtualKey == VK_RBUTTON ? SDL_BUTTON_RIGHT
                                            : SDL_BUTTON_MIDDLE;
    return (buttons & SDL_BUTTON(button)) != 0 ? down : 0;
  }
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  // Letters and digits go through keycodes, so the scancode is the one the current layout gives
  // that character. For example, 'A' becomes SDLK_a.
  if (virtualKey >= 'A' && virtualKey <= 'Z')
    scancode = SDL_GetScancodeFromKey(SDLK_a + (virtualKey - 'A'));
  else if (virtualKey >= '0' && virtualKey <= '9')
    scancode = SDL_GetScancodeFromKey(SDLK_0 + (virtualKey - '0'));
  else if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 12)
    scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + (virtualKey - VK_F1));
  else if (virtualKey >= VK_NUMPAD0 && virtualKey < VK_NUMPAD0 + 10)
    scancode = virtualKey == VK_NUMPAD0 ? SDL_SCANCODE_KP_0
                                        : static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + (virtualKey - VK_NUMPAD0 - 1));
  else {
    switch (virtualKey) {
      case VK_BACK: scancode = SDL_SCANCODE_BACKSPACE; break;
      case VK_TAB: scancode = SDL_SCANCODE_TAB; break;
      case VK_RETURN: scancode = SDL_SCANCODE_RETURN; break;
      case VK_PAUSE: scancode = SDL_SCANCODE_PAUSE; break;
      case VK_ESCAPE: scancode = SDL_SCANCODE_ESCAPE; break;
      case VK_SPACE: scancode = SDL_SCANCODE_SPACE; break;
      case VK_PRIOR: scancode = SDL_SCANCODE_PAGEUP; break;
      case VK_NEXT: scancode = SDL_SCANCODE_PAGEDOWN; break;
      case VK_END: scancode = SDL_SCANCODE_END; break;
      case VK_HOME: scancode = SDL_SCANCODE_HOME; break;
      case VK_LEFT: scancode = SDL_SCANCODE_LEFT; break;
      case VK_UP: scancode = SDL_SCANCODE_UP; break;
      case VK_RIGHT: scancode = SDL_SCANCODE_RIGHT; break;
      case VK_DOWN: scancode = SDL_SCANCODE_DOWN; break;
      case VK_INSERT: scancode = SDL_SCANCODE_INSERT; break;
      case VK_DELETE: scancode = SDL_SCANCODE_DELETE; break;
      default: return 0;
    }
  }
  // A scancode outside SDL's range reads as up.
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return 0;
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  // The keyboard state array has `count` entries, so the index is checked against it before it is
  // read.
  return scancode < count && state[scancode] != 0 ? down : 0;
}

// Left and right Shift, Ctrl and Alt fold into one generic key each, but the GUI keys keep their
// sides. Keys with no mapping give 0.
int VirtualKeyFromSdl(int32_t sdlKey) {
  if (sdlKey >= SDLK_a && sdlKey <= SDLK_z) return 'A' + (sdlKey - SDLK_a);
  if (sdlKey >= SDLK_0 && sdlKey <= SDLK_9) return '0' + (sdlKey - SDLK_0);
  if (sdlKey >= SDLK_F1 && sdlKey <= SDLK_F12) return VK_F1 + (sdlKey - SDLK_F1);
  // Example: SDLK_KP_3 gives VK_NUMPAD0 + 1 + 2, which is VK_NUMPAD0 + 3.
  if (sdlKey >= SDLK_KP_1 && sdlKey <= SDLK_KP_9) return VK_NUMPAD0 + 1 + (sdlKey - SDLK_KP_1);
  switch (sdlKey) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    default: return 0;
  }
}

char32_t KeyCharFromSdl(int32_t sdlKey, uint16_t sdlMod) {
  // A key with Ctrl, Alt or GUI held produces no character.
  if (sdlMod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) return 0;
  if (sdlKey < 0x20 || sdlKey > 0x7E) return 0;
  char32_t c = char32_t(sdlKey);
  // Shift and Caps Lock cancel each other out, and only letters are raised. For example, 'a' with
  // both held stays 'a', and with one of them it becomes 'A'.
  const bool upper = ((sdlMod & KMOD_SHIFT) != 0) != ((sdlMod & KMOD_CAPS) != 0);
  if (upper && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  return c;
}

// ---- Time ------------------------------------------------------------------------------------

BOOL QueryPerformanceCounter(int64_t* counter) {
  // A null pointer fails with the last error set.
  if (counter == nullptr) {
    Fail(ERROR_INVALID_PARAMETER, "No counter");
    return FALSE;
  }
  *counter = PerformanceCounter();
  return TRUE;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) {
  if (frequency == nullptr) {
    Fail(ERROR_INVALID_PARAMETER, "No frequency");
    return FALSE;
  }
  *frequency = PerformanceFrequency();
  return TRUE;
}

void Sleep(DWORD milliseconds) { SleepMilliseconds(milliseconds); }

// ---- Files ---------------------------------------------------------------------------------

HANDLE CreateFileW(const std::string& path, DWORD access, DWORD shareMode, void* security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
  int mode;
  // Access with neither read nor write opens the file read-only.
  if ((access & GENERIC_READ) != 0 && (access & GENERIC_WRITE) != 0) mode = O_RDWR;
  else if ((access & GENERIC_WRITE) != 0) mode = O_WRONLY;
  else mode = O_RDONLY;
  switch (creation) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default:
      Fail(ERROR_INVALID_PARAMETER, "Invalid creation disposition");
      return INVALID_HANDLE_VALUE;
  }
  // The file is opened close-on-exec, and a newly created file gets mode 0666 less the umask.
  int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    Fail(MapFileError(err), std::string(std::strerror(err)) + ": " + path);
    return INVALID_HANDLE_VALUE;
  }
  // The lock is taken only after open succeeds, so a slow open never blocks the handle tables.
  std::lock_guard<std::mutex> guard(gLock);
  HANDLE handle = NewHandle<HANDLE>();
  gFiles.emplace(Key(handle), TOpenFile{fd, path, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0});
  return handle;
}

BOOL CloseHandle(HANDLE handle) {
  TOpenFile file;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gFiles.find(Key(handle));
    if (it == gFiles.end()) {
      Fail(ERROR_INVALID_HANDLE, "Invalid handle");
      return FALSE;
    }
    // The record is moved out under the lock. Unlinking and closing then run without holding it.
    file = std::move(it->second);
    gFiles.erase(it);
  }
  // Unlink runs before close and its result is ignored, so the return value reflects close alone.
  if (file.DeleteOnClose) ::unlink(file.Path.c_str());
  return ::close(file.Descriptor) == 0 ? TRUE : FALSE;
}

}  // namespace quorvel
