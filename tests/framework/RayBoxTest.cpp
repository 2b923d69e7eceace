// The ray-box test every pick runs over the kept boxes of a scene before anything else.
#include <gtest/gtest.h>

#include "framework/math/RayTriangle.h"

namespace quorvel {
namespace {

// A unit box from (0, 0, 0) to (1, 1, 1); rays chosen so that each answer is decided at a
// different axis, or only once all three are seen.
TEST(RayBoxTest, AnswersForEachAxisThatDecidesAndForTheThreeTogether) {
  const TBoundingBox box(0, 0, 0, 1, 1, 1);
  struct Case {
    const char* what;
    TPoint3D start, dir;
    bool meets;
  };
  const Case cases[] = {
      {"straight through the middle", {0.5f, 0.5f, -5}, {0, 0, 1}, true},
      {"from inside, outwards", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, true},
      {"from inside, along a slanted line", {0.5f, 0.5f, 0.5f}, {-1, -2, -3}, true},
      {"away from it", {0.5f, 0.5f, -5}, {0, 0, -1}, false},
      {"beside it along X", {3, 0.5f, -5}, {0, 0, 1}, false},
      {"beside it along Y", {0.5f, 3, -5}, {0, 0, 1}, false},
      {"slanted, missing only by Y", {-1, 3, -1}, {1, 0, 1}, false},
      {"slanted, missing only by Z", {-1, -1, 5}, {1, 1, 0}, false},
      // Each axis alone is met, but not at a common distance.
      {"past a corner", {-1, 0.6f, 0.5f}, {1, -1, 0}, false},
      {"through a corner's neighbourhood", {-1, 1.4f, 0.5f}, {1, -1, 0}, true},
      {"behind the start on one axis only", {2, 0.5f, 0.5f}, {1, 0.001f, 0}, false},
      {"slanted from far away", {-10, -10, -10}, {1, 1, 1}, true},
      {"slanted from far away, the other way", {11, 11, 11}, {-1, -1.01f, -0.99f}, true},
      {"an overflowing component runs across its axis", {0.5f, 0.5f, -5}, {1e-39f, 0, 1}, true},
      {"an overflowing component outside its slab", {3, 0.5f, -5}, {1e-39f, 0, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RayMeetsBox(c.start, c.dir, box), c.meets) << c.what;
    EXPECT_EQ(TRayBoxTest(c.start, c.dir).Meets(GrownForRay(box)), c.meets) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
