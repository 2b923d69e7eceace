#pragma once
// A byte buffer grown with realloc, which moves a large block by remapping its pages instead
// of copying them into new ones, and which can hand its block over whole (a memory stream
// adopts it): a document of many megabytes is then faulted in once, not two or three times.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvel {

class TGrowBuffer {
public:
  // AFirst: the capacity of the first block.
  explicit TGrowBuffer(size_t AFirst = 256) noexcept : FFirst(AFirst) {}
  TGrowBuffer(const TGrowBuffer&) = delete;
  TGrowBuffer& operator=(const TGrowBuffer&) = delete;
  ~TGrowBuffer() { std::free(FData); }

  size_t size() const noexcept { return FSize; }
  char* data() noexcept { return FData; }
  std::string_view view() const noexcept { return {FData, FSize}; }
  void clear() noexcept { FSize = 0; }
  void append(const char* p, size_t n) {
    if (FCapacity - FSize < n) Grow(n);
    if (n) std::memcpy(FData + FSize, p, n);
    FSize += n;
  }
  void append(const char* b, const char* e) { append(b, static_cast<size_t>(e - b)); }
  void append(std::string_view s) { append(s.data(), s.size()); }
  TGrowBuffer& operator+=(char c) {
    if (FSize == FCapacity) Grow(1);
    FData[FSize++] = c;
    return *this;
  }
  // n bytes more, left as they are.
  void extend(size_t n) {
    if (FCapacity - FSize < n) Grow(n);
    FSize += n;
  }
  // Room for n bytes at the end, filled in place and taken by extend.
  char* room(size_t n) {
    if (FCapacity - FSize < n) Grow(n);
    return FData + FSize;
  }
  // Hands the block (std::realloc'd, capacity bytes) over and starts empty.
  char* release(size_t& capacity) noexcept {
    char* p = FData;
    capacity = FCapacity;
    FData = nullptr;
    FSize = FCapacity = 0;
    return p;
  }

private:
  void Grow(size_t n);
  char* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  size_t FFirst;
};

}  // namespace quorvel
