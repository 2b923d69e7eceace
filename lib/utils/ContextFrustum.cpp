/*
 * Builds a view frustum from a field of view, aspect ratio, near and far distances and camera
 * vectors, or recovers those from a projection matrix and a view matrix. Calculate first places
 * the eight corners, then derives six unit-normal planes from them. The point, box, sphere and
 * cube tests treat the positive side of every plane as inside. ToBoundingBox encloses the corners,
 * and ToGeometry writes them as a wireframe into vertex and index buffers, creating whichever
 * buffer the caller passes as null.
 */
#include "lib/utils/ContextFrustum.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "framework/gui3d/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"

#include "lib/utils/UtilsMath.h"

namespace quorvel {

namespace {

// p.W is the plane's offset. With the unit normals Calculate leaves, the result is the signed
// distance of v from the plane.
inline float PlaneSide(const TVector3D& p, const TPoint3D& v) { return p.X * v.X + p.Y * v.Y + p.Z * v.Z + p.W; }

struct TProjectionScalars {
  float FOV, Ratio, Near, Far;
};

// FOV is 2*atan(1/m22) in degrees: m22 = 1 gives atan(1) = pi/4, so 90. Near reduces to
// m43/(m33-1), and Far is derived from it.
TProjectionScalars ScalarsOf(const TMatrix3D& m) {
  TProjectionScalars s;
  s.FOV = std::atan(1 / m.m22) * 360 / std::numbers::pi_v<float>;
  s.Ratio = m.m22 / m.m11;
  s.Near = 2 * m.m43 / (2 * m.m33 - 2);
  s.Far = (m.m33 - 1) * s.Near / (m.m33 + 1);
  return s;
}

}  // namespace

TQuorvelFrustum::TQuorvelFrustum(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos) {
  TPoint3D pos, dir, up, right;
  GetViewVectors(AViewMatrix, pos, dir, up, right);
  Calculate(AProjMatrix, ACamPos, dir, up, right);
}

TQuorvelFrustum::TQuorvelFrustum(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                 const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                 const TPoint3D& ARight) {
  Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
}

TQuorvelFrustum::TQuorvelFrustum(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                 const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
  Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
}

void TQuorvelFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
  FFOV = AFOV;
  FRatio = AAspectRatio;
  FNearD = ANearDist;
  FFarD = AFarDist;
  FPos = ACameraPos;
  FDir = ACameraDir;
  FUp = AUp;
  FRight = ARight;
  // Half the FOV in radians. A rectangle at distance d is 2*d*tanHalf high: FOV 90 with near 1
  // gives tanHalf 1, a near height of 2 and a near width of 2*Ratio.
  const float tanHalf = std::tan(FFOV * std::numbers::pi_v<float> / 180 * 0.5f);
  FNearH = FNearD * 2 * tanHalf;
  FNearW = FNearH * FRatio;
  FFarH = FFarD * 2 * tanHalf;
  FFarW = FFarH * FRatio;

  // These are the centres of the near and far rectangles. Corners 0-3 lie on the far rectangle and
  // 4-7 on the near one, each set ordered top-left, top-right, bottom-left, bottom-right (top is
  // +Up, right is +Right).
  const TPoint3D nc = FPos + FDir * FNearD;
  const TPoint3D fc = FPos + FDir * FFarD;
  const TPoint3D nu = FUp * (FNearH / 2), nr = FRight * (FNearW / 2);
  const TPoint3D fu = FUp * (FFarH / 2), fr = FRight * (FFarW / 2);
  FCorners[0] = fc + fu - fr;
  FCorners[1] = fc + fu + fr;
  FCorners[2] = fc - fu - fr;
  FCorners[3] = fc - fu + fr;
  FCorners[4] = nc + nu - nr;
  FCorners[5] = nc + nu + nr;
  FCorners[6] = nc - nu - nr;
  FCorners[7] = nc - nu + nr;

  // The triples give, in order, the top, bottom, left, right, near and far planes. The normal is
  // (p2-p1)x(p3-p1), so the winding of each triple fixes which side is positive, and W = -p1.n
  // puts p1 on the plane.
  static constexpr int kPlaneCorners[6][3] = {{5, 4, 0}, {6, 7, 3}, {4, 6, 2}, {7, 5, 3}, {4, 5, 7}, {1, 0, 2}};
  for (int k = 0; k < 6; ++k) {
    const TPoint3D& p1 = FCorners[kPlaneCorners[k][0]];
    const TPoint3D& p2 = FCorners[kPlaneCorners[k][1]];
    const TPoint3D& p3 = FCorners[kPlaneCorners[k][2]];
    const TPoint3D n = (p2 - p1).CrossProduct(p3 - p1).Normalize();
    FPlanes[k] = {n.X, n.Y, n.Z, -p1.DotProduct(n)};
  }
}

void TQuorvelFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
  const TProjectionScalars s = ScalarsOf(AProjMatrix);
  Calculate(s.FOV, s.Ratio, s.Near, s.Far, ACameraPos, ACameraDir, AUp, ARight);
}

void TQuorvelFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
  TPoint3D pos, dir, up, right;
  GetViewVectors(AViewMatrix, pos, dir, up, right);
  const TProjectionScalars s = ScalarsOf(AProjMatrix);
  Calculate(s.FOV, s.Ratio, s.Near, s.Far, pos, dir, up, right);
}

// A side outside 0..5 is ignored. Dividing all four components by the normal's length makes
// PlaneSide a distance.
void TQuorvelFrustum::NormalizePlane(TQuorvelFrustumType& AFrustum, int32_t ASide) {
  if (ASide < 0 || ASide > 5) return;
  TVector3D& p = AFrustum[ASide];
  const float len = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
  p = {p.X / len, p.Y / len, p.Z / len, p.W / len};
}

bool TQuorvelFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
  // Testing !(> 0) counts a point lying on a plane, or a NaN side, as outside.
  for (const TVector3D& p : FPlanes)
    if (!(PlaneSide(p, APoint) > 0)) return false;
  return true;
}

bool TQuorvelFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
  for (const TVector3D& p : FPlanes)
    if (!(PlaneSide(p, APoint) > 0)) {
      // APlane receives the first plane the point fails; it is set to zero when the point is
      // inside.
      APlane = p;
      return false;
    }
  APlane = {0, 0, 0, 0};
  return true;
}

namespace {

// The corner loop: per plane, all corners out culls; one corner either side keeps the box
// whatever the later planes say.
int PlaneVerdictByCorners(const TVector3D& p, const TBoundingBox& b) {
  const TPoint3D corners[8] = {{b.Left, b.Top, b.Near},     {b.Left, b.Top, b.Far},      {b.Left, b.Bottom, b.Near},
                               {b.Left, b.Bottom, b.Far},   {b.Right, b.Top, b.Near},    {b.Right, b.Top, b.Far},
                               {b.Right, b.Bottom, b.Near}, {b.Right, b.Bottom, b.Far}};
  int out = 0, in = 0;
  for (const TPoint3D& c : corners) {
    // A NaN side fails <= 0, so it counts as in.
    if (PlaneSide(p, c) <= 0)
      ++out;
    else
      ++in;
    if (out > 0 && in > 0) return 1;
  }
  // All eight out gives -1. Reaching here with none out means the box is wholly inside this plane,
  // so 0 sends the test on to the next plane.
  return in == 0 ? -1 : 0;
}

}  // namespace

bool TQuorvelFrustum::IsAABBInFrustum(const TBoundingBox& b) const {
  // Per plane the two corners that give the largest and the smallest side decide it, as the
  // eight would: each axis's term picked on its own, and a rounded sum never falls when a term
  // grows, so these two sums are the eight's own extremes. A NaN term leaves it to the loop.
  for (const TVector3D& p : FPlanes) {
    const float xl = p.X * b.Left, xr = p.X * b.Right, yt = p.Y * b.Top, yb = p.Y * b.Bottom;
    const float zn = p.Z * b.Near, zf = p.Z * b.Far;
    int verdict;
    if (std::isnan(xl) || std::isnan(xr) || std::isnan(yt) || std::isnan(yb) || std::isnan(zn) || std::isnan(zf)) {
      verdict = PlaneVerdictByCorners(p, b);
    } else {
      // Each axis takes the bound whose product is larger. With p.X = -1, Left 0 and Right 2: xl
      // is 0 and xr is -2, so most takes Left and least takes Right.
      const float most = PlaneSide(p, {xr > xl ? b.Right : b.Left, yb > yt ? b.Bottom : b.Top, zf > zn ? b.Far : b.Near});
      const float least = PlaneSide(p, {xr > xl ? b.Left : b.Right, yb > yt ? b.Top : b.Bottom, zf > zn ? b.Near : b.Far});
      if (std::isnan(most) || std::isnan(least))
        verdict = PlaneVerdictByCorners(p, b);
      else
        verdict = !(most > 0) ? -1 : (least <= 0 ? 1 : 0);
    }
    // A box whose largest side is not positive lies wholly outside this plane.
    if (verdict < 0) return false;
    // A box straddling any one plane is accepted without the remaining planes being tested.
    if (verdict > 0) return true;
  }
  return true;
}

// A sphere is culled only when its centre lies at least ARadius behind some plane. This compares
// distances only because the planes have unit normals.
bool TQuorvelFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const {
  for (const TVector3D& p : FPlanes)
    if (PlaneSide(p, ACenter) <= -ARadius) return false;
  return true;
}

bool TQuorvelFrustum::IsCubeInFrustum(const TPoint3D& c, float s) const {
  for (const TVector3D& p : FPlanes) {
    bool any = false;
    for (int k = 0; k < 8 && !any; ++k) {
      // Bits 0, 1 and 2 of k choose +s or -s on X, Y and Z: k = 5 gives (c.X+s, c.Y-s, c.Z+s). One
      // corner strictly inside a plane is enough for that plane.
      const TPoint3D v(c.X + ((k & 1) ? s : -s), c.Y + ((k & 2) ? s : -s), c.Z + ((k & 4) ? s : -s));
      any = PlaneSide(p, v) > 0;
    }
    if (!any) return false;
  }
  return true;
}

// The axis-aligned box around the eight corners.
TBoundingBox TQuorvelFrustum::ToBoundingBox() const { return TBoundingBox::Create(FCorners); }

void TQuorvelFrustum::ToGeometry(TVertexBuffer*& AVertexBuffer, TIndexBuffer*& AIndexBuffer) const {
  // Vertices 0-3 are the near rectangle in loop order (top-left, top-right, bottom-right,
  // bottom-left), and 4-7 are the far one. The indices outline all six faces as line pairs, so
  // each of the 12 edges appears twice.
  static constexpr int32_t kVertexCorners[8] = {4, 5, 7, 6, 0, 1, 3, 2};
  static constexpr uint16_t kIndices[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4,
                                            1, 2, 2, 6, 6, 5, 5, 1, 0, 3, 3, 7, 7, 4, 4, 0,
                                            0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
  // Checked before anything is created or written, so a bad buffer leaves both untouched.
  if (AVertexBuffer) {
    if (AVertexBuffer->Length() < 8)
      throw EArgumentException("TQuorvelFrustum.ToGeometry: the vertex buffer holds " +
                               std::to_string(AVertexBuffer->Length()) + " vertices, 8 needed");
    if (!AVertexBuffer->HasFormat(TVertexFormat::Vertex))
      throw EArgumentException("TQuorvelFrustum.ToGeometry: the vertex buffer holds no positions");
  }
  if (AIndexBuffer && AIndexBuffer->Length() < 48)
    throw EArgumentException("TQuorvelFrustum.ToGeometry: the index buffer holds " +
                             std::to_string(AIndexBuffer->Length()) + " indices, 48 needed");
  // New buffers stay owned here until both are filled; the caller's pointers change only at the
  // end.
  TOwned<TVertexBuffer> newVertices;
  TOwned<TIndexBuffer> newIndices;
  if (!AVertexBuffer) newVertices.reset(New<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 8));
  if (!AIndexBuffer) newIndices.reset(New<TIndexBuffer>(48, TIndexFormat::UInt16));
  TVertexBuffer& vb = newVertices ? *newVertices : *AVertexBuffer;
  TIndexBuffer& ib = newIndices ? *newIndices : *AIndexBuffer;
  for (int32_t i = 0; i < 8; ++i) vb.SetVertices(i, FCorners[kVertexCorners[i]]);
  for (int32_t i = 0; i < 48; ++i) ib.SetIndices(i, kIndices[i]);
  if (newVertices) AVertexBuffer = newVertices.release();
  if (newIndices) AIndexBuffer = newIndices.release();
}

}  // namespace quorvel
