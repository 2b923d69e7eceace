/*
 * Makes, formats, parses and hashes TGUID values. New ids come from a per-thread 64-bit Mersenne
 * Twister that is seeded again whenever the process id changes. Their bytes pass through the same
 * low-byte-first layout that GUIDToBytes writes, and the hash reads that layout too. Text uses the
 * 38-character braced form: upper-case hex when written, either case when read.
 */
#include "framework/rtl/Guid.h"

#include <unistd.h>

#include <random>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/ResourceStrings.h"
#include "framework/rtl/SysUtils.h"

namespace quorvel {

namespace {

// Seeded again in a forked process: parent and child would otherwise make the same ids, and two
// processes adding to one package would store their assets under one name.
std::mt19937_64& Generator() {
  // Each thread keeps its own engine, so no lock is needed. seededIn starts at 0, which getpid
  // never returns, so the first call always seeds.
  thread_local std::mt19937_64 gen;
  thread_local pid_t seededIn = 0;
  if (seededIn != ::getpid()) {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    gen.seed(seq);
    seededIn = ::getpid();
  }
  return gen;
}

// Answers a hex digit's value, or -1 for any other character; a -1 makes TryCreate fail.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// D1, D2 and D3 go lowest byte first and D4 as it is: D2 = 0x1234 gives out[4] = 0x34 and out[5] =
// 0x12.
void GUIDToBytes(const TGUID& g, uint8_t out[16]) {
  out[0] = static_cast<uint8_t>(g.D1);
  out[1] = static_cast<uint8_t>(g.D1 >> 8);
  out[2] = static_cast<uint8_t>(g.D1 >> 16);
  out[3] = static_cast<uint8_t>(g.D1 >> 24);
  out[4] = static_cast<uint8_t>(g.D2);
  out[5] = static_cast<uint8_t>(g.D2 >> 8);
  out[6] = static_cast<uint8_t>(g.D3);
  out[7] = static_cast<uint8_t>(g.D3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.D4[i];
}

// The inverse of GUIDToBytes.
TGUID GUIDFromBytes(const uint8_t in[16]) {
  TGUID g;
  g.D1 = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
  g.D2 = static_cast<uint16_t>(in[4] | in[5] << 8);
  g.D3 = static_cast<uint16_t>(in[6] | in[7] << 8);
  for (int i = 0; i < 8; ++i) g.D4[i] = in[8 + i];
  return g;
}

TGUID TGUID::NewGuid() {
  auto& gen = Generator();
  const uint64_t a = gen(), b = gen();
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(a >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  TGUID g = GUIDFromBytes(bytes);
  // Sets the top nibble of D3 to 4 and the top two bits of D4[0] to 10, marking a random GUID; the
  // other 122 bits stay random.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

bool TGUID::IsEmpty() const { return *this == TGUID{}; }

std::string TGUID::ToString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The fill character is '-', so the four dashes at 9, 14, 19 and 24 need no writes. put fills
  // its digits right to left, starting from the value's low nibble.
  std::string s(38, '-');
  s[0] = '{';
  s[37] = '}';
  auto put = [&](size_t at, uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[at + static_cast<size_t>(i)] = kHex[v & 15];
  };
  put(1, D1, 8);
  put(10, D2, 4);
  put(15, D3, 4);
  put(20, static_cast<uint64_t>(D4[0]) << 8 | D4[1], 4);
  for (int i = 0; i < 6; ++i) put(25 + 2 * static_cast<size_t>(i), D4[2 + i], 2);
  return s;
}

// Length, braces and dashes are checked before any digit is read. guid is written only after every
// group has read, so a failed parse leaves it unchanged.
bool TGUID::TryCreate(std::string_view t, TGUID& guid) {
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return false;
  auto read = [&](size_t at, int digits, uint64_t& v) {
    v = 0;
    for (int i = 0; i < digits; ++i) {
      const int h = Hex(t[at + static_cast<size_t>(i)]);
      if (h < 0) return false;
      v = v << 4 | static_cast<uint64_t>(h);
    }
    return true;
  };
  uint64_t d1, d2, d3, d4a, d4b;
  if (!read(1, 8, d1) || !read(10, 4, d2) || !read(15, 4, d3) || !read(20, 4, d4a) || !read(25, 12, d4b)) return false;
  guid.D1 = static_cast<uint32_t>(d1);
  guid.D2 = static_cast<uint16_t>(d2);
  guid.D3 = static_cast<uint16_t>(d3);
  guid.D4[0] = static_cast<uint8_t>(d4a >> 8);
  guid.D4[1] = static_cast<uint8_t>(d4a);
  for (int i = 0; i < 6; ++i) guid.D4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
  return true;
}

TGUID TGUID::Create(std::string_view text) {
  TGUID g;
  if (!TryCreate(text, g)) throw EConvertError(Format(SInvalidGUID, {text}));
  return g;
}

}  // namespace quorvel

// Hashes the 16 bytes in GUIDToBytes order, so equal GUIDs hash alike.
size_t std::hash<quorvel::TGUID>::operator()(const quorvel::TGUID& g) const noexcept {
  uint8_t b[16];
  quorvel::GUIDToBytes(g, b);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
  return static_cast<size_t>(h);
}
