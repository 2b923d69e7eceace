#include "framework/math/RayTriangle.h"

#include <cmath>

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

}  // namespace quorvel
