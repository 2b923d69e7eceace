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
  if (det == 0 || !std::isfinite(det)) return false;
  const float inv = 1.0f / det;
  const TPoint3D s = AStart - AV0;
  const float u = s.DotProduct(p) * inv;
  if (u < 0 || u > 1) return false;
  const TPoint3D q = s.CrossProduct(AEdge1);
  const float v = ADir.DotProduct(q) * inv;
  if (v < 0 || u + v > 1) return false;
  ADistance = AEdge2.DotProduct(q) * inv;
  return ADistance >= 0;
}

bool RayMeetsBox(const TPoint3D& AStart, const TPoint3D& ADir, const TBoundingBox& ABox) {
  const float pos[3] = {AStart.X, AStart.Y, AStart.Z}, dir[3] = {ADir.X, ADir.Y, ADir.Z};
  const float lo[3] = {ABox.Left, ABox.Top, ABox.Near}, hi[3] = {ABox.Right, ABox.Bottom, ABox.Far};
  const float slack =
      1e-4f * std::max({1.0f, std::fabs(ABox.Width()), std::fabs(ABox.Height()), std::fabs(ABox.Depth())});
  float tNear = -std::numeric_limits<float>::infinity(), tFar = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    const float l = lo[a] - slack, h = hi[a] + slack;
    if (dir[a] == 0) {
      if (pos[a] < l || pos[a] > h) return false;
      continue;
    }
    float t1 = (l - pos[a]) / dir[a], t2 = (h - pos[a]) / dir[a];
    if (t1 > t2) std::swap(t1, t2);
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    if (!(tNear <= tFar) || tFar < 0) return false;
  }
  return true;
}

}  // namespace quorvel
