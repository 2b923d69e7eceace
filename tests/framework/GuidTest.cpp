/*
 * Tests TGUID: random generation, text form, parsing, byte layout and error reporting. NewGuid
 * must give distinct version-4 ids whose braced upper-case text parses back to the same value, and
 * a forked child must not repeat the parent's next id. A fixed value checks the D1–D4 fields, byte
 * order and the empty id. Malformed text makes TryCreate return false without touching its target,
 * and makes StringToGUID and Create raise EConvertError.
 */
#include "framework/rtl/Guid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "framework/rtl/Exceptions.h"

namespace quorvel {
namespace {

// Lower-case digits are rejected here, so this also checks that ToString writes upper case.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(Guid, NewGuidsAreDistinctVersion4InBracedUpperCaseText) {
  std::unordered_set<TGUID> seen;
  // Collecting the ids in an unordered_set relies on a std::hash specialisation for TGUID; a
  // repeated id makes insert report false.
  for (int i = 0; i < 1000; ++i) {
    const TGUID g = TGUID::NewGuid();
    const std::string t = g.ToString();
    ASSERT_EQ(t.size(), 38u);
    EXPECT_EQ(t.front(), '{');
    EXPECT_EQ(t.back(), '}');
    for (size_t k = 1; k < 37; ++k) {
      // Layout {8-4-4-4-12}: the brace is at 0, then hex 1–8, a dash at 9, hex 10–13, a dash at
      // 14, hex 15–18, a dash at 19, hex 20–23, a dash at 24, hex 25–36 and the closing brace at
      // 37.
      if (k == 9 || k == 14 || k == 19 || k == 24)
        EXPECT_EQ(t[k], '-') << t;
      else
        EXPECT_TRUE(IsUpperHex(t[k])) << t;
    }
    // Index 15 is the first digit of the third group, which holds the version nibble; '4' marks a
    // random (version 4) id.
    EXPECT_EQ(t[15], '4') << t;
    EXPECT_EQ(TGUID::Create(t), g);
    EXPECT_TRUE(seen.insert(g).second);
  }
}

// A forked process makes ids of its own, not the ones its parent makes next.
TEST(Guid, AForkedProcessMakesOtherIds) {
  TGUID::NewGuid();  // the generator is seeded before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child writes its id into the pipe and leaves through _exit, so no test-framework teardown
  // or static destructors run in the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string child = TGUID::NewGuid().ToString();
    const ssize_t written = ::write(fds[1], child.data(), child.size());
    ::_exit(written == ssize_t(child.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  const std::string parent = TGUID::NewGuid().ToString();
  char child[64] = {};
  // The buffer is zero-filled and at most 63 bytes are read, so child stays a terminated string.
  const ssize_t n = ::read(fds[0], child, sizeof child - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 38 bytes is exactly one braced id, so the child wrote its whole id.
  ASSERT_EQ(n, 38);
  EXPECT_NE(std::string(child), parent);
}

TEST(Guid, HasTheRunTimeLayout) {
  // The input mixes "090a" with upper case, so parsing accepts either case, while ToString below
  // prints upper case only.
  const TGUID g = TGUID::Create("{01020304-0506-0708-090a-0B0C0D0E0F10}");
  EXPECT_EQ(g.D1, 0x01020304u);
  EXPECT_EQ(g.D2, 0x0506);
  EXPECT_EQ(g.D3, 0x0708);
  const uint8_t d4[8] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(std::memcmp(g.D4, d4, 8), 0);
  EXPECT_EQ(g.ToString(), "{01020304-0506-0708-090A-0B0C0D0E0F10}");

  // D1, D2 and D3 are stored least significant byte first (04 03 02 01, 06 05, 08 07), and D4's
  // eight bytes stay in text order.
  const uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t bytes[16];
  GUIDToBytes(g, bytes);
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(std::memcmp(&g, expected, 16), 0) << "in memory as on a little-endian machine";
  EXPECT_EQ(GUIDFromBytes(bytes), g);
  EXPECT_TRUE(TGUID::Empty().IsEmpty());
  EXPECT_FALSE(g.IsEmpty());
  EXPECT_EQ(TGUID::Empty().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextRaisesConvertError) {
  // Each entry breaks one rule: no braces, an empty or short body, a missing or extra digit, a
  // wrong separator, a dash moved to index 8, a non-hex 'G', or a leading space.
  const char* bad[] = {
      "null",
      "",
      "{}",
      "01020304-0506-0708-090A-0B0C0D0E0F10",
      "{01020304-0506-0708-090A-0B0C0D0E0F10",
      "{01020304-0506-0708-090A-0B0C0D0E0F1}",
      "{01020304-0506-0708-090A-0B0C0D0E0F100}",
      "{01020304+0506-0708-090A-0B0C0D0E0F10}",
      "{0102030-40506-0708-090A-0B0C0D0E0F10}",
      "{G1020304-0506-0708-090A-0B0C0D0E0F10}",
      " {01020304-0506-0708-090A-0B0C0D0E0F10}",
  };
  for (const char* t : bad) {
    // g holds a valid value on every pass, so the equality check below can show that a failed
    // TryCreate leaves its target unchanged.
    TGUID g = TGUID::Create("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    const TGUID before = g;
    EXPECT_FALSE(TGUID::TryCreate(t, g)) << t;
    EXPECT_EQ(g, before);
    EXPECT_THROW(StringToGUID(t), EConvertError) << t;
  }
  try {
    TGUID::Create("null");
    FAIL();
  } catch (const EConvertError& e) {
    // The message quotes the rejected text.
    EXPECT_EQ(e.Message(), "'null' is not a valid GUID value");
  }
}

}  // namespace
}  // namespace quorvel
