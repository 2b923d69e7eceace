#pragma once
// A reader sees only a stream: the message of a failed open names the file for the user, once.
#include <string>
#include <utility>

#include "framework/rtl/Exceptions.h"

namespace quorvel {

inline std::string WithFileNamed(std::string AMessage, const std::string& AFile) {
  if (!AFile.empty() && AMessage.find(AFile) == std::string::npos) AMessage.append(" (").append(AFile).append(")");
  return AMessage;
}

inline void NameTheFile(Exception& AError, const std::string& AFile) {
  AError.SetMessage(WithFileNamed(AError.Message(), AFile));
}

}  // namespace quorvel
