/*
 * Implements the parts of TValue that are not templates. Each TryRead* reader checks the held kind
 * against the conversion rules and returns false when they forbid the reading. The As* readers and
 * AsObject, AsClass and AsOrdinal raise EInvalidCast when a read is refused. A value with no
 * descriptor reads as the target's zero and succeeds. Every descriptor that MakeInfo builds passes
 * through RememberType into a process-wide map guarded by a mutex, and FindValueType searches that
 * map by name.
 */
#include "framework/rtl/Value.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/rtl/Object.h"
#include "framework/rtl/SysUtils.h"

namespace quorvel {

const char* TypeKindName(TTypeKind kind) {
  // Indexed by the TTypeKind value, so the order must stay the same as the enumeration's. A kind
  // past tkProcedure reads as "tkUnknown".
  static const char* const names[] = {
      "tkUnknown", "tkInteger", "tkChar",    "tkEnumeration", "tkFloat",   "tkString",  "tkSet",
      "tkClass",   "tkMethod",  "tkWChar",   "tkVariant",     "tkArray",   "tkRecord",  "tkInterface",
      "tkInt64",   "tkDynArray", "tkClassRef", "tkPointer",   "tkProcedure"};
  return kind <= tkProcedure ? names[kind] : "tkUnknown";
}

namespace value_detail {

std::string Demangle(const char* mangledName) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
  // When demangling fails, the mangled text is kept as it is. std::free accepts the null pointer
  // that a failed call returns.
  std::string name = (status == 0 && d) ? d : mangledName;
  std::free(d);
  // The run-time names types without their namespace: keep the last component of a
  // namespace-qualified name (but leave template arguments alone).
  size_t depth = 0, cut = 0;
  // Only a "::" outside angle brackets moves the cut. For example, "quorvel::TPoint3D" becomes
  // "TPoint3D", and "a::TBox<a::TItem>" becomes "TBox<a::TItem>".
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

namespace {
struct TTypesByName {
  std::mutex Lock;
  std::map<std::string, const TValueTypeInfo*, std::less<>> Map;
};
TTypesByName& TypesByName() {
  static TTypesByName types;
  return types;
}
}  // namespace

void RememberType(const TValueTypeInfo* info) {
  // Object-pointer descriptors have an empty name, so they are never recorded.
  if (info->Name.empty()) return;
  TTypesByName& t = TypesByName();
  std::lock_guard lock(t.Lock);
  // emplace leaves an existing entry alone, so the first descriptor with a given name is the one
  // that stays.
  t.Map.emplace(info->Name, info);
}

namespace {
// UTF-8 of one code point.
std::string CodePointToUtf8(uint32_t cp) {
  std::string s;
  // Example: U+00E9 is 233. Shifting right by 6 gives 3, so the first byte is 0xC3. The low six
  // bits are 0x29, so the second byte is 0xA9.
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}
}  // namespace

}  // namespace value_detail

const TValueTypeInfo* FindValueType(std::string_view name) {
  value_detail::TTypesByName& t = value_detail::TypesByName();
  std::lock_guard lock(t.Lock);
  const auto it = t.Map.find(name);
  return it == t.Map.end() ? nullptr : it->second;
}

TValue TValue::FromOrdinal(const TValueTypeInfo* type, int64_t ordinal) {
  TValue r;
  // A null descriptor gives an empty value.
  if (!type) return r;
  switch (type->Kind) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
      break;
    default:
      value_detail::RaiseInvalidCast();
  }
  r.FType = type;
  // For a Boolean type, any nonzero ordinal becomes 1. For example, 5 is stored as 1.
  r.FInt = type->IsBoolean ? (ordinal != 0) : ordinal;
  return r;
}

// Goes through From, so the value is a tkDynArray of TValue elements.
TValue TValue::FromArray(std::vector<TValue> elements) { return From(elements); }

bool TValue::IsEmpty() const {
  if (!FType) return true;
  // A held nil object also counts as empty, not only a value with no type.
  return FType->Kind == tkClass && FObject == nullptr;
}

bool TValue::IsOrdinal() const {
  switch (Kind()) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
      return true;
    default:
      return false;
  }
}

std::string TValue::TypeName() const {
  if (!FType) return "";
  if (FType->Kind == tkClass && FType->Name.empty()) {
    // An object's name comes from its declared class. When no class is recorded, it falls back to
    // TObject.
    const TClass* cls = FType->StaticClass ? FType->StaticClass() : TObject::StaticClass();
    return cls->ClassName();
  }
  return FType->Name;
}

bool TValue::TryReadInt64(int64_t& out) const {
  // An empty value reads as 0 and succeeds, as the "empty" row of the rules requires.
  if (!FType) return out = 0, true;
  if (Kind() != tkInteger && Kind() != tkInt64) return false;
  out = FInt;
  return true;
}

bool TValue::TryReadDouble(double& out) const {
  if (!FType) return out = 0.0, true;
  switch (Kind()) {
    case tkFloat:
      out = FFloat;
      return true;
    case tkInteger:
    case tkInt64:
      // For unsigned types the bits are read through FUInt. This way UINT64_MAX gives about 1.8e19
      // instead of -1.
      out = FType->IsUnsigned ? static_cast<double>(FUInt) : static_cast<double>(FInt);
      return true;
    default:
      return false;
  }
}

bool TValue::TryReadBoolean(bool& out) const {
  if (!FType) return out = false, true;
  // Enumerations that are not Boolean are refused here, though they do read through
  // TryReadOrdinal.
  if (FType->IsBoolean || Kind() == tkInteger || Kind() == tkInt64) {
    out = FInt != 0;
    return true;
  }
  return false;
}

bool TValue::TryReadOrdinal(int64_t& out) const {
  if (!FType) return out = 0, true;
  if (!IsOrdinal()) return false;
  out = FInt;
  return true;
}

bool TValue::TryReadObject(TObject*& out) const {
  if (!FType) return out = nullptr, true;
  if (Kind() != tkClass) return false;
  out = FObject;
  return true;
}

bool TValue::TryReadString(std::string& out) const {
  if (!FType) {
    out.clear();
    return true;
  }
  switch (Kind()) {
    case tkString:
      out = Held<std::string>();
      return true;
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkEnumeration:
    case tkSet:
      // Numbers, enumeration names and sets take the same text as ToString.
      out = ToString();
      return true;
    case tkChar:
    case tkWChar:
      // A character is written as the UTF-8 bytes of its code point.
      out = value_detail::CodePointToUtf8(static_cast<uint32_t>(FInt));
      return true;
    default:
      return false;
  }
}

// Each of these goes through TryAsType. A refused read raises EInvalidCast.
std::string TValue::AsString() const { return AsType<std::string>(); }
int32_t TValue::AsInteger() const { return AsType<int32_t>(); }
int64_t TValue::AsInt64() const { return AsType<int64_t>(); }
uint32_t TValue::AsCardinal() const { return AsType<uint32_t>(); }
bool TValue::AsBoolean() const { return AsType<bool>(); }
double TValue::AsExtended() const { return AsType<double>(); }
TDateTime TValue::AsDateTime() const { return AsType<TDateTime>(); }

TObject* TValue::AsObject() const {
  TObject* obj;
  // obj is only read after TryReadObject has set it.
  if (!TryReadObject(obj)) value_detail::RaiseInvalidCast();
  return obj;
}

const TClass* TValue::AsClass() const {
  // An empty value gives nullptr. Any kind other than a class reference raises.
  if (!FType) return nullptr;
  if (Kind() != tkClassRef) value_detail::RaiseInvalidCast();
  return FClass;
}

int64_t TValue::AsOrdinal() const {
  int64_t v;
  if (!TryReadOrdinal(v)) value_detail::RaiseInvalidCast();
  return v;
}

std::string TValue::ToString() const {
  if (!FType) return "(empty)";
  switch (FType->Kind) {
    case tkInteger:
    case tkInt64:
      // Unsigned values are printed from FUInt, so large ones keep their full magnitude.
      return FType->IsUnsigned ? std::to_string(FUInt) : std::to_string(FInt);
    case tkFloat:
      return FType->IsDateTime ? DateTimeToStr(TDateTime(FFloat)) : FloatToStr(FFloat);
    case tkEnumeration:
      if (FType->IsBoolean) return FInt ? "True" : "False";
      return OrdinalToString(FType->Enum, FInt);
    case tkChar:
    case tkWChar:
      return value_detail::CodePointToUtf8(static_cast<uint32_t>(FInt));
    case tkString:
      return Held<std::string>();
    case tkSet:
      // MakeInfo sets ToStringFn for every TSet type.
      return FType->ToStringFn(FHolder.get());
    case tkClass: {
      if (!FObject) return "(empty)";
      char buf[32];
      // The address is padded to 16 hexadecimal digits.
      std::snprintf(buf, sizeof buf, "%016llX",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(FObject)));
      // Appended, not prepended: GCC 12 at -O3 warns falsely (-Wrestrict) on "(" + temporary.
      std::string text = "(";
      text += FObject->ClassName();
      return text + " @ " + buf + ")";
    }
    case tkClassRef:
      return FClass ? FClass->ClassName() : "(empty)";
    case tkPointer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "(pointer @ %016llX)",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(FPointer)));
      return buf;
    }
    case tkRecord:
      return "(record)";
    case tkArray:
      return "(array)";
    case tkDynArray:
      return "(dynamic array)";
    default:
      return "(unknown)";
  }
}

size_t TValue::GetArrayLength() const {
  if (!FType) return 0;
  // MakeInfo sets LengthFn only for std::vector and std::array types. Any other kind raises
  // EInvalidCast.
  if (!FType->LengthFn) value_detail::RaiseInvalidCast();
  return FType->LengthFn(FHolder.get());
}

TValue TValue::GetArrayElement(size_t index) const {
  // An empty value has length 0, so every index is out of range for it. A value that is not an
  // array raises EInvalidCast inside GetArrayLength before this check runs.
  if (index >= GetArrayLength())
    throw EArgumentOutOfRangeException("Argument out of range");
  return FType->ElementFn(FHolder.get(), index);
}

}  // namespace quorvel
