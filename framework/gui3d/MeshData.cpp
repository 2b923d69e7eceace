/*
 * Keeps a mesh's vertex and index buffers and derives geometry from them: a bounding box cached
 * against the vertex buffer's revision, face normals, smoothed vertex normals by three methods,
 * tangents and binormals, and the nearest ray hit. Derivations first copy positions and triangles
 * into vectors through ReadPositions and ReadTriangles. While triangles are read, each index value
 * is checked against the vertex count, so a bad index raises EArgumentOutOfRangeException before
 * anything is written. Results go back into the vertex buffer's bytes through TPointColumn, which
 * holds a raw pointer and is only used while the buffer keeps its length.
 */
#include "framework/gui3d/MeshData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "framework/gui3d/Context3D.h"
#include "framework/math/RayTriangle.h"

namespace quorvel {

FW_CLASS_IMPL(TMeshData, "Fw.Controls3D")
FW_CLASS_NO_MEMBERS(TMeshData)

namespace {

bool IsFinite(const TPoint3D& p) { return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z); }

// Raw access to one TPoint3D component of every vertex; the format's offset is checked once.
class TPointColumn {
public:
  TPointColumn(TVertexBuffer& ABuffer, TVertexFormat AFormat)
      : FData(ABuffer.Buffer()), FStride(size_t(ABuffer.VertexSize())), FOffset(ABuffer.OffsetOf(AFormat)) {}
  bool Exists() const { return FOffset >= 0; }
  void Set(uint32_t AIndex, const TPoint3D& AValue) const {
    // Example: stride 32, offset 12, vertex 2 writes bytes 76..87. memcpy makes no alignment
    // assumption about the interleaved layout.
    std::memcpy(FData + AIndex * FStride + size_t(FOffset), &AValue, sizeof AValue);
  }

private:
  uint8_t* FData;  // the buffer's bytes, for one walk that does not resize it
  size_t FStride;
  int32_t FOffset;
};

TPoint3D ReadPoint(const uint8_t* AData, size_t AStride, int32_t AOffset, uint32_t AIndex) {
  TPoint3D p;
  std::memcpy(&p, AData + AIndex * AStride + size_t(AOffset), sizeof p);
  return p;
}

// The bound is widened to 64 bits so that an empty buffer reads "outside 0..-1" instead of
// wrapping; for example, value 7 with 5 vertices reads "outside 0..4".
[[noreturn]] void RaiseIndexValue(uint32_t AValue, int32_t ALength) {
  throw EArgumentOutOfRangeException("Argument out of range: index value " + std::to_string(AValue) +
                                     " outside 0.." + std::to_string(int64_t(ALength) - 1));
}

// Index values, checked against the vertex count as they are read.
class TIndexReader {
public:
  TIndexReader(const TIndexBuffer& ABuffer, int32_t AVertexCount)
      : FData(ABuffer.Buffer()), FWide(ABuffer.Format() == TIndexFormat::UInt32), FVertexCount(AVertexCount) {}
  // AIndex is a position in the index buffer, not a vertex; 16-bit values are widened. With a
  // vertex count of 0, every read raises.
  uint32_t operator[](int32_t AIndex) const {
    uint32_t v;
    if (FWide) {
      std::memcpy(&v, FData + size_t(AIndex) * 4, 4);
    } else {
      uint16_t s;
      std::memcpy(&s, FData + size_t(AIndex) * 2, 2);
      v = s;
    }
    if (v >= uint32_t(FVertexCount)) RaiseIndexValue(v, FVertexCount);
    return v;
  }

private:
  const uint8_t* FData;  // the buffer's bytes, for one walk that does not resize it
  bool FWide;
  int32_t FVertexCount;
};

// (v1-v0)×(v1-v2) equals -(v1-v0)×(v2-v0), so this normal points opposite to the usual right-hand
// winding normal.
TPoint3D FaceNormal(const TPoint3D& v0, const TPoint3D& v1, const TPoint3D& v2) {
  return (v1 - v0).CrossProduct(v1 - v2).Normalize();
}

struct TCellKey {
  int64_t X, Y, Z;
  friend bool operator==(const TCellKey&, const TCellKey&) = default;
};

// Equal keys always hash equally; the mixing only spreads cells over buckets, so a collision costs
// time, never a wrong match.
struct TCellHash {
  size_t operator()(const TCellKey& k) const {
    uint64_t h = uint64_t(k.X) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(k.Y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= uint64_t(k.Z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

// The clamp keeps the int64 conversion in range for huge or infinite quotients. Example: cell 1
// puts -0.5 in cell -1 and 0.5 in cell 0.
int64_t CellOf(double v, double cell) {
  constexpr double kLimit = 4.0e18;
  return int64_t(std::clamp(std::floor(v / cell), -kLimit, kLimit));
}

// Round half to even into the Integer range; NaN reads as 0.
int32_t RoundedScaled(float v, double scale) {
  // The clamp to the int32 range keeps the cast defined for huge products. Example: 0.70710677 at
  // scale 10000 gives 7071.
  const double x = std::nearbyint(double(v) * scale);
  if (std::isnan(x)) return 0;
  return int32_t(std::clamp(x, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// Corner indices grouped by a key id (0..AKeyCount-1), each group in corner order.
struct TGroups {
  std::vector<uint32_t> Start;   // AKeyCount + 1 offsets into Items
  std::vector<uint32_t> Items;
};

// Counting sort: count each key at Start[k+1], prefix-sum, then place items. Keys equal to
// UINT32_MAX are left out. Example: keys [1,0,1] give Start [0,1,3] and Items [1,0,2].
TGroups GroupBy(const std::vector<uint32_t>& AKeyOf, size_t AKeyCount) {
  TGroups g;
  g.Start.assign(AKeyCount + 1, 0);
  for (uint32_t k : AKeyOf)
    if (k != UINT32_MAX) ++g.Start[k + 1];
  for (size_t i = 0; i < AKeyCount; ++i) g.Start[i + 1] += g.Start[i];
  g.Items.resize(g.Start[AKeyCount]);
  std::vector<uint32_t> fill(g.Start.begin(), g.Start.end() - 1);
  for (size_t c = 0; c < AKeyOf.size(); ++c)
    if (AKeyOf[c] != UINT32_MAX) g.Items[fill[AKeyOf[c]]++] = uint32_t(c);
  return g;
}

// Default method: every corner within AEpsilon of a vertex adds its face normal. Corners are
// bucketed on a grid of cells eight times the distance wide: the ball around a vertex touches
// at most two cells per axis, mostly one (any cell size serves epsilon 0).
void SumWelded(const std::vector<TPoint3D>& APos, const std::vector<uint32_t>& ATri,
               const std::vector<TPoint3D>& AFaces, float AEpsilon, std::vector<TPoint3D>& ASums) {
  // With epsilon 0 the reach is 0, so only corners at exactly the same position match. Example:
  // epsilon 0.01 gives cell 0.08; x = 0.079 spans cells 0 and 1.
  const double cell = AEpsilon > 0 ? 8.0 * double(AEpsilon) : 1.0;
  const double reach = AEpsilon > 0 ? double(AEpsilon) : 0.0;
  // Cells per vertex (a corner lies where its vertex does), then corners grouped by cell.
  std::unordered_map<TCellKey, uint32_t, TCellHash> cells;
  cells.reserve(APos.size());
  std::vector<uint32_t> vertexCell(APos.size(), UINT32_MAX);
  for (size_t v = 0; v < APos.size(); ++v) {
    const TPoint3D& p = APos[v];
    if (!IsFinite(p)) continue;
    const TCellKey key{CellOf(p.X, cell), CellOf(p.Y, cell), CellOf(p.Z, cell)};
    // The argument is evaluated before the insertion, so new cells get dense ids 0, 1, 2… in order
    // of first appearance.
    vertexCell[v] = cells.try_emplace(key, uint32_t(cells.size())).first->second;
  }
  std::vector<uint32_t> cellOf(ATri.size());
  // Corners whose vertex is not finite take UINT32_MAX and are dropped by GroupBy. ATri values
  // were already range-checked by ReadTriangles.
  for (size_t c = 0; c < ATri.size(); ++c) cellOf[c] = vertexCell[ATri[c]];
  const TGroups groups = GroupBy(cellOf, cells.size());
  for (size_t v = 0; v < APos.size(); ++v) {
    const TPoint3D& p = APos[v];
    if (!IsFinite(p)) continue;
    const auto range = [&](float x) {
      return std::pair(CellOf(double(x) - reach, cell), CellOf(double(x) + reach, cell));
    };
    const auto [x0, x1] = range(p.X);
    const auto [y0, y1] = range(p.Y);
    const auto [z0, z1] = range(p.Z);
    TPoint3D sum;
    for (int64_t x = x0; x <= x1; ++x)
      for (int64_t y = y0; y <= y1; ++y)
        for (int64_t z = z0; z <= z1; ++z) {
          const auto it = cells.find({x, y, z});
          if (it == cells.end()) continue;
          for (uint32_t i = groups.Start[it->second]; i < groups.Start[it->second + 1]; ++i) {
            const uint32_t c = groups.Items[i];
            // Each corner counts, including the vertex's own corners at distance 0, so a face with
            // two corners near p adds its normal twice.
            if (AEpsilon >= APos[ATri[c]].Distance(p)) sum += AFaces[c / 3];
          }
        }
    // A vertex with a non-finite position keeps a zero sum.
    ASums[v] = sum;
  }
}

// Slowest method: per vertex, the face directions rounded to the grid count once each (the
// normalised sum of the faces sharing a direction), in order of first appearance.
void SumDirectionsOnce(const std::vector<uint32_t>& ATri, const std::vector<TPoint3D>& AFaces, float AEpsilon,
                       std::vector<TPoint3D>& ASums) {
  // Directions are rounded to multiples of epsilon per component; an epsilon of 0 or less uses
  // 1/10000.
  const double scale = AEpsilon > 0 ? 1.0 / double(AEpsilon) : 10000.0;
  // Keys are vertex ids, so each vertex's group lists its corners; ReadTriangles has already
  // excluded UINT32_MAX.
  const TGroups groups = GroupBy(ATri, ASums.size());
  struct TEntry {
    int32_t X, Y, Z;
    TPoint3D Sum;
  };
  std::vector<TEntry> entries;
  // Vertices with many corners (fan centres) look their directions up in a map instead.
  constexpr uint32_t kScanLimit = 32;
  std::unordered_map<TCellKey, size_t, TCellHash> lookup;
  for (size_t v = 0; v < ASums.size(); ++v) {
    entries.clear();
    // At most 32 corners are scanned linearly; above that, a map cleared for this vertex alone is
    // used.
    const bool many = groups.Start[v + 1] - groups.Start[v] > kScanLimit;
    if (many) lookup.clear();
    for (uint32_t i = groups.Start[v]; i < groups.Start[v + 1]; ++i) {
      const TPoint3D& f = AFaces[groups.Items[i] / 3];
      const int32_t x = RoundedScaled(f.X, scale), y = RoundedScaled(f.Y, scale), z = RoundedScaled(f.Z, scale);
      size_t found = entries.size();
      if (many) {
        // A new key stores entries.size(), which equals found's default, so the push_back branch
        // below creates the entry.
        found = lookup.try_emplace({x, y, z}, entries.size()).first->second;
      } else {
        for (size_t e = 0; e < entries.size(); ++e)
          if (entries[e].X == x && entries[e].Y == y && entries[e].Z == z) {
            found = e;
            break;
          }
      }
      if (found == entries.size())
        entries.push_back({x, y, z, f});
      else
        entries[found].Sum += f;
    }
    TPoint3D sum;
    // Each distinct direction is normalised before summing, so coplanar faces weigh as one.
    // Example: two faces at (0,0,1) and one at (1,0,0) sum to (1,0,1).
    for (const TEntry& e : entries) sum += e.Sum.Normalize();
    ASums[v] = sum;
  }
}

}  // namespace

// Starts with position, normal and TexCoord0 columns and an empty 32-bit index buffer.
TMeshData::TMeshData()
    : FVertexBuffer(New<TVertexBuffer>(
          TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0})),
      FIndexBuffer(New<TIndexBuffer>(0, TIndexFormat::UInt32)) {}

// A null value empties the buffer. The box depends only on vertices, which is why SetIndexBuffer
// leaves it alone.
void TMeshData::SetVertexBuffer(const TVertexBuffer* Value) {
  if (Value)
    FVertexBuffer->Assign(*Value);
  else
    FVertexBuffer->SetLength(0);
  BoundingBoxNeedsUpdate();
}

void TMeshData::SetIndexBuffer(const TIndexBuffer* Value) {
  if (Value)
    FIndexBuffer->Assign(*Value);
  else
    FIndexBuffer->SetLength(0);
}

void TMeshData::Clear() {
  FVertexBuffer->SetLength(0);
  FIndexBuffer->SetLength(0);
  FFaceNormals.clear();
  BoundingBoxNeedsUpdate();
}

// Self-assignment returns at once; sources that are not meshes go to TPersistent::Assign.
void TMeshData::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TMeshData*>(Source)) {
    if (source == this) return;
    FVertexBuffer->Assign(*source->FVertexBuffer);
    FIndexBuffer->Assign(*source->FIndexBuffer);
    FFaceNormals = source->FFaceNormals;
    BoundingBoxNeedsUpdate();
    return;
  }
  TPersistent::Assign(Source);
}

// The caller receives ownership of the old buffer, and the mesh takes AValue.
TVertexBuffer* TMeshData::ExchangeVertexBuffer(TVertexBuffer* AValue) {
  TVertexBuffer* old = FVertexBuffer.release();
  FVertexBuffer.reset(AValue);
  BoundingBoxNeedsUpdate();
  return old;
}

void TMeshData::Render(TContext3D* AContext, TMaterial* AMaterial, float AOpacity) const {
  // Drawing needs at least one vertex and one triangle's worth of indices.
  if (!AContext || FVertexBuffer->Length() == 0 || FIndexBuffer->Length() < 3) return;
  AContext->DrawTriangles(FVertexBuffer.get(), FIndexBuffer.get(), AMaterial, AOpacity);
}

// Without a Vertex column, this answers n zero points.
std::vector<TPoint3D> TMeshData::ReadPositions() const {
  const int32_t n = FVertexBuffer->Length();
  std::vector<TPoint3D> result(static_cast<size_t>(n));
  const int32_t offset = FVertexBuffer->OffsetOf(TVertexFormat::Vertex);
  if (offset < 0) return result;
  const uint8_t* data = std::as_const(*FVertexBuffer).Buffer();
  const size_t stride = size_t(FVertexBuffer->VertexSize());
  for (int32_t i = 0; i < n; ++i) result[size_t(i)] = ReadPoint(data, stride, offset, uint32_t(i));
  return result;
}

std::vector<uint32_t> TMeshData::ReadTriangles() const {
  // A trailing partial triangle is dropped: 7 indices read as 6.
  const int32_t count = FIndexBuffer->Length() / 3 * 3;
  const TIndexReader indices(*FIndexBuffer, FVertexBuffer->Length());
  std::vector<uint32_t> result(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) result[size_t(i)] = indices[i];
  return result;
}

TBoundingBox TMeshData::GetBoundingBox() const {
  // The cache holds while the vertex buffer's revision is unchanged and nothing has called
  // BoundingBoxNeedsUpdate.
  if (FBoundingBoxValid && FBoundingBoxRevision == FVertexBuffer->Revision()) return FBoundingBox;
  BoundingBoxesComputed.Add();
  bool any = false;
  TPoint3D lo, hi;
  for (const TPoint3D& p : ReadPositions()) {
    // Non-finite positions are ignored; a mesh with no finite position gets the empty box.
    if (!IsFinite(p)) continue;
    if (!any) {
      lo = hi = p;
      any = true;
      continue;
    }
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  FBoundingBox = any ? TBoundingBox(lo, hi) : TBoundingBox::Empty();
  FBoundingBoxValid = true;
  FBoundingBoxRevision = FVertexBuffer->Revision();
  return FBoundingBox;
}

void TMeshData::CalcFaceNormals(bool APropagateToVertices) {
  const std::vector<TPoint3D> pos = ReadPositions();
  const std::vector<uint32_t> tri = ReadTriangles();
  // There is one face normal per whole triangle, kept even when the normals are not propagated.
  FFaceNormals.resize(tri.size() / 3);
  const TPointColumn normals(*FVertexBuffer, TVertexFormat::Normal);
  for (size_t t = 0; t < FFaceNormals.size(); ++t) {
    const uint32_t i0 = tri[3 * t], i1 = tri[3 * t + 1], i2 = tri[3 * t + 2];
    const TPoint3D n = FaceNormal(pos[i0], pos[i1], pos[i2]);
    FFaceNormals[t] = n;
    // Later triangles overwrite earlier ones, so a shared vertex ends with the normal of the last
    // triangle listing it.
    if (APropagateToVertices && normals.Exists()) {
      normals.Set(i0, n);
      normals.Set(i2, n);
      normals.Set(i1, n);
    }
  }
}

void TMeshData::CalcSmoothNormals(TCalculateNormalMethod AMethod, float AWeldEpsilon) {
  // FFaceNormals is refreshed even when the buffer has no Normal column and the function then
  // returns.
  CalcFaceNormals(false);
  const TPointColumn normals(*FVertexBuffer, TVertexFormat::Normal);
  if (!normals.Exists()) return;
  const std::vector<TPoint3D> pos = ReadPositions();
  const std::vector<uint32_t> tri = ReadTriangles();
  std::vector<TPoint3D> sums(pos.size());

  switch (AMethod) {
    case TCalculateNormalMethod::Default:
      SumWelded(pos, tri, FFaceNormals, AWeldEpsilon, sums);
      break;
    case TCalculateNormalMethod::Fastest:
      // Separate vertices at the same position are not merged here; each sums only the faces of
      // its own corners.
      for (size_t c = 0; c < tri.size(); ++c) sums[tri[c]] += FFaceNormals[c / 3];
      break;
    case TCalculateNormalMethod::Slowest:
      SumDirectionsOnce(tri, FFaceNormals, AWeldEpsilon, sums);
      break;
  }
  for (size_t v = 0; v < sums.size(); ++v) normals.Set(uint32_t(v), sums[v].Normalize());
}

void TMeshData::CalcTangentBinormals() {
  TVertexBuffer& vb = *FVertexBuffer;
  // All three columns are required, or nothing is written.
  if (!vb.HasFormat(TVertexFormat::Normal) || !vb.HasFormat(TVertexFormat::Tangent) ||
      !vb.HasFormat(TVertexFormat::BiNormal))
    return;
  const std::vector<TPoint3D> pos = ReadPositions();
  const std::vector<uint32_t> tri = ReadTriangles();
  const TPointColumn tangents(vb, TVertexFormat::Tangent);
  const TPointColumn binormals(vb, TVertexFormat::BiNormal);
  const bool hasUV = vb.HasFormat(TVertexFormat::TexCoord0);
  for (size_t t = 0; t + 2 < tri.size(); t += 3) {
    const uint32_t i0 = tri[t], i1 = tri[t + 1], i2 = tri[t + 2];
    const TPoint3D e1 = pos[i1] - pos[i0];
    const TPoint3D e2 = pos[i2] - pos[i0];
    TPointF uv0, uv1, uv2;
    // Without TexCoord0 every uv is zero, so det is 0, r is 0 and both vectors are zero.
    if (hasUV) {
      uv0 = vb.GetTexCoord0(int32_t(i0));
      uv1 = vb.GetTexCoord0(int32_t(i1));
      uv2 = vb.GetTexCoord0(int32_t(i2));
    }
    const float du1 = uv1.X - uv0.X, dv1 = uv1.Y - uv0.Y;
    const float du2 = uv2.X - uv0.X, dv2 = uv2.Y - uv0.Y;
    // Example: uv (0,0), (1,0), (0,1) gives det 1, tangent e1 and binormal e2.
    const float det = static_cast<float>(double(du1) * dv2 - double(dv1) * du2);
    const float r = det == 0 ? 0.0f : 1.0f / det;
    const TPoint3D tangent = (e1 * dv2 - e2 * dv1) * r;
    const TPoint3D binormal = (e2 * du1 - e1 * du2) * r;
    // There is no averaging: a shared vertex keeps the last triangle's vectors.
    for (uint32_t i : {i0, i1, i2}) {
      tangents.Set(i, tangent);
      binormals.Set(i, binormal);
    }
  }
}

bool TMeshData::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) const {
  // A zero direction or fewer than three indices means no hit.
  if (RayDir.LengthSquared() == 0 || FIndexBuffer->Length() < 3) return false;
  // Bounding box first: most rays of a pick miss most meshes.
  if (!RayMeetsBox(RayPos, RayDir, GetBoundingBox())) return false;
  const int32_t offset = FVertexBuffer->OffsetOf(TVertexFormat::Vertex);
  if (offset < 0) return false;
  const uint8_t* data = std::as_const(*FVertexBuffer).Buffer();
  const size_t stride = size_t(FVertexBuffer->VertexSize());
  const TIndexReader indices(*FIndexBuffer, FVertexBuffer->Length());
  float best = 0;
  // A negative result means no triangle was hit; best is used as the parameter t in RayPos +
  // RayDir * t.
  const int32_t nearest = NearestTriangle(
      RayPos, RayDir, FIndexBuffer->Length() / 3, std::numeric_limits<float>::infinity(),
      [&](int32_t t, TPoint3D& v0, TPoint3D& v1, TPoint3D& v2) {
        // An out-of-range index raises from inside this callback, ending the search.
        v0 = ReadPoint(data, stride, offset, indices[3 * t]);
        v1 = ReadPoint(data, stride, offset, indices[3 * t + 1]);
        v2 = ReadPoint(data, stride, offset, indices[3 * t + 2]);
        return true;
      },
      best);
  if (nearest < 0) return false;
  Intersection = RayPos + RayDir * best;
  return true;
}

}  // namespace quorvel
