/*
 * Tests TQuorvelContext behaviour on the shared GL context through the TSharedGLTest fixture's
 * probe Context. It covers nested scene begin and end with the per-context and global counts, the
 * canvas lock and the viewport, and GL errors at begin or end that raise yet still release the
 * scene. It also covers texture contexts: the fallback bind of their default frame buffer, drawing
 * into the texture, and their render pass registry. Further tests cover the frame buffer stack,
 * clip plane clamping, projection and screen matrices, instance buffer traffic seen through a
 * recording buffer class, read-back buffer lifetime and draw counters.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <thread>

#include "framework/gui/Canvas.h"
#include "framework/rtl/Log.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/passes/Controller.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

// A controller with nothing of its own: no viewport, no renderer, no material.
class TPlainController : public TQuorvelRenderPassController {
public:
  // No viewport, no renderer name: the base gets null and an empty string.
  TPlainController() : TQuorvelRenderPassController(nullptr, "") {}

protected:
  // Answering null means the controller supplies no material source.
  TQuorvelRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
};

using testkit::GLInt;
using testkit::TFakeGLErrors;
using testkit::TProbeContext;
using testkit::TSharedGLTest;

// Whether another thread could take the canvas lock now.
bool CanvasLockFree() {
  // The lock is probed from a separate thread, so a lock held by this thread shows as taken.
  // Whatever the probe takes it releases at once, leaving the lock as it found it.
  bool taken = false;
  std::thread other([&] {
    taken = TCanvas::TryLock();
    if (taken) TCanvas::Unlock();
  });
  other.join();
  return taken;
}

// GL_VIEWPORT yields x, y, width and height, read straight into the four-int size type.
TQuorvelContextSize Viewport() {
  TQuorvelContextSize v{};
  glGetIntegerv(GL_VIEWPORT, v.data());
  return v;
}

using ContextScenes = TSharedGLTest;

TEST_F(ContextScenes, NestedScenesBeginAndEndOnceAndHoldTheLockUntilTheLast) {
  // This size is what the viewport must return to once the outermost scene ends. During the scene
  // the viewport covers the context's full 16 by 16.
  Context->SetContextSize(1, 1, 5, 5);
  ASSERT_TRUE(Context->BeginSceneRendering());
  EXPECT_EQ(Viewport(), (TQuorvelContextSize{0, 0, 16, 16}));
  ASSERT_TRUE(Context->BeginSceneRendering());
  // The nested Begin does not ask CanBegin again (one call so far). It raises the context's count
  // to 2, while the global count stays 1 because only one context is in a scene.
  EXPECT_EQ(Context->CanBeginCalls, 1);
  EXPECT_EQ(Context->GetBeginSceneCount(), 2);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 1);
  EXPECT_FALSE(CanvasLockFree());
  Context->EndSceneRendering();
  EXPECT_EQ(Context->GetBeginSceneCount(), 1);
  // After the inner End the lock is still held, and only the last End releases it.
  EXPECT_FALSE(CanvasLockFree());
  EXPECT_EQ(Viewport(), (TQuorvelContextSize{0, 0, 16, 16}));
  Context->EndSceneRendering();
  EXPECT_EQ(Context->GetBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  EXPECT_TRUE(CanvasLockFree());
  EXPECT_EQ(Viewport(), (TQuorvelContextSize{1, 1, 5, 5}));
}

TEST_F(ContextScenes, EndWithoutBeginReleasesNothing) {
  // Ends without a Begin leave the count at 0 rather than below it, and never unlock a lock this
  // context did not take.
  Context->EndSceneRendering();
  Context->EndSceneRendering();
  EXPECT_EQ(Context->GetBeginSceneCount(), 0);
  EXPECT_TRUE(CanvasLockFree());
  // A real scene afterwards still pairs up.
  ASSERT_TRUE(Context->BeginSceneRendering());
  Context->EndSceneRendering();
  EXPECT_TRUE(CanvasLockFree());
}

TEST_F(ContextScenes, ARefusedBeginLeavesCountAndLockAlone) {
  // A refused Begin returns false and takes neither count nor lock, so no End is owed.
  Context->AllowBegin = false;
  EXPECT_FALSE(Context->BeginSceneRendering());
  EXPECT_EQ(Context->GetBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  EXPECT_TRUE(CanvasLockFree());
}

TEST_F(ContextScenes, PendingGLErrorsAtBeginOrEndRaiseAndReleaseTheScene) {
  TFakeGLErrors fake;
  TLogCapture log;
  const std::string name = Context->ClassName();
  // TFakeGLErrors makes glGetError report the queued codes. The raised message carries the pending
  // error's value in decimal.
  TFakeGLErrors::Queue = {GL_INVALID_OPERATION};
  try {
    Context->BeginSceneRendering();
    ADD_FAILURE() << "begin did not raise";
  } catch (const EContext3DException& e) {
    EXPECT_EQ(e.Message(), "cannot begin rendering scene for " + name + ": 1282");
  }
  // The Begin that raised left nothing behind: no count, no global scene and no lock.
  EXPECT_EQ(Context->GetBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  EXPECT_TRUE(CanvasLockFree());

  Context->SetContextSize(2, 2, 6, 6);
  ASSERT_TRUE(Context->BeginSceneRendering());
  // The error is queued only after a successful Begin, so that it is the End that meets it.
  TFakeGLErrors::Queue = {GL_OUT_OF_MEMORY};
  try {
    Context->EndSceneRendering();
    ADD_FAILURE() << "end did not raise";
  } catch (const EContext3DException& e) {
    EXPECT_EQ(e.Message(), "cannot end rendering scene for " + name + ": 1285");
  }
  // Never left "in scene".
  EXPECT_EQ(Context->GetBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::CurrentSceneContext(), nullptr);
  // The End that raised still undid everything Begin set up: current scene context, fallback bind
  // flag, lock, and the 2,2,6,6 viewport.
  EXPECT_FALSE(Context->GetDefaultBufferFallbackBind());
  EXPECT_TRUE(CanvasLockFree());
  EXPECT_EQ(Viewport(), (TQuorvelContextSize{2, 2, 6, 6}));
  EXPECT_TRUE(log.Contains("[Context Exception]: cannot end rendering scene for "));
}

TEST_F(ContextScenes, ATextureContextBindsItsDefaultBufferOnlyWhenNothingElseIsBound) {
  TOwned<TTexture> texture(New<TTexture>());
  texture->SetSize(8, 4);
  TOwned<TQuorvelContext> context(New<TContextOpenGLWindows>(texture.get(), TMultisample::None, true));
  EXPECT_EQ(context->GetCurrentTexture(), texture.get());
  // Frame buffers come from the context's setup; without a default one there is nothing to check.
  if (!context->GetDefaultFrameBuf()) GTEST_SKIP() << "frame buffers are not built yet";
  ASSERT_TRUE(context->BeginSceneRendering());
  // With nothing bound, a texture context's Begin binds its own default frame buffer, sets the
  // fallback flag and covers the 8 by 4 texture. End unbinds it again.
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), context->GetDefaultFrameBuf());
  EXPECT_TRUE(context->GetDefaultBufferFallbackBind());
  EXPECT_EQ(Viewport(), (TQuorvelContextSize{0, 0, 8, 4}));
  context->EndSceneRendering();
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr);

  // With a frame buffer bound already, the scene leaves the stack alone.
  context->PushFBO(context->GetTranslucentBuf());
  ASSERT_TRUE(context->BeginSceneRendering());
  EXPECT_FALSE(context->GetDefaultBufferFallbackBind());
  context->EndSceneRendering();
  EXPECT_EQ(context->PopFBO(), context->GetTranslucentBuf());
}

TEST_F(ContextScenes, ATextureContextDrawsIntoItsTextureAndUnbindsAfterAFailedEnd) {
  TOwned<TTexture> texture(New<TTexture>());
  texture->SetSize(4, 4);
  TOwned<TQuorvelContext> context(New<TContextOpenGLWindows>(texture.get(), TMultisample::None, true));
  ASSERT_NE(context->GetDefaultFrameBuf(), nullptr);
  EXPECT_EQ(context->GetDefaultTexture(), texture.get());
  ASSERT_TRUE(context->BeginSceneRendering());
  // The clear happens before the faked error, so the texture must hold its color after the failed
  // End.
  context->Clear({TClearTarget::Color, TClearTarget::Depth}, MakeAlphaColor(0xFF3060C0), 1.0f, 0);
  {
    TFakeGLErrors fake;
    TFakeGLErrors::Queue = {GL_INVALID_ENUM};
    EXPECT_THROW(context->EndSceneRendering(), EContext3DException);
  }
  // The fallback bind was undone although the end raised.
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr);
  EXPECT_EQ(context->GetBeginSceneCount(), 0);
  EXPECT_TRUE(CanvasLockFree());

  std::vector<uint8_t> pixels(4 * 4 * 4);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  // The texture is read back directly, with the previous 2D binding restored afterwards so the
  // probe changes no GL state.
  glBindTexture(GL_TEXTURE_2D, GLuint(texture->GetHandle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  // Pixels 0 and 15 are the first and last of the 4 by 4 texture. Their red, green and blue must
  // be 0x30, 0x60 and 0xC0, the three low bytes of the clear color in that order, within one step
  // of rounding.
  for (size_t i : {size_t(0), size_t(15)}) {
    EXPECT_NEAR(pixels[i * 4 + 0], 0x30, 1) << i;
    EXPECT_NEAR(pixels[i * 4 + 1], 0x60, 1) << i;
    EXPECT_NEAR(pixels[i * 4 + 2], 0xC0, 1) << i;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ContextScenes, ATextureContextOwnsItsRenderPassRegistry) {
  TOwned<TTexture> texture(New<TTexture>());
  texture->SetSize(4, 4);
  TOwned<TQuorvelContext> context(New<TContextOpenGLWindows>(texture.get(), TMultisample::None, false));
  TRenderPasses* passes = context->GetRenderPasses();
  ASSERT_NE(passes, nullptr);
  EXPECT_EQ(passes->GetContext(), context.get());
  // Each pass has its own controller, whose Enabled the pass reports.
  std::vector<TOwned<TPlainController>> controllers;
  auto add = [&](const std::string& AId, TRenderPassType AType) {
    controllers.emplace_back(New<TPlainController>());
    // Each pass gets a fresh controller that the vector keeps alive. The pass itself is passed to
    // Add below, after which it is no longer freed by the test.
    auto* pass = New<TRenderPass>(context.get(), controllers.back().get());
    pass->SetId(AId);
    pass->SetPassType(AType);
    return pass;
  };
  auto* post = add("post", TRenderPassType::Post);
  auto* pre1 = add("shadow", TRenderPassType::Pre);
  auto* pre2 = add("reflection", TRenderPassType::Pre);
  auto* off = add("off", TRenderPassType::Pre);
  // Disabling the pass is forwarded to its controller, as the next check shows.
  off->SetEnabled(false);
  EXPECT_FALSE(controllers.back()->GetEnabled());
  for (TRenderPass* pass : {post, pre1, pre2, off}) passes->Add(pass);
  // Both lists keep insertion order and leave out disabled passes; the disabled pass is held but
  // not listed.
  EXPECT_EQ(passes->GetPreProcessingPasses(), (std::vector<TRenderPass*>{pre1, pre2}));
  EXPECT_EQ(passes->GetPostProcessingPasses(), (std::vector<TRenderPass*>{post}));
  // Enabled again, it is back in its list without registering anew.
  off->SetEnabled(true);
  EXPECT_EQ(passes->GetPreProcessingPasses(), (std::vector<TRenderPass*>{pre1, pre2, off}));
  // Replacing a pass frees the old one; the rest go with the context (LeakSanitizer checks).
  passes->Add(add("post", TRenderPassType::Post));
  EXPECT_EQ(passes->Count(), 4);
  // Remove reports whether the id was found, so a second removal of the same id answers false.
  EXPECT_TRUE(passes->Remove("shadow"));
  EXPECT_FALSE(passes->Remove("shadow"));
  // A pass without an id stays its caller's: replaced or removed, it is not freed (these two
  // live on the stack, so freeing either would be caught at once).
  TRenderPass first(context.get(), nullptr);
  TRenderPass second(context.get(), nullptr);
  passes->Add(&first);
  passes->Add(&second);
  // Two passes with the empty id share one slot: the second replaces the first, adding only one
  // entry to the three left after removing shadow.
  EXPECT_EQ(passes->Find(""), &second);
  EXPECT_EQ(passes->Count(), 4);
  EXPECT_TRUE(passes->Remove(""));
  EXPECT_EQ(passes->Count(), 3);
  // Without a controller a pass is disabled, and enabling it does nothing.
  TRenderPass bare(context.get(), nullptr);
  bare.SetEnabled(true);
  EXPECT_FALSE(bare.GetEnabled());

  // A pass without a context raises at BeginScene, with a message naming the class.
  TRenderPass orphan(nullptr, nullptr);
  try {
    orphan.BeginScene();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot begin with rendering scene: TRenderPass");
  }
}

TEST_F(ContextScenes, FrameBufferStackIsLastInFirstOut) {
  TOwned<TFrameBufferObject> a(FrameBufferObjectClass->Create(Context.get(), false, TMultisample::None, nullptr));
  TOwned<TFrameBufferObject> b(FrameBufferObjectClass->Create(Context.get(), false, TMultisample::None, nullptr));
  // Popping an empty stack answers null instead of raising.
  EXPECT_EQ(Context->PopFBO(), nullptr);
  EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), nullptr);
  EXPECT_EQ(Context->GetCurrentTexture(), nullptr);  // a window context has no target
  Context->PushFBO(a.get());
  Context->PushFBO(b.get());
  EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), b.get());
  EXPECT_EQ(Context->PopFBO(), b.get());
  EXPECT_EQ(Context->PopFBO(), a.get());
  EXPECT_EQ(Context->PopFBO(), nullptr);
}

TEST_F(ContextScenes, ClipPlaneIndicesAreClamped) {
  struct TCase {
    int32_t Index;
    int32_t Entry;
  };
  // Indices below 0 land on entry 0 and indices above 7 on entry 7, giving eight usable entries.
  // Each plane is offset by its index so that entries can be told apart.
  const TCase cases[] = {{-3, 0}, {0, 0}, {3, 3}, {7, 7}, {9, 7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    const TPlaneF plane = TPlaneF::Create(TPoint3D(0, 1, 0), float(c.Index));
    Context->ActivateClipPlane(c.Index, plane);
    EXPECT_TRUE(Context->IsClippingPlaneActive(c.Entry));
    EXPECT_EQ(Context->GetClippingPlane(c.Entry)->Plane, plane);
    // Looking up by the raw index returns the same entry as the clamped one, so getters clamp the
    // same way setters do.
    EXPECT_EQ(Context->GetClippingPlane(c.Index), Context->GetClippingPlane(c.Entry));
    Context->DeactivateClipPlane(c.Index);
    EXPECT_FALSE(Context->IsClippingPlaneActive(c.Entry));
    // Deactivating resets the stored plane to a default TPlaneF as well as clearing the active
    // flag.
    EXPECT_EQ(Context->GetClippingPlane(c.Entry)->Plane, TPlaneF{});
  }
}

TEST_F(ContextScenes, ProjectionAndScreenMatrices) {
  // Zero height: aspect 1.
  TOwned<TProbeContext> flat(New<TProbeContext>(nullptr, 16, 0, TMultisample::None, false));
  // A zero height is treated as aspect 1, so the x and y scales match. The screen matrix stays
  // finite instead of dividing by zero.
  const TMatrix3D p = flat->GetCurrentProjectionMatrix();
  EXPECT_FLOAT_EQ(p.m11, p.m22);
  const TMatrix3D s = flat->GetCurrentScreenMatrix();
  EXPECT_TRUE(std::isfinite(s.m11) && std::isfinite(s.m22) && std::isfinite(s.m41));

  TMatrix3D stored = TMatrix3D::CreateScaling(TPoint3D(2, 3, 4));
  // A set projection matrix is returned as it was stored, with its 3 and 4 scales unchanged.
  Context->SetProjectionMatrix(stored);
  EXPECT_EQ(Context->GetCurrentProjectionMatrix().m22, 3.0f);
  EXPECT_EQ(Context->GetCurrentProjectionMatrix().m33, 4.0f);

  // The screen matrix takes the context's corners to the corners of clip space.
  TOwned<TProbeContext> wide(New<TProbeContext>(nullptr, 40, 20, TMultisample::None, false));
  const TMatrix3D m = wide->GetCurrentScreenMatrix();
  struct TCase {
    float X, Y, ClipX, ClipY;
  };
  // Worked for 40 by 20: the top-left (0,0) maps to (-1,1), the bottom-right (40,20) to (1,-1),
  // and the center (20,10) to the origin. Y is flipped, and results are divided by W before
  // comparing.
  for (const TCase& c : {TCase{0, 0, -1, 1}, TCase{40, 20, 1, -1}, TCase{20, 10, 0, 0}}) {
    const TVector3D v = TVector3D(c.X, c.Y, 0, 1) * m;
    EXPECT_NEAR(v.X / v.W, c.ClipX, 1e-4) << c.X;
    EXPECT_NEAR(v.Y / v.W, c.ClipY, 1e-4) << c.Y;
  }
}

// A buffer that records what the instancing code does with it.
class TRecordingBuffer : public TBufferObject {
public:
  using TBufferObject::TBufferObject;
  // Calls is static, shared by every recording buffer, so the test reads it without reaching the
  // instance buffer the context made.
  static inline std::vector<std::string> Calls;
  // With FailPush set, Push records its call and then raises, to check the unbind on failure.
  static inline bool FailPush = false;
  // Bind and Unbind make no GL calls; they only record.
  intptr_t Bind() override {
    Calls.push_back("Bind");
    return 0;
  }
  void Unbind() override { Calls.push_back("Unbind"); }
  void Push(const void*, intptr_t ASize) override {
    Calls.push_back("Push " + std::to_string(ASize));
    if (FailPush) throw Exception("push failed");
  }
};

struct TRecordingBufferClass : TBufferObjectClass {
  using TBufferObjectClass::TBufferObjectClass;
  // Every buffer made while this class is installed is a recording buffer, including the context's
  // instance buffer.
  TBufferObject* Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext) const override {
    return New<TRecordingBuffer>(AUsage, ATarget, AContext);
  }
};

TEST_F(ContextScenes, InstancesPushOneMatrixEachAndAlwaysUnbindButOneInstanceSkipsTheBuffer) {
  TClassInit init;
  init.Name = "TRecordingBuffer";
  init.Unit = "Test";
  init.Parent = TBufferObject::StaticClass();
  init.Type = &typeid(TRecordingBuffer);
  // The class is static because buffers made through it must keep their class alive until they are
  // freed, which happens at the context reset below.
  static const TRecordingBufferClass recording(init);
  // SetBufferObjectClass returns the class it replaces, so the real class can be put back at the
  // end.
  const TBufferObjectClass* installed = SetBufferObjectClass(&recording);
  TRecordingBuffer::Calls.clear();

  // Zero instances makes no buffer and no calls.
  Context->SetInstances(0, nullptr);
  EXPECT_EQ(Context->GetInstanceCount(), 0);
  EXPECT_EQ(Context->GetInstanceBuffer(), nullptr);
  EXPECT_TRUE(TRecordingBuffer::Calls.empty());

  const TMatrix3D matrices[2] = {TMatrix3D::Identity(), TMatrix3D::Identity()};
  // Two 4 by 4 float matrices take 2 × 16 × 4 = 128 bytes, pushed between one Bind and one Unbind.
  Context->SetInstances(2, matrices);
  EXPECT_EQ(Context->GetInstanceCount(), 2);
  EXPECT_EQ(TRecordingBuffer::Calls, (std::vector<std::string>{"Bind", "Push 128", "Unbind"}));

  TRecordingBuffer::Calls.clear();
  TRecordingBuffer::FailPush = true;
  // When the push raises, Unbind is still recorded after it, so the buffer is never left bound.
  EXPECT_THROW(Context->SetInstances(2, matrices), Exception);
  TRecordingBuffer::FailPush = false;
  EXPECT_EQ(TRecordingBuffer::Calls, (std::vector<std::string>{"Bind", "Push 128", "Unbind"}));
  Context->UnsetInstances();

  // One instance (a mesh drawn alone) goes to the draw without the buffer.
  TRecordingBuffer::Calls.clear();
  // One instance is counted but never reaches the buffer, so no call is recorded.
  Context->SetInstances(1, matrices);
  EXPECT_EQ(Context->GetInstanceCount(), 1);
  EXPECT_TRUE(TRecordingBuffer::Calls.empty());
  Context->UnsetInstances();
  EXPECT_EQ(Context->GetInstanceCount(), 0);
  Context.reset();  // frees the recording buffer while its class is installed
  SetBufferObjectClass(installed);
}

TEST_F(ContextScenes, TheReadBackBufferIsFreedWithAContextAndKeptOtherwise) {
  // The request asks for at least 4096 bytes, so the size checked below may be larger.
  ASSERT_NE(ReadBackBuffer(4096), nullptr);
  TOwned<TProbeContext> other(New<TProbeContext>(nullptr, 4, 4, TMultisample::None, false));
  EXPECT_GE(ReadBackBufferSize(), 4096u);  // a new context does not drop it
  // Freeing any context releases the read-back buffer, while making a new one keeps it.
  other.reset();
  EXPECT_EQ(ReadBackBufferSize(), 0u);
}

TEST_F(ContextScenes, DrawCountersResetToZero) {
  // The counters are atomics, hence the explicit load. The reset must zero both, whatever they
  // held before.
  GlobalDrawCalls += 3;
  GlobalIndexCount += 9;
  TQuorvelContext::ResetDrawCallDiagnostics();
  EXPECT_EQ(GlobalDrawCalls.load(), 0);
  EXPECT_EQ(GlobalIndexCount.load(), 0);
}

}  // namespace
}  // namespace quorvel
