/*
 * Describes pixel formats and textures apart from any graphics API. A table indexed by the
 * extended pixel format gives each format's name, bytes per pixel, base format and data type. The
 * static helper calls turn formats, wraps and data types into API values through installable
 * helper objects, whose base versions raise the abstract error for API queries. TQuorvelTexture
 * copies format settings and reads its pixels either from its own buffer fields or from a source
 * bitmap. TQuorvelTextureBitmap keeps a bitmap handle in the framework's pixel format and an
 * upload buffer, which DoValidateBuffer resizes whenever the image changes outside a
 * BeginSetup/EndSetup bracket.
 */
#include "lib/context/ContextTexturing.h"

#include <cmath>
#include <cstring>

#include "framework/gui/Canvas.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelTexture, "Quorvel.Context.Texturing")
FW_CLASS_NO_MEMBERS(TQuorvelTexture)
FW_CLASS_IMPL(TQuorvelTextureBitmap, "Quorvel.Context.Texturing")
FW_CLASS_NO_MEMBERS(TQuorvelTextureBitmap)

namespace {

using PF = TPixelFormatEx;
using DT = TQuorvelTextureDataType;

// One row per TPixelFormatEx value: its display name, its bytes per pixel, the base format the
// helpers answer as its corresponding format, and its transfer data type.
struct TFormatRow {
  const char* Name;
  int32_t Bytes;
  PF Base;
  DT Type;
};

// Row looks rows up by the enum's numeric value, so the rows must stay in the enum's order. For
// example, PF::RGBA16F reaches the row with 8 bytes, base RGBA and half-float data.
constexpr TFormatRow FormatTable[PixelFormatExCount] = {
    {"None", 0, PF::None, DT::dtUnsignedByte},
    {"RGB", 3, PF::RGB, DT::dtUnsignedByte},
    {"RGBA", 4, PF::RGBA, DT::dtUnsignedByte},
    {"BGR", 3, PF::BGR, DT::dtUnsignedByte},
    {"BGRA", 4, PF::BGRA, DT::dtUnsignedByte},
    {"RGBA16", 8, PF::RGBA, DT::dtUnsignedShort},
    {"BGR_565", 2, PF::BGR, DT::dtUnsignedByte},
    {"BGRA4", 2, PF::BGRA, DT::dtUnsignedByte},
    {"BGR4", 2, PF::BGR, DT::dtUnsignedByte},
    {"BGR5_A1", 2, PF::BGRA, DT::dtUnsignedByte},
    {"BGR5", 2, PF::BGR, DT::dtUnsignedByte},
    {"BGR10_A2", 4, PF::BGRA, DT::dtUnsignedInt},
    {"RGB10_A2", 4, PF::RGBA, DT::dtUnsignedInt},
    {"L", 1, PF::L, DT::dtUnsignedByte},
    {"LA", 2, PF::LA, DT::dtUnsignedByte},
    {"LA4", 1, PF::LA4, DT::dtUnsignedByte},
    {"L16", 2, PF::L16, DT::dtUnsignedShort},
    {"Alpha", 1, PF::Alpha, DT::dtUnsignedByte},
    {"R16F", 2, PF::R, DT::dtHalfFloat},
    {"RG16F", 4, PF::RG, DT::dtHalfFloat},
    {"RGBA16F", 8, PF::RGBA, DT::dtHalfFloat},
    {"R32F", 4, PF::R, DT::dtFloat},
    {"RG32F", 8, PF::RG, DT::dtFloat},
    {"RGBA32F", 16, PF::RGBA, DT::dtFloat},
    {"R", 1, PF::R, DT::dtUnsignedByte},
    {"R8", 1, PF::R, DT::dtUnsignedByte},
    {"R8_SNORM", 1, PF::R, DT::dtByte},
    {"RedInteger", 1, PF::RedInteger, DT::dtInt},
    {"R8UI", 1, PF::RedInteger, DT::dtUnsignedByte},
    {"R8I", 1, PF::RedInteger, DT::dtByte},
    {"R16UI", 2, PF::RedInteger, DT::dtUnsignedShort},
    {"R16I", 2, PF::RedInteger, DT::dtShort},
    {"R32UI", 4, PF::RedInteger, DT::dtUnsignedInt},
    {"R32I", 4, PF::RedInteger, DT::dtInt},
    {"RG", 2, PF::RG, DT::dtUnsignedByte},
    {"RG8", 2, PF::RG, DT::dtUnsignedByte},
    {"RG8_SNORM", 2, PF::RG, DT::dtByte},
    {"RGInteger", 2, PF::RGInteger, DT::dtInt},
    {"RG8UI", 2, PF::RGInteger, DT::dtUnsignedByte},
    {"RG8I", 2, PF::RGInteger, DT::dtByte},
    {"RG16UI", 4, PF::RGInteger, DT::dtUnsignedShort},
    {"RG16I", 4, PF::RGInteger, DT::dtShort},
    {"RG32UI", 8, PF::RGInteger, DT::dtUnsignedInt},
    {"RG32I", 8, PF::RGInteger, DT::dtInt},
    {"RGB8", 3, PF::BGR, DT::dtUnsignedByte},
    {"SRGB8", 3, PF::RGB, DT::dtUnsignedByte},
    {"RGB565", 2, PF::RGB, DT::dtUnsignedByte},
    {"RGB8_SNORM", 3, PF::RGB, DT::dtByte},
    {"R11F_G11F_B10F", 4, PF::RGB, DT::dtHalfFloat},
    {"RGB9_E5", 4, PF::RGB, DT::dtFloat},
    {"RGB16F", 6, PF::RGB, DT::dtHalfFloat},
    {"RGB32F", 12, PF::RGB, DT::dtFloat},
    {"RGBInteger", 3, PF::RGBInteger, DT::dtInt},
    {"RGB8UI", 3, PF::RGBInteger, DT::dtUnsignedByte},
    {"RGB8I", 3, PF::RGBInteger, DT::dtByte},
    {"RGB16UI", 6, PF::RGBInteger, DT::dtUnsignedShort},
    {"RGB16I", 6, PF::RGBInteger, DT::dtShort},
    {"RGB32UI", 12, PF::RGBInteger, DT::dtUnsignedInt},
    {"RGB32I", 12, PF::RGBInteger, DT::dtInt},
    {"RGBA8", 4, PF::BGRA, DT::dtUnsignedByte},
    {"SRGB8_ALPHA8", 4, PF::RGBA, DT::dtUnsignedByte},
    {"RGBA8_SNORM", 4, PF::RGBA, DT::dtByte},
    {"RGB5_A1", 2, PF::RGBA, DT::dtUnsignedByte},
    {"RGBA4", 2, PF::RGBA, DT::dtUnsignedByte},
    {"RGBAInteger", 4, PF::RGBAInteger, DT::dtInt},
    {"RGBA8UI", 4, PF::RGBAInteger, DT::dtUnsignedByte},
    {"RGBA8I", 4, PF::RGBAInteger, DT::dtByte},
    {"RGB10_A2UI", 4, PF::RGBAInteger, DT::dtUnsignedInt},
    {"RGBA16UI", 8, PF::RGBAInteger, DT::dtUnsignedShort},
    {"RGBA16I", 8, PF::RGBAInteger, DT::dtShort},
    {"RGBA32I", 16, PF::RGBAInteger, DT::dtUnsignedInt},
    {"RGBA32UI", 16, PF::RGBAInteger, DT::dtInt},
    {"StencilIndex", 4, PF::StencilIndex, DT::dtUnsignedByte},
    {"Depth", 1, PF::Depth, DT::dtUnsignedByte},
    {"Depth16", 2, PF::Depth, DT::dtUnsignedShort},
    {"Depth24", 3, PF::Depth, DT::dtUnsignedInt},
    {"Depth32", 4, PF::Depth, DT::dtFloat},
    {"Depth24Stencil8", 4, PF::DepthStencil, DT::dtUnsignedInt},
    {"Depth32Stencil8", 5, PF::DepthStencil, DT::dtFloat},
    {"DepthStencil", 1, PF::DepthStencil, DT::dtUnsignedInt},
};

// Both arrays are indexed by TQuorvelTextureDataType's numeric value, so their order must follow
// that enum. TextureDataTypeSize and ToString check indices against these arrays' own lengths.
constexpr const char* DataTypeNames[] = {"Byte",  "UnsignedByte", "Short",  "UnsignedShort",
                                         "Int",   "UnsignedInt",  "Float",  "HalfFloat",
                                         "2Bytes", "3Bytes",      "4Bytes", "Double"};
// Bytes per element. For example, index 7 (HalfFloat) is 2 bytes, and index 11 (Double) is 8.
constexpr int32_t DataTypeSizes[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};

// Answers null for a value at or past PixelFormatExCount, for instance one made by a cast. Each
// caller then picks its own fallback: 0 bytes, PF::None, unsigned byte or "?".
const TFormatRow* Row(TPixelFormatEx AFormat) {
  const auto i = static_cast<size_t>(AFormat);
  return i < static_cast<size_t>(PixelFormatExCount) ? &FormatTable[i] : nullptr;
}

// Inclusive test on the enum's numeric order. The callers rely on related formats lying next to
// each other in the enum, such as RedInteger through R32I.
bool InRange(PF v, PF lo, PF hi) { return static_cast<int>(v) >= static_cast<int>(lo) && static_cast<int>(v) <= static_cast<int>(hi); }


}  // namespace

// These start as the base helper instances. Every static ToValue, IsIntegerTexture, TransferType
// and TransferPixelSize call dispatches through these pointers, so installing another helper
// object changes every conversion. DoValidateBuffer compares the pointer with Base() to tell
// whether API pixel sizes can be asked for.
const TPixelFormatExHelper* PixelFormatExHelperClass = TPixelFormatExHelper::Base();
const TQuorvelTextureWrapHelper* TextureWrapHelperClass = TQuorvelTextureWrapHelper::Base();
const TQuorvelTextureDataTypeHelper* TextureDataTypeHelperClass = TQuorvelTextureDataTypeHelper::Base();
// Create uses these classes through CreateAs, so it makes an instance of whichever class these
// variables point at.
const TClass* TextureClass = TQuorvelTexture::StaticClass();
const TClass* TextureBitmapClass = TQuorvelTextureBitmap::StaticClass();

// Answers 0 for a value outside the table instead of raising.
int32_t PixelFormatExBytes(TPixelFormatEx AFormat) {
  const TFormatRow* r = Row(AFormat);
  return r ? r->Bytes : 0;
}

// Unlike PixelFormatExBytes, an unknown type raises here instead of answering 0, and
// DoValidateBuffer multiplies by this size.
int32_t TextureDataTypeSize(TQuorvelTextureDataType AType) {
  const auto i = static_cast<size_t>(AType);
  if (i >= std::size(DataTypeSizes)) throw Exception("failed to retrieve datatype size - unknown datatype");
  return DataTypeSizes[i];
}

// Ignores case and surrounding whitespace, so "  REPEAT " gives Repeated. Any unknown text falls
// back to ClampToEdge instead of failing.
TQuorvelTextureWrap StrToTextureWrap(const std::string& AText) {
  const std::string s = LowerCase(Trim(AText));
  if (s == "clamp") return TQuorvelTextureWrap::Clamp;
  if (s == "clamp_to_edge") return TQuorvelTextureWrap::ClampToEdge;
  if (s == "clamp_to_border") return TQuorvelTextureWrap::ClampToBorder;
  if (s == "repeat") return TQuorvelTextureWrap::Repeated;
  if (s == "mirrored_repeat") return TQuorvelTextureWrap::MirroredRepeat;
  return TQuorvelTextureWrap::ClampToEdge;
}

// --- helpers ------------------------------------------------------------------------------

intptr_t TPixelFormatExHelper::DoToValue(TPixelFormatEx) const { RaiseAbstractError(); }
// Among these base versions, only DoTransferType has a usable default: it answers the given type
// unchanged. The others raise, so calling them before another helper is installed fails.
bool TPixelFormatExHelper::DoIsIntegerTexture(intptr_t) const { RaiseAbstractError(); }
intptr_t TPixelFormatExHelper::DoTransferType(TPixelFormatEx, intptr_t, intptr_t AType) const { return AType; }
int64_t TPixelFormatExHelper::DoTransferPixelSize(intptr_t, intptr_t) const { RaiseAbstractError(); }

// A function-local static, built on first call and initialized once even under concurrent calls.
const TPixelFormatExHelper* TPixelFormatExHelper::Base() {
  static const TPixelFormatExHelper helper;
  return &helper;
}

intptr_t TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) { return PixelFormatExHelperClass->DoToValue(AFormat); }

intptr_t TPixelFormatExHelper::ToValue(TPixelFormat AFormat) {
  return PixelFormatExHelperClass->DoToValue(static_cast<TPixelFormatEx>(AFormat));
}

// The two enums share their numbering up to RGBA32F, so a plain cast converts them. BGRA stays
// BGRA, while R8 or any later format raises.
TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
  if (static_cast<int>(AFormat) <= static_cast<int>(PF::RGBA32F)) return static_cast<TPixelFormat>(AFormat);
  throw Exception(Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx", ToString(AFormat)));
}

// For example, RGBA16F answers RGBA and RGB565 answers RGB. An out-of-table value answers None.
TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AComp) {
  const TFormatRow* r = Row(AComp);
  return r ? r->Base : PF::None;
}

TQuorvelTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AComp) {
  const TFormatRow* r = Row(AComp);
  return r ? r->Type : DT::dtUnsignedByte;
}

// Chooses the transfer format when the caller asked for BGR or BGRA order; any other AFormat
// passes through unchanged. For the listed RGB-ordered components and for the sized range, the
// table's base format wins: SRGB8_ALPHA8 with BGRA gives RGBA. Otherwise AFormat is kept, and a
// mismatch is only logged; L with BGRA stays BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
  if (AFormat != PF::BGR && AFormat != PF::BGRA) return AFormat;
  switch (AComp) {
    case PF::RGB:
    case PF::RGBA:
    case PF::RGBA16:
    case PF::RGB10_A2:
    case PF::RGBA16F:
    case PF::RGBA32F:
      return GetCorrespondingFormat(AComp);
    default:
      break;
  }
  // Relies on every sized three- and four-channel format from RGB8 to RGBA32UI lying together in
  // the enum's order.
  if (InRange(AComp, PF::RGB8, PF::RGBA32UI)) return GetCorrespondingFormat(AComp);
  const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
  if (expected != AFormat)
    Log::d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) "
                  "(expected basis formats is different)",
                  ToString(AFormat), ToString(expected)));
  return AFormat;
}

// Answers "?" for values outside the table.
std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
  const TFormatRow* r = Row(AFormat);
  return r ? r->Name : "?";
}

// Checks four enum ranges, one per channel count, each from the unsized integer format through its
// last sized variant. R16UI falls inside the first range; R8 falls in none.
bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
  return InRange(AFormat, PF::RedInteger, PF::R32I) || InRange(AFormat, PF::RGInteger, PF::RG32I) ||
         InRange(AFormat, PF::RGBInteger, PF::RGB32I) || InRange(AFormat, PF::RGBAInteger, PF::RGBA32UI);
}

// This overload takes an API format value and asks the installed helper, whereas the enum overload
// answers from the enum ranges alone.
bool TPixelFormatExHelper::IsIntegerTexture(intptr_t AFormat) {
  return PixelFormatExHelperClass->DoIsIntegerTexture(AFormat);
}

intptr_t TPixelFormatExHelper::TransferType(TPixelFormatEx AComponents, intptr_t AFormat, intptr_t AType) {
  return PixelFormatExHelperClass->DoTransferType(AComponents, AFormat, AType);
}

int64_t TPixelFormatExHelper::TransferPixelSize(intptr_t AFormat, intptr_t AType) {
  return PixelFormatExHelperClass->DoTransferPixelSize(AFormat, AType);
}

intptr_t TQuorvelTextureWrapHelper::DoToValue(TQuorvelTextureWrap) const { RaiseAbstractError(); }

const TQuorvelTextureWrapHelper* TQuorvelTextureWrapHelper::Base() {
  static const TQuorvelTextureWrapHelper helper;
  return &helper;
}

intptr_t TQuorvelTextureWrapHelper::ToValue(TQuorvelTextureWrap AType) { return TextureWrapHelperClass->DoToValue(AType); }

intptr_t TQuorvelTextureDataTypeHelper::DoToValue(TQuorvelTextureDataType) const { RaiseAbstractError(); }

const TQuorvelTextureDataTypeHelper* TQuorvelTextureDataTypeHelper::Base() {
  static const TQuorvelTextureDataTypeHelper helper;
  return &helper;
}

intptr_t TQuorvelTextureDataTypeHelper::ToValue(TQuorvelTextureDataType AType) {
  return TextureDataTypeHelperClass->DoToValue(AType);
}

std::string TQuorvelTextureDataTypeHelper::ToString(TQuorvelTextureDataType AType) {
  const auto i = static_cast<size_t>(AType);
  return i < std::size(DataTypeNames) ? DataTypeNames[i] : "?";
}

// --- TQuorvelTextureFormat ----------------------------------------------------------------

void TQuorvelTextureFormat::CopyFormatFrom(const TQuorvelTextureFormat& ASource, bool AKeepFormat) {
  // Kind, wraps, border color, depth, cube face and mip levels are always copied. AKeepFormat
  // protects only the components, format and data type.
  FKind = ASource.FKind;
  if (!AKeepFormat) {
    FComponents = ASource.FComponents;
    FFormat = ASource.FFormat;
    FDataType = ASource.FDataType;
  }
  FWrapS = ASource.FWrapS;
  FWrapT = ASource.FWrapT;
  FWrapR = ASource.FWrapR;
  FBorderColor = ASource.FBorderColor;
  FDepth = ASource.FDepth;
  FAttachedCubeMapFace = ASource.FAttachedCubeMapFace;
  FMipMapLevels = ASource.FMipMapLevels;
}

// --- TQuorvelTexture ----------------------------------------------------------------------

TQuorvelTexture::TQuorvelTexture() : TQuorvelTextureFormat(TQuorvelTextureWrap::Repeated) {}

// Goes through TextureClass, so once another class is installed there, Create makes that class.
TQuorvelTexture* TQuorvelTexture::Create() { return TextureClass->CreateAs<TQuorvelTexture>(); }

// The components are converted directly. The transfer format first passes through
// CompatibleFormat. The installed TransferType may then change the data type, given the already
// converted format. With only the base helpers installed, this raises.
void TQuorvelTexture::GetFormatAndType(uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType) const {
  AComps = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(FComponents));
  AFormat = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat)));
  ADataType = static_cast<uint32_t>(TPixelFormatExHelper::TransferType(
      FComponents, AFormat, TQuorvelTextureDataTypeHelper::ToValue(FDataType)));
}

// Ignores self-assignment. From another texture it copies the format, unit, style, filters and all
// three buffer fields as they are. From a bitmap it empties its own buffer fields and points
// FBufferSource at the bitmap, so that GetBuffer reads the bitmap's buffer. TTexture::Assign runs
// last in each case.
void TQuorvelTexture::Assign(TPersistent* Source) {
  if (Source == this) return;
  if (auto* tex = dynamic_cast<TQuorvelTexture*>(Source)) {
    CopyFormatFrom(*tex);
    FTextureUnit = tex->FTextureUnit;
    FStyleEx = tex->GetStyle();
    SetStyle(FStyleEx);
    SetMinFilter(tex->GetMinFilter());
    SetMagFilter(tex->GetMagFilter());
    FBuffer = tex->FBuffer;
    FBufferSize = tex->FBufferSize;
    FBufferSource = tex->FBufferSource;
  } else if (auto* bmp = dynamic_cast<TQuorvelTextureBitmap*>(Source)) {
    CopyFormatFrom(bmp->GetFormatSettings());
    FStyleEx = bmp->GetStyle();
    SetStyle(bmp->GetStyle());
    SetMinFilter(bmp->GetMinFilter());
    SetMagFilter(bmp->GetMagFilter());
    FBuffer = nullptr;
    FBufferSize = 0;
    FBufferSource = bmp;
  }
  TTexture::Assign(Source);
}

// When a source bitmap is set, it supplies both the pointer and the size, so the two always come
// from the same place.
void* TQuorvelTexture::GetBuffer() const { return FBufferSource ? FBufferSource->GetBuffer() : FBuffer; }

int64_t TQuorvelTexture::GetBufferSize() const {
  return FBufferSource ? FBufferSource->GetBufferSize() : FBufferSize;
}

// These API operations raise the abstract error in this class.
void TQuorvelTexture::GetBindingAndKind(uint32_t&, uint32_t&) const { RaiseAbstractError(); }
void TQuorvelTexture::Clear() { RaiseAbstractError(); }
void TQuorvelTexture::GenerateMipMap() { RaiseAbstractError(); }
bool TQuorvelTexture::RequestTextureData(std::vector<uint8_t>&, int64_t&, int32_t) { RaiseAbstractError(); }

// --- TQuorvelTextureBitmap ----------------------------------------------------------------

TQuorvelTextureBitmap::TQuorvelTextureBitmap() : TQuorvelTextureFormat(TQuorvelTextureWrap::ClampToEdge) {
  // Starts with no states set.
  FBitmapStates = {};
}

// Frees the compressed data when BeforeDestruction has not already done so; FreeAndNil there
// leaves the field null.
TQuorvelTextureBitmap::~TQuorvelTextureBitmap() {
  FreeQuietlyAndNil(FCompressedData, "TQuorvelTextureBitmap destructor: compressed data");
}

// Sets bsDestroying first, so that DestroyResources, reached from the base teardown, no longer
// waits for an open canvas scene. The compressed data and the upload buffer go before the base
// teardown runs.
void TQuorvelTextureBitmap::BeforeDestruction() {
  FBitmapStates.Include(TQuorvelTextureBitmapState::bsDestroying);
  FIsCompressed = false;
  FreeAndNil(FCompressedData);
  FreeBuffer();
  TTextureBitmap::BeforeDestruction();
}

TQuorvelTextureBitmap* TQuorvelTextureBitmap::Create() {
  return TextureBitmapClass->CreateAs<TQuorvelTextureBitmap>();
}

// TOwned frees the bitmap if SetSize raises; release hands it to the caller only on success.
TQuorvelTextureBitmap* TQuorvelTextureBitmap::Create(int32_t AWidth, int32_t AHeight) {
  TOwned<TQuorvelTextureBitmap> bmp(Create());
  bmp->SetSize(AWidth, AHeight);
  return bmp.release();
}

// Calls nest and must be paired with EndSetup. While FSettingUp is above zero, BitmapChanged skips
// DoValidateBuffer.
void TQuorvelTextureBitmap::BeginSetup() {
  ++FSettingUp;
  FBitmapStates.Include(TQuorvelTextureBitmapState::bsUpdating);
}

// Only the outermost EndSetup (count 1 on entry) validates the buffer, once for every change made
// in the bracket. An EndSetup with the count already at 0 validates nothing. bsUpdating is cleared
// on every call, including inner ones.
void TQuorvelTextureBitmap::EndSetup() {
  const bool last = FSettingUp == 1;
  if (FSettingUp > 0) --FSettingUp;
  FBitmapStates.Exclude(TQuorvelTextureBitmapState::bsUpdating);
  if (last) DoValidateBuffer();
}

// Accepts only the listed unsized formats; sized ones such as RGBA8 raise before anything changes.
// The bitmap handle is then freed and made again.
void TQuorvelTextureBitmap::SetFormat(TPixelFormatEx Value) {
  switch (Value) {
    case PF::RGB: case PF::RGBA: case PF::BGR: case PF::BGRA: case PF::L: case PF::LA: case PF::Alpha:
    case PF::R: case PF::RedInteger: case PF::RG: case PF::RGInteger: case PF::RGBInteger:
    case PF::RGBAInteger: case PF::StencilIndex: case PF::Depth: case PF::DepthStencil:
      break;
    default:
      throw Exception("invalid texture format");
  }
  FFormat = Value;
  // Formats past the framework's range have no bitmap format of their own; the image keeps
  // its BGRA pixels and the Format field carries the value.
  SetPixelFormat(static_cast<int>(Value) <= static_cast<int>(PF::RGBA32F) ? static_cast<TPixelFormat>(Value)
                                                                             : TPixelFormat::BGRA);
}

// The monitor lock keeps these setters from running at the same time as the bitmap's other locked
// members.
void TQuorvelTextureBitmap::SetComponents(TPixelFormatEx Value) {
  TMonitorGuard lock(this);
  FComponents = Value;
}

void TQuorvelTextureBitmap::SetDataType(TQuorvelTextureDataType Value) {
  TMonitorGuard lock(this);
  FDataType = Value;
}

// Also passes the face on to the attached texture. GetQuorvelTexture raises when no texture is
// attached, and the field has already been set by then.
void TQuorvelTextureBitmap::SetAttachedCubeMapFace(TQuorvelCubeMapFace Value) {
  TMonitorGuard lock(this);
  FAttachedCubeMapFace = Value;
  GetQuorvelTexture()->SetAttachedCubeMapFace(Value);
}

// Raises EInvalidCast when no texture is attached; As<> then checks the texture's class.
TQuorvelTexture* TQuorvelTextureBitmap::GetQuorvelTexture() {
  TTexture* tex = GetTexture();
  if (!tex) throw EInvalidCast("Invalid class typecast");
  return tex->As<TQuorvelTexture>();
}

// Frees the old handle before making the new one. The new handle takes its size from FWidth,
// FHeight and FBitmapScale.
void TQuorvelTextureBitmap::SetPixelFormat(TPixelFormat AValue) {
  FreeBitmapHandle();
  CreateBitmapHandle(AValue);
}

// InitializeBitmap receives the format by reference and may change it. The pixel format is set
// again afterwards, so the format asked for is recorded, not the changed one.
void TQuorvelTextureBitmap::CreateBitmapHandle(TPixelFormat APixelFormat) {
  SetImagePixelFormat(APixelFormat);
  TPixelFormat adjusted = APixelFormat;
  SetImageHandle(GetCanvasClass().InitializeBitmap(FWidth, FHeight, FBitmapScale, adjusted));
  SetImagePixelFormat(APixelFormat);
}

void TQuorvelTextureBitmap::FreeBitmapHandle() {
  TBitmapHandle handle = GetHandle();
  GetCanvasClass().FinalizeBitmap(handle);
  SetImageHandle(0);
}

// Depth is written under the lock, but SetSize runs after the lock is released.
void TQuorvelTextureBitmap::Set3DSize(int32_t AWidth, int32_t AHeight, int32_t ADepth) {
  {
    TMonitorGuard lock(this);
    FDepth = ADepth;
  }
  SetSize(AWidth, AHeight);
}

// A texture whose handle is 0 counts as no reference.
TTexture* TQuorvelTextureBitmap::GetTextureReference() const {
  TTexture* tex = GetTextureSlot();
  return tex && tex->GetHandle() != 0 ? tex : nullptr;
}

// Releases the current resources before storing the new texture.
void TQuorvelTextureBitmap::SetTextureReference(TTexture* Value) {
  TMonitorGuard lock(this);
  DestroyResources();
  SetTextureSlot(Value, false);
}

void TQuorvelTextureBitmap::UnsetTextureReference() {
  TMonitorGuard lock(this);
  DestroyResources();
  SetTextureSlot(nullptr, false);
}

void TQuorvelTextureBitmap::DestroyResources() {
  // A texture in use by an open canvas scene must survive until the scene ends.
  if (!FBitmapStates.Contains(TQuorvelTextureBitmapState::bsDestroying) && GetTextureSlot() && !IsEmpty() &&
      GetCanvas()->GetBeginSceneCount() > 0)
    return;
  TTextureBitmap::DestroyResources();
}

void TQuorvelTextureBitmap::BitmapChanged() {
  // The upload buffer follows the image's size; a setup validates once, at its end.
  if (FSettingUp == 0) DoValidateBuffer();
  TTextureBitmap::BitmapChanged();
}

// When ATexture is not a TQuorvelTexture (null included), answers RGBA8 components, a BGRA
// transfer format and unsigned bytes.
void TQuorvelTextureBitmap::GetFormatAndType(TTexture* ATexture, uint32_t& AComps, uint32_t& AFormat,
                                             uint32_t& ADataType) const {
  if (auto* tex = dynamic_cast<TQuorvelTexture*>(ATexture)) {
    tex->GetFormatAndType(AComps, AFormat, ADataType);
    return;
  }
  AComps = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(PF::RGBA8));
  AFormat = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(PF::BGRA));
  ADataType = static_cast<uint32_t>(TQuorvelTextureDataTypeHelper::ToValue(DT::dtUnsignedByte));
}

// Acts only for cube-map bitmaps. A TQuorvelTextureBitmap source with an upload buffer passes its
// texture and no pixels. Any other texture bitmap is mapped for reading and passes its pixels and
// pitch; Finally unmaps it even when the update raises. Other bitmaps and a failed map are ignored
// silently.
void TQuorvelTextureBitmap::UpdateCubeMapFace(TQuorvelCubeMapFace ASide, TBitmap* ATexture) {
  if (FKind != TQuorvelTextureKind::CubeMap) return;
  auto* source = dynamic_cast<TTextureBitmap*>(ATexture);
  if (!source) return;
  if (auto* qsource = dynamic_cast<TQuorvelTextureBitmap*>(source); qsource && qsource->GetBuffer()) {
    UpdateCubeMapFace(ASide, qsource->GetQuorvelTexture(), nullptr, 0);
    return;
  }
  TBitmapData data;
  if (!source->Map(TMapAccess::Read, data)) return;
  auto unmap = Finally([&] { source->Unmap(data); });
  UpdateCubeMapFace(ASide, source->GetTexture(), data.Data, data.Pitch);
}

void TQuorvelTextureBitmap::UpdateCubeMapFace(TQuorvelCubeMapFace, TTexture*, const void*, int32_t) {
  RaiseAbstractError();
}
void TQuorvelTextureBitmap::UpdateBuffer(const void*, int64_t) { RaiseAbstractError(); }
void TQuorvelTextureBitmap::Update3DSlice(int32_t, const void*, int64_t) { RaiseAbstractError(); }

// These only take and release the lock.
void TQuorvelTextureBitmap::Recompress() { TMonitorGuard lock(this); }
void TQuorvelTextureBitmap::Decompress() { TMonitorGuard lock(this); }

// bsUpdating is set for the whole assignment, and Finally clears it even when an exception
// escapes. With FProtectFormatSettings set, the components, format and data type stay as they are.
// From a plain TTexture only the style is copied. The base Assign runs last.
void TQuorvelTextureBitmap::Assign(TPersistent* Source) {
  if (Source == this) return;
  FBitmapStates.Include(TQuorvelTextureBitmapState::bsUpdating);
  auto updated = Finally([&] { FBitmapStates.Exclude(TQuorvelTextureBitmapState::bsUpdating); });
  if (auto* bmp = dynamic_cast<TQuorvelTextureBitmap*>(Source)) {
    CopyFormatFrom(*bmp, FProtectFormatSettings);
    FMinFilter = bmp->FMinFilter;
    FMagFilter = bmp->FMagFilter;
    FStyle = bmp->FStyle;
  } else if (auto* tex = dynamic_cast<TQuorvelTexture*>(Source)) {
    CopyFormatFrom(tex->GetFormatSettings(), FProtectFormatSettings);
    FMinFilter = tex->GetMinFilter();
    FMagFilter = tex->GetMagFilter();
    FStyle = tex->GetStyle();
  } else if (auto* plain = dynamic_cast<TTexture*>(Source)) {
    FStyle = plain->GetStyle();
  }
  TTextureBitmap::Assign(Source);
}

// Sizes FBuffer for one 2D image at the current size. TextureDataTypeSize raises for an unknown
// data type before anything changes.
void TQuorvelTextureBitmap::DoValidateBuffer() {
  const int64_t element = TextureDataTypeSize(FDataType);
  // 3D and array textures keep no buffer here; any existing buffer is freed.
  if (FKind == TQuorvelTextureKind::Texture3D || FKind == TQuorvelTextureKind::Array2D) {
    FreeBuffer();
    return;
  }
  // Sized by what an upload reads per pixel (packed depth-stencil types are wider than the
  // table's bytes), in 64 bits: a 32-bit product overflows for large float textures.
  int64_t pixel = element * PixelFormatExBytes(FFormat);
  // With only the base helper installed, the table's estimate stands. Otherwise the helper's
  // transfer size for the compatible format and type replaces it.
  if (PixelFormatExHelperClass != TPixelFormatExHelper::Base()) {
    const intptr_t format = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat));
    const intptr_t type =
        TPixelFormatExHelper::TransferType(FComponents, format, TQuorvelTextureDataTypeHelper::ToValue(FDataType));
    pixel = TPixelFormatExHelper::TransferPixelSize(format, type);
  }
  // For example, 256×256 with RGBA float (4×4 = 16 bytes) gives 1,048,576 bytes. RGBA unsigned
  // byte (1×4) equals width×height×4, so no buffer is kept.
  const int64_t size = pixel * int64_t(FWidth) * int64_t(FHeight);
  if (size == int64_t(FWidth) * FHeight * 4) {
    // The bitmap's own pixels hold the image. A buffer kept from an earlier size would be
    // preferred by the uploads and read past its end, so it goes.
    FreeBuffer();
    return;
  }
  // An unchanged size keeps the existing buffer and its contents.
  if (size == GetBufferSize()) return;
  FreeBuffer();
  // The new buffer starts zero-filled.
  FBuffer.resize(static_cast<size_t>(size));
}

// Swapping with an empty temporary also releases the capacity, which clear() would keep.
void TQuorvelTextureBitmap::FreeBuffer() { std::vector<uint8_t>().swap(FBuffer); }

}  // namespace quorvel
