/*
 * Implements the two-sided ray-triangle test and the box test. TRayBoxTest precomputes the inverse
 * of each direction component once, so Meets only subtracts and multiplies.
 */
#include "framework/math/RayTriangle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvel {

bool RayMeetsTriangle(const TPoint3D& AStart, const TPoint3D& ADir, const TPoint3D& AV0, const TPoint3D& AEdge1,
                      const TPoint3D& AEdge2, float& ADistance) {
  const TPoint3D p = ADir.CrossProduct(AEdge2);
  const float det = AEdge1.DotProduct(p);
  // A zero determinant means the ray lies parallel to the triangle's plane or the triangle is
  // degenerate. A non-finite one is refused too, because its inverse could not bound u and v.
  if (det == 0 || !std::isfinite(det)) return false;
  const float inv = 1.0f / det;
  const TPoint3D s = AStart - AV0;
  const float u = s.DotProduct(p) * inv;
  // u and v are the hit's barycentric weights along AEdge1 and AEdge2. The hit is inside only when
  // both are non-negative and u + v is at most 1.
  if (u < 0 || u > 1) return false;
  const TPoint3D q = s.CrossProduct(AEdge1);
  const float v = ADir.DotProduct(q) * inv;
  if (v < 0 || u + v > 1) return false;
  ADistance = AEdge2.DotProduct(q) * inv;
  return ADistance >= 0;
}

TBoundingBox GrownForRay(const TBoundingBox& ABox) {
  // The slack grows with the largest side but is never below 1e-4: a box 50 wide grows by 0.005 on
  // each face.
  const float slack =
      1e-4f * std::max({1.0f, std::fabs(ABox.Width()), std::fabs(ABox.Height()), std::fabs(ABox.Depth())});
  return {ABox.Left - slack, ABox.Top - slack, ABox.Near - slack, ABox.Right + slack, ABox.Bottom + slack,
          ABox.Far + slack};
}

TRayBoxTest::TRayBoxTest(const TPoint3D& AStart, const TPoint3D& ADir) {
  const float pos[3] = {AStart.X, AStart.Y, AStart.Z}, dir[3] = {ADir.X, ADir.Y, ADir.Z};
  for (int a = 0; a < 3; ++a) {
    FPos[a] = pos[a];
    // A zero component gets no inverse, and Meets then tests that axis by the start position
    // alone.
    FInverse[a] = dir[a] != 0 ? 1.0f / dir[a] : 0.0f;
    // A component so small that its inverse overflows runs across the axis all the same.
    FAlong[a] = dir[a] != 0 && std::isfinite(FInverse[a]);
  }
}

bool RayMeetsBox(const TPoint3D& AStart, const TPoint3D& ADir, const TBoundingBox& ABox) {
  return TRayBoxTest(AStart, ADir).Meets(GrownForRay(ABox));
}

}  // namespace quorvel
