#pragma once
// Finding an entry of a list kept in the order of rising numbers its entries carry (an owner's
// components, a parent's children): a halving search, so that taking one out of thousands in
// any order costs a few steps.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// The place of AEntry, whose number is ANumber, in AList, along which ANumberOf rises; the size
// of AList when it is not there. ASteps gains the entries looked at.
template <class T, class F>
size_t PlaceByRisingNumber(const std::vector<T*>& AList, const T* AEntry, uint64_t ANumber, const F& ANumberOf,
                           uint64_t& ASteps) {
  size_t lo = 0, hi = AList.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    ++ASteps;
    if (ANumberOf(AList[mid]) < ANumber)
      lo = mid + 1;
    else
      hi = mid;
  }
  ++ASteps;
  return lo < AList.size() && AList[lo] == AEntry ? lo : AList.size();
}

}  // namespace quorvel
