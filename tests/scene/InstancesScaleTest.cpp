// A mesh's instance collection of many items: adding them at either end and placing them,
// reading a form that holds them and deleting them from the front cost one step per item (the
// instance cache is made once, when it is read), and the caches of the meshes below take the
// instances they took when every change made them on the spot.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/rtl/WorkCount.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Mesh.h"

namespace quorvel {
namespace instances_scale_test {

TMatrix3D At(float x) { return TMatrix3D::CreateTranslation({x, 0, 0}); }

// The instance transforms a mesh's cache holds, as x offsets, the base entry left out.
std::vector<float> Offsets(TQuorvelMesh* AMesh) {
  std::vector<float> xs;
  const std::vector<TMatrix3D>& cache = AMesh->GetInstances()->GetCachedInstances();
  for (size_t i = 1; i < cache.size(); ++i) xs.push_back(cache[i].Get(3, 0));
  return xs;
}

// Items copied into caches while n items are added, drawn, written and read back, drawn, and
// deleted from the front (drawn ten times on the way).
uint64_t InstanceWork(int n) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("Form1");
  auto* cube = New<TQuorvelCube>(form.get());
  cube->SetName("Cube1");
  TCounting counting;
  const uint64_t before = TQuorvelMeshInstances::CacheBuildVisits();
  for (int i = 0; i < n; ++i) {
    // Appended, not "I" + ...: g++ 12 at -O3 warns (-Wrestrict) on the insert at the front.
    std::string name = "I";
    name += std::to_string(i);
    cube->AddInstanceItem(name, At(float(i)));
  }
  EXPECT_EQ(cube->GetInstances()->GetCachedInstancesCount(), n + 1);
  const std::string text = WriteComponentResource(form.get());
  TOwned<TForm> again(New<TForm>(nullptr));
  ReadComponentResource(again.get(), text);
  auto* read = dynamic_cast<TQuorvelCube*>(again->FindComponent("Cube1"));
  EXPECT_NE(read, nullptr);
  if (!read) return 0;
  EXPECT_EQ(read->GetInstances()->GetCachedInstancesCount(), n + 1);
  EXPECT_EQ(read->GetInstance(n).Get(3, 0), float(n - 1));
  for (int left = n; left > 0; --left) {
    EXPECT_TRUE(read->DeleteInstance(0));
    if (left % (n / 10) == 0) {
      EXPECT_EQ(read->GetInstances()->GetCachedInstancesCount(), left);
    }
  }
  EXPECT_EQ(read->GetInstances()->GetCachedInstancesCount(), 1);
  return TQuorvelMeshInstances::CacheBuildVisits() - before;
}

TEST(InstancesScale, AddingReadingAndDeletingCostOneStepPerItem) {
  const uint64_t small = InstanceWork(500);
  const uint64_t large = InstanceWork(2000);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " items copied for 500, " << large << " for 2000";
}

// A collection filled at either end, each item placed as it comes: the items' list moves no
// item per add and no change makes the cache, which is made once, when it is read.
struct TFilling {
  const char* Name;
  bool Front;
  bool Bracketed;
};

struct TFillWork {
  uint64_t Slots = 0;
  uint64_t Copied = 0;
};

TFillWork FillingWork(const TFilling& AWay, int n) {
  TOwned<TQuorvelCube> cube(New<TQuorvelCube>(nullptr));
  TQuorvelMeshInstances* instances = cube->GetInstances();
  TCounting counting;
  const uint64_t slots = TCollection::SlotVisits();
  const uint64_t copied = TQuorvelMeshInstances::CacheBuildVisits();
  if (AWay.Bracketed) instances->BeginUpdate();
  for (int i = 0; i < n; ++i) {
    auto* item = static_cast<TQuorvelMeshInstance*>(AWay.Front ? instances->Insert(0) : instances->Add());
    item->GetPosition()->SetPoint({float(i), 0, 0});
  }
  if (AWay.Bracketed) instances->EndUpdate();
  TFillWork work{TCollection::SlotVisits() - slots, TQuorvelMeshInstances::CacheBuildVisits() - copied};
  const std::vector<float> xs = Offsets(cube.get());
  EXPECT_EQ(TQuorvelMeshInstances::CacheBuildVisits() - copied - work.Copied, uint64_t(n) + 1) << AWay.Name;
  EXPECT_EQ(xs.size(), size_t(n)) << AWay.Name;
  for (size_t i = 0; i < xs.size(); i += xs.size() / 7 + 1)
    EXPECT_EQ(xs[i], float(AWay.Front ? n - 1 - int(i) : int(i))) << AWay.Name << " " << i;
  return work;
}

TEST(InstancesScale, FillingEitherEndAndPlacingCostOneStepPerItem) {
  const TFilling ways[] = {
      {"Add", false, false},
      {"Insert(0)", true, false},
      {"Add inside BeginUpdate", false, true},
      {"Insert(0) inside BeginUpdate", true, true},
  };
  for (const TFilling& way : ways) {
    const TFillWork small = FillingWork(way, 1000);
    const TFillWork large = FillingWork(way, 4000);
    EXPECT_EQ(large.Copied, 0u) << way.Name << ": the cache was made while the items came";
    EXPECT_LE(large.Slots, small.Slots * 5 + 5) << way.Name << ": " << small.Slots << " slots for 1000, "
                                                << large.Slots << " for 4000";
  }
}

// Each mesh's cache holds the instances of the latest change among its own items and those of
// the meshes above it that listed it when they changed; one that leaves keeps what reached it.
TEST(InstancesScale, SubMeshesTakeTheLatestChangeThatReachedThem) {
  TOwned<TQuorvelMesh> top(New<TQuorvelMesh>(nullptr));
  auto* mid = New<TQuorvelMesh>(top.get());
  mid->SetParent(top.get());
  auto* low = New<TQuorvelMesh>(top.get());
  low->SetParent(mid);

  TQuorvelMeshInstance* a = top->AddInstanceItem("a");
  a->SetTransform(At(1));
  EXPECT_EQ(Offsets(top.get()), std::vector<float>{1});
  EXPECT_EQ(Offsets(mid), std::vector<float>{1});
  EXPECT_EQ(Offsets(low), std::vector<float>{1});

  // The middle one's own items reach it and the one below, not the top.
  mid->AddInstanceItem("m", At(5));
  EXPECT_EQ(Offsets(mid), std::vector<float>{5});
  EXPECT_EQ(Offsets(low), std::vector<float>{5});
  EXPECT_EQ(Offsets(top.get()), std::vector<float>{1});

  // The top changes again, unread in between: its items win below it.
  a->SetTransform(At(2));
  top->AddInstanceItem("b", At(3));
  EXPECT_EQ(Offsets(low), (std::vector<float>{2, 3}));
  EXPECT_EQ(Offsets(mid), (std::vector<float>{2, 3}));

  // Listed after the top's change: that change did not reach it.
  auto* late = New<TQuorvelMesh>(top.get());
  late->SetParent(low);
  EXPECT_EQ(Offsets(late), std::vector<float>{});

  // Changed and then moved away before anything read its cache: it keeps what reached it, and
  // the top's later changes do not.
  a->SetTransform(At(4));
  low->SetParent(nullptr);
  top->AddInstanceItem("c", At(6));
  EXPECT_EQ(Offsets(low), (std::vector<float>{4, 3}));
  EXPECT_EQ(Offsets(late), (std::vector<float>{4, 3}));
  EXPECT_EQ(Offsets(mid), (std::vector<float>{4, 3, 6}));

  // Matrices set in the cache itself stay until the items change again.
  mid->SetInstance(1, At(9));
  EXPECT_EQ(Offsets(mid), (std::vector<float>{9, 3, 6}));
  top->DeleteInstance(0);
  EXPECT_EQ(Offsets(mid), (std::vector<float>{3, 6}));
  Free(low);
}

}  // namespace instances_scale_test
}  // namespace quorvel
