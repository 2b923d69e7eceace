#pragma once
// Shared by the fuzz targets (tests/fuzz/<name>_fuzz.cpp) in both of their builds: the
// libFuzzer programs and the replay driver that runs every corpus under CTest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"

namespace quorvel::fuzz {

// Runs the unit initialisations once per process (the class registry, stream formats),
// as a program's start-up would. Call at the top of LLVMFuzzerTestOneInput.
void InitializeOnce();
// The finalisations, for a driver that ends the units itself. Neither libFuzzer nor the replay
// driver does: what the units hold at exit must be freed with the static objects that hold it.
void FinalizeIfInitialized();

// A handler's turn in a stateful target: at most two deep, mostly nothing (draws past ALast of
// 0..ADraws), else AOperate(op) for op in 0..ALast; an operation the engine refuses is an
// answer too. True when it acted.
template <class Provider, class Operate>
bool HandlerTurn(Provider& AIn, int& ADepth, int ADraws, int ALast, Operate&& AOperate) {
  if (ADepth >= 2 || AIn.remaining_bytes() == 0) return false;
  const int op = AIn.template ConsumeIntegralInRange<int>(0, ADraws);
  if (op > ALast) return false;
  ++ADepth;
  try {
    AOperate(op);
  } catch (const Exception&) {
    // Refused: a duplicate id, an index out of bounds, an item of another parent, ...
  }
  --ADepth;
  return true;
}

// One of the objects made that is still alive, picked by the order they were made (never by
// address, so an input takes the same road in any process); null when none is.
template <class T, class Provider>
T* PickLive(Provider& AIn, const std::vector<TWatched<T>>& AMade) {
  std::vector<T*> live;
  for (const auto& m : AMade)
    if (m) live.push_back(m.get());
  if (live.empty()) return nullptr;
  return live[AIn.template ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
}

}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
