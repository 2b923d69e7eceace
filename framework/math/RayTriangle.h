#pragma once
// The distance along a ray to a triangle, either side facing (Moller-Trumbore): mesh picks walk
// their triangles with it.
#include "framework/math/Point3D.h"

namespace quorvel {

// True when the ray from AStart along ADir meets the triangle (AV0, AV0 + AEdge1, AV0 + AEdge2)
// at or after its start; ADistance is then the hit's distance in units of ADir. A degenerate
// triangle, or one the ray runs along, is not met.
bool RayMeetsTriangle(const TPoint3D& AStart, const TPoint3D& ADir, const TPoint3D& AV0, const TPoint3D& AEdge1,
                      const TPoint3D& AEdge2, float& ADistance);

}  // namespace quorvel
