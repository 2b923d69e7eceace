// A frame of a form's viewport as a program draws it: a model read from an OBJ file (each of
// its meshes drawn alone) and a cube of three instances. What the frame sends to GL is counted.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>

#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/context/GLCallCount.h"

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
