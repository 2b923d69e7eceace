/*
 * Implements the engine's 3D context on top of the framework's TContext3D. The metaclass answers
 * platform questions by handing them to whichever engine class is the framework's default, and it
 * throws for any query a platform class does not override. Instances add several things: scene
 * begin and end with nesting and rollback, a stack of bound frame buffers, blending, clip planes,
 * lights, instancing, shader uniforms filled from record type information, and render-pass
 * execution. Scene work must be bracketed by BeginSceneRendering and EndSceneRendering, which also
 * hold the canvas lock. Draws go through DoDrawPrimitives, which applies the current pass's
 * material and repeats the draw for each intermediate pass. Passes are held through watched
 * pointers, so a pass freed by its own handlers drops out of every list.
 */
#include "lib/context/Context.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <random>

#include "framework/gui/Canvas.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Units.h"

#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextShader.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/Controller.h"
#include "framework/rtl/ResourceStrings.h"

namespace quorvel {

// Process-wide defaults that DoInitContext copies into each context's near and far planes;
// InitContextUnit sets them again when the unit starts.
float DefaultNearPlane = 0.1f;
float DefaultFarPlane = 10000.0f;
bool ContextDesignTime = false;
bool RaiseShaderCompileErrors = true;
TContextMessageCallback ContextMessageCallback;
// Upper bound used by GetBlendingByIndex. While it stays 0, every index answers a disabled blend
// setting, whatever FBlendingBuffers holds.
int32_t ContextMaxDrawBuffers = 0;
// Tested by GetBlendings: while false, reading the table first stores the class's default blending
// in slot 0.
bool DefaultBlendingInitialized = false;

namespace {

TOwned<TExtensions> GSharedExtensions;  // freed at unit finalisation

// Start step of the unit registration below; it restores the three settings to the same values as
// their static initialisers.
void InitContextUnit() {
  DefaultNearPlane = 0.1f;
  DefaultFarPlane = 10000.0f;
  RaiseShaderCompileErrors = true;
}

void FinContextUnit() { FreeSharedExtensions(); }

// Registers the unit with InitContextUnit and FinContextUnit as its start and finish steps, so the
// shared extensions object is freed when the unit finishes.
const TUnitRegistration ContextUnit{{"Quorvel.Context", {"Fw.Context3D"}, &InitContextUnit, &FinContextUnit}};

// Every platform query of the base metaclass throws through this. The message names the runtime
// class and the method, so an override a platform class lacks shows up by name.
[[noreturn]] void Abstract(const TClass& AClass, const char* AName) {
  throw EAbstractError("Abstract error: " + AClass.ClassName() + "." + AName);
}

// Clamps rather than rejects: -3 maps to 0 and any index past the end maps to ClipPlaneCount - 1.
// A bad index therefore touches the first or last plane instead of failing.
int32_t ClampPlaneIndex(int32_t AIndex) { return AIndex < 0 ? 0 : (AIndex > ClipPlaneCount - 1 ? ClipPlaneCount - 1 : AIndex); }

}  // namespace

// Created on first use from ExtensionsClass and kept until FreeSharedExtensions; until then,
// repeated calls return the same object.
TExtensions& SharedExtensions() {
  if (!GSharedExtensions) GSharedExtensions.reset(ExtensionsClass->Create());
  return *GSharedExtensions;
}

// Also run at unit finalisation; after it, the next SharedExtensions call builds a fresh object.
void FreeSharedExtensions() { FreeAndNil(GSharedExtensions); }

// --- TQuorvelContextClass ----------------------------------------------------------------------

FW_CLASS_IMPL_META(TQuorvelContext, "Quorvel.Context", TQuorvelContextClass)
FW_CLASS_NO_MEMBERS(TQuorvelContext)

void TQuorvelContextClass::CreateSharedContext() const { Abstract(*this, "CreateSharedContext"); }
// Each of these throws EAbstractError through Abstract, which never returns, so the non-void ones
// need no return statement. A platform metaclass must override every query it is actually asked.
void TQuorvelContextClass::DestroySharedContext() const { Abstract(*this, "DestroySharedContext"); }
int32_t TQuorvelContextClass::PlatformDirectStateAccess() const { Abstract(*this, "PlatformDirectStateAccess"); }
void TQuorvelContextClass::PlatformSetTextureFiltering(TTexture*, TTextureStyles, uint32_t, uint32_t) const {
  Abstract(*this, "PlatformSetTextureFiltering");
}
void TQuorvelContextClass::PlatformSetPixelState(int32_t, int32_t, int32_t, int32_t, int32_t) const {
  Abstract(*this, "PlatformSetPixelState");
}
void TQuorvelContextClass::PlatformUnsetPixelState() const { Abstract(*this, "PlatformUnsetPixelState"); }
bool TQuorvelContextClass::PlatformIsContextAvailable() const { Abstract(*this, "PlatformIsContextAvailable"); }
std::string TQuorvelContextClass::PlatformGetVendorName() const { Abstract(*this, "PlatformGetVendorName"); }
std::string TQuorvelContextClass::PlatformGetRendererName() const { Abstract(*this, "PlatformGetRendererName"); }
std::string TQuorvelContextClass::PlatformGetVersion() const { Abstract(*this, "PlatformGetVersion"); }
std::string TQuorvelContextClass::PlatformGetExtensionString() const {
  Abstract(*this, "PlatformGetExtensionString");
}
bool TQuorvelContextClass::PlatformHasAnyErrors() const { Abstract(*this, "PlatformHasAnyErrors"); }
bool TQuorvelContextClass::PlatformHasAnyErrors(intptr_t&) const { Abstract(*this, "PlatformHasAnyErrors"); }
TContextShaderArch TQuorvelContextClass::PlatformGetShaderArch() const { Abstract(*this, "PlatformGetShaderArch"); }
int32_t TQuorvelContextClass::PlatformMaxTextureSize() const { Abstract(*this, "PlatformMaxTextureSize"); }
int32_t TQuorvelContextClass::PlatformMaxTexture3DSize() const { Abstract(*this, "PlatformMaxTexture3DSize"); }
int32_t TQuorvelContextClass::PlatformTextureUnitCount() const { Abstract(*this, "PlatformTextureUnitCount"); }
int32_t TQuorvelContextClass::PlatformMaxTextureImageUnits() const {
  Abstract(*this, "PlatformMaxTextureImageUnits");
}
int32_t TQuorvelContextClass::PlatformMaxVertexShaderUniformBlocks() const {
  Abstract(*this, "PlatformMaxVertexShaderUniformBlocks");
}
int32_t TQuorvelContextClass::PlatformMaxFragmentShaderUniformBlocks() const {
  Abstract(*this, "PlatformMaxFragmentShaderUniformBlocks");
}
int32_t TQuorvelContextClass::PlatformMaxUniformBlockSize() const { Abstract(*this, "PlatformMaxUniformBlockSize"); }
int32_t TQuorvelContextClass::PlatformMaxDrawBuffers() const { Abstract(*this, "PlatformMaxDrawBuffers"); }
int32_t TQuorvelContextClass::PlatformMaxLightCount() const { Abstract(*this, "PlatformMaxLightCount"); }
TContextStyles TQuorvelContextClass::PlatformStyle() const { Abstract(*this, "PlatformStyle"); }
bool TQuorvelContextClass::PlatformTextureCompressionAllowed() const {
  Abstract(*this, "PlatformTextureCompressionAllowed");
}
TBlendSetting TQuorvelContextClass::GetDefaultBlending() const { Abstract(*this, "GetDefaultBlending"); }
int32_t TQuorvelContextClass::GetTextureByTextureIndex(int32_t) const {
  Abstract(*this, "GetTextureByTextureIndex");
}

// These class functions ask PlatformClass, not this metaclass. Called through any engine class,
// they answer for the framework's default platform class.
bool TQuorvelContextClass::TextureCompressionAllowed() const {
  return TQuorvelContext::PlatformClass()->PlatformTextureCompressionAllowed();
}
TContextStyles TQuorvelContextClass::Style() const { return TQuorvelContext::PlatformClass()->PlatformStyle(); }
int32_t TQuorvelContextClass::MaxLightCount() const {
  return TQuorvelContext::PlatformClass()->PlatformMaxLightCount();
}
int32_t TQuorvelContextClass::MaxTextureSize() const {
  return TQuorvelContext::PlatformClass()->PlatformMaxTextureSize();
}

// A null bitmap gives null. Otherwise the result is a new engine texture copied from the bitmap
// and owned by the caller; TOwned frees it if Assign throws.
TTexture* TQuorvelContextClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  TOwned<TQuorvelTexture> texture(TQuorvelTexture::Create());
  texture->Assign(ABitmap);
  return texture.release();
}

// --- TQuorvelContext: class functions ------------------------------------------------------------

const TQuorvelContextClass* TQuorvelContext::PlatformClass() {
  // The framework's default context class, which may be null or outside the engine's hierarchy.
  const TContextClass* cls = TContextManager::DefaultContextClass();
  // Asked several times per draw: the cast is made again only when the default class changed
  // (metaclasses live as long as the program).
  thread_local const TContextClass* tAsked = nullptr;
  // Per-thread cache of the last default class seen and the engine metaclass resolved for it; each
  // thread fills its own pair.
  thread_local const TQuorvelContextClass* tEngine = nullptr;
  if (cls != tAsked || !tEngine) {
    // MetaAs answers null for a class that is not an engine metaclass.
    const TQuorvelContextClass* engine = cls ? cls->MetaAs<TQuorvelContextClass>() : nullptr;
    // Without an engine class registered the abstract answers (EAbstractError) are the honest ones.
    tEngine = engine ? engine : StaticMeta();
    tAsked = cls;
  }
  return tEngine;
}

// Instance-side counterparts of the class functions. Each forwards to the default platform class,
// not to this instance's own class (compare GetQuorvelClass).
int32_t TQuorvelContext::DirectStateAccess() { return PlatformClass()->PlatformDirectStateAccess(); }
void TQuorvelContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, uint32_t ATextureKind,
                                            uint32_t AInternalFormat) {
  PlatformClass()->PlatformSetTextureFiltering(ATexture, AStyles, ATextureKind, AInternalFormat);
}
void TQuorvelContext::SetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                                    int32_t APitch) {
  PlatformClass()->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}
void TQuorvelContext::UnsetPixelState() { PlatformClass()->PlatformUnsetPixelState(); }
bool TQuorvelContext::IsContextAvailable() { return PlatformClass()->PlatformIsContextAvailable(); }
std::string TQuorvelContext::GetVendorName() { return PlatformClass()->PlatformGetVendorName(); }
std::string TQuorvelContext::GetRendererName() { return PlatformClass()->PlatformGetRendererName(); }
std::string TQuorvelContext::GetVersion() { return PlatformClass()->PlatformGetVersion(); }
std::string TQuorvelContext::GetExtensionString() { return PlatformClass()->PlatformGetExtensionString(); }
bool TQuorvelContext::HasAnyErrors() { return PlatformClass()->PlatformHasAnyErrors(); }
bool TQuorvelContext::HasAnyErrors(intptr_t& AError) { return PlatformClass()->PlatformHasAnyErrors(AError); }
TContextShaderArch TQuorvelContext::GetShaderArch() { return PlatformClass()->PlatformGetShaderArch(); }
int32_t TQuorvelContext::MaxTexture3DSize() { return PlatformClass()->PlatformMaxTexture3DSize(); }
int32_t TQuorvelContext::MaxTextureImageUnits() { return PlatformClass()->PlatformMaxTextureImageUnits(); }
int32_t TQuorvelContext::MaxVertexShaderUniformBlocks() {
  return PlatformClass()->PlatformMaxVertexShaderUniformBlocks();
}
int32_t TQuorvelContext::MaxFragmentShaderUniformBlocks() {
  return PlatformClass()->PlatformMaxFragmentShaderUniformBlocks();
}
int32_t TQuorvelContext::MaxUniformBlockSize() { return PlatformClass()->PlatformMaxUniformBlockSize(); }
int32_t TQuorvelContext::MaxDrawBuffers() { return PlatformClass()->PlatformMaxDrawBuffers(); }
bool TQuorvelContext::TextureCompressionAllowed() { return PlatformClass()->TextureCompressionAllowed(); }

// Each counter is zeroed on its own, not as one combined atomic step.
void TQuorvelContext::ResetDrawCallDiagnostics() {
  GlobalDrawCalls.exchange(0);
  GlobalDrawInstances.exchange(0);
  GlobalVertexCount.exchange(0);
  GlobalIndexCount.exchange(0);
}

uint64_t TQuorvelContext::Texture3DMakes() { return uint64_t(GlobalTexture3DMakes.Value()); }

// Unlike PlatformClass, this resolves the metaclass of this instance's own class, falling back to
// the base metaclass when that class is not an engine one. Blending defaults are taken from it.
const TQuorvelContextClass* TQuorvelContext::GetQuorvelClass() const {
  const TQuorvelContextClass* cls = ClassType()->MetaAs<TQuorvelContextClass>();
  return cls ? cls : StaticMeta();
}

// --- life cycle ----------------------------------------------------------------------------------

TQuorvelContext::TQuorvelContext(TWindowHandle AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                                 bool ADepthStencil)
    : TContext3D(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {}

TQuorvelContext::TQuorvelContext(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TContext3D(ATexture, AMultisample, ADepthStencil) {}

// Construction work is done here rather than in the constructors, after the base step has run
// DoInitContext.
void TQuorvelContext::AfterConstruction() {
  TContext3D::AfterConstruction();  // DoInitContext
  FSmoothTargets.Clear();
  if (!FTexture) return;  // a window context has no registry and no buffers
  // A texture context that failed to initialise is refused with an exception rather than given
  // passes and buffers.
  if (!Valid()) throw Exception("TQuorvelContext.CreateFromTexture failed - invalid context");
  // The point size limits are set only on this texture-context path.
  FPointThreshold = 5.0f;
  FPointSizeMin = 1.0f;
  FPointSizeMax = 512.0f;
  // Passes are created before the buffer, and CreateBuffer runs only while the context is still
  // valid after that.
  CreateRenderPasses();
  if (Valid()) CreateBuffer();
}

TQuorvelContext::~TQuorvelContext() {
  // Normally freed by DoFreeBuffer already; not when construction failed after making them.
  FreeQuietlyAndNil(FDefaultMSFrameBuf, "TQuorvelContext.Destroy: multisample frame buffer");
  FreeQuietlyAndNil(FDefaultFrameBuf, "TQuorvelContext.Destroy: default frame buffer");
  FreeQuietlyAndNil(FTranslucentBuf, "TQuorvelContext.Destroy: translucent frame buffer");
  // Clearing the stacks and pass lists only drops their entries; the buffers and passes they name
  // are not freed here.
  FFBOStack.clear();
  FRenderPassStack.clear();
  FIntermediatePasses.clear();
  // The callback is detached first, so passes freed together with FPasses do not call
  // ForgetRenderPass on a context that is being destroyed.
  if (FPasses) FPasses->OnPassFreed = nullptr;
  FreeQuietlyAndNil(FPasses, "TQuorvelContext.Destroy: render passes");
  // Freed here, not through the virtual FreeInstanceBuffer: no virtual calls in a destructor.
  FreeQuietlyAndNil(FInstanceVAO, "TQuorvelContext.Destroy: instance buffer");
}

// Base initialisation runs first, then the planes are read from the process-wide defaults, so
// changing DefaultNearPlane affects only contexts initialised afterwards.
void TQuorvelContext::DoInitContext() {
  TContext3D::DoInitContext();
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
}

// Frees and nils the three buffers, so the destructor's quiet frees find nothing left.
void TQuorvelContext::DoFreeBuffer() {
  FreeAndNil(FDefaultMSFrameBuf);
  FreeAndNil(FDefaultFrameBuf);
  FreeAndNil(FTranslucentBuf);
}

// Only one default buffer is resized: the multisample one when it exists, else the plain one. The
// translucent buffer follows the size whenever it is present.
void TQuorvelContext::DoResize() {
  if (!Valid()) return;
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Resize(FWidth, FHeight);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Resize(FWidth, FHeight);
  if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

// --- scenes --------------------------------------------------------------------------------------

void TQuorvelContext::SceneSize(int32_t& AWidth, int32_t& AHeight) const {
  // Size of the current render target. It is the colour texture of the innermost bound frame
  // buffer, or the context's own texture; with neither, it is the window size scaled and rounded,
  // so 640 x 480 at scale 1.5 gives 960 x 720.
  if (TTexture* texture = GetCurrentTexture()) {
    AWidth = texture->GetWidth();
    AHeight = texture->GetHeight();
  } else {
    AWidth = int32_t(std::lround(double(FWidth) * FScale));
    AHeight = int32_t(std::lround(double(FHeight) * FScale));
  }
}

// An invalid context answers false before any state is touched.
bool TQuorvelContext::DoBeginScene() {
  if (!Valid()) return false;
  // The current size is stored before the viewport is set to the scene size below.
  StorePreviousContextSize();
  int32_t width = 0, height = 0;
  SceneSize(width, height);
  SetContextSize(0, 0, width, height);
  intptr_t error = 0;
  // Errors still pending from earlier calls are reported here, with the class name and the
  // platform error code.
  if (HasAnyErrors(error)) RaiseContextException(this, &SCannotBeginRenderingScene, {ClassName(), error});
  // CanBeginScene is asked before the framework's begin step, so a refusal leaves no scene counted
  // and needs no rollback.
  if (!CanBeginScene()) return false;
  const bool result = TContext3D::DoBeginScene();
  // The framework counted the scene already; a begin that raises must not leave it open. Its
  // end step pops a state entry when scenes are nested: give it one of its own, so that the
  // state stack is as before and the caller's rollback of its own entry is the only one.
  auto close = Finally([this] {
    if (GlobalBeginSceneCount() > 1) PushContextStates();
    TContext3D::DoEndScene();
  });
  // The default buffer is bound only when nothing else is bound. If that bind put an entry on the
  // stack, the flag tells DoEndScene to unbind it.
  if (FFBOStack.empty()) {
    BindDefaultBuffer();
    if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
  }
  close.Dismiss();
  return result;
}

void TQuorvelContext::DoEndScene() {
  // Whatever raises here, the fallback unbind and the framework's end step still run, so the
  // context never stays "in scene" with its default frame buffer bound.
  std::exception_ptr error;
  if (Valid()) {
    try {
      // Puts back the size stored by StorePreviousContextSize in DoBeginScene.
      SetContextSize(FOldViewport);
      intptr_t code = 0;
      if (HasAnyErrors(code)) RaiseContextException(this, &SCannotEndRenderingScene, {ClassName(), code});
    } catch (...) {
      error = std::current_exception();
    }
    // Unbinds only what DoBeginScene bound as a fallback; a buffer the caller bound stays bound.
    if (FDefaultBufferFallbackBind && !FFBOStack.empty()) {
      try {
        UnbindDefaultBuffer();
      } catch (...) {
        // The first error wins: a failure to unbind is kept only when restoring the viewport did
        // not already fail.
        if (!error) error = std::current_exception();
      }
    }
  }
  // Cleared even for an invalid context, so the next scene never starts with a stale flag.
  FDefaultBufferFallbackBind = false;
  TContext3D::DoEndScene();
  if (error) std::rethrow_exception(error);
}

// Every call takes the canvas lock, nested or not. On the successful paths shown, each begin that
// answers true is matched by one unlock in EndSceneRendering.
bool TQuorvelContext::BeginSceneRendering() {
  TCanvas::Lock();
  // Nested begin: a positive count is raised and answers true without running the platform begin
  // again.
  if (FBeginSceneCount != 0) {
    const bool result = FBeginSceneCount > 0;
    if (result) ++FBeginSceneCount;
    return result;
  }
  // A begin that answers False or raises leaves nothing behind: neither the lock nor the state
  // entry it pushed, which the next end of an outer scene would restore in place of its own.
  bool pushed = false;
  auto rollback = Finally([&] {
    if (pushed) PopContextStates();
    TCanvas::Unlock();
  });
  // The extra state entry is pushed only when the global count of open scenes is above one, and
  // the rollback pops it if the begin fails.
  if (GlobalBeginSceneCount() > 1) {
    PushContextStates();
    pushed = true;
  }
  if (!DoBeginScene()) return false;
  rollback.Dismiss();
  // The count rises only after full success, so a failed first begin leaves FBeginSceneCount at 0.
  ++FBeginSceneCount;
  return true;
}

void TQuorvelContext::EndSceneRendering() {
  // Only a matching begin holds the lock; releasing it otherwise would unlock a mutex this
  // thread does not own.
  if (FBeginSceneCount <= 0) return;
  // The count drops and the lock is released even when DoEndScene throws.
  auto release = Finally([&] {
    --FBeginSceneCount;
    TCanvas::Unlock();
  });
  // Only the outermost end runs the platform end step: after three begins, only the third end
  // does.
  if (FBeginSceneCount == 1) DoEndScene();
}

// --- frame buffers -------------------------------------------------------------------------------

void TQuorvelContext::BindDefaultBuffer() {
  if (TFrameBufferObject* fbo = DefaultBuffer()) fbo->Bind(this);
}

void TQuorvelContext::UnbindDefaultBuffer() {
  if (TFrameBufferObject* fbo = DefaultBuffer()) fbo->Unbind(this);
}

// Entries are pushed as given; null entries on the stack are skipped by PopFBO and
// GetCurrentlyBoundBuffer.
void TQuorvelContext::PushFBO(TFrameBufferObject* AFBO) { FFBOStack.push_back(AFBO); }

TFrameBufferObject* TQuorvelContext::PopFBO() {
  // Buffers freed while bound go with the live one unbinding above or below them, so that an
  // empty stack still means that nothing of ours is bound.
  const auto dropFreed = [this] {
    while (!FFBOStack.empty() && !FFBOStack.back()) FFBOStack.pop_back();
  };
  dropFreed();
  if (FFBOStack.empty()) return nullptr;
  // For example, the stack [A, null, B, null] returns B and leaves [A].
  TFrameBufferObject* top = FFBOStack.back();
  FFBOStack.pop_back();
  dropFreed();
  return top;
}

// The innermost non-null entry, or null when the stack holds only freed entries.
TFrameBufferObject* TQuorvelContext::GetCurrentlyBoundBuffer() const {
  for (auto it = FFBOStack.rbegin(); it != FFBOStack.rend(); ++it)
    if (*it) return *it;
  return nullptr;
}

TTexture* TQuorvelContext::GetCurrentTexture() const {
  // A non-empty stack made only of freed entries answers null here, not FTexture.
  if (!FFBOStack.empty()) {
    TFrameBufferObject* top = GetCurrentlyBoundBuffer();
    return top ? top->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
  }
  return FTexture;
}

TTexture* TQuorvelContext::GetDefaultTexture() const {
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

// Does nothing for a null texture or when there is no default buffer. A texture with no handle yet
// is initialised first, so there is a handle to attach.
void TQuorvelContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FDefaultFrameBuf) return;
  if (ATexture->GetHandle() == 0) ATexture->Initialize();
  FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

// Same rules as for the default buffer, applied to the translucent one.
void TQuorvelContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FTranslucentBuf) return;
  if (ATexture->GetHandle() == 0) ATexture->Initialize();
  FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

// Gives the translucent buffer the default buffer's depth buffer, sized to the current scene.
void TQuorvelContext::LinkDepthBufferToTranslucentBuffer() {
  if (!FTranslucentBuf) return;
  int32_t width = 0, height = 0;
  SceneSize(width, height);
  if (TFrameBufferObject* source = DefaultBuffer()) FTranslucentBuf->AttachDepthBuffer(source->GetDepthBuf(), TPoint(width, height));
}

// --- matrices ------------------------------------------------------------------------------------

void TQuorvelContext::SetProjectionMatrix(const TMatrix3D& AMat) {
  FProjectionMatrix = AMat;
  FRecalcProjectionMatrix = false;
}

// Picks a ray through the screen point, then steps from the ray's origin along its direction by
// the origin's distance from the world origin. Origin (0,0,10) with direction (0,0,-1) gives 10
// units of travel, ending at (0,0,0).
TPoint3D TQuorvelContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) {
  TVector3D pos, dir;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, pos, dir);
  const TPoint3D p(pos.X, pos.Y, pos.Z);
  const TPoint3D d(dir.X, dir.Y, dir.Z);
  return p + d * p.Length();
}

// --- render states -------------------------------------------------------------------------------

void TQuorvelContext::SetContextStates(const TFwContextStates& AStates) {
  {
    // The counter stays raised for exactly the loop, even if a state throws. DoSetContextStates
    // then runs with the counter lowered again.
    FMultipleSetContextState.fetch_add(1);
    auto done = Finally([&] { FMultipleSetContextState.fetch_sub(1); });
    for (TContextState state : AStates) SetContextState(state);
  }
  DoSetContextStates(AStates);
}

// This and the setters below forward their arguments unchanged to the matching Do methods.
void TQuorvelContext::ClearEx(const TRenderTargets& ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
  DoClearEx(ATarget, AColor, ADepth, AStencil);
}

void TQuorvelContext::ClearBufferFloat(int32_t ABuf, const float* APtr) { DoClearBufferFloat(ABuf, APtr); }

void TQuorvelContext::SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                           TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                           TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                           uint32_t AFrontStencilMask, uint32_t ABackStencilMask) {
  DoSetTwoSidedRendering(AFrontFaceFail, AFrontFaceZFail, AFrontFaceZPass, ABackFaceFail, ABackFaceZFail,
                         ABackFaceZPass, AFrontStencilMask, ABackStencilMask);
}

void TQuorvelContext::SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
}

void TQuorvelContext::SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting); }

void TQuorvelContext::SetPointSprites(bool AEnabled) { DoSetPointSprites(AEnabled); }

void TQuorvelContext::SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }

// ORs together the value of each flag; an empty set gives 0.
uint32_t TQuorvelContext::MemoryBarrierFlagsToValue(const TMemoryBarrierFlags& AFlags) {
  uint32_t result = 0;
  for (TMemoryBarrierFlag flag : AFlags) result |= MemoryBarrierFlagToValue(flag);
  return result;
}

// --- blending ------------------------------------------------------------------------------------

TBlendSetting TQuorvelContext::GetGlobalBlending() const { return GetQuorvelClass()->GetDefaultBlending(); }

TBlendSettings TQuorvelContext::GetBlendings() {
  // Returns a copy of the table, so changing the result does not change the context.
  if (!DefaultBlendingInitialized) SetBlendingByIndex(0, GetQuorvelClass()->GetDefaultBlending());
  return FBlendingBuffers;
}

void TQuorvelContext::SetBlendings(const TBlendSettings& AValue) {
  const TBlendSettings value = AValue;  // AValue may be this context's own table
  // Every slot below BlendingBufferCount is then set again from the copy.
  FBlendingBuffers = {};
  for (uint32_t i = 0; i < uint32_t(BlendingBufferCount); ++i) SetBlendingByIndex(i, value[i]);
}

TBlendSetting TQuorvelContext::GetBlendingByIndex(uint32_t AIndex) const {
  // An index is valid only below both the platform's draw-buffer limit and the table size. With
  // ContextMaxDrawBuffers at 4, index 5 answers a disabled setting.
  if (ContextMaxDrawBuffers > 0 && AIndex < uint32_t(ContextMaxDrawBuffers) && AIndex < uint32_t(BlendingBufferCount))
    return FBlendingBuffers[AIndex];
  return TBlendSetting::Create(false);
}

// --- clip planes ---------------------------------------------------------------------------------

void TQuorvelContext::ActivateClipPlane(int32_t AIndex, const TPlaneF& APlane) {
  // A negative or too-large index is clamped, so it overwrites the first or last plane.
  TClipPlaneF& entry = FClippingPlanes[size_t(ClampPlaneIndex(AIndex))];
  entry.Plane = APlane;
  entry.Enabled = true;
}

void TQuorvelContext::DeactivateClipPlane(int32_t AIndex) {
  TClipPlaneF& entry = FClippingPlanes[size_t(ClampPlaneIndex(AIndex))];
  // Deactivation also zeroes the plane, so GetClippingPlane shows no stale equation.
  entry.Plane = TPlaneF{};
  entry.Enabled = false;
}

PClipPlaneF TQuorvelContext::GetClippingPlane(int32_t AIndex) {
  // Points into FClippingPlanes, so writes through it change that plane in place.
  return &FClippingPlanes[size_t(ClampPlaneIndex(AIndex))];
}

bool TQuorvelContext::IsClippingPlaneActive(int32_t AIndex) const {
  return FClippingPlanes[size_t(ClampPlaneIndex(AIndex))].Enabled;
}

void TQuorvelContext::SetFrustum(const TQuorvelFrustum& AFrustum) {
  FFrustum = AFrustum;
  // The bounding box is recomputed together with the frustum; setting FFrustum anywhere else would
  // leave the box out of step.
  FFrustumBox = AFrustum.ToBoundingBox();
}

// --- instancing ----------------------------------------------------------------------------------

void TQuorvelContext::CreateInstanceBuffer() {
  // Made once, as a static-draw array buffer; later calls keep the existing one.
  if (!FInstanceVAO) FInstanceVAO.reset(BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this));
}

void TQuorvelContext::FreeInstanceBuffer() { FreeAndNil(FInstanceVAO); }

void TQuorvelContext::SetInstances(int32_t AInstances, const void* AData) {
  // The count is stored even when it is below one, but then no data is uploaded.
  FInstanceCount = AInstances;
  if (AInstances < 1) return;
  if (!FInstanceVAO) CreateInstanceBuffer();
  FInstanceVAO->Bind();
  auto unbind = Finally([&] { FInstanceVAO->Unbind(); });
  // Uploads AInstances * sizeof(TMatrix3D) bytes, so AData must hold that many matrices. The
  // product is widened to intptr_t before multiplying, so a large count cannot overflow 32 bits.
  FInstanceVAO->Push(AData, intptr_t(AInstances) * intptr_t(sizeof(TMatrix3D)));
}

// --- shader variables ----------------------------------------------------------------------------

void TQuorvelContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
  if (AAsMat4)
    DoSetShaderVariableMatrix4(AName, AMatrix);
  else
    DoSetShaderVariableMatrix(AName, AMatrix);
}

void TQuorvelContext::SetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValue) {
  DoSetShaderVariableInt(AName, AValue);
}

void TQuorvelContext::SetShaderVariableArrayOfStruct(const std::string& AName, const TRecordFieldType* AType,
                                                     int32_t ACount, const void* AData) {
  // A local cursor is passed because the Do method advances its pointer argument past each record
  // it reads; the caller's AData is left as it was.
  const void* cursor = AData;
  DoSetShaderVariableArrayOfStruct(AName, AType, ACount, cursor);
}

namespace {

template <class T>
T ReadValue(const void* AAddress) {
  T value;
  std::memcpy(&value, AAddress, sizeof(T));  // packed records may leave fields unaligned
  return value;
}

[[noreturn]] void RaiseUnsupportedField(const std::string& AUniform) {
  throw Exception(Format("structure field \"%s\" - type not supported in shader language!", {AUniform}));
}

}  // namespace

// Sets one uniform per field of each record, named like Lights[2].Color. It recurses into static
// arrays with the field's uniform as the new prefix, giving names such as
// Lights[0].Offsets[1].Color.
void TQuorvelContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TRecordFieldType* AType,
                                                       int32_t ACount, const void*& AData) {
  // Without data there is nothing to read the records from.
  if (!IsContextAvailable() || !GetCurrentProgram() || ACount <= 0 || !AData) return;
  // The type must describe a record. Any other kind, or a record without fields, throws.
  const TRecordInfo* info =
      AType && AType->Kind == TRecordFieldKind::Record ? AType->Record : nullptr;
  if (!info) throw Exception("TQuorvelContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  if (info->Fields().empty())
    throw Exception("TQuorvelContext.DoSetShaderVariableArrayOfStruct - structure fields missing");

  for (int32_t i = 0; i < ACount; ++i) {
    // Records are read at a stride of info->Size(). AData moves on after each record, so the outer
    // stride already covers any nested array inside it.
    const char* record = static_cast<const char*>(AData);
    for (const TRecordField& field : info->Fields()) {
      const std::string uniform = AName + "[" + std::to_string(i) + "]." + field.Name;
      const void* at = field.Address(record);
      switch (field.Kind()) {
        case TRecordFieldKind::Integer:
        case TRecordFieldKind::Enumeration: {
          // Integer and enumeration fields are narrowed to 32 bits before they are sent.
          const int32_t value = static_cast<int32_t>(field.ReadOrdinal(record));
          DoSetShaderVariableInt(uniform, std::span<const int32_t>(&value, 1));
          break;
        }
        case TRecordFieldKind::Boolean: {
          // Any non-zero boolean is sent as exactly 1.
          const int32_t value = field.ReadOrdinal(record) != 0 ? 1 : 0;
          DoSetShaderVariableInt(uniform, std::span<const int32_t>(&value, 1));
          break;
        }
        case TRecordFieldKind::Float: {
          // Scalars and shorter vectors are padded with zeros to four components: a float 2.5 goes
          // as (2.5, 0, 0, 0).
          const TVector3D value(static_cast<float>(field.ReadFloat(record)), 0, 0, 0);
          DoSetShaderVariable(uniform, std::span<const TVector3D>(&value, 1));
          break;
        }
        case TRecordFieldKind::StaticArray: {
          // The nested call starts at the field's own address and reads the field's element type
          // Count times.
          const void* nested = at;
          DoSetShaderVariableArrayOfStruct(uniform, field.Type->Element, static_cast<int32_t>(field.Type->Count),
                                           nested);
          break;
        }
        case TRecordFieldKind::PointF: {
          const auto p = ReadValue<TPointF>(at);
          const TVector3D value(p.X, p.Y, 0, 0);
          DoSetShaderVariable(uniform, std::span<const TVector3D>(&value, 1));
          break;
        }
        case TRecordFieldKind::Point3D: {
          const auto p = ReadValue<TPoint3D>(at);
          const TVector3D value(p.X, p.Y, p.Z, 0);
          DoSetShaderVariable(uniform, std::span<const TVector3D>(&value, 1));
          break;
        }
        case TRecordFieldKind::Vector3D: {
          const auto value = ReadValue<TVector3D>(at);
          DoSetShaderVariable(uniform, std::span<const TVector3D>(&value, 1));
          break;
        }
        case TRecordFieldKind::AlphaColorF: {
          const auto c = ReadValue<TAlphaColorF>(at);
          const TVector3D value(c.R, c.G, c.B, c.A);
          DoSetShaderVariable(uniform, std::span<const TVector3D>(&value, 1));
          break;
        }
        case TRecordFieldKind::Matrix3D:
          // Matrix fields are always sent as 4x4.
          DoSetShaderVariableMatrix4(uniform, ReadValue<TMatrix3D>(at));
          break;
        default:
          // Any other field kind throws, naming the full uniform, such as Lights[1].Name.
          RaiseUnsupportedField(uniform);
      }
    }
    AData = static_cast<const char*>(AData) + info->Size();
  }
  // Errors are checked once after the whole array, and only when checks on each call are enabled.
  if (GLChecksEachCall() && HasAnyErrors()) RaiseContextException(this, &SCannotFindShaderVariable, {AName});
}

// --- lights --------------------------------------------------------------------------------------

int32_t TQuorvelContext::AddLight(const TLightDescription& ALight) {
  // Both lists grow together. While they are in step, the returned index is valid in each: the
  // third light added answers 2.
  Lights().push_back(ALight);
  FShaderLights.push_back(TQuorvelShaderLight::Create(ALight));
  return int32_t(FShaderLights.size()) - 1;
}

int32_t TQuorvelContext::AddLight(const TQuorvelShaderLight& ALight) {
  Lights().push_back(ALight.ToLightDescription());
  FShaderLights.push_back(ALight);
  return int32_t(FShaderLights.size()) - 1;
}

void TQuorvelContext::RemoveLight(int32_t AIdx) {
  // Checked against both lists first, so that a bad index cannot leave them out of step.
  if (AIdx < 0 || size_t(AIdx) >= Lights().size() || size_t(AIdx) >= FShaderLights.size())
    throw EArgumentOutOfRangeException(Format("TQuorvelContext.RemoveLight: index %d out of range", AIdx));
  Lights().erase(Lights().begin() + AIdx);
  FShaderLights.erase(FShaderLights.begin() + AIdx);
}

void TQuorvelContext::ClearLights() {
  Lights().clear();
  FShaderLights.clear();
}

// --- shader programs -----------------------------------------------------------------------------

TShaderProgram* TQuorvelContext::GetOrCreateProgram(TContextShader* VS, TContextShader* GS, TContextShader* TSE,
                                                    TContextShader* TSC, TContextShader* PS) {
  // Programs are keyed here by the platform class, while SetShaders, BuildShader and
  // DoSetVertexPixelShaders below pass this instance's class.
  return TShaderProgramCache::GetOrCreate(PlatformClass(), VS, GS, TSE, TSC, PS);
}

void TQuorvelContext::DoSetShaders(TContextShader* VS, TContextShader* GS, TContextShader* TSE, TContextShader* TSC,
                                   TContextShader* PS) {
  TShaderProgramCache::DoSetShaders(PlatformClass(), VS, GS, TSE, TSC, PS);
}

void TQuorvelContext::ClearProgramCache() { TShaderProgramCache::Clear(); }

TShaderProgram* TQuorvelContext::GetCurrentProgram() { return TShaderProgramCache::GetCurrent(); }

TShaderProgram* TQuorvelContext::GetProgram(TContextShader* VS, TContextShader* PS) {
  // Null for a missing shader, an unavailable context or a shader with no handle yet; otherwise it
  // is whatever the cache finds, which may also be null.
  if (!VS || !PS || !IsContextAvailable() || VS->GetHandle() == 0 || PS->GetHandle() == 0) return nullptr;
  return TShaderProgramCache::Find(VS, PS);
}

void TQuorvelContext::RemoveProgram(TShaderProgram* AShaderProgram) {
  if (AShaderProgram) TShaderProgramCache::Remove(AShaderProgram);
}

// A pair without a program does nothing, since GetProgram then answers null.
void TQuorvelContext::RemoveProgram(TContextShader* VS, TContextShader* PS) { RemoveProgram(GetProgram(VS, PS)); }

void TQuorvelContext::SetShaders(TContextShader* VertexShader, TContextShader* PixelShader,
                                 TContextShader* GeometryShader, TContextShader* TessEvalShader,
                                 TContextShader* TessCtrlShader) {
  // The cache takes the pixel shader last, after the geometry and tessellation shaders, unlike
  // this method's own parameter order.
  TShaderProgramCache::SetShaders(ClassType(), VertexShader, GeometryShader, TessEvalShader, TessCtrlShader,
                                  PixelShader);
}

int32_t TQuorvelContext::BuildShader(int32_t AType, const TContextShaderCode& ACode) {
  return TShaderProgramCache::BuildShader(ClassType(), AType, ACode);
}

void TQuorvelContext::DoSetVertexPixelShaders(TContextShader* VertexShader, TContextShader* PixelShader) {
  TShaderProgramCache::DoSetShaders(ClassType(), VertexShader, nullptr, nullptr, nullptr, PixelShader);
}

// --- drawing -------------------------------------------------------------------------------------

void TQuorvelContext::ApplyMaterial(TMaterial* AMaterial) {
  if (!AMaterial) return;
  // The material is applied first, then each matrix uniform it names is set. An empty name means
  // the material does not take that matrix.
  AMaterial->Apply(this);
  using P = TMaterial::TProperty;
  std::string name = AMaterial->GetMaterialProperty(P::ModelViewProjection);
  if (!name.empty()) SetShaderVariable(name, GetCurrentModelViewProjectionMatrix(), false);
  name = AMaterial->GetMaterialProperty(P::ModelView);
  if (!name.empty()) SetShaderVariable(name, GetCurrentMatrix(), false);
  name = AMaterial->GetMaterialProperty(P::ModelViewInverseTranspose);
  // The normal matrix is the inverse transpose of the current model-view matrix.
  if (!name.empty()) SetShaderVariable(name, GetCurrentMatrix().Inverse().Transpose(), false);
}

void TQuorvelContext::ResetMaterial(TMaterial* AMaterial) {
  if (AMaterial) AMaterial->Reset(this);
}

namespace {

TMaterial* PassMaterial(const TRenderPass* APass) {
  // The material of the pass's controller shader when that shader is a TMaterialSource, as
  // filtered by ValidMaterial; otherwise null.
  return TMaterialSource::ValidMaterial(dynamic_cast<TMaterialSource*>(APass->GetControllerShader()));
}

}  // namespace

void TQuorvelContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                       const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                       int32_t VertexCount, int32_t IndexSize, int32_t IndexCount) {
  // What the draw's material set for it is spent also when the pass skips the draw or the
  // framework refuses it before the batch.
  auto spent = Finally([&]() noexcept {
    FCurrentLayeredMaterial = nullptr;
    UnsetInstances();
  });
  try {
    TMaterial* material = nullptr;
    if (TRenderPass* pass = GetCurrentRenderPass()) {
      // A pass that cannot draw this kind skips the draw, and the guard above still clears the
      // layered material and the instances.
      if (!pass->IsPrimitivesKindSupported(AKind)) return;
      material = PassMaterial(pass);
      if (material) {
        // The handler is called before the material is applied, with a null sender.
        if (pass->FOnApplyMaterial) pass->FOnApplyMaterial(nullptr, material);
        ApplyMaterial(material);
      }
    }
    {
      // The substituted material must not stay applied, after a failed draw either (then the
      // draw's error is the one that counts).
      auto reset = Finally([&] {
        if (material) ResetMaterial(material);
      });
      // The normal draw comes first, then one more draw per intermediate pass that has a material
      // of its own. With two intermediate passes, one of them with a material, the geometry is
      // drawn twice.
      TContext3D::DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize,
                                   IndexCount);
      // A copy: a pass's draw may add intermediate passes, which must not disturb this walk.
      const std::vector<TWatched<TRenderPass>> intermediates = FIntermediatePasses;
      for (const TWatched<TRenderPass>& intermediate : intermediates) {
        if (!intermediate) continue;
        TMaterial* own = PassMaterial(intermediate);
        if (!own) continue;
        ApplyMaterial(own);
        auto resetOwn = Finally([&] { ResetMaterial(own); });
        TContext3D::DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount,
                                     IndexSize, IndexCount);
      }
    }
    if (GLChecksEachCall() && HasAnyErrors())
      RaiseContextException(this, &SErrorInContextMethod, {"DoDrawPrimitives"});
    // Leaves the default shader program active after the draw.
    if (IsContextAvailable()) ShaderProgramClass->ActivateDefault();
  } catch (const Exception&) {
    // At design time a failing draw must not take the designer down.
    if (!IsDesignTime()) throw;
  }
}

void TQuorvelContext::DirectDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                           const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                           int32_t VertexCount, int32_t IndexSize, int32_t IndexCount) {
  DoDirectDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize,
                         IndexCount);
}

void TQuorvelContext::DirectDrawPrimitives(TQuorvelPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                           const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                           int32_t VertexCount, int32_t IndexSize, int32_t IndexCount) {
  DoDirectDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize,
                         IndexCount);
}

void TQuorvelContext::DoDirectDrawPrimitives(TQuorvelPrimitivesKind AKind, const void* Vertices,
                                             const void* Indices, const TVertexDeclaration& VertexDeclaration,
                                             int32_t VertexSize, int32_t VertexCount, int32_t IndexSize,
                                             int32_t IndexCount) {
  // These assertions pin the shared enum values that the cast below relies on.
  static_assert(static_cast<int>(TQuorvelPrimitivesKind::Triangles) == static_cast<int>(TPrimitivesKind::Triangles));
  static_assert(static_cast<int>(TContextShaderKindEx::PixelShader) ==
                static_cast<int>(TContextShaderKind::PixelShader));
  // The kinds beyond Triangles travel in the framework's kind; the batch draw reads them back.
  DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), Vertices, Indices, VertexDeclaration, VertexSize,
                   VertexCount, IndexSize, IndexCount);
}

void TQuorvelContext::DoDirectDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                             const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                             int32_t VertexCount, int32_t IndexSize, int32_t IndexCount) {
  DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
}

// --- render passes -------------------------------------------------------------------------------

void TQuorvelContext::BeginRenderPass(TRenderPass* APass) {
  // Freed passes are purged before the push, so the stack holds only live entries.
  std::erase(FRenderPassStack, nullptr);
  FRenderPassStack.emplace_back(APass);
  FCurrentPass = APass;
}

void TQuorvelContext::EndRenderPass() {
  // Passes freed while on the stack are not there to end.
  std::erase(FRenderPassStack, nullptr);
  // An unbalanced end must not pop what is not there.
  if (!FRenderPassStack.empty()) FRenderPassStack.pop_back();
  // The current pass follows the new top of the stack, or becomes null when the stack is empty.
  FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back().get();
}

void TQuorvelContext::CreateRenderPasses() {
  // Later calls keep the existing set.
  if (FPasses) return;
  FPasses.reset(New<TRenderPasses>(this));
  // The callback captures this; the destructor clears it before freeing FPasses.
  FPasses->OnPassFreed = [this](TRenderPass* APass) { ForgetRenderPass(APass); };
}

void TQuorvelContext::ForgetRenderPass(TRenderPass* APass) {
  // A freed pass must not be drawn with again nor restored as the current pass.
  for (std::vector<TWatched<TRenderPass>>* list : {&FIntermediatePasses, &FRenderPassStack})
    std::erase_if(*list, [&](const TWatched<TRenderPass>& AEntry) { return !AEntry || AEntry == APass; });
  // Also re-derived when the current pass was already null, not only when it is the pass being
  // freed.
  if (!FCurrentPass || FCurrentPass == APass)
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back().get();
}

void TQuorvelContext::AddIntermediatePass(TRenderPass* APass) {
  if (!APass) return;
  std::erase(FIntermediatePasses, nullptr);
  // A pass already in the list is not added twice. The list's order is the order in which
  // DoDrawPrimitives draws the extra passes.
  if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
    FIntermediatePasses.emplace_back(APass);
}

void TQuorvelContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext) {
  // Without a controller there is no way to render the pass: nothing happens rather than a
  // null dereference.
  if (!APass || !APass->FOnBeginRendering || !ARenderContext || !APass->FController) return;
  TQuorvelRenderPassController* controller = APass->FController->As<TQuorvelRenderPassController>();
  // The pass's handlers may free, rename or re-register the pass or its controller, or give it
  // another renderer: each step goes on only while both are there.
  const TWatched<TRenderPass> pass(APass);
  const TWatched<TQuorvelRenderPassController> owner(controller);
  // An entry whose context went with a renderer made again is renewed for the next frame.
  if (!APass->GetContext()) {
    controller->UpdateRenderPass();
    return;
  }
  // Picks the render context's list procedure or its default procedure, according to the
  // controller's setting. The chosen procedure is tested for emptiness before it is called.
  const TRenderListProc& proc = controller->GetRenderProc() == TRenderPassRenderingProc::ListRendering
                                    ? ARenderContext->ListRenderingProc
                                    : ARenderContext->DefaultRenderingProc;
  // A refused begin runs nothing and needs no end. After a successful begin, EndScene runs even if
  // a handler throws, provided the pass still exists.
  if (!APass->BeginScene()) return;
  auto end = Finally([&] {
    if (pass) pass->EndScene();
  });
  // 0 counts as one run; a negative count runs none.
  const int32_t iterations = APass->GetIterations() == 0 ? 1 : APass->GetIterations();
  const auto running = [&] { return pass && owner; };
  // running() is tested before each iteration and again after each handler and each render step.
  for (int32_t i = 0; i < iterations && running(); ++i) {
    APass->FOnBeginRendering(this, i, APass);
    if (!running()) break;
    if (controller->GetMethod() == TRenderPassMethod::RenderListToFBO) {
      // The states record is process-wide: a screen rectangle drawn before (this pass's own
      // composition of the iteration before, or another pass's) left cs2DScene in it, and the
      // list would go through the screen matrix.
      SetContextState(TContextState::cs3DScene);
      if (proc) proc(ARenderContext);
    } else {
      // The rectangle is drawn on the pass's own context, in that context's pixels: a pass of
      // its own size (a 1024 x 1024 map run from a 640 x 480 viewport) covered only part of
      // its target with the viewport's rectangle.
      const TContext3D* target = controller->RendererContext();
      // Falls back to this context's size when the controller has no renderer context.
      const TRect rect = target ? TRect(0, 0, target->GetWidth(), target->GetHeight())
                                : TRect(0, 0, GetWidth(), GetHeight());
      controller->RenderToContext(this, controller->GetOutputTexture(), rect, TPoint(0, 0));
    }
    if (!running()) break;
    if (APass->FOnEndRendering) APass->FOnEndRendering(this, i, APass);
  }
}

bool TQuorvelContext::ProcessRenderPasses(TRenderPassType AType, PRenderContext ARenderContext) {
  // False means nothing was attempted, because there is no render context or no passes. True is
  // returned even when no pass of the asked type exists.
  if (!ARenderContext || !FPasses || FPasses->Count() == 0) return false;
  std::vector<TRenderPass*> listed;
  // A type other than Pre or Post leaves the list empty, so nothing runs and the result is still
  // true.
  if (AType == TRenderPassType::Pre)
    listed = FPasses->GetPreProcessingPasses();
  else if (AType == TRenderPassType::Post)
    listed = FPasses->GetPostProcessingPasses();
  // A pass run before may free or re-register the ones after it: those are skipped.
  const std::vector<TWatched<TRenderPass>> passes(listed.begin(), listed.end());
  for (const TWatched<TRenderPass>& pass : passes)
    if (pass) ExecuteRenderPass(pass, ARenderContext);
  return true;
}

bool TQuorvelContext::PreProcessing(PRenderContext ARenderContext) {
  return ProcessRenderPasses(TRenderPassType::Pre, ARenderContext);
}

bool TQuorvelContext::PostProcessing(PRenderContext ARenderContext) {
  return ProcessRenderPasses(TRenderPassType::Post, ARenderContext);
}

// --- debugging -----------------------------------------------------------------------------------

void TQuorvelContext::SaveBitmapToFile(TBitmap* ABitmap, const std::string& APrefix) {
  if (!ABitmap) return;
  // Seeded once per thread from the system's random device.
  static thread_local std::mt19937 random{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating zero, so the last valid index is sizeof - 2, the digit 9.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string name;
  // Builds an 8.3 name of lowercase letters and digits and appends .bmp: prefix dump_ could give
  // dump_k3x9a0qz.m2p.bmp.
  for (int i = 0; i < 8; ++i) name += kChars[pick(random)];
  name += '.';
  for (int i = 0; i < 3; ++i) name += kChars[pick(random)];
  ABitmap->SaveToFile(APrefix + name + ".bmp");
}

void TQuorvelContext::LogTextureBinding(const std::string& APrefix, TObject* AProgram, TObject* ATexture,
                                        int32_t AIndex) {
  // Objects are identified by their hash code; a null one prints as ?.
  const std::string program = AProgram ? std::to_string(AProgram->GetHashCode()) : "?";
  const std::string texture = ATexture ? std::to_string(ATexture->GetHashCode()) : "?";
  Log::d(APrefix + " - Program = " + program + ", Texture = " + texture + ", Index = " + std::to_string(AIndex));
}

// --- texture units -------------------------------------------------------------------------------

int32_t TQuorvelContext::TextureUnitFromName(const std::string& AName) {
  // Without the prefix the unit is 0. With it, the rest is parsed with 0 as default: texture3
  // gives 3, while texture or textureX gives 0.
  constexpr std::string_view prefix = "texture";
  if (!StartsText(prefix, AName)) return 0;
  return StrToIntDef(std::string_view(AName).substr(prefix.size()), 0);
}

}  // namespace quorvel
