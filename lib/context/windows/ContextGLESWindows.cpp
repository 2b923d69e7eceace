/*
 * Sets up the shared Windows GL context that the engine's GL context classes depend on, compiles
 * shaders against it, and registers the context class with the context manager.
 * CreateSharedContext makes one hidden instance (GShared) bound to the window in GWindowHandle,
 * gives it a rendering context created through wglCreateContextAttribsARB, and lists it in
 * GSharedList. DestroySharedContext, the instance destructor and FreeSharedList take it down
 * again. GDestroying stops CreateSharedContext from making a new instance until the unit is
 * initialised again or the testing reset runs. Unit init registers the class; unit finalisation
 * destroys the shared context, unregisters the class and frees whatever is still listed.
 */
#include "lib/context/windows/ContextGLESWindows.h"

#include <epoxy/gl.h>

#include <vector>

#include "framework/platform/Platform.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/Units.h"

#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/opengl/GLTextureUnits.h"

namespace quorvel {

namespace {

inline constexpr TResourceString SFailedToInitializeContext{"SFailedToInitializeContext",
                                                            "Failed to initialize context: %s"};

// Holder of the one rendering context; other code reaches the GL context through it.
TCustomContextWindows* GShared = nullptr;
// Every instance CreateSharedContext has made and not yet destroyed, so unit finalisation can free
// the ones left over.
TThreadList<TCustomContextWindows*>* GSharedList = nullptr;
// Window whose device context the shared context draws to; a windowed TContextOpenGLWindows sets
// it to its parent.
TWindowHandle GWindowHandle = nullptr;
// Any instance destructor sets this, so CreateSharedContext makes nothing more; only
// InitContextGLESWindowsUnit and ResetSharedContextForTesting clear it.
bool GDestroying = false;
PFNWGLCREATECONTEXTATTRIBSARBPROC GCreateContextAttribsARB = nullptr;

// Prepended to every fragment shader source in CompileShaderAs, before the caller's code.
constexpr char kFragmentPrecision[] = "precision highp   float;\r";


// Frees the objects still listed (the shared instance among them) and the list.
void FreeSharedList() {
  // The list is emptied under its lock by swapping it into a local vector, and the objects are
  // freed only after UnlockList, so their destructors never run while the list is locked.
  if (!GSharedList) return;
  std::vector<TCustomContextWindows*> objects;
  {
    std::vector<TCustomContextWindows*>& list = GSharedList->LockList();
    objects.swap(list);
    GSharedList->UnlockList();
  }
  for (TCustomContextWindows* object : objects) Free(object);
  TThreadList<TCustomContextWindows*>* list = GSharedList;
  GSharedList = nullptr;
  Free(list);
}

struct TCustomContextWindowsClass : TQuorvelContextOpenGLESClass {
  using TQuorvelContextOpenGLESClass::TQuorvelContextOpenGLESClass;

  bool Valid() const override { throw Exception("Missing method: TCustomContextWindows.Valid()"); }
  void CreateSharedContext() const override { TCustomContextWindows::CreateSharedContext(); }
  void DestroySharedContext() const override { TCustomContextWindows::DestroySharedContext(); }
  // Calling this may create the shared context. A failed creation leaves GShared set but with no
  // GL context, which reads as unavailable.
  bool PlatformIsContextAvailable() const override {
    TCustomContextWindows::CreateSharedContext();
    return GShared && GShared->GetGLContext();
  }
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  int32_t PlatformMaxLightCount() const override { return 32; }
  TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
  bool PlatformTextureCompressionAllowed() const override {
    return SharedExtensions().GetExtension("GL_ARB_texture_compression");
  }
  void PlatformSetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                             int32_t APitch) const override;
};

// The class registered with TContextManager; its Valid also triggers creation of the shared
// context.
struct TContextOpenGLWindowsClass : TContextClassOf<TContextOpenGLWindows, TCustomContextWindowsClass> {
  using TContextClassOf::TContextClassOf;
  // A failed initialisation leaves the holder without a GL context: that is not valid.
  bool Valid() const override {
    TCustomContextWindows::CreateSharedContext();
    return GShared && GShared->GetGLContext();
  }
};

void TCustomContextWindowsClass::PlatformSetPixelState(int32_t AWidth, int32_t, int32_t ADepth,
                                                       int32_t ABytesPerPixel, int32_t APitch) const {
  if (!IsGLContextCurrent()) return;
  // The EXT form exists only with the EXT extension (level 2000); the ARB one has no such call.
  PushClientPixelStoreState(TQuorvelContext::DirectStateAccess() == 2000 &&
                            epoxy_has_gl_extension("GL_EXT_direct_state_access"));
  // The stack depth after the push is kept in ClientAttribStackDepth for code that later pops the
  // pixel-store state.
  GLint depth = 0;
  glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
  ClientAttribStackDepth = depth;
  // Repacks only 2D, 4-byte-pixel data whose pitch is not width times 4. Example: width 100 and
  // pitch 416 give a row length of 104 pixels. The product is taken in 64 bits so a large width
  // cannot overflow.
  if (ADepth <= 0 && int64_t(AWidth) * ABytesPerPixel != APitch && ABytesPerPixel == 4) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, APitch / 4);
  } else {
    // Any other data is read as tightly packed rows with byte alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
}

void InitContextGLESWindowsUnit() {
  // A new life of the application (Initialize after Finalize) makes its shared context again.
  GDestroying = false;
  // GDestroying is cleared before registration, so a class registered here can make the shared
  // context again.
  RegisterContextOpenGLWindows();
}

void FinContextGLESWindowsUnit() {
  UnregisterContextOpenGLWindows();
  FreeSharedList();
}

// The unit's name, the units it depends on, and its init and finalisation hooks.
const TUnitRegistration ContextGLESWindowsUnit{{"Quorvel.Context.GLES.Windows",
                              {"Fw.Context3D", "Quorvel.Context", "Quorvel.Context.Extension.OpenGL"},
                              &InitContextGLESWindowsUnit,
                              &FinContextGLESWindowsUnit}};

std::string CompileShaderAs(const std::string& AClassName, int32_t AType, const TContextShaderCode& ACode) {
  // Shader compilation needs the shared context to exist and a GL context to be current; otherwise
  // nothing is compiled and an empty string is returned.
  TCustomContextWindows::CreateSharedContext();
  if (!GShared || !GShared->GetGLContext() || !IsGLContextCurrent()) return {};
  std::string source;
  // Only GL_FRAGMENT_SHADER gets the precision line; vertex and other stages are passed unchanged.
  if (uint32_t(AType) == GL_FRAGMENT_SHADER) source = kFragmentPrecision;
  source.append(ACode.begin(), ACode.end());
  const GLuint shader = glCreateShader(GLenum(AType));
  const GLchar* text = source.c_str();
  // The length is passed explicitly, so the source does not depend on a terminating NUL.
  const GLint length = GLint(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  // The log is read only for a failed compile that reports a log; a failure with an empty log
  // reaches the HasAnyErrors check below instead.
  if (status == 0 && logLength > 0) {
    std::string log(size_t(logLength), '\0');
    glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    // The reported length includes the terminator, so the text is cut at the first NUL.
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    glDeleteShader(shader);
    Log::d(log);
    // Every type other than GL_VERTEX_SHADER, such as a geometry shader, is reported with the
    // pixel-shader message.
    RaiseContextException(GShared,
                          uint32_t(AType) == GL_VERTEX_SHADER ? &SCannotCreateVertexShader : &SCannotCreatePixelShader,
                          {AClassName});
  }
  // Nothing uses the compiled object; it is not kept.
  glDeleteShader(shader);
  if (TQuorvelContext::HasAnyErrors()) RaiseContextException(GShared, &SCannotCreateShader, {AClassName});
  return {};
}

}  // namespace

FW_CLASS_IMPL_META(TCustomContextWindows, "Quorvel.Context.GLES.Windows", TCustomContextWindowsClass)
FW_CLASS_NO_MEMBERS(TCustomContextWindows)
FW_CLASS_IMPL_META(TContextOpenGLWindows, "Quorvel.Context.GLES.Windows", TContextOpenGLWindowsClass)
FW_CLASS_NO_MEMBERS(TContextOpenGLWindows)

// --- pixel state -------------------------------------------------------------------------------

void PushClientPixelStoreState(bool AUseDefaultEXT) {
  // The EXT call pushes the current pixel-store state and resets it to the GL defaults in one
  // step.
  if (AUseDefaultEXT) {
    glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    return;
  }
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // The plain push keeps the current values; the EXT call would have reset them.
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  // The lines below set each unpack parameter to its GL initial value, matching what the EXT
  // variant leaves.
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// --- rendering context -----------------------------------------------------------------------------

HGLRC CreateRenderingContext(HDC ADC, const TContextCreationOptions& AOptions,
                             const TContextCreationSettings& ASettings) {
  // The descriptor asks for an RGBA OpenGL format. The flags, bit depths and layer below come from
  // the options and settings; each count is masked to its low byte.
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = 40;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_SUPPORT_OPENGL;
  // A zero type means the handle is not a valid GDI object, and the OS error is raised.
  const DWORD objectType = GetObjectType(ADC);
  if (objectType == 0) RaiseLastOSError();
  // Memory DCs and metafile DCs get a bitmap-capable format; any other DC type gets a window
  // format.
  if (objectType == OBJ_MEMDC || objectType == OBJ_METADC || objectType == OBJ_ENHMETADC)
    pfd.dwFlags |= PFD_DRAW_TO_BITMAP;
  else
    pfd.dwFlags |= PFD_DRAW_TO_WINDOW;
  if (AOptions.Contains(TContextCreationOption::DoubleBuffered)) pfd.dwFlags |= PFD_DOUBLEBUFFER;
  if (AOptions.Contains(TContextCreationOption::SupportGDI)) pfd.dwFlags |= PFD_SUPPORT_GDI;
  if (AOptions.Contains(TContextCreationOption::Stereo)) pfd.dwFlags |= PFD_STEREO;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = BYTE(ASettings.ColorBits & 0xFF);
  pfd.cDepthBits = BYTE(ASettings.DepthBits & 0xFF);
  pfd.cStencilBits = BYTE(ASettings.StencilBits & 0xFF);
  pfd.cAccumBits = BYTE(ASettings.AccumBits & 0xFF);
  pfd.cAuxBuffers = BYTE(ASettings.AuxBuffers & 0xFF);
  // LayerType 0 selects the main plane, a positive value the overlay plane and a negative value
  // the underlay plane.
  pfd.iLayerType = ASettings.LayerType == 0 ? PFD_MAIN_PLANE
                                            : (ASettings.LayerType > 0 ? PFD_OVERLAY_PLANE : PFD_UNDERLAY_PLANE);

  const int format = ChoosePixelFormat(ADC, &pfd);
  if (format == 0) RaiseLastOSError();
  // SetPixelFormat is called only when the DC does not already have the chosen format, because
  // Windows lets a window's pixel format be set just once.
  if (GetPixelFormat(ADC) != format && !SetPixelFormat(ADC, format, &pfd)) RaiseLastOSError();
  // Fills pfd with the format actually chosen, which can differ from what was requested.
  DescribePixelFormat(ADC, format, sizeof(pfd), &pfd);

  // A legacy context is needed only so wglGetProcAddress can resolve wglCreateContextAttribsARB,
  // which requires a current context.
  HGLRC temporary = wglCreateContext(ADC);
  if (!temporary) RaiseLastOSError();
  // The previous context comes back afterwards: making this one current is only for the
  // entry-point lookup.
  HDC previousDC = wglGetCurrentDC();
  HGLRC previous = wglGetCurrentContext();
  auto dropTemporary = [&]() {
    wglMakeCurrent(previousDC, previous);
    wglDeleteContext(temporary);
  };
  // On failure the error code is read before dropTemporary runs, so restoring the previous context
  // cannot overwrite it.
  if (!wglMakeCurrent(ADC, temporary)) {
    const int code = GetLastError();
    dropTemporary();
    RaiseLastOSError(code);
  }

  // The version is always requested. ES adds the ES2 profile bit with no flags; otherwise a
  // forward-compatible core context or a compatibility profile is requested.
  std::vector<int> attributes{WGL_CONTEXT_MAJOR_VERSION_ARB, ASettings.MajorVersion, WGL_CONTEXT_MINOR_VERSION_ARB,
                              ASettings.MinorVersion};
  if (ASettings.IsES) {
    attributes.insert(attributes.end(), {WGL_CONTEXT_FLAGS_ARB, 0, WGL_CONTEXT_PROFILE_MASK_ARB,
                                         WGL_CONTEXT_ES2_PROFILE_BIT_EXT});
  } else if (ASettings.ForwardCompatible) {
    attributes.insert(attributes.end(), {WGL_CONTEXT_FLAGS_ARB, WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB});
  } else {
    attributes.insert(attributes.end(), {WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB});
  }
  // wglCreateContextAttribsARB reads attribute pairs until it reaches a zero.
  attributes.push_back(0);

  GCreateContextAttribsARB =
      reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(wglGetProcAddress("wglCreateContextAttribsARB"));
  if (!GCreateContextAttribsARB) {
    dropTemporary();
    throw Exception(
        "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above not supported!");
  }
  // The new context shares no objects with another context. It is returned without being made
  // current, and the temporary context is deleted in every path.
  HGLRC result = GCreateContextAttribsARB(ADC, nullptr, attributes.data());
  dropTemporary();
  if (!result) throw EAbort("Could not create the desired OpenGL rendering context!");
  return result;
}

// --- TCustomContextWindows ---------------------------------------------------------------------------

TCustomContextWindows::TCustomContextWindows() : TQuorvelContextOpenGLES(nullptr, 0, 0, TMultisample::None, false) {}

TCustomContextWindows::TCustomContextWindows(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                             TMultisample AMultisample, bool ADepthStencil)
    : TQuorvelContextOpenGLES(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {}

TCustomContextWindows::TCustomContextWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TQuorvelContextOpenGLES(ATexture, AMultisample, ADepthStencil) {}

// Only the instance that is GShared releases the GL context and the DC; every other instance
// merely blocks further shared-context creation.
TCustomContextWindows::~TCustomContextWindows() {
  GDestroying = true;
  if (this != GShared) return;
  GShared = nullptr;
  wglMakeCurrent(nullptr, nullptr);
  if (FContext) {
    // The per-context records (vertex arrays and texture-unit bindings) are dropped before the
    // handle is deleted, because Windows may reuse the handle for a later context.
    ForgetVertexArraysLeftFor(FContext);
    gltexunits::ForgetContext(FContext);
    wglDeleteContext(FContext);
  }
  if (FHDC) ReleaseDC(FHWND, FHDC);
}

TCustomContextWindows* TCustomContextWindows::SharedContext() { return GShared; }

void TCustomContextWindows::SetWindowHandle(TWindowHandle pHandle) { GWindowHandle = pHandle; }

TWindowHandle TCustomContextWindows::GetWindowHandle() { return GWindowHandle; }

void TCustomContextWindows::CreateSharedContext() {
  // No-op once created or while destroying; a failed earlier attempt also leaves GShared set, so
  // it is not retried.
  if (GDestroying || GShared) return;
  try {
    // The instance is listed before anything that can throw, so a half-made instance is still
    // freed at unit finalisation.
    if (!GSharedList) GSharedList = New<TThreadList<TCustomContextWindows*>>();
    GShared = new TCustomContextWindows();
    GSharedList->Add(GShared);
    PlatformInitialize();
    GShared->FHWND = GWindowHandle;
    GShared->FHDC = GetDC(GShared->FHWND);
    // Created on the DC of GWindowHandle with double buffering and the shared settings, then made
    // current for the queries and checks that follow.
    GShared->FContext = CreateRenderingContext(GShared->FHDC, {TContextCreationOption::DoubleBuffered},
                                               SharedContextSettings);
    if (!wglMakeCurrent(GShared->FHDC, GShared->FContext)) RaiseLastOSError();
    const TQuorvelContextOpenGLESClass* gl = TContextOpenGLWindows::StaticMeta();
    Log::Verbose(gl->PlatformGetVendorName());
    Log::Verbose(gl->PlatformGetRendererName());
    Log::Verbose(gl->PlatformGetVersion());
    // The version check below reads epoxy_gl_version as major times ten plus minor; for example 46
    // is printed as 4.6, and anything under 43 aborts initialisation.
    Log::Verbose(gl->PlatformGetExtensionString());
    // libepoxy resolves the entry points; what remains is to make sure the driver has them.
    if (epoxy_gl_version() < 43)
      throw Exception(Format("OpenGL 4.3 is required, the driver offers %d.%d", epoxy_gl_version() / 10,
                             epoxy_gl_version() % 10));
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    ContextMaxDrawBuffers = drawBuffers;
  } catch (const Exception& e) {
    // Any failure in this block is rethrown as an initialisation error with GShared, which may not
    // yet have a GL context.
    RaiseInitializationException(GShared, &SFailedToInitializeContext, {e.Message()});
  }
}

void TCustomContextWindows::DestroySharedContext() {
  // The instance is taken off the list before it is freed, so FreeSharedList cannot free it a
  // second time.
  TCustomContextWindows* shared = GShared;
  if (!shared) return;
  if (GSharedList) {
    std::vector<TCustomContextWindows*>& list = GSharedList->LockList();
    for (TCustomContextWindows*& entry : list)
      if (entry == shared) entry = nullptr;
    std::erase(list, nullptr);
    GSharedList->UnlockList();
  }
  // GShared still points at the instance while it is freed, which is what makes its destructor
  // release the GL context and DC; it is cleared only afterwards.
  Free(shared);
  GShared = nullptr;
}

std::string TCustomContextWindows::CompileShader(int32_t AType, const TContextShaderCode& ACode) {
  return CompileShaderAs(StaticMeta()->ClassName(), AType, ACode);
}

// --- TContextOpenGLWindows -------------------------------------------------------------------------

TContextOpenGLWindows::TContextOpenGLWindows(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                             TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextWindows(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
  FSupportMS = false;
  // The parent window becomes the target for the shared context that AfterConstruction creates.
  GWindowHandle = AParent;
}

TContextOpenGLWindows::TContextOpenGLWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextWindows(ATexture, AMultisample, ADepthStencil) {
  FSupportMS = false;
}

void TContextOpenGLWindows::AfterConstruction() {
  TCustomContextWindows::AfterConstruction();
  // Only a context that does not render into a texture triggers creation of the shared context.
  if (!FTexture) CreateSharedContext();
}

void TContextOpenGLWindows::DoCreateBuffer() {
  // Frame buffers are made only for texture targets, and only once the shared context exists; a
  // window context keeps none here.
  if (!GShared || !FTexture) return;
  // FSupportMS is never set, so the multisample default frame buffer is never made.
  FDefaultFrameBuf.reset(FrameBufferObjectClass->Create(this, false, TMultisample::None, nullptr));
  FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
  // The depth buffer is sized from the context's own width and height, not the texture's.
  if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
  FTranslucentBuf.reset(FrameBufferObjectClass->Create(this, false, TMultisample::None, nullptr));
  if (HasAnyErrors()) throw EContext3DException(Format("error: cannot create render buffers %s", ClassName()));
}

// --- registration ------------------------------------------------------------------------------------

void RegisterContextOpenGLWindows() {
  Log::Verbose("Registering Quorvel3D TContextOpenGLWindows context ...");
  // The class is registered with the manager (with the flag true) under its static meta.
  TContextManager::RegisterContext(TContextOpenGLWindows::StaticMeta(), true);
  Log::Verbose("Quorvel3D TContextOpenGLWindows context registered");
}

void UnregisterContextOpenGLWindows() {
  Log::Verbose("Unregistering Quorvel3D TContextOpenGLWindows context...");
  // The shared GL context is destroyed before the class is unregistered.
  TCustomContextWindows::DestroySharedContext();
  // Nothing may reach a class whose GL context is gone.
  TContextManager::UnregisterContext(TContextOpenGLWindows::StaticMeta());
  Log::Verbose("Quorvel3D TContextOpenGLWindows context unregistered");
}

void ResetSharedContextForTesting() {
  TCustomContextWindows::DestroySharedContext();
  // Clears the flag the destructor set, so a test can create the shared context again.
  GDestroying = false;
}

}  // namespace quorvel
