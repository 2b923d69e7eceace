/*
 * Implements the engine's 3D context on OpenGL through epoxy: class-level queries (driver strings,
 * limits, direct-state-access level, default blending) and instance methods that turn engine state
 * (context states, clears, stencil, polygon offset, point sprites, blending, barriers, viewport)
 * into GL calls. Nearly every entry point first checks that a GL context is current or available
 * and otherwise returns without touching GL. File-level caches hold the direct-state-access level,
 * index-buffer support and default blending, each filled on first use. A read-back buffer is
 * shared across the process, grows on request and is released when any GLES context is destroyed.
 */
#include "lib/context/opengl/ContextGLES.h"

#include <epoxy/gl.h>

#include <vector>

#include "framework/platform/Windows.h"
#include "framework/rtl/Log.h"
#include "lib/context/opengl/GLTextureUnits.h"

namespace quorvel {

int32_t ClientAttribStackDepth = 0;

namespace {

// A single buffer is shared by every context in the process. It is reached only through
// ReadBackBuffer, ReadBackBufferSize and FreeReadBackBuffer.
std::vector<uint8_t>& ReadBack() {
  static std::vector<uint8_t>* buffer = new std::vector<uint8_t>;  // outlives static destructors
  return *buffer;
}

// 0 means not yet queried. After the first query it holds 2000 (EXT extension), 1000 (ARB
// extension) or 1 (neither), so any positive value marks the cache as filled.
int32_t GDirectStateAccess = 0;
// Filled once by GetIndexBufferSupport and kept for the life of the process.
TContext3D::TIndexBufferSupport GIndexBufferSupport = TContext3D::TIndexBufferSupport::Unknown;
// Built lazily by GetDefaultBlending; DefaultBlendingInitialized records that it is valid.
TBlendSetting GDefaultBlending;

// Whether GL may be called at all: epoxy aborts on a call without a current context.

// IsContextAvailable for the state hot path: a current context answers at once, without
// the trip through the context-class registry (a third of a state change's cost).
bool StateContextAvailable() { return IsGLContextCurrent() || TQuorvelContext::IsContextAvailable(); }

// Empty when no context is current or when glGetString returns null. The text is copied because GL
// owns the returned pointer.
std::string GLString(GLenum AName) {
  if (!IsGLContextCurrent()) return {};
  const GLubyte* s = glGetString(AName);
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Returns 0 without a current context. The value starts at 0, so a query that writes nothing also
// yields 0.
int32_t GLInteger(GLenum AName) {
  if (!IsGLContextCurrent()) return 0;
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

void SetCap(GLenum ACap, bool AOn) {
  if (AOn)
    glEnable(ACap);
  else
    glDisable(ACap);
}

// Passes from PrepareClear to its caller whether the depth mask was forced open and its earlier
// value, so the caller can restore it after glClear.
struct TClearSetup {
  bool Depth = false;
  GLboolean SavedDepthMask = GL_TRUE;
};

// The clear values and the mask of a clear; a depth clear needs the depth mask open.
GLbitfield PrepareClear(bool ADepth, bool AStencil, bool AColor, TAlphaColor AColorValue, float ADepthValue,
                        uint32_t AStencilValue, TClearSetup& ASetup) {
  // Bits are ORed per requested buffer. For example, depth and colour without stencil give
  // GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT; nothing requested gives 0.
  GLbitfield mask = 0;
  if (ADepth) {
    mask |= GL_DEPTH_BUFFER_BIT;
    ASetup.Depth = true;
    // glClear honours the depth write mask, so a depth clear while depth writes are off would
    // leave depth untouched; the saved value lets the caller undo the forced GL_TRUE.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &ASetup.SavedDepthMask);
    glDepthMask(GL_TRUE);
    glClearDepthf(ADepthValue);
  }
  if (AStencil) {
    mask |= GL_STENCIL_BUFFER_BIT;
    glClearStencil(GLint(AStencilValue));
  }
  if (AColor) {
    mask |= GL_COLOR_BUFFER_BIT;
    // Components of 0..255 are scaled to 0..1; for example, red 255 becomes 1.0 and 128 becomes
    // about 0.502.
    glClearColor(RedOf(AColorValue) / 255.0f, GreenOf(AColorValue) / 255.0f, BlueOf(AColorValue) / 255.0f,
                 AlphaOf(AColorValue) / 255.0f);
  }
  return mask;
}

// Sets colour and alpha equations and factors separately, for all draw buffers at once. It does
// not enable or disable GL_BLEND.
void ApplyBlendSetting(const TBlendSetting& S) {
  glBlendEquationSeparate(BlendEquationToGL(S.Func), BlendEquationToGL(S.AlphaFunc));
  glBlendFuncSeparate(BlendFactorToGL(S.ColorSource), BlendFactorToGL(S.ColorDest), BlendFactorToGL(S.AlphaSource),
                      BlendFactorToGL(S.AlphaDest));
}

}  // namespace

// Grows only and never shrinks. Asking for 100 bytes and then 50 keeps 100 and returns the same
// storage. The pointer stays valid until a larger request or FreeReadBackBuffer.
uint8_t* ReadBackBuffer(size_t ASize) {
  std::vector<uint8_t>& buffer = ReadBack();
  if (buffer.size() < ASize) buffer.resize(ASize);
  return buffer.data();
}

size_t ReadBackBufferSize() { return ReadBack().size(); }

// shrink_to_fit releases the storage, not just the size; the next ReadBackBuffer call allocates
// again.
void FreeReadBackBuffer() {
  std::vector<uint8_t>& buffer = ReadBack();
  buffer.clear();
  buffer.shrink_to_fit();
}

// The return after the switch covers values outside the enum.
uint32_t StencilOpToGL(TStencilOp AOp) {
  switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    case TStencilOp::Invert: return GL_INVERT;
  }
  return GL_INVERT;
}

// Like StencilOpToGL plus the two wrapping modes; unknown values fall back to GL_KEEP.
uint32_t StencilOpExToGL(TStencilOpEx AOp) {
  switch (AOp) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// Unknown values fall back to GL_ALWAYS, so the stencil test then passes.
uint32_t StencilFuncToGL(TStencilFunc AFunc) {
  switch (AFunc) {
    case TStencilFunc::Never: return GL_NEVER;
    case TStencilFunc::Less: return GL_LESS;
    case TStencilFunc::Lequal: return GL_LEQUAL;
    case TStencilFunc::Greater: return GL_GREATER;
    case TStencilFunc::Gequal: return GL_GEQUAL;
    case TStencilFunc::Equal: return GL_EQUAL;
    case TStencilFunc::NotEqual: return GL_NOTEQUAL;
    case TStencilFunc::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// --- class functions -------------------------------------------------------------------------------

FW_CLASS_IMPL_META(TQuorvelContextOpenGLES, "Quorvel.Context.GLES", TQuorvelContextOpenGLESClass)
FW_CLASS_NO_MEMBERS(TQuorvelContextOpenGLES)

bool TQuorvelContextOpenGLESClass::Valid() const { return TQuorvelContext::IsContextAvailable(); }

// Checked in order, EXT first. With the EXT extension the result is 2000; otherwise the ARB
// extension gives 1000, and neither gives 1. Because each result is positive, the extension list
// is consulted once.
int32_t TQuorvelContextOpenGLESClass::PlatformDirectStateAccess() const {
  if (GDirectStateAccess <= 0) {
    TExtensions& extensions = SharedExtensions();
    GDirectStateAccess = extensions.GetExtension("GL_EXT_direct_state_access") ? 2000 : 0;
    if (GDirectStateAccess <= 0) GDirectStateAccess = extensions.GetExtension("GL_ARB_direct_state_access") ? 1000 : 1;
  }
  return GDirectStateAccess;
}

std::string TQuorvelContextOpenGLESClass::PlatformGetVendorName() const { return GLString(GL_VENDOR); }
std::string TQuorvelContextOpenGLESClass::PlatformGetRendererName() const { return GLString(GL_RENDERER); }
std::string TQuorvelContextOpenGLESClass::PlatformGetVersion() const { return GLString(GL_VERSION); }
std::string TQuorvelContextOpenGLESClass::PlatformGetExtensionString() const { return GLString(GL_EXTENSIONS); }

// Without a current context this reports no errors instead of calling GL.
bool TQuorvelContextOpenGLESClass::PlatformHasAnyErrors() const { return IsGLContextCurrent() && DrainGLErrors() != 0; }

// AError is set to 0 when no context is current, so it always holds the code that was returned.
bool TQuorvelContextOpenGLESClass::PlatformHasAnyErrors(intptr_t& AError) const {
  AError = IsGLContextCurrent() ? intptr_t(DrainGLErrors()) : 0;
  return AError != 0;
}

// The three limits below check Valid first. The later limits rely only on GLInteger, which also
// returns 0 without a current context.
int32_t TQuorvelContextOpenGLESClass::PlatformMaxTextureSize() const {
  return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxTexture3DSize() const {
  return Valid() ? GLInteger(GL_MAX_3D_TEXTURE_SIZE) : 0;
}
int32_t TQuorvelContextOpenGLESClass::PlatformTextureUnitCount() const {
  return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxTextureImageUnits() const {
  return GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const {
  return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const {
  return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxUniformBlockSize() const {
  return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
}
int32_t TQuorvelContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GLInteger(GL_MAX_DRAW_BUFFERS); }

// Built on the first call and kept in GDefaultBlending; later calls return a copy of it.
TBlendSetting TQuorvelContextOpenGLESClass::GetDefaultBlending() const {
  if (!DefaultBlendingInitialized) {
    GDefaultBlending = TBlendSetting::CreateForFramework();
    DefaultBlendingInitialized = true;
  }
  return GDefaultBlending;
}

int32_t TQuorvelContextOpenGLESClass::GetTextureByTextureIndex(int32_t ATextureIndex) const {
  // Indices 1..31 give GL_TEXTURE0 + index, so 3 gives GL_TEXTURE3. Index 0, negatives and 32 or
  // more all give GL_TEXTURE0.
  return ATextureIndex >= 1 && ATextureIndex <= 31 ? int32_t(GL_TEXTURE0) + ATextureIndex : int32_t(GL_TEXTURE0);
}

// --- life cycle ------------------------------------------------------------------------------------

TQuorvelContextOpenGLES::TQuorvelContextOpenGLES(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                                 TMultisample AMultisample, bool ADepthStencil)
    : TQuorvelContext(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
  // Later sent as GL_POINT_SPRITE_COORD_ORIGIN by DoSetPointSprites.
  FPointOrigin = GL_UPPER_LEFT;
}

TQuorvelContextOpenGLES::TQuorvelContextOpenGLES(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TQuorvelContext(ATexture, AMultisample, ADepthStencil) {
  // Before the first texture context the shared GL context may not exist yet.
  if (IsGLContextCurrent()) {
    // Turns on the 3D and cube-map texture capabilities for contexts that render into a texture.
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_CUBE_MAP);
  }
  FPointOrigin = GL_UPPER_LEFT;
}

TQuorvelContextOpenGLES::~TQuorvelContextOpenGLES() { FreeReadBackBuffer(); }

bool TQuorvelContextOpenGLES::DoBeginScene() {
  // Runs before the base class begins the scene, so the texture-unit bookkeeping is reset at the
  // start of each scene.
  gltexunits::Forget();
  return TQuorvelContext::DoBeginScene();
}

TContext3D::TIndexBufferSupport TQuorvelContextOpenGLES::GetIndexBufferSupport() const {
  // The answer is always Int32. The extension query only fills the shared list once, and the cache
  // makes later calls return at once.
  if (GIndexBufferSupport == TIndexBufferSupport::Unknown) {
    // Asked for its side effect of loading the list; 32-bit indices are core in GL.
    (void)SharedExtensions().GetExtension("GL_OES_element_index_uint");
    GIndexBufferSupport = TIndexBufferSupport::Int32;
  }
  return GIndexBufferSupport;
}

// --- single states and state sets ------------------------------------------------------------------

void TQuorvelContextOpenGLES::DoSetContextState(TContextState AState) {
  // While FMultipleSetContextState is positive, single state changes are dropped. The scene states
  // cs2DScene and cs3DScene send nothing to GL.
  if (FMultipleSetContextState.load() > 0 || !StateContextAvailable()) return;
  using S = TContextState;
  switch (AState) {
    case S::cs2DScene:
    case S::cs3DScene: break;
    case S::csZTestOn:
      glEnable(GL_DEPTH_TEST);
      // LEQUAL lets a fragment at exactly the stored depth pass, for example when the same
      // geometry is drawn a second time.
      glDepthFunc(GL_LEQUAL);
      break;
    case S::csZTestOff: glDisable(GL_DEPTH_TEST); break;
    case S::csZWriteOn: glDepthMask(GL_TRUE); break;
    case S::csZWriteOff: glDepthMask(GL_FALSE); break;
    case S::csAlphaBlendOn: glEnable(GL_BLEND); break;
    case S::csAlphaBlendOff: glDisable(GL_BLEND); break;
    case S::csStencilOn: glEnable(GL_STENCIL_TEST); break;
    case S::csStencilOff: glDisable(GL_STENCIL_TEST); break;
    case S::csColorWriteOn: glColorMask(1, 1, 1, 1); break;
    case S::csColorWriteOff: glColorMask(0, 0, 0, 0); break;
    case S::csScissorOn: glEnable(GL_SCISSOR_TEST); break;
    case S::csScissorOff: glDisable(GL_SCISSOR_TEST); break;
    case S::csFrontFace:
      // Both face modes treat clockwise as front. csFrontFace culls back faces, so front faces
      // stay visible; csBackFace culls front faces.
      glFrontFace(GL_CW);
      glCullFace(GL_BACK);
      glEnable(GL_CULL_FACE);
      break;
    case S::csBackFace:
      glFrontFace(GL_CW);
      glCullFace(GL_FRONT);
      glEnable(GL_CULL_FACE);
      break;
    case S::csAllFace: glDisable(GL_CULL_FACE); break;
  }
}

// Applies a whole set in one call and does not consult FMultipleSetContextState. A pair with
// neither member in the set leaves that GL state as it is.
void TQuorvelContextOpenGLES::DoSetContextStates(const TFwContextStates& AStates) {
  if (!StateContextAvailable()) return;
  using S = TContextState;
  auto has = [&](S s) { return AStates.Contains(s); };
  // In each pair the Off member wins.
  if (has(S::csZWriteOff))
    glDepthMask(GL_FALSE);
  else if (has(S::csZWriteOn))
    glDepthMask(GL_TRUE);
  if (has(S::csZTestOff)) {
    glDisable(GL_DEPTH_TEST);
  } else if (has(S::csZTestOn)) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  }
  // A set holding both csAlphaBlendOn and csAlphaBlendOff disables blending, because !has(Off) is
  // false.
  if (has(S::csAlphaBlendOff) || has(S::csAlphaBlendOn)) SetCap(GL_BLEND, !has(S::csAlphaBlendOff));
  if (has(S::csStencilOff) || has(S::csStencilOn)) SetCap(GL_STENCIL_TEST, !has(S::csStencilOff));
  if (has(S::csColorWriteOff))
    glColorMask(0, 0, 0, 0);
  else if (has(S::csColorWriteOn))
    glColorMask(1, 1, 1, 1);
  if (has(S::csScissorOff) || has(S::csScissorOn)) SetCap(GL_SCISSOR_TEST, !has(S::csScissorOff));
  // If both csFrontFace and csBackFace are present, back faces are culled. csAllFace disables
  // culling only when neither face state is in the set.
  if (has(S::csFrontFace) || has(S::csBackFace)) {
    glFrontFace(GL_CW);
    glCullFace(has(S::csFrontFace) ? GL_BACK : GL_FRONT);
    glEnable(GL_CULL_FACE);
  } else if (has(S::csAllFace)) {
    glDisable(GL_CULL_FACE);
  }
}

// --- clears ----------------------------------------------------------------------------------------

void TQuorvelContextOpenGLES::DoClear(const TClearTargets& ATarget, TAlphaColor AColor, float ADepth,
                                      uint32_t AStencil) {
  // Depth and stencil are cleared only if the context was created with a depth-stencil buffer
  // (FDepthStencil). GL errors are checked after glClear and again after restoring the depth mask;
  // each check raises a context exception with the code.
  if (!Valid()) return;
  TClearSetup setup;
  glClear(PrepareClear(FDepthStencil && ATarget.Contains(TClearTarget::Depth),
                       FDepthStencil && ATarget.Contains(TClearTarget::Stencil), ATarget.Contains(TClearTarget::Color),
                       AColor, ADepth, AStencil, setup));
  uint32_t error = GLGetError();
  if (error != 0) RaiseContextException(this, &SErrorInContextMethod, {Format("DoClear (Error = %d)", error)});
  if (setup.Depth) glDepthMask(setup.SavedDepthMask);
  error = GLGetError();
  if (error != 0) RaiseContextException(this, &SErrorInContextMethod, {Format("DoClear (Error = %d)", error)});
}

// Only Color_0 among the targets selects a colour clear. Individual draw buffers are cleared
// through DoClearBufferFloat instead.
void TQuorvelContextOpenGLES::DoClearEx(const TRenderTargets& ATarget, TAlphaColor AColor, float ADepth,
                                        uint32_t AStencil) {
  if (!Valid()) return;
  TClearSetup setup;
  glClear(PrepareClear(FDepthStencil && ATarget.Contains(TRenderTarget::Depth),
                       FDepthStencil && ATarget.Contains(TRenderTarget::Stencil),
                       ATarget.Contains(TRenderTarget::Color_0), AColor, ADepth, AStencil, setup));
  if (setup.Depth) glDepthMask(setup.SavedDepthMask);
  const uint32_t error = GLGetError();
  if (error != 0) RaiseContextException(this, &SErrorInContextMethodCode, {"DoClearEx", error});
}

void TQuorvelContextOpenGLES::DoClearBufferFloat(int32_t ABuf, const float* APtr) {
  // ABuf is the draw-buffer index. For GL_COLOR, glClearBufferfv reads four floats (RGBA) from
  // APtr.
  glClearBufferfv(GL_COLOR, ABuf, APtr);
}

// --- stencil ---------------------------------------------------------------------------------------

void TQuorvelContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  if (!Valid()) return;
  // Fail, depth-fail and depth-pass actions, in the order glStencilOp expects.
  glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
  if (HasAnyErrors()) RaiseContextException(this, &SErrorInContextMethod, {"DoSetStencilOp"});
}

void TQuorvelContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) {
  if (!Valid()) return;
  glStencilFunc(StencilFuncToGL(AFunc), GLint(ARef), AMask);
  if (HasAnyErrors()) RaiseContextException(this, &SErrorInContextMethod, {"DoSetStencilFunc"});
}

void TQuorvelContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     uint32_t AFrontStencilMask, uint32_t ABackStencilMask) {
  if (!IsGLContextCurrent()) return;
  // With the EXT extension the back face is selected and set first, then the front face. This
  // leaves the front face active for later single-sided stencil calls.
  if (SharedExtensions().GetExtension("GL_EXT_stencil_two_side")) {
    glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    glActiveStencilFaceEXT(GL_BACK);
    glStencilOp(StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail), StencilOpExToGL(ABackFaceZPass));
    glStencilMask(ABackStencilMask);
    glActiveStencilFaceEXT(GL_FRONT);
    glStencilOp(StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail), StencilOpExToGL(AFrontFaceZPass));
    glStencilMask(AFrontStencilMask);
    return;
  }
  // Drivers without the EXT entry point: the same effect through the core separate calls.
  glStencilOpSeparate(GL_BACK, StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail),
                      StencilOpExToGL(ABackFaceZPass));
  glStencilMaskSeparate(GL_BACK, ABackStencilMask);
  glStencilOpSeparate(GL_FRONT, StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail),
                      StencilOpExToGL(AFrontFaceZPass));
  glStencilMaskSeparate(GL_FRONT, AFrontStencilMask);
}

// --- polygon offset, smoothing, point sprites ----------------------------------------------------------

void TQuorvelContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  if (!IsGLContextCurrent()) return;
  switch (AMode) {
    case TPolygonOffsetFill::pofOffsetFillOn:
      glEnable(GL_POLYGON_OFFSET_FILL);
      // GL adds AFactor times the polygon's depth slope plus AUnits times the smallest resolvable
      // depth step to each fragment's depth.
      glPolygonOffset(AFactor, AUnits);
      break;
    case TPolygonOffsetFill::pofOffsetFillOff: glDisable(GL_POLYGON_OFFSET_FILL); break;
  }
}

void TQuorvelContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting) {
  // Stored before the context check, so the requested targets are kept even when no GL context is
  // current.
  FSmoothTargets = ASetting.Targets;
  if (!IsGLContextCurrent()) return;
  SetCap(GL_POINT_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPoints));
  SetCap(GL_LINE_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stLines));
  SetCap(GL_POLYGON_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPolygons));
}

void TQuorvelContextOpenGLES::DoSetPointSprites(bool AEnabled) {
  if (!IsGLContextCurrent()) return;
  // Disabling turns off only GL_POINT_SPRITE; program point size and the point parameters stay as
  // they were.
  if (!AEnabled) {
    glDisable(GL_POINT_SPRITE);
    return;
  }
  glEnable(GL_PROGRAM_POINT_SIZE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  // Size limits, fade threshold and coordinate origin come from the context's fields.
  glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  glEnable(GL_POINT_SPRITE);
}

void TQuorvelContextOpenGLES::DoSetPointSpriteTextureMode() {
  if (!IsGLContextCurrent()) return;
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  // Nearest filtering and edge clamping on the bound 2D texture, so sprite texels are not blended
  // with neighbours or wrapped at the edges.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// --- blending ----------------------------------------------------------------------------------------

int32_t TQuorvelContextOpenGLES::BlendingBufferLimit() {
  // The smaller of the driver's draw-buffer limit and the slot array length; for example, 8 draw
  // buffers and 4 slots give 4.
  return ContextMaxDrawBuffers < BlendingBufferCount ? ContextMaxDrawBuffers : BlendingBufferCount;
}

void TQuorvelContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue) {
  // Every per-buffer slot is reset to disabled first, so afterwards slot 0 holds the only active
  // setting.
  DisableBlendingBuffers();
  if (!IsGLContextCurrent()) {
    FBlendingBuffers[0] = AValue;
    return;
  }
  SetCap(GL_BLEND, AValue.Enabled);
  FBlendingBuffers[0] = AValue;
  // Applied also for a disabled setting, so a later enable blends as set here.
  ApplyBlendSetting(AValue);
  // A GL error here is only logged, not raised.
  const uint32_t error = GLGetError();
  if (error != 0)
    Log::d(Format("(TQuorvelContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                  BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc),
                  BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                  BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest), error));
}

void TQuorvelContextOpenGLES::SetBlendingByIndex(uint32_t AIndex, const TBlendSetting& AValue) {
  const int32_t n = BlendingBufferLimit();
  // An index at or past the limit only resets its slot to disabled, if it lies inside the array,
  // and sends nothing to GL. For example, with a limit of 4 and 8 slots, index 5 is stored as
  // disabled.
  if (n <= 0 || AIndex >= uint32_t(n)) {
    if (AIndex < uint32_t(BlendingBufferCount)) FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
    return;
  }
  FBlendingBuffers[AIndex] = AValue;
  if (!IsGLContextCurrent()) return;
  // The per-index GL calls affect only draw buffer AIndex; other buffers keep their blend state.
  if (AValue.Enabled) {
    glEnablei(GL_BLEND, AIndex);
    glBlendEquationSeparatei(AIndex, BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    glBlendFuncSeparatei(AIndex, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                         BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  } else {
    glDisablei(GL_BLEND, AIndex);
  }
}

void TQuorvelContextOpenGLES::EnableBlendingBuffers() {
  // Slots up to the limit get the default enabled setting and the rest are cleared. GL receives
  // one global enable plus a single equation and factor set for all buffers.
  const TBlendSetting setting = TBlendSetting::Create(true);
  FBlendingBuffers = {};
  for (int32_t i = 0; i < BlendingBufferLimit(); ++i) FBlendingBuffers[size_t(i)] = setting;
  if (!IsGLContextCurrent()) return;
  glEnable(GL_BLEND);
  ApplyBlendSetting(setting);
}

void TQuorvelContextOpenGLES::DisableBlendingBuffers() {
  FBlendingBuffers = {};
  // Each slot goes through SetBlendingByIndex, which also disables blending for that draw buffer
  // in GL; the global disable follows.
  for (int32_t i = 0; i < BlendingBufferLimit(); ++i) SetBlendingByIndex(uint32_t(i), TBlendSetting::Create(false));
  if (IsGLContextCurrent()) glDisable(GL_BLEND);
}

// --- memory barriers, shading --------------------------------------------------------------------------

uint32_t TQuorvelContextOpenGLES::MemoryBarrierFlagToValue(TMemoryBarrierFlag AFlag) {
  using F = TMemoryBarrierFlag;
  switch (AFlag) {
    case F::VertexAttribArrayBarrierBit: return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case F::ElementArrayBarrierBit: return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case F::UniformBarrierBit: return GL_UNIFORM_BARRIER_BIT;
    case F::TextureFetchBarrierBit: return GL_TEXTURE_FETCH_BARRIER_BIT;
    case F::ShaderImageAccessBarrierBit: return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case F::CommandBarrierBit: return GL_COMMAND_BARRIER_BIT;
    case F::PixelBufferBarrierBit: return GL_PIXEL_BUFFER_BARRIER_BIT;
    case F::TextureUpdateBarrierBit: return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case F::BufferUpdateBarrierBit: return GL_BUFFER_UPDATE_BARRIER_BIT;
    case F::FrameBufferBarrierBit: return GL_FRAMEBUFFER_BARRIER_BIT;
    case F::TransformFeedbackBarrierBit: return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case F::AtomicCounterBarrierBit: return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case F::ShaderStorageBarrierBit: return GL_SHADER_STORAGE_BARRIER_BIT;
  }
  // Unknown flags map to 0, which makes the barrier carry no bits.
  return 0;
}

void TQuorvelContextOpenGLES::SetMemoryBarrierBits(const TMemoryBarrierFlags& ABits) {
  // The flags of the set are combined into one bit mask by MemoryBarrierFlagsToValue.
  if (IsGLContextCurrent()) glMemoryBarrier(MemoryBarrierFlagsToValue(ABits));
}

void TQuorvelContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag ABit) {
  if (IsGLContextCurrent()) glMemoryBarrier(MemoryBarrierFlagToValue(ABit));
}

void TQuorvelContextOpenGLES::FetchMemoryBarrierBit() {
  // Only the texture-fetch barrier, so that earlier shader writes become visible to later texture
  // sampling.
  if (IsGLContextCurrent()) glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

void TQuorvelContextOpenGLES::SetFlatShading() {
  // glShadeModel belongs to the fixed-function pipeline; flat shading takes each primitive's
  // colour from a single vertex.
  if (IsGLContextCurrent()) glShadeModel(GL_FLAT);
}

void TQuorvelContextOpenGLES::SetSmoothShading() {
  if (IsGLContextCurrent()) glShadeModel(GL_SMOOTH);
}

// --- viewport, orthographic projection, screen rectangle -------------------------------------------------

void TQuorvelContextOpenGLES::StorePreviousContextSize() { GetContextSize(FOldViewport); }

void TQuorvelContextOpenGLES::SetContextSize(int32_t AXOfs, int32_t AYOfs, int32_t AWidth, int32_t AHeight) {
  // Sets only the GL viewport; nothing is done without a current context.
  if (IsGLContextCurrent()) glViewport(AXOfs, AYOfs, AWidth, AHeight);
}

void TQuorvelContextOpenGLES::SetContextSize(const TQuorvelContextSize& ASize) {
  // The array is ordered x offset, y offset, width, height, as GL_VIEWPORT returns it.
  SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]);
}

void TQuorvelContextOpenGLES::GetContextSize(TQuorvelContextSize& ASize) {
  // Leaves ASize unchanged when no context is current.
  if (IsGLContextCurrent()) glGetIntegerv(GL_VIEWPORT, ASize.data());
}

void TQuorvelContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
  // The arguments are reordered because glOrtho takes left, right, bottom, top. The result is
  // multiplied into the current matrix, not loaded.
  if (IsGLContextCurrent()) glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TQuorvelContextOpenGLES::BeginOrtho(const TOrthographicData& AData) {
  BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
}

void TQuorvelContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
  // Draws a quad covering the whole viewport in AColor. The first push and identity apply to
  // whichever matrix mode is current. The projection is then replaced by a 0..1 orthographic box
  // with y pointing down, and the quad's four corners span it. Both matrices are restored
  // afterwards, and the matrix mode is left as GL_MODELVIEW.
  if (!IsGLContextCurrent()) return;
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, 1, 1, 0, 0, 1);
  glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
  glBegin(GL_QUADS);
  glVertex2i(0, 0);
  glVertex2i(0, 1);
  glVertex2i(1, 1);
  glVertex2i(1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

}  // namespace quorvel
