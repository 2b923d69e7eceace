/*
 * Implements the mesh nodes of a model definition. TCustomMeshDef holds a vertex buffer and an
 * index buffer, each either owned or borrowed through TMaybeOwned, plus a vertex index map, an
 * optional material reference and a list of instances, and it converts all of these to and from
 * JSON. GPU buffer objects are built on the main thread through TThread::Queue; a shared alive
 * token, guarded by a recursive mutex, makes queued work do nothing once the node is destroyed.
 * Bounding boxes are cached and recomputed when the vertex buffer's revision or the transform
 * changes. TMeshDef adds child meshes, combined bounds, a BVH for ray casts and the baking of
 * transforms into vertices, and TVertexGroupDef draws its owner's vertices with its own indices.
 */
#include "lib/defs/DefTypesMesh.h"

#include "lib/defs/DefTypesNormalTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/MeshData.h"
#include "framework/math/RayTriangle.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/WorkCount.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesNormalTransform.h"
#include "lib/defs/DefTypesText.h"
#include "lib/utils/UtilsMath.h"
#if __has_include("lib/defs/DefTypesMaterial.h")
#include "lib/defs/DefTypesMaterial.h"
// Set when the material unit's header is present. It selects between the material helpers below
// and empty ones that never create a reference, so FMaterial stays null and ToJSON writes
// "Material" as null.
#define QUORVEL_MESH_HAS_MATERIALS 1
#else
#define QUORVEL_MESH_HAS_MATERIALS 0
#endif

namespace quorvel {

FW_CLASS_IMPL(TCustomMeshDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TCustomMeshDef)
FW_CLASS_IMPL(TMeshDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMeshDef)
FW_CLASS_IMPL(TVertexGroupDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TVertexGroupDef)
FW_CLASS_IMPL(TMeshInstanceDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMeshInstanceDef)

static_assert(sizeof(TTriangleIndex) == 3 * sizeof(uint32_t), "triangle lists are read as flat index lists");

namespace {

// The keys of the "Values" form's "Vertices" object. Each position matches the entry at the same
// index of VertexArraySlots, so both tables must keep the same order and length.
constexpr const char* VertexArrayKeys[12] = {"Positions", "Normals",   "Binormals", "Tangents",
                                             "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3",
                                             "Color0",    "Color1",    "Color2",    "Color3"};

// The component an array of "Vertices" feeds, and the numbers per vertex.
struct TArraySlot {
  // The component whose presence in a buffer decides whether this array is written or read.
  TVertexFormat Format;
  TVertexFormat FloatColor;  // same as Format unless a colour
  // Floats per vertex: 3 for vectors and 2 for texture coordinates. A value of 1 marks a colour,
  // which is stored as one 32-bit value per vertex and goes through SetColor/GetColor with channel
  // Format minus Color0.
  int Group;
};
// Example: index 8 ("Color0") feeds Color0 or its float form ColorF0, with one value per vertex on
// channel 0.
constexpr TArraySlot VertexArraySlots[12] = {
    {TVertexFormat::Vertex, TVertexFormat::Vertex, 3},       {TVertexFormat::Normal, TVertexFormat::Normal, 3},
    {TVertexFormat::BiNormal, TVertexFormat::BiNormal, 3},   {TVertexFormat::Tangent, TVertexFormat::Tangent, 3},
    {TVertexFormat::TexCoord0, TVertexFormat::TexCoord0, 2}, {TVertexFormat::TexCoord1, TVertexFormat::TexCoord1, 2},
    {TVertexFormat::TexCoord2, TVertexFormat::TexCoord2, 2}, {TVertexFormat::TexCoord3, TVertexFormat::TexCoord3, 2},
    {TVertexFormat::Color0, TVertexFormat::ColorF0, 1},      {TVertexFormat::Color1, TVertexFormat::ColorF1, 1},
    {TVertexFormat::Color2, TVertexFormat::ColorF2, 1},      {TVertexFormat::Color3, TVertexFormat::ColorF3, 1},
};

// Largest vertex or index block a document may ask for: beyond it sizes overflow 32-bit
// lengths, and a forged count must not make us allocate gigabytes.
constexpr int64_t MaxBufferBytes = int64_t(std::numeric_limits<int32_t>::max());

// Number nodes are cast directly. Any other kind goes through As<TJSONNumber>(), so a mismatch
// behaves as As does.
const TJSONNumber* NumberOf(const TJSONValue* AValue) {
  if (AValue->Kind() != TJSONValue::TKind::Number) return AValue->As<TJSONNumber>();
  return static_cast<const TJSONNumber*>(AValue);
}

// A JSON integer of any width; a text with a fraction or exponent is rounded.
int64_t NumberToInt64(const TJSONNumber* ANumber) {
  // The exact integer parse comes first, so integers beyond double precision (above 2^53) keep
  // every digit. Only texts that fail it are rounded.
  int64_t v = 0;
  if (ANumber->TryAsInt64(v)) return v;
  const double d = ANumber->AsDouble();
  // The negated test also rejects NaN, because every comparison with NaN is false. The bound stays
  // inside int64's range (about 9.22e18), so Round cannot overflow. Example: "1e19" throws, while
  // "2.5" goes to Round.
  if (!(d >= -9.2e18 && d <= 9.2e18))
    throw EConvertError(Format("'%s' is not a valid integer value", {std::string(ANumber->Text())}));
  return Round(d);
}

// A double beyond the single range has no single value (the conversion is undefined).
float NumberToSingle(const TJSONNumber* ANumber) {
  const double d = ANumber->AsDouble();
  // Infinities and NaN fail this test as well. Example: 1e39 throws, while 3.4e38 converts.
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
    throw EConvertError(Format("invalid vertex value %s - out of the single range", {std::string(ANumber->Text())}));
  return static_cast<float>(d);
}

// Rejects anything outside uint32 after rounding. Example: "-1" and "4294967296" throw, while
// "7.6" becomes 8.
uint32_t NumberToCardinal(const TJSONValue* AValue, const char* AWhat) {
  const TJSONNumber* n = NumberOf(AValue);
  const int64_t v = NumberToInt64(n);
  if (v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max()))
    throw EConvertError(Format("invalid %s value %s - 0 to 4294967295 expected", {AWhat, std::string(n->Text())}));
  return static_cast<uint32_t>(v);
}

// True only when the key holds the text "Values". A missing key or any other text selects the
// byte-string form in ReadVertices and ReadIndices.
bool IsValuesForm(const TJSONObject* AValue, std::string_view AKey) {
  const TJSONValue* v = AValue->GetValue(AKey);
  return v && v->Value() == "Values";
}

// Accepts only 1 to 10 decimal digits. Ten digits (at most 9,999,999,999) cannot overflow the
// 64-bit accumulator, and the uint32 check follows. Example: "007" gives 7, while "4294967296",
// "-1" and "" give false.
bool ParseMapKey(std::string_view AName, uint32_t& AKey) {
  if (AName.empty() || AName.size() > 10) return false;
  uint64_t v = 0;
  for (char c : AName) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > std::numeric_limits<uint32_t>::max()) return false;
  AKey = static_cast<uint32_t>(v);
  return true;
}

// The point gets w = 1, so the matrix's translation applies. Row-vector form: the point is
// multiplied on the left of the matrix.
TPoint3D TransformPoint(const TPoint3D& APoint, const TMatrix3D& AMatrix) {
  return TPoint3D(TVector3D(APoint, 1.0f) * AMatrix);
}

// Copies every position into a plain vector. A null buffer gives an empty vector, so AcquireBVH
// then drops every triangle as out of range.
std::vector<TPoint3D> PositionsOf(const TVertexBuffer* ABuffer) {
  std::vector<TPoint3D> result;
  if (!ABuffer) return result;
  result.resize(size_t(ABuffer->Length()));
  for (int32_t i = 0; i < ABuffer->Length(); ++i) result[size_t(i)] = ABuffer->GetVertices(i);
  return result;
}

// Checks that [AIndex, AIndex + ACount) lies within ASize, summing in 64 bits so large values
// cannot wrap. Example: size 10, index 8, count 3 reaches 11 > 10 and throws "invalid vertex range
// 8..10 of 10". A count of 0 at index 10 passes.
void CheckRange(size_t ASize, int32_t AIndex, int32_t ACount, const char* AWhat) {
  if (AIndex < 0 || ACount < 0 || int64_t(AIndex) + ACount > int64_t(ASize))
    throw EArgumentOutOfRangeException(
        Format("invalid %s range %d..%d of %d", {AWhat, AIndex, AIndex + ACount - 1, int32_t(ASize)}));
}

// ---- material references: the material part of the unit owns their class ----

#if QUORVEL_MESH_HAS_MATERIALS
void FreeMaterialRef(TMaterialRefDef*& ARef) { FreeAndNil(ARef); }
// A missing reference counts as zero bytes.
int64_t MaterialRefSize(const TMaterialRefDef* ARef) { return ARef ? ARef->InstanceSize() : 0; }
// Points into the reference's own id string; null when there is no reference.
const std::string* MaterialRefId(const TMaterialRefDef* ARef) { return ARef ? &ARef->GetId() : nullptr; }
// Creates a reference carrying both the id and the resolved material, which may be null.
TMaterialRefDef* NewMaterialRef(const std::string& AId, TMaterialDef* AMaterial) {
  auto* ref = New<TMaterialRefDef>();
  ref->SetId(AId);
  ref->SetReference(AMaterial);
  return ref;
}
// Copies the material's id into the reference, so ToJSON writes the id of the material actually
// linked.
void SetMaterialRef(TMaterialRefDef* ARef, TMaterialDef* AMaterial) {
  ARef->SetId(AMaterial->GetId());
  ARef->SetReference(AMaterial);
}
// Null when there is no model or no material with that id.
TMaterialDef* FindModelMaterial(TModelDef* AModel, const std::string& AId) {
  return AModel ? AModel->FindMaterialById(AId) : nullptr;
}
// Records the reference together with its JSON so the model can resolve it once all materials are
// read. This happens only when the model keeps a late-resolve list.
void AddLateMaterial(TModelDef* AModel, TMaterialRefDef* ARef, const TJSONObject* AValue) {
  if (AModel && AModel->GetLateResolveList()) AModel->AddLateResolve(ARef, AValue);
}
#else
// Without the material unit, references are never made, so freeing only clears the pointer.
void FreeMaterialRef(TMaterialRefDef*& ARef) { ARef = nullptr; }
int64_t MaterialRefSize(const TMaterialRefDef*) { return 0; }
const std::string* MaterialRefId(const TMaterialRefDef*) { return nullptr; }
TMaterialRefDef* NewMaterialRef(const std::string&, TMaterialDef*) { return nullptr; }
void SetMaterialRef(TMaterialRefDef*, TMaterialDef*) {}
TMaterialDef* FindModelMaterial(TModelDef*, const std::string&) { return nullptr; }
void AddLateMaterial(TModelDef*, TMaterialRefDef*, const TJSONObject*) {}
#endif

}  // namespace

// =======================================================================================
// TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner),
      FVertexFormat(VertexFormatsFromMask(DefaultMeshVertexFormatMask)),
      FVertexIndexMap(New<TVertexIndexMap>()),
      FInstances(New<TInstanceList>(true)),
      FAlive(std::make_shared<TAliveToken>()) {}

// The token is cleared first, under the same lock that queued closures hold while they run. A
// closure still in the queue then does nothing. The token outlives this object through the
// closures' shared_ptr copies.
TCustomMeshDef::~TCustomMeshDef() {
  {
    std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
    FAlive->Alive = false;
  }
  // Unlinking runs before the buffer object is freed: for a linked mesh it detaches the assigned
  // GPU object and drops the borrowed sources before anything else is freed.
  Quietly("mesh definition: unlink mesh buffer", [this] { UnlinkMeshBuffer(); });
  FreeQuietlyAndNil(FBufferObject, "mesh definition: buffer object");
  FreeQuietlyAndNil(FMaterial, "mesh definition: material reference");
  FreeQuietly(FInstances.release(), "mesh definition: instances");
  Quietly("mesh definition: index buffer", [this] { ReleaseIndexSource(); });
  Quietly("mesh definition: vertex buffer", [this] { ReleaseVertexSource(); });
  FreeQuietly(FVertexIndexMap.release(), "mesh definition: vertex index map");
}

void TCustomMeshDef::ReleaseVertexSource() {
  // Moving the holder out first leaves FVertexSource empty before the old buffer goes. Reset then
  // releases the old holder, and per UnlinkMeshBuffer's comment only owned buffers are freed.
  TMaybeOwned<TVertexBuffer> old = std::move(FVertexSource);
  old.Reset();
}

void TCustomMeshDef::ReleaseIndexSource() {
  // Same as ReleaseVertexSource, for the index buffer.
  TMaybeOwned<TIndexBuffer> old = std::move(FIndexSource);
  old.Reset();
}

void TCustomMeshDef::SetMaterial(TMaterialRefDef* AValue) {
  // Setting the current reference again must not free it and then keep the freed pointer.
  if (AValue == FMaterial) return;
  FreeMaterialRef(FMaterial);
  FMaterial = AValue;
}

void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial) {
  if (!AMaterial) return;
  // Creates an empty reference on first use. In builds without materials NewMaterialRef yields
  // null, hence the second check.
  if (!FMaterial) FMaterial = NewMaterialRef(std::string(), nullptr);
  if (FMaterial) SetMaterialRef(FMaterial, AMaterial);
}

TIndexBuffer* TCustomMeshDef::GetIndexSource() const { return FIndexSource.get(); }
TVertexBuffer* TCustomMeshDef::GetVertexSource() const { return FVertexSource.get(); }

// ---- GPU link ----

bool TCustomMeshDef::HasBufferData() const {
  // Both buffers must exist and hold data. Without both, SetIsStatic and UpdateMeshBuffer request
  // no GPU object.
  return FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0;
}

void TCustomMeshDef::QueueOnMain(std::function<void()> AWork) {
  // The closure copies the shared token, not just this, so it can test Alive after this node is
  // gone. Holding the lock while the work runs makes the destructor wait until the work ends.
  std::shared_ptr<TAliveToken> token = FAlive;
  TThread::Queue(nullptr, [token, work = std::move(AWork)] {
    std::lock_guard<std::recursive_mutex> lock(token->Lock);
    if (token->Alive) work();
  });
}

void TCustomMeshDef::PushBuffers(TMeshBufferObject* ABufferObject) {
  // The vertex buffer goes up as one block of all components. The index buffer goes as Size() raw
  // bytes.
  if (FVertexSource) ABufferObject->PushData(TMeshBufferComponent::All, FVertexSource.get());
  if (FIndexSource)
    ABufferObject->PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(),
                            static_cast<intptr_t>(FIndexSource->Size()));
}

void TCustomMeshDef::QueueCreateBufferObject(TQuorvelPrimitivesKind AKind) {
  // Runs later on the main thread, under the token's lock.
  QueueOnMain([this, AKind] {
    // A request withdrawn before the queue drained.
    if (!FIsStatic) return;
    auto* obj = New<TMeshBufferObject>(nullptr);
    // Two requests queued before the queue drained: the later one replaces the earlier.
    FreeAndNil(FBufferObject);
    FBufferObject = obj;
    obj->SetKind(AKind);
    PushBuffers(obj);
    obj->SetStaticBuffer(obj);
  });
}

// Reads the pointer under the token's lock, so it does not race with the main-thread closure that
// replaces FBufferObject.
TMeshBufferObject* TCustomMeshDef::GetBufferObjectLocked() const {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  return FBufferObject;
}

void TCustomMeshDef::SetIsStatic(bool AValue) {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  // Turning static off frees the GPU object at once and withdraws any queued request, which checks
  // FIsStatic before building.
  if (!AValue) {
    FreeAndNil(FBufferObject);
    FIsStatic = false;
    return;
  }
  // Already static with an object: nothing to do.
  if (FIsStatic && FBufferObject) return;
  // The primitive kind carries over to the new object. Triangles are used when there is no object.
  TQuorvelPrimitivesKind kind = FBufferObject ? FBufferObject->GetKind() : TQuorvelPrimitivesKind::Triangles;
  if (FBufferObject) {
    // The closure owns the old object from here on: nothing else can free it twice.
    TMeshBufferObject* old = FBufferObject;
    FBufferObject = nullptr;
    TThread::Queue(nullptr, [old] { Free(old); });
  }
  // FIsStatic is only set when there is data to upload. Otherwise it keeps its previous value and
  // no object is made.
  if (HasBufferData()) {
    FIsStatic = true;
    QueueCreateBufferObject(kind);
  }
}

// Drops the current GPU object and, for a static mesh with data, requests a new one with the same
// primitive kind. ApplyToMeshDef calls this after replacing the buffers.
void TCustomMeshDef::UpdateMeshBuffer() {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  const TQuorvelPrimitivesKind kind = FBufferObject ? FBufferObject->GetKind() : TQuorvelPrimitivesKind::Triangles;
  FreeAndNil(FBufferObject);
  if (FIsStatic && HasBufferData()) QueueCreateBufferObject(kind);
}

void TCustomMeshDef::RefreshMeshBuffer(bool ASync) {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  // Only a static mesh that already has an object and data is refreshed. The object is kept and
  // the buffers are pushed into it again.
  if (!FIsStatic || !FBufferObject || !HasBufferData()) return;
  if (ASync) {
    // The queued form checks again when it runs, because the object or the data may change before
    // the queue drains.
    QueueOnMain([this] {
      if (FBufferObject && HasBufferData()) PushBuffers(FBufferObject);
    });
  } else {
    PushBuffers(FBufferObject);
  }
}

// Replaces the mesh's GPU object and sources with a link. The caller's buffer object is assigned
// into a new wrapper, and the caller's vertex and index buffers are borrowed, not copied or freed
// here. The previous link and sources are released first.
void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices,
                                    TIndexBuffer* AIndices) {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  UnlinkMeshBuffer();
  FreeAndNil(FBufferObject);
  ReleaseVertexSource();
  ReleaseIndexSource();
  // Set before the borrowed buffers are stored, so UnlinkMeshBuffer and the destructor know to
  // detach them.
  FBuffersLinked = true;
  FBufferObject = New<TMeshBufferObject>(nullptr);
  FBufferObject->AssignBufferObject(ABufferObject);
  FVertexSource.ResetBorrowed(AVertices);
  FIndexSource.ResetBorrowed(AIndices);
  FIsStatic = true;
}

void TCustomMeshDef::UnlinkMeshBuffer() {
  std::lock_guard<std::recursive_mutex> lock(FAlive->Lock);
  // Does nothing unless LinkMeshBuffer ran.
  if (!FBuffersLinked) return;
  if (FBufferObject) {
    FBufferObject->ClearAssignedBufferObject();
    FreeAndNil(FBufferObject);
  }
  // Borrowed buffers are dropped; buffers made since the link are ours and freed.
  ReleaseVertexSource();
  ReleaseIndexSource();
}

// ---- bounds ----

void TCustomMeshDef::BoundingBoxChanged() {
  // Forces the next GetBoundingBox to recompute even when the revision and the transform are
  // unchanged.
  FBoundingBoxUpdateNeeded = true;
  // The box places what static meshes fitted into their size draw.
  PickGeometryChanged();
  // Recomputes at once rather than on the next read.
  GetBoundingBox();
}

namespace {
// The box of APositions' vertices, each taken through AMatrix when given.
TBoundingBox PositionsBoxOf(const TVertexBuffer* APositions, const TMatrix3D* AMatrix) {
  // An empty or missing buffer gives TBoundingBox::Empty(). Example: points (1,2,3) and (-1,5,0)
  // give lo (-1,2,0) and hi (1,5,3).
  if (!APositions || APositions->Length() == 0) return TBoundingBox::Empty();
  // Each position is taken through AMatrix when one is given, so the box is in the transformed
  // space.
  auto at = [&](int32_t i) { return AMatrix ? TransformPoint(APositions->GetVertices(i), *AMatrix) : APositions->GetVertices(i); };
  TPoint3D lo = at(0), hi = lo;
  for (int32_t i = 1; i < APositions->Length(); ++i) {
    const TPoint3D p = at(i);
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  return TBoundingBox(lo, hi).Normalize();
}
}  // namespace

TBoundingBox TCustomMeshDef::GetBoundingBox() {
  // A write to the vertices or a new Transform signals the change as BoundingBoxChanged does: a
  // box left behind would place and cull a mesh where it no longer draws.
  const uint64_t revision = FVertexSource ? FVertexSource->Revision() : 0;
  // The cache key is the explicit flag, the vertex buffer's revision (0 with no buffer) and the
  // transform compared with SameBits.
  if (FBoundingBoxUpdateNeeded || revision != FBoundingBoxRevision ||
      !SameBits(GetTransform(), FBoundingBoxTransform)) {
    FBoundingBoxUpdateNeeded = false;
    FBoundingBoxRevision = revision;
    FBoundingBoxTransform = GetTransform();
    BoundingBoxesComputed.Add();
    // The box is built through the current Transform, so it is in the parent's space, not the
    // mesh's local one.
    FBoundingBox = PositionsBoxOf(FVertexSource.get(), &FBoundingBoxTransform);
  }
  return FBoundingBox;
}

// Same caching as GetBoundingBox, but in local space without Transform and keyed only on the
// revision. FPositionsBoxMade forces the first computation, since a stored revision of 0 would
// otherwise match a mesh with no buffer.
TBoundingBox TCustomMeshDef::GetPositionsBox() {
  const uint64_t revision = FVertexSource ? FVertexSource->Revision() : 0;
  if (!FPositionsBoxMade || revision != FPositionsBoxRevision) {
    FPositionsBoxMade = true;
    FPositionsBoxRevision = revision;
    BoundingBoxesComputed.Add();
    FPositionsBox = PositionsBoxOf(FVertexSource.get(), nullptr);
  }
  return FPositionsBox;
}

// Post-multiplies. With row vectors, AMatrix applies after the existing transform.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) { SetTransform(GetTransform() * AMatrix); }

// ---- buffers ----

void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex) {
  // The format comes from the first vertex alone: one entry from each table, chosen by its
  // texture-coordinate count and its colour count (each clamped to 4), is OR-ed into a fixed base
  // mask.
  if (!AVertex) return;
  uint16_t mask = 0xC003;
  static constexpr uint16_t TexMasks[5] = {0, 0x0400, 0x0C00, 0x1C00, 0x3C00};
  static constexpr uint16_t ColorMasks[5] = {0, 0x0040, 0x00C0, 0x01C0, 0x03C0};
  mask |= TexMasks[std::min<size_t>(AVertex->TexCoords.size(), 4)];
  mask |= ColorMasks[std::min<size_t>(AVertex->Colors.size(), 4)];
  FVertexFormat = VertexFormatsFromMask(mask);
}

void TCustomMeshDef::CreateVertexSource(const TVertexFormats& AFormat) {
  // Replaces the source with an empty owned buffer of the given format and records that format.
  ReleaseVertexSource();
  FVertexFormat = AFormat;
  FVertexSource.ResetOwned(New<TVertexBuffer>(AFormat, 0));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
  // Replaces the index source with an empty owned buffer and records its format.
  ReleaseIndexSource();
  FIndexFormat = AFormat;
  FIndexSource.ResetOwned(New<TIndexBuffer>(0, AFormat));
}

void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices) {
  // Copy before releasing: AVertices may be our own buffer.
  TOwned<TVertexBuffer> copy(New<TVertexBuffer>(AVertices ? AVertices->Format() : FVertexFormat, 0));
  // A null argument leaves an empty buffer in the current FVertexFormat.
  if (AVertices) copy->Assign(*AVertices);
  ReleaseVertexSource();
  FVertexSource.ResetOwned(copy.release());
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices) {
  // As SetVertices: the copy is made before the release, and null gives an empty buffer in
  // FIndexFormat.
  TOwned<TIndexBuffer> copy(New<TIndexBuffer>(0, AIndices ? AIndices->Format() : FIndexFormat));
  if (AIndices) copy->Assign(*AIndices);
  ReleaseIndexSource();
  FIndexSource.ResetOwned(copy.release());
}

// Writes ACount records from AVertices[AIndex...] into vertices AFirst... of the current buffer.
// Callers must have sized the buffer and checked the range. Components the format lacks (offset <
// 0) are skipped. Texture coordinates and colours beyond a vertex's own count are left as they
// were.
void TCustomMeshDef::WriteVertexRecords(const std::vector<TVertexData>& AVertices, int32_t AIndex, int32_t ACount,
                                        int32_t AFirst) {
  TVertexBuffer* buf = FVertexSource.get();
  const int32_t offPos = buf->OffsetOf(TVertexFormat::Vertex);
  const int32_t offNormal = buf->OffsetOf(TVertexFormat::Normal);
  const int32_t offBinormal = buf->OffsetOf(TVertexFormat::BiNormal);
  const int32_t offTangent = buf->OffsetOf(TVertexFormat::Tangent);
  int32_t offTex[4];
  for (int j = 0; j < 4; ++j) offTex[j] = buf->OffsetOf(static_cast<TVertexFormat>(int(TVertexFormat::TexCoord0) + j));
  for (int32_t i = 0; i < ACount; ++i) {
    const TVertexData& v = AVertices[size_t(AIndex + i)];
    uint8_t* out = buf->VerticesPtr(AFirst + i);
    // Twelve bytes: three floats, copied straight into the interleaved record.
    if (offPos >= 0) std::memcpy(out + offPos, &v.Position, 12);
    if (offNormal >= 0) std::memcpy(out + offNormal, &v.Normal, 12);
    if (offBinormal >= 0) std::memcpy(out + offBinormal, &v.Binormal, 12);
    if (offTangent >= 0) std::memcpy(out + offTangent, &v.Tangent, 12);
    const size_t nt = std::min<size_t>(v.TexCoords.size(), 4);
    for (size_t j = 0; j < nt; ++j) {
      if (offTex[j] < 0) continue;
      std::memcpy(out + offTex[j], &v.TexCoords[j].X, 4);
      std::memcpy(out + offTex[j] + 4, &v.TexCoords[j].Y, 4);
    }
    const size_t nc = std::min<size_t>(v.Colors.size(), 4);
    // Colours go through SetColor, which writes whichever colour form the buffer holds for that
    // channel.
    for (size_t j = 0; j < nc; ++j) buf->SetColor(int32_t(j), AFirst + i, v.Colors[j].ToAlphaColor());
  }
}

void TCustomMeshDef::AddVertices(const std::vector<TVertexData>& AVertices, int32_t AIndex, int32_t ACount) {
  // Empty input clears the vertex source rather than keeping the old one.
  if (AVertices.empty()) {
    ReleaseVertexSource();
    return;
  }
  CheckRange(AVertices.size(), AIndex, ACount, "vertex");
  ReleaseVertexSource();
  // The format comes from AVertices.front(), even when AIndex skips past it.
  SetVertexFormatByVertexData(&AVertices.front());
  FVertexSource.ResetOwned(New<TVertexBuffer>(FVertexFormat, ACount));
  WriteVertexRecords(AVertices, AIndex, ACount, 0);
}

void TCustomMeshDef::AppendVertices(const std::vector<TVertexData>& AVertices, int32_t AIndex, int32_t ACount) {
  // Empty input is ignored here, unlike AddVertices. With no buffer yet, it falls back to
  // AddVertices.
  if (AVertices.empty()) return;
  if (!FVertexSource) {
    AddVertices(AVertices, AIndex, ACount);
    return;
  }
  CheckRange(AVertices.size(), AIndex, ACount, "vertex");
  SetVertexFormatByVertexData(&AVertices.front());
  const int32_t first = FVertexSource->Length();
  // The sum is taken in 64 bits so the check itself cannot overflow.
  if (int64_t(first) + ACount > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("too many vertices for one vertex buffer");
  FVertexSource->SetLength(first + ACount);
  WriteVertexRecords(AVertices, AIndex, ACount, first);
}

// Stores each source index minus AOffset at AFirst + k. Example with offset 100: 105 becomes 5,
// and 99 throws. A negative offset adds, so offset -3 with 4294967294 gives 4294967297 and throws.
void TCustomMeshDef::WriteIndexValues(const uint32_t* ASource, int64_t ACount, int32_t AOffset, int32_t AFirst) {
  for (int64_t k = 0; k < ACount; ++k) {
    const int64_t v = int64_t(ASource[k]) - AOffset;
    // A wrapped index would point at some other vertex without a word.
    if (v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max()))
      throw EArgumentOutOfRangeException(
          Format("index %d minus offset %d is out of range", {int64_t(ASource[k]), int32_t(AOffset)}));
    FIndexSource->SetIndices(AFirst + int32_t(k), static_cast<uint32_t>(v));
  }
}

void TCustomMeshDef::AddIndices(const std::vector<uint32_t>& AIndices, int32_t AIndex, int32_t ACount,
                                int32_t AOffset) {
  CheckRange(AIndices.size(), AIndex, ACount, "index");
  ReleaseIndexSource();
  // A new buffer of exactly ACount indices in the current FIndexFormat.
  FIndexSource.ResetOwned(New<TIndexBuffer>(ACount, FIndexFormat));
  WriteIndexValues(AIndices.data() + AIndex, ACount, AOffset, 0);
}

// Triangles are read as one flat index list, as the static_assert at the top requires. Example: 5
// triangles from index 2 give 15 indices, starting at ATriangles[2][0].
void TCustomMeshDef::AddIndices(const std::vector<TTriangleIndex>& ATriangles, int32_t AIndex, int32_t ACount,
                                int32_t AOffset) {
  CheckRange(ATriangles.size(), AIndex, ACount, "triangle");
  if (int64_t(ACount) * 3 > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("too many indices for one index buffer");
  ReleaseIndexSource();
  FIndexSource.ResetOwned(New<TIndexBuffer>(ACount * 3, FIndexFormat));
  // With ACount 0, ATriangles[AIndex] may be past the end, so the data pointer is not taken.
  if (ACount > 0) WriteIndexValues(ATriangles[size_t(AIndex)].data(), int64_t(ACount) * 3, AOffset, 0);
}

void TCustomMeshDef::AppendIndices(const std::vector<uint32_t>& AIndices, int32_t AIndex, int32_t ACount,
                                   int32_t AOffset) {
  // With no buffer yet, appending is the same as adding.
  if (!FIndexSource) {
    AddIndices(AIndices, AIndex, ACount, AOffset);
    return;
  }
  CheckRange(AIndices.size(), AIndex, ACount, "index");
  const int32_t first = FIndexSource->Length();
  if (int64_t(first) + ACount > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("too many indices for one index buffer");
  // The buffer grows first, then WriteIndexValues fills the new tail from position first.
  FIndexSource->SetLength(first + ACount);
  WriteIndexValues(AIndices.data() + AIndex, ACount, AOffset, first);
}

void TCustomMeshDef::AppendIndices(const std::vector<TTriangleIndex>& ATriangles, int32_t AIndex, int32_t ACount,
                                   int32_t AOffset) {
  if (!FIndexSource) {
    AddIndices(ATriangles, AIndex, ACount, AOffset);
    return;
  }
  CheckRange(ATriangles.size(), AIndex, ACount, "triangle");
  const int32_t first = FIndexSource->Length();
  if (int64_t(first) + int64_t(ACount) * 3 > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("too many indices for one index buffer");
  // Fits in int32, because the 64-bit check above passed.
  FIndexSource->SetLength(first + ACount * 3);
  if (ACount > 0) WriteIndexValues(ATriangles[size_t(AIndex)].data(), int64_t(ACount) * 3, AOffset, first);
}

std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const { return PositionsOf(FVertexSource.get()); }

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* AMap, int32_t AOffset) {
  if (!FVertexIndexMap) FVertexIndexMap.reset(New<TVertexIndexMap>());
  // Offset 0 replaces the whole map with a copy of AMap. Any other offset merges it in. The map is
  // created before the merge, so AppendVertexIndexMap's fallback cannot call back here again.
  if (AOffset == 0) {
    FVertexIndexMap->Assign(AMap);
    return;
  }
  AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap* AMap, int32_t AOffset) {
  if (!FVertexIndexMap) {
    AddVertexIndexMap(AMap, AOffset);
    return;
  }
  // A null map adds nothing.
  if (!AMap) return;
  for (const auto& pair : *AMap) {
    // Each key's values are shifted by AOffset, and a negative offset subtracts through unsigned
    // wraparound. Example with offset 10: key 3 with [0,4] becomes [10,14]. On a key already
    // present, Add behaves as TVertexIndexMap defines.
    std::vector<uint32_t> values = pair.Value;
    if (AOffset != 0)
      for (uint32_t& v : values) v += static_cast<uint32_t>(AOffset);
    FVertexIndexMap->Add(pair.Key, std::move(values));
  }
}

// An estimate: the base size, plus the fixed object sizes, plus the bytes of vertex and index
// data, plus the material reference's instance size.
int64_t TCustomMeshDef::GetSize() const {
  int64_t size = TTransformDef::GetSize();
  if (FBufferObject) size += int64_t(sizeof(TMeshBufferObject));
  if (FVertexSource) size += int64_t(sizeof(TVertexBuffer)) + FVertexSource->Size();
  if (FIndexSource) size += int64_t(sizeof(TIndexBuffer)) + FIndexSource->Size();
  size += MaterialRefSize(FMaterial);
  return size;
}

// ---- JSON ----

void TCustomMeshDef::WriteVertexArrays(TJSONObject* AVertices) const {
  // Every one of the 12 keys is written, with an empty array for an absent component, so the
  // reader always finds every key. Vector values are read straight from the interleaved buffer at
  // the component's offset, stepping by the vertex size.
  const TVertexBuffer* vb = FVertexSource.get();
  const int32_t n = vb->Length();
  for (int a = 0; a < 12; ++a) {
    const TArraySlot& slot = VertexArraySlots[a];
    auto* arr = new TJSONArray();
    AVertices->AddPair(VertexArrayKeys[a], arr);
    // Float colours are written through their 32-bit accessor so that they survive a
    // round trip in the stored form's "Color0".."Color3".
    const bool present = vb->HasFormat(slot.Format) || vb->HasFormat(slot.FloatColor);
    if (!present || n == 0) continue;
    arr->Reserve(size_t(n) * size_t(slot.Group));
    if (slot.Group == 1) {
      // Channel 0 to 3, e.g. Color2 gives 2.
      const int ch = int(slot.Format) - int(TVertexFormat::Color0);
      for (int32_t i = 0; i < n; ++i) arr->AddElement(new TJSONNumber(ToCardinal(vb->GetColor(ch, i))));
      continue;
    }
    const uint8_t* p = vb->Buffer() + vb->OffsetOf(slot.Format);
    const size_t stride = size_t(vb->VertexSize());
    for (int32_t i = 0; i < n; ++i, p += stride) {
      float f[3];
      std::memcpy(f, p, sizeof(float) * size_t(slot.Group));
      for (int c = 0; c < slot.Group; ++c) {
        // JSON has no number for it; say where it is rather than fail somewhere in the writer.
        if (!std::isfinite(f[c]))
          throw Exception(Format("mesh \"%s\": %s of vertex %d is not a finite number",
                                 {GetId(), std::string(VertexArrayKeys[a]), i}));
        arr->AddElement(new TJSONNumber(static_cast<double>(f[c])));
      }
    }
  }
}

TJSONObject* TCustomMeshDef::ToJSON() const {
  // Held in a unique_ptr until returned, so an exception, such as a non-finite vertex value, frees
  // the half-built object.
  std::unique_ptr<TJSONObject> obj(TTransformDef::ToJSON());
  const TVertexBuffer* vb = FVertexSource.get();
  const TIndexBuffer* ib = FIndexSource.get();
  const int32_t n = vb ? vb->Length() : 0;
  obj->AddPair("IsStatic", FIsStatic);
  // The header describes the data written: a buffer's own format, whatever the fields say.
  obj->AddPair("VertexFormat", VertexFormatsToStr(vb ? vb->Format() : FVertexFormat));
  obj->AddPair("VertexCount", n);
  // Only the "Values" form is written. The byte-string form is only ever read.
  obj->AddPair("VerticesDataType", "Values");
  auto* vertices = new TJSONObject();
  obj->AddPair("Vertices", vertices);
  if (vb) WriteVertexArrays(vertices);
  // Written as an integer; ReadIndices accepts only 0 or 1 back.
  obj->AddPair("IndexFormat", static_cast<int32_t>(ib ? ib->Format() : FIndexFormat));
  const int32_t m = ib ? ib->Length() : 0;
  obj->AddPair("IndexCount", m);
  obj->AddPair("IndicesDataType", "Values");
  auto* indices = new TJSONArray();
  obj->AddPair("Indices", indices);
  indices->Reserve(size_t(m));
  for (int32_t i = 0; i < m; ++i) indices->AddElement(new TJSONNumber(ib->GetIndices(i)));
  auto* map = new TJSONObject();
  obj->AddPair("VertexIndexMap", map);
  if (FVertexIndexMap) {
    for (const auto& pair : *FVertexIndexMap) {
      auto* arr = new TJSONArray();
      // Keys are written as decimal text, the only form ParseMapKey accepts.
      map->AddPair(std::to_string(pair.Key), arr);
      arr->Reserve(pair.Value.size());
      for (uint32_t v : pair.Value) arr->AddElement(new TJSONNumber(v));
    }
  }
  obj->AddPair("FaceOrientation", static_cast<int32_t>(FFaceOrientation));
  // An id is written when a reference exists, otherwise JSON null.
  if (const std::string* id = MaterialRefId(FMaterial))
    obj->AddPair("Material", *id);
  else
    obj->AddPair("Material", new TJSONNull());
  auto* instances = new TJSONArray();
  obj->AddPair("Instances", instances);
  // Instances are written in list order, each through its own ToJSON.
  for (TMeshInstanceDef* inst : *FInstances) instances->AddElement(inst->ToJSON());
  return obj.release();
}

void TCustomMeshDef::ReadVertices(const TJSONObject* AValue) {
  // A missing count or one of 0 or less returns early and leaves the existing vertex source as it
  // was.
  const int32_t n = ReadJSONInteger(AValue, "VertexCount", 0);
  if (n <= 0) return;
  const bool values = IsValuesForm(AValue, "VerticesDataType");
  const TJSONValue* vv = AValue->GetValue("Vertices");
  if (!vv) return;
  int32_t vertexSize = 0;
  // The vertex size is summed over the 16 component kinds of FVertexFormat, which FromJSON sets
  // from "VertexFormat" before calling here.
  for (int f = 0; f < 16; ++f)
    if (FVertexFormat.Contains(TVertexFormat(f))) vertexSize += TVertexBuffer::ComponentSize(TVertexFormat(f));
  // Example: a 32-byte vertex with n = 70,000,000 needs 2.24e9 bytes, more than 2147483647, and
  // throws.
  if (int64_t(n) * vertexSize > MaxBufferBytes)
    throw Exception(Format("invalid vertex count %d - the vertex data would exceed 2 GB", {n}));
  // Vertices without components hold nothing that could be read or written back.
  if (vertexSize == 0)
    throw Exception(Format("invalid vertex count %d - the vertex format holds no component", {n}));
  // A count is believed only as far as the data goes: at least one value (or byte) per vertex,
  // so that a few bytes of text can never ask for gigabytes.
  if (!values) {
    const std::vector<uint8_t> bytes = StrToBytes(vv->Value());
    if (bytes.size() < size_t(n))
      throw Exception(Format("invalid vertex count %d - \"Vertices\" supplies only %d bytes", {n, int64_t(bytes.size())}));
    ReleaseVertexSource();
    FVertexSource.ResetOwned(New<TVertexBuffer>(FVertexFormat, n));
    // Copies at most the buffer's size. Bytes beyond it are ignored, and buffer bytes they don't
    // reach keep what the new buffer was created with.
    const size_t count = std::min<size_t>(bytes.size(), size_t(FVertexSource->Size()));
    if (count) std::memcpy(FVertexSource->Buffer(), bytes.data(), count);
    return;
  }
  if (!vv->Is<TJSONObject>()) throw Exception("invalid json data type for \"Vertices\"");
  const auto* obj = static_cast<const TJSONObject*>(vv);
  // The largest array among components in the format counts as the supply. It is a count of
  // numbers, not of vertices: 3 vertices with 9 position floats give 9 ≥ 3 and pass.
  int64_t supplied = 0;
  for (int a = 0; a < 12; ++a) {
    const TJSONValue* v = obj->GetValue(VertexArrayKeys[a]);
    if (!v) continue;
    const TJSONArray* arr = v->As<TJSONArray>();
    const TArraySlot& slot = VertexArraySlots[a];
    if (FVertexFormat.Contains(slot.Format) || FVertexFormat.Contains(slot.FloatColor))
      supplied = std::max<int64_t>(supplied, arr->Count());
  }
  if (supplied < n)
    throw Exception(Format("invalid vertex count %d - \"Vertices\" supplies only %d values", {n, supplied}));
  ReleaseVertexSource();
  FVertexSource.ResetOwned(New<TVertexBuffer>(FVertexFormat, n));
  TVertexBuffer* buf = FVertexSource.get();
  for (int a = 0; a < 12; ++a) {
    const TJSONValue* v = obj->GetValue(VertexArrayKeys[a]);
    if (!v) continue;
    const TJSONArray* arr = v->As<TJSONArray>();
    const TArraySlot& slot = VertexArraySlots[a];
    // Arrays for components outside the format are skipped, as in the supply count above.
    if (!buf->HasFormat(slot.Format) && !buf->HasFormat(slot.FloatColor)) continue;
    const int count = arr->Count();
    const int g = slot.Group;
    if (g == 1) {
      const int ch = int(slot.Format) - int(TVertexFormat::Color0);
      for (int k = 0; k < count; ++k) {
        // Colours are unsigned 32-bit; alpha >= 128 does not fit an Integer.
        const int64_t c = NumberToInt64(NumberOf(arr->Items(k)));
        // Keeps the low 32 bits, so negative values wrap to their unsigned form.
        buf->SetColor(ch, k, MakeAlphaColor(static_cast<uint32_t>(c & 0xFFFFFFFF)));
      }
      continue;
    }
    const int32_t offset = buf->OffsetOf(slot.Format);
    // One vertex per g numbers, with the values packed into f and copied as g floats at the
    // component's offset.
    for (int k = 0; k * g < count; ++k) {
      float f[3] = {0, 0, 0};
      for (int c = 0; c < g; ++c) f[c] = NumberToSingle(NumberOf(arr->Items(k * g + c)));
      // VerticesPtr raises the buffer's range error for a vertex beyond the count.
      std::memcpy(buf->VerticesPtr(k) + offset, f, sizeof(float) * size_t(g));
    }
  }
}

void TCustomMeshDef::ReadIndices(const TJSONObject* AValue) {
  // The format is read before the count, even when the count is 0. A missing key reads as 0, and
  // hasFormat being false allows the width to be inferred below.
  const bool hasFormat = AValue->GetValue("IndexFormat") != nullptr;
  const int32_t format = ReadJSONInteger(AValue, "IndexFormat", 0);
  // Only 0 and 1 are accepted, matching what ToJSON writes.
  if (format != 0 && format != 1) throw Exception(Format("invalid index format %d - 0 or 1 expected", {format}));
  FIndexFormat = static_cast<TIndexFormat>(format);
  const int32_t m = ReadJSONInteger(AValue, "IndexCount", 0);
  if (m <= 0) return;
  // Four bytes per index is the largest width, so the limit holds for either format.
  if (int64_t(m) * 4 > MaxBufferBytes)
    throw Exception(Format("invalid index count %d - the index data would exceed 2 GB", {m}));
  const bool values = IsValuesForm(AValue, "IndicesDataType");
  if (const TJSONValue* iv = AValue->GetValue("Indices")) {
    // As for vertices: at least one value (or byte) per index.
    if (!values) {
      const std::vector<uint8_t> bytes = StrToBytes(iv->Value());
      if (bytes.size() < size_t(m))
        throw Exception(Format("invalid index count %d - \"Indices\" supplies only %d bytes", {m, int64_t(bytes.size())}));
      // Older documents carry no width: 4 bytes per index can only be 32-bit data.
      if (!hasFormat && bytes.size() == size_t(m) * 4) FIndexFormat = TIndexFormat::UInt32;
      ReleaseIndexSource();
      FIndexSource.ResetOwned(New<TIndexBuffer>(m, FIndexFormat));
      const size_t count = std::min<size_t>(bytes.size(), size_t(FIndexSource->Size()));
      if (count) std::memcpy(FIndexSource->Buffer(), bytes.data(), count);
    } else {
      const TJSONArray* arr = iv->Is<TJSONArray>() ? static_cast<const TJSONArray*>(iv) : nullptr;
      if (!arr) throw Exception("invalid json data type for \"Indices\"");
      if (arr->Count() < m)
        throw Exception(Format("invalid index count %d - \"Indices\" supplies only %d values", {m, arr->Count()}));
      if (!hasFormat) {
        // Without a width, indices above 65535 would be cut to 16 bits: read them as 32-bit.
        for (const TJSONValue* e : *arr)
          if (e->Kind() == TJSONValue::TKind::Number && NumberToInt64(static_cast<const TJSONNumber*>(e)) > 0xFFFF) {
            FIndexFormat = TIndexFormat::UInt32;
            break;
          }
      }
      ReleaseIndexSource();
      FIndexSource.ResetOwned(New<TIndexBuffer>(m, FIndexFormat));
      // Each value must fit uint32 per NumberToCardinal.
      for (int i = 0; i < arr->Count(); ++i) FIndexSource->SetIndices(i, NumberToCardinal(arr->Items(i), "index"));
    }
  }
  // Reached only when IndexCount is positive, so a document without indices never reads its map.
  if (const TJSONValue* mv = AValue->GetValue("VertexIndexMap")) ReadVertexIndexMap(mv);
}

void TCustomMeshDef::ReadVertexIndexMap(const TJSONValue* AValue) {
  const TJSONObject* obj = AValue->As<TJSONObject>();
  if (!FVertexIndexMap) FVertexIndexMap.reset(New<TVertexIndexMap>());
  // Each key must be a decimal ordinal; each value is checked to fit uint32 as it is read.
  for (const TJSONPair* pair : *obj) {
    const TJSONArray* arr = pair->GetJsonValue()->As<TJSONArray>();
    uint32_t key = 0;
    if (!ParseMapKey(pair->GetName(), key))
      throw Exception(Format("unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found",
                             {pair->GetName()}));
    std::vector<uint32_t> values(size_t(arr->Count()));
    for (int i = 0; i < arr->Count(); ++i) values[size_t(i)] = NumberToCardinal(arr->Items(i), "vertex index");
    FVertexIndexMap->Add(key, std::move(values));
  }
}

void TCustomMeshDef::ReadMaterial(TModelDef* AModel, const TJSONObject* AValue) {
  const TJSONValue* v = AValue->GetValue("Material");
  // A missing or non-string "Material" leaves the current reference untouched.
  if (!v || !v->Is<TJSONString>()) return;
  const std::string id = v->Value();
  FreeMaterialRef(FMaterial);
  // A material the model already holds is linked at once. Otherwise the reference keeps only its
  // id and is registered with the model to be resolved later.
  TMaterialDef* material = FindModelMaterial(AModel, id);
  FMaterial = NewMaterialRef(id, material);
  if (!material && FMaterial) AddLateMaterial(AModel, FMaterial, AValue);
}

void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  // The format is set before ReadVertices, which sizes the vertex buffer from it.
  FVertexFormat = StrToVertexFormats(ReadJSONString(AValue, "VertexFormat", ""));
  ReadVertices(AValue);
  ReadIndices(AValue);
  const int32_t orientation = ReadJSONInteger(AValue, "FaceOrientation", 0);
  // Only 0 to 2 are accepted. Example: 3 throws before FFaceOrientation changes.
  if (orientation < 0 || orientation > 2)
    throw Exception(Format("invalid face orientation %d - 0 to 2 expected", {orientation}));
  FFaceOrientation = static_cast<TFaceOrientation>(orientation);
  ReadMaterial(AModel, AValue);
  // Instances are appended to any already held, and non-object elements are skipped.
  if (const TJSONValue* v = AValue->GetValue("Instances"); v && v->Is<TJSONArray>()) {
    for (const TJSONValue* e : *static_cast<const TJSONArray*>(v)) {
      if (!e->Is<TJSONObject>()) continue;
      // The instance stays in a TOwned holder until the list takes it, so one whose FromJSON
      // throws is freed.
      TOwned<TMeshInstanceDef> inst(New<TMeshInstanceDef>(this));
      inst->FromJSON(AModel, static_cast<const TJSONObject*>(e));
      FInstances->Add(inst.release());
    }
  }
}

// =======================================================================================
// TMeshDef

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxUpdateNeeded = true; }

// Frees only this node's tree; children free their own in their destructors.
TMeshDef::~TMeshDef() { ReleaseOwnBVH(); }

template <class F>
void TMeshDef::ForEachMeshChild(F&& AFunc) const {
  // Visits direct children that are TMeshDef or derived from it, such as TVertexGroupDef, and
  // skips any other kind of child.
  TChildList* children = GetChildren();
  if (!children) return;
  for (int i = 0; i < children->Count(); ++i)
    if (auto* mesh = dynamic_cast<TMeshDef*>(children->Items(i))) AFunc(mesh);
}

namespace {
// A process-wide tally of children examined by UpdateRenderByVertexGroups, read back by
// VertexGroupCountVisits.
TWorkCount GVertexGroupCountVisits;
}  // namespace

uint64_t TMeshDef::VertexGroupCountVisits() { return uint64_t(GVertexGroupCountVisits.Value()); }

void TMeshDef::UpdateRenderByVertexGroups() {
  // The count is cached against the children version and rescanned only after the list changed.
  if (FVertexGroupsCountedAt != GetChildrenVersion()) {
    FVertexGroupChildren = 0;
    if (TChildList* children = GetChildren()) {
      GVertexGroupCountVisits.Add(int64_t(children->Count()));
      for (TTransformDef* child : *children)
        if (dynamic_cast<TVertexGroupDef*>(child)) ++FVertexGroupChildren;
    }
    FVertexGroupsCountedAt = GetChildrenVersion();
  }
  FRenderByVertexGroups = FVertexGroupChildren > 0;
}

void TMeshDef::AddMesh(TMeshDef* AMesh) {
  const uint64_t before = GetChildrenVersion();
  // Example: counted at version 7, AddChild succeeds and the version becomes 8, so the count grows
  // by one without a rescan. A failed add, a larger jump or a stale count leaves the rescan to
  // UpdateRenderByVertexGroups.
  const bool counted = FVertexGroupsCountedAt == before;
  const bool added = AddChild(AMesh) >= 0;
  // The one change was this child joining: the count before still holds for the others.
  if (counted && added && GetChildrenVersion() == before + 1) {
    if (dynamic_cast<TVertexGroupDef*>(AMesh)) ++FVertexGroupChildren;
    FVertexGroupsCountedAt = GetChildrenVersion();
  }
  UpdateRenderByVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh) {
  RemoveChild(AMesh);
  UpdateRenderByVertexGroups();
}

TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException) {
  TTransformDef* node = FindChildById(AName, AThrowException);
  if (!node) return nullptr;
  if (auto* mesh = dynamic_cast<TMeshDef*>(node)) return mesh;
  // A node with the id that is not a mesh throws or gives null, following AThrowException.
  if (AThrowException)
    throw Exception(Format("transform with id \"%s\" found, but not a mesh node", {std::string(AName)}));
  return nullptr;
}

void TMeshDef::SetIsStatic(bool AValue) {
  TCustomMeshDef::SetIsStatic(AValue);
  // Recurses, so every mesh descendant follows the same setting.
  ForEachMeshChild([AValue](TMeshDef* child) { child->SetIsStatic(AValue); });
}

int64_t TMeshDef::GetSize() const {
  int64_t size = TCustomMeshDef::GetSize();
  if (TChildList* children = GetChildren())
    for (TTransformDef* child : *children) size += int64_t(sizeof(TChildList)) + child->GetSize();
  return size;
}

TJSONObject* TMeshDef::ToJSON() const { return TCustomMeshDef::ToJSON(); }

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // Children listed in "Meshes" are read after this node's own data, then the vertex-group count
  // is refreshed.
  TCustomMeshDef::FromJSON(AModel, AValue);
  if (AValue) {
    if (const TJSONValue* v = AValue->GetValue("Meshes")) {
      const TJSONArray* arr = v->As<TJSONArray>();
      for (const TJSONValue* e : *arr) ReadChild(AModel, e);
    }
  }
  UpdateRenderByVertexGroups();
}

bool TMeshDef::HasCombinedVertices() const {
  // True when this node or any mesh descendant has vertices. It reads the field, not
  // GetVertexSource, so a vertex group by itself counts as having none.
  if (FVertexSource && FVertexSource->Length() > 0) return true;
  bool found = false;
  ForEachMeshChild([&found](TMeshDef* child) { found = found || child->HasCombinedVertices(); });
  return found;
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
  // Starts from this node's transformed box. When that box is empty (within 1e-4), the first child
  // box replaces it instead of joining it.
  TBoundingBox box = GetBoundingBox();
  ForEachMeshChild([&box](TMeshDef* child) {
    // A child without vertices (a vertex group, an empty node) has no box: its all-zero
    // stand-in would pull the union out to the origin.
    if (!child->HasCombinedVertices()) return;
    const TBoundingBox childBox = child->GetCombinedBoundingBox();
    box = box.IsEmpty(1e-4f) ? childBox : box.Union(childBox);
  });
  return box;
}

void TMeshDef::AcquireBVH() {
  // Children are handled first, so each child gets a tree even when this node already has one.
  ForEachMeshChild([](TMeshDef* child) { child->AcquireBVH(); });
  if (FBVH) return;
  const TVertexBuffer* vb = GetVertexSource();
  const TIndexBuffer* ib = GetIndexSource();
  const std::vector<TPoint3D> positions = PositionsOf(vb);
  auto bvh = std::make_unique<TBVHGeometry>();
  // The hierarchy is freed again unless it is handed to FBVH.
  auto freeTree = Finally([&bvh] {
    if (bvh) FreeBVH(bvh.get());
  });
  if (ib && ib->Length() >= 3) {
    // Triangles naming a vertex that does not exist are left out, as the search without a
    // tree leaves them out: both answer alike for any data read.
    std::vector<uint32_t> idx;
    idx.reserve(size_t(ib->Length()));
    // Example: 7 indices give triangles at 0 and 3, and the last index is ignored.
    for (int32_t t = 0; t + 2 < ib->Length(); t += 3) {
      const uint32_t i0 = ib->GetIndices(t), i1 = ib->GetIndices(t + 1), i2 = ib->GetIndices(t + 2);
      if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) continue;
      idx.insert(idx.end(), {i0, i1, i2});
    }
    // With no valid triangle, an empty tree is still built and stored, so FBVH is non-null and no
    // later call rebuilds it.
    if (!idx.empty()) *bvh = TBVHGeometry::Create(positions, idx, TMatrix3D::Identity());
  }
  BuildBVH(bvh.get());
  FBVH = bvh.release();
}

void TMeshDef::ReleaseOwnBVH() {
  // Frees the tree's contents with FreeBVH, then the object itself.
  if (!FBVH) return;
  FreeBVH(FBVH);
  delete FBVH;
  FBVH = nullptr;
}

void TMeshDef::ReleaseBVH() {
  ForEachMeshChild([](TMeshDef* child) { child->ReleaseBVH(); });
  ReleaseOwnBVH();
}

void TMeshDef::UpdateBVH() {
  // Rebuilds only this node's tree. Children keep theirs, since AcquireBVH skips nodes that
  // already have one.
  ReleaseOwnBVH();
  AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) {
  // Both outputs start at zero, so an early false return leaves them zeroed.
  AIntersection = TPoint3D();
  ANormal = TPoint3D();
  const TVertexBuffer* vb = GetVertexSource();
  const TIndexBuffer* ib = GetIndexSource();
  // A model's definition and a group's hold no triangles: asked at every pick, they answer
  // before any matrix is inverted.
  if (!vb || !ib || vb->Length() == 0 || ib->Length() == 0) return false;
  // The ray is taken into the mesh's local space. The position uses w = 1 and the direction w = 0,
  // so translation moves only the start.
  const TMatrix3D inv = AMeshMatrix.Inverse();
  const TPoint3D start = TPoint3D(TVector3D(ARayPos, 1.0f) * inv);
  const TPoint3D dir = TPoint3D(TVector3D(ARayDir, 0.0f) * inv).Normalize();
  TRaycastData ray;
  ray._Set(start, dir, 1000.0f);
  // Hits are mapped back through the mesh matrix and then the absolute matrix.
  auto toWorld = [&](const TPoint3D& p) { return TransformPoint(TransformPoint(p, AMeshMatrix), AAbsoluteMatrix); };
  // The hit normal is a direction: it turns by the inverse transpose, never moves.
  const TMatrix3D normalMatrix = NormalMatrixOf(AMeshMatrix * AAbsoluteMatrix);
  if (FBVH) {
    TRaycastResult hit;
    FBVH->Raycast(ray, hit);
    AIntersection = toWorld(hit.Point);
    ANormal = TurnNormal(hit.Normal, normalMatrix);
    return hit.Hit;
  }
  // The ray is in the mesh's local space: test it against the box of the local positions (the
  // cached box holds Transform, and a vertex group's holds none of the parent's vertices).
  TPoint3D lo = vb->GetVertices(0), hi = lo;
  for (int32_t i = 1; i < vb->Length(); ++i) {
    const TPoint3D p = vb->GetVertices(i);
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  if (TAABB::FromBoundingBox(TBoundingBox(lo, hi)).Raycast(ray) < 0) return false;
  const int32_t vertexCount = vb->Length();
  // The definition's faces wind the other way round: its hit, and the normal it answers, are
  // those of the triangle (i2, i1, i0).
  auto corners = [&](int32_t t, TPoint3D& v0, TPoint3D& v1, TPoint3D& v2) {
    const uint32_t i0 = ib->GetIndices(3 * t), i1 = ib->GetIndices(3 * t + 1), i2 = ib->GetIndices(3 * t + 2);
    if (i0 >= uint32_t(vertexCount) || i1 >= uint32_t(vertexCount) || i2 >= uint32_t(vertexCount)) return false;
    v0 = vb->GetVertices(int32_t(i2));
    v1 = vb->GetVertices(int32_t(i1));
    v2 = vb->GetVertices(int32_t(i0));
    return true;
  };
  auto meets = [&](const TPoint3D& v0, const TPoint3D& v1, const TPoint3D& v2, float& ADistance) {
    TRaycastResult hit;
    if (!TTriangle(v0, v1, v2).Raycast(ray, &hit) || !(hit.T >= 0)) return false;
    ADistance = hit.T;
    return true;
  };
  float best = 0;
  // The triangle count is the index count divided by 3, with leftover indices ignored.
  const int32_t nearest = NearestTriangle(ib->Length() / 3, 100000.0f, corners, meets, best);
  if (nearest < 0) return false;
  TPoint3D v0, v1, v2;
  // The nearest triangle is cast once more to get its point and normal.
  corners(nearest, v0, v1, v2);
  TRaycastResult hit;
  TTriangle(v0, v1, v2).Raycast(ray, &hit);
  AIntersection = toWorld(hit.Point);
  ANormal = TurnNormal(hit.Normal, normalMatrix);
  return true;
}

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) {
  // An all-zero transform is first set to identity, so the product below isn't zero.
  if (MatrixIsZero(GetTransform())) SetTransform(TMatrix3D::Identity());
  const TMatrix3D m = GetTransform() * ATransform;
  // Without baking, only the composed transform is kept.
  if (!AModfiyVertices) {
    SetTransform(m);
    return;
  }
  // Children bake with m composed after their own transform, so the whole subtree ends up in the
  // same space. Example: translate (1,0,0) then scale 2 takes vertex (1,1,1) to (4,2,2).
  ForEachMeshChild([&m](TMeshDef* child) { child->ApplyTransformationMatrixToVertices(m, true); });
  if (TVertexBuffer* vb = FVertexSource.get()) {
    const bool normals = vb->HasFormat(TVertexFormat::Normal);
    const bool tangents = vb->HasFormat(TVertexFormat::Tangent);
    const bool binormals = vb->HasFormat(TVertexFormat::BiNormal);
    // Directions: normals by the inverse transpose, tangents and binormals by the 3x3 part.
    const TMatrix3D normalMatrix = NormalMatrixOf(m);
    for (int32_t i = 0; i < vb->Length(); ++i) {
      vb->SetVertices(i, TransformPoint(vb->GetVertices(i), m));
      if (normals) vb->SetNormals(i, TurnNormal(vb->GetNormals(i), normalMatrix));
      // Tangents and binormals are renormalized, since a scale in m changes their length.
      if (tangents) vb->SetTangents(i, TurnDirection(vb->GetTangents(i), m).Normalize());
      if (binormals) vb->SetBiNormals(i, TurnDirection(vb->GetBiNormals(i), m).Normalize());
    }
  }
  // The transform is now in the vertices, so it resets to identity.
  SetTransform(TMatrix3D::Identity());
}

void TMeshDef::MoveVerticesToPivot() {
  // Example: a box from (2,0,0) to (4,2,2) has centre (3,1,1), and the subtree moves by
  // (-3,-1,-1).
  const TPoint3D c = GetCombinedBoundingBox().CenterPoint();
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-c), true);
}

void TMeshDef::ApplyToMeshData(TMeshData* AData) {
  if (!AData || !FVertexSource) return;
  // Pushes this node's buffers into AData. Only vertex 0 is then inspected: a zero normal there
  // makes face normals be computed, and a zero tangent makes tangents and binormals be computed.
  DirtyHackApplyMeshDataBuffers(AData, FVertexSource.get(), FIndexSource.get());
  const TVertexBuffer* vb = AData->GetVertexBuffer();
  if (!vb || vb->Length() < 1) return;
  if (Point3DIsZero(vb->GetNormals(0), 1e-7f)) AData->CalcFaceNormals(true);
  if (Point3DIsZero(AData->GetVertexBuffer()->GetTangents(0), 1e-7f)) CalcTangentBinormals(AData);
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData) {
  if (AData) AData->CalcTangentBinormals();
}

void TMeshDef::ApplyFromMeshData(TMeshData* AData) {
  if (!AData) return;
  // Copies both buffers out of AData, then marks the box stale so it is rebuilt from the new
  // positions.
  SetVertices(AData->GetVertexBuffer());
  SetIndices(AData->GetIndexBuffer());
  BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, const TCopyVertexOptions& AOptions) {
  if (!ADef) return;
  // The target's tree and index map are dropped, since both describe its old vertices.
  if (ADef->GetBVH()) ADef->ReleaseBVH();
  if (ADef->FVertexIndexMap) ADef->FVertexIndexMap->Clear();
  ADef->SetVertices(GetVertexSource());
  ADef->SetIndices(GetIndexSource());
  if (TVertexBuffer* vb = ADef->FVertexSource.get()) {
    // Only positions are swapped, in the order YZ, YX, XZ. Example: with ExchangeYZ and
    // ExchangeYX, (1,2,3) becomes (1,3,2) and then (3,1,2).
    for (int32_t i = 0; i < vb->Length(); ++i) {
      TPoint3D p = vb->GetVertices(i);
      if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
      if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
      if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
      vb->SetVertices(i, p);
    }
  }
  // Requests a new GPU object for the copied data, which is done only for a static target with
  // data.
  ADef->UpdateMeshBuffer();
}

// =======================================================================================
// TVertexGroupDef

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {
  // The group's index width follows its owning mesh, and falls back to UInt32 when the owner isn't
  // a mesh.
  const auto* mesh = dynamic_cast<const TMeshDef*>(AOwner);
  CreateIndexSource(mesh ? mesh->GetIndexFormat() : TIndexFormat::UInt32);
}

TVertexBuffer* TVertexGroupDef::GetVertexSource() const {
  // A group holds no vertices of its own; it reads its owner's, and gives null without an owner.
  TCustomDef* owner = GetOwnerRef();
  if (!owner) return nullptr;
  return owner->As<TMeshDef>()->GetVertexSource();
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) { TMeshDef::FromJSON(AModel, AValue); }

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData) {
  // Pushes only the group's indices, with no vertex buffer.
  if (AData) DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource.get());
}

// =======================================================================================
// TMeshInstanceDef

TMeshInstanceDef::TMeshInstanceDef(TCustomMeshDef* AOwner) : FMeshRef(AOwner) {}

TJSONObject* TMeshInstanceDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  // The mesh is named by its id, and only when there is a reference.
  if (FMeshRef) obj->AddPair("MeshRef", FMeshRef->GetId());
  obj->AddPair("Position", Point3DToStr(FPosition));
  obj->AddPair("Scale", Point3DToStr(FScale));
  obj->AddPair("RotationAngle", Point3DToStr(FRotationAngle));
  obj->AddPair("RotationCenter", Point3DToStr(FRotationCenter));
  return obj.release();
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // Missing keys read as the zero point; that includes Scale.
  FPosition = ReadJSONPoint3D(AValue, "Position", TPoint3D());
  FScale = ReadJSONPoint3D(AValue, "Scale", TPoint3D());
  FRotationAngle = ReadJSONPoint3D(AValue, "RotationAngle", TPoint3D());
  FRotationCenter = ReadJSONPoint3D(AValue, "RotationCenter", TPoint3D());
}

// =======================================================================================
// TVertexCache's material hook needs the mesh class.

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
  // Returns the mesh's current material reference, but only when both a mesh and a material are
  // given.
  return AMesh && AMaterial ? AMesh->GetMaterial() : nullptr;
}

}  // namespace quorvel
