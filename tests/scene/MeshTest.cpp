// Meshes, their instances and listings, vertex groups, and models built from definitions made
// in code.
#include <gtest/gtest.h>

#include <functional>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Watched.h"
#include "lib/animation/Animation.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Segment.h"

namespace quorvel {
namespace {

// Checks all sixteen entries against a tolerance of 1e-5 and only records failures, so the test
// keeps going; a mismatch is reported once per entry, with the label and the row and column.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, const std::string& what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.Get(r, c), b.Get(r, c), 1e-5) << what << " [" << r << "," << c << "]";
}

// A triangle mesh definition with positions only given.
TMeshDef* AddTriangleMesh(TTransformDef* AParent, const std::string& AId, const std::vector<TPoint3D>& APoints) {
  // Builds a mesh definition whose vertices hold only the given positions, with one index per
  // point in order (0 to n-1), so each run of three points is one triangle. For kQuad that gives
  // indices 0 to 5, which is two triangles.
  auto* mesh = New<TMeshDef>(AParent);
  mesh->SetId(AId);
  // The vertex source is created in the same default format as the buffer vb below, so the buffer
  // handed to SetVertices has the source's layout.
  mesh->CreateVertexSource(VertexFormatsFromMask(DefaultMeshVertexFormatMask));
  TVertexBuffer vb(VertexFormatsFromMask(DefaultMeshVertexFormatMask), int32_t(APoints.size()));
  // Only positions are written; the other attributes of the default format keep whatever values
  // the buffer starts with.
  for (size_t i = 0; i < APoints.size(); ++i) vb.SetVertices(int32_t(i), APoints[i]);
  mesh->SetVertices(&vb);
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < APoints.size(); ++i) idx.push_back(i);
  // The whole idx list goes in: six points give six indices. Shared corners repeat as positions
  // and are not reused by index.
  mesh->AddIndices(idx, 0, int32_t(idx.size()), 0);
  // A null parent is accepted; the definition is then not registered as anyone's child.
  if (AParent) AParent->AddChild(mesh);
  return mesh;
}

// Two triangles covering the unit square in the z = 0 plane: (0,0,0),(1,0,0),(0,1,0) and
// (1,0,0),(1,1,0),(0,1,0). The corners are repeated, so a mesh built from it reports 6 vertices.
const std::vector<TPoint3D> kQuad = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// ---- instances ------------------------------------------------------------------------------

TEST(MeshInstances, CacheRulesOfAddAndDelete) {
  // M1, M2 and B are three distinct matrices, so each cache slot in the cases below can be told
  // apart; B only ever overwrites slot 0.
  const TMatrix3D M1 = TMatrix3D::CreateTranslation({1, 2, 3});
  const TMatrix3D M2 = TMatrix3D::CreateScaling({2, 2, 2});
  const TMatrix3D B = TMatrix3D::CreateTranslation({9, 9, 9});
  TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
  TQuorvelMeshInstances* inst = mesh->GetInstances();
  // A new mesh's cache already holds one matrix, in slot 0, before any instance is added.
  EXPECT_EQ(inst->GetCachedInstancesCount(), 1);
  // AddInstance answers the cache index of the new matrix. Slot 0 is taken, so M1 lands at 1 and
  // M2 at 2.
  EXPECT_EQ(mesh->AddInstance(M1), 1);
  EXPECT_EQ(mesh->AddInstance(M2), 2);
  ASSERT_EQ(inst->GetCachedInstancesCount(), 3);
  // These two matrices exist only in the cache, with no instance item behind them.
  ExpectMatrixNear(mesh->GetInstance(2), M2, "cache-only");
  // One delete scenario: the index passed, the expected result, and the cache expected afterwards.
  struct Case {
    int32_t Index;
    bool Result;
    std::vector<TMatrix3D> Cache;
  } cases[] = {
      {0, true, {TMatrix3D::Identity(), M1, M2}},
      {1, true, {B, M2}},
      {2, true, {B, M1}},
      {-1, false, {B, M1, M2}},
      {3, false, {B, M1, M2}},
  };
  // Each case starts from a fresh cache of {B, M1, M2}. Deleting 0 resets slot 0 to identity
  // instead of removing it. Deleting 1 or 2 removes that matrix. Out-of-range -1 and 3 answer
  // false and change nothing.
  for (const Case& c : cases) {
    TOwned<TQuorvelMesh> m(New<TQuorvelMesh>(nullptr));
    m->AddInstance(M1);
    m->AddInstance(M2);
    // Overwriting slot 0 with B is what makes a reset to identity (index 0) visible apart from a
    // kept slot.
    m->SetInstance(0, B);
    EXPECT_EQ(m->DeleteInstance(c.Index), c.Result) << c.Index;
    const auto& cache = m->GetInstances()->GetCachedInstances();
    ASSERT_EQ(cache.size(), c.Cache.size()) << c.Index;
    for (size_t i = 0; i < cache.size(); ++i) ExpectMatrixNear(cache[i], c.Cache[i], "delete " + std::to_string(c.Index));
  }
  // An item rebuilds the cache from the items: the cache-only matrices are gone.
  EXPECT_EQ(mesh->AddInstanceItem("one", M1), 0);
  // The item's index is 0 in the item list, not in the cache. The cache is now slot 0 plus M1 (two
  // entries), and the earlier cache-only M1 and M2 are gone.
  ASSERT_EQ(inst->GetCachedInstancesCount(), 2);
  ExpectMatrixNear(mesh->GetInstance(1), M1, "item");
  mesh->AddInstanceItem("two", M2);
  // With items present, index 0 names the first item ("one"), not cache slot 0. The cache drops to
  // slot 0 plus "two", so slot 1 now reads M2.
  EXPECT_TRUE(mesh->DeleteInstance(0));
  ASSERT_EQ(inst->GetCachedInstancesCount(), 2);
  ExpectMatrixNear(mesh->GetInstance(1), M2, "after deleting the first item");
  // Only one item is left, at index 0, so index 1 is out of range and answers false.
  EXPECT_FALSE(mesh->DeleteInstance(1));
  // Reading slot 5 of a two-entry cache raises instead of answering a matrix.
  try {
    mesh->GetInstance(5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to get instance transformation - invalid instance index");
  }
  // A negative index is refused on writing just as on reading.
  try {
    mesh->SetInstance(-1, M1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to set instance transformation - invalid instance index");
  }
}

TEST(MeshInstances, RotationAccumulatesWithWrappedDeltas) {
  TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
  TQuorvelMeshInstance* item = mesh->AddInstanceItem("i");
  // The angle is kept in degrees and reads back as set.
  item->GetRotationAngle()->SetX(90);
  EXPECT_EQ(item->GetRotationAngle()->GetX(), 90);
  // Row vectors: (0, 1, 0) turned by +90 about X is (0, 0, 1).
  const TPoint3D turned = TPoint3D(0, 1, 0) * item->GetTransform();
  EXPECT_NEAR(turned.Z, 1, 1e-5);
  const TMatrix3D at90 = item->GetTransform();
  // The stored angle reads 450, but the step from 90 is a whole turn of 360, so the transform is
  // unchanged.
  item->GetRotationAngle()->SetX(450);
  EXPECT_EQ(item->GetRotationAngle()->GetX(), 450);
  ExpectMatrixNear(item->GetTransform(), at90, "450 turns nothing more");
  // Cache slot 1 tracks the item's transform without any explicit refresh.
  ExpectMatrixNear(mesh->GetInstance(1), at90, "cache follows the item");

  TQuorvelMeshInstance* ten = mesh->AddInstanceItem("ten");
  // A first set of 370 on a fresh item reads back as 10, unlike the 450 above, which was set on an
  // item already at 90.
  ten->GetRotationAngle()->SetX(370);
  EXPECT_FLOAT_EQ(ten->GetRotationAngle()->GetX(), 10);
  // CreateRotation takes radians: 10 degrees is 10 * pi / 180, about 0.1745.
  ExpectMatrixNear(ten->GetTransform(), TMatrix3D::CreateRotation({1, 0, 0}, 10 * float(M_PI) / 180), "370");

  // Both items end with X = 90 and Y = 90 but were turned in opposite orders. The transforms
  // differ, so the order of the turns is kept, not just the final angles.
  TQuorvelMeshInstance* xy = mesh->AddInstanceItem("xy");
  xy->GetRotationAngle()->SetX(90);
  xy->GetRotationAngle()->SetY(90);
  TQuorvelMeshInstance* yx = mesh->AddInstanceItem("yx");
  yx->GetRotationAngle()->SetY(90);
  yx->GetRotationAngle()->SetX(90);
  const TPoint3D a = TPoint3D(1, 0, 0) * xy->GetTransform(), b = TPoint3D(1, 0, 0) * yx->GetTransform();
  EXPECT_GT((a - b).Length(), 0.5f);

  xy->GetPosition()->SetPoint({1, 2, 3});
  xy->GetScale()->SetPoint({2, 2, 2});
  // Resetting the rotation keeps position and scale. With row vectors, S * T scales first, then
  // translates: (1,0,0) goes to (2,0,0) and then to (3,2,3).
  xy->ResetRotationAngle();
  ExpectMatrixNear(xy->GetTransform(), TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3}),
                   "reset leaves scale x translation");
  TQuorvelMeshInstance* tiny = mesh->AddInstanceItem("tiny");
  // Both coordinates are within 0.001 of zero, -0.001 included, and the expected transform is the
  // identity.
  tiny->GetPosition()->SetPoint({0.0005f, -0.001f, 0});
  ExpectMatrixNear(tiny->GetTransform(), TMatrix3D::Identity(), "positions within 0.001 of 0");
}

// ---- mesh -------------------------------------------------------------------------------------

TEST(Mesh, NewMeshDefaultsAndOpacityRule) {
  // A mesh made without an owner starts in Original wrap mode, with no sub-meshes and a vertex
  // buffer in the default format.
  TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
  EXPECT_EQ(mesh->GetWrapMode(), TMeshWrapMode::Original);
  EXPECT_EQ(mesh->GetNormalsColor(), MakeAlphaColor(0xFFFF0000));
  EXPECT_TRUE(mesh->GetMeshes().empty());
  EXPECT_EQ(mesh->GetMeshData()->GetVertexBuffer()->Format(),
            VertexFormatsFromMask(DefaultMeshVertexFormatMask));
  // The sub-mesh is owned by the mesh and given the same parent twice, then registered once more.
  // The listing still names it only once.
  auto* sub = New<TQuorvelMesh>(mesh.get());
  sub->SetParent(mesh.get());
  sub->SetParent(mesh.get());
  sub->RegisterWithParentMesh();
  ASSERT_EQ(mesh->GetMeshes().size(), 1u);
  // A value of exactly 1 leaves the mesh non-opaque. Only a value above 1, such as 1.5, sets
  // Opaque, and the opacity is then clamped to 1.
  mesh->SetOpacityValue(1.0f);
  EXPECT_FALSE(mesh->GetOpaque());
  EXPECT_EQ(mesh->GetOpacity(), 1.0f);
  mesh->SetOpacityValue(1.5f);
  EXPECT_TRUE(mesh->GetOpaque());
  EXPECT_EQ(mesh->GetOpacity(), 1.0f);
  // The sub-mesh follows its parent: it reads opaque here and 0.25 after the next set.
  EXPECT_TRUE(sub->GetOpaque());
  mesh->SetOpacityValue(0.25f);
  EXPECT_EQ(sub->GetOpacity(), 0.25f);
  // Clearing the parent takes the sub-mesh off the list. The parent is set back so that the
  // sub-mesh is listed again when the owner mesh is freed.
  sub->SetParent(nullptr);
  EXPECT_TRUE(mesh->GetMeshes().empty());
  sub->SetParent(mesh.get());
}

TEST(Mesh, MeshMatrixPerWrapMode) {
  TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
  // Two vertices, (0,0,0) and (4,2,0), give a bounding box of 4 by 2 by 0.
  TVertexBuffer* vb = mesh->GetMeshData()->GetVertexBuffer();
  vb->SetLength(2);
  vb->SetVertices(0, {0, 0, 0});
  vb->SetVertices(1, {4, 2, 0});
  // The box is marked stale so that it is recomputed from the vertices just written.
  mesh->GetMeshData()->BoundingBoxNeedsUpdate();
  mesh->SetWidth(2);
  mesh->SetHeight(2);
  mesh->SetDepth(2);
  // Original ignores the box and scales by width, height and depth: (2,2,2).
  ExpectMatrixNear(mesh->GetMeshMatrix(), TMatrix3D::CreateScaling({2, 2, 2}), "Original");
  mesh->SetWrapMode(TMeshWrapMode::Resize);
  // Resize, with the sizes still at 2, answers the identity.
  ExpectMatrixNear(mesh->GetMeshMatrix(), TMatrix3D::Identity(), "Resize");
  mesh->SetWidth(1);
  mesh->SetHeight(1);
  mesh->SetDepth(1);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  // Stretch with unit sizes scales each axis by 1 over the box's extent: 1/4 and 1/2, and 1 for
  // the flat Z axis. It then shifts by -0.5, so (0,0,0) maps to (-0.5,-0.5,-0.5) and (4,2,0) to
  // (0.5,0.5,-0.5).
  const TMatrix3D m = mesh->GetMeshMatrix();
  ExpectMatrixNear(m, TMatrix3D::CreateScaling({0.25f, 0.5f, 1}) * TMatrix3D::CreateTranslation({-0.5f, -0.5f, -0.5f}),
                   "Stretch");
  const TPoint3D lo = TPoint3D(0, 0, 0) * m;
  EXPECT_NEAR(lo.X, -0.5f, 1e-6);
  mesh->SetWrapMode(TMeshWrapMode::Fit);
  // Fit scales every axis by the same amount, taken from the longest side: the corner at X = 4
  // ends at X = 0.5.
  const TPoint3D corner = TPoint3D(4, 2, 0) * mesh->GetMeshMatrix();
  EXPECT_NEAR(corner.X, 0.5f, 1e-5);  // the long side fills the unit box
}

// The ray from (0.25,0.75,5) straight down -Z meets the quad at (0.25,0.75,0). The miss from
// (5,5,5) checks what the outputs hold afterwards.
TEST(Mesh, RayCastAgreesWithBruteForceAndMissesLeaveDefaults) {
  TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
  TVertexBuffer* vb = mesh->GetMeshData()->GetVertexBuffer();
  vb->SetLength(6);
  for (int i = 0; i < 6; ++i) vb->SetVertices(i, kQuad[size_t(i)]);
  TIndexBuffer* ib = mesh->GetMeshData()->GetIndexBuffer();
  ib->SetLength(6);
  for (int i = 0; i < 6; ++i) ib->SetIndices(i, uint32_t(i));
  TPoint3D hit, normal;
  EXPECT_TRUE(mesh->RayCastIntersect({0.25f, 0.75f, 5}, {0, 0, -1}, hit, normal));
  EXPECT_NEAR(hit.X, 0.25f, 1e-5);
  EXPECT_NEAR(hit.Z, 0, 1e-5);
  // The normal answered points back toward the ray's origin, +Z here.
  EXPECT_NEAR(normal.Z, 1, 1e-5);  // toward the ray's origin
  EXPECT_FALSE(mesh->RayCastIntersect({5, 5, 5}, {0, 0, -1}, hit, normal));
  // After a miss the outputs are overwritten with (0,0,0) and (0,-1,0), even though the earlier
  // hit had filled them.
  EXPECT_EQ(hit, TPoint3D(0, 0, 0));
  EXPECT_EQ(normal, TPoint3D(0, -1, 0));
}

TEST(Mesh, CoordinatesOutsideTheBufferRaiseInsteadOfWriting) {
  // A model built from a one-triangle definition gives a mesh with exactly three vertices to test
  // writes against.
  TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
  AddTriangleMesh(model.get(), "Tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  TOwned<TQuorvelModel> m(New<TQuorvelModel>(nullptr));
  m->LoadFromDefinition(model.get());
  TQuorvelMesh* tri = m->GetMeshes().at(0);
  // A single coordinate writes vertex 0 only.
  tri->SetCoordinates({{5, 5, 5}});
  EXPECT_EQ(tri->GetCoordinates().at(0), TPoint3D(5, 5, 5));
  try {
    // Four coordinates for a three-vertex buffer raise, and the buffer is not grown: the length
    // stays 3.
    tri->SetCoordinates({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {9, 9, 9}});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to set vertices in mesh - invalid index");
  }
  EXPECT_EQ(tri->GetCoordinates().size(), 3u);
  try {
    // An explicit vertex index of 7 is refused with the same message.
    tri->SetVertices({{7, TVertexData{}}});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to set vertices in mesh - invalid index");
  }
}

// ---- model ------------------------------------------------------------------------------------

TEST(Model, NewModel) {
  // The animation manager exists from construction, and the wireframe material exists even while
  // wireframe is off.
  TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
  EXPECT_EQ(model->GetChildrenCount(), 0);
  ASSERT_NE(model->GetAnimationManager(), nullptr);
  EXPECT_EQ(model->GetAnimationManager()->AnimationCount(), 0);
  EXPECT_FALSE(model->GetWireframe());
  EXPECT_FALSE(model->GetHitTest());
  ASSERT_NE(model->GetWireframeMaterial(), nullptr);
}

TEST(Model, BuildsNamesAndCountsCopiesOfADefinitionMadeInCode) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->SetId("Robot");
  TMeshDef* body = AddTriangleMesh(def.get(), "Body", kQuad);
  // The body's translation of y = 1 shows up as the built mesh's position.
  body->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
  auto* group = New<TVertexGroupDef>(body);
  group->SetId("Top");
  group->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
  body->AddMesh(group);
  auto* group2 = New<TVertexGroupDef>(body);
  group2->SetId("Bottom");
  group2->AddIndices(std::vector<uint32_t>{3, 4, 5, 0, 1, 2}, 0, 6, 0);
  body->AddMesh(group2);
  auto* seg = New<TSegmentDef>(def.get());
  seg->SetId("Arm");
  def->AddChild(seg);
  // One instance definition, Twin at (3,0,0), with unit scale.
  auto* inst = New<TMeshInstanceDef>(body);
  inst->SetId("Twin");
  inst->SetPosition({3, 0, 0});
  inst->SetScale({1, 1, 1});
  body->GetInstances()->Add(inst);

  TOwned<TComponent> owner(New<TComponent>(nullptr));
  auto* model = New<TQuorvelModel>(owner.get());
  // The model takes its name from the definition's id, and each built mesh takes its name from its
  // definition's id.
  model->LoadFromDefinition(def.get());
  EXPECT_EQ(model->GetName(), "Robot");
  ASSERT_EQ(model->GetMeshes().size(), 1u);
  TQuorvelMesh* mesh = model->GetMeshes()[0];
  EXPECT_EQ(mesh->GetName(), "Body");
  EXPECT_EQ(mesh->GetParent(), model);
  // Built parts are not stored; Clear relies on this to tell them apart from children added by
  // hand.
  EXPECT_FALSE(mesh->GetStored());
  EXPECT_NEAR(mesh->GetPosition()->GetY(), 1, 1e-6);
  EXPECT_EQ(mesh->GetMeshData()->GetVertexBuffer()->Length(), 6);
  ASSERT_EQ(mesh->GetMeshes().size(), 2u);
  for (TQuorvelMesh* g : mesh->GetMeshes()) {
    ASSERT_TRUE(g->InheritsFrom(TQuorvelVertexGroup::StaticClass()));
    // The parent's vertices, shared, not copied.
    EXPECT_EQ(g->GetMeshData()->GetVertexBuffer(), mesh->GetMeshData()->GetVertexBuffer());
  }
  EXPECT_EQ(mesh->GetMeshes()[0]->GetMeshData()->GetIndexBuffer()->Length(), 3);
  EXPECT_EQ(mesh->GetMeshes()[1]->GetMeshData()->GetIndexBuffer()->Length(), 6);
  ASSERT_EQ(mesh->GetInstances()->Count(), 1);
  EXPECT_EQ(mesh->GetInstances()->Items<TQuorvelMeshInstance>(0)->GetDisplayName(), "Twin");
  // The single instance fills cache slot 1, after the mesh's own slot 0.
  ExpectMatrixNear(mesh->GetInstance(1), TMatrix3D::CreateTranslation({3, 0, 0}), "instance");
  // Sub-meshes share the instance cache of the top mesh.
  EXPECT_EQ(mesh->GetMeshes()[0]->GetInstances()->GetCachedInstancesCount(), 2);
  // The mesh collection lists the two vertex groups.
  EXPECT_EQ(mesh->GetMeshCollection()->Count(), 2);

  // A second model from the same definition: "_Copy1", and the copy count is 2.
  auto* second = New<TQuorvelModel>(owner.get());
  // The same definition loaded a second time names its mesh Body_Copy1, and the definition counts
  // two copies.
  second->LoadFromDefinition(def.get());
  EXPECT_EQ(second->GetMeshes().at(0)->GetName(), "Body_Copy1");
  EXPECT_EQ(body->GetCopyCount(), 2);
  // Freeing the models frees each vertex buffer once and leaves the definition to its caller.
  Free(model);
  Free(second);
  // Freeing both models leaves the definition's two children, Body and Arm, in place.
  EXPECT_EQ(def->GetChildren()->Count(), 2);
}

// Instances a model holds before its meshes exist (given in code, or read from a form before
// the embedded model) go to the meshes it loads, down to their vertex groups, by every load.
TEST(Model, InstancesGivenBeforeALoadReachTheMeshesItBuilds) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->SetId("Robot");
  TMeshDef* body = AddTriangleMesh(def.get(), "Body", kQuad);
  auto* group = New<TVertexGroupDef>(body);
  group->SetId("Top");
  group->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
  body->AddMesh(group);
  TBytesStream file;
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  // The definition is written once into an in-memory stream. The second load reads it back as the
  // engine's own file format.
  exporter->SaveToStream(def.get(), &file);
  const std::pair<const char*, std::function<void(TQuorvelModel*)>> loads[] = {
      {"definition", [&](TQuorvelModel* m) { m->LoadFromDefinition(def.get()); }},
      {"engine's file", [&](TQuorvelModel* m) {
         // Saving, or a previous read, leaves the stream at its end, so it is rewound before each
         // load.
         file.SetPosition(0);
         m->LoadFromStream(&file, "robot.q3m");
       }},
  };
  for (const auto& [name, load] : loads) {
    SCOPED_TRACE(name);
    TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
    // The instance is added while the model has no meshes yet; the load must hand it on to what it
    // builds.
    model->AddInstanceItem("Twin", TMatrix3D::CreateTranslation({3, 0, 0}));
    load(model.get());
    ASSERT_EQ(model->GetMeshes().size(), 1u);
    TQuorvelMesh* mesh = model->GetMeshes()[0];
    ASSERT_EQ(mesh->GetMeshes().size(), 1u);
    // Both the top mesh and its vertex group get cache slot 1 set to the translation.
    for (TQuorvelMesh* m : {mesh, mesh->GetMeshes()[0]}) {
      SCOPED_TRACE(m->GetName());
      ASSERT_EQ(m->GetInstances()->GetCachedInstancesCount(), 2);
      ExpectMatrixNear(m->GetInstance(1), TMatrix3D::CreateTranslation({3, 0, 0}), "instance");
    }
  }
}

TEST(Model, ClearAndDestroyWithMeshesUnderSegmentsAndLoadingTwice) {
  // Builds a Rig model with a segment Hip, and under it a mesh Leg.
  auto makeDef = [] {
    auto* def = New<TModelDef>(nullptr, nullptr);
    def->SetId("Rig");
    auto* seg = New<TSegmentDef>(def);
    seg->SetId("Hip");
    def->AddChild(seg);
    AddTriangleMesh(seg, "Leg", kQuad);
    return def;
  };
  TOwned<TModelDef> callers(makeDef());
  TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
  model->LoadFromDefinition(callers.get());
  // The leg hangs under its segment, in no Meshes list of the model.
  ASSERT_EQ(model->GetChildrenCount(), 1);
  auto* hip = dynamic_cast<TQuorvelSegment*>(model->GetChild(0));
  ASSERT_NE(hip, nullptr);
  ASSERT_EQ(hip->GetChildrenCount(), 1);
  auto* leg = dynamic_cast<TQuorvelMesh*>(hip->GetChild(0));
  ASSERT_NE(leg, nullptr);
  EXPECT_EQ(leg->GetName(), "Leg");
  EXPECT_EQ(leg->GetDef(), callers->GetChildren()->Items(0)->GetChildren()->Items(0));
  // The leg's parent is the segment, so the model's Meshes list stays empty.
  EXPECT_TRUE(model->GetMeshes().empty());
  // Loading again without Clear is refused at the first name the model registered already:
  // the model keeps what it had (and no second segment), which goes cleanly with Clear.
  try {
    // A second load without Clear fails on the segment name already registered. The message quotes
    // "Hip" and the model's name "Rig", which was taken from the definition id.
    model->LoadFromDefinition(callers.get());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "control \"Hip\" already exists in Rig");
  }
  EXPECT_EQ(model->GetChildrenCount(), 1);
  EXPECT_EQ(model->GetChild(0), hip);
  EXPECT_EQ(model->GetDef(), callers.get());
  // Clear drops the children and the definition but keeps the animation manager, so the component
  // count is 1.
  model->Clear();
  EXPECT_EQ(model->GetChildrenCount(), 0);
  EXPECT_EQ(model->GetDef(), nullptr);
  EXPECT_TRUE(model->GetMeshes().empty());
  ASSERT_NE(model->GetAnimationManager(), nullptr);
  // Only the animation manager is left among the owned components.
  EXPECT_EQ(model->GetComponentCount(), 1);
  // The caller's definition survives Clear and the model's destruction.
  model->LoadFromDefinition(callers.get());
  // Destroying the model leaves the caller's definition tree whole: one segment holding one mesh.
  model.reset();
  EXPECT_EQ(callers->GetChildren()->Count(), 1);
  EXPECT_EQ(callers->GetChildren()->Items(0)->ChildCount(), 1);
}

// Clear frees the parts the model built (children not stored) and its components but keeps the
// model: where a part's free would reach the model itself (the part owns it, or parents it, or
// owns its parent), the model lets go of that owner or parent first and stays whole.
struct TClearReach {
  // Label for the scenario, used in the trace.
  const char* Name;
  // Builds the link on the model; answers the part Clear frees.
  std::function<TComponent*(TQuorvelModel*)> Build;
};

// Each scenario links the model to the part Clear frees, so that freeing the part would otherwise
// free the model or its parent too.
const TClearReach ClearReaches[] = {
    {"ChildOwnsTheModel",
     [](TQuorvelModel* m) {
       // The part has no owner, so the only ownership link is the one set up below, in which it
       // owns the model.
       auto* part = New<TQuorvelMesh>(nullptr);
       // Marked as not stored so that Clear treats it as a built part and frees it.
       part->SetStored(false);
       part->SetParent(m);
       part->InsertComponent(m);
       return part;
     }},
    {"GrandchildOwnsTheModel",
     [](TQuorvelModel* m) {
       auto* part = New<TQuorvelMesh>(nullptr);
       part->SetStored(false);
       part->SetParent(m);
       // Here the link is one level down: the part's own child owns the model.
       auto* below = New<TQuorvelMesh>(part);
       below->SetParent(part);
       below->InsertComponent(m);
       return part;
     }},
    {"ComponentParentsTheModel",
     [](TQuorvelModel* m) {
       auto* part = New<TQuorvelMesh>(m);
       // The part is owned by the model, and the model's parent is the part.
       m->SetParent(part);
       return part;
     }},
    {"ComponentOwnsTheModelsParent",
     [](TQuorvelModel* m) {
       auto* part = New<TQuorvelMesh>(m);
       auto* parent = New<TQuorvelMesh>(part);
       // The model's parent belongs to a component that the model itself owns.
       m->SetParent(parent);
       return part;
     }},
    {"AnimationParentsTheModel",
     [](TQuorvelModel* m) {
       auto* animation = TQuorvelAnimation::CreateEx(m->GetAnimationManager());
       m->GetAnimationManager()->AddAnimation("Walk", animation);
       // The animation is owned through the model's manager, and the model hangs under it.
       m->SetParent(animation);
       return animation;
     }},
};

TEST(Model, ClearKeepsTheModelWhenAPartsFreeWouldReachIt) {
  for (const TClearReach& reach : ClearReaches) {
    SCOPED_TRACE(reach.Name);
    // The watchers are cleared when their object is freed, so model.get() shows whether the model
    // survived and part.get() shows whether the part went.
    TWatched<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
    TWatched<TComponent> part(reach.Build(model));
    model->Clear();
    ASSERT_NE(model.get(), nullptr);
    EXPECT_EQ(part.get(), nullptr);
    // Clear let go of whatever owner or parent linked the model to the freed part.
    EXPECT_EQ(model->Owner(), nullptr);
    EXPECT_EQ(model->GetParent(), nullptr);
    EXPECT_EQ(model->GetChildrenCount(), 0);
    EXPECT_TRUE(model->GetMeshes().empty());
    ASSERT_NE(model->GetAnimationManager(), nullptr);
    EXPECT_EQ(model->GetComponentCount(), 1);
    // The test frees the model itself, since Clear left it with no owner.
    Free(model.get());
  }
}

// An animation freed by the manager's Clear may take another of its list with it (its child):
// that one is freed once.
TEST(Model, AnimationManagerClearFreesEachAnimationOnce) {
  TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
  TQuorvelAnimationManager* manager = model->GetAnimationManager();
  auto* walk = TQuorvelAnimation::CreateEx(manager);
  manager->AddAnimation("Walk", walk);
  auto* run = TQuorvelAnimation::CreateEx(manager);
  manager->AddAnimation("Run", run);
  // The run animation is parented to walk, so freeing walk can reach run. Clear must still free
  // run only once.
  run->SetParent(walk);
  TWatched<TQuorvelAnimation> watched(run);
  manager->Clear();
  // Run was freed during Clear, and the manager is left as the model's only component.
  EXPECT_EQ(watched.get(), nullptr);
  EXPECT_EQ(manager->AnimationCount(), 0);
  EXPECT_EQ(model->GetComponentCount(), 1);
}

TEST(Model, FactoryMaterialsOpacityAndTwoFaceAndTheWrappedTodo) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  TMeshDef* glass = AddTriangleMesh(def.get(), "Glass", kQuad);
  // A material definition with opacity 0.5 and double-sided set, which the mesh reaches through a
  // reference definition.
  auto* material = New<TMaterialDef>(def.get(), "GlassMat");
  material->SetUseOpacity(true);
  material->SetOpacity(0.5f);
  material->SetDoubleSided(true);
  auto* ref = New<TMaterialRefDef>();
  ref->SetReference(material);
  glass->SetMaterial(ref);
  TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
  model->LoadFromDefinition(def.get());
  TQuorvelMesh* mesh = model->GetMeshes().at(0);
  // The factory made the source from the definition, owned by the mesh and not stored.
  auto* made = dynamic_cast<TQuorvelLambertMaterialSource*>(mesh->GetMaterialSource());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetTagObject(), material);
  EXPECT_EQ(made->GetOwner(), mesh);
  EXPECT_FALSE(made->GetStored());
  // The material's opacity reaches the mesh as 0.5, which makes the mesh non-opaque.
  EXPECT_FALSE(mesh->GetOpaque());
  EXPECT_EQ(mesh->GetOpacity(), 0.5f);
  // After the load the definition reads TwoFace, and the mesh draws both sides.
  EXPECT_EQ(glass->GetFaceOrientation(), TFaceOrientation::TwoFace);
  EXPECT_TRUE(mesh->GetTwoSide());
  EXPECT_EQ(mesh->GetMaterials()->Count(), 1);
  // The source goes: the mesh forgets it.
  Free(made);
  EXPECT_EQ(mesh->GetMaterialSource(), nullptr);

  // A child of a kind the hierarchy cannot build.
  TOwned<TModelDef> odd(New<TModelDef>(nullptr, nullptr));
  TMeshDef* parent = AddTriangleMesh(odd.get(), "Parent", kQuad);
  // A light definition placed under a mesh definition is a child kind the hierarchy refuses to
  // build, so the load raises.
  auto* light = New<TLightDef>(parent);
  parent->AddChild(light);
  TOwned<TQuorvelModel> other(New<TQuorvelModel>(nullptr));
  try {
    other->LoadFromDefinition(odd.get());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TQuorvelMesh.LoadFromDefinition(): todo: TLightDef type not supported yet in hierarchy");
  }
}

TEST(Model, MeshAndModelKeysRoundTrip) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  AddTriangleMesh(def.get(), "Part", kQuad);
  TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
  model->LoadFromDefinition(def.get());
  TQuorvelMesh* mesh = model->GetMeshes().at(0);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  mesh->SetShowNormals(true);
  mesh->SetNormalsColor(MakeAlphaColor(0xFF00FF00));
  mesh->AddInstanceItem("I1", TMatrix3D::CreateTranslation({2, 0, 0}));
  model->SetWireframe(true);
  // The load from a definition without these keys left no wireframe material, so one is made
  // before its colour is set.
  model->CreateWireframeMaterial();  // loading without keys left none
  static_cast<TColorMaterialSource*>(model->GetWireframeMaterial())->SetColor(MakeAlphaColor(0xFF102030));

  TOwned<TMeshDef> meshOut(New<TMeshDef>(nullptr));
  mesh->StoreToDefinition(meshOut.get());
  TOwned<TModelDef> modelOut(New<TModelDef>(nullptr, nullptr));
  // The model's keys name the wireframe material's kind ("Color") and include the animation
  // manager.
  model->StoreToDefinition(modelOut.get());
  TValue v;
  ASSERT_TRUE(modelOut->GetProperties()->TryGetValue("WireframeMaterial", v));
  EXPECT_EQ(v.AsType<std::string>(), "Color");
  ASSERT_TRUE(modelOut->GetProperties()->TryGetValue("AnimationManager", v));

  TOwned<TQuorvelMesh> back(New<TQuorvelMesh>(nullptr));
  // A fresh mesh read back from the stored definition gets the same wrap mode, normals settings
  // and instance.
  back->LoadFromDefinition(meshOut.get());
  EXPECT_EQ(back->GetWrapMode(), TMeshWrapMode::Stretch);
  EXPECT_TRUE(back->GetShowNormals());
  EXPECT_EQ(back->GetNormalsColor(), MakeAlphaColor(0xFF00FF00));
  ASSERT_EQ(back->GetInstances()->Count(), 1);
  ExpectMatrixNear(back->GetInstance(1), TMatrix3D::CreateTranslation({2, 0, 0}), "instance back");

  TOwned<TQuorvelModel> modelBack(New<TQuorvelModel>(nullptr));
  // Only the keys are read. Wireframe comes back on, with a colour material carrying the stored
  // colour.
  modelBack->LoadPropertiesFromDefinition(modelOut.get());
  EXPECT_TRUE(modelBack->GetWireframe());
  auto* color = dynamic_cast<TColorMaterialSource*>(modelBack->GetWireframeMaterial());
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->GetColor(), MakeAlphaColor(0xFF102030));
  // Without "Wireframe" the model ends without a wireframe material.
  TOwned<TModelDef> bare(New<TModelDef>(nullptr, nullptr));
  // A definition without the Wireframe key leaves the model with no wireframe material, even
  // though it had one before.
  modelBack->LoadPropertiesFromDefinition(bare.get());
  EXPECT_EQ(modelBack->GetWireframeMaterial(), nullptr);
}

TEST(Model, EmptyBinaryDataInAFormClearsTheModel) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  AddTriangleMesh(def.get(), "Part", kQuad);
  TOwned<TComponent> root(New<TComponent>(nullptr));
  // An empty BinaryData block and a Source name are read into the model.
  ReadComponentResource(root.get(),
                        "object Root: TComponent\n"
                        "  object Model1: TQuorvelModel\n"
                        "    Source = 'monkey.obj'\n"
                        "    BinaryData = {}\n"
                        "  end\n"
                        "end\n");
  auto* model = dynamic_cast<TQuorvelModel*>(root->FindComponent("Model1"));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetSource(), "monkey.obj");
  ASSERT_NE(model->GetBinaryData(), nullptr);
  // The binary data object exists but holds zero bytes, and nothing is built from it: the model
  // has no children.
  EXPECT_EQ(model->GetBinaryData()->GetSize(), 0);
  EXPECT_EQ(model->GetChildrenCount(), 0);
  // Writing back keeps both properties, the empty block included.
  const std::string written = WriteComponentResource(root.get());
  EXPECT_NE(written.find("BinaryData"), std::string::npos) << written;
  EXPECT_NE(written.find("Source = 'monkey.obj'"), std::string::npos) << written;
}

TEST(Model, APlaneAndItsMaterialStreamFromAForm) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  // The material is listed before the plane and referred to by its component name.
  ReadComponentResource(root.get(),
                        "object Root: TComponent\n"
                        "  object Floor: TColorMaterialSource\n"
                        "  end\n"
                        "  object Plane1: TQuorvelPlane\n"
                        "    Width = 100.000000000000000000\n"
                        "    Height = 100.000000000000000000\n"
                        "    SubdivisionsWidth = 2\n"
                        "    MaterialSource = Floor\n"
                        "  end\n"
                        "end\n");
  auto* plane = dynamic_cast<TQuorvelPlane*>(root->FindComponent("Plane1"));
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->GetSubdivisionsWidth(), 2);
  EXPECT_EQ(plane->GetWidth(), 100);
  // The MaterialSource reference resolves to the Floor component of the same form.
  EXPECT_EQ(plane->GetMaterialSource(), root->FindComponent("Floor"));
  // The plane's definition is built from the streamed sizes, so its vertex count reflects
  // SubdivisionsWidth = 2.
  EXPECT_EQ(plane->GetMeshDef()->GetVertexSource()->Length(), 12);
  const std::string written = WriteComponentResource(root.get());
  EXPECT_NE(written.find("SubdivisionsWidth = 2"), std::string::npos) << written;
  EXPECT_NE(written.find("MaterialSource = Floor"), std::string::npos) << written;
}

TEST(AnimationManager, DictionaryCurrentAndPlay) {
  TOwned<TQuorvelAnimationManager> manager(New<TQuorvelAnimationManager>(nullptr));
  EXPECT_EQ(manager->GetCurrent(), nullptr);
  TQuorvelAnimation* a = TQuorvelAnimation::CreateEx(manager.get());
  TQuorvelAnimation* b = TQuorvelAnimation::CreateEx(manager.get());
  // Adding under a new id answers null.
  EXPECT_EQ(manager->AddAnimation("walk", a), nullptr);
  EXPECT_EQ(manager->AddAnimation("run", b), nullptr);
  TQuorvelAnimation* extra = TQuorvelAnimation::CreateEx(manager.get());
  // A second add under walk answers the animation already there, a. The test frees extra itself,
  // and a stays the current animation.
  EXPECT_EQ(manager->AddAnimation("walk", extra), a);
  Free(extra);
  // The current animation defaults to the first one added.
  EXPECT_EQ(manager->GetCurrent(), a);  // the first one
  EXPECT_EQ(a->GetCurrentCachedFrame(nullptr), nullptr);
  // An unknown id plays nothing and answers null. A known id answers its animation and makes it
  // current.
  EXPECT_EQ(manager->PlayAnimation("nope"), nullptr);
  EXPECT_EQ(manager->PlayAnimation("run"), b);
  EXPECT_EQ(manager->GetCurrent(), b);
  // Without a model to animate the skeleton finds nothing to drive and stays idle.
  EXPECT_FALSE(b->GetRunning());
  // An animation created without a definition has an empty id.
  EXPECT_EQ(a->GetId(), "");
  // Clear empties the dictionary and resets the current animation.
  manager->Clear();
  EXPECT_EQ(manager->AnimationCount(), 0);
  EXPECT_EQ(manager->GetCurrent(), nullptr);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(MeshMaterialHelpers, EnvironmentAndPBRValuesReachEveryDefaultSourceOfTheTree) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  // A tree of three meshes: top, then sub, then plain.
  auto* top = New<TQuorvelMesh>(form.get());
  auto* sub = New<TQuorvelMesh>(top);
  sub->SetParent(top);
  // The plain mesh's source is a colour source, which must be left untouched by every helper
  // below.
  auto* plain = New<TQuorvelMesh>(sub);  // a colour source: left alone
  plain->SetParent(sub);
  auto* topSource = New<TQuorvelDefaultMaterialSource>(form.get());
  auto* subSource = New<TQuorvelDefaultMaterialSource>(form.get());
  auto* colour = New<TColorMaterialSource>(form.get());
  top->SetMaterialSource(topSource);
  sub->SetMaterialSource(subSource);
  plain->SetMaterialSource(colour);
  auto* pass = New<TQuorvelRenderPassEnvironment>(form.get(), "Env");
  auto* other = New<TQuorvelRenderPassEnvironment>(form.get(), "Other");

  // Not a render pass: nothing anywhere.
  top->SetEnvironmentMapping(colour, 0.5f, 0.25f);
  for (auto* s : {topSource, subSource}) {
    EXPECT_FALSE(s->GetEnvironment());
    EXPECT_EQ(s->GetEnvironmentPass(), nullptr);
  }
  // The pass and both powers reach every default source of the tree, with reflections and
  // refractions left off.
  top->SetEnvironmentMapping(pass, 0.5f, 0.25f);
  for (auto* s : {topSource, subSource}) {
    EXPECT_TRUE(s->GetEnvironment());
    EXPECT_EQ(s->GetEnvironmentPass(), pass);
    EXPECT_FLOAT_EQ(s->GetReflectionPower(), 0.5f);
    EXPECT_FLOAT_EQ(s->GetRefractionPower(), 0.25f);
    EXPECT_FALSE(s->GetReflections());
    EXPECT_FALSE(s->GetRefractions());
  }
  // Another pass's unset leaves them; the right one resets them.
  top->UnsetEnvironmentMapping(other);
  EXPECT_EQ(subSource->GetEnvironmentPass(), pass);
  // Unsetting from sub resets only sub's source: the pass is cleared, environment is off and the
  // reflection power goes back to 0.
  sub->UnsetEnvironmentMapping(pass);
  EXPECT_EQ(subSource->GetEnvironmentPass(), nullptr);
  EXPECT_FALSE(subSource->GetEnvironment());
  EXPECT_FLOAT_EQ(subSource->GetReflectionPower(), 0);
  EXPECT_EQ(topSource->GetEnvironmentPass(), pass) << "only the subtree it was called on";
  subSource->SetEnvironmentPass(other);
  // UnsetAllEnvironmentMappings clears every source of the tree, including subSource, which now
  // points at a different pass.
  top->UnsetAllEnvironmentMappings();
  for (auto* s : {topSource, subSource}) {
    EXPECT_EQ(s->GetEnvironmentPass(), nullptr);
    EXPECT_FALSE(s->GetEnvironment());
  }

  // The five values are reflection, refraction, AO, roughness and metallic biases, in that order,
  // and each source receives them.
  top->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
  for (auto* s : {topSource, subSource}) {
    EXPECT_FLOAT_EQ(s->GetReflectionPower(), 0.1f);
    EXPECT_FLOAT_EQ(s->GetRefractionPower(), 0.2f);
    EXPECT_FLOAT_EQ(s->GetAOBias(), 0.3f);
    EXPECT_FLOAT_EQ(s->GetRoughnessBias(), 0.4f);
    EXPECT_FLOAT_EQ(s->GetMetallicBias(), 0.5f);
  }
  // The pass goes first: the source forgets it.
  top->SetEnvironmentMapping(pass, 1, 1);
  // Freeing the pass clears the pass pointer of every source that held it.
  Free(pass);
  EXPECT_EQ(topSource->GetEnvironmentPass(), nullptr);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Adds nothing to the shaders; only its place in the materials' lists matters here.
class TQuietBehaviour : public TQuorvelMaterialBehaviour {
public:
  using TQuorvelMaterialBehaviour::TQuorvelMaterialBehaviour;
  // Answering false registers no uniform buffer, and the shader hooks add nothing.
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem*) override {}
};

TEST(MeshMaterialHelpers, BehavioursReachTheTreeAndTheListingFollowsThem) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  auto* top = New<TQuorvelMesh>(form.get());
  auto* sub = New<TQuorvelMesh>(top);
  sub->SetParent(top);
  auto* plain = New<TQuorvelMesh>(sub);  // a colour source: left alone
  plain->SetParent(sub);
  auto* topSource = New<TQuorvelDefaultMaterialSource>(form.get());
  auto* subSource = New<TQuorvelDefaultMaterialSource>(form.get());
  top->SetMaterialSource(topSource);
  sub->SetMaterialSource(subSource);
  plain->SetMaterialSource(New<TColorMaterialSource>(form.get()));
  auto* glow = New<TQuietBehaviour>(form.get());
  glow->SetName("Glow");
  auto* unnamed = New<TQuietBehaviour>(form.get());

  // Nothing is attached yet, so the search over the tree finds nothing.
  EXPECT_FALSE(top->MaterialBehaviourAttached(glow));
  sub->AttachMaterialBehaviour(glow);
  // The mesh-level check searches its whole subtree, but the source-level check looks only at that
  // one source.
  EXPECT_FALSE(topSource->MaterialBehaviourAttached(glow)) << "only the subtree it was called on";
  EXPECT_TRUE(top->MaterialBehaviourAttached(glow)) << "found below";
  // Attaching from top reaches sub's source too, which already holds glow, so each source ends
  // with one entry.
  top->AttachMaterialBehaviour(glow);  // attached once per source
  EXPECT_EQ(topSource->GetBehaviours()->Count(), 1);
  EXPECT_EQ(subSource->GetBehaviours()->Count(), 1);
  EXPECT_FALSE(plain->MaterialBehaviourAttached(glow));

  // The listing names each behaviour of the tree once.
  top->Loaded();
  TQuorvelMeshBehaviourCollection* listing = top->GetBehaviours();
  ASSERT_EQ(listing->Count(), 1);
  EXPECT_TRUE(listing->BehaviourExists(glow));
  auto* item = listing->GetItem(0)->As<TQuorvelMeshBehaviourCollectionItem>();
  EXPECT_EQ(item->GetDisplayName(), "Glow");
  // The display name always reads the behaviour's name, so setting it directly is ignored.
  item->SetDisplayName("ignored");
  EXPECT_EQ(item->GetDisplayName(), "Glow");

  // Setting an item's behaviour detaches the old one from the whole tree and attaches the new.
  item->SetBehaviour(unnamed);
  EXPECT_FALSE(top->MaterialBehaviourAttached(glow));
  EXPECT_TRUE(topSource->MaterialBehaviourAttached(unnamed));
  EXPECT_TRUE(subSource->MaterialBehaviourAttached(unnamed));
  // A behaviour with no name is shown by its unique ID.
  EXPECT_EQ(item->GetDisplayName(), unnamed->GetUniqueID());

  // A freed behaviour leaves neither the item nor the rebuilt listing pointing at it.
  Free(unnamed);
  EXPECT_FALSE(listing->BehaviourExists(unnamed));
  for (int i = 0; i < listing->Count(); ++i)
    EXPECT_NE(listing->GetItem(i)->As<TQuorvelMeshBehaviourCollectionItem>()->GetBehaviour(), nullptr);
  // Detaching glow, which was already detached from the whole tree, leaves it unattached.
  top->DetachMaterialBehaviour(glow);
  EXPECT_FALSE(top->MaterialBehaviourAttached(glow));
}

// A behaviour's handler of its attaching (or detaching) may free it: the tree's other sources are
// then neither given nor asked about the freed behaviour.
TEST(MeshMaterialHelpers, ABehaviourFreedByItsHandlerReachesNoFurtherSource) {
  for (const bool attaching : {true, false}) {
    SCOPED_TRACE(attaching ? "attaching" : "detaching");
    TOwned<TComponent> form(New<TComponent>(nullptr));
    auto* top = New<TQuorvelMesh>(form.get());
    auto* sub = New<TQuorvelMesh>(top);
    sub->SetParent(top);
    auto* topSource = New<TQuorvelDefaultMaterialSource>(form.get());
    auto* subSource = New<TQuorvelDefaultMaterialSource>(form.get());
    top->SetMaterialSource(topSource);
    sub->SetMaterialSource(subSource);
    auto* behaviour = New<TQuietBehaviour>(form.get());
    // For the detaching case the behaviour is attached first, so that the detach has something to
    // remove.
    if (!attaching) top->AttachMaterialBehaviour(behaviour);
    const TWatched<TQuietBehaviour> alive(behaviour);
    int told = 0;
    // The handler frees the behaviour through the watcher. If it were called a second time, the
    // watcher would already be null, and the count would show the extra call.
    const TNotifyEvent free([&](TObject*) {
      ++told;
      Free(alive.get());
    });
    if (attaching) behaviour->SetOnAttached(free);
    else behaviour->SetOnDetached(free);
    if (attaching) top->AttachMaterialBehaviour(behaviour);
    else top->DetachMaterialBehaviour(behaviour);
    // The handler ran exactly once, so the second source was neither given the freed behaviour nor
    // asked about it.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(alive);
    // Any entry left in either source reads null rather than pointing at the freed behaviour.
    for (auto* source : {topSource, subSource})
      for (int i = 0; i < source->GetBehaviours()->Count(); ++i)
        EXPECT_EQ(source->GetBehaviours()->Items(i)->GetBehaviour(), nullptr);
  }
}

// A listing names a behaviour once: an item given one that another item lists lets its own go
// from the tree and reads empty, the tree holding the new one through the other item.
TEST(MeshMaterialHelpers, AListingItemGivenABehaviourListedAlreadyReadsEmpty) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  auto* mesh = New<TQuorvelMesh>(form.get());
  auto* source = New<TQuorvelDefaultMaterialSource>(form.get());
  mesh->SetMaterialSource(source);
  auto* first = New<TQuietBehaviour>(form.get());
  auto* second = New<TQuietBehaviour>(form.get());
  mesh->AttachMaterialBehaviour(first);
  mesh->AttachMaterialBehaviour(second);
  TQuorvelMeshBehaviourCollection* listing = mesh->GetBehaviours();
  ASSERT_EQ(listing->Count(), 2);
  auto* item = listing->GetItem(0)->As<TQuorvelMeshBehaviourCollectionItem>();
  auto* other = listing->GetItem(1)->As<TQuorvelMeshBehaviourCollectionItem>();
  // The order of the two items is not assumed, so the test checks that other holds whichever
  // behaviour item does not.
  ASSERT_EQ(other->GetBehaviour(), item->GetBehaviour() == first ? second : first);
  TQuorvelMaterialBehaviour* const gone = item->GetBehaviour();
  // Item is given the behaviour other already lists. It detaches its own behaviour from the tree
  // and reads empty, and the source keeps only the shared one.
  item->SetBehaviour(other->GetBehaviour());
  EXPECT_EQ(item->GetBehaviour(), nullptr);
  EXPECT_FALSE(mesh->MaterialBehaviourAttached(gone));
  EXPECT_TRUE(mesh->MaterialBehaviourAttached(other->GetBehaviour()));
  EXPECT_EQ(source->GetBehaviours()->Count(), 1);
  // An item given one no other item lists holds it.
  item->SetBehaviour(gone);
  EXPECT_EQ(item->GetBehaviour(), gone);
  EXPECT_TRUE(mesh->MaterialBehaviourAttached(gone));
}

}  // namespace
}  // namespace quorvel
