// libFuzzer target for the typed reads of a property bag as a model file delivers it.
// Operations: the first "Properties" array of any JSON object read into a bag, then every entry
// read by every typed reader.
// Invariants: a read either gives a value or raises the property error (never another error,
// never a crash); a number read as a whole number reads as the same single.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/io/Json.h"
#include "framework/rtl/Exceptions.h"
#include "lib/defs/DefTypesProperties.h"

using namespace quorvel;

namespace {

enum class TThree : uint8_t { Zero = 0, One = 1, Two = 2 };
FW_ENUM(TThree, Zero, One, Two)

// Runs one read; only the property error may leave it.
template <class F>
bool Reads(F&& ARead) {
  try {
    return ARead();
  } catch (const EPropertyValueError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TJSONValue> value(TJSONObject::ParseJSONValue(text));
  const auto* object = dynamic_cast<const TJSONObject*>(value.get());
  if (!object) return 0;
  TProperties props;
  try {
    props.FromJSON(object);
  } catch (const Exception&) {
    return 0;  // a repeated name, a malformed record
  }
  std::vector<std::string> keys;
  for (const auto& pair : props) keys.push_back(pair.Key);
  for (const std::string& key : keys) {
    bool b;
    float f = 0;
    int32_t i = 0;
    std::string s;
    TPoint3D p;
    TVector3D v;
    TAlphaColorF c;
    TThree e;
    Reads([&] { return props.ReadBoolean(key, b); });
    const bool single = Reads([&] { return props.ReadSingle(key, f); });
    if (Reads([&] { return props.ReadInteger(key, i); }) && (!single || f != float(i))) std::abort();
    Reads([&] { return props.ReadString(key, s); });
    Reads([&] { return props.ReadPoint3D(key, p); });
    Reads([&] { return props.ReadVector3D(key, v); });
    Reads([&] { return props.ReadAlphaColorF(key, c); });
    Reads([&] { return props.ReadEnum(key, e); });
  }
  return 0;
}
