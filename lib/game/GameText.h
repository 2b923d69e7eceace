#pragma once
// Text forms the game units share: numbers in the invariant en-US form, "X;Y" positions,
// whole numbers read from files and whether an element carries an attribute.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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

}  // namespace quorvel
