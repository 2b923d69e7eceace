/*
 * Implements the 3D rendering context base, process-wide state for it, and the registry of context
 * classes. TContextManager records metaclasses, and the default one creates contexts and
 * initializes shaders and textures. A context brackets drawing in BeginScene/EndScene. These calls
 * share one scene stack, one set of current render states and a stack of saved states with every
 * other context. Nested scenes save and restore those states. Matrices are cached behind recalc
 * flags that size, angle, render-to and offset changes set. Drawing funnels through
 * DrawPrimitives, which applies a material, sets its matrix uniforms, and narrows 32-bit indices
 * when the backend only takes 16-bit ones.
 */
#include "framework/gui3d/Context3D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "framework/gui/Canvas.h"
#include "framework/gui3d/Material.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Units.h"

namespace quorvel {

FW_CLASS_IMPL_META(TContext3D, "Fw.Types3D", TContextClass)
FW_CLASS_NO_MEMBERS(TContext3D)

namespace {

// Process-wide scene and render-state bookkeeping; contexts live on the main thread.
struct TSceneState {
  // Holds a context once per outermost BeginScene, not per nested call; CurrentSceneContext reads
  // the back.
  std::vector<TContext3D*> SceneStack;  // one entry per open scene, innermost last
  // Render states believed active on the GPU, shared by all contexts; SetContextState skips any
  // state found here.
  TContextStates Current;
  // States saved when a scene opens inside another, restored by PopContextStates when it ends.
  std::vector<TContextStates> StateStack;
};

TSceneState& Scenes() {
  static TSceneState* state = new TSceneState;  // outlives every static destructor
  return *state;
}

struct TContextRegistry {
  std::mutex Mutex;
  std::vector<const TContextClass*> Classes;
  const TContextClass* Default = nullptr;  // explicitly chosen default
  // The default class as the two above give it, kept at every change: it is asked several
  // times per draw, without the lock.
  std::atomic<const TContextClass*> Answer{nullptr};
  // An explicit default wins; else the first registered class; else null. For example, registering
  // A, then B as default, gives B; unregistering B then gives A again.
  void Changed() { Answer.store(Default ? Default : Classes.empty() ? nullptr : Classes.front()); }
};

TContextRegistry& ContextRegistry() {
  static TContextRegistry* registry = new TContextRegistry;
  return *registry;
}

// With no class registered, operations go to TContext3D's own metaclass, whose Do* methods are the
// base ones below.
const TContextClass* ClassForOperations() {
  const TContextClass* cls = TContextManager::DefaultContextClass();
  return cls ? cls : TContext3D::StaticMeta();
}

// The states that exclude one another: a pair, or the three face states.
TContextStates StateGroup(TContextState AState) {
  using S = TContextState;
  // The caller removes the whole group from the current states before adding AState, so only one
  // member of a group is ever current.
  switch (AState) {
    case S::csFrontFace:
    case S::csBackFace:
    case S::csAllFace:
      return {S::csFrontFace, S::csBackFace, S::csAllFace};
    default: {
      // Pairs are (even, odd) ordinals from cs2DScene to csScissorOff.
      const auto first = static_cast<uint8_t>(static_cast<uint8_t>(AState) & ~1u);
      return {static_cast<S>(first), static_cast<S>(first + 1)};
    }
  }
}

// Searches from the back and removes only the innermost entry of AContext; outer entries of the
// same context stay.
void EraseLastScene(TContext3D* AContext) {
  auto& stack = Scenes().SceneStack;
  for (size_t i = stack.size(); i-- > 0;)
    if (stack[i] == AContext) {
      stack.erase(stack.begin() + std::ptrdiff_t(i));
      return;
    }
}

// Only m41 and m11 are compared; any matrix with those values counts as identity here.
bool IdentityLike(const TMatrix3D& M) { return M.m41 == 0 && M.m11 == 1; }

constexpr float kNearPlane = 1;
constexpr float kFarPlane = 1000;

// Clears the registry under its lock so Answer becomes null, then drops saved and current states.
void FinContext3DUnit() {
  TContextRegistry& r = ContextRegistry();
  {
    std::lock_guard lock(r.Mutex);
    r.Classes.clear();
    r.Default = nullptr;
    r.Changed();
  }
  Scenes().StateStack.clear();
  Scenes().Current.Clear();
}
const TUnitRegistration Context3DUnit{{"Fw.Context3D", {"Fw.Graphics"}, {}, &FinContext3DUnit}};

}  // namespace

// --- TContextClass --------------------------------------------------------------------------

TContext3D* TContextClass::CreateFromWindow(TWindowHandle, int32_t, int32_t, TMultisample, bool) const {
  // The base metaclass cannot create contexts; any call reaching this body raises EAbstractError
  // naming the class.
  throw EAbstractError("Abstract error: " + ClassName() + " cannot be constructed");
}

TContext3D* TContextClass::CreateFromTexture(TTexture*, TMultisample, bool) const {
  throw EAbstractError("Abstract error: " + ClassName() + " cannot be constructed");
}

void TContextClass::DoInitializeTexture(TTexture*) const {}

void TContextClass::DoFinalizeTexture(TTexture* ATexture) const {
  // Only textures exposing ITextureAccess get their handle zeroed; others are left untouched.
  if (auto* access = dynamic_cast<ITextureAccess*>(ATexture)) access->SetHandle(0);
}

void TContextClass::DoUpdateTexture(TTexture*, const void*, int32_t) const {}

TTexture* TContextClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  // If Assign throws, TOwned frees the texture; on success ownership passes to the caller.
  TOwned<TTexture> texture(New<TTexture>());
  texture->Assign(ABitmap);
  return texture.release();
}

void TContextClass::DoInitializeShader(TContextShader*) const {}

void TContextClass::DoFinalizeShader(TContextShader* AShader) const {
  if (AShader) AShader->SetHandle(0);
}

// --- TContext3D: life cycle -----------------------------------------------------------------

TContext3D::TContext3D(TWindowHandle AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                       bool ADepthStencil)
    : FParent(AParent), FWidth(AWidth), FHeight(AHeight), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {
  // Zero sizes are accepted; only negative ones are rejected.
  if (AWidth < 0 || AHeight < 0) throw EArgumentOutOfRangeException("TContext3D.CreateFromWindow: negative size");
}

TContext3D::TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : FTexture(ATexture), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {
  if (!ATexture) throw EArgumentNilException("TContext3D.CreateFromTexture: no texture");
  // Size and scale come from the texture, so a texture context starts matching its target.
  FWidth = ATexture->GetWidth();
  FHeight = ATexture->GetHeight();
  FScale = ATexture->GetTextureScale();
}

TContext3D::~TContext3D() {
  // A context freed inside its scene must not stay the scene context nor keep the lock.
  auto& stack = Scenes().SceneStack;
  // Every entry of this context is removed, not just the innermost, since no later EndScene will
  // run for it.
  std::erase(stack, this);
  // Releases one canvas lock for each BeginScene still counted, matching the lock BeginScene takes
  // on every call.
  for (; FBeginSceneCount > 0; --FBeginSceneCount) TCanvas::Unlock();
  FreeQuietlyAndNil(FHelperMaterial, "TContext3D.Destroy: helper material");
}

void TContext3D::AfterConstruction() {
  TObject::AfterConstruction();
  // Called here and not in the constructor, so a derived DoInitContext override is the one that
  // runs.
  DoInitContext();
}

void TContext3D::BeforeDestruction() {
  // Runs before the destructors, while a derived DoFreeBuffer override can still be reached.
  Quietly("TContext3D.DoFreeBuffer", [&] { DoFreeBuffer(); });
  TObject::BeforeDestruction();
}

void TContext3D::DoInitContext() {
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
}

void TContext3D::CreateBuffer() { DoCreateBuffer(); }

// --- class level ----------------------------------------------------------------------------

const TContextClass* TContext3D::GetContextClass() const {
  // Asked per draw: the metaclass cast is made once for the class last asked about.
  thread_local const TClass* lastClass = nullptr;
  thread_local const TContextClass* lastAnswer = nullptr;
  const TClass* type = ClassType();
  // One-entry thread_local cache: asking for the same class again skips MetaAs; a different class
  // replaces the entry.
  if (type == lastClass) return lastAnswer;
  const TContextClass* cls = type->MetaAs<TContextClass>();
  // A class whose metaclass is not a TContextClass is answered with TContext3D's own metaclass.
  lastAnswer = cls ? cls : StaticMeta();
  lastClass = type;
  return lastAnswer;
}

void TContext3D::InitializeTexture(TTexture* ATexture) {
  // Texture work goes to the default registered class, not to the class of any particular context.
  if (ATexture) ClassForOperations()->DoInitializeTexture(ATexture);
}

void TContext3D::FinalizeTexture(TTexture* ATexture) {
  if (ATexture) ClassForOperations()->DoFinalizeTexture(ATexture);
}

void TContext3D::UpdateTexture(TTexture* ATexture, const void* ABits, int32_t APitch) {
  if (ATexture) ClassForOperations()->DoUpdateTexture(ATexture, ABits, APitch);
}

TTexture* TContext3D::BitmapToTexture(TBitmap* ABitmap) {
  return ABitmap ? ClassForOperations()->DoBitmapToTexture(ABitmap) : nullptr;
}

// --- size -----------------------------------------------------------------------------------

void TContext3D::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0) throw EArgumentOutOfRangeException("TContext3D.SetSize: negative size");
  // An unchanged size returns before DoResize and leaves the cached matrices valid.
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
  DoResize();
}

void TContext3D::SetScale(float Value) {
  // The negated comparison also rejects NaN, for which Value > 0 is false; isfinite rejects
  // +infinity. Zero and negatives fail too.
  if (!(Value > 0) || !std::isfinite(Value))
    throw EArgumentOutOfRangeException("TContext3D.SetScale: scale must be positive");
  FScale = Value;
}

// --- scenes ---------------------------------------------------------------------------------

int32_t TContext3D::GlobalBeginSceneCount() { return int32_t(Scenes().SceneStack.size()); }

TContext3D* TContext3D::CurrentSceneContext() {
  auto& stack = Scenes().SceneStack;
  return stack.empty() ? nullptr : stack.back();
}

bool TContext3D::BeginScene() {
  // The lock is taken on every call, nested ones included; EndScene and the destructor release one
  // per counted begin.
  TCanvas::Lock();
  if (FBeginSceneCount > 0) {
    ++FBeginSceneCount;
    return true;
  }
  TSceneState& s = Scenes();
  const size_t depth = s.SceneStack.size();
  const size_t pushedStates = s.StateStack.size();
  // Undoes what a failed begin left behind, whether DoBeginScene answered False or raised
  // after the inherited step had counted the scene.
  auto rollback = Finally([&]() noexcept {
    // The inherited DoBeginScene may already have pushed this context before an override failed,
    // so the stacks are cut back to their sizes at entry.
    if (s.SceneStack.size() > depth) s.SceneStack.resize(depth);
    if (s.StateStack.size() > pushedStates) s.StateStack.resize(pushedStates);
    TCanvas::Unlock();
  });
  // States are saved only when an outer scene is open; DoEndScene pops them under the matching
  // condition of more than one scene.
  if (depth > 0) PushContextStates();
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
  // Each outermost scene starts with an identity model matrix and with both cached matrices marked
  // stale.
  FCurrentMatrix = TMatrix3D::Identity();
  if (!DoBeginScene()) return false;
  // On success the canvas lock is kept until EndScene.
  rollback.Dismiss();
  ++FBeginSceneCount;
  return true;
}

void TContext3D::EndScene() {
  // An unmatched EndScene does nothing and takes no lock.
  if (FBeginSceneCount <= 0) return;
  const bool outermost = FBeginSceneCount == 1;
  // Always runs, even if DoEndScene throws, so the count and the canvas lock stay paired with
  // BeginScene.
  auto release = Finally([&] {
    --FBeginSceneCount;
    TCanvas::Unlock();
  });
  // Declared after release, so it runs first; on a throwing DoEndScene it still removes this
  // context's scene entry.
  auto forget = Finally([&] {
    if (outermost) EraseLastScene(this);
  });
  if (outermost) DoEndScene();
  // On success the base DoEndScene has already removed the entry, so the second removal is
  // skipped.
  forget.Dismiss();
}

bool TContext3D::DoBeginScene() {
  Scenes().SceneStack.push_back(this);
  return true;
}

void TContext3D::DoEndScene() {
  // Popped before the erase, so the saved states are re-applied through this context while it is
  // still the innermost scene.
  if (Scenes().SceneStack.size() > 1) PopContextStates();
  EraseLastScene(this);
}

void TContext3D::PushContextStates() {
  TSceneState& s = Scenes();
  s.StateStack.push_back(s.Current);
}

void TContext3D::PopContextStates() {
  TSceneState& s = Scenes();
  // An empty stack leaves the current states as they are.
  if (s.StateStack.empty()) return;
  const TContextStates saved = s.StateStack.back();
  s.StateStack.pop_back();
  TContext3D* context = CurrentSceneContext();
  if (!context) {
    // Nothing can re-apply the saved states, so nothing about the GPU state is known.
    s.Current.Clear();
    return;
  }
  // SetContextState skips states already current, so only saved states that differ reach the
  // backend.
  for (TContextState state : saved) context->SetContextState(state);
  // A group the outer scene had not set is unknown to it again: a state the inner scene set
  // there (cs2DScene of a screen rectangle) would otherwise go on ruling the outer drawing.
  s.Current = saved;
}

// --- states ---------------------------------------------------------------------------------

void TContext3D::SetContextState(TContextState AState) {
  // Example: with csFrontFace current, setting csAllFace calls the backend, removes all three face
  // states, then adds csAllFace.
  TContextStates& current = Scenes().Current;
  if (current.Contains(AState)) return;
  DoSetContextState(AState);
  current -= StateGroup(AState);
  current += AState;
}

bool TContext3D::GetCurrentState(TContextState AState) { return Scenes().Current.Contains(AState); }

TContextStates TContext3D::GetCurrentStates() { return Scenes().Current; }

void TContext3D::ResetCurrentStates() { Scenes().Current.Clear(); }

// --- clears, stencil, scissor -----------------------------------------------------------------

void TContext3D::Clear(const TClearTargets& ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
  DoClear(ATarget, AColor, ADepth, AStencil);
}

void TContext3D::Clear(TAlphaColor AColor) {
  // Clears every target, with depth 1 and stencil 0.
  DoClear({TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil}, AColor, 1.0f, 0);
}

void TContext3D::SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  DoSetStencilOp(AFail, AZFail, AZPass);
}

void TContext3D::SetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) {
  DoSetStencilFunc(AFunc, ARef, AMask);
}

void TContext3D::SetScissorRect(const TRect& ARect) { DoSetScissorRect(ARect); }

// --- matrices -------------------------------------------------------------------------------

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
  FCurrentCameraMatrix = AMatrix;
  // The inverse is kept alongside the matrix so both stay in step.
  FCurrentCameraInvMatrix = AMatrix.Inverse();
}

void TContext3D::SetCameraAngleOfView(float AAngle) {
  // An unchanged angle keeps the cached projection.
  if (AAngle == FCurrentAngleOfView) return;
  FCurrentAngleOfView = AAngle;
  FRecalcProjectionMatrix = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& AMatrix) {
  FRenderToMatrix = AMatrix;
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
}

void TContext3D::SetCenterOffset(const TPointF& AOffset) {
  FCenterOffset = AOffset;
  FRecalcProjectionMatrix = true;
}

TMatrix3D TContext3D::GetCurrentProjectionMatrix() {
  if (FRecalcProjectionMatrix) {
    // A zero height gives aspect 1 instead of dividing by zero; 800 by 600 gives about 1.333.
    const float aspect = FHeight == 0 ? 1.0f : float(double(FWidth) / double(FHeight));
    // The stored angle is in degrees: 45 becomes about 0.785 radians.
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(float(FCurrentAngleOfView * std::numbers::pi / 180.0), aspect,
                                                    ProjectionNearPlane(), ProjectionFarPlane(), false);
    // Row vectors: the render-to matrix acts after the perspective, and the center offset after
    // both.
    if (!IdentityLike(FRenderToMatrix)) m = m * FRenderToMatrix;
    TMatrix3D offset = TMatrix3D::Identity();
    // m41 and m42 translate x and y in clip space, shifting the image by the center offset.
    offset.m41 = FCenterOffset.X;
    offset.m42 = FCenterOffset.Y;
    m = m * offset;
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
  }
  return FProjectionMatrix;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix() {
  if (FRecalcScreenMatrix) {
    TMatrix3D m;
    if (!IdentityLike(FRenderToMatrix)) {
      // A render-to matrix replaces the whole screen mapping.
      m = FRenderToMatrix;
    } else {
      const float w = float(FWidth), h = float(FHeight);
      // The flat scene stands two units before the eye: a near plane of the 3D scene's beyond
      // it (or a far one before it) would clip it away.
      const float nearPlane = std::min(ProjectionNearPlane(), kNearPlane);
      const float farPlane = std::max(ProjectionFarPlane(), kFarPlane);
      const float pi6 = float(std::numbers::pi / 6);
      const TMatrix3D ortho = TMatrix3D::CreateOrthoOffCenterRH(0, h, w, 0, nearPlane, farPlane);
      TMatrix3D p = FHeight == 0 ? TMatrix3D::CreatePerspectiveFovRH(pi6, 1, 1, 1000, false)
                                 : TMatrix3D::CreatePerspectiveFovRH(pi6, float(double(FWidth) / double(FHeight)),
                                                                     nearPlane, farPlane, false);
      // Row vectors run left to right: a pixel point is centered, scaled with Y and Z flipped,
      // moved two units back, then projected.
      p = TMatrix3D::CreateTranslation({0, 0, -2}) * p;
      // k is the ratio of the orthographic x scale to the perspective one. Scaled by 2k and
      // divided by the depth of 2, a point lands where the orthographic view would put it. A zero
      // perspective scale gives k = 0.
      const float k = p.m11 != 0 ? ortho.m11 / p.m11 : 0;
      p = TMatrix3D::CreateScaling({2 * k, -2 * k, -2 * k}) * p;
      p = TMatrix3D::CreateTranslation({-w / 2, -h / 2, 0}) * p;
      m = p;
    }
    FScreenMatrix = m;
    FInvScreenMatrix = m.Inverse();
    FRecalcScreenMatrix = false;
  }
  return FScreenMatrix;
}

float TContext3D::ProjectionNearPlane() const { return kNearPlane; }
float TContext3D::ProjectionFarPlane() const { return kFarPlane; }

TMatrix3D TContext3D::GetCurrentModelViewProjectionMatrix() {
  // The cs2DScene state switches to the flat screen mapping in place of camera and projection.
  if (GetCurrentState(TContextState::cs2DScene)) return FCurrentMatrix * GetCurrentScreenMatrix();
  return FCurrentMatrix * FCurrentCameraMatrix * GetCurrentProjectionMatrix();
}

namespace {
TPoint3D Unproject(const TMatrix3D& AInverse, float X, float Y, float Z) {
  const TVector3D v = TVector3D(X, Y, Z, 1) * AInverse;
  // A W near zero is left undivided rather than producing infinities.
  if (std::fabs(v.W) < 1e-12f) return {v.X, v.Y, v.Z};
  return {v.X / v.W, v.Y / v.W, v.Z / v.W};
}
}  // namespace

void TContext3D::Pick(float X, float Y, TProjection AProjection, TVector3D& RayPos, TVector3D& RayDir) {
  // Pixels become normalized coordinates: X 200 of width 800 gives -0.5, and Y 150 of height 600
  // gives 0.5 (Y is flipped). A zero size gives 0.
  const float nx = FWidth > 0 ? 2 * X / float(FWidth) - 1 : 0;
  const float ny = FHeight > 0 ? 1 - 2 * Y / float(FHeight) : 0;
  TPoint3D start, farPoint;
  if (AProjection == TProjection::Screen) {
    const TMatrix3D inv = GetCurrentScreenMatrix().Inverse();
    // The screen ray runs between the near (-1) and far (+1) planes at that point.
    start = Unproject(inv, nx, ny, -1);
    farPoint = Unproject(inv, nx, ny, 1);
  } else {
    const TMatrix3D inv = (FCurrentCameraMatrix * GetCurrentProjectionMatrix()).Inverse();
    // The camera ray starts at the eye itself and goes through the far-plane point.
    start = FCurrentCameraMatrix.EyePosition();
    farPoint = Unproject(inv, nx, ny, 1);
  }
  RayPos = TVector3D(start, 1);
  RayDir = TVector3D((farPoint - start).Normalize(), 0);
}

TPoint3D TContext3D::WorldToScreen(TProjection AProjection, const TPoint3D& APoint) {
  const TMatrix3D m = AProjection == TProjection::Screen ? GetCurrentScreenMatrix()
                                                         : FCurrentCameraMatrix * GetCurrentProjectionMatrix();
  TVector3D v = TVector3D(APoint, 1) * m;
  if (std::fabs(v.W) >= 1e-12f) v = TVector3D(v.X / v.W, v.Y / v.W, v.Z / v.W, 1);
  // The reverse of the mapping in Pick: x 0 lands at half the width, y is flipped, and z stays as
  // normalized depth.
  return {(v.X + 1) / 2 * float(FWidth), (1 - v.Y) / 2 * float(FHeight), v.Z};
}

// --- drawing --------------------------------------------------------------------------------

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                int32_t VertexCount, int32_t IndexSize, int32_t IndexCount, TMaterial* AMaterial,
                                float AOpacity) {
  if (VertexSize < 0 || VertexCount < 0 || IndexSize < 0 || IndexCount < 0)
    throw EArgumentOutOfRangeException("TContext3D.DrawPrimitives: negative size or count");
  // Stored before drawing so the backend can read the opacity during DoDrawPrimitives.
  FCurrentOpacity = AOpacity;
  if (!AMaterial) {
    DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
    return;
  }
  AMaterial->Apply(this);
  // After a failed draw the draw's error is the one that counts; the reset's is logged.
  auto reset = Finally([&] { AMaterial->Reset(this); });
  // Set after Apply, so the matrix values override anything Apply left in those variables.
  ApplyMaterialMatrices(AMaterial);
  DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
}

void TContext3D::ApplyMaterialMatrices(TMaterial* AMaterial) {
  using P = TMaterial::TProperty;
  // Each matrix is sent only if the material names a shader variable for it; an empty name skips
  // it.
  std::string name = AMaterial->GetMaterialProperty(P::ModelViewProjection);
  if (!name.empty()) SetShaderVariable(name, GetCurrentModelViewProjectionMatrix());
  name = AMaterial->GetMaterialProperty(P::ModelView);
  if (!name.empty()) SetShaderVariable(name, FCurrentMatrix);
  name = AMaterial->GetMaterialProperty(P::ModelViewInverseTranspose);
  // The inverse transpose is the usual matrix for transforming normals.
  if (!name.empty()) SetShaderVariable(name, FCurrentMatrix.Inverse().Transpose());
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                  const TVertexDeclaration& VertexDeclaration, int32_t VertexSize,
                                  int32_t VertexCount, int32_t IndexSize, int32_t IndexCount) {
  // Indices are converted only when 4-byte indices are given and the backend reports 16-bit
  // support; every other case goes through unchanged.
  if (IndexSize != 4 || IndexCount == 0 || !Indices || GetIndexBufferSupport() != TIndexBufferSupport::Int16) {
    DoDrawPrimitivesBatch(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize,
                          IndexCount);
    return;
  }
  // A member buffer, reused across draws; it stays valid through the batch call below.
  FNarrowIndices.resize(size_t(IndexCount));
  const auto* wide = static_cast<const uint8_t*>(Indices);
  for (int32_t i = 0; i < IndexCount; ++i) {
    uint32_t index;
    // memcpy reads each index without assuming the source is 4-byte aligned.
    std::memcpy(&index, wide + size_t(i) * 4, 4);
    // Any index above 65535 aborts the whole draw before anything reaches the backend.
    if (index > 0xFFFF)
      throw EContext3DException("TContext3D.DoDrawPrimitives: index " + std::to_string(index) +
                                " needs 32-bit indices, which this context does not support");
    FNarrowIndices[size_t(i)] = uint16_t(index);
  }
  DoDrawPrimitivesBatch(AKind, Vertices, FNarrowIndices.data(), VertexDeclaration, VertexSize, VertexCount, 2,
                        IndexCount);
}

namespace {
void DrawBuffers(TContext3D* AContext, TPrimitivesKind AKind, const TVertexBuffer* Vertices,
                 const TIndexBuffer* Indices, TMaterial* AMaterial, float AOpacity) {
  // A missing vertex or index buffer draws nothing.
  if (!Vertices || !Indices) return;
  AContext->DrawPrimitives(AKind, Vertices->Buffer(), Indices->Buffer(), Vertices->GetVertexDeclarations(),
                           Vertices->VertexSize(), Vertices->Length(), Indices->IndexSize(), Indices->Length(),
                           AMaterial, AOpacity);
}
}  // namespace

void TContext3D::DrawTriangles(const TVertexBuffer* Vertices, const TIndexBuffer* Indices, TMaterial* AMaterial,
                               float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Triangles, Vertices, Indices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer* Vertices, const TIndexBuffer* Indices, TMaterial* AMaterial,
                           float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Lines, Vertices, Indices, AMaterial, AOpacity);
}

void TContext3D::DrawPoints(const TVertexBuffer* Vertices, const TIndexBuffer* Indices, TMaterial* AMaterial,
                            float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Points, Vertices, Indices, AMaterial, AOpacity);
}

TColorMaterial* TContext3D::HelperMaterial(TAlphaColor AColor) {
  // Created on first use and shared by all helper draws of this context; each call overwrites its
  // color.
  if (!FHelperMaterial) FHelperMaterial.reset(New<TColorMaterial>());
  FHelperMaterial->SetColor(AColor);
  return FHelperMaterial.get();
}

void TContext3D::DrawHelper(TPrimitivesKind AKind, const TPoint3D* AVertices, int32_t AVertexCount,
                            const uint16_t* AIndices, int32_t AIndexCount, float AOpacity, TAlphaColor AColor) {
  // The declaration has only a position, so the 12-byte stride must be exactly three floats.
  static_assert(sizeof(TPoint3D) == 12);
  static const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  DrawPrimitives(AKind, AVertices, AIndices, declaration, int32_t(sizeof(TPoint3D)), AVertexCount, 2, AIndexCount,
                 HelperMaterial(AColor), AOpacity);
}

namespace {
// Corner i of a box: bit 0 picks +X, bit 1 +Y, bit 2 +Z.
void BoxCorners(const TPoint3D& ACenter, const TPoint3D& ASize, TPoint3D (&ACorners)[8]) {
  // Half extents: corner 5 (bits 0 and 2) is center + (h.X, -h.Y, h.Z).
  const TPoint3D h(ASize.X / 2, ASize.Y / 2, ASize.Z / 2);
  for (int i = 0; i < 8; ++i)
    ACorners[i] = {ACenter.X + ((i & 1) ? h.X : -h.X), ACenter.Y + ((i & 2) ? h.Y : -h.Y),
                   ACenter.Z + ((i & 4) ? h.Z : -h.Z)};
}
}  // namespace

void TContext3D::DrawLine(const TPoint3D& AStart, const TPoint3D& AEnd, float AOpacity, TAlphaColor AColor) {
  const TPoint3D vertices[2] = {AStart, AEnd};
  static constexpr uint16_t indices[2] = {0, 1};
  DrawHelper(TPrimitivesKind::Lines, vertices, 2, indices, 2, AOpacity, AColor);
}

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
  TPoint3D corners[8];
  BoxCorners(ACenter, ASize, corners);
  // Twelve index pairs: four edges along X (first eight), four along Y, four along Z.
  static constexpr uint16_t edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  DrawHelper(TPrimitivesKind::Lines, corners, 8, edges, 24, AOpacity, AColor);
}

void TContext3D::FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
  TPoint3D corners[8];
  BoxCorners(ACenter, ASize, corners);
  // Two triangles per face, counter-clockwise seen from outside.
  static constexpr uint16_t faces[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 4, 6, 0, 6, 2,
                                         1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3};
  DrawHelper(TPrimitivesKind::Triangles, corners, 8, faces, 36, AOpacity, AColor);
}

// --- copies ---------------------------------------------------------------------------------

void TContext3D::CopyToBitmap(TBitmap* Dest, const TRect& ARect) {
  if (Dest) DoCopyToBitmap(Dest, ARect);
}

void TContext3D::CopyToBits(void* Bits, int32_t Pitch, const TRect& ARect) {
  // A null buffer or empty rectangle is ignored; 64-bit math keeps the row check from overflowing.
  // A width of 100 needs a pitch of at least 400.
  if (!Bits || ARect.IsEmpty()) return;
  if (int64_t(Pitch) < int64_t(ARect.Width()) * 4)
    throw EArgumentOutOfRangeException("TContext3D.CopyToBits: pitch smaller than a row");
  DoCopyToBits(Bits, Pitch, ARect);
}

void TContext3D::DoCopyToBitmap(TBitmap* Dest, const TRect& ARect) {
  if (FWidth <= 0 || FHeight <= 0) return;
  // The rectangle is clamped to the context; the whole frame is read, and then only the clamped
  // part is copied.
  const TRect r(std::max(ARect.Left, 0), std::max(ARect.Top, 0), std::min(ARect.Right, FWidth),
                std::min(ARect.Bottom, FHeight));
  if (r.IsEmpty()) return;
  const size_t pitch = size_t(FWidth) * 4;
  std::vector<uint8_t> frame(pitch * size_t(FHeight));
  CopyToBits(frame.data(), int32_t(pitch), TRect(0, 0, FWidth, FHeight));
  TBitmapData data;
  // If the bitmap cannot be mapped, nothing is copied and no error is raised.
  if (!Dest->Map(TMapAccess::ReadWrite, data)) return;
  const int32_t right = std::min(r.Right, data.Width);
  const int32_t bottom = std::min(r.Bottom, data.Height);
  // Rows and width are also clipped to the bitmap's size; an empty width copies no rows.
  for (int32_t y = r.Top; y < bottom && r.Left < right; ++y)
    std::memcpy(static_cast<uint8_t*>(data.GetScanline(y)) + size_t(r.Left) * 4,
                frame.data() + size_t(y) * pitch + size_t(r.Left) * 4, size_t(right - r.Left) * 4);
  Dest->Unmap(data);
}

// --- shaders --------------------------------------------------------------------------------

void TContext3D::SetShaders(TContextShader* VertexShader, TContextShader* PixelShader) {
  // Both shaders are needed; if either is null, the call does nothing.
  if (!VertexShader || !PixelShader) return;
  // A zero handle means not yet initialized, so initialization happens lazily through the default
  // class.
  if (VertexShader->GetHandle() == 0) TContextManager::InitializeShader(VertexShader);
  if (PixelShader->GetHandle() == 0) TContextManager::InitializeShader(PixelShader);
  DoSetVertexPixelShaders(VertexShader, PixelShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) {
  DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(const std::string& AName, TTexture* ATexture) {
  DoSetShaderVariable(AName, ATexture);
}

void TContext3D::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  DoSetShaderVariableMatrix(AName, AMatrix);
}

void TContext3D::SetShaderVariable(const std::string& AName, TAlphaColor AColor) {
  const TAlphaColorF c(AColor);
  // A color is sent as one RGBA vector of floats.
  const TVector3D v(c.R, c.G, c.B, c.A);
  DoSetShaderVariable(AName, std::span<const TVector3D>(&v, 1));
}

void TContext3D::DoSetShaderVariableMatrix(const std::string& AName, const TMatrix3D& AMatrix) {
  // Rows of the transpose are the columns of the original, so the shader receives the matrix
  // column by column.
  const TMatrix3D t = AMatrix.Transpose();
  const TVector3D rows[4] = {t.Row(0), t.Row(1), t.Row(2), t.Row(3)};
  DoSetShaderVariable(AName, std::span<const TVector3D>(rows, 4));
}

// --- TContextManager ------------------------------------------------------------------------

void TContextManager::RegisterContext(const TContextClass* AClass, bool ADefault) {
  if (!AClass) throw EArgumentNilException("TContextManager.RegisterContext: no class");
  TContextRegistry& r = ContextRegistry();
  std::lock_guard lock(r.Mutex);
  // Registering a class twice keeps one entry; ADefault can still promote it.
  if (std::find(r.Classes.begin(), r.Classes.end(), AClass) == r.Classes.end()) r.Classes.push_back(AClass);
  if (ADefault) r.Default = AClass;
  r.Changed();
}

void TContextManager::UnregisterContext(const TContextClass* AClass) {
  TContextRegistry& r = ContextRegistry();
  std::lock_guard lock(r.Mutex);
  std::erase(r.Classes, AClass);
  // Removing the explicit default makes the first remaining class the answer.
  if (r.Default == AClass) r.Default = nullptr;
  r.Changed();
}

// Lock-free read of the value Changed keeps current.
const TContextClass* TContextManager::DefaultContextClass() { return ContextRegistry().Answer.load(); }

std::vector<const TContextClass*> TContextManager::ContextClasses() {
  TContextRegistry& r = ContextRegistry();
  std::lock_guard lock(r.Mutex);
  // Returns a copy taken under the lock, unaffected by later changes.
  return r.Classes;
}

namespace {
const TContextClass* RequireDefault() {
  const TContextClass* cls = TContextManager::DefaultContextClass();
  // Creation needs a registered class; with none, this throws rather than returning null.
  if (!cls) throw EContext3DException("No 3D context class is registered");
  return cls;
}
}  // namespace

TContext3D* TContextManager::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                              TMultisample AMultisample, bool ADepthStencil) {
  return RequireDefault()->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

TContext3D* TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  return RequireDefault()->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextManager::InitializeShader(TContextShader* AShader) {
  if (!AShader) return;
  // With no class registered, the shader is left untouched; FinalizeShader below still zeroes the
  // handle.
  if (const TContextClass* cls = DefaultContextClass()) cls->DoInitializeShader(AShader);
}

void TContextManager::FinalizeShader(TContextShader* AShader) {
  if (!AShader) return;
  if (const TContextClass* cls = DefaultContextClass())
    cls->DoFinalizeShader(AShader);
  else
    AShader->SetHandle(0);
}

}  // namespace quorvel
