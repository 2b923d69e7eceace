#pragma once
// The distance along a ray to a triangle, either side facing (Moller-Trumbore), and the walk
// every mesh pick makes over its triangles.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "framework/math/BoundingBox.h"
#include "framework/math/Point3D.h"

namespace quorvel {

// True when the ray from AStart along ADir meets the triangle (AV0, AV0 + AEdge1, AV0 + AEdge2)
// at or after its start; ADistance is then the hit's distance in units of ADir. A degenerate
// triangle, or one the ray runs along, is not met.
bool RayMeetsTriangle(const TPoint3D& AStart, const TPoint3D& ADir, const TPoint3D& AV0, const TPoint3D& AEdge1,
                      const TPoint3D& AEdge2, float& ADistance);

// Whether the ray from AStart along ADir meets ABox at or after its start, the box grown by a
// little room for rounding (1e-4 of its largest side, and at least 1e-4): a pick tests the box
// of what it may hit before the triangles.
bool RayMeetsBox(const TPoint3D& AStart, const TPoint3D& ADir, const TBoundingBox& ABox);

// ABox grown by that room, as a box kept for many ray tests holds it.
TBoundingBox GrownForRay(const TBoundingBox& ABox);

// One ray made ready for many box tests: a pick over thousands of kept boxes divides once.
class TRayBoxTest {
public:
  TRayBoxTest() = default;
  TRayBoxTest(const TPoint3D& AStart, const TPoint3D& ADir);
  // RayMeetsBox for a box already grown by GrownForRay.
  bool Meets(const TBoundingBox& AGrown) const {
    const float lo[3] = {AGrown.Left, AGrown.Top, AGrown.Near}, hi[3] = {AGrown.Right, AGrown.Bottom, AGrown.Far};
    float tNear = -std::numeric_limits<float>::infinity(), tFar = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
      if (FAlong[a]) {
        float t1 = (lo[a] - FPos[a]) * FInverse[a], t2 = (hi[a] - FPos[a]) * FInverse[a];
        if (t1 > t2) std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
        // Neither ever moves back: most boxes of a scene are missed at the first axis.
        if (!(tNear <= tFar && tFar >= 0)) return false;
      } else if (FPos[a] < lo[a] || FPos[a] > hi[a]) {
        return false;
      }
    }
    return tNear <= tFar && tFar >= 0;
  }

private:
  float FPos[3] = {0, 0, 0};
  float FInverse[3] = {0, 0, 0};
  // False for an axis the ray runs across, never along.
  bool FAlong[3] = {false, false, false};
};

// The one walk of a ray over a list of triangles: ACorners(t, v0, v1, v2) gives the corners of
// triangle t (false skips it, an index out of range), AMeets(v0, v1, v2, d) whether the ray meets
// them and how far along. Answers the index of the nearest triangle met nearer than ALimit (the
// first of equals), with its distance in ADistance; -1 when none.
template <class FCorners, class FMeets>
int32_t NearestTriangle(int32_t ATriangles, float ALimit, const FCorners& ACorners, const FMeets& AMeets,
                        float& ADistance) {
  int32_t nearest = -1;
  ADistance = ALimit;
  TPoint3D v0, v1, v2;
  for (int32_t t = 0; t < ATriangles; ++t) {
    float d = 0;
    if (!ACorners(t, v0, v1, v2) || !AMeets(v0, v1, v2, d) || !(d < ADistance)) continue;
    ADistance = d;
    nearest = t;
  }
  return nearest;
}

// NearestTriangle with the two-sided test above.
template <class FCorners>
int32_t NearestTriangle(const TPoint3D& AStart, const TPoint3D& ADir, int32_t ATriangles, float ALimit,
                        const FCorners& ACorners, float& ADistance) {
  return NearestTriangle(
      ATriangles, ALimit, ACorners,
      [&](const TPoint3D& AV0, const TPoint3D& AV1, const TPoint3D& AV2, float& ADist) {
        return RayMeetsTriangle(AStart, ADir, AV0, AV1 - AV0, AV2 - AV0, ADist);
      },
      ADistance);
}

}  // namespace quorvel
