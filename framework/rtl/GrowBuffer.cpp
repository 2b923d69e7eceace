/*
 * Grows the block with realloc to at least the needed size, taking the larger of doubling and the
 * first capacity.
 */
#include "framework/rtl/GrowBuffer.h"

#include <algorithm>
#include <limits>
#include <new>

namespace quorvel {

void TGrowBuffer::Grow(size_t n) {
  if (n > std::numeric_limits<size_t>::max() / 2 - FSize) throw std::bad_alloc();
  // An empty buffer with the default first capacity of 256 asked for 10 bytes takes max(10, 0,
  // 256) = 256.
  const size_t capacity = std::max({FSize + n, FCapacity * 2, FFirst});
  void* p = std::realloc(FData, capacity);
  if (!p) throw std::bad_alloc();
  FData = static_cast<char*>(p);
  FCapacity = capacity;
}

}  // namespace quorvel
