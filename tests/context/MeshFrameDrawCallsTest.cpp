// A frame of a form's viewport as a program draws it: a model read from an OBJ file (each of
// its meshes drawn alone) and a cube of three instances; cubes sharing one material source.
// What the frame sends to GL is counted.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/context/ContextShader.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/context/GLCallCount.h"

namespace quorvel {
namespace meshframecalls {

// A 64x48 forward-rendered viewport on a blue ground with ACubes cubes of 0.4 in rows of four,
// sharing one white Blinn source; nothing drawn yet.
struct TCubeGrid {
  TManualClock Clock;
  TScopedClock Scoped{Clock};
  TOwned<TForm> Form{New<TForm>(nullptr)};
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelBlinnMaterialSource* Source = nullptr;
  std::vector<TQuorvelCube*> Cubes;
  explicit TCubeGrid(int ACubes) {
    Form->SetClientWidth(64);
    Form->SetClientHeight(48);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    Viewport->SetUseFixedFrameRate(true);
    Viewport->SetColor(claBlue);
    Source = New<TQuorvelBlinnMaterialSource>(Form.get());
    Source->SetDiffuseF(TAlphaColorF(1, 1, 1, 1));
    for (int i = 0; i < ACubes; ++i) {
      auto* cube = New<TQuorvelCube>(Form.get());
      cube->SetParent(Viewport);
      cube->GetPosition()->SetPoint({float(i % 4) - 1.5f, float(i / 4) - 1.5f, 0});
      cube->SetWidth(0.4f);
      cube->SetHeight(0.4f);
      cube->SetDepth(0.4f);
      cube->SetMaterialSource(Source);
      Cubes.push_back(cube);
    }
  }
  void Frame() { Viewport->DoFixedIntervalTimer(nullptr); }
  // Pixels of the frame's left and right halves that show something over the ground.
  std::pair<int, int> LitHalves() const {
    const TBitmap* frame = Viewport->GetFrameBitmap();
    int left = 0, right = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint8_t* p = frame->Pixels().data() + (size_t(y) * 64 + size_t(x)) * 4;
        if (!(p[0] == 255 && p[1] == 0 && p[2] == 0)) ++(x < 32 ? left : right);
      }
    return {left, right};
  }
};

}  // namespace meshframecalls

namespace {

using meshframecalls::TCubeGrid;
using testkit::TDrawGLCalls;

TEST(MeshFrameDrawCalls, MeshesDrawnAloneMakeNoInstancedDrawAndInstancesMakeOne) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  TManualClock clock;
  TScopedClock scoped(clock);
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(64);
  form->SetClientHeight(48);
  form->Show();
  auto* viewport = New<TQuorvelViewport>(form.get());
  viewport->SetRendererType(TRendererType::ForwardRenderer);
  viewport->SetColor(claBlue);
  viewport->SetUseFixedFrameRate(true);
  auto* model = New<TQuorvelModel>(form.get());
  model->SetParent(viewport);
  model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  ASSERT_FALSE(model->GetMeshes().empty());
  auto* cube = New<TQuorvelCube>(form.get());
  cube->SetParent(viewport);
  cube->AddInstance(TMatrix3D::CreateTranslation({1, 0, 0}));
  cube->AddInstance(TMatrix3D::CreateTranslation({-1, 0, 0}));
  viewport->DoFixedIntervalTimer(nullptr);  // programs and buffers made before the count

  {
    TDrawGLCalls calls;
    viewport->DoFixedIntervalTimer(nullptr);
    // The cube's three instances in one instanced draw, with its four matrix columns.
    EXPECT_EQ(TDrawGLCalls::DrawInstanced::Calls, 1);
    EXPECT_EQ(TDrawGLCalls::Divisor::Calls, 4);
    // Every other draw of the frame is a plain one, the box's meshes among them.
    EXPECT_GE(TDrawGLCalls::DrawElements::Calls, int(model->GetMeshes().size()));
  }
  // Something of the scene shows over the background in the middle.
  const TBitmap* frame = viewport->GetFrameBitmap();
  const uint8_t* p = frame->Pixels().data() + (size_t(24) * 64 + 32) * 4;
  EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 0) << "the middle shows the blue background";
}

// The calls a frame of cubes sharing one Blinn source makes besides its draws, for 4 and for 16
// cubes: an unchanged frame binds no uniform block to the shared program (a program keeps the
// bindings it was given), and while GL errors are left to the end of the scene no cube looks
// for one; a test that asks for a check after each call gets them for every cube.
TEST(MeshFrameDrawCalls, CubesBindNoBlockAndLookForGLErrorsOnlyWhenAsked) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  using Bindings = testkit::TCountedEntry<&epoxy_glUniformBlockBinding>;
  using Errors = testkit::TCountedEntry<&epoxy_glGetError>;
  struct TCalls {
    int Draws = 0, Bindings = 0, Errors = 0;
  };
  // The calls of the second frame of ACubes cubes.
  auto frame = [](int ACubes, bool AChecks) {
    TCubeGrid grid(ACubes);
    const bool checked = SetGLChecksEachCall(AChecks);
    grid.Frame();  // programs and buffers made before the count
    TCalls calls;
    {
      TDrawGLCalls draws;
      Bindings::Install("glUniformBlockBinding");
      Errors::Install("glGetError");
      grid.Frame();
      calls = {TDrawGLCalls::DrawElements::Calls, Bindings::Calls, Errors::Calls};
      Errors::Remove();
      Bindings::Remove();
    }
    SetGLChecksEachCall(checked);
    return calls;
  };
  for (const bool checks : {false, true}) {
    SCOPED_TRACE(checks ? "checked after each call" : "checked at the end of the scene");
    const TCalls few = frame(4, checks), many = frame(16, checks);
    ASSERT_GE(many.Draws - few.Draws, 12) << "every cube drawn";
    EXPECT_EQ(few.Bindings, 0);
    EXPECT_EQ(many.Bindings, 0);
    if (checks)
      EXPECT_GE(many.Errors - few.Errors, 12 * 2) << "a program made current and left, per cube";
    else
      EXPECT_EQ(many.Errors, few.Errors);
  }
}

// Cubes sharing one source sample the same (blank) texture: a frame of 16 binds it, activates
// its unit and sets its sampler no more often than a frame of 4. What code outside the engine
// binds and sets between frames does not survive into the next frame: a black texture bound on
// every unit and the samplers pointed at another unit leave the cubes as they were drawn.
TEST(MeshFrameDrawCalls, CubesBindTheirSharedTextureOncePerFrame) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  using SetInt = testkit::TCountedEntry<&epoxy_glUniform1i>;
  using BindTexture = testkit::TCountedEntry<&epoxy_glBindTexture>;
  using ActiveTexture = testkit::TCountedEntry<&epoxy_glActiveTexture>;
  struct TCalls {
    int Draws = 0, Ints = 0, Binds = 0, Actives = 0;
  };
  auto counted = [](TCubeGrid& AGrid) {
    AGrid.Frame();  // programs and textures made before the count
    TDrawGLCalls draws;
    SetInt::Install("glUniform1i");
    BindTexture::Install("glBindTexture");
    ActiveTexture::Install("glActiveTexture");
    AGrid.Frame();
    const TCalls calls{TDrawGLCalls::DrawElements::Calls, SetInt::Calls, BindTexture::Calls, ActiveTexture::Calls};
    ActiveTexture::Remove();
    BindTexture::Remove();
    SetInt::Remove();
    return calls;
  };
  TCubeGrid few(4), many(16);
  const TCalls a = counted(few), b = counted(many);
  ASSERT_GE(b.Draws - a.Draws, 12) << "every cube drawn";
  ASSERT_GT(a.Binds, 0) << "the frame binds no texture: the test shows nothing";
  EXPECT_EQ(b.Binds, a.Binds) << "the shared texture bound again per cube";
  EXPECT_EQ(b.Actives, a.Actives) << "a unit made active again per cube";
  EXPECT_EQ(b.Ints, a.Ints) << "a sampler set again per cube";

  const auto drawn = many.LitHalves();
  ASSERT_GT(drawn.first, 0);
  const auto& drawnPixels = many.Viewport->GetFrameBitmap()->Pixels();
  const std::vector<uint8_t> pixels(drawnPixels.begin(), drawnPixels.end());
  GLuint black = 0;
  const uint8_t texel[4] = {0, 0, 0, 255};
  glGenTextures(1, &black);
  for (GLenum unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, black);
    if (unit == 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  }
  glActiveTexture(GL_TEXTURE0);
  // Every 2D sampler of the program the cubes share pointed at unit 0 (which holds black).
  auto* material = dynamic_cast<TQuorvelDefaultMaterial*>(many.Source->GetMaterial());
  ASSERT_NE(material, nullptr);
  TShaderProgram* shared = TShaderProgramCache::Find(material->GetVertexShader(), material->GetPixelShader());
  ASSERT_NE(shared, nullptr);
  const auto prog = static_cast<GLuint>(shared->GetProg());
  GLint uniforms = 0, samplers = 0;
  glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; ++i) {
    GLint size = 0;
    GLenum type = 0;
    char name[128];
    glGetActiveUniform(prog, GLuint(i), sizeof name, nullptr, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    glProgramUniform1i(prog, glGetUniformLocation(prog, name), 0);
    ++samplers;
  }
  ASSERT_GT(samplers, 0) << "the cubes' program samples no 2D texture";
  many.Frame();
  glDeleteTextures(1, &black);
  const auto& after = many.Viewport->GetFrameBitmap()->Pixels();
  EXPECT_TRUE(after.size() == pixels.size() && std::equal(pixels.begin(), pixels.end(), after.begin()))
      << "the cubes sampled what outside code bound between frames";
}

// A mesh buffer's vertex arrays are set up on its first draw and kept: later frames of cubes
// sharing one source bind one vertex array per cube and point no array, whatever the number
// of cubes; a cube made again (new buffers) still draws where it stands.
TEST(MeshFrameDrawCalls, CubesKeepTheirVertexArraysFromFrameToFrame) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  using BindArray = testkit::TCountedEntry<&epoxy_glBindVertexArray>;
  struct TCalls {
    int Draws = 0, Pointers = 0, Enables = 0, Binds = 0;
  };
  // The calls of a frame after the first.
  auto counted = [](TCubeGrid& AGrid) {
    AGrid.Frame();
    TDrawGLCalls draws;
    BindArray::Install("glBindVertexArray");
    AGrid.Frame();
    const TCalls calls{TDrawGLCalls::DrawElements::Calls, TDrawGLCalls::AttribPointer::Calls,
                       TDrawGLCalls::EnableArray::Calls, BindArray::Calls};
    BindArray::Remove();
    return calls;
  };
  TCubeGrid few(4), many(16);
  const TCalls a = counted(few), b = counted(many);
  ASSERT_GE(b.Draws - a.Draws, 12) << "every cube drawn";
  EXPECT_EQ(b.Pointers, a.Pointers) << "arrays pointed again for cubes drawn before";
  EXPECT_EQ(b.Enables, a.Enables) << "arrays enabled again for cubes drawn before";
  EXPECT_GE(b.Binds - a.Binds, 12 * 2) << "a cube's vertex array bound and left per draw";
  // The cubes on one side made wider: their buffers are made again, and drawn; the other
  // side's cubes draw as before.
  const auto before = many.LitHalves();
  ASSERT_GT(before.first, 0);
  ASSERT_GT(before.second, 0);
  for (TQuorvelCube* cube : many.Cubes)
    if (cube->GetPosition()->GetPoint().X < 0) cube->SetWidth(0.8f);
  many.Frame();
  many.Frame();
  const auto after = many.LitHalves();
  const bool leftWider = after.first > before.first + before.first / 4 && after.second == before.second;
  const bool rightWider = after.second > before.second + before.second / 4 && after.first == before.first;
  EXPECT_TRUE(leftWider || rightWider) << "lit pixels left/right " << before.first << "/" << before.second
                                       << " before, " << after.first << "/" << after.second << " after";
}

}  // namespace
}  // namespace quorvel
