// A part of a model taken out and put straight under the viewport is picked as any mesh drawn
// there: ObjectAtPoint and RayCastIntersect, before its first frame and after frames.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestDataDir.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

// A part by the node it shows: the names a load gives depend on what else is loaded.
TQuorvelMesh* PartShowing(TFwObject* AAbove, const std::string& AId) {
  for (TFwObject* child : AAbove->Children()) {
    auto* mesh = dynamic_cast<TQuorvelMesh*>(child);
    if (mesh && !child->GetStored() && mesh->GetDef() && mesh->GetDef()->GetId() == AId) return mesh;
    if (TQuorvelMesh* found = PartShowing(child, AId)) return found;
  }
  return nullptr;
}

class PartTakenOutPick : public TViewportTest {
protected:
  static TFwObject* ObjectOf(IControl* c) { return c ? c->GetObject() : nullptr; }
};

// two.obj builds "OBJ_1", "Red" (the left box) below it and "Red_1" (the right box) below that.
// Each part is taken out of a model of its own and moved so that the centre of the box aimed at
// lies at the scene's origin, under the viewport's centre; the model is moved away, so that only the
// part is there to answer.
TEST_F(PartTakenOutPick, APartTakenOutUnderTheViewportAnswersPicksThroughItsCentre) {
  struct Case {
    const char* part;
    bool hitTest;  // given HitTest true, as a program would; else left as it was built
    bool handler;  // given an OnMouseDown handler
    float x;       // the box aimed at: -0.8 the left (Red's), 0.8 the right (Red_1's)
  };
  // OBJ_1 draws nothing itself, and Red_1 takes no hits as built: each answers for the part
  // taken out above it.
  const Case cases[] = {
      {"OBJ_1", true, true, -0.8f}, {"OBJ_1", true, true, 0.8f},  {"Red", true, true, -0.8f},
      {"Red", true, true, 0.8f},    {"OBJ_1", false, true, -0.8f}, {"Red", false, true, -0.8f},
      {"Red", true, false, -0.8f},  {"OBJ_1", true, false, 0.8f},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string what = std::string(c.part) + (c.hitTest ? ", HitTest true" : ", HitTest as built") +
                             (c.handler ? ", OnMouseDown" : ", no mouse event") +
                             (c.x < 0 ? ", left box" : ", right box");
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(Viewport);
    model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/two.obj");
    TQuorvelMesh* part = PartShowing(model, c.part);
    ASSERT_NE(part, nullptr) << what;
    part->SetParent(Viewport);
    ASSERT_EQ(part->GetParent(), Viewport) << what;
    ASSERT_EQ(part->GetModel(), nullptr) << what;
    model->GetPosition()->SetPoint({0, 0, 100});
    if (c.hitTest) part->SetHitTest(true);
    if (c.handler) part->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};
    // The boxes draw about (-0.8, 0, 0) and (0.8, 0, 0) of the space the mesh matrix places.
    const char* drawerId = c.x < 0 ? "Red" : "Red_1";
    TQuorvelMesh* drawer = part->GetDef()->GetId() == drawerId ? part : PartShowing(part, drawerId);
    ASSERT_NE(drawer, nullptr) << what;
    part->GetPosition()->SetPoint({0, 0, 0});
    const TVector3D drawn = TVector3D(c.x, 0, 0, 1) * (drawer->GetMeshMatrix() * drawer->GetAbsoluteMatrix());
    part->GetPosition()->SetPoint({-drawn.X, -drawn.Y, -drawn.Z});
    const TPointF centre = Viewport->LocalToScreen(TPointF(W / 2.0f, H / 2.0f));
    const bool answers = part->GetHitTest();
    for (const char* when : {"before a frame", "after a frame"}) {
      EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(centre)), answers ? static_cast<TFwObject*>(part) : Viewport)
          << what << ", " << when;
      EXPECT_EQ(Viewport->RayCastIntersect(centre), answers && c.handler ? part : nullptr) << what << ", " << when;
      Tick();
      Tick();
    }
    // Drawn where it is picked: the centre shows the part, not the background.
    EXPECT_NE(Probe(W / 2, H / 2), claBlue) << what;
    TearDown();
  }
}

}  // namespace
}  // namespace quorvel
