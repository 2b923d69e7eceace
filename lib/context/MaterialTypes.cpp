/*
 * Collections of texture pool entries for materials. TQuorvelTexturePoolEntry holds plain texture
 * settings. TQuorvelBitmapPoolEntry owns a TQuorvelTextureBitmap and mirrors its own format, wrap,
 * filter and border fields into it: most setters store the field, push it into the bitmap through
 * Setup between BeginSetup and EndSetup, and then call DoUpdate, which forwards to the owning
 * TQuorvelBitmapPool's OnUpdate. Streaming adds a ClampedWraps property, so wraps a program set to
 * Clamp survive a write and a read. AssignTo copies a bitmap entry into either kind of entry.
 */
#include "lib/context/MaterialTypes.h"

#include <algorithm>
#include <iterator>

#include "framework/classes/Component.h"
#include "framework/classes/Filer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesTexture.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelTexturePoolEntry, "Quorvel.Material.Types")
void TQuorvelTexturePoolEntry::Register(ClassBuilder<TQuorvelTexturePoolEntry>& b) {
  // Published properties of the texture entry; unlike the bitmap entry it registers no Name.
  b.Prop("Tiling", &Self::GetTiling, &Self::SetTiling)
      .Prop("Texture", &Self::GetTexture, &Self::SetTexture)
      .Prop("IsDynamic", &Self::GetIsDynamic, &Self::SetIsDynamic)
      .Prop("IgnoreInArray", &Self::GetIgnoreInArray, &Self::SetIgnoreInArray)
      .Prop("ShaderKind", &Self::GetShaderKind, &Self::SetShaderKind);
}
FW_CLASS_IMPL(TQuorvelTexturePool, "Quorvel.Material.Types")
FW_CLASS_NO_MEMBERS(TQuorvelTexturePool)
FW_CLASS_IMPL(TQuorvelBitmapPoolEntry, "Quorvel.Material.Types")
void TQuorvelBitmapPoolEntry::Register(ClassBuilder<TQuorvelBitmapPoolEntry>& b) {
  b.Prop("Name", &Self::GetName, &Self::SetName)
      .Prop("TilingX", &Self::GetTilingX, &Self::SetTilingX)
      .Prop("TilingY", &Self::GetTilingY, &Self::SetTilingY)
      .Prop("IsDynamic", &Self::GetIsDynamic, &Self::SetIsDynamic)
      .Prop("IgnoreInArray", &Self::GetIgnoreInArray, &Self::SetIgnoreInArray)
      .Prop("ShaderKind", &Self::GetShaderKind, &Self::SetShaderKind)
      .Prop("TextureKind", &Self::GetTextureKind, &Self::SetTextureKind)
      .Prop("Format", &Self::GetFormat, &Self::SetFormat)
      .Prop("InternalFormat", &Self::GetInternalFormat, &Self::SetInternalFormat)
      .Prop("DataType", &Self::GetDataType, &Self::SetDataType)
      .Prop("WrapS", &Self::GetWrapS, &Self::SetWrapS)
      .Prop("WrapT", &Self::GetWrapT, &Self::SetWrapT)
      .Prop("WrapR", &Self::GetWrapR, &Self::SetWrapR)
      .Prop("MinFilter", &Self::GetMinFilter, &Self::SetMinFilter)
      .Prop("MagFilter", &Self::GetMagFilter, &Self::SetMagFilter)
      .Prop("BorderColor", &Self::GetBorderColor, &Self::SetBorderColor)
      .Prop("ProtectFormatSettings", &Self::GetProtectFormatSettings, &Self::SetProtectFormatSettings)
      .Prop("Bitmap", &Self::GetBitmap, &Self::SetBitmap);
}
FW_CLASS_IMPL(TQuorvelBitmapPool, "Quorvel.Material.Types")
void TQuorvelBitmapPool::Register(ClassBuilder<TQuorvelBitmapPool>& b) {
  b.Prop("DeclareAsArray", &Self::GetDeclareAsArray, &Self::SetDeclareAsArray)
      .Prop("OnUpdate", &Self::GetOnUpdate, &Self::SetOnUpdate);
}

namespace {

// These two kinds are the ones whose R wrap the three-wrap setters pass to the bitmap.
bool Is3DKind(TQuorvelTextureKind AKind) {
  return AKind == TQuorvelTextureKind::Texture3D || AKind == TQuorvelTextureKind::ImageTexture3D;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQuorvelTexturePoolEntry

TQuorvelTexturePoolEntry::TQuorvelTexturePoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {}

// FName is kept equal to the display name.
void TQuorvelTexturePoolEntry::SetDisplayName(const std::string& Value) {
  FName = Value;
  TCollectionItem::SetDisplayName(Value);
}

// Stores the four values only; this entry has no bitmap to push them to.
void TQuorvelTexturePoolEntry::SetPixelFormat(TQuorvelTextureKind ATextureKind, TPixelFormatEx AComps,
                                              TPixelFormatEx AFormat, TQuorvelTextureDataType ADataType) {
  FTextureKind = ATextureKind;
  FInternalFormat = AComps;
  FFormat = AFormat;
  FDataType = ADataType;
}

void TQuorvelTexturePoolEntry::AssignTo(TPersistent* Dest) {
  // Every field is copied; a destination of another class falls back to the base AssignTo.
  if (auto* dest = dynamic_cast<TQuorvelTexturePoolEntry*>(Dest)) {
    dest->FName = FName;
    dest->FTiling = FTiling;
    dest->FTexture = FTexture;
    dest->FIsDynamic = FIsDynamic;
    dest->FIgnoreInArray = FIgnoreInArray;
    dest->FShaderKind = FShaderKind;
    dest->FTextureKind = FTextureKind;
    dest->FInternalFormat = FInternalFormat;
    dest->FFormat = FFormat;
    dest->FDataType = FDataType;
    dest->FWrapping = FWrapping;
    dest->FMinMagFilter = FMinMagFilter;
    dest->FBorderColor = FBorderColor;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------
// TQuorvelTexturePool

TQuorvelTexturePool::TQuorvelTexturePool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TQuorvelTexturePoolEntry::StaticClass()) {}

// Matches by pointer, answers the first of any duplicates, and answers -1 when the texture is
// absent.
int TQuorvelTexturePool::IndexOfTexture(const TTexture* ATexture) const {
  for (int i = 0; i < GetCount(); ++i)
    if (Items(i)->GetTexture() == ATexture) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------
// TQuorvelBitmapPoolEntry

TQuorvelBitmapPoolEntry::TQuorvelBitmapPoolEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(TQuorvelTextureBitmap::Create()) {}

TQuorvelBitmapPoolEntry::~TQuorvelBitmapPoolEntry() = default;

// The order matters: the fresh bitmap gets the entry's formats before OnChange is hooked, so that
// push does not notify, and then a single DoUpdate announces the new entry.
void TQuorvelBitmapPoolEntry::AfterConstruction() {
  TCollectionItem::AfterConstruction();
  PushFormats();
  // The lambda keeps this; BeforeDestruction clears it before the bitmap is freed.
  FBitmap->OnChange = [this](TObject*) { DoUpdate(); };
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::BeforeDestruction() {
  // A bitmap change while it is freed must not reach an entry that is going away.
  if (FBitmap) FBitmap->OnChange = nullptr;
  FBitmap.reset();
  TCollectionItem::BeforeDestruction();
}

void TQuorvelBitmapPoolEntry::DoUpdate() {
  // Nothing happens unless the collection is a TQuorvelBitmapPool with an OnUpdate set.
  auto* pool = dynamic_cast<TQuorvelBitmapPool*>(GetCollection());
  if (pool && pool->GetOnUpdate()) pool->GetOnUpdate()(this);
}

template <class F>
void TQuorvelBitmapPoolEntry::Setup(F&& AChange) {
  FBitmap->BeginSetup();
  // EndSetup runs even when AChange throws, so BeginSetup and EndSetup stay paired.
  auto end = Finally([this] { FBitmap->EndSetup(); });
  AChange(*FBitmap);
}

// Pushes kind, components, format and data type, but not the protect flag.
void TQuorvelBitmapPoolEntry::PushFormats() {
  Setup([this](TQuorvelTextureBitmap& bmp) {
    bmp.SetKind(FTextureKind);
    bmp.SetComponents(FInternalFormat);
    bmp.SetFormat(FFormat);
    bmp.SetDataType(FDataType);
  });
}

void TQuorvelBitmapPoolEntry::SetDisplayName(const std::string& Value) {
  FName = Value;
  TCollectionItem::SetDisplayName(Value);
  // A rename notifies the pool like any other change.
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetTiling(const TPointF& Value) {
  FTiling = Value;
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetTilingX(float Value) {
  FTiling.X = Value;
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetTilingY(float Value) {
  FTiling.Y = Value;
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetTextureKind(TQuorvelTextureKind Value) {
  FTextureKind = Value;
  PushFormats();
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetInternalFormat(TPixelFormatEx Value) {
  FInternalFormat = Value;
  // The format is replaced by one compatible with the new internal format, and only then pushed.
  FFormat = TPixelFormatExHelper::CompatibleFormat(FInternalFormat, FFormat);
  PushFormats();
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetFormat(TPixelFormatEx Value) {
  // The value is checked against itself, so the stored format is always one the helper accepts.
  FFormat = TPixelFormatExHelper::CompatibleFormat(Value, Value);
  PushFormats();
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetDataType(TQuorvelTextureDataType Value) {
  FDataType = Value;
  PushFormats();
  DoUpdate();
}

// True only while the collection's owner is a component being read from a stream.
bool TQuorvelBitmapPoolEntry::BeingRead() const {
  auto* pool = dynamic_cast<TCollection*>(GetCollection());
  auto* owner = pool ? dynamic_cast<TComponent*>(pool->GetOwner()) : nullptr;
  return owner && owner->GetComponentState().Contains(csReading);
}

void TQuorvelBitmapPoolEntry::ApplyWrap(TQuorvelTextureWrap& AField, TQuorvelTextureWrap AValue,
                                        void (*ASet)(TQuorvelTextureBitmap&, TQuorvelTextureWrap)) {
  // An untouched entry holds Clamp while its bitmap samples with its own ClampToEdge, and a
  // form holds every wrap: the entry's own value read back leaves the bitmap as the program
  // that wrote the form had it.
  const bool unchanged = AField == AValue && BeingRead();
  // The field is stored in every case; only the push to the bitmap depends on the check.
  AField = AValue;
  // Example: an untouched entry holds S = Clamp while its bitmap has ClampToEdge. A form that
  // writes WrapS = Clamp is read back as unchanged, so the bitmap keeps ClampToEdge.
  if (!unchanged) Setup([&](TQuorvelTextureBitmap& bmp) { ASet(bmp, AValue); });
  DoUpdate();
}

namespace {

// The wraps in the order a form names them: S, T, R.
const char* const WrapNames[] = {"WrapS", "WrapT", "WrapR"};

// Index 0 selects S, 1 selects T, and any other index selects R.
TQuorvelTextureWrap& WrapField(TQuorvelTextureWrapping& AWrapping, size_t AIndex) {
  return AIndex == 0 ? AWrapping.S : AIndex == 1 ? AWrapping.T : AWrapping.R;
}

TQuorvelTextureWrap BitmapWrap(const TQuorvelTextureBitmap& ABitmap, size_t AIndex) {
  return AIndex == 0 ? ABitmap.GetWrapS() : AIndex == 1 ? ABitmap.GetWrapT() : ABitmap.GetWrapR();
}

void SetBitmapWrap(TQuorvelTextureBitmap& ABitmap, size_t AIndex, TQuorvelTextureWrap AValue) {
  if (AIndex == 0)
    ABitmap.SetWrapS(AValue);
  else if (AIndex == 1)
    ABitmap.SetWrapT(AValue);
  else
    ABitmap.SetWrapR(AValue);
}

}  // namespace

// A name is listed only when both the entry field and the bitmap hold Clamp, which means a Clamp
// was actually applied. An untouched entry, whose bitmap keeps ClampToEdge, lists nothing.
std::vector<std::string> TQuorvelBitmapPoolEntry::ClampedWraps() const {
  std::vector<std::string> names;
  if (!FBitmap) return names;
  // A copy, because WrapField takes a mutable reference and this method is const.
  TQuorvelTextureWrapping wrapping = FWrapping;
  for (size_t i = 0; i < std::size(WrapNames); ++i)
    if (WrapField(wrapping, i) == TQuorvelTextureWrap::Clamp && BitmapWrap(*FBitmap, i) == TQuorvelTextureWrap::Clamp)
      names.emplace_back(WrapNames[i]);
  return names;
}

// Each listed name sets both the field and the bitmap to Clamp directly, bypassing the reading
// guard in ApplyWrap. An unknown name throws EReadError with the line it was found on.
void TQuorvelBitmapPoolEntry::ReadClampedWraps(TReader* AReader) {
  AReader->ReadListBegin();
  while (!AReader->EndOfList()) {
    const int line = AReader->Line();
    const std::string name = AReader->ReadIdent();
    const auto* at = std::find(std::begin(WrapNames), std::end(WrapNames), name);
    if (at == std::end(WrapNames))
      throw EReadError(Format("Error reading ClampedWraps: unknown wrap \"%s\" on line %d", {name, line}));
    const size_t index = size_t(at - std::begin(WrapNames));
    WrapField(FWrapping, index) = TQuorvelTextureWrap::Clamp;
    Setup([index](TQuorvelTextureBitmap& bmp) { SetBitmapWrap(bmp, index, TQuorvelTextureWrap::Clamp); });
    DoUpdate();
  }
  AReader->ReadListEnd();
}

void TQuorvelBitmapPoolEntry::DefineProperties(TFiler* Filer) {
  TCollectionItem::DefineProperties(Filer);
  // Written only for a program's Clamp: forms of untouched entries keep their text, and those
  // written before read as they did.
  const std::vector<std::string> clamped = ClampedWraps();
  // The list is computed when the properties are defined. The writer captures a copy, and the last
  // argument lets the writer run only when the list has names.
  Filer->DefineProperty(
      "ClampedWraps", [this](TReader* r) { ReadClampedWraps(r); },
      [clamped](TWriter* w) {
        w->WriteListBegin();
        for (const std::string& name : clamped) w->WriteIdent(name);
        w->WriteListEnd();
      },
      !clamped.empty());
}

void TQuorvelBitmapPoolEntry::SetWrapS(TQuorvelTextureWrap Value) {
  ApplyWrap(FWrapping.S, Value, [](TQuorvelTextureBitmap& b, TQuorvelTextureWrap w) { b.SetWrapS(w); });
}

void TQuorvelBitmapPoolEntry::SetWrapT(TQuorvelTextureWrap Value) {
  ApplyWrap(FWrapping.T, Value, [](TQuorvelTextureBitmap& b, TQuorvelTextureWrap w) { b.SetWrapT(w); });
}

void TQuorvelBitmapPoolEntry::SetWrapR(TQuorvelTextureWrap Value) {
  ApplyWrap(FWrapping.R, Value, [](TQuorvelTextureBitmap& b, TQuorvelTextureWrap w) { b.SetWrapR(w); });
}

void TQuorvelBitmapPoolEntry::SetMinFilter(TTextureFilter Value) {
  FMinMagFilter.Min = Value;
  // Filters have no reading guard; each set reaches the bitmap.
  Setup([&](TQuorvelTextureBitmap& bmp) { bmp.SetMinFilter(Value); });
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetMagFilter(TTextureFilter Value) {
  FMinMagFilter.Mag = Value;
  Setup([&](TQuorvelTextureBitmap& bmp) { bmp.SetMagFilter(Value); });
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetBorderColor(TAlphaColor Value) {
  // Stored as a float colour, and the same value is handed to the bitmap.
  FBorderColor = TAlphaColorF(Value);
  Setup([this](TQuorvelTextureBitmap& bmp) { bmp.SetBorderColor(FBorderColor); });
  DoUpdate();
}

// The owned bitmap copies the value; FBitmap itself is never replaced.
void TQuorvelBitmapPoolEntry::SetBitmap(TQuorvelTextureBitmap* Value) { FBitmap->Assign(Value); }

void TQuorvelBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TQuorvelTextureDataType& ADataType) const {
  AComps = FInternalFormat;
  AFormat = FFormat;
  ADataType = FDataType;
}

bool TQuorvelBitmapPoolEntry::SameFormats(TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                          TQuorvelTextureDataType ADataType) const {
  // An empty bitmap never counts as matching, so the first format set on a new entry is always
  // applied. Kind and protect flag are not compared.
  return FBitmap && !FBitmap->IsEmpty() && AComps == FInternalFormat && AFormat == FFormat && ADataType == FDataType;
}

void TQuorvelBitmapPoolEntry::StorePixelFormat(TQuorvelTextureKind ATextureKind, TPixelFormatEx AComps,
                                               TPixelFormatEx AFormat, TQuorvelTextureDataType ADataType,
                                               bool AProtectFormatSettings) {
  FTextureKind = ATextureKind;
  FInternalFormat = AComps;
  FFormat = AFormat;
  FDataType = ADataType;
  FProtectFormatSettings = AProtectFormatSettings;
}

void TQuorvelBitmapPoolEntry::SetPixelFormat(TQuorvelTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TQuorvelTextureDataType ADataType,
                                             bool AProtectFormatSettings) {
  // Unlike PushFormats, this also sets the protect flag, before the components.
  if (SameFormats(AComps, AFormat, ADataType)) return;
  StorePixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
  Setup([this](TQuorvelTextureBitmap& bmp) {
    bmp.SetKind(FTextureKind);
    bmp.SetProtectFormatSettings(FProtectFormatSettings);
    bmp.SetComponents(FInternalFormat);
    bmp.SetFormat(FFormat);
    bmp.SetDataType(FDataType);
  });
  DoUpdate();
}

void TQuorvelBitmapPoolEntry::SetPixelFormatNoUpdate(TQuorvelTextureKind ATextureKind, TPixelFormatEx AComps,
                                                     TPixelFormatEx AFormat, TQuorvelTextureDataType ADataType,
                                                     bool AProtectFormatSettings) {
  // Stores the fields only; the bitmap is left as it is and the pool is not notified.
  if (SameFormats(AComps, AFormat, ADataType)) return;
  StorePixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
}

void TQuorvelBitmapPoolEntry::SetTextureWrapping(TQuorvelTextureWrap AWrap) {
  // All three fields take the wrap. The bitmap gets R for 3D kinds and for Array2D too. No
  // DoUpdate follows.
  FWrapping = {AWrap, AWrap, AWrap};
  Setup([&](TQuorvelTextureBitmap& bmp) {
    bmp.SetWrapS(AWrap);
    bmp.SetWrapT(AWrap);
    if (Is3DKind(FTextureKind) || FTextureKind == TQuorvelTextureKind::Array2D) bmp.SetWrapR(AWrap);
  });
}

void TQuorvelBitmapPoolEntry::SetTextureWrapping(TQuorvelTextureWrap AWrapS, TQuorvelTextureWrap AWrapT,
                                                 TQuorvelTextureWrap AWrapR) {
  // R reaches the bitmap only for the two 3D kinds, unlike the single-wrap overload, which also
  // covers Array2D.
  FWrapping = {AWrapS, AWrapT, AWrapR};
  Setup([&](TQuorvelTextureBitmap& bmp) {
    bmp.SetWrapS(AWrapS);
    bmp.SetWrapT(AWrapT);
    if (Is3DKind(FTextureKind)) bmp.SetWrapR(AWrapR);
  });
}

void TQuorvelBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag) {
  // Sets both filters in one setup pass and does not notify the pool.
  FMinMagFilter = {AMin, AMag};
  Setup([&](TQuorvelTextureBitmap& bmp) {
    bmp.SetMinFilter(AMin);
    bmp.SetMagFilter(AMag);
  });
}

void TQuorvelBitmapPoolEntry::SetExtendedProperties(TQuorvelTextureWrap AWrapS, TQuorvelTextureWrap AWrapT,
                                                    TQuorvelTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColor ABorder,
                                                    const TTextureStyles& AStyles) {
  // Styles go straight to the bitmap and are not kept in the entry. No DoUpdate follows.
  FWrapping = {AWrapS, AWrapT, AWrapR};
  FMinMagFilter = {AMin, AMag};
  FBorderColor = TAlphaColorF(ABorder);
  Setup([&](TQuorvelTextureBitmap& bmp) {
    bmp.SetWrapS(AWrapS);
    bmp.SetWrapT(AWrapT);
    if (Is3DKind(FTextureKind)) bmp.SetWrapR(AWrapR);
    bmp.SetMinFilter(AMin);
    bmp.SetMagFilter(AMag);
    bmp.SetBorderColor(FBorderColor);
    bmp.SetStyle(AStyles);
  });
}

// Reading from a definition does nothing.
void TQuorvelBitmapPoolEntry::LoadFromDefinition(TCustomDef* /*ADef*/) {}

void TQuorvelBitmapPoolEntry::StoreToDefinition(TCustomDef* ADef) {
  auto* texture = dynamic_cast<TTextureDef*>(ADef);
  // Any definition other than a TTextureDef is rejected with EInvalidCast.
  if (!texture) throw EInvalidCast("Invalid class typecast");
  texture->SetTiling(FTiling);
  texture->SetIsDynamic(FIsDynamic);
  texture->SetIgnoreInArray(FIgnoreInArray);
  texture->SetDestination(FShaderKind);
  TSamplerDef* sampler = texture->GetSampler();
  sampler->SetTextureKind(GetTextureKind());
  sampler->SetInternalFormat(GetInternalFormat());
  sampler->SetFormat(GetFormat());
  sampler->SetDataType(GetDataType());
  // The wraps the bitmap samples with: an untouched entry holds Clamp while its bitmap keeps
  // its own ClampToEdge, and a definition read back applies what it holds.
  sampler->SetWrapS(FBitmap->GetWrapS());
  sampler->SetWrapT(FBitmap->GetWrapT());
  sampler->SetWrapR(FBitmap->GetWrapR());
  // Filters and formats come from the entry's getters, whereas the wraps come from the bitmap.
  sampler->SetMinFilter(GetMinFilter());
  sampler->SetMagFilter(GetMagFilter());
  sampler->SetBorderColor(FBorderColor);
}

void TQuorvelBitmapPoolEntry::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TQuorvelTexturePoolEntry*>(Dest)) {
    dest->FName = FName;
    dest->FTiling = FTiling;
    // A texture entry gets the bitmap's texture pointer, not the bitmap.
    dest->FTexture = FBitmap->GetTexture();
    dest->FIsDynamic = FIsDynamic;
    dest->FIgnoreInArray = FIgnoreInArray;
    dest->FShaderKind = FShaderKind;
    dest->FTextureKind = FTextureKind;
    dest->FInternalFormat = FInternalFormat;
    dest->FFormat = FFormat;
    dest->FDataType = FDataType;
    dest->FWrapping = FWrapping;
    dest->FMinMagFilter = FMinMagFilter;
    dest->FBorderColor = FBorderColor;
    return;
  }
  if (auto* dest = dynamic_cast<TQuorvelBitmapPoolEntry*>(Dest)) {
    dest->FName = FName;
    dest->FTiling = FTiling;
    // The image is assigned before the entry fields are copied.
    dest->FBitmap->Assign(FBitmap.get());
    // Copied as values: the destination's bitmap got them with the image already.
    dest->FIsDynamic = FIsDynamic;
    dest->FIgnoreInArray = FIgnoreInArray;
    dest->FShaderKind = FShaderKind;
    dest->FTextureKind = FTextureKind;
    dest->FInternalFormat = FInternalFormat;
    dest->FFormat = FFormat;
    dest->FDataType = FDataType;
    dest->FWrapping = FWrapping;
    dest->FMinMagFilter = FMinMagFilter;
    dest->FBorderColor = FBorderColor;
    // The protect flag is copied only to another bitmap entry, since a texture entry has no such
    // field.
    dest->FProtectFormatSettings = FProtectFormatSettings;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------
// TQuorvelBitmapPool

TQuorvelBitmapPool::TQuorvelBitmapPool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TQuorvelBitmapPoolEntry::StaticClass()) {}

}  // namespace quorvel
