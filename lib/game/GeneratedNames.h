#pragma once
// Names the game utilities generate for new entries: a prefix and a number that no sibling
// has yet. Numbers are drawn at random below a range a bounded number of times; after that the
// next free number from the last draw on is taken. Collections keep their siblings' taken
// numbers as runs, so that next free number costs a lookup however many siblings there are.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/rtl/WorkCount.h"

namespace quorvel {

// A random number below ARange (the platform's Random).
int64_t DrawNameNumber(int32_t ARange);

// The numbers tried while names were generated, process-wide: tests count the work a name
// costs with it (a name must not cost a walk over its siblings).
inline TWorkCount& NameNumbersTried() {
  static TWorkCount tried;
  return tried;
}

// APrefix and the first number that ATaken(number) refuses, as above; ANextFree(number) is
// the first number at or after number that ATaken refuses.
template <class Taken, class NextFree>
std::string DrawFreeName(const std::string& APrefix, int32_t ARange, const Taken& ATaken, const NextFree& ANextFree) {
  constexpr int MaxDraws = 16;
  int64_t number = 0;
  for (int draw = 0; draw < MaxDraws; ++draw) {
    NameNumbersTried().Add();
    number = DrawNameNumber(ARange);
    if (!ATaken(number)) return APrefix + std::to_string(number);
  }
  // Past the range once every number in it from the last draw on is taken: the siblings are
  // finite.
  return APrefix + std::to_string(ANextFree(number));
}

template <class Taken>
std::string DrawFreeName(const std::string& APrefix, int32_t ARange, const Taken& ATaken) {
  return DrawFreeName(APrefix, ARange, ATaken, [&](int64_t ANumber) {
    while (ATaken(ANumber)) {
      NameNumbersTried().Add();
      ++ANumber;
    }
    return ANumber;
  });
}

// Whole numbers taken, as maximal runs of consecutive ones.
class TTakenNumbers {
public:
  void Take(int64_t ANumber);
  void Free(int64_t ANumber);
  // The first number at or after ANumber that is not taken.
  int64_t NextFree(int64_t ANumber) const;

private:
  std::map<int64_t, int64_t> FRuns;  // first -> last
};

// The number ANumber when AName is APrefix and ANumber in the decimal form names are made with.
bool NameNumber(std::string_view AName, std::string_view APrefix, int64_t& ANumber);

// For siblings looked at once per new name (the components of an owner): only their numbers
// are kept, so that a name costs one cheap pass over the siblings.
class TFreeNameFinder {
public:
  TFreeNameFinder(std::string APrefix, int32_t ARange);
  // A sibling's name; names of another form are ignored.
  void Take(std::string_view AName);
  std::string Generate();

private:
  bool Taken(int64_t ANumber) const;

  std::string FPrefix;
  int32_t FRange;
  std::vector<bool> FTaken;
  std::set<int64_t> FAbove;  // numbers at or past the range
};

// The names the items of one collection have, kept by the collection as items join, leave and
// are renamed, so that a new name costs a few lookups whatever the number of siblings.
class TSiblingNames {
public:
  // AItem's name is now AName (empty: none).
  void Set(const void* AItem, const std::string& AName);
  void Forget(const void* AItem);
  void Clear();
  bool Contains(const std::string& AName) const { return FCounts.count(AName) != 0; }
  std::string Generate(const std::string& APrefix, int32_t ARange) const;

private:
  void Drop(const std::string& AName);
  // A name joined or left the siblings (its count went from 0 or to 0).
  void Numbered(const std::string& AName, bool ATaken);

  std::unordered_map<const void*, std::string> FNames;
  std::unordered_map<std::string, int> FCounts;  // siblings may share a name
  // The numbers taken after each prefix that once ran out of draws, kept from then on.
  mutable std::unordered_map<std::string, TTakenNumbers> FNumbers;
};

}  // namespace quorvel
