/*
 * Reads Wavefront OBJ text and its MTL material libraries into a model definition. LoadFromStream
 * keeps a TReadState while it reads the lines. Vertex lines fill the TOBJCache's position, normal
 * and texture tables. Face lines are stored as index corners in the current TOBJSegment, and "g"
 * and "usemtl" open new segments in a tree. After the last line, GetMesh walks that tree depth
 * first and turns each segment's polygons into triangle fans, either through the cache's vertex
 * records or written straight into vertex and index buffers. Material libraries create materials
 * by name, and their texture maps become texture assets, kept in the package when there is one.
 */
#include "lib/formats/obj/OBJModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/io/StreamReader.h"
#include "framework/rtl/Encoding.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesText.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {

FW_CLASS_IMPL(TOBJCache, "Quorvel.OBJ.Model")
FW_CLASS_NO_MEMBERS(TOBJCache)
FW_CLASS_IMPL(TOBJModel, "Quorvel.OBJ.Model")
FW_CLASS_NO_MEMBERS(TOBJModel)

namespace {

bool StartsWith(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && AText.compare(0, APrefix.size(), APrefix) == 0;
}

// Only the ASCII letters A-Z are folded; any other byte, UTF-8 included, must match exactly. The
// lengths are compared first, so the loop never reads past either view.
bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Files named in OBJ and MTL text often come from Windows: "\" separators and any letter case.
std::string LocalFile(const std::string& AName) {
  // The path is tried as written first. The case-insensitive resolve runs only when that path does
  // not exist, and its result is returned even if it is missing too, so callers test TFile::Exists
  // again.
  std::string path = TPath::ToPosix(AName);
  if (!TFile::Exists(path)) path = TPath::ResolveCaseInsensitive(path);
  return path;
}

// Blanks and tabs only (or nothing): an empty line. Any other character starts a statement,
// also behind leading blanks (and is refused there).
bool IsBlankLine(std::string_view ALine) {
  return ALine.find_first_not_of(" \t") == std::string_view::npos;
}

// The run-time's integer conversion; plain digits that fit are the common case of large files
// and are read here.
int32_t IndexValue(std::string_view APiece) {
  // At most nine digits always fit: 999999999 is below 2^31, so the fast path cannot overflow
  // int32_t. Example: "123" gives 123. A sign, a blank or a tenth digit sends the piece to
  // StrToInt on its trimmed text.
  if (!APiece.empty() && APiece.size() <= 9) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < APiece.size(); ++i) {
      // A byte below '0' wraps around to a large unsigned value, so the single test digit > 9
      // rejects every byte that is not 0-9.
      const unsigned digit = unsigned(uint8_t(APiece[i])) - unsigned('0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == APiece.size()) return int32_t(value);
  }
  return StrToInt(Trim(APiece));
}

// The file's three face-index forms; a missing index (or one not above 0) becomes -1, which
// GetVertex rejects for a position.
int32_t ReadIndex(std::string_view APiece) {
  // OBJ indices count from 1, so "1" becomes 0. The value is widened to 64 bits so that
  // subtracting 1 from the lowest int32_t cannot overflow. Zero and negative indices alike become
  // -1.
  const int64_t value = int64_t(IndexValue(APiece)) - 1;
  return value < 0 ? -1 : int32_t(value);
}

// The run-time's Trim without a copy.
std::string_view TrimView(std::string_view AText) {
  // Every byte at or below ' ' is trimmed, control characters included. The bytes are read as
  // uint8_t, so UTF-8 bytes above 0x7F are kept and are not taken for negative chars.
  size_t b = 0, e = AText.size();
  while (b < e && uint8_t(AText[b]) <= ' ') ++b;
  while (e > b && uint8_t(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// Raise marks a statement that is refused with its row's message. Unknown means that no row of the
// first letter's table matched.
enum class TStatement {
  Unknown, Object, Vertex, Group, Smooth, MergingGroup, MtlLib, UseMtl, MapLib, UseMap, Point, Line, Face, Raise
};

struct TClassified {
  TStatement Kind = TStatement::Unknown;
  const char* Message = nullptr;  // for Raise
};

struct TPrefixRow {
  const char* Prefix;
  TStatement Kind;
  const char* Message;
};

// Per first character, in the order of the tests.
TClassified Classify(const std::string& ALower) {
  // ALower must already be lower-cased and non-empty. Its first character picks a table, whose
  // rows are tried in order, and the first match wins. A trailing blank in a prefix keeps similar
  // keywords apart: "curv2 x" does not match "curv " because its fifth character is '2'.
  static const TPrefixRow B[] = {{"bmat ", TStatement::Raise, "basis matrix for curves or surfaces (bmat) not supported"},
                                 {"bevel", TStatement::Raise, "bevel interpolation (bevel) not supported"}};
  static const TPrefixRow C[] = {{"cstype ", TStatement::Raise, "cubic bezier surfaces (cstype) not supported"},
                                 {"curv ", TStatement::Raise, "curves (curv) not supported"},
                                 {"curv2 ", TStatement::Raise, "2D curves (curv2) not supported"},
                                 {"c_interp ", TStatement::Raise, "color interpolation (c_interp) not supported"},
                                 {"con", TStatement::Raise, "Connect (con) not supported"},
                                 {"ctech", TStatement::Raise, "curve approximation technique (ctech) not supported"}};
  static const TPrefixRow D[] = {{"deg ", TStatement::Raise, "curves or surfaces (deg) not supported"},
                                 {"d_interp", TStatement::Raise, "dissolve interpolation (d_interp) not supported"}};
  static const TPrefixRow E[] = {{"end", TStatement::Raise, "statement end (end) not supported"}};
  // A bare "f" or "g" is the statement without corners or name.
  static const TPrefixRow F[] = {{"f ", TStatement::Face, nullptr}};
  static const TPrefixRow G[] = {{"g ", TStatement::Group, nullptr}};
  // Exact matches are tested before the switch, because a bare "f" or "g" has no blank to match "f
  // " or "g ".
  if (ALower == "f") return {TStatement::Face, nullptr};
  if (ALower == "g") return {TStatement::Group, nullptr};
  static const TPrefixRow H[] = {{"hole ", TStatement::Raise, "holes (hole) not supported"}};
  static const TPrefixRow L[] = {{"l ", TStatement::Line, nullptr},
                                 {"lod", TStatement::Raise, "level of detail (lo) not supported"}};
  static const TPrefixRow M[] = {{"mtllib ", TStatement::MtlLib, nullptr},
                                 {"maplib ", TStatement::MapLib, nullptr},
                                 {"mg ", TStatement::Raise, "merging groups (mg) not supported"}};
  static const TPrefixRow O[] = {{"o ", TStatement::Object, nullptr}};
  static const TPrefixRow P[] = {{"p ", TStatement::Point, nullptr},
                                 {"parm ", TStatement::Raise, "curves or surfaces (parm) not supported"}};
  static const TPrefixRow S[] = {{"s ", TStatement::Smooth, nullptr},
                                 {"shadow_obj", TStatement::Raise, "step shadow casting (shadow_obj) not supported"},
                                 {"step ", TStatement::Raise, "step size (step) not supported"},
                                 {"stech", TStatement::Raise, "surface approximation technique (stech) not supported"},
                                 {"surf ", TStatement::Raise, "surfaces (surf) not supported"},
                                 {"scrv ", TStatement::Raise, "special curves (scrv) not supported"},
                                 {"sp ", TStatement::Raise, "special points (sp) not supported"}};
  static const TPrefixRow T[] = {{"trim ", TStatement::Raise, "trimming not supported"},
                                 {"trace_obj", TStatement::Raise, "ray tracing (trace_obj) not supported"}};
  static const TPrefixRow U[] = {{"usemtl ", TStatement::UseMtl, nullptr}, {"usemap ", TStatement::UseMap, nullptr}};

  // Returns the first row whose prefix starts the line, or an empty TClassified (Unknown) when
  // none does.
  auto scan = [&](const auto& ARows) -> TClassified {
    for (const TPrefixRow& row : ARows)
      if (StartsWith(ALower, row.Prefix)) return {row.Kind, row.Message};
    return {};
  };
  switch (ALower[0]) {
    case 'b': return scan(B);
    case 'c': return scan(C);
    case 'd': return scan(D);
    case 'e': return scan(E);
    case 'f': return scan(F);
    case 'g': return scan(G);
    case 'h': return scan(H);
    case 'l': return scan(L);
    case 'm': return scan(M);
    case 'o': return scan(O);
    case 'p': return scan(P);
    case 's': return scan(S);
    case 't': return scan(T);
    case 'u': return scan(U);
    // "v", "vn", "vt" and "vp" all count as vertex data here; ReadVertexData refuses "vp". A bare
    // "v" is Unknown.
    case 'v':
      if (ALower.size() > 1 && (ALower[1] == ' ' || ALower[1] == 'n' || ALower[1] == 't' || ALower[1] == 'p'))
        return {TStatement::Vertex, nullptr};
      return {};
    default:
      // Digits and punctuation land here, and so does a line with leading blanks, whose first
      // character is ' '.
      throw Exception(Format("undefined data type \"%s\"", {ALower}));
  }
}

// ---- MTL tables ----

struct TTextureMappingType {
  // N is the keyword as written and NLC its lower-case form, matched against the lower-cased key.
  // CD is the channel the texture fills, and MK is the material kind the map may raise the
  // material to.
  const char* N;
  const char* NLC;
  TColorChannelDef CD;
  TMaterialDefKind MK;
};

// LoadMaterialLibrary looks rows up by NLC and passes the row index to ReadTextureMap, which skips
// N's length of characters at the start of the line. map_Ks and map_Ns both fill the Specular
// channel.
const TTextureMappingType TextureMappings[] = {
    {"map_Kd", "map_kd", TColorChannelDef::Diffuse, TMaterialDefKind::mkDefault},
    {"map_Ka", "map_ka", TColorChannelDef::Ambient, TMaterialDefKind::mkDefault},
    {"map_Ks", "map_ks", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_Ke", "map_ke", TColorChannelDef::Emissive, TMaterialDefKind::mkDefault},
    {"map_Ns", "map_ns", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_d", "map_d", TColorChannelDef::Opacity, TMaterialDefKind::mkDefault},
    {"map_Bump", "map_bump", TColorChannelDef::Normal, TMaterialDefKind::mkNormalMap},
    {"bump", "bump", TColorChannelDef::Normal, TMaterialDefKind::mkBumpMap},
    {"disp", "disp", TColorChannelDef::Displacement, TMaterialDefKind::mkDefault},
    {"refl", "refl", TColorChannelDef::Reflection, TMaterialDefKind::mkDefault},
    {"map_Pm", "map_pm", TColorChannelDef::Metalness, TMaterialDefKind::mkPBR},
    {"map_Pr", "map_pr", TColorChannelDef::Roughness, TMaterialDefKind::mkPBR},
};

struct TTextureOption {
  const char* Name;
  int Args;
};
// Each texture option with the number of argument words after it, all of which ReadTextureMap
// skips. For example, "-o" is followed by three words.
const TTextureOption TextureOptions[] = {{"-blendu", 1}, {"-blendv", 1}, {"-clamp", 1}, {"-imfchan", 1},
                                         {"-mm", 2},     {"-o", 3},      {"-s", 3},     {"-t", 3},
                                         {"-texres", 1}, {"-bm", 1}};

[[noreturn]] void SyntaxError(const std::string& ALine) {
  throw Exception(Format("unexpected syntax in material library: %s", {ALine}));
}

// "," in the number's text makes it the decimal separator.
float MtlFloat(const std::string& AText, bool AComma) {
  // With AComma set, ',' is the decimal separator and '.' the thousands separator, so "0,5" reads
  // as 0.5. Without it, the run-time's default settings apply.
  if (AComma) {
    TFormatSettings fs;
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    return float(StrToFloat(AText, fs));
  }
  return float(StrToFloat(AText));
}

// AIndex must exist in AWords; every caller checks the word count with need() first.
float MtlValue(const std::vector<std::string>& AWords, size_t AIndex) {
  return MtlFloat(AWords[AIndex], AWords[AIndex].find(',') != std::string::npos);
}

TAlphaColorF MtlColor(const std::vector<std::string>& AWords) {
  // A comma in any of the three words switches all three to comma decimals, so "0,5 1 0,25" reads
  // as 0.5, 1 and 0.25. Alpha is always 1. AWords needs at least four entries.
  const bool comma = (AWords[1] + AWords[2] + AWords[3]).find(',') != std::string::npos;
  return TAlphaColorF(MtlFloat(AWords[1], comma), MtlFloat(AWords[2], comma), MtlFloat(AWords[3], comma), 1);
}

}  // namespace

// ---- TOBJCache ----

// Only the lists an OBJ file fills get the capacity: reserving all 32 texture and 4 colour
// layers cost tens of megabytes per read, more than a small file's whole load.
TOBJCache::TOBJCache(uint32_t ADefaultCapacity) : TVertexCache(0) {
  SetUseBuffersAsArray(false);
  // Only the position, normal and first texture tables are reserved, since OBJ gives each vertex
  // at most one UV set.
  FPositionSource.reserve(ADefaultCapacity);
  FNormalSource.reserve(ADefaultCapacity);
  FTextureSources[0].reserve(ADefaultCapacity);
}

// A vertex line takes at least three bytes ("vn" and its line end), so a text holds no more
// vertex entries of one kind than a third of its bytes; a small file then does not pay for
// the tables a large one needs. A compressed stream would inflate itself to tell its size.
uint32_t TOBJCache::CapacityFor(TStream* AStream) {
  // Example: a file stream of 3000 bytes, read from position 0, gives 3000/3 + 1 = 1001. From
  // 196605 bytes left on, the result is capped at 65535, and nothing left still gives 1. Streams
  // other than memory and file streams get the cap without being asked for their size.
  constexpr int64_t most = 65535;
  if (!dynamic_cast<TCustomMemoryStream*>(AStream) && !dynamic_cast<TFileStream*>(AStream)) return uint32_t(most);
  const int64_t left = AStream->GetSize() - AStream->GetPosition();
  return uint32_t(std::clamp<int64_t>(left / 3 + 1, 1, most));
}

// Both hooks return null, so the cache creates neither a default material nor a reference. GetMesh
// sets the reference from the segment's material before the mesh is filled.
TMaterialDef* TOBJCache::DoOnCreateDefaultMaterial(TMeshDef*) { return nullptr; }
TMaterialRefDef* TOBJCache::DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) { return nullptr; }

// The position index must name an existing entry, or this throws; that includes the -1 that
// ReadIndex gives. UV and normal indices are looser. A UV index past the table still counts as
// present (HasUV) but leaves the UV at (0,0). A normal index out of range leaves Normal null.
TOBJCache::TCornerData TOBJCache::Resolve(int32_t APosition, int32_t ANormal, int32_t AUVCoords) const {
  if (APosition < 0 || size_t(APosition) >= FPositionSource.size())
    throw Exception("invalid index for vertex position coordinate");
  TCornerData c{&FPositionSource[size_t(APosition)], nullptr, TPointF(0, 0), AUVCoords >= 0};
  if (c.HasUV) {
    const std::vector<TPointF>& uv = FTextureSources[0];
    if (size_t(AUVCoords) < uv.size()) c.UV = uv[size_t(AUVCoords)];
  }
  if (ANormal >= 0 && size_t(ANormal) < FNormalSource.size()) c.Normal = &FNormalSource[size_t(ANormal)];
  return c;
}

// The flags ask the loader to fill in what the file lacks: CalcTexCoords when there is no UV
// index, and CalcNormals, with a zero normal, when there is no usable normal. CalcTangents is
// always set, since OBJ carries no tangents.
TVertexData TOBJCache::GetVertex(const TOBJVertexID& AVertex) const {
  const TCornerData c = Resolve(AVertex.Position, AVertex.Normal, AVertex.UVCoords);
  TVertexData v;
  v.Position = *c.Position;
  if (c.HasUV)
    v.TexCoords.push_back(c.UV);
  else
    v.Flags.Include(TVertexDataFlag::CalcTexCoords);
  if (c.Normal) {
    v.Normal = *c.Normal;
  } else {
    v.Normal = TPoint3D(0, 0, 0);
    v.Flags.Include(TVertexDataFlag::CalcNormals);
  }
  v.Flags.Include(TVertexDataFlag::CalcTangents);
  return v;
}

// Fans the polygon around its first corner, swapping the order of the other two. A quad 0,1,2,3
// gives the triangles (0,2,1) and (0,3,2). Every corner gets a vertex record of its own, and
// FIndexMap gets each new vertex paired with its position index. The result is AIndexOffset plus
// three per triangle; a polygon of fewer than three corners adds nothing.
int32_t TOBJCache::AddPolygon(int32_t AIndexOffset, const TOBJPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& AIndices) {
  const int n = APolygon.Count;
  int32_t result = AIndexOffset;
  for (int k = 1; k + 1 < n; ++k) {
    const TOBJVertexID* corners[3] = {&APolygon.Vertices[0], &APolygon.Vertices[size_t(k + 1)],
                                      &APolygon.Vertices[size_t(k)]};
    TTriangleIndex tri{};
    for (int i = 0; i < 3; ++i) {
      AVertices.push_back(GetVertex(*corners[i]));
      tri[size_t(i)] = uint32_t(AVertices.size() - 1);
      FIndexMap->AddIndex(uint32_t(corners[i]->Position), tri[size_t(i)]);
    }
    AIndices.push_back(tri);
    result += 3;
  }
  return result;
}

// ---- TOBJSegment ----

TOBJSegment::TOBJSegment(TOBJSegment* AParent, std::string AName) : FName(std::move(AName)), FParent(AParent) {}

// The polygon is copied into the compact TOBJCorner form; APolygon.Count must not exceed
// OBJMaxPolygonCorners, the size of the local array.
void TOBJSegment::AddPolygon(const TOBJPolygonID& APolygon) {
  TOBJCorner corners[OBJMaxPolygonCorners];
  for (size_t i = 0; i < APolygon.Count; ++i) {
    const TOBJVertexID& v = APolygon.Vertices[i];
    corners[i] = {v.Position, v.Normal, v.UVCoords};
  }
  AddPolygon(corners, APolygon.Count);
}

// Corners are stored in one flat list, and FCornerCounts keeps each polygon's size, so readers
// walk both lists in step.
void TOBJSegment::AddPolygon(const TOBJCorner* ACorners, uint8_t ACount) {
  FCornerCounts.push_back(ACount);
  FCorners.insert(FCorners.end(), ACorners, ACorners + ACount);
}

// FIndex is the child's position among its siblings; ComesFirst builds depth-first paths from
// these indices. The parent owns the child through its unique_ptr.
TOBJSegment* TOBJSegment::AddChild(std::string AName) {
  FSegments.push_back(std::make_unique<TOBJSegment>(this, std::move(AName)));
  FSegments.back()->FIndex = int32_t(FSegments.size() - 1);
  return FSegments.back().get();
}

// Searches depth first, this segment before its children, ignoring ASCII case; the first match
// wins.
TOBJSegment* TOBJSegment::FindSegmentByName(std::string_view AName) {
  if (SameTextAscii(FName, AName)) return this;
  for (auto& child : FSegments)
    if (TOBJSegment* found = child->FindSegmentByName(AName)) return found;
  return nullptr;
}

// Builds this segment's mesh, then recurses into the children with that mesh as their parent, so
// the mesh tree mirrors the segment tree. With a parent, the mesh goes to AParent->AddMesh at
// once. Without one, ownership passes to the caller through the final release.
TMeshDef* TOBJSegment::GetMesh(TMeshDef* AParent, TOBJCache* ACache) {
  if (!ACache) throw Exception("failed to apply cache to mesh - cache not assigned");
  TOwned<TMeshDef> owned(New<TMeshDef>(AParent));
  TMeshDef* mesh = owned.get();
  mesh->SetId(SanitizeIdentifier(FName));
  if (AParent)
    AParent->AddMesh(owned.release());
  if (FMaterial) mesh->SetMaterialReference(FMaterial);

  int64_t triangles = 0;
  // Example: a triangle and a pentagon give 1 + 3 = 4 triangles, and a two-corner face adds 0. A
  // segment with no triangles gets an empty mesh.
  for (const uint8_t count : FCornerCounts) triangles += std::max(int(count) - 2, 0);
  if (triangles > 0) {
    if (MeshSplitEnabled)
      AddThroughCache(mesh, ACache);
    else
      WriteBuffers(mesh, ACache, triangles);
  }
  // The segment's polygons are cleared once they have become its mesh, so a second call would give
  // an empty mesh.
  FCornerCounts = {};
  FCorners = {};
  for (auto& child : FSegments) child->GetMesh(mesh, ACache);
  return owned ? owned.release() : mesh;
}

// Reuses the cache's shared vertex, index and map containers, clearing them first because the
// previous segment left its data there. The flags of the first vertex decide, for the whole mesh,
// what the loader still calculates. vertices.front() needs at least one vertex, which holds
// because GetMesh calls this only when there are triangles.
void TOBJSegment::AddThroughCache(TMeshDef* AMesh, TOBJCache* ACache) const {
  std::vector<TVertexData>& vertices = ACache->GetVertices();
  std::vector<TTriangleIndex>& triangles = ACache->GetIndices();
  vertices.clear();
  triangles.clear();
  ACache->GetVertexMap().clear();
  size_t next = 0;
  TOBJPolygonID face;
  for (const uint8_t count : FCornerCounts) {
    face.Count = count;
    for (size_t i = 0; i < count; ++i, ++next) {
      const TOBJCorner& c = FCorners[next];
      face.Vertices[i] = {c.Position, c.Normal, c.UVCoords, 0};
    }
    ACache->AddPolygon(0, face, vertices, triangles);
  }
  ACache->ClearMaps();
  const TVertexDataFlags flags = vertices.front().Flags;
  ACache->SetNormalsAvailable(!flags.Contains(TVertexDataFlag::CalcNormals));
  ACache->SetTangentsAvailable(!flags.Contains(TVertexDataFlag::CalcTangents));
  ACache->SetTexCoordsAvailable(!flags.Contains(TVertexDataFlag::CalcTexCoords));
  TQuorvelLoader::LoadDefFromData(AMesh, ACache);
  vertices = {};
  triangles = {};
}

// The buffers the loader's transfer would make from the cache's vertex records: the format of
// the first vertex, every vertex written in the fan's order, and the indices 0, 1, 2, ...
void TOBJSegment::WriteBuffers(TMeshDef* AMesh, TOBJCache* ACache, int64_t ATriangles) const {
  // Three vertices per triangle must fit the int32_t buffer lengths, so more than 715827882
  // triangles are refused.
  if (ATriangles * 3 > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("mesh data too large for one definition");
  const int32_t count = int32_t(ATriangles * 3);
  // Finds the first corner of the first polygon with three or more corners; the polygons before it
  // add no triangles. That corner's vertex fixes the vertex format of the whole mesh.
  size_t first = 0;
  for (const uint8_t corners : FCornerCounts) {
    if (corners >= 3) break;
    first += corners;
  }
  const TOBJCorner& c0 = FCorners[first];
  const TVertexData v0 = ACache->GetVertex(TOBJVertexID{c0.Position, c0.Normal, c0.UVCoords, 0});
  AMesh->SetVertexFormatByVertexData(&v0);
  AMesh->CreateVertexSource(AMesh->GetVertexFormat());
  TVertexBuffer* vb = AMesh->GetVertexSource();
  // One vertex per triangle corner with no sharing, so the length is three times the triangle
  // count.
  vb->SetLength(count);
  const size_t stride = size_t(vb->VertexSize());
  const int32_t offPosition = vb->OffsetOf(TVertexFormat::Vertex);
  const int32_t offNormal = vb->OffsetOf(TVertexFormat::Normal);
  const int32_t offUV = vb->OffsetOf(TVertexFormat::TexCoord0);
  uint8_t* out = vb->Buffer();
  // Copies the position (12 bytes, three floats), the normal and the two UV floats into the
  // current vertex slot, then advances by the stride. An element with a negative offset is absent
  // from the format and is skipped. A corner without a normal or UV leaves those bytes as
  // SetLength left them.
  auto write = [&](const TOBJCorner& ACorner) {
    const TOBJCache::TCornerData c = ACache->Resolve(ACorner.Position, ACorner.Normal, ACorner.UVCoords);
    if (offPosition >= 0) std::memcpy(out + offPosition, c.Position, 12);
    if (offNormal >= 0 && c.Normal) std::memcpy(out + offNormal, c.Normal, 12);
    if (offUV >= 0 && c.HasUV) {
      std::memcpy(out + offUV, &c.UV.X, 4);
      std::memcpy(out + offUV + 4, &c.UV.Y, 4);
    }
    out += stride;
  };
  size_t next = 0;
  for (const uint8_t corners : FCornerCounts) {
    const TOBJCorner* face = FCorners.data() + next;
    // The same fan and corner order as TOBJCache::AddPolygon (0, k+1, k), so both paths produce
    // the same triangles.
    for (size_t k = 1; k + 1 < corners; ++k) {
      write(face[0]);
      write(face[k + 1]);
      write(face[k]);
    }
    next += corners;
  }
  AMesh->CreateIndexSource(AMesh->GetIndexFormat());
  TIndexBuffer* ib = AMesh->GetIndexSource();
  ib->SetLength(count);
  // Vertex i is simply index i. UInt32 indices are written straight into the buffer; any other
  // format goes through SetIndices one index at a time.
  if (ib->Format() == TIndexFormat::UInt32) {
    uint32_t* indices = reinterpret_cast<uint32_t*>(ib->Buffer());
    for (int32_t i = 0; i < count; ++i) indices[i] = uint32_t(i);
  } else {
    for (int32_t i = 0; i < count; ++i) ib->SetIndices(i, uint32_t(i));
  }
  ACache->SetNormalsAvailable(v0.Flags.Contains(TVertexDataFlag::CalcNormals) == false);
  ACache->SetTangentsAvailable(v0.Flags.Contains(TVertexDataFlag::CalcTangents) == false);
  ACache->SetTexCoordsAvailable(v0.Flags.Contains(TVertexDataFlag::CalcTexCoords) == false);
  // Both hooks return null for this cache; the material reference was already set in GetMesh.
  ACache->DoOnCreateMaterialRef(AMesh, ACache->DoOnCreateDefaultMaterial(AMesh));
  TQuorvelLoader::AutoCalculateVertexData(AMesh, ACache);
}

// ---- TOBJModel ----

namespace {

// Counts the segments visited by name lookups and depth-first comparisons; SegmentSearchVisits
// reads it, and every read adds to it.
TWorkCount GSegmentSearchVisits;

// Whether A comes before B depth first (an ancestor before its descendants).
bool ComesFirst(const TOBJSegment* A, const TOBJSegment* B) {
  // A segment's path is its sibling indices from the root down. Lexicographic order of paths is
  // depth-first order, and a prefix, which is an ancestor, sorts first: (0) comes before (0,2),
  // which comes before (1).
  auto path = [](const TOBJSegment* ASegment) {
    std::vector<int32_t> indices;
    for (; ASegment->GetParent(); ASegment = ASegment->GetParent()) indices.push_back(ASegment->GetIndex());
    std::reverse(indices.begin(), indices.end());
    GSegmentSearchVisits.Add(int64_t(indices.size() + 1));
    return indices;
  };
  const std::vector<int32_t> a = path(A), b = path(B);
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

uint64_t TOBJModel::SegmentSearchVisits() { return uint64_t(GSegmentSearchVisits.Value()); }

// The parser state of one LoadFromStream call. MainSegment owns the whole segment tree, and the
// other pointers point into that tree, at a material, or at the cache the call owns.
struct TOBJModel::TReadState {
  std::unique_ptr<TOBJSegment> MainSegment;
  // Each name (ASCII lower case) with the first segment of it depth first, as the search of
  // the tree finds it: a file of N groups once searched the tree N times.
  std::unordered_map<std::string, TOBJSegment*> FirstByName;
  // try_emplace adds a name that is new. For a known name, the new segment takes its place only if
  // it comes earlier depth first. Example: an explicit "wall_2" at path (3) gives way to an
  // automatic "wall_2" created under "wall" at (0,0).
  void Named(TOBJSegment* ASegment) {
    auto [at, added] = FirstByName.try_emplace(LowerCase(ASegment->GetName()), ASegment);
    if (!added && ComesFirst(ASegment, at->second)) at->second = ASegment;
  }
  TOBJSegment* Find(const std::string& AName) const {
    GSegmentSearchVisits.Add();
    const auto at = FirstByName.find(LowerCase(AName));
    return at == FirstByName.end() ? nullptr : at->second;
  }
  // CurrentSegment receives the faces. SegmentCounter numbers only the root, "OBJ_1".
  TOBJSegment* CurrentSegment = nullptr;
  int32_t SegmentCounter = 1;
  // The material named by the last usemtl, handed to segments opened after it.
  TMaterialDef* CurrentMaterial = nullptr;
  TOBJCache* Cache = nullptr;
};

// The default material goes to any segment opened while no usemtl has named a known material.
TOBJModel::TOBJModel(TMeshDef* AOwner, TObject* APackage) : TModelDef(AOwner, APackage) {
  FDefaultMaterial = New<TMaterialDef>(this, "obj_default_material");
}

TOBJModel::~TOBJModel() { FDefaultMaterial = nullptr; }

// Gives the folder of the model's file with a trailing delimiter, or an empty string when the name
// has no folder, so relative names from the OBJ and MTL text can be appended directly. Example:
// "models/car.obj" gives "models/".
std::string TOBJModel::ModelFolder() const {
  const std::string dir = TPath::GetDirectoryName(TPath::ToPosix(GetFilename()));
  return dir.empty() ? std::string() : TPath::IncludeTrailingPathDelimiter(dir);
}

void TOBJModel::LoadFromFile(const std::string& AFileName) {
  TOwned<TFileStream> stream(New<TFileStream>(AFileName, uint16_t(fmOpenRead | fmShareDenyWrite)));
  LoadFromStream(stream.get(), AFileName);
}

// Segments keep only indices until GetMesh converts them after the last line. A face may therefore
// refer to vertex lines that come anywhere in the file.
void TOBJModel::LoadFromStream(TStream* AStream, const std::string& APath) {
  SetFilename(APath);
  TOwned<TOBJCache> cache(New<TOBJCache>(TOBJCache::CapacityFor(AStream)));
  TReadState S;
  S.Cache = cache.get();
  // Faces read before any "g" or "usemtl" go into this root segment.
  S.MainSegment = std::make_unique<TOBJSegment>(nullptr, Format("OBJ_%d", {S.SegmentCounter}));
  S.Named(S.MainSegment.get());
  ++S.SegmentCounter;
  S.CurrentSegment = S.MainSegment.get();

  // Large reads: a big file's lines otherwise cost a read call per 4 KB.
  TOwned<TStreamReader> reader(New<TStreamReader>(AStream, TEncoding::UTF8(), true, 1 << 16));
  std::string line;
  // Records whether the last statement was a face, because an unrecognised line right after faces
  // is skipped rather than refused. Vertex lines reset it; comments and blank lines leave it as it
  // was.
  bool afterFace = false;
  while (reader->ReadLine(line)) {
    // line.empty() is tested before line[0] is read. A '#' counts only in the first column.
    if (line.empty() || line[0] == '#') continue;
    // Faces and vertex data are nearly every line of a large file: they skip the general
    // classification (which lower-cases a copy of the line).
    const char c0 = line[0], c1 = line.size() > 1 ? line[1] : '\0';
    // The test is on the raw characters, upper case included, so "F 1 2 3" also takes this path
    // without being lower-cased.
    if ((c0 == 'f' || c0 == 'F') && c1 == ' ') {
      ReadFace(S, line);
      afterFace = true;
      continue;
    }
    // "vp" is left to the general path, where ReadVertexData refuses it.
    if ((c0 == 'v' || c0 == 'V') && (c1 == ' ' || c1 == 'n' || c1 == 'N' || c1 == 't' || c1 == 'T')) {
      ReadVertexData(S, line);
      afterFace = false;
      continue;
    }
    if (IsBlankLine(line)) continue;
    bool isFace = false;
    ReadLine(S, line, afterFace, isFace);
    afterFace = isFace;
  }
  // Runs only after the last line, because faces may refer to vertex entries anywhere in the file.
  TMeshDef* mesh = S.MainSegment->GetMesh(this, S.Cache);
  AddMesh(mesh);
}

// Handles a statement that the fast paths in LoadFromStream did not take. Setting AIsFace tells
// the caller to keep its after-face state.
void TOBJModel::ReadLine(TReadState& S, const std::string& ALine, bool AAfterFace, bool& AIsFace) {
  const std::string lower = LowerCase(ALine);
  const TClassified c = Classify(lower);
  switch (c.Kind) {
    case TStatement::Unknown:
      // A stray line after a run of faces is dropped, as the face loop does.
      if (AAfterFace) {
        AIsFace = true;
        return;
      }
      throw Exception("undefined data type");
    case TStatement::Raise: throw Exception(c.Message);
    case TStatement::Object: return;
    case TStatement::Vertex: ReadVertexData(S, ALine); return;
    case TStatement::Group: {
      // Takes everything after the "g", trimmed, with inner blanks kept: "g  left arm " names
      // "left arm". A bare "g" uses OBJDefaultGroupName.
      const std::string name = Trim(std::string_view(ALine).substr(1));
      AddSegment(S, name.empty() ? OBJDefaultGroupName : name);
      return;
    }
    case TStatement::Smooth: {
      // The smoothing value is parsed and discarded; "off" in any case is accepted without
      // parsing.
      const std::string value = Trim(std::string_view(ALine).substr(2));
      if (LowerCase(value) != "off") (void)StrToInt64(value);
      return;
    }
    case TStatement::MergingGroup: throw Exception("merging groups (mg) not supported");
    case TStatement::MtlLib: ReadMaterialLibraryStatement(ALine); return;
    case TStatement::UseMtl: {
      const std::string trimmed = Trim(ALine);
      // Skips the six characters of "usemtl", with min keeping substr in range: "usemtl  Red
      // Paint" gives "Red Paint". An undefined name gives null, and AddSegment then falls back to
      // the default material. Every usemtl opens a segment named after its material.
      const std::string name = Trim(std::string_view(trimmed).substr(std::min<size_t>(6, trimmed.size())));
      S.CurrentMaterial = GetMaterial(name);
      AddSegment(S, name);
      return;
    }
    // Statements of the format that change nothing here: a note for whoever asks for debug output.
    case TStatement::MapLib: Log::Verbose("*.OBJ loading: maplib ignored"); return;
    case TStatement::UseMap: Log::Verbose("*.OBJ loading: usemap ignored"); return;
    case TStatement::Point: Log::d("points not supported for: %s", ALine); return;
    case TStatement::Line: Log::d("lines not supported for: %s", ALine); return;
    case TStatement::Face:
      ReadFace(S, ALine);
      AIsFace = true;
      return;
  }
}

// ALine[1] | 0x20 lower-cases the second letter, so 'N' becomes 'n'. The blank of "v " maps to
// itself, since ' ' already has that bit.
void TOBJModel::ReadVertexData(TReadState& S, std::string_view ALine) {
  const char kind = char(ALine[1] | 0x20);
  if (kind == 'p') throw Exception("parameter points on curves or surfaces not supported");
  // Missing numbers read as 0; the line's own numbers are never overrun.
  float numbers[3] = {0, 0, 0};
  // Reading starts after the two-character keyword. Numbers past the third, such as a w or vertex
  // colours, are not read.
  TokenizeSingles(TrimView(ALine.substr(2)), numbers, 3);
  switch (kind) {
    case ' ': S.Cache->AddPositionSource(TPoint3D(numbers[0], numbers[1], numbers[2])); break;
    case 'n': S.Cache->AddNormalSource(TPoint3D(numbers[0], numbers[1], numbers[2])); break;
    // Only this default case is left for "vt", and it keeps u and v; a third texture coordinate is
    // dropped.
    default: S.Cache->AddTextureSource(0, TPointF(numbers[0], numbers[1]), false); break;
  }
}

// Words are split on blanks only, so a tab stays inside a word. parts[0] is the keyword: "f 1/2/3
// 4/5/6 7/8/9" gives 4 words and 3 corners.
void TOBJModel::ReadFace(TReadState& S, std::string_view ALine) {
  // The keyword and up to one corner beyond the limit are kept; the rest are only counted.
  std::string_view parts[OBJMaxPolygonCorners + 2];
  int64_t count = 0;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && ALine[i] == ' ') ++i;
    if (i >= ALine.size()) break;
    const size_t start = i;
    while (i < ALine.size() && ALine[i] != ' ') ++i;
    if (size_t(count) < std::size(parts)) parts[count] = ALine.substr(start, i - start);
    ++count;
  }
  const int64_t corners = count - 1;
  if (corners <= 0) {
    Log::d("*.OBJ loading: face without corners skipped");
    return;
  }
  // Checked before any corner is read, so parts is read only where it holds words: at most
  // OBJMaxPolygonCorners corners after the keyword.
  if (corners > OBJMaxPolygonCorners)
    throw Exception(Format("invalid polygon size %d - max. vertex count of %d per polygon exceeded",
                           {corners, int64_t(OBJMaxPolygonCorners)}));
  TOBJCorner face[OBJMaxPolygonCorners];
  for (int64_t k = 0; k < corners; ++k) {
    std::string_view corner = parts[size_t(k + 1)];
    std::string_view pieces[4];
    size_t pieceCount = 0;
    // Splits the corner on '/': "7" gives one piece, "7/3" two, and "7/3/5" or "7//5" three. A
    // corner with a fourth piece is refused as unsupported.
    while (true) {
      const size_t slash = corner.find('/');
      if (pieceCount < 4) pieces[pieceCount] = corner.substr(0, slash);
      ++pieceCount;
      if (slash == std::string_view::npos) break;
      corner.remove_prefix(slash + 1);
    }
    TOBJCorner& v = face[size_t(k)];
    switch (pieceCount) {
      case 1:
        v.Position = ReadIndex(pieces[0]);
        v.UVCoords = -1;
        v.Normal = -1;
        break;
      case 2:
        v.Position = ReadIndex(pieces[0]);
        v.UVCoords = ReadIndex(pieces[1]);
        v.Normal = -1;
        break;
      case 3:
        v.Position = ReadIndex(pieces[0]);
        // In "7//5" the empty middle piece means there is no UV, so the UV index is -1.
        v.UVCoords = pieces[1].empty() ? -1 : ReadIndex(pieces[1]);
        v.Normal = ReadIndex(pieces[2]);
        break;
      default: throw Exception("unsupported face parts size");
    }
  }
  // The face goes into the segment opened by the last "g" or "usemtl".
  S.CurrentSegment->AddPolygon(face, uint8_t(corners));
}

// An existing name, ASCII case ignored, does not reuse its segment. A new child is created under
// it, named with existing->SegmentCount() + 1; for example, "wall_2" when that count is 1. A new
// name becomes a child of the root.
void TOBJModel::AddSegment(TReadState& S, const std::string& AName) {
  if (!S.MainSegment) throw Exception("parent mesh not assigned to create group");
  TOBJSegment* existing = S.Find(AName);
  TOBJSegment* parent = existing ? existing : S.MainSegment.get();
  std::string name = existing ? Format("%s_%d", {AName, int64_t(existing->SegmentCount()) + 1}) : AName;
  TOBJSegment* segment = parent->AddChild(std::move(name));
  S.Named(segment);
  // The material in effect, or the default one when none has been named.
  segment->SetMaterial(S.CurrentMaterial ? S.CurrentMaterial : FDefaultMaterial);
  S.CurrentSegment = segment;
}


// ---- MTL ----

void TOBJModel::ReadMaterialLibraryStatement(const std::string& ALine) {
  // "mtllib " is located in a lower-cased copy, and at + 7 skips it. The rest of the line is taken
  // as one name, so "mtllib a.mtl b.mtl" names the single file "a.mtl b.mtl".
  const size_t at = LowerCase(ALine).find("mtllib ");
  std::string name = Trim(std::string_view(ALine).substr(at + 7));
  // A trailing comment after '#' is cut off.
  const size_t hash = name.find('#');
  if (hash != std::string::npos) name = Trim(std::string_view(name).substr(0, hash));
  // Example: "mtllib car" looks for "car.mtl", while "car.MTL" is kept as it stands.
  if (LowerCase(TPath::GetExtension(name)) != ".mtl") name += ".mtl";
  std::string path = LocalFile(ModelFolder() + name);
  if (!TFile::Exists(path)) path = LocalFile(TPath::ChangeExtension(path, ".mtl"));
  // A missing library is not an error: its materials stay undefined, and usemtl falls back to the
  // default material.
  if (!TFile::Exists(path)) return;
  TOwned<TFileStream> stream(New<TFileStream>(path, uint16_t(fmOpenRead | fmShareDenyWrite)));
  LoadMaterialLibrary(stream.get());
}

// Materials are built one at a time. Each newmtl first finishes the previous material, and lines
// before the first newmtl are ignored while material is null. d and Tf are collected per material
// and take effect only in finish.
void TOBJModel::LoadMaterialLibrary(TStream* AStream) {
  TOwned<TStreamReader> reader(New<TStreamReader>(AStream, true));
  TMaterialDef* material = nullptr;
  float d = 1;
  TAlphaColorF tf(0, 0, 0, 0);
  auto finish = [&] {
    if (!material) return;
    // The clipping colour takes Tf's RGB with alpha 1 - d. The test value 1 - (1 - d) is d itself,
    // so clipping is on unless |d| is at most 0.01: d = 1 turns it on and d = 0 turns it off.
    material->SetClipping(TAlphaColorF(tf.R, tf.G, tf.B, 1 - d));
    material->SetUseClipping(std::fabs(1 - (1 - d)) > 0.01f);
  };
  std::string line;
  while (reader->ReadLine(line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> words = TokenizeStrings(line);
    if (words.empty()) SyntaxError(line);
    const std::string key = LowerCase(words[0]);
    auto need = [&](size_t ACount) {
      if (words.size() < ACount) SyntaxError(line);
    };
    if (key == "newmtl") {
      finish();
      material = nullptr;
      d = 1;
      tf = TAlphaColorF(0, 0, 0, 0);
      need(2);
      // The whole name, blanks included, as "usemtl" looks it up.
      const size_t start = line.find(words[0]) + words[0].size();
      const std::string name = Trim(std::string_view(line).substr(start));
      // Blanks and control characters alone ("newmtl" and a NUL) name nothing either.
      if (name.empty()) SyntaxError(line);
      // The lookup covers every material of this model, including "obj_default_material", so
      // redefining any of them throws.
      if (GetMaterial(name)) throw EDuplicateKey("Duplicates not allowed");
      material = New<TMaterialDef>(this, name);
      material->SetKind(TMaterialDefKind::mkColor);
      continue;
    }
    if (!material) continue;
    int32_t row = -1;
    // The last matching row would win, but the NLC keys are all distinct, so at most one matches.
    for (int32_t i = 0; i < int32_t(std::size(TextureMappings)); ++i)
      if (key == TextureMappings[i].NLC) row = i;
    if (row >= 0) {
      ReadTextureMap(material, line, row);
    } else if (key == "ka" || key == "ks" || key == "kd" || key == "ke") {
      // The keyword plus three colour components.
      need(4);
      const TAlphaColorF color = MtlColor(words);
      if (key == "ka") material->SetAmbient(color);
      else if (key == "ks") material->SetSpecular(color);
      else if (key == "kd") material->SetDiffuse(color);
      else material->SetEmissive(color);
    } else if (key == "ns") {
      need(2);
      material->SetSpecPow(MtlValue(words, 1));
    } else if (key == "d") {
      need(2);
      d = MtlValue(words, 1);
    } else if (key == "tf") {
      need(4);
      tf = MtlColor(words);
    } else if (key == "sh") {
      need(2);
      const double value = MtlValue(words, 1);
      // Rounded to the nearest integer, with NaN and infinity taken as 0: "sh 2.4" gives 2 and
      // mkPhong. Any value other than 1, 2 or 3 gives mkDefault.
      const double rounded = std::isfinite(value) ? std::nearbyint(value) : 0;
      TMaterialDefKind kind = TMaterialDefKind::mkDefault;
      if (rounded == 1) kind = TMaterialDefKind::mkLambert;
      else if (rounded == 2) kind = TMaterialDefKind::mkPhong;
      else if (rounded == 3) kind = TMaterialDefKind::mkBlinnPhong;
      material->SetKind(kind);
    } else if (key == "pr") {
      need(2);
      material->SetRoughness(MtlValue(words, 1));
    } else if (key == "pm") {
      need(2);
      material->SetMetallic(MtlValue(words, 1));
    }
  }
  // The last material gets its d and Tf here, since no newmtl follows it.
  finish();
}

// Skips N's length, then each known option with its argument words; the rest of the line is the
// file name. Example: "map_Kd -s 1 1 1 tex/wood.png" skips "-s" and three words and leaves
// "tex/wood.png".
void TOBJModel::ReadTextureMap(TMaterialDef* AMaterial, const std::string& ALine, int32_t ARow) {
  const TTextureMappingType& mapping = TextureMappings[ARow];
  size_t pos = std::string_view(mapping.N).size();
  // Options are skipped; the scan never leaves the line.
  while (pos < ALine.size()) {
    const size_t dash = ALine.find('-', pos);
    if (dash == std::string::npos) break;
    const size_t blank = ALine.find(' ', dash);
    if (blank == std::string::npos) break;
    const std::string word = Trim(std::string_view(ALine).substr(dash, blank - dash));
    pos = blank;
    const TTextureOption* option = nullptr;
    for (const TTextureOption& o : TextureOptions)
      if (word == o.Name) option = &o;
    // An unknown option word ends the scan with pos just past it, so "map_Kd -foo a.png" gives
    // "a.png".
    if (!option) break;
    for (int i = 0; i < option->Args && pos < ALine.size(); ++i) {
      size_t start = pos;
      while (start < ALine.size() && ALine[start] == ' ') ++start;
      const size_t next = ALine.find(' ', start);
      pos = next == std::string::npos ? ALine.size() : next;
    }
  }
  const std::string file = pos < ALine.size() ? Trim(std::string_view(ALine).substr(pos)) : std::string();
  if (file.empty()) return;
  std::string path = TPath::ToPosix(file);
  // A relative name is taken from the model's folder, just as mtllib names are.
  if (!TPath::IsPathRooted(path)) path = ModelFolder() + path;
  path = LocalFile(path);
  // Sets found in the wild often name textures that are not beside them: the message says
  // which material asked for the missing file.
  try {
    if (auto* package = dynamic_cast<TQuorvelAssetsPackage*>(GetPackage())) {
      // The package keeps the texture (in the model asset's texture group); the material only
      // refers to it. A diffuse map makes a colour material a textured one, as outside a
      // package: the model draws alike wherever it is read from.
      auto* owner = dynamic_cast<TQuorvelAsset*>(GetAsset());
      // In a package, the package finds or makes the texture asset under the model's asset. A null
      // result leaves the material without this map and raises no error.
      TQuorvelAsset* texture = package->GetOwnerAssetFromFile(owner, TQuorvelTextureAsset::GetGroupId(), path);
      if (!texture) return;
      AMaterial->AddTexture(mapping.CD, texture, false);
      // The map's kind replaces the material's when it compares greater, or when the material is
      // still the mkColor that newmtl set: mkColor with a map_Kd becomes mkDefault.
      if (mapping.MK > AMaterial->GetKind() || AMaterial->GetKind() == TMaterialDefKind::mkColor)
        AMaterial->SetKind(mapping.MK);
      return;
    }
    TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
    asset->ImportFromFile(path, {});
    asset->SetIsStandalone(true);
    asset->SetNamedFileOnly(true);  // an image gone from the OBJ's folder is not looked for elsewhere
    // The image stays as its file holds it; the texture turns it to its coordinates when drawn.
    asset->SetUpright(true);
    // The texture owns the asset; the model's texture assets take the first asset of a file over
    // and free it, a second one of the same file stays the texture's own.
    AMaterial->AddTexture(mapping.CD, asset.get(), true);
    // Released only after AddTexture returns, so a throw from AddTexture still frees the asset.
    asset.release();
    if (mapping.MK > AMaterial->GetKind() || AMaterial->GetKind() == TMaterialDefKind::mkColor)
      AMaterial->SetKind(mapping.MK);
  } catch (Exception& e) {
    // The message gains the material's id, and the same exception object is rethrown, so callers
    // still see its original type.
    e.SetMessage(e.Message() + " (texture of material \"" + AMaterial->GetId() + "\")");
    throw;
  }
}

}  // namespace quorvel
