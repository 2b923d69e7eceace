/*
 * Exposes the definition classes' properties by name and implements the JSON form of property
 * bags, metadata tags, behaviours and extensions. TProperties maps keys to TValues: its Read
 * methods return false when a key is absent and raise EPropertyValueError when it holds the wrong
 * kind, so callers can tell a missing value from a bad one. TMetaDef keeps its tags in a
 * dictionary it owns and writes each tag as a plain pair beside the base's "Type" and "Id". On
 * reading, every other scalar pair of the object becomes a tag again, with numbers typed by
 * MetaNumber. TBehaviourDef and TExtensionDef nest their TProperties as a "Properties" array.
 */
#include "lib/defs/DefTypesProperties.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {

FW_CLASS_IMPL(TMetaDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMetaDef)
FW_CLASS_IMPL(TModelMetaDef, "Quorvel.DefTypes")
void TModelMetaDef::Register(ClassBuilder<TModelMetaDef>& b) {
  b.Prop("Title", &Self::GetTitle, &Self::SetTitle)
      .Prop("Descr", &Self::GetDescr, &Self::SetDescr)
      .Prop("Author", &Self::GetAuthor, &Self::SetAuthor)
      .Prop("License", &Self::GetLicense, &Self::SetLicense)
      .Prop("Polygons", &Self::GetPolygons, &Self::SetPolygons)
      .Prop("Vertices", &Self::GetVertices, &Self::SetVertices)
      .Prop("MobileSuitable", &Self::GetMobileSuitable, &Self::SetMobileSuitable);
}
FW_CLASS_IMPL(TBehaviourDef, "Quorvel.DefTypes")
void TBehaviourDef::Register(ClassBuilder<TBehaviourDef>& b) {
  b.Prop("PrefabClass", &Self::GetPrefabClass, &Self::SetPrefabClass);
}
FW_CLASS_IMPL(TMaterialBehaviourDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMaterialBehaviourDef)
FW_CLASS_IMPL(TExtensionDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TExtensionDef)

namespace {

// A text in double quotes loses them, and a doubled quote inside becomes one; then the
// characters up to code 32 go from both ends.
std::string UnquoteTrim(std::string_view s) {
  // Quotes are stripped only when both ends hold one and there are at least two characters.
  // Inside, a quote is dropped unless the character before it was a dropped quote: "a""b" gives
  // a"b, while "a"b" gives ab.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string r;
    r.reserve(s.size());
    bool dropped = false;
    for (char c : s.substr(1, s.size() - 2)) {
      if (c == '"' && !dropped) {
        dropped = true;
        continue;
      }
      dropped = false;
      r += c;
    }
    return Trim(r);
  }
  return Trim(s);
}

// A metadata number: with a fraction or an exponent a Double; else a NativeInt; a whole
// number beyond Int64 a Double rather than a lost value.
TValue MetaNumber(std::string_view AText) {
  const std::string text = UnquoteTrim(AText);
  double d;
  // Any '.', ',', 'e' or 'E' makes the text a float: "1e3" gives the Double 1000, and text that
  // fails to parse gives the integer 0 rather than an error.
  if (text.find_first_of(".,eE") != std::string::npos) {
    return TryStrToFloat(text, d) ? TValue::From(d) : TValue::From(int64_t(0));
  }
  int64_t i;
  // "42" stays an integer; "9223372036854775808" fails as Int64 and falls through to a Double.
  if (TryStrToInt64(text, i)) return TValue::From(i);
  if (TryStrToFloat(text, d)) return TValue::From(d);
  return TValue::From(int64_t(0));
}

// These are the kinds TMetaDef::ToJSON can write as a JSON number, string or bool; an enumeration
// qualifies only when it is a Boolean.
bool IsAcceptedTag(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkChar:
    case tkWChar:
    case tkString:
      return true;
    case tkEnumeration:
      return AValue.IsBoolean();
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TProperties

namespace {

// What an entry holds, for a message: its kind and its text.
std::string Described(const TValue& AValue) {
  // Boolean is tested before the kind switch, because a Boolean would otherwise land in the
  // default branch as an enumeration.
  if (AValue.IsEmpty()) return "nothing";
  if (AValue.IsBoolean()) return AValue.AsBoolean() ? "true" : "false";
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
      return "the number " + AValue.ToString();
    case tkChar:
    case tkWChar:
    case tkString:
      return "the text \"" + AValue.AsString() + "\"";
    default:
      return "a " + AValue.TypeInfo()->Name;
  }
}

[[noreturn]] void RaiseWrongKind(const std::string& AKey, const TValue& AValue, std::string_view AWanted) {
  throw EPropertyValueError(
      Format("property \"%s\" holds %s where %s is expected", {AKey, Described(AValue), std::string(AWanted)}));
}

// Any number as a double: JSON gives an integer, an Int64 or a Double by the form it was written in.
bool NumberOf(const TValue& AValue, double& AResult) {
  // Booleans are refused first so that true never reads as the number 1.
  if (AValue.IsBoolean()) return false;
  const TTypeKind kind = AValue.Kind();
  if (kind != tkInteger && kind != tkInt64 && kind != tkFloat) return false;
  return AValue.TryAsType(AResult);
}

// A number without a fraction as an integer; 1.0, 1e0 and -0.0 are whole.
bool WholeNumberOf(const TValue& AValue, int64_t& AResult) {
  if (AValue.IsBoolean()) return false;
  if (AValue.Kind() == tkInteger || AValue.Kind() == tkInt64) {
    // An unsigned value above INT64_MAX would turn negative through AsInt64, so it is refused.
    if (AValue.TypeInfo()->IsUnsigned && AValue.AsType<uint64_t>() > uint64_t(INT64_MAX)) return false;
    AResult = AValue.AsInt64();
    return true;
  }
  double d;
  // The bound keeps the cast inside the Int64 range, and the negated comparison also rejects NaN.
  // For example, 3.0 gives 3, while 2.5 and 1e19 are refused.
  if (!NumberOf(AValue, d) || !(std::fabs(d) < 9.2e18) || d != std::trunc(d)) return false;
  AResult = static_cast<int64_t>(d);
  return true;
}

template <class R>
bool ReadRecord(const TProperties& AProps, const std::string& AKey, R& AValue, std::string_view AWanted) {
  TValue v;
  if (!AProps.TryGetValue(AKey, v)) return false;
  // The value must hold exactly R; there is no conversion between record types.
  if (!v.HoldsType<R>()) RaiseWrongKind(AKey, v, AWanted);
  AValue = v.AsType<R>();
  return true;
}

}  // namespace

// Each reader leaves AValue untouched and returns false when the key is absent, and raises when
// the key is present with the wrong kind.
bool TProperties::ReadBoolean(const std::string& AKey, bool& AValue) const {
  TValue v;
  if (!TryGetValue(AKey, v)) return false;
  if (!v.IsBoolean()) RaiseWrongKind(AKey, v, "true or false");
  AValue = v.AsBoolean();
  return true;
}

bool TProperties::ReadInteger(const std::string& AKey, int32_t& AValue) const {
  TValue v;
  if (!TryGetValue(AKey, v)) return false;
  int64_t i;
  // Whole numbers are range-checked after widening, so 3e9 is whole but still raises here.
  if (!WholeNumberOf(v, i) || i < INT32_MIN || i > INT32_MAX) RaiseWrongKind(AKey, v, "a whole number");
  AValue = static_cast<int32_t>(i);
  return true;
}

bool TProperties::ReadSingle(const std::string& AKey, float& AValue) const {
  TValue v;
  if (!TryGetValue(AKey, v)) return false;
  double d;
  // Infinity, NaN and anything beyond float's largest magnitude (such as 1e39) raise rather than
  // become infinity in the float.
  if (!NumberOf(v, d) || !(std::fabs(d) <= double(std::numeric_limits<float>::max())))
    RaiseWrongKind(AKey, v, "a number in the single range");
  AValue = static_cast<float>(d);
  return true;
}

bool TProperties::ReadString(const std::string& AKey, std::string& AValue) const {
  TValue v;
  if (!TryGetValue(AKey, v)) return false;
  // Only text kinds are accepted; a number is not turned into text.
  if (v.Kind() != tkString && v.Kind() != tkChar && v.Kind() != tkWChar) RaiseWrongKind(AKey, v, "a text");
  AValue = v.AsString();
  return true;
}

bool TProperties::ReadPoint3D(const std::string& AKey, TPoint3D& AValue) const {
  return ReadRecord(*this, AKey, AValue, "a TPoint3D");
}

bool TProperties::ReadVector3D(const std::string& AKey, TVector3D& AValue) const {
  return ReadRecord(*this, AKey, AValue, "a TVector3D");
}

bool TProperties::ReadAlphaColorF(const std::string& AKey, TAlphaColorF& AValue) const {
  return ReadRecord(*this, AKey, AValue, "a TAlphaColorF");
}

bool TProperties::ReadOrdinal(const std::string& AKey, const TEnumInfo& AEnum, int64_t& AValue) const {
  TValue v;
  if (!TryGetValue(AKey, v)) return false;
  const std::string wanted = "a value of " + AEnum.TypeName();
  int64_t ordinal;
  if (v.TypeInfo() && v.TypeInfo()->Enum == &AEnum) {
    ordinal = v.AsOrdinal();
  } else if (v.Kind() == tkString) {
    // A definition writes an enumeration as its name.
    if (!AEnum.TryOrdinalOf(v.AsString(), ordinal)) RaiseWrongKind(AKey, v, wanted);
  } else if (!WholeNumberOf(v, ordinal)) {
    RaiseWrongKind(AKey, v, wanted);
  }
  if (!AEnum.NameOf(ordinal)) RaiseWrongKind(AKey, v, wanted);
  AValue = ordinal;
  return true;
}

// This is an estimate rather than a measurement: the object's own size plus 44 bytes per entry.
int64_t TProperties::GetSize() const { return static_cast<int64_t>(sizeof(TProperties)) + 44 * int64_t(Count()); }

void TProperties::ToJSON(TJSONObject* AJSON) const {
  // Each entry becomes a {"Name", "Value"} object in the order the map enumerates them.
  auto* arr = new TJSONArray;
  AJSON->AddPair("Properties", arr);
  arr->Reserve(static_cast<size_t>(Count()));
  for (const auto& pair : *this) {
    auto* item = new TJSONObject;
    arr->AddElement(item);
    item->AddPair("Name", pair.Key);
    item->AddPair("Value", TCustomDef::RttiValueToJSON(pair.Value));
  }
}

void TProperties::FromJSON(const TJSONObject* AValue) {
  // Clearing first means that a missing or non-array "Properties" leaves the bag empty rather than
  // holding earlier entries.
  Clear();
  const auto* arr = dynamic_cast<const TJSONArray*>(AValue ? AValue->GetValue("Properties") : nullptr);
  if (!arr) return;
  for (const TJSONValue* element : *arr) {
    const auto* obj = dynamic_cast<const TJSONObject*>(element);
    // An element that is not an object, has no text "Name" or has no "Value" is skipped without
    // error. Names are trimmed before use as keys.
    if (!obj) continue;
    const auto* name = dynamic_cast<const TJSONString*>(obj->GetValue("Name"));
    if (!name) continue;
    const TJSONValue* value = obj->GetValue("Value");
    if (!value) continue;
    Add(Trim(name->Text()), TCustomDef::JSONToRttiValue(value));
  }
}

// ---------------------------------------------------------------------------------------
// TMetaDef

namespace {
// The pairs TCustomDef writes ahead of the tags.
bool IsBasePairName(std::string_view AName) { return AName == "Type" || AName == "Id"; }
}  // namespace

// The tag dictionary is created here and freed in the destructor; TMetaDef owns it for its whole
// life.
TMetaDef::TMetaDef() : FTags(new TTags) {}

TMetaDef::~TMetaDef() { Free(FTags); }

TJSONObject* TMetaDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  // Tags go into the same object as the base's pairs, one pair per tag, named by its key.
  for (const auto& tag : *FTags) {
    const TValue& v = tag.Value;
    switch (v.Kind()) {
      case tkInteger:
      case tkInt64:
        obj->AddPair(tag.Key, new TJSONNumber(v.AsInt64()));
        break;
      case tkFloat: {
        const double d = v.AsExtended();
        // A NaN or infinite tag is left out, so it does not survive a write and read.
        if (std::isfinite(d)) obj->AddPair(tag.Key, new TJSONNumber(d));  // JSON has no NaN
        break;
      }
      case tkChar:
      case tkWChar:
      case tkString:
        obj->AddPair(tag.Key, v.AsString());
        break;
      case tkEnumeration:
        // Enumerations other than Boolean, and all other kinds, are not written.
        if (v.IsBoolean()) obj->AddPair(tag.Key, v.AsBoolean());
        break;
      default:
        break;
    }
  }
  return obj.release();
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // Tags from an earlier read or from SetTag are removed first, so the result reflects only this
  // object.
  Clear();
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  for (const TJSONPair* pair : *AValue) {
    const TJSONValue* value = pair->GetJsonValue();
    TValue tag;
    // Arrays, objects and nulls are not tags and are skipped.
    switch (value->Kind()) {
      case TJSONValue::TKind::Number:
        tag = MetaNumber(static_cast<const TJSONNumber*>(value)->Text());
        break;
      case TJSONValue::TKind::Bool:
        tag = TValue::From(static_cast<const TJSONBool*>(value)->AsBoolean());
        break;
      case TJSONValue::TKind::String:
        tag = TValue::From(value->Value());
        break;
      default:
        continue;
    }
    // Pair names are unquoted and trimmed the same way as number text.
    const std::string name = UnquoteTrim(pair->GetName());
    // The base's own pairs, not tags: taken in, they would be written a second time. Files
    // written so still read (their second "Type" and "Id" are skipped the same way).
    if (IsBasePairName(name)) continue;
    SetTag(name, tag);
  }
}

void TMetaDef::Clear() { FTags->Clear(); }

TValue TMetaDef::GetTag(const std::string& AIndex) const {
  TValue v;
  FTags->TryGetValue(AIndex, v);
  return v;
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue) {
  // "Type" and "Id" would collide with the base's own pairs on writing, so SetTag refuses them.
  // FromJSON skips them before it ever calls SetTag.
  if (IsBasePairName(AIndex))
    throw EArgumentException(Format("TMetaDef.SetTag(): \"%s\" names a pair of the definition itself, not a tag", {AIndex}));
  // The same check as IsAcceptedTag applies, so every stored tag has a kind that ToJSON can write,
  // apart from non-finite floats.
  if (!IsAcceptedTag(AValue))
    throw Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  FTags->AddOrSetValue(AIndex, AValue);
}

std::string TMetaDef::GetTagAsString(const std::string& AIndex) const { return GetTag(AIndex).AsString(); }
void TMetaDef::SetTagAsString(const std::string& AIndex, const std::string& AValue) {
  SetTag(AIndex, TValue::From(AValue));
}
// 64 bits end to end: a count beyond the Integer range must not wrap.
int64_t TMetaDef::GetTagAsInt(const std::string& AIndex) const { return GetTag(AIndex).AsInt64(); }
void TMetaDef::SetTagAsInt(const std::string& AIndex, int64_t AValue) { SetTag(AIndex, TValue::From(AValue)); }
double TMetaDef::GetTagAsFloat(const std::string& AIndex) const { return GetTag(AIndex).AsExtended(); }
void TMetaDef::SetTagAsFloat(const std::string& AIndex, double AValue) { SetTag(AIndex, TValue::From(AValue)); }
bool TMetaDef::GetTagAsBool(const std::string& AIndex) const { return GetTag(AIndex).AsBoolean(); }
void TMetaDef::SetTagAsBool(const std::string& AIndex, bool AValue) { SetTag(AIndex, TValue::From(AValue)); }

// ---------------------------------------------------------------------------------------
// TBehaviourDef

TBehaviourDef::TBehaviourDef() : FProperties(new TProperties) { SetId(TGUID::NewGuid().ToString()); }

TBehaviourDef::~TBehaviourDef() { Free(FProperties); }

int64_t TBehaviourDef::GetSize() const { return TCustomDef::GetSize(); }

TJSONObject* TBehaviourDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  // The model's reader accepts this name with or without the "Quorvel.DefTypes." prefix, and only
  // as TMaterialBehaviourDef.
  obj->AddPair("Type", ClassName());
  obj->AddPair("PrefabClass", FPrefabClass);
  FProperties->ToJSON(obj.get());
  return obj.release();
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // A missing "PrefabClass" reads as empty text. The id set by the constructor stays unless the
  // base's read replaces it.
  FPrefabClass = ReadJSONString(AValue, "PrefabClass", "");
  FProperties->FromJSON(AValue);
}

// ---------------------------------------------------------------------------------------
// TExtensionDef

TExtensionDef::TExtensionDef() : FProperties(new TProperties) {}

TExtensionDef::~TExtensionDef() { Free(FProperties); }

int64_t TExtensionDef::GetSize() const { return TCustomDef::GetSize() + FProperties->GetSize(); }

TJSONObject* TExtensionDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  FProperties->ToJSON(obj.get());
  return obj.release();
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FProperties->FromJSON(AValue);
}

// This is a linear search: the first extension with the id wins, and nullptr means none matched.
TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const {
  for (TExtensionDef* e : *this)
    if (e->GetId() == AId) return e;
  return nullptr;
}

}  // namespace quorvel
