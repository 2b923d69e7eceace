// A viewport of many objects: filling, emptying and editing it cost one step per object (the
// rendering list is not rebuilt per object, a free is not told to every mesh of the form), and
// the rendering list stays the one a rebuild makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/WorkCount.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "lib/scene/SkyBox.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace viewport_scale_test {

using testkit::TViewportTest;

// Counts the notifications it hears.
class TNoticeCountingCube : public TQuorvelCube {
public:
  using TQuorvelCube::TQuorvelCube;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TQuorvelCube::Notification(AComponent, Operation);
    ++Heard;
  }
  int64_t Heard = 0;
};

class TViewportScaleTest : public TViewportTest {
protected:
  std::vector<TControl3D*> Fill(int n) {
    std::vector<TControl3D*> made;
    for (int i = 0; i < n; ++i) {
      auto* cube = New<TNoticeCountingCube>(Form.get());
      cube->SetParent(Viewport);
      made.push_back(cube);
    }
    return made;
  }
  std::vector<TControl3D*> List() const {
    std::vector<TControl3D*> list;
    for (TControl3D* c : Viewport->GetRenderingList()) list.push_back(c);
    return list;
  }
  // The children a filled, edited and emptied viewport of n cubes visits in rebuilds.
  uint64_t RebuildWork(int n) {
    TCounting counting;
    const uint64_t before = TQuorvelViewport::RenderingListRebuildVisits();
    std::vector<TControl3D*> made = Fill(n);
    for (size_t i = 0; i < made.size(); i += 10) Free(made[i]);  // spread over the list
    for (size_t i = made.size(); i-- > 0;)
      if (i % 10 != 0) Free(made[i]);
    return TQuorvelViewport::RenderingListRebuildVisits() - before;
  }
};

TEST_F(TViewportScaleTest, FillingAndEmptyingDoNotRebuildTheListPerObject) {
  const uint64_t small = RebuildWork(250);
  const uint64_t large = RebuildWork(1000);
  EXPECT_LE(large, small * 5 + 5) << small << " children visited for 250, " << large << " for 1000";
}

// Emptied in the order its children were made, a viewport finds each in its children and its
// rendering list in a step or two, and what stays drawn is what a rebuild lists.
TEST_F(TViewportScaleTest, EmptyingOldestFirstCostsOneStepPerObject) {
  auto work = [this](int n) {
    const size_t own = List().size();  // the viewport's own camera controller
    std::vector<TControl3D*> made = Fill(n);
    TCounting counting;
    const uint64_t before = TQuorvelViewport::RenderingListRemovalSteps() + TFwObject::ChildSearchSteps();
    for (size_t i = 0; i < made.size(); ++i) {
      if (i == made.size() / 3) made[i]->SetParent(nullptr);  // one that stays alive
      Free(made[i]);
      if (i == made.size() / 2) {
        const std::vector<TControl3D*> half = List();
        EXPECT_EQ(half.size(), made.size() - i - 1 + own);
        Viewport->RebuildRenderingList();
        EXPECT_EQ(half, List());
      }
    }
    EXPECT_EQ(List().size(), own);
    return TQuorvelViewport::RenderingListRemovalSteps() + TFwObject::ChildSearchSteps() - before;
  };
  const uint64_t small = work(250);
  const uint64_t large = work(1000);
  EXPECT_LE(large, small * 5 + 5) << small << " steps for 250, " << large << " for 1000";
}

TEST_F(TViewportScaleTest, TheListIsTheOneARebuildMakes) {
  std::vector<TControl3D*> made = Fill(6);
  auto* sky = New<TQuorvelSkyBox>(Form.get());
  sky->SetParent(Viewport);
  std::vector<TControl3D*> more = Fill(3);
  Free(made[2]);
  made[4]->SetParent(nullptr);
  Free(more[2]);
  std::vector<TControl3D*> after = Fill(2);
  const std::vector<TControl3D*> kept = List();
  ASSERT_EQ(kept.front(), sky) << "the sky box is drawn first";
  Viewport->RebuildRenderingList();
  EXPECT_EQ(kept, List());
  // Within an update nothing is rebuilt; after it, an added child makes the list whole again.
  Viewport->BeginUpdate();
  Fill(1);
  Viewport->EndUpdate();
  Fill(1);
  const std::vector<TControl3D*> whole = List();
  Viewport->RebuildRenderingList();
  EXPECT_EQ(whole, List());
  Free(made[4]);
}

TEST_F(TViewportScaleTest, AFreedCubeIsNotToldToEveryOtherCube) {
  for (int n : {200, 800}) {
    std::vector<TControl3D*> made = Fill(n);
    for (int i = 0; i < 20; ++i) Free(made[size_t(i) * 10]);
    int64_t heard = 0;
    for (size_t i = 0; i < made.size(); ++i)
      if (i % 10 != 0 || i >= 200) heard += static_cast<TNoticeCountingCube*>(made[i])->Heard;
    EXPECT_EQ(heard, 0) << n << " cubes";
    for (size_t i = 0; i < made.size(); ++i)
      if (i % 10 != 0 || i >= 200) Free(made[i]);
  }
}

// A live edit: frames that free 20 cubes spread over a viewport of n and add 20. The entries of
// the rendering list that the removals search or move do not grow with n (the freed ones' places
// are dropped together now and then), and the list stays the one a rebuild makes.
TEST_F(TViewportScaleTest, ALiveEditCostsTheChangedCubesNotTheViewport) {
  auto work = [this](int n) {
    const size_t base = List().size();
    std::vector<TControl3D*> made = Fill(n);
    uint64_t seed = 7;
    TCounting counting;
    const uint64_t before = TQuorvelViewport::RenderingListRemovalSteps();
    for (int frame = 0; frame < 50; ++frame) {
      for (int k = 0; k < 20; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const size_t at = size_t(seed >> 33) % made.size();
        Free(made[at]);
        made[at] = made.back();
        made.pop_back();
      }
      const std::vector<TControl3D*> added = Fill(20);
      made.insert(made.end(), added.begin(), added.end());
    }
    const uint64_t done = TQuorvelViewport::RenderingListRemovalSteps() - before;
    const std::vector<TControl3D*> kept = List();
    EXPECT_EQ(kept.size(), base + size_t(n));
    Viewport->RebuildRenderingList();
    EXPECT_EQ(kept, List()) << n << " cubes";
    for (TControl3D* cube : made) Free(cube);
    return done;
  };
  const uint64_t small = work(250);
  const uint64_t large = work(1000);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " entries for 250 cubes, " << large << " for 1000";
}

// A program freeing or adding an object between frames: each frame makes its own list, so a
// free or an add after it makes no list of the children (each visited the whole viewport); the
// list read afterwards is still the one a rebuild makes, the sky box first, without the freed.
TEST_F(TViewportScaleTest, AFreeOrAddAfterAFrameDoesNotRebuildTheList) {
  auto work = [this](int n) {
    const size_t own = List().size();  // the viewport's own camera controller
    auto* sky = New<TQuorvelSkyBox>(Form.get());
    sky->SetParent(Viewport);
    std::vector<TControl3D*> made = Fill(n);
    TCounting counting;
    const uint64_t before = TQuorvelViewport::RenderingListRebuildVisits();
    for (int k = 0; k < 20; ++k) {
      Tick();
      const size_t at = size_t(k) * 37 % made.size();
      Free(made[at]);
      made.erase(made.begin() + std::ptrdiff_t(at));
      Tick();
      const std::vector<TControl3D*> added = Fill(1);
      made.push_back(added.back());
    }
    const uint64_t done = TQuorvelViewport::RenderingListRebuildVisits() - before;
    const std::vector<TControl3D*> kept = List();
    EXPECT_EQ(kept.front(), sky);
    EXPECT_EQ(kept.back(), made.back());
    // A freed one's address may be a new cube's: the freed are told apart by the count.
    EXPECT_EQ(kept.size(), own + 1 + made.size()) << n << " cubes";
    for (TControl3D* c : made) EXPECT_EQ(std::count(kept.begin(), kept.end(), c), 1);
    Viewport->RebuildRenderingList();
    EXPECT_EQ(kept, List()) << n << " cubes";
    for (TControl3D* cube : made) Free(cube);
    Free(sky);
    return done;
  };
  const uint64_t small = work(250);
  const uint64_t large = work(1000);
  EXPECT_LE(large, small * 2 + 5) << small << " children visited for 250 cubes, " << large << " for 1000";
}

// A handler drawing in the frame frees cubes after it and adds one: the rest of the frame draws
// neither the freed (ASan holds a draw of one) nor trips on the list, the list read after is
// the one a rebuild makes, and the next frame draws.
TEST_F(TViewportScaleTest, AFreeFromAHandlerInsideTheFrameLeavesTheListWhole) {
  const size_t own = List().size();
  std::vector<TControl3D*> made = Fill(12);
  Tick();
  int rendered = 0;
  bool done = false;
  made[3]->SetOnRender([&](TObject*, TContext3D*) {
    if (done) return;
    done = true;
    Free(made[5]);
    Free(made[9]);
    const std::vector<TControl3D*> added = Fill(1);
    made.push_back(added.back());
  });
  made[7]->SetOnRender([&](TObject*, TContext3D*) { ++rendered; });
  Tick();
  EXPECT_TRUE(done);
  EXPECT_GE(rendered, 1) << "the cube after the freed ones is still drawn";
  made.erase(made.begin() + 9);
  made.erase(made.begin() + 5);
  const std::vector<TControl3D*> kept = List();
  EXPECT_EQ(kept.back(), made.back());
  EXPECT_EQ(kept.size(), own + made.size());
  for (TControl3D* c : made) EXPECT_EQ(std::count(kept.begin(), kept.end(), c), 1);
  Viewport->RebuildRenderingList();
  EXPECT_EQ(kept, List());
  Tick();
}

// A child that only leaves (not freed) is taken out of the list at once, also with holes of
// freed children before and after it.
TEST_F(TViewportScaleTest, AChildThatLeavesAmongFreedOnesLeavesTheList) {
  std::vector<TControl3D*> expected = List();  // what the fixture's viewport holds already
  std::vector<TControl3D*> made = Fill(10);
  Free(made[2]);
  Free(made[7]);
  made[5]->SetParent(nullptr);
  Free(made[8]);
  const std::vector<TControl3D*> kept = List();
  for (size_t i : {0, 1, 3, 4, 6, 9}) expected.push_back(made[i]);
  EXPECT_EQ(kept, expected);
  Viewport->RebuildRenderingList();
  EXPECT_EQ(kept, List());
  Free(made[5]);
}

// A model filled with n meshes and emptied last first: the listings and the rendering list are
// not made anew per mesh (the listings are made when asked for), and they are whole when asked.
TEST_F(TViewportScaleTest, AModelOfManyMeshesIsFilledAndEmptiedInOneStepPerMesh) {
  auto work = [this](int n) {
    auto* model = New<TQuorvelModel>(Form.get());
    TCounting counting;
    const uint64_t before = TControl3D::RenderingListRebuildVisits() + TQuorvelMesh::ListingVisits();
    std::vector<TQuorvelMesh*> meshes;
    for (int i = 0; i < n; ++i) {
      meshes.push_back(New<TQuorvelMesh>(model));
      meshes.back()->SetParent(model);
    }
    for (size_t i = meshes.size(); i-- > 0;) Free(meshes[i]);
    EXPECT_EQ(model->GetMeshCollection()->Count(), 0);
    const uint64_t done = TControl3D::RenderingListRebuildVisits() + TQuorvelMesh::ListingVisits() - before;
    Free(model);
    return done;
  };
  const uint64_t small = work(250);
  const uint64_t large = work(1000);
  EXPECT_LE(large, small * 5 + 5) << small << " visits for 250 meshes, " << large << " for 1000";

  auto* model = New<TQuorvelModel>(Form.get());
  std::vector<TQuorvelMesh*> meshes;
  for (int i = 0; i < 6; ++i) {
    meshes.push_back(New<TQuorvelMesh>(model));
    meshes.back()->SetParent(model);
  }
  meshes[3]->SetOpaque(true);
  Free(meshes[1]);
  meshes[4]->SetParent(nullptr);
  auto* last = New<TQuorvelMesh>(model);
  last->SetParent(model);
  const std::vector<TQuorvelMesh*> expected = {meshes[0], meshes[2], meshes[3], meshes[5], last};
  EXPECT_EQ(model->GetMeshes(), expected);
  std::vector<TQuorvelMesh*> listed;
  for (int i = 0; i < model->GetMeshCollection()->Count(); ++i)
    listed.push_back(static_cast<TQuorvelMeshCollectionItem*>(model->GetMeshCollection()->GetItem(i))->GetMesh());
  EXPECT_EQ(listed, expected);
  const std::vector<TControl3D*> drawn = model->GetRenderingList();
  model->RebuildRenderingList();
  EXPECT_EQ(drawn, model->GetRenderingList());
  Free(meshes[4]);
}

// A mesh leaving its model's Meshes list is found there in a step or two whichever end it
// leaves from, and its own model is known without a search: the entries visited grow with the
// meshes, not their square (filled, emptied last first and first first, all moved to another
// model); the lists stay whole.
TEST_F(TViewportScaleTest, AMeshLeavesItsModelsListWithoutASearchOfIt) {
  auto work = [this](int n) {
    auto* a = New<TQuorvelModel>(Form.get());
    auto* b = New<TQuorvelModel>(Form.get());
    auto fill = [&] {
      std::vector<TQuorvelMesh*> meshes;
      for (int i = 0; i < n; ++i) {
        meshes.push_back(New<TQuorvelMesh>(a));
        meshes.back()->SetParent(a);
      }
      return meshes;
    };
    TCounting counting;
    const uint64_t before = TQuorvelMesh::ListSearchVisits();
    std::vector<TQuorvelMesh*> meshes = fill();
    for (size_t i = meshes.size(); i-- > 0;) Free(meshes[i]);
    meshes = fill();
    for (TQuorvelMesh* m : meshes) Free(m);
    meshes = fill();
    for (TQuorvelMesh* m : meshes) m->SetParent(b);
    const uint64_t done = TQuorvelMesh::ListSearchVisits() - before;
    EXPECT_TRUE(a->GetMeshes().empty());
    EXPECT_EQ(b->GetMeshes(), meshes);
    // From the middle (a search there, as the erase moves the rest up anyway).
    for (size_t i = 0; i < meshes.size(); i += 2) meshes[i]->SetParent(a);
    EXPECT_EQ(a->GetMeshes().size() + b->GetMeshes().size(), meshes.size());
    EXPECT_EQ(a->GetMeshes().front(), meshes[0]);
    EXPECT_EQ(b->GetMeshes().front(), meshes[1]);
    Free(a);  // with every mesh, which it owns
    EXPECT_TRUE(b->GetMeshes().empty());
    Free(b);
    return done;
  };
  const uint64_t small = work(250);
  const uint64_t large = work(1000);
  EXPECT_LE(large, small * 5 + 5) << small << " entries visited for 250 meshes, " << large << " for 1000";
}

// n cubes placed under one cube in a viewport and freed one by one, oldest first or newest
// first: the matrices marked, the children and rendering-list entries searched and the Meshes
// entries visited grow with n (a child that came or went once marked every sibling); the
// children still follow their parent, and the list stays the one a rebuild makes.
TEST_F(TViewportScaleTest, CubesUnderOneCubeArePlacedAndFreedInOneStepPerCube) {
  auto work = [this](int n, bool newestFirst) {
    auto* parent = New<TQuorvelCube>(Form.get());
    parent->SetParent(Viewport);
    auto counted = [] {
      return TControl3D::AbsoluteMarks() + TControl3D::RenderingListSearchSteps() + TFwObject::ChildSearchSteps() +
             TQuorvelMesh::ListSearchVisits();
    };
    TCounting counting;
    const uint64_t before = counted();
    std::vector<TQuorvelCube*> cubes;
    for (int i = 0; i < n; ++i) {
      cubes.push_back(New<TQuorvelCube>(Form.get()));
      cubes.back()->GetPosition()->SetPoint({float(i), 0, 0});
      cubes.back()->SetOpaque(i % 2 == 0);  // the list holds two groups, each in child order
      cubes.back()->SetParent(parent);
    }
    parent->GetPosition()->SetPoint({0, 5, 0});
    EXPECT_EQ(cubes[3]->GetAbsolutePosition().Y, 5.0f);
    EXPECT_EQ(cubes[3]->GetAbsolutePosition().X, 3.0f);
    if (newestFirst) std::reverse(cubes.begin(), cubes.end());
    for (size_t i = 0; i < cubes.size(); ++i) {
      Free(cubes[i]);
      if (i == cubes.size() / 2) {
        const std::vector<TControl3D*> half = parent->GetRenderingList();
        EXPECT_EQ(half.size(), cubes.size() - i - 1);
        parent->RebuildRenderingList();
        EXPECT_EQ(half, parent->GetRenderingList());
      }
    }
    const uint64_t done = counted() - before;
    EXPECT_TRUE(parent->GetRenderingList().empty());
    EXPECT_TRUE(parent->GetMeshes().empty());
    Free(parent);
    return done;
  };
  for (bool newestFirst : {false, true}) {
    const uint64_t small = work(250, newestFirst);
    const uint64_t large = work(1000, newestFirst);
    EXPECT_LE(large, small * 5 + 5) << small << " steps for 250, " << large << " for 1000"
                                    << (newestFirst ? ", newest first" : ", oldest first");
  }
}

// A model read from a file of n groups, its meshes freed one by one newest first (each leaves
// the registry of the mesh above it) or oldest first: the registry entries, Meshes entries,
// children and rendering-list entries visited grow with n, and the registry keeps the names of
// the meshes that stay.
TEST_F(TViewportScaleTest, AModelsMeshesAreFreedNewestFirstInOneStepPerMesh) {
  auto work = [this](int n, bool newestFirst) {
    std::string obj;
    for (int g = 0, v = 1; g < n; ++g, v += 3)
      obj.append("g p").append(std::to_string(g)).append("\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf ")
          .append(std::to_string(v)).append(" ").append(std::to_string(v + 1)).append(" ")
          .append(std::to_string(v + 2)).append("\n");
    TBytesStream file(TBytes(obj.begin(), obj.end()));
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(Viewport);
    model->LoadFromStream(&file, "groups.obj");
    EXPECT_EQ(model->GetMeshes().size(), 1u);
    if (model->GetMeshes().size() != 1) return uint64_t(0);
    TQuorvelMesh* root = model->GetMeshes()[0];
    std::vector<TQuorvelMesh*> meshes = root->GetMeshes();
    EXPECT_EQ(meshes.size(), size_t(n));
    if (newestFirst) std::reverse(meshes.begin(), meshes.end());
    auto counted = [] {
      return TQuorvelControl::RegistrySearchVisits() + TQuorvelMesh::ListSearchVisits() + TFwObject::ChildSearchSteps() +
             TControl3D::RenderingListSearchSteps();
    };
    TCounting counting;
    const uint64_t before = counted();
    for (size_t i = 0; i < meshes.size(); ++i) {
      Free(meshes[i]);
      if (i == meshes.size() / 2) {
        EXPECT_EQ(root->GetControls().size(), meshes.size() - i - 1);
        TQuorvelMesh* stays = meshes.back();
        EXPECT_EQ(root->GetControlName(stays), stays->GetQualifiedName());
        EXPECT_EQ(root->FindControlByDeepSearch(stays->GetQualifiedName()), stays);
      }
    }
    const uint64_t done = counted() - before;
    EXPECT_TRUE(root->GetControls().empty());
    EXPECT_TRUE(root->GetMeshes().empty());
    Free(model);
    return done;
  };
  for (bool newestFirst : {true, false}) {
    const uint64_t small = work(250, newestFirst);
    const uint64_t large = work(1000, newestFirst);
    EXPECT_LE(large, small * 5 + 5) << small << " steps for 250 meshes, " << large << " for 1000"
                                    << (newestFirst ? ", newest first" : ", oldest first");
  }
}

}  // namespace viewport_scale_test
}  // namespace quorvel
