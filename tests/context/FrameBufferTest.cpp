// Frame buffers: colour attachments, render buffers and shared depth buffers rendered into
// and read back, the frame-buffer stack of the engine context, and texture contexts.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Log.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/context/opengl/ContextBuffersOpenGL.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

using testkit::GLInt;

// Every buffer is held in TOwned, so it is freed when the test ends. Calling reset() on the holder
// frees it mid-test, which the tests on freed buffers use. The multisample test calls the same
// factory with other arguments.
TOwned<TFrameBufferObject> NewFBO(TContext3D* AContext) {
  return TOwned<TFrameBufferObject>(FrameBufferObjectClass->Create(AContext, false, TMultisample::None, nullptr));
}

// Builds an RGBA8 texture of W by H that is styled as a render target, which is what AttachTexture
// is given here. Only the depth-attachment test passes another format.
TOwned<TQuorvelTexture> NewTarget(int32_t W, int32_t H, TPixelFormatEx AComponents = TPixelFormatEx::RGBA8) {
  TOwned<TQuorvelTexture> tex(TQuorvelTexture::Create());
  tex->SetSize(W, H);
  tex->SetComponents(AComponents);
  tex->SetStyle({TTextureStyle::RenderTarget});
  return tex;
}

// Fixed-function drawing in clip coordinates.
void PrepareFixedFunction(int32_t W, int32_t H) {
  glUseProgram(0);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_TEXTURE_2D);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, W, H);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Draws a quad of full height from x0 to x1 at clip depth z. With identity matrices and the
// default depth range, window depth is (z + 1) / 2. So z = 0 gives 0.5, z = 0.5 gives 0.75 and z =
// -0.5 gives 0.25.
void Quad(float x0, float x1, float z, float r, float g, float b) {
  glColor4f(r, g, b, 1);
  glBegin(GL_QUADS);
  glVertex3f(x0, -1, z);
  glVertex3f(x1, -1, z);
  glVertex3f(x1, 1, z);
  glVertex3f(x0, 1, z);
  glEnd();
}

// Channels in R, G, B, A order, the order in which glReadPixels with GL_RGBA fills a byte array.
struct TPixel {
  uint8_t R, G, B, A;
};

// Reads the whole level-0 image on every call and picks one pixel. The offset is (y * width + x) *
// 4, so (1, 4) in an 8-wide texture is (4 * 8 + 1) * 4 = 132. The stored order is B, G, R, A, and
// it is swizzled back to R, G, B, A.
TPixel TexturePixel(TQuorvelTexture* ATexture, int32_t x, int32_t y) {
  std::vector<uint8_t> bytes;
  int64_t size = 0;
  ATexture->RequestTextureData(bytes, size, 0);  // BGRA
  const size_t i = (size_t(y) * size_t(ATexture->GetWidth()) + size_t(x)) * 4;
  return {bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]};
}

// Allows 2 steps per channel for rounding in the colour path; alpha is not compared.
bool Near(TPixel p, int r, int g, int b) {
  return std::abs(p.R - r) <= 2 && std::abs(p.G - g) <= 2 && std::abs(p.B - b) <= 2;
}

// Gives the tests shared GL setup from testkit::TSharedGLTest. TearDown binds frame buffer 0 so
// that a frame buffer is not left bound when a test stops at a failed ASSERT between Bind and
// Unbind.
class FrameBufferTest : public testkit::TSharedGLTest {
protected:
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    testkit::TSharedGLTest::TearDown();
  }
};

TEST_F(FrameBufferTest, ColourAttachmentsAreDrawnIntoAndCleared) {
  TOwned<TQuorvelTexture> first = NewTarget(8, 8), third = NewTarget(8, 8);
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  // Slot 1 is left empty, so Color_2 is not at the attachment index its name suggests in the
  // draw-buffer list.
  fbo->AttachTexture(Context.get(), first.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(Context.get(), third.get(), TRenderTarget::Color_2);
  ASSERT_NE(first->GetHandle(), 0u);
  EXPECT_EQ(fbo->GetSize().Width, 8);
  fbo->Bind(Context.get());
  // Prepare lists only the colour targets, in the given order, and skips Depth. So Color_2 lands
  // in draw-buffer slot 1 as GL_COLOR_ATTACHMENT2.
  fbo->Prepare({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Color_2});
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
  fbo->Prepare({TRenderTarget::Depth});  // no colour target: the list stays
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
  // With the last argument false, the clear uses the draw-buffer list that Prepare set, and
  // Color_0 is found in slot 0.
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(1, 0, 0, 1), 1, 0, false);
  // Color_2 sits in draw-buffer slot 1: the clear finds it there.
  fbo->Clear(TRenderTarget::Color_2, TAlphaColorF(0, 1, 0, 1), 1, 0, false);
  PrepareFixedFunction(8, 8);
  // Depth testing is off so the quad is drawn whatever depth the clears left behind.
  glDisable(GL_DEPTH_TEST);
  Quad(-1, 0, 0, 0, 0, 1);  // left half blue in both targets
  fbo->Unbind(Context.get());
  // Column 1 lies in the left half that the quad covered, and column 6 keeps the colour that
  // target was cleared to.
  EXPECT_TRUE(Near(TexturePixel(first.get(), 1, 4), 0, 0, 255));
  EXPECT_TRUE(Near(TexturePixel(first.get(), 6, 4), 255, 0, 0));
  EXPECT_TRUE(Near(TexturePixel(third.get(), 1, 4), 0, 0, 255));
  EXPECT_TRUE(Near(TexturePixel(third.get(), 6, 4), 0, 255, 0));
  // Forcing the draw buffer clears Color_2 as draw buffer 2 alone.
  fbo->Bind(Context.get());
  // Forcing replaces the draw-buffer list with Color_2 alone, in slot 0. The expectations below
  // show that the list is not restored afterwards.
  fbo->Clear(TRenderTarget::Color_2, TAlphaColorF(0, 1, 0, 1), 1, 0, true);
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT2);
  fbo->Unbind(Context.get());
  // The left half of the third target turns from blue to green, while the first target keeps its
  // blue, so only Color_2 was cleared.
  EXPECT_TRUE(Near(TexturePixel(third.get(), 1, 4), 0, 255, 0));
  EXPECT_TRUE(Near(TexturePixel(first.get(), 1, 4), 0, 0, 255));
}

TEST_F(FrameBufferTest, ClearingATargetThatIsNotDrawnToLeavesTheOthersAlone) {
  TOwned<TQuorvelTexture> first = NewTarget(8, 8), fifth = NewTarget(8, 8);
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  fbo->AttachTexture(Context.get(), first.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(Context.get(), fifth.get(), TRenderTarget::Color_4);
  fbo->Bind(Context.get());
  // Forced clears give each target a known colour before the unforced clear is tried.
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 1, 1), 1, 0, true);
  fbo->Clear(TRenderTarget::Color_4, TAlphaColorF(0, 1, 0, 1), 1, 0, true);
  // Only Color_4 is drawn to, in slot 0: clearing Color_0 must not reach it.
  fbo->Prepare({TRenderTarget::Color_4});
  // Color_0 is not in the draw-buffer list. The expectations show that it is still cleared to red,
  // that Color_4 keeps its green, and that the list is still Color_4 alone afterwards.
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(1, 0, 0, 1), 1, 0, false);
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT4);
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER1), GL_NONE);
  fbo->Unbind(Context.get());
  EXPECT_TRUE(Near(TexturePixel(first.get(), 4, 4), 255, 0, 0));
  EXPECT_TRUE(Near(TexturePixel(fifth.get(), 4, 4), 0, 255, 0));
}

TEST_F(FrameBufferTest, RenderAndDepthBuffersKeepTheNearerSurface) {
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  // Without an attached texture, Resize creates a colour render buffer and a depth buffer; both
  // are asserted to exist.
  fbo->Resize(8, 8);
  ASSERT_NE(fbo->GetRenderBuf(), 0u);
  ASSERT_NE(fbo->GetDepthBuf(), 0u);
  fbo->Bind(Context.get());
  // The list form clears colour and depth together; depth goes to 1, the far end.
  fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF(0, 0, 0, 1), 1, 0, false);
  PrepareFixedFunction(8, 8);
  glEnable(GL_DEPTH_TEST);
  // Traced with Quad's depths: red at 0.5 passes against 1, and green at 0.75 fails against 0.5.
  // Blue on the right at 0.25 passes against 0.5. The result is red on the left and blue on the
  // right.
  glDepthFunc(GL_LESS);
  Quad(-1, 1, 0.0f, 1, 0, 0);   // nearer, red
  Quad(-1, 1, 0.5f, 0, 1, 0);   // behind, green: hidden
  Quad(0, 1, -0.5f, 0, 0, 1);   // in front on the right, blue
  uint8_t left[4], right[4];
  // The pixels are read while the frame buffer is still bound, since its colour is a render buffer
  // and not a texture that TexturePixel could read.
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(1, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
  glReadPixels(6, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
  // PrepareFixedFunction does not touch GL_DEPTH_TEST, so the test that enabled it disables it
  // again.
  glDisable(GL_DEPTH_TEST);
  fbo->Unbind(Context.get());
  EXPECT_TRUE(Near({left[0], left[1], left[2], left[3]}, 255, 0, 0));
  EXPECT_TRUE(Near({right[0], right[1], right[2], right[3]}, 0, 0, 255));
}

TEST_F(FrameBufferTest, MultisampleBufferGetsMultisampledRenderBuffers) {
  // Here the factory gets true and FourSamples, and GetMSValue reports 4.
  TOwned<TFrameBufferObject> fbo(FrameBufferObjectClass->Create(Context.get(), true, TMultisample::FourSamples, nullptr));
  EXPECT_EQ(fbo->GetMSValue(), 4);
  fbo->Resize(8, 8);
  ASSERT_NE(fbo->GetRenderBuf(), 0u);
  ASSERT_NE(fbo->GetDepthBuf(), 0u);
  // GL may give a render buffer more samples than asked for, so each buffer is checked for at
  // least 4.
  for (uint32_t buffer : {fbo->GetRenderBuf(), fbo->GetDepthBuf()}) {
    GLint samples = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_GE(samples, 4);
  }
  fbo->Bind(Context.get());
  EXPECT_TRUE(fbo->CheckStatus());
  fbo->Unbind(Context.get());
  // Resize reallocates the render-buffer storage, so the queried width follows the new size of 16.
  fbo->Resize(16, 4);
  EXPECT_EQ(fbo->GetSize().Width, 16);
  GLint width = 0;
  glBindRenderbuffer(GL_RENDERBUFFER, fbo->GetRenderBuf());
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(width, 16);
}

TEST_F(FrameBufferTest, ResizeKeepsAnAttachedColourTexture) {
  TOwned<TQuorvelTexture> colour = NewTarget(8, 8);
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  fbo->AttachTexture(Context.get(), colour.get(), TRenderTarget::Color_0);
  // With a colour texture attached, Resize makes no colour render buffer (the handle stays 0) but
  // still creates a depth buffer.
  fbo->Resize(8, 8);
  EXPECT_EQ(fbo->GetRenderBuf(), 0u);
  EXPECT_NE(fbo->GetDepthBuf(), 0u);
  fbo->Bind(Context.get());
  GLint type = 0, name = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                        &type);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &name);
  // The clear reaching the texture shows that attachment 0 still refers to that texture after
  // Resize.
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 1, 0, 1), 1, 0, true);
  fbo->Unbind(Context.get());
  EXPECT_EQ(type, GL_TEXTURE);
  EXPECT_EQ(GLuint(name), GLuint(colour->GetHandle()));
  EXPECT_TRUE(Near(TexturePixel(colour.get(), 3, 3), 0, 255, 0));
}

TEST_F(FrameBufferTest, UnbindReturnsToTheFrameBufferBelow) {
  TOwned<TFrameBufferObject> a = NewFBO(Context.get()), b = NewFBO(Context.get());
  // Nested binds go on the context's frame-buffer stack, so Unbind can return to the frame buffer
  // below.
  a->Bind(Context.get());
  b->Bind(Context.get());
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), GLint(b->GetHandle()));
  b->Unbind(Context.get());
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), GLint(a->GetHandle()));
  EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), a.get());
  a->Unbind(Context.get());
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_TRUE(Context->GetFBOStack().empty());
  // Without a handle nothing is bound or pushed; without a context Unbind binds 0.
  b->DestroyHandle();
  b->Bind(Context.get());
  EXPECT_TRUE(Context->GetFBOStack().empty());
  // With a null context, Bind still binds the GL handle directly.
  a->Bind(nullptr);
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), GLint(a->GetHandle()));
  a->Unbind(nullptr);
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), 0);
}

// A frame buffer freed while it is bound (a handler freeing its pass in the middle of a frame)
// leaves the stack naming only live buffers, and the binds around it still pair up.
TEST_F(FrameBufferTest, AFrameBufferFreedWhileBoundLeavesTheStack) {
  // Both cases are run: freeing the inner (last bound) buffer and freeing the outer one.
  for (bool freeInner : {true, false}) {
    SCOPED_TRACE(freeInner ? "the inner one freed" : "the outer one freed");
    TOwned<TFrameBufferObject> a = NewFBO(Context.get()), b = NewFBO(Context.get());
    TOwned<TFrameBufferObject> c = NewFBO(Context.get());
    a->Bind(Context.get());
    b->Bind(Context.get());
    TFrameBufferObject* kept = freeInner ? a.get() : b.get();
    (freeInner ? b : a).reset();
    // In both cases the context ends up naming the kept buffer. If the inner one was freed, the
    // outer one becomes current again. If the outer one was freed, the inner one stays current.
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), freeInner ? a.get() : b.get());
    // The context's current texture follows the kept buffer's Color_0 target, whatever that lookup
    // returns.
    EXPECT_EQ(Context->GetCurrentTexture(), kept->GetTextureByRenderTarget(TRenderTarget::Color_0));
    // A later bind and unbind pair must come back to the kept buffer, which shows that the freed
    // buffer left no entry on the stack.
    c->Bind(Context.get());
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), c.get());
    c->Unbind(Context.get());
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), kept);
    EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), GLint(kept->GetHandle()));
    // Unbinding the kept buffer empties the stack and returns GL to frame buffer 0.
    kept->Unbind(Context.get());
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), nullptr);
    EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_TRUE(Context->GetFBOStack().empty());
  }
}

TEST_F(FrameBufferTest, SharedDepthBufferKeepsItsOwnersStorageAndDepth) {
  TOwned<TFrameBufferObject> owner = NewFBO(Context.get()), borrower = NewFBO(Context.get());
  TOwned<TQuorvelTexture> colour = NewTarget(8, 8), other = NewTarget(8, 8);
  owner->AttachTexture(Context.get(), colour.get(), TRenderTarget::Color_0);
  owner->CreateDepthBuffer(8, 8);
  owner->Bind(Context.get());
  // The owner's depth is cleared to 0.25 so the value can be read back after another buffer
  // borrows it.
  owner->Clear(TRenderTarget::Depth, TAlphaColorF(), 0.25f, 0, false);
  owner->Unbind(Context.get());
  borrower->AttachTexture(Context.get(), other.get(), TRenderTarget::Color_0);
  // The borrower attaches the owner's depth buffer at 4 by 4. GetDepthBuf then reports 0 for it,
  // because that getter names only a buffer the frame buffer owns.
  borrower->AttachDepthBuffer(owner->GetDepthBuf(), TPoint(4, 4));
  EXPECT_EQ(borrower->GetDepthBuf(), 0u);
  EXPECT_FALSE(borrower->GetOwnsDepthBuf());
  GLint width = 0;
  // The owner's render buffer still has its width of 8, so borrowing at a smaller size did not
  // reallocate it.
  glBindRenderbuffer(GL_RENDERBUFFER, owner->GetDepthBuf());
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(width, 8);
  owner->Bind(Context.get());
  float depth = 0;
  // A depth of 0.25 read back shows that the borrow kept the contents as well as the storage.
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  owner->Unbind(Context.get());
  EXPECT_NEAR(depth, 0.25f, 1e-4);
}

TEST_F(FrameBufferTest, AttachmentsBeyondTheLimitRaise) {
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  TOwned<TQuorvelTexture> tex = NewTarget(4, 4);
  const GLint limit = GLInt(GL_MAX_COLOR_ATTACHMENTS);
  // Keeps limit + 2 inside the target enum the cast below relies on.
  ASSERT_LE(limit, 15);
  // Following the comments here, Color_n is n + 2. With a limit of 8, the value 10 is Color_8,
  // which would need 9 attachments. The value 9 is Color_7, the last one allowed.
  const auto beyond = static_cast<TRenderTarget>(limit + 2);  // Color_limit needs limit + 1
  try {
    fbo->AttachTexture(Context.get(), tex.get(), beyond);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "failed to attach texture to FBO - not enough attachments available");
  }
  // A failed attach leaves the texture map empty.
  EXPECT_EQ(fbo->GetTextures()->Count(), 0);
  fbo->AttachTexture(Context.get(), tex.get(), static_cast<TRenderTarget>(limit + 1));  // Color_(limit-1)
  EXPECT_EQ(fbo->GetTextures()->Count(), 1);
}

TEST_F(FrameBufferTest, TextureMapAttachesOnceAndDetachesTheLowestTarget) {
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  TOwned<TQuorvelTexture> tex = NewTarget(4, 4);
  fbo->AttachTexture(Context.get(), tex.get(), TRenderTarget::Color_1);
  // Attaching the same texture to the same target twice keeps a single entry.
  fbo->AttachTexture(Context.get(), tex.get(), TRenderTarget::Color_1);
  EXPECT_EQ(fbo->GetTextures()->Count(), 1);
  // The map is per target, so the same texture at a second target is a second entry.
  fbo->AttachTexture(Context.get(), tex.get(), TRenderTarget::Color_0);
  EXPECT_EQ(fbo->GetTextures()->Count(), 2);
  fbo->Bind(Context.get());
  // DetachTexture removes only the lowest target holding the texture (Color_0) and keeps Color_1.
  // The buffer is bound so the GL attachment can be queried.
  fbo->DetachTexture(tex.get());
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), nullptr);
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_1), tex.get());
  GLint attached = -1;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                        &attached);
  EXPECT_EQ(attached, GL_NONE);
  fbo->Unbind(Context.get());
  // Reset empties the map of all targets.
  fbo->Reset();
  EXPECT_EQ(fbo->GetTextures()->Count(), 0);
}

// A target texture freed while attached (its pass or renderer went first) leaves its slot: the
// map neither hands it out nor reaches it when it detaches everything.
TEST_F(FrameBufferTest, ATextureFreedWhileAttachedLeavesItsTarget) {
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  TOwned<TQuorvelTexture> kept = NewTarget(4, 4), freed = NewTarget(4, 4);
  fbo->AttachTexture(Context.get(), kept.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(Context.get(), freed.get(), TRenderTarget::Color_1);
  ASSERT_EQ(fbo->GetTextures()->Count(), 2);
  // Freeing the texture removes its entry on its own, so the count drops to 1 and Color_1 looks up
  // as null.
  freed.reset();
  EXPECT_EQ(fbo->GetTextures()->Count(), 1);
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_1), nullptr);
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), kept.get());
  fbo->Bind(Context.get());
  // Reset is done while the buffer is bound, and it only reaches the texture that is still alive.
  fbo->Reset();
  fbo->Unbind(Context.get());
  EXPECT_EQ(fbo->GetTextures()->Count(), 0);
}

TEST_F(FrameBufferTest, StatusWithoutAttachmentsIsFalseAndBadAttachmentsRaise) {
  TOwned<TFrameBufferObject> fbo = NewFBO(Context.get());
  fbo->Bind(Context.get());
  // A frame buffer with nothing attached is incomplete, so CheckStatus reports false.
  EXPECT_FALSE(fbo->CheckStatus());
  const GLint before = GLInt(GL_DRAW_BUFFER0);
  // Color_3 has no attachment, so Prepare leaves the draw buffer as it was.
  fbo->Prepare({TRenderTarget::Color_3});
  EXPECT_EQ(GLInt(GL_DRAW_BUFFER0), before);
  fbo->Unbind(Context.get());
  // A depth texture is not colour-renderable.
  TOwned<TQuorvelTexture> depth = NewTarget(4, 4, TPixelFormatEx::Depth24);
  // With a depth format and an unsigned int data type, the texture cannot be used as a colour
  // attachment.
  depth->SetFormat(TPixelFormatEx::Depth);
  depth->SetDataType(TQuorvelTextureDataType::dtUnsignedInt);
  try {
    fbo->AttachTexture(Context.get(), depth.get(), TRenderTarget::Color_0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // rfind at position 0 checks the start of the message only: the formatted text must begin the
    // message, and anything may follow.
    EXPECT_EQ(e.Message().rfind(Format("error #36054: failed to use framebuffer-object #%d\r\nNot all framebuffer "
                                       "attachment points are framebuffer attachment complete.",
                                       int32_t(fbo->GetHandle())),
                                0),
              0u)
        << e.Message();
  }
  // After the failed attach no frame buffer is left bound.
  EXPECT_EQ(GLInt(GL_FRAMEBUFFER_BINDING), 0);
}

// The default frame buffer of a texture context red, its bottom GL row blue.
void PaintRedWithABlueBottomRow(TContext3D* AContext) {
  // The bottom GL row is y = 0. The scissor limits the second clear to one row across the full
  // width, so only that row turns blue.
  TFrameBufferObject* fbo = dynamic_cast<TQuorvelContext*>(AContext)->GetDefaultFrameBuf();
  fbo->Bind(AContext);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, fbo->GetSize().Width, 1);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  fbo->Unbind(AContext);
}

TEST_F(FrameBufferTest, TextureContextGetsItsFrameBuffersAndCopiesTopRowFirst) {
  TOwned<TQuorvelTexture> target = NewTarget(8, 4);
  // The expectations below show that a context made from a texture gets a default frame buffer.
  // That buffer draws into the target as Color_0 and has a depth buffer. The context also gets a
  // translucent buffer with no textures.
  TOwned<TContext3D> ctx(TContextManager::CreateFromTexture(target.get(), TMultisample::None, true));
  auto* engine = dynamic_cast<TQuorvelContext*>(ctx.get());
  ASSERT_NE(engine, nullptr);
  TFrameBufferObject* fbo = engine->GetDefaultFrameBuf();
  ASSERT_NE(fbo, nullptr);
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), target.get());
  EXPECT_NE(fbo->GetDepthBuf(), 0u);
  ASSERT_NE(engine->GetTranslucentBuf(), nullptr);
  EXPECT_EQ(engine->GetTranslucentBuf()->GetTextures()->Count(), 0);

  PaintRedWithABlueBottomRow(ctx.get());
  // 8 by 4 pixels at 4 bytes each is 128 bytes, and the stride is 8 * 4 = 32.
  std::vector<uint8_t> bits(8 * 4 * 4, 0);
  ctx->CopyToBits(bits.data(), 32, TRect(0, 0, 8, 4));
  // BGRA rows, top first: the bottom GL row arrives last.
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[2], 255);
  EXPECT_EQ(bits[3 * 32 + 0], 255);
  EXPECT_EQ(bits[3 * 32 + 2], 0);
  // Another size than the frame buffer's copies nothing and says why in the log.
  std::vector<uint8_t> small(4 * 4 * 4, 7);
  TLogCapture log;
  ctx->CopyToBits(small.data(), 16, TRect(0, 0, 4, 4));
  EXPECT_TRUE(log.Contains("TQuorvelContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to "
                           "destination render size: width=8<>4, height=4<>4"));
  EXPECT_EQ(small, std::vector<uint8_t>(64, 7));
}

TEST_F(FrameBufferTest, TextureContextCopiesIntoABitmapTopRowFirstAtTheRectangleClipped) {
  TOwned<TQuorvelTexture> target = NewTarget(8, 4);
  TOwned<TContext3D> ctx(TContextManager::CreateFromTexture(target.get(), TMultisample::None, true));
  auto* engine = dynamic_cast<TQuorvelContext*>(ctx.get());
  ASSERT_NE(engine, nullptr);
  PaintRedWithABlueBottomRow(engine);

  TBitmap whole(8, 4);
  ctx->CopyToBitmap(&whole, TRect(0, 0, 8, 4));
  TBitmapData data;
  ASSERT_TRUE(whole.Map(TMapAccess::Read, data));
  for (int32_t x : {0, 7}) {
    // Pixels are 32-bit ARGB: 0xFFFF0000 is opaque red in row 0, and 0xFF0000FF is opaque blue in
    // row 3, the bottom GL row.
    EXPECT_EQ(uint32_t(data.GetPixel(x, 0)), 0xFFFF0000u);
    EXPECT_EQ(uint32_t(data.GetPixel(x, 3)), 0xFF0000FFu);
  }
  whole.Unmap(data);

  // A rectangle reaching past the frame and the bitmap: only its inside is written, at its place.
  TBitmap part(6, 6);
  part.Clear(claBlack);
  // The rectangle meets the 8 by 4 frame and the 6 by 6 bitmap only in columns 4 and 5 and rows 1
  // to 3. Each bitmap pixel there gets the frame pixel at the same place, so (5, 3) is blue.
  // Pixels (4, 0), (3, 2) and (5, 4) lie outside that area and stay black.
  ctx->CopyToBitmap(&part, TRect(4, 1, 12, 9));
  ASSERT_TRUE(part.Map(TMapAccess::Read, data));
  EXPECT_EQ(uint32_t(data.GetPixel(4, 1)), 0xFFFF0000u);
  EXPECT_EQ(uint32_t(data.GetPixel(5, 3)), 0xFF0000FFu);
  EXPECT_EQ(data.GetPixel(4, 0), claBlack);
  EXPECT_EQ(data.GetPixel(3, 2), claBlack);
  EXPECT_EQ(data.GetPixel(5, 4), claBlack);
  part.Unmap(data);
  // A rectangle of zero width is empty; the call is only required to complete.
  ctx->CopyToBitmap(&part, TRect(2, 2, 2, 4));  // empty: nothing read, nothing written
}

}  // namespace
}  // namespace quorvel
