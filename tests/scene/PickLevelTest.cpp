// A pick on a level of many models keeps each object's box and asks only what the ray meets:
// the kept boxes follow every change of what an object draws, also when no frame came between,
// and an unchanged level makes no box after its first pick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui/StdCtrls.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/WorkCount.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/scene/Model.h"
#include "tests/scene/PickSubjects.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace pick_level_test {

const TMouseEvent3D KNoEvent = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};

class PickLevel : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    testkit::AddCameraAndLight(Form.get(), Viewport, {0, 0, -12}, {1, -2, -12});
    Source.reset(New<TQuorvelModel>(nullptr));
    Source->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  }
  void TearDown() override {
    TViewportTest::TearDown();
    Source.reset();
  }
  // A copy of box.obj (a unit cube) taking hits, under AParent at AAt.
  TQuorvelModel* Copy(TFwObject* AParent, const TPoint3D& AAt, float AScale = 0.5f) {
    auto* model = dynamic_cast<TQuorvelModel*>(Source->Duplicate(Form.get()));
    model->SetParent(AParent);
    model->GetPosition()->SetPoint(AAt);
    model->GetScale()->SetPoint({AScale, AScale, AScale});
    model->SetHitTest(true);
    model->OnMouseDown = KNoEvent;
    return model;
  }
  template <class T>
  T* Take(T* AControl) {
    AControl->SetHitTest(true);
    AControl->OnMouseDown = KNoEvent;
    return AControl;
  }
  TPointF At(const TPoint3D& APoint) const { return Viewport->LocalToScreen(Viewport->WorldToScreen(APoint)); }
  static TFwObject* ObjectOf(IControl* c) { return c ? c->GetObject() : nullptr; }
  // The three picks at APoint: what ObjectAtPoint, FindTarget and RayCastIntersect answer.
  std::vector<TFwObject*> Picks(const TPoint3D& APoint) {
    const TPointF p = At(APoint);
    return {ObjectOf(Viewport->ObjectAtPoint(p)), ObjectOf(Viewport->FindTarget(p, TDragObject{})),
            Viewport->RayCastIntersect(p)};
  }
  // The three picks at a pixel of the viewport's frame.
  std::vector<TFwObject*> PicksAtPixel(const TPointF& APixel) {
    const TPointF p = Viewport->LocalToScreen(APixel);
    return {ObjectOf(Viewport->ObjectAtPoint(p)), ObjectOf(Viewport->FindTarget(p, TDragObject{})),
            Viewport->RayCastIntersect(p)};
  }
  // Draws a frame: the middle of what it shows over the background, false when it shows nothing.
  bool DrawnAt(TPointF& AAt) {
    Tick();
    double x = 0, y = 0;
    int n = 0;
    for (int32_t py = 0; py < H; ++py)
      for (int32_t px = 0; px < W; ++px)
        if (Probe(px, py) != claBlue) {
          x += px;
          y += py;
          ++n;
        }
    if (n == 0) return false;
    AAt = TPointF(float(x / n), float(y / n));
    return true;
  }
  static int MeshesBelow(TFwObject* AObject) {
    int count = dynamic_cast<TQuorvelMesh*>(AObject) ? 1 : 0;
    for (TFwObject* child : AObject->Children()) count += MeshesBelow(child);
    return count;
  }

  TOwned<TQuorvelModel> Source;
};

// Every change of where an object draws moves its kept box with it: the object answers the three
// picks where it draws now, with no frame since the change, and no longer where it stood.
TEST_F(PickLevel, KeptBoxesFollowEveryChangeWithoutAFrame) {
  // A level behind the objects changed, so that a pick skipping the object meets something.
  for (int y = -4; y <= 4; y += 2)
    for (int x = -6; x <= 6; x += 2) Copy(Viewport, {float(x), float(y), 6}, 0.3f);
  TQuorvelModel* moved = Copy(Viewport, {-4, 3, 0});
  TQuorvelModel* scaled = Copy(Viewport, {-1.5f, 3, 0});
  TQuorvelModel* grouped = Copy(Viewport, {1.5f, 3, 0});
  auto* group = New<TQuorvelGroup>(Form.get());
  group->SetParent(Viewport);
  group->GetPosition()->SetPoint({0, -3, 0});
  auto* wider = Take(New<TQuorvelCube>(Form.get()));
  wider->SetParent(Viewport);
  wider->GetPosition()->SetPoint({4, 3, 0});
  auto* written = Take(New<TQuorvelCube>(Form.get()));
  written->SetParent(Viewport);
  written->GetPosition()->SetPoint({-4, -3, 0});
  // Drawn as its vertices lie, not fitted into its size.
  written->SetWrapMode(TMeshWrapMode::Original);
  auto* instanced = Take(New<TQuorvelCube>(Form.get()));
  instanced->SetParent(Viewport);
  instanced->GetPosition()->SetPoint({-1.5f, -3, 0});
  // Vertices of its own, written in place as skinning writes the pose it draws.
  auto* posed = Take(New<TQuorvelMesh>(Form.get()));
  posed->SetParent(Viewport);
  posed->GetPosition()->SetPoint({4, -3, 0});
  {
    TVertexBuffer* vb = posed->GetMeshData()->GetVertexBuffer();
    vb->SetLength(4);
    const TPoint3D corners[4] = {{-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0}, {-0.4f, 0.4f, 0}};
    for (int32_t i = 0; i < 4; ++i) vb->SetVertices(i, corners[i]);
    TIndexBuffer* ib = posed->GetMeshData()->GetIndexBuffer();
    ib->SetLength(6);
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (int32_t i = 0; i < 6; ++i) ib->SetIndices(i, indices[i]);
  }
  Tick();
  auto shiftVertices = [](TVertexBuffer* ABuffer, const TPoint3D& AOffset, bool ARaw) {
    for (int32_t i = 0; i < ABuffer->Length(); ++i) {
      const TPoint3D p = ABuffer->GetVertices(i) + AOffset;
      if (ARaw)
        std::memcpy(ABuffer->VerticesPtr(i) + ABuffer->OffsetOf(TVertexFormat::Vertex), &p, sizeof p);
      else
        ABuffer->SetVertices(i, p);
    }
  };
  struct TRow {
    const char* What;
    TControl3D* Subject;
    TPoint3D Before;  // where it draws before the change
    std::function<void()> Change;
    std::function<TPoint3D()> Now;  // where it draws after
    bool Gone;     // it no longer draws at Before
  };
  const std::vector<TRow> rows = {
      {"a model moved", moved, {-4, 3, 0}, [&] { moved->GetPosition()->SetPoint({-4, 0.5f, 0}); }, [] { return TPoint3D(-4, 0.5f, 0); }, true},
      {"a model scaled up", scaled, {-1.5f, 3, 0}, [&] { scaled->GetScale()->SetPoint({2, 2, 2}); },
       [] { return TPoint3D(-1.5f + 0.8f, 3 + 0.8f, 0); }, false},
      {"a model put into a group standing elsewhere", grouped, {1.5f, 3, 0}, [&] { grouped->SetParent(group); },
       [] { return TPoint3D(1.5f, 0, 0); }, true},
      {"a cube made wider", wider, {4, 3, 0}, [&] { wider->SetWidth(3); }, [] { return TPoint3D(4 + 1.2f, 3, 0); },
       false},
      {"a cube's definition's vertices written", written, {-4, -3, 0},
       [&] { shiftVertices(written->GetMeshDef()->GetVertexSource(), {0, 1.5f, 0}, false); },
       [] { return TPoint3D(-4, -1.5f, 0); }, true},
      {"an instance added to a cube", instanced, {-1.5f, -3, 0},
       // An instance's matrix is a place in the scene of its own: the middle of its box there.
       [&] { instanced->AddInstance(TMatrix3D::CreateTranslation({3, 2, 0})); },
       [&] {
         TBoundingBox box(TPoint3D(3, 2, 0), TPoint3D(3, 2, 0));
         instanced->GetInstancesBox(box);
         return box.CenterPoint();
       },
       false},
      {"a mesh's own vertices written in place", posed, {4, -3, 0},
       [&] { shiftVertices(posed->GetMeshData()->GetVertexBuffer(), {0, 1.6f, 0}, true); },
       [] { return TPoint3D(4, -1.4f, 0); }, true},
  };
  const char* picks[3] = {"ObjectAtPoint", "FindTarget", "RayCastIntersect"};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    // The first picks keep the boxes of the level as it stands.
    std::vector<TFwObject*> got = Picks(row.Before);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(got[size_t(i)], row.Subject) << picks[i] << ", before the change";
    // The place asked after the change is another's before it.
    got = Picks(row.Now());
    for (int i = 0; i < 3; ++i) ASSERT_NE(got[size_t(i)], row.Subject) << picks[i] << ", where it goes, before";
    row.Change();
    const TPoint3D now = row.Now();
    got = Picks(now);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[size_t(i)], row.Subject) << picks[i] << ", where it draws now";
    if (row.Gone) {
      got = Picks(row.Before);
      for (int i = 0; i < 3; ++i) EXPECT_NE(got[size_t(i)], row.Subject) << picks[i] << ", where it stood";
    }
    // A frame draws it where the picks found it.
    Tick();
    got = Picks(now);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[size_t(i)], row.Subject) << picks[i] << ", after a frame";
  }
}

// What stops or starts answering where it stands answers so at the next picks, with no frame
// between: each row changes one object of a level that answers by a kept entry.
TEST_F(PickLevel, ObjectsThatStopOrStartAnsweringDoSoWithoutAFrame) {
  // A level in front of a wall that answers wherever nothing nearer does.
  for (int y = -4; y <= 4; y += 2)
    for (int x = -6; x <= 6; x += 2) Copy(Viewport, {float(x) + 1, float(y) + 1, 2}, 0.3f);
  TQuorvelModel* wall = Copy(Viewport, {0, 0, 8}, 1);
  wall->GetScale()->SetPoint({40, 40, 0.2f});
  TQuorvelModel* hidden = Copy(Viewport, {-4, 3, 0});
  TQuorvelModel* untouchable = Copy(Viewport, {-1.5f, 3, 0});
  TQuorvelModel* freed = Copy(Viewport, {1.5f, 3, 0});
  TQuorvelModel* added = Copy(nullptr, {4, 3, 0});
  TQuorvelModel* taken = Copy(Viewport, {-4, -3, 0});
  auto* group = New<TQuorvelGroup>(Form.get());
  group->SetParent(Viewport);
  TQuorvelModel* inGroup = Copy(group, {-1.5f, -3, 0});
  TQuorvelModel* freedGroup = Copy(Viewport, {1.5f, -3, 0});
  auto* flat = Take(New<TQuorvelCube>(Form.get()));
  flat->SetParent(Viewport);
  flat->GetPosition()->SetPoint({4, -3, 0});
  Tick();
  struct TRow {
    const char* What;
    TFwObject* Subject;
    TPoint3D At;
    bool Before, After;  // whether the subject answers at At before the change and after it
    std::function<void()> Change;
  };
  const std::vector<TRow> rows = {
      {"a model hidden", hidden, {-4, 3, 0}, true, false, [&] { hidden->SetVisible(false); }},
      {"a model's HitTest turned off", untouchable, {-1.5f, 3, 0}, true, false,
       [&] { untouchable->SetHitTest(false); }},
      {"a model freed", freed, {1.5f, 3, 0}, true, false, [&] { Free(freed); }},
      {"a model added", added, {4, 3, 0}, false, true, [&] { added->SetParent(Viewport); }},
      {"a model taken out of the viewport", taken, {-4, -3, 0}, true, false, [&] { taken->SetParent(nullptr); }},
      {"a model inside a group hidden with it", inGroup, {-1.5f, -3, 0}, true, false,
       [&] { group->SetVisible(false); }},
      {"a model put into the group hidden above", freedGroup, {1.5f, -3, 0}, true, false,
       [&] { freedGroup->SetParent(group); }},
      {"a cube's instance placed where nothing was", flat, {4, 0.5f, 0}, false, true,
       [&] {
         flat->AddInstance(TMatrix3D::CreateTranslation({4, -3, 0}));
         flat->AddInstance(TMatrix3D::CreateTranslation({4, 0.5f, 0}));
       }},
  };
  const char* picks[3] = {"ObjectAtPoint", "FindTarget", "RayCastIntersect"};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    std::vector<TFwObject*> got = Picks(row.At);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(got[size_t(i)] == row.Subject, row.Before) << picks[i] << ", before the change";
    row.Change();
    got = Picks(row.At);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[size_t(i)] == row.Subject, row.After) << picks[i] << ", after the change";
      // Whatever does not answer there leaves the wall behind it to answer.
      if (!row.After) {
        EXPECT_EQ(got[size_t(i)], wall) << picks[i] << ", after the change";
      }
    }
    Tick();
    got = Picks(row.At);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[size_t(i)] == row.Subject, row.After) << picks[i] << ", after a frame";
  }
  // A model turned to the screen's projection answers where the screen draws it, before the
  // scene, and no longer where it stood in the scene.
  TQuorvelModel* screen = Copy(Viewport, {0, 0, 0});
  Tick();
  ASSERT_EQ(ObjectOf(Viewport->ObjectAtPoint(At({0, 0, 0}))), screen);
  screen->SetProjection(TProjection::Screen);
  const TPoint3D pixel(W / 2.0f - 10, H / 2.0f, 0);
  screen->GetPosition()->SetPoint(pixel);
  screen->GetScale()->SetPoint({8, 8, 8});
  const TPointF there = Viewport->LocalToScreen(TPointF(pixel.X, pixel.Y));
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame ? "after a frame" : "with no frame");
    EXPECT_EQ(ObjectOf(Viewport->ObjectAtPoint(there)), screen);
    EXPECT_EQ(ObjectOf(Viewport->FindTarget(there, TDragObject{})), screen);
    EXPECT_NE(ObjectOf(Viewport->ObjectAtPoint(At({0, 0, 0}))), screen);
    Tick();
  }
}

// On an unchanged level a pick makes no box after the first, and casts its ray only at the
// models whose box it meets: a click costs a box test per model, not a walk of every mesh.
TEST_F(PickLevel, AnUnchangedLevelMakesNoBoxAfterItsFirstPickAndCastsOnlyWhatTheRayMeets) {
  std::vector<TQuorvelModel*> models;
  for (int y = -4; y <= 4; ++y)
    for (int x = -6; x <= 6; ++x) models.push_back(Copy(Viewport, {float(x), float(y), 0}));
  TQuorvelModel* target = models[models.size() / 2 + 2];
  const int meshes = MeshesBelow(target);
  ASSERT_GT(meshes, 0);
  Tick();
  const TPoint3D at(target->GetAbsolutePosition());
  for (TFwObject* got : Picks(at)) ASSERT_EQ(got, target);
  {
    TCounting counting;
    for (int i = 0; i < 3; ++i)
      for (TFwObject* got : Picks(at)) EXPECT_EQ(got, target);
    EXPECT_EQ(BoundingBoxesComputed.Value(), 0);
    EXPECT_EQ(PickBoxesMade.Value(), 0);
    // Nine picks; each meets the target's box and perhaps a neighbour's.
    EXPECT_LE(MeshPicturesRayCast.Value(), 9 * 3 * meshes)
        << "of " << models.size() << " models of " << meshes << " meshes each";
  }
  // A change makes boxes again, and the picks find the model where it went.
  TCounting counting;
  target->GetPosition()->SetPoint({at.X, at.Y + 0.4f, -2});
  const TPoint3D moved(target->GetAbsolutePosition());
  for (TFwObject* got : Picks(moved)) EXPECT_EQ(got, target);
  EXPECT_GE(PickBoxesMade.Value(), 1);
}

}  // namespace pick_level_test
}  // namespace quorvel

namespace quorvel {
namespace pick_level_test {

// The walk over the kept boxes, four at a time, answers the entry a test of each box by the ray
// answers: from every entry on, up and down, for rays running along all axes, across some
// (their start alone tested there, touching a side counting as inside), up and down the axes,
// from inside a box, and for an entry that keeps no box (met by every ray). Thirteen entries:
// three whole blocks and one lane of a fourth.
TEST_F(PickLevel, TheWalkOfKeptBoxesMeetsTheEntriesEachBoxTestMeets) {
  auto* group = New<TQuorvelGroup>(Form.get());
  group->SetParent(Viewport);
  std::vector<TQuorvelCube*> cubes;
  for (int i = 0; i < 13; ++i) {
    if (i == 6) {
      New<TDummy>(Form.get())->SetParent(group);  // keeps no box
      continue;
    }
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetParent(group);
    cube->GetPosition()->SetPoint({float(i) - 6, float(i % 3) - 1, float(i % 2) * 3});
    cubes.push_back(cube);
  }
  TPickChildren kept;
  const std::vector<TPickChildren::TEntry>& entries = kept.Of(*group);
  ASSERT_EQ(entries.size(), 13u);
  // The box of entry 7, which the rays below start in, touch or pass beside.
  TBoundingBox box7;
  uint8_t projections = 0;
  ASSERT_TRUE(cubes[6]->GetPickBounds(box7, projections));
  const TBoundingBox grown = GrownForRay(box7);
  const TPoint3D middle = box7.CenterPoint();
  struct TRay {
    const char* What;
    TPoint3D Start, Dir;
    bool MeetsABox;  // a kept box, besides the entry that keeps none
  };
  const TPoint3D up(-4, -0.5f, -10), down(8, 2, -10), back(0.2f, 0.3f, 10);
  const std::vector<TRay> rays = {
      {"along all axes, up them", up, middle - up, true},
      {"along all axes, down X and Y", down, middle - down, true},
      {"along all axes, down Y and Z", back, middle - back, true},
      {"across X and Y", {middle.X + 0.2f, middle.Y - 0.3f, -10}, {0, 0, 1}, true},
      {"across Y and Z", {-10, middle.Y, middle.Z}, {1, 0, 0}, true},
      {"across X, its inverse too large", {middle.X, -5, middle.Z}, {1e-40f, 1, 0.02f}, true},
      {"across X and Y, starting on a side", {grown.Right, grown.Top, -10}, {0, 0, 1}, true},
      {"across X and Y, passing beside a side", {std::nextafter(grown.Right, 100.0f), middle.Y, -10}, {0, 0, 1},
       false},
      {"from inside a box, up", middle, {0.3f, -0.2f, 0.9f}, true},
      {"from inside a box, down", middle, {-0.3f, 0.2f, -0.9f}, true},
      {"no direction, starting inside a box", middle, {0, 0, 0}, true},
      {"no direction, starting outside every box", {0, 0, -10}, {0, 0, 0}, false},
  };
  for (const TRay& ray : rays) {
    SCOPED_TRACE(ray.What);
    const TRayBoxTest test(ray.Start, ray.Dir);
    std::vector<bool> met;
    bool boxMet = false;
    for (const TPickChildren::TEntry& entry : entries) {
      TBoundingBox box;
      uint8_t ignored = 0;
      const bool boxed = entry.Control3D->GetPickBounds(box, ignored);
      met.push_back(!boxed || test.Meets(GrownForRay(box)));
      boxMet = boxMet || (boxed && met.back());
    }
    EXPECT_EQ(boxMet, ray.MeetsABox);
    const TBoxWalkRay walk(ray.Start, ray.Dir);
    for (size_t from = 0; from <= entries.size() + 1; ++from) {
      size_t first = TPickChildren::None, last = TPickChildren::None;
      for (size_t i = from; i < entries.size(); ++i)
        if (met[i]) {
          first = i;
          break;
        }
      for (size_t i = std::min(from, entries.size() - 1) + 1; i-- > 0;)
        if (met[i]) {
          last = i;
          break;
        }
      EXPECT_EQ(kept.NextMet(walk, from, false), first) << "up from " << from;
      EXPECT_EQ(kept.NextMet(walk, from, true), last) << "down from " << from;
    }
  }
}

// A 2D control placed on the viewport of a level answers the clicks and drops over it before
// the scene, from when it joins to when it leaves, with no frame between; it does so also while
// the viewport itself takes no hits, and the scene's models then answer nowhere.
TEST_F(PickLevel, AControlOnTheViewportAnswersOverTheLevelFromWhenItJoinsToWhenItLeaves) {
  TQuorvelModel* middle = nullptr;
  for (int y = -4; y <= 4; ++y)
    for (int x = -6; x <= 6; ++x) {
      TQuorvelModel* model = Copy(Viewport, {float(x), float(y), 0});
      if (x == 0 && y == 0) middle = model;
    }
  Tick();
  const TPointF over = Viewport->LocalToScreen(TPointF(W / 2.0f, H / 2.0f));
  auto clickAndDrop = [&] {
    return std::vector<TFwObject*>{ObjectOf(Viewport->ObjectAtPoint(over)),
                                   ObjectOf(Viewport->FindTarget(over, TDragObject{}))};
  };
  using TPair = std::vector<TFwObject*>;
  ASSERT_EQ(clickAndDrop(), (TPair{middle, middle}));
  auto* button = New<TButton>(Form.get());
  button->SetBounds(W / 2.0f - 6, H / 2.0f - 6, 12, 12);
  button->SetParent(Viewport);
  EXPECT_EQ(clickAndDrop(), (TPair{button, button})) << "joined";
  Viewport->SetHitTest(false);
  EXPECT_EQ(clickAndDrop(), (TPair{button, button})) << "the viewport taking no hits";
  Tick();
  EXPECT_EQ(clickAndDrop(), (TPair{button, button})) << "after a frame";
  button->SetParent(nullptr);
  EXPECT_EQ(clickAndDrop(), (TPair{nullptr, nullptr})) << "left, the viewport taking no hits";
  Viewport->SetHitTest(true);
  EXPECT_EQ(clickAndDrop(), (TPair{middle, middle})) << "left";
}

// A pick through a proxy lends the proxy's place to its source for the ray cast only: the kept
// boxes of the level, the source's among them, hold after it.
TEST_F(PickLevel, APickThroughAProxyKeepsTheLevelsBoxes) {
  std::vector<TQuorvelModel*> models;
  for (int x = -6; x <= 6; x += 2) models.push_back(Copy(Viewport, {float(x), 3, 0}));
  TQuorvelModel* source = models[1];
  auto* proxy = Take(New<TProxyObject>(Form.get()));
  proxy->SetParent(Viewport);
  proxy->SetSourceObject(source);
  proxy->GetPosition()->SetPoint({0, -3, 0});
  Tick();
  const TPoint3D atProxy(0, -3, 0), atSource(source->GetAbsolutePosition()), atOther(models[4]->GetAbsolutePosition());
  for (TFwObject* got : Picks(atProxy)) ASSERT_EQ(got, proxy);
  for (TFwObject* got : Picks(atSource)) ASSERT_EQ(got, source);
  TCounting counting;
  for (int i = 0; i < 3; ++i) {
    for (TFwObject* got : Picks(atProxy)) EXPECT_EQ(got, proxy);
    for (TFwObject* got : Picks(atSource)) EXPECT_EQ(got, source);
    for (TFwObject* got : Picks(atOther)) EXPECT_EQ(got, models[4]);
  }
  EXPECT_EQ(PickBoxesMade.Value(), 0);
}

}  // namespace pick_level_test
}  // namespace quorvel

namespace quorvel {
namespace pick_level_test {
// A mesh drawn through its definition moves with it: the definition's matrix set or its box
// signalled changed, the mesh kept into its definition and the model built again from it. The
// frame draws it where it goes (no box culls it where it no longer is) and the three picks find
// it there, before a frame and after, and no longer where it stood.
TEST_F(PickLevel, AMeshMovedThroughItsDefinitionIsDrawnAndPickedWhereItGoes) {
  // The leaf mesh that holds box.obj's vertices.
  auto leafOf = [](TQuorvelModel* AModel) {
    TQuorvelMesh* mesh = AModel->GetMeshes().empty() ? nullptr : AModel->GetMeshes()[0];
    while (mesh && !mesh->GetMeshes().empty()) mesh = mesh->GetMeshes()[0];
    return mesh;
  };
  struct TRow {
    const char* What;
    std::function<void(TQuorvelMesh*)> Prepare;
    std::function<void(TQuorvelModel*, TQuorvelMesh*)> Change;
  };
  // Drawn stretched into its size, a static mesh places its definition's box there: moving that
  // box moves the picture.
  auto stretched = [](TQuorvelMesh* AMesh) {
    AMesh->SetIsStatic(true);
    AMesh->SetWrapMode(TMeshWrapMode::Stretch);
  };
  const TMatrix3D aside = TMatrix3D::CreateTranslation({2.5f, 1, 0});
  const std::vector<TRow> rows = {
      {"a stretched static mesh's definition given a matrix", stretched,
       [&](TQuorvelModel*, TQuorvelMesh* AMesh) { AMesh->GetMeshDef()->SetTransform(aside); }},
      {"a stretched static mesh's definition given a matrix, its box signalled", stretched,
       [&](TQuorvelModel*, TQuorvelMesh* AMesh) {
         AMesh->GetMeshDef()->SetTransform(aside);
         AMesh->GetMeshDef()->BoundingBoxChanged();
       }},
      {"a mesh moved, kept into its definition and the model built again from it", nullptr,
       [&](TQuorvelModel* AModel, TQuorvelMesh* AMesh) {
         AMesh->GetPosition()->SetPoint({5, 1, 0});
         AMesh->StoreToDefinition(AMesh->GetDef());
         AModel->UpdateBinaryData();
         AModel->LoadFromBinaryData();
       }},
  };
  const char* picks[3] = {"ObjectAtPoint", "FindTarget", "RayCastIntersect"};
  // The model read from the file itself, a copy of such a model whose source stays out of the
  // scene (they share the definition), a model of a package (the package's definition).
  for (const testkit::TPickKind kind : {testkit::TPickKind::ObjFile, testkit::TPickKind::Duplicate,
                                        testkit::TPickKind::Package})
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(testkit::KindName(kind)) + ": " + row.What);
    // The first time learns where the frame draws it after the change; the second asks there
    // before any frame has drawn it.
    TPointF now;
    for (const bool learnt : {false, true}) {
      TQuorvelModel* model = nullptr;
      // A source of its own for each copy, a package of its own for each package model: the
      // change goes into the definition they share.
      TOwned<TQuorvelModel> copied;
      TOwned<TComponent> holder(New<TComponent>(nullptr));
      testkit::TPickSubjects subjects(holder.get());
      if (kind == testkit::TPickKind::ObjFile) {
        model = New<TQuorvelModel>(Form.get());
        model->SetParent(Viewport);
        model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
      } else if (kind == testkit::TPickKind::Duplicate) {
        copied.reset(New<TQuorvelModel>(nullptr));
        copied->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
        model = dynamic_cast<TQuorvelModel*>(copied->Duplicate(Form.get()));
        ASSERT_NE(model, nullptr);
        model->SetParent(Viewport);
      } else {
        // A package's model loads from the package, without a window to wait in.
        model = static_cast<TQuorvelModel*>(subjects.Make(kind, Form.get(), Viewport));
      }
      Take(model);
      TQuorvelMesh* leaf = leafOf(model);
      ASSERT_NE(leaf, nullptr);
      if (row.Prepare) row.Prepare(leaf);
      TPointF before;
      ASSERT_TRUE(DrawnAt(before));
      for (TFwObject* got : PicksAtPixel(before)) ASSERT_EQ(got, model);
      row.Change(model, leaf);
      std::vector<TFwObject*> got;
      if (learnt) {
        got = PicksAtPixel(now);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[size_t(i)], model) << picks[i] << ", where it goes, before a frame";
        got = PicksAtPixel(before);
        for (int i = 0; i < 3; ++i) EXPECT_NE(got[size_t(i)], model) << picks[i] << ", where it stood, before a frame";
      }
      ASSERT_TRUE(DrawnAt(now)) << "culled by a box where it does not draw";
      EXPECT_GT(std::abs(now.X - before.X) + std::abs(now.Y - before.Y), 4) << "it draws where it stood";
      got = PicksAtPixel(now);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(got[size_t(i)], model) << picks[i] << ", where it draws now";
      got = PicksAtPixel(before);
      for (int i = 0; i < 3; ++i) EXPECT_NE(got[size_t(i)], model) << picks[i] << ", where it stood";
      Free(model);
    }
  }
}
}  // namespace pick_level_test
}  // namespace quorvel

namespace quorvel {
namespace pick_level_test {

// Two models drawn at the same place give each pick two equal hits: the one first among the
// children answers all three picks. Moving one among its siblings (no child joins or leaves,
// nothing moves in the scene) swaps the answer at once, with no frame between.
TEST_F(PickLevel, SwappingTwoEqualHitsAmongTheChildrenSwapsEachPicksAnswer) {
  for (int x = -4; x <= 4; x += 2) Copy(Viewport, {float(x), 2, 0});
  TQuorvelModel* a = Copy(Viewport, {0, -2, 0});
  TQuorvelModel* b = Copy(Viewport, {0, -2, 0});
  Tick();
  const TPoint3D at(0.05f, -1.97f, 0);
  const char* picks[3] = {"ObjectAtPoint", "FindTarget", "RayCastIntersect"};
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> steps = {
      {"as added", [] {}},
      {"the later put before the earlier", [&] { b->SetIndex(a->GetIndex()); }},
      {"the earlier put first of all", [&] { a->SetIndex(0); }},
      {"the two swapped again", [&] { b->SetIndex(a->GetIndex()); }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    TFwObject* first = a->GetIndex() < b->GetIndex() ? a : b;
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<TFwObject*> got = Picks(at);
      for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], first) << picks[i] << (frame ? ", after a frame" : "");
      Tick();
    }
  }
}

// A frame of an unchanged level (each mesh's draw writes its own place into its instances)
// leaves the kept boxes as they are: the pick after it makes none. A place of an instance
// written anew moves the mesh's box, and the picks follow it, frame or no frame.
TEST_F(PickLevel, AFrameOfAnUnchangedLevelKeepsThePickBoxesAndAnInstanceMovedIsFollowed) {
  for (int x = -4; x <= 4; x += 2) Copy(Viewport, {float(x), 2, 0});
  auto* instanced = Take(New<TQuorvelCube>(Form.get()));
  instanced->SetParent(Viewport);
  instanced->GetPosition()->SetPoint({-3, -2, 0});
  instanced->AddInstance(TMatrix3D::CreateTranslation({3, -2, 0}));
  Tick();
  // An instance's matrix is a place in the scene of its own: the middle of its box there.
  TBoundingBox box;
  ASSERT_TRUE(instanced->GetInstancesBox(box));
  const TPoint3D own(-3, -2, 0), first = box.CenterPoint(), second = first + TPoint3D(-3, -1.2f, 0);
  for (TFwObject* got : Picks(first)) ASSERT_EQ(got, instanced);
  for (TFwObject* got : Picks(second)) ASSERT_NE(got, instanced);
  {
    TCounting counting;
    for (int frame = 0; frame < 2; ++frame) {
      Tick();
      for (TFwObject* got : Picks(own)) EXPECT_EQ(got, instanced);
      for (TFwObject* got : Picks(first)) EXPECT_EQ(got, instanced);
    }
    EXPECT_EQ(PickBoxesMade.Value(), 0) << "a frame of an unchanged level made the pick boxes again";
  }
  // The same place written again is no change either.
  {
    TCounting counting;
    instanced->SetInstance(1, instanced->GetInstances()->GetInstance(1));
    for (TFwObject* got : Picks(first)) EXPECT_EQ(got, instanced);
    EXPECT_EQ(PickBoxesMade.Value(), 0);
  }
  instanced->SetInstance(1, TMatrix3D::CreateTranslation({0, -3.2f, 0}));
  for (const TPoint3D& at : {second, first}) {
    SCOPED_TRACE(at == second ? "where the instance went" : "where it stood");
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<TFwObject*> got = Picks(at);
      for (TFwObject* g : got) {
        if (at == second)
          EXPECT_EQ(g, instanced) << (frame ? "after a frame" : "before a frame");
        else
          EXPECT_NE(g, instanced) << (frame ? "after a frame" : "before a frame");
      }
      Tick();
    }
  }
}

}  // namespace pick_level_test
}  // namespace quorvel
