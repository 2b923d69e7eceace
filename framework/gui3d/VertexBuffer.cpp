/*
 * Implements interleaved vertex buffers and 16/32-bit index buffers. The vertex constructor lays
 * out the chosen components in kStorageOrder, recording each one's byte offset by ordinal (-1 when
 * absent) and the matching declaration. Every element accessor goes through At, which range-checks
 * the vertex index and returns null for an absent component, so reads yield zero and writes are
 * dropped. Each mutable access calls Touch, which stamps the buffer with a fresh value from one
 * shared atomic counter, so caches can compare revisions. Index buffers read and write packed 2-
 * or 4-byte values with range checks.
 */
#include "framework/gui3d/VertexBuffer.h"

#include <atomic>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

// Components in their storage order: float colours after the tangent.
constexpr TVertexFormat kStorageOrder[16] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,
    TVertexFormat::Color1,    TVertexFormat::Color2,    TVertexFormat::Color3,
    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1, TVertexFormat::TexCoord2,
    TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,
    TVertexFormat::ColorF3};

// With ALength 0 the message reads "outside 0..-1".
[[noreturn]] void RaiseRange(int32_t AIndex, int32_t ALength) {
  throw EArgumentOutOfRangeException("Argument out of range: index " + std::to_string(AIndex) +
                                     " outside 0.." + std::to_string(ALength - 1));
}

void CheckChannel(int32_t AChannel) {
  if (AChannel < 0 || AChannel > 3)
    throw EArgumentOutOfRangeException("Argument out of range: channel " + std::to_string(AChannel));
}

TVertexFormat Channel(TVertexFormat AFirst, int32_t AChannel) {
  CheckChannel(AChannel);
  // Each four-channel group has consecutive ordinals, so TexCoord0 (10) plus channel 2 gives
  // TexCoord2 (12); the check runs first so no ordinal from another group can form.
  return TVertexFormat(uint8_t(AFirst) + AChannel);
}

void CheckLength(int32_t ALength) {
  if (ALength < 0) throw EArgumentOutOfRangeException("Argument out of range: negative length");
}

}  // namespace

uint16_t VertexFormatsToMask(const TVertexFormats& AFormats) {
  uint16_t mask = 0;
  // Ordinals 0..15 fit in 16 bits: Normal (1) and TexCoord0 (10) give 0x0402.
  for (TVertexFormat f : AFormats) mask |= uint16_t(1u << uint8_t(f));
  return mask;
}

TVertexFormats VertexFormatsFromMask(uint16_t AMask) {
  TVertexFormats result;
  // Every one of the 16 bits maps to an ordinal, so a set survives the round trip through its
  // mask.
  for (int i = 0; i < 16; ++i)
    if (AMask & (1u << i)) result.Include(TVertexFormat(i));
  return result;
}

int32_t TVertexBuffer::ComponentSize(TVertexFormat AFormat) {
  switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent:
      return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3:
      return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3:
      return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
      return 8;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

TVertexBuffer::TVertexBuffer(const TVertexFormats& AFormat, int32_t ALength) : FFormat(AFormat) {
  // -1 marks an absent component; HasFormat and At test for it.
  for (int32_t& o : FOffsets) o = -1;
  // For Vertex, Normal, TexCoord0 and ColorF0 this gives offsets 0, 12, 24 and 32 and a vertex
  // size of 48, since ColorF0 is stored after Tangent despite its lower ordinal.
  for (TVertexFormat f : kStorageOrder) {
    if (!FFormat.Contains(f)) continue;
    FOffsets[size_t(f)] = FVertexSize;
    FDeclaration.push_back({f, FVertexSize});
    FVertexSize += ComponentSize(f);
  }
  // Must follow the layout loop, because the byte count is FVertexSize times the length.
  SetLength(ALength);
}

namespace {
// One sequence for all buffers: a buffer exchanged for another never shows a revision seen before.
std::atomic<uint64_t> GNextRevision{0};
}  // namespace

// fetch_add returns the previous value, so the first Touch yields 1; because the constructor
// touches through SetLength, every buffer's revision is non-zero and distinct from any other
// buffer's.
void TVertexBuffer::Touch() { FRevision = GNextRevision.fetch_add(1, std::memory_order_relaxed) + 1; }

// Equals the last revision handed out by Touch.
uint64_t TVertexBuffer::LatestRevision() { return GNextRevision.load(std::memory_order_relaxed); }

void TVertexBuffer::SetLength(int32_t ALength) {
  CheckLength(ALength);
  Touch();
  // resize keeps the existing prefix and zero-fills the rest; the size_t product avoids int32
  // overflow.
  FData.resize(size_t(FVertexSize) * size_t(ALength), 0);
  FLength = ALength;
}

uint8_t* TVertexBuffer::VerticesPtr(int32_t AIndex) {
  CheckIndex(AIndex);
  // The caller may write through the returned pointer, so the revision moves here.
  Touch();
  return FData.data() + size_t(AIndex) * size_t(FVertexSize);
}

void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
  if (&ASource == this) return;
  // This buffer gets a new revision of its own rather than the source's.
  Touch();
  FFormat = ASource.FFormat;
  FLength = ASource.FLength;
  FVertexSize = ASource.FVertexSize;
  // FOffsets is a plain array, so it is copied bytewise.
  std::memcpy(FOffsets, ASource.FOffsets, sizeof(FOffsets));
  FDeclaration = ASource.FDeclaration;
  FData = ASource.FData;
}

void TVertexBuffer::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) RaiseRange(AIndex, FLength);
}

const uint8_t* TVertexBuffer::At(TVertexFormat AFormat, int32_t AIndex) const {
  CheckIndex(AIndex);
  const int32_t offset = FOffsets[size_t(AFormat)];
  // An absent component yields null, which every getter and setter treats as "read zero, write
  // nothing".
  if (offset < 0) return nullptr;
  return FData.data() + size_t(AIndex) * size_t(FVertexSize) + size_t(offset);
}

uint8_t* TVertexBuffer::At(TVertexFormat AFormat, int32_t AIndex) {
  // Touch runs before the range check, so an index that throws still advances the revision.
  Touch();
  return const_cast<uint8_t*>(static_cast<const TVertexBuffer*>(this)->At(AFormat, AIndex));
}

TPoint3D TVertexBuffer::GetPoint(TVertexFormat AFormat, int32_t AIndex) const {
  TPoint3D result;
  if (const uint8_t* p = At(AFormat, AIndex)) std::memcpy(&result, p, sizeof(result));
  return result;
}

void TVertexBuffer::SetPoint(TVertexFormat AFormat, int32_t AIndex, const TPoint3D& AValue) {
  if (uint8_t* p = At(AFormat, AIndex)) std::memcpy(p, &AValue, sizeof(AValue));
}

TPointF TVertexBuffer::GetTexCoord(int32_t AChannel, int32_t AIndex) const {
  TPointF result;
  if (const uint8_t* p = At(Channel(TVertexFormat::TexCoord0, AChannel), AIndex))
    std::memcpy(&result, p, sizeof(result));
  return result;
}

void TVertexBuffer::SetTexCoord(int32_t AChannel, int32_t AIndex, const TPointF& AValue) {
  if (uint8_t* p = At(Channel(TVertexFormat::TexCoord0, AChannel), AIndex))
    std::memcpy(p, &AValue, sizeof(AValue));
}

TAlphaColor TVertexBuffer::GetColor(int32_t AChannel, int32_t AIndex) const {
  const TVertexFormat floatColor = Channel(TVertexFormat::ColorF0, AChannel);
  // When both Color n and ColorF n are present, the float colour wins for both reading and
  // writing.
  if (HasFormat(floatColor)) return GetColorF(AChannel, AIndex).ToAlphaColor();
  uint32_t value = 0;
  if (const uint8_t* p = At(Channel(TVertexFormat::Color0, AChannel), AIndex))
    std::memcpy(&value, p, sizeof(value));
  return TAlphaColor(value);
}

void TVertexBuffer::SetColor(int32_t AChannel, int32_t AIndex, TAlphaColor AValue) {
  const TVertexFormat floatColor = Channel(TVertexFormat::ColorF0, AChannel);
  if (HasFormat(floatColor)) {
    SetColorF(AChannel, AIndex, TAlphaColorF(AValue));
    return;
  }
  // Stored as the colour's 32-bit value in native byte order.
  const uint32_t value = uint32_t(AValue);
  if (uint8_t* p = At(Channel(TVertexFormat::Color0, AChannel), AIndex))
    std::memcpy(p, &value, sizeof(value));
}

TAlphaColorF TVertexBuffer::GetColorF(int32_t AChannel, int32_t AIndex) const {
  TAlphaColorF result;
  if (const uint8_t* p = At(Channel(TVertexFormat::ColorF0, AChannel), AIndex))
    std::memcpy(&result, p, sizeof(result));
  return result;
}

void TVertexBuffer::SetColorF(int32_t AChannel, int32_t AIndex, const TAlphaColorF& AValue) {
  if (uint8_t* p = At(Channel(TVertexFormat::ColorF0, AChannel), AIndex))
    std::memcpy(p, &AValue, sizeof(AValue));
}

TIndexBuffer::TIndexBuffer(int32_t ALength, TIndexFormat AFormat) : FFormat(AFormat) {
  SetLength(ALength);
}

void TIndexBuffer::SetLength(int32_t ALength) {
  CheckLength(ALength);
  // A 16-bit buffer of length 6 holds 12 bytes.
  FData.resize(size_t(IndexSize()) * size_t(ALength), 0);
  FLength = ALength;
}

void TIndexBuffer::Assign(const TIndexBuffer& ASource) {
  if (&ASource == this) return;
  FFormat = ASource.FFormat;
  FLength = ASource.FLength;
  FData = ASource.FData;
}

void TIndexBuffer::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) RaiseRange(AIndex, FLength);
}

uint32_t TIndexBuffer::GetIndices(int32_t AIndex) const {
  CheckIndex(AIndex);
  // Byte offset is index times index size: index 5 reads bytes 10 and 11 in a 16-bit buffer.
  if (FFormat == TIndexFormat::UInt16) {
    uint16_t v;
    std::memcpy(&v, FData.data() + size_t(AIndex) * 2, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, FData.data() + size_t(AIndex) * 4, 4);
  return v;
}

void TIndexBuffer::SetIndices(int32_t AIndex, uint32_t AValue) {
  CheckIndex(AIndex);
  if (FFormat == TIndexFormat::UInt16) {
    // 65535 is the largest accepted value; 70000 throws instead of being cut to 16 bits.
    if (AValue > 0xFFFF)
      throw EArgumentOutOfRangeException("Argument out of range: index value " +
                                         std::to_string(AValue) + " does not fit 16 bits");
    const uint16_t v = uint16_t(AValue);
    std::memcpy(FData.data() + size_t(AIndex) * 2, &v, 2);
    return;
  }
  // A 32-bit buffer stores any value as is.
  std::memcpy(FData.data() + size_t(AIndex) * 4, &AValue, 4);
}

}  // namespace quorvel
