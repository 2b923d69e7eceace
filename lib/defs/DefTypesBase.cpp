/*
 * Implements TCustomDef, the root of every definition: its id handling, the JSON readers that fall
 * back to a default, the conversion between typed TValue values and JSON, and the class table that
 * maps a "Type" text to a class. Writing goes from RttiValueToJSON to RecordToJSON, which wraps
 * each known record as {"RecordType", "Value"} through RecordObject and FloatArray. Reading goes
 * the other way, from JSONToRttiValue to JSONToRecord, which checks shape and range through
 * RecordArray, RecordFloats and RecordIntegers before building the record. The only state shared
 * here is the constant class table.
 */
#include "lib/defs/DefTypesBase.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {

// Registers TCustomDef in the Quorvel.DefTypes unit with no published members.
FW_CLASS_IMPL(TCustomDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TCustomDef)

namespace {

constexpr const char* SMissingRecordValue = "Missing value in RecordType \"%s\" in JSONToRttiValue of %s";
constexpr const char* SUnexpectedRecordValue =
    "Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s";
constexpr const char* SUnsupportedRecordType = "Unsupported RecordType \"%s\" found in JSONToRttiValue of %s";
constexpr const char* SOutOfRangeRecordValue =
    "TCustomDef.JSONToRttiValue(%s) - value out of the single range in \"%s\"";
// The class JSONToRttiValue is called on; every use goes through TCustomDef.
constexpr const char* SRttiOwner = "TCustomDef";

// A number text with a fraction or an exponent reads as a float. The exponent forms are the
// writer's own output from 1E15 on and below 1E-5, so they must not take the integer path.
bool IsFloatText(std::string_view AText) {
  // The comma counts too, so a number text such as "1,5" takes the float path in both
  // JSONToRttiValue and JSONNumberToInteger.
  return AText.find_first_of(".,eE") != std::string_view::npos;
}

// A non-finite value raises (JSON has no number for it); nothing half-built is left behind.
TJSONArray* FloatArray(std::initializer_list<float> AValues) {
  // The unique_ptr owns the array until the loop ends, so a TJSONNumber that throws for a
  // non-finite value frees the elements already added.
  std::unique_ptr<TJSONArray> arr(new TJSONArray);
  arr->Reserve(AValues.size());
  for (float v : AValues) arr->AddElement(new TJSONNumber(static_cast<double>(v)));
  return arr.release();
}

TJSONObject* RecordObject(const char* ATypeName, TJSONValue* AValue) {
  // AValue is owned from the first line, so it is freed even if building the object throws before
  // the pair takes it.
  std::unique_ptr<TJSONValue> value(AValue);
  std::unique_ptr<TJSONObject> obj(new TJSONObject);
  obj->AddPair("RecordType", ATypeName);
  obj->AddPair("Value", value.release());
  return obj.release();
}

TJSONValue* RecordToJSON(const TValue& AValue) {
  // The choice of record is made by the value's type name; every branch writes its fields in the
  // same order JSONToRecord reads them back.
  const std::string name = AValue.TypeName();
  if (name == "TPoint") {
    const auto p = AValue.AsType<TPoint>();
    auto* arr = new TJSONArray;
    // TPoint keeps its integer coordinates, unlike the float records, which go through FloatArray.
    arr->Add(p.X)->Add(p.Y);
    return RecordObject("TPoint", arr);
  }
  if (name == "TPointF") {
    const auto p = AValue.AsType<TPointF>();
    return RecordObject("TPointF", FloatArray({p.X, p.Y}));
  }
  if (name == "TPoint3D") {
    const auto p = AValue.AsType<TPoint3D>();
    return RecordObject("TPoint3D", FloatArray({p.X, p.Y, p.Z}));
  }
  if (name == "TVector3D") {
    const auto v = AValue.AsType<TVector3D>();
    return RecordObject("TVector3D", FloatArray({v.X, v.Y, v.Z, v.W}));
  }
  if (name == "TMatrix") {
    const auto m = AValue.AsType<TMatrix>();
    return RecordObject("TMatrix", FloatArray({m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33}));
  }
  if (name == "TMatrix3D") {
    const auto m = AValue.AsType<TMatrix3D>();
    return RecordObject("TMatrix3D", FloatArray({m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31,
                                                 m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44}));
  }
  if (name == "TAlphaColorF") {
    const auto c = AValue.AsType<TAlphaColorF>();
    return RecordObject("TAlphaColorF", FloatArray({c.R, c.G, c.B, c.A}));
  }
  if (name == "TAlphaColorRec") {
    const auto c = AValue.AsType<TAlphaColorRec>();
    auto* arr = new TJSONArray;
    arr->Add(int32_t(c.R))->Add(int32_t(c.G))->Add(int32_t(c.B))->Add(int32_t(c.A));
    // Stored under "TAlphaColor", so reading it back yields a TAlphaColor value and not a
    // TAlphaColorRec.
    return RecordObject("TAlphaColor", arr);
  }
  if (name == "TUBOUniformDef") {
    const auto u = AValue.AsType<TUBOUniformDef>();
    std::unique_ptr<TJSONObject> obj(new TJSONObject);
    // TUBOUniformDef has no "Value" pair: its fields are pairs of the record object itself, which
    // is why JSONToRecord exempts it from the missing-value check.
    obj->AddPair("RecordType", "TUBOUniformDef");
    obj->AddPair("Name", u.Name);
    obj->AddPair("DataType", u.DataType);
    obj->AddPair("Layout", u.Layout);
    obj->AddPair("ArrayLength", u.ArrayLength);
    obj->AddPair("ValueAsString", u.ValueAsString);
    return obj.release();
  }
  // Any other record is written as its ToString text, which JSONToRttiValue reads back as a plain
  // string.
  return new TJSONString(AValue.ToString());
}

[[noreturn]] void RaiseRecord(const char* AFormat, const std::string& ARecordType) {
  // The message takes the record type first and the owner class name second, matching the order of
  // the %s slots in the S... formats.
  throw Exception(Format(AFormat, ARecordType, SRttiOwner));
}

// "Value" as an array of exactly ACount elements, else the "Unexpected value type" error.
const TJSONArray* RecordArray(const TJSONValue* AValue, int ACount, const std::string& ARecordType) {
  const auto* arr = dynamic_cast<const TJSONArray*>(AValue);
  // A value that is not an array fails here too, with the same message as an array of the wrong
  // length.
  if (!arr || arr->Count() != ACount) RaiseRecord(SUnexpectedRecordValue, ARecordType);
  return arr;
}

template <size_t N>
std::array<float, N> RecordFloats(const TJSONValue* AValue, const std::string& ARecordType) {
  const TJSONArray* arr = RecordArray(AValue, static_cast<int>(N), ARecordType);
  std::array<float, N> r{};
  for (size_t i = 0; i < N; ++i) {
    const double d = arr->Items(static_cast<int>(i))->As<TJSONNumber>()->AsDouble();
    // A value beyond the single range would come back as infinity, which no writer can store.
    if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
      throw Exception(Format(SOutOfRangeRecordValue, ARecordType, arr->ToJSON()));
    r[i] = static_cast<float>(d);
  }
  return r;
}

template <size_t N>
std::array<int32_t, N> RecordIntegers(const TJSONValue* AValue, const std::string& ARecordType, const char* AError) {
  const TJSONArray* arr = RecordArray(AValue, static_cast<int>(N), ARecordType);
  std::array<int32_t, N> r{};
  try {
    for (size_t i = 0; i < N; ++i) {
      const auto* n = dynamic_cast<const TJSONNumber*>(arr->Items(static_cast<int>(i)));
      if (!n) throw EConvertError("not a number");
      r[i] = JSONNumberToInteger(n);
    }
  } catch (const Exception&) {
    throw Exception(Format(AError, arr->ToJSON()));
  }
  return r;
}

TValue JSONToRecord(const TJSONObject* AObject, const std::string& ARecordType) {
  const TJSONValue* value = AObject->GetValue("Value");
  // TUBOUniformDef is exempt because it reads named pairs of the object and ignores "Value".
  if (ARecordType != "TUBOUniformDef" && !value) RaiseRecord(SMissingRecordValue, ARecordType);

  if (ARecordType == "TPoint") {
    const auto v = RecordIntegers<2>(value, ARecordType, "TCustomDef.JSONToRttiValue(TPoint) - unexpected value found \"%s\"");
    return TValue::From(TPoint(v[0], v[1]));
  }
  if (ARecordType == "TPointF") {
    const auto v = RecordFloats<2>(value, ARecordType);
    return TValue::From(TPointF(v[0], v[1]));
  }
  if (ARecordType == "TPoint3D") {
    const auto v = RecordFloats<3>(value, ARecordType);
    return TValue::From(TPoint3D(v[0], v[1], v[2]));
  }
  if (ARecordType == "TVector3D") {
    const auto v = RecordFloats<4>(value, ARecordType);
    return TValue::From(TVector3D(v[0], v[1], v[2], v[3]));
  }
  if (ARecordType == "TMatrix") {
    const auto v = RecordFloats<9>(value, ARecordType);
    TMatrix m;
    // Fills row-major in the writer's m11..m33 order: index i goes to row i/3, column i%3, so i =
    // 5 lands at row 1, column 2 (m23).
    for (int i = 0; i < 9; ++i) m.At(i / 3, i % 3) = v[static_cast<size_t>(i)];
    return TValue::From(m);
  }
  if (ARecordType == "TMatrix3D") {
    const auto v = RecordFloats<16>(value, ARecordType);
    TMatrix3D m;
    // The same row-major order with four columns: i = 6 lands at row 1, column 2 (m23).
    for (int i = 0; i < 16; ++i) m.At(i / 4, i % 4) = v[static_cast<size_t>(i)];
    return TValue::From(m);
  }
  if (ARecordType == "TAlphaColorF") {
    const auto v = RecordFloats<4>(value, ARecordType);
    return TValue::From(TAlphaColorF(v[0], v[1], v[2], v[3]));
  }
  if (ARecordType == "TAlphaColor") {
    const auto v = RecordIntegers<4>(value, ARecordType,
                                     "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"%s\"");
    // Each channel keeps its low 8 bits.
    return TValue::From(MakeAlphaColor(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])));
  }
  if (ARecordType == "TUBOUniformDef") {
    TUBOUniformDef u;
    // A pair that is absent or is not a number gives 0; a number that does not fit an Integer
    // raises from JSONNumberToInteger.
    auto integer = [AObject](std::string_view AName) -> int32_t {
      const auto* n = dynamic_cast<const TJSONNumber*>(AObject->GetValue(AName));
      return n ? JSONNumberToInteger(n) : 0;
    };
    // As everywhere in the document model, a number counts as a string.
    if (const auto* s = dynamic_cast<const TJSONString*>(AObject->GetValue("Name"))) u.Name = s->Value();
    u.DataType = integer("DataType");
    u.Layout = integer("Layout");
    u.ArrayLength = integer("ArrayLength");
    if (const auto* s = dynamic_cast<const TJSONString*>(AObject->GetValue("ValueAsString")))
      u.ValueAsString = s->Value();
    return TValue::From(u);
  }
  // RaiseRecord never returns, so no value follows this call.
  RaiseRecord(SUnsupportedRecordType, ARecordType);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TCustomDef

void TCustomDef::SetId(std::string AValue) {
  // Setting the same id does nothing, so no RenameTo override touches its dictionary for an
  // unchanged value.
  if (std::string_view(AValue) != std::string_view(FId)) RenameTo(std::move(AValue));
}

TCustomDef::~TCustomDef() {
  // Leaving the list here keeps the late-resolution pass from reaching a freed definition.
  if (FLateResolveIn) FLateResolveIn->RemoveLateResolve(this);
}

int64_t TCustomDef::GetSize() const { return InstanceSize() + GetStringSize(FId); }

TObject* TCustomDef::GetAssetsPackage() const {
  throw Exception(Format("TODO: override TCustomDef.GetAssetsPackage() in %s", ClassName()));
}

TJSONObject* TCustomDef::ToJSON() const { return NewJSONObject(FId); }

TJSONObject* TCustomDef::NewJSONObject(const std::string& AId) const {
  auto* obj = new TJSONObject;
  obj->AddPair("Type", QualifiedClassName());
  obj->AddPair("Id", AId);
  return obj;
}

void TCustomDef::FromJSON(TModelDef* /*AModel*/, const TJSONObject* AValue) {
  // The current id is the default, so a missing or non-string "Id" leaves it as it is.
  SetId(ReadJSONString(AValue, "Id", FId));
}

bool TCustomDef::LateResolveFromJSON(TModelDef* /*AModel*/, const TJSONObject* /*AValue*/) { return true; }

std::string TCustomDef::ReadJSONValue(const TJSONObject* AObject, std::string_view AName,
                                      const std::string& ADefault) {
  const TJSONValue* v = AObject ? AObject->GetValue(AName) : nullptr;
  if (!v) return ADefault;
  switch (v->Kind()) {
    case TJSONValue::TKind::Object:
    case TJSONValue::TKind::Array:
      // Objects and arrays give an empty text; the typed readers below take an empty text as "use
      // the default".
      return {};
    default:
      return v->Value();
  }
}

std::string TCustomDef::ReadJSONString(const TJSONObject* AObject, std::string_view AName,
                                       const std::string& ADefault) {
  const auto* v = dynamic_cast<const TJSONString*>(AObject ? AObject->GetValue(AName) : nullptr);
  // Text() is used rather than Value(), so a number pair yields its literal text.
  return v ? std::string(v->Text()) : ADefault;
}

double TCustomDef::ReadJSONFloat(const TJSONObject* AObject, std::string_view AName, double ADefault) {
  const auto* v = dynamic_cast<const TJSONNumber*>(AObject ? AObject->GetValue(AName) : nullptr);
  double d;
  // A number that TryAsDouble cannot read falls back to ADefault, as an absent pair does.
  return v && v->TryAsDouble(d) ? d : ADefault;
}

float TCustomDef::ReadJSONSingle(const TJSONObject* AObject, std::string_view AName, float ADefault) {
  // The float default widens to a double and stays in range; only a stored number can trip the
  // check, and NaN trips it as well.
  const double d = ReadJSONFloat(AObject, AName, ADefault);
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
    throw EConvertError(Format("invalid \"%s\" value - out of the single range", {std::string(AName)}));
  return static_cast<float>(d);
}

int32_t TCustomDef::ReadJSONInteger(const TJSONObject* AObject, std::string_view AName, int32_t ADefault) {
  const auto* v = dynamic_cast<const TJSONNumber*>(AObject ? AObject->GetValue(AName) : nullptr);
  if (!v) return ADefault;
  try {
    return JSONNumberToInteger(v);
  } catch (const Exception&) {
    return ADefault;  // readers never raise: out of the Integer range counts as a wrong kind
  }
}

bool TCustomDef::ReadJSONBoolean(const TJSONObject* AObject, std::string_view AName, bool ADefault) {
  const auto* v = dynamic_cast<const TJSONBool*>(AObject ? AObject->GetValue(AName) : nullptr);
  return v ? v->AsBoolean() : ADefault;
}

TPoint3D TCustomDef::ReadJSONPoint3D(const TJSONObject* AObject, std::string_view AName, const TPoint3D& ADefault) {
  // Passing an empty default makes an absent pair, an object, an array and an empty string all
  // fall to ADefault.
  const std::string text = ReadJSONValue(AObject, AName, {});
  return text.empty() ? ADefault : StrToPoint3D(text);
}

TMatrix3D TCustomDef::ReadJSONMatrix3D(const TJSONObject* AObject, std::string_view AName,
                                       const TMatrix3D& ADefault) {
  const std::string text = ReadJSONValue(AObject, AName, {});
  return text.empty() ? ADefault : StrToMatrix3D(text);
}

TAlphaColorF TCustomDef::ReadJSONAlphaColorF(const TJSONObject* AObject, std::string_view AName,
                                             const TAlphaColorF& ADefault) {
  const std::string text = ReadJSONValue(AObject, AName, {});
  return text.empty() ? ADefault : StrToAlphaColorF(text);
}

TGUID TCustomDef::ReadJSONGUID(const TJSONObject* AObject, std::string_view AName, const TGUID& ADefault) {
  const std::string text = ReadJSONValue(AObject, AName, {});
  // Only an empty text falls back; any other text, "null" included, goes to TGUID::Create.
  return text.empty() ? ADefault : TGUID::Create(text);
}

bool TCustomDef::JSONValueExists(const TJSONObject* AObject, std::string_view AName) {
  return AObject && AObject->Get(AName) != nullptr;
}

TJSONValue* TCustomDef::RttiValueToJSON(const TValue& AValue) {
  // A TAlphaColor is a 32-bit integer type of its own; it is written as its four channels.
  if (AValue.HoldsType<TAlphaColor>()) {
    const auto c = AValue.AsType<TAlphaColor>();
    auto* arr = new TJSONArray;
    arr->Add(int32_t(RedOf(c)))->Add(int32_t(GreenOf(c)))->Add(int32_t(BlueOf(c)))->Add(int32_t(AlphaOf(c)));
    return RecordObject("TAlphaColor", arr);
  }
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64: {
      const TValueTypeInfo* type = AValue.TypeInfo();
      // An unsigned 64-bit value is read as uint64_t, so values above the int64 maximum keep their
      // value.
      if (type->IsUnsigned && type->Kind == tkInt64) return new TJSONNumber(AValue.AsType<uint64_t>());
      return new TJSONNumber(AValue.AsInt64());
    }
    case tkFloat: {
      const double d = AValue.AsExtended();
      // JSON has no text for NaN and the infinities.
      if (!std::isfinite(d)) return new TJSONNull;
      return new TJSONNumber(d);
    }
    case tkEnumeration:
      if (AValue.IsBoolean()) {
        if (AValue.AsBoolean()) return new TJSONTrue;
        return new TJSONFalse;
      }
      // Enumerations other than Boolean are written as ToString's text.
      return new TJSONString(AValue.ToString());
    case tkChar:
    case tkWChar:
    case tkString:
      return new TJSONString(AValue.AsString());
    case tkRecord:
      return RecordToJSON(AValue);
    case tkSet:
    case tkClass:
    case tkMethod:
    case tkVariant:
    case tkArray:
    case tkInterface:
    case tkDynArray:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
      // These kinds have no JSON form of their own and are stored as ToString's text, which reads
      // back only as a string.
      return new TJSONString(AValue.ToString());
    default:
      return new TJSONNull;
  }
}

TValue TCustomDef::JSONToRttiValue(const TJSONValue* AJSON) {
  // A null pointer and, through the default branch, a JSON null both read as the string "null".
  if (!AJSON) return TValue::From(std::string("null"));
  switch (AJSON->Kind()) {
    case TJSONValue::TKind::Number: {
      const auto* n = static_cast<const TJSONNumber*>(AJSON);
      // A fraction or an exponent always gives a double, even for an integral value: "1e5" reads
      // as 100000.0.
      if (IsFloatText(n->Text())) return TValue::From(n->AsDouble());
      int32_t i;
      // Integers try the narrowest type first: 42 gives an Integer, 3000000000 fails TryAsInt and
      // gives an int64, and a value beyond int64 falls through to a double.
      if (n->TryAsInt(i)) return TValue::From(i);
      // Beyond the Integer range: widen rather than lose the value.
      int64_t i64;
      if (n->TryAsInt64(i64)) return TValue::From(i64);
      return TValue::From(n->AsDouble());
    }
    case TJSONValue::TKind::Bool:
      return TValue::From(static_cast<const TJSONBool*>(AJSON)->AsBoolean());
    case TJSONValue::TKind::Array:
      // Arrays come back as their JSON text in a string; no typed array is built.
      return TValue::From(AJSON->ToJSON());
    case TJSONValue::TKind::Object: {
      const auto* obj = static_cast<const TJSONObject*>(AJSON);
      // Only a string "RecordType" selects a record; any other object, or a non-string
      // "RecordType", comes back as its JSON text.
      if (const auto* rt = dynamic_cast<const TJSONString*>(obj->GetValue("RecordType")))
        return JSONToRecord(obj, rt->Value());
      return TValue::From(AJSON->ToJSON());
    }
    case TJSONValue::TKind::String:
      return TValue::From(AJSON->Value());
    default:
      return TValue::From(std::string("null"));
  }
}

int32_t JSONNumberToInteger(const TJSONNumber* ANumber) {
  if (!ANumber) throw EArgumentNilException("JSONNumberToInteger: number expected");
  const std::string_view text = ANumber->Text();
  if (IsFloatText(text)) {
    const double d = ANumber->AsDouble();
    // Values of 2147483648.5 and above in magnitude are rejected before rounding; those just below
    // still round past the Integer range and are caught by the next check, e.g. 2147483647.6
    // rounds to 2147483648.
    if (!(std::fabs(d) < 2147483648.5))
      throw EConvertError(Format("'%s' is not a valid integer value", text));
    const int64_t r = Round(d);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
      throw EConvertError(Format("'%s' is not a valid integer value", text));
    return static_cast<int32_t>(r);
  }
  // Integer texts go straight to StrToInt, which raises for a text that does not read or does not
  // fit.
  return StrToInt(text);
}

// ---------------------------------------------------------------------------------------
// Definition class table

namespace {

struct TDefClassRow {
  std::string_view Type;
  const TClass* (*Class)();
};

// Each row pairs a qualified "Type" text with the function that answers its class; the texts must
// match the unit name and the class name exactly.
const TDefClassRow DefClassTable[] = {
    {"Quorvel.DefTypes.TTransformDef", &TTransformDef::StaticClass},
    {"Quorvel.DefTypes.TSegmentDef", &TSegmentDef::StaticClass},
    {"Quorvel.DefTypes.TArmatureDef", &TArmatureDef::StaticClass},
    {"Quorvel.DefTypes.TJointDef", &TJointDef::StaticClass},
    {"Quorvel.DefTypes.TSkinDef", &TSkinDef::StaticClass},
    {"Quorvel.DefTypes.TMeshDef", &TMeshDef::StaticClass},
    {"Quorvel.DefTypes.TVertexGroupDef", &TVertexGroupDef::StaticClass},
    {"Quorvel.DefTypes.TLightDef", &TLightDef::StaticClass},
    {"Quorvel.DefTypes.TCameraDef", &TCameraDef::StaticClass},
};

}  // namespace

const TClass* FindDefClass(std::string_view AType) {
  // The search is linear and exact, letter case included; the first matching row wins.
  for (const TDefClassRow& row : DefClassTable)
    if (row.Type == AType) return row.Class();
  // Any unknown or empty "Type" is built as a TMeshDef and never raises.
  return TMeshDef::StaticClass();
}

}  // namespace quorvel
