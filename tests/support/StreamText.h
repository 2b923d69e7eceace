#pragma once
// The text an object saves to a stream, and a text read through its stream reader: the round
// trips of the game systems' tests and fuzz targets (header only, so the fuzz build, which
// links no test support, takes it too).
#include <string>

#include "framework/io/Stream.h"
#include "framework/rtl/Object.h"

namespace quorvel::testkit {

template <class T>
std::string SavedText(T* AObject) {
  TOwned<TBytesStream> out(New<TBytesStream>());
  AObject->SaveToStream(out.get());
  const TBytes& bytes = out->GetBytes();
  return std::string(bytes.begin(), bytes.begin() + out->GetSize());
}

template <class T>
void LoadText(T* AObject, const std::string& AText) {
  TOwned<TBytesStream> in(New<TBytesStream>(TBytes(AText.begin(), AText.end())));
  AObject->LoadFromStream(in.get());
}

}  // namespace quorvel::testkit
