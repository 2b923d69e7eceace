#pragma once
// Text forms the game units share: numbers in the invariant en-US form, "X;Y" positions,
// whole numbers and floats read from files and whether an element carries an attribute.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/math/Point.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"
#include "lib/game/XmlNode.h"

namespace quorvel {

inline const TFormatSettings& EnUs() {
  static const TFormatSettings fs = TFormatSettings::Create("en-US");
  return fs;
}

inline bool HasAttribute(const TMz_XmlElement* ANode, const char* AName) {
  return ANode->hasAttribute(AName);
}

// "X;Y"; anything but two parts gives (0, 0), a part that does not convert 0.
inline TPointF ParsePosition(const std::string& AText) {
  const size_t semi = AText.find(';');
  if (semi == std::string::npos || AText.find(';', semi + 1) != std::string::npos) return {};
  TPointF p{};
  if (!TryStrToFloat(std::string_view(AText).substr(0, semi), p.X, EnUs())) p.X = 0;
  if (!TryStrToFloat(std::string_view(AText).substr(semi + 1), p.Y, EnUs())) p.Y = 0;
  return p;
}

// A whole number a file holds (a count, a level, a time) in the forms TryStrToInt takes. One
// beyond 32 bits raises Exception naming AWhat rather than wrapping round or falling back to a
// default; text that is no whole number answers false.
inline bool ReadWholeNumber(std::string_view AText, const char* AWhat, int32_t& AValue) {
  int64_t value = 0;
  bool tooLong = false;
  if (!TryStrToInt64(AText, value)) {
    // Digits that do not fit 64 bits are out of range all the more.
    std::string_view digits = AText;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    tooLong = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!tooLong) return false;
  }
  if (tooLong || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw Exception(Format("%s \"%s\" is out of range", {AWhat, std::string(AText)}));
  AValue = int32_t(value);
  return true;
}

// The same for text the document types (Mz_XmlStringToValue): only text that starts as a number
// does ("$10" or " 5" stay text).
inline bool ReadTypedWholeNumber(std::string_view AText, const char* AWhat, int32_t& AValue) {
  if (AText.empty() || std::string_view("+-0123456789").find(AText.front()) == std::string_view::npos) return false;
  return ReadWholeNumber(AText, AWhat, AValue);
}

// A float a file holds, in every form the float writers put ("0.5", "1E-6", "2E20", "INF",
// "NAN"), in AFormat or en-US, read back as exactly the single it was written from. Text that
// is no number, or one beyond the single range, raises Exception naming AWhat, as whole numbers
// do; empty text answers false.
inline bool ReadFloatNumber(std::string_view AText, const char* AWhat, float& AValue, const TFormatSettings& AFormat) {
  if (AText.empty()) return false;
  const TFormatSettings* format = &AFormat;
  double d = 0;
  if (!TryStrToFloat(AText, d, *format)) {
    format = &EnUs();
    if (!TryStrToFloat(AText, d, *format))
      throw Exception(Format("%s \"%s\" is not a number", {AWhat, std::string(AText)}));
  }
  if (!std::isfinite(d)) {
    AValue = float(d);
    return true;
  }
  // Through a double a single's shortest text could round twice: read it as a single.
  std::string text(Trim(AText));
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (format->DecimalSeparator != '.')
    for (char& c : text) c = c == format->DecimalSeparator ? '.' : c;
  float f = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), f);
  if (error == std::errc::result_out_of_range || (error == std::errc() && !std::isfinite(f))) {
    if (!(std::fabs(d) < 1)) throw Exception(Format("%s \"%s\" is out of range", {AWhat, std::string(AText)}));
    f = std::copysign(0.0f, float(d));  // below the smallest single: it rounds to zero
  } else if (error != std::errc() || end != text.data() + text.size()) {
    f = float(d);  // a form the single reader does not take; the double reader did
  }
  AValue = f;
  return true;
}

// The node's typed value (Mz_XmlStringToValue), except that a number its typing leaves as text
// is a float: the exponent form without "." ("1E-6") and whole numbers beyond 32 bits, as the
// float writers put very small and very large values; and "(empty)", the text the writers give
// a value that holds none, is none again, so that no text at all is the empty text.
inline TValue TypedValue(const TMz_XmlNode* ANode) {
  if (ANode->getRawValue() == "(empty)") return TValue();
  if (ANode->getRawValue().empty()) return TValue(std::string());
  TValue typed = ANode->value();
  if (typed.Kind() != tkString) return typed;
  const std::string text = ANode->getRawValue();
  double d = 0;
  if (!text.empty() && std::string_view("+-.0123456789").find(text.front()) != std::string_view::npos &&
      TryStrToFloat(text, d, ANode->formatSettings()))
    return TValue(d);
  return typed;
}

}  // namespace quorvel
