/*
 * Builds names of the form prefix plus decimal number that no sibling holds yet. NameNumber reads
 * a name's number back, and accepts only the form names are made with. TTakenNumbers keeps taken
 * numbers as runs in a map from first to last, so freeing, taking and finding the next free number
 * each cost one lookup. TFreeNameFinder marks its siblings' numbers once per name, in a bit vector
 * below the range and a set above it. TSiblingNames counts each name over its items and keeps runs
 * only for prefixes whose draws once ran out.
 */
#include "lib/game/GeneratedNames.h"

#include <charconv>
#include <iterator>

#include "framework/rtl/Random.h"

namespace quorvel {

// A range at or below zero is taken as 1, so the draw can only be 0.
int64_t DrawNameNumber(int32_t ARange) { return Random(ARange > 0 ? ARange : 1); }

TFreeNameFinder::TFreeNameFinder(std::string APrefix, int32_t ARange)
    : FPrefix(std::move(APrefix)), FRange(ARange > 0 ? ARange : 1), FTaken(size_t(FRange), false) {}

bool NameNumber(std::string_view AName, std::string_view APrefix, int64_t& ANumber) {
  // At most 18 digits keep the number below 10^18, within int64, so the loop below cannot
  // overflow.
  if (AName.size() <= APrefix.size() || AName.size() > APrefix.size() + 18 || AName.substr(0, APrefix.size()) != APrefix)
    return false;
  const std::string_view digits = AName.substr(APrefix.size());
  // "0" is accepted, but "007" is refused. DrawFreeName never writes a leading zero, so such a
  // name cannot collide with a generated one.
  if (digits.size() > 1 && digits[0] == '0') return false;  // not a number names are made with
  ANumber = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    ANumber = ANumber * 10 + (c - '0');
  }
  return true;
}

void TTakenNumbers::Take(int64_t ANumber) {
  // For runs {1->3, 5->7}, Take(4) finds next = 5 and run = 1->3. It extends that run to 4, then
  // merges it with 5->7 into 1->7.
  auto next = FRuns.upper_bound(ANumber);
  if (next != FRuns.begin()) {
    auto run = std::prev(next);
    if (ANumber <= run->second) return;
    if (run->second == ANumber - 1) {
      run->second = ANumber;
      if (next != FRuns.end() && next->first == ANumber + 1) {
        run->second = next->second;
        FRuns.erase(next);
      }
      return;
    }
  }
  // No run ends just before ANumber. A run starting right after it is re-keyed to start at
  // ANumber, because map keys cannot change in place.
  if (next != FRuns.end() && next->first == ANumber + 1) {
    const int64_t last = next->second;
    FRuns.erase(next);
    FRuns.emplace(ANumber, last);
    return;
  }
  FRuns.emplace(ANumber, ANumber);
}

void TTakenNumbers::Free(int64_t ANumber) {
  auto next = FRuns.upper_bound(ANumber);
  if (next == FRuns.begin()) return;
  auto run = std::prev(next);
  const int64_t first = run->first, last = run->second;
  if (ANumber > last) return;
  // Splits the run around the number: Free(5) in 3->8 leaves 3->4 and 6->8. Freeing an end
  // shortens the run, and freeing a lone number removes it.
  FRuns.erase(run);
  if (first < ANumber) FRuns.emplace(first, ANumber - 1);
  if (ANumber < last) FRuns.emplace(ANumber + 1, last);
}

int64_t TTakenNumbers::NextFree(int64_t ANumber) const {
  auto next = FRuns.upper_bound(ANumber);
  // With runs {2->6}, NextFree(4) gives 7 and NextFree(8) gives 8.
  if (next == FRuns.begin()) return ANumber;
  auto run = std::prev(next);
  return ANumber <= run->second ? run->second + 1 : ANumber;
}

void TFreeNameFinder::Take(std::string_view AName) {
  int64_t number = 0;
  if (!NameNumber(AName, FPrefix, number)) return;
  // FTaken was sized to FRange in the constructor, so the index is in range.
  if (number < FRange) FTaken[size_t(number)] = true;
  else FAbove.insert(number);
}

bool TFreeNameFinder::Taken(int64_t ANumber) const {
  return ANumber < FRange ? bool(FTaken[size_t(ANumber)]) : FAbove.count(ANumber) > 0;
}

std::string TFreeNameFinder::Generate() {
  return DrawFreeName(FPrefix, FRange, [this](int64_t ANumber) { return Taken(ANumber); });
}

// Only prefixes already in FNumbers are updated. A prefix is added by Generate the first time its
// draws run out, and it scans FCounts then.
void TSiblingNames::Numbered(const std::string& AName, bool ATaken) {
  for (auto& [prefix, numbers] : FNumbers)
    if (int64_t number = 0; NameNumber(AName, prefix, number)) {
      if (ATaken) numbers.Take(number);
      else numbers.Free(number);
    }
}

void TSiblingNames::Drop(const std::string& AName) {
  auto it = FCounts.find(AName);
  // Siblings may share a name, so its number is freed only when the last item holding that name
  // lets go of it.
  if (it != FCounts.end() && --it->second <= 0) {
    FCounts.erase(it);
    Numbered(AName, false);
  }
}

void TSiblingNames::Set(const void* AItem, const std::string& AName) {
  auto it = FNames.find(AItem);
  if (it != FNames.end()) {
    if (it->second == AName) return;
    Drop(it->second);
    if (AName.empty()) {
      FNames.erase(it);
      return;
    }
    it->second = AName;
  } else {
    if (AName.empty()) return;
    FNames.emplace(AItem, AName);
  }
  // The number is taken only when the first holder of this name arrives, which matches Drop.
  if (++FCounts[AName] == 1) Numbered(AName, true);
}

void TSiblingNames::Forget(const void* AItem) {
  auto it = FNames.find(AItem);
  if (it == FNames.end()) return;
  Drop(it->second);
  FNames.erase(it);
}

void TSiblingNames::Clear() {
  FNames.clear();
  FCounts.clear();
  FNumbers.clear();
}

std::string TSiblingNames::Generate(const std::string& APrefix, int32_t ARange) const {
  // One buffer for every candidate: a draw costs a lookup, not an allocation.
  std::string candidate = APrefix;
  // Twenty characters cover any int64 in decimal, sign included.
  candidate.reserve(APrefix.size() + 20);
  auto taken = [&](int64_t ANumber) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, ANumber).ptr;
    candidate.resize(APrefix.size());
    candidate.append(digits, end);
    return Contains(candidate);
  };
  return DrawFreeName(APrefix, ARange, taken, [&](int64_t ANumber) {
    // Built lazily on a prefix's first fallback: one pass over FCounts, after which Numbered keeps
    // it current. It is mutable because Generate is const.
    auto [numbers, made] = FNumbers.try_emplace(APrefix);
    if (made)
      for (const auto& [name, count] : FCounts)
        if (int64_t number = 0; NameNumber(name, APrefix, number)) numbers->second.Take(number);
    return numbers->second.NextFree(ANumber);
  });
}

}  // namespace quorvel
