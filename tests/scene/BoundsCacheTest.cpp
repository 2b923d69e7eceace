// Bounding boxes are made once and kept while what they come from stays: a frame of an unchanged
// scene computes none, and every change of vertices, definition, size or place gives the mesh a
// new box, so that culling draws what shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui3d/MeshData.h"
#include "framework/rtl/WorkCount.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace bounds_cache_test {
namespace {

class BoundsCache : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetRendererType(TRendererType::ForwardRenderer);
    testkit::AddCameraAndLight(Form.get(), Viewport, {0, 0, -6}, {0, 4, -6});
  }
  TQuorvelModel* AddModel(const char* AFile) {
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(Viewport);
    model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + AFile);
    return model;
  }
  // A mesh of vertices alone, without a definition: its box is its mesh data's.
  TQuorvelMesh* AddDataMesh() {
    auto* mesh = New<TQuorvelMesh>(Form.get());
    mesh->SetParent(Viewport);
    TVertexBuffer* vb = mesh->GetMeshData()->GetVertexBuffer();
    vb->SetLength(2);
    vb->SetVertices(0, {-1, -1, -1});
    vb->SetVertices(1, {1, 1, 1});
    return mesh;
  }
  // Every vertex position of the buffer moved by AOffset, through the accessor or the raw bytes
  // (as skinning writes the drawn vertices).
  static void Shift(TVertexBuffer* ABuffer, const TPoint3D& AOffset, bool ARaw) {
    for (int32_t i = 0; i < ABuffer->Length(); ++i) {
      const TPoint3D p = ABuffer->GetVertices(i) + AOffset;
      if (ARaw)
        std::memcpy(ABuffer->VerticesPtr(i) + ABuffer->OffsetOf(TVertexFormat::Vertex), &p, sizeof p);
      else
        ABuffer->SetVertices(i, p);
    }
  }
  bool MiddleShowsBackground() const { return testkit::NearColor(Probe(W / 2, H / 2), claBlue, 8); }
};

TEST_F(BoundsCache, AnUnchangedSceneComputesNoBoxAfterItsFirstFrame) {
  AddModel("spider.obj");
  AddModel("box.obj")->GetPosition()->SetPoint({2, 0, 0});
  auto* cube = New<TQuorvelCube>(Form.get());
  cube->SetParent(Viewport);
  cube->GetPosition()->SetPoint({-2, 0, 0});
  auto* plane = New<TQuorvelPlane>(Form.get());
  plane->SetParent(Viewport);
  plane->SetWrapMode(TMeshWrapMode::Stretch);
  Tick();
  {
    TCounting counting;
    Tick();
    EXPECT_GT(Viewport->GetDiagnostics().RenderedObjects, 3);
    Tick();
    Tick();
    EXPECT_EQ(BoundingBoxesComputed.Value(), 0);
  }
  // The count sees work: moving one control makes its absolute box again.
  TCounting counting;
  cube->GetPosition()->SetPoint({-2, 1, 0});
  Tick();
  EXPECT_GE(BoundingBoxesComputed.Value(), 1);
}

// A cube whose definition's vertices lie out of view is culled; its vertices written back into
// view (and its GPU copy made again, as an editor does, but no change signalled), the next frame
// must draw it: the box of the old vertices would still cull it.
TEST_F(BoundsCache, ACubeWhoseVerticesMoveIntoViewIsDrawn) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "written through the buffer's bytes" : "written through the accessor");
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetParent(Viewport);
    TMeshDef* def = cube->GetMeshDef();
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->GetVertexSource(), nullptr);
    Shift(def->GetVertexSource(), {0, 100, 0}, raw);
    def->BoundingBoxChanged();
    def->UpdateMeshBuffer();
    Tick();
    Tick();
    EXPECT_TRUE(MiddleShowsBackground());
    Shift(def->GetVertexSource(), {0, -100, 0}, raw);
    def->UpdateMeshBuffer();
    Tick();
    EXPECT_FALSE(MiddleShowsBackground()) << "the cube culled by the box of its old vertices";
    Free(cube);
    Tick();
  }
}

// Each change of what a box comes from moves the control's absolute box with it, and a parent
// mesh's box with its sub-mesh's.
TEST_F(BoundsCache, EachChangeGivesANewBox) {
  auto* cube = New<TQuorvelCube>(Form.get());
  cube->SetParent(Viewport);
  TQuorvelMesh* data = AddDataMesh();
  // A mesh under another joins its box to its parent's.
  TQuorvelMesh* parent = AddDataMesh();
  data->SetParent(parent);
  ASSERT_EQ(parent->GetMeshes().size(), 1u);
  Tick();
  struct TCase {
    const char* Name;
    TQuorvelControl* Control;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"the cube made wider (its primitive rebuilt)", cube, [&] { cube->SetWidth(3); }},
      {"the cube moved", cube, [&] { cube->GetPosition()->SetPoint({0.5f, 0, 0}); }},
      {"the cube's definition's vertices written", cube,
       [&] {
         ASSERT_NE(cube->GetMeshDef(), nullptr);
         ASSERT_NE(cube->GetMeshDef()->GetVertexSource(), nullptr);
         Shift(cube->GetMeshDef()->GetVertexSource(), {0, 0, 1}, false);
       }},
      {"the mesh data's vertices written", data,
       [&] { Shift(data->GetMeshData()->GetVertexBuffer(), {0, 1, 0}, false); }},
      {"the mesh data's vertices written as skinning writes them", data,
       [&] { Shift(data->GetMeshData()->GetVertexBuffer(), {0, 1, 0}, true); }},
      {"the mesh data's buffer replaced", data,
       [&] {
         const TVertexBuffer* vb = data->GetMeshData()->GetVertexBuffer();
         TOwned<TVertexBuffer> copy(New<TVertexBuffer>(vb->Format()));
         copy->Assign(*vb);
         Shift(copy.get(), {0, 0, 2}, false);
         data->GetMeshData()->SetVertexBuffer(copy.get());
       }},
      {"the mesh data's mesh made taller", data, [&] { data->SetHeight(3); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBoundingBox before = c.Control->GetAbsoluteBoundingBox();
    const TBoundingBox parentBefore = parent->GetBoundingBox();
    c.Change();
    if (::testing::Test::HasFatalFailure()) return;
    Tick();
    EXPECT_FALSE(c.Control->GetAbsoluteBoundingBox() == before);
    if (c.Control == data) {
      EXPECT_FALSE(parent->GetBoundingBox() == parentBefore) << "the parent mesh kept its old box";
    }
  }
}

}  // namespace
}  // namespace bounds_cache_test
}  // namespace quorvel
