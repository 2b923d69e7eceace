/*
 * Checks how the log routes each line. While a TLogCapture lives, every Log::d or Log::Verbose
 * line goes to it whole. Captures nest, and the outer one gets lines again once the inner ends.
 * Without a capture, lines go to stderr unless the log is quiet, and verbose lines go there only
 * with debug output on. Tests that change the global quiet or debug flags read them first and set
 * them back at the end, so later tests see them unchanged.
 */
#include "framework/rtl/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel;

TEST(LogTest, CaptureTakesOneWholeLinePerCallFromEveryThread) {
  // The capture collects lines only while it is in scope; every test makes its own, so none sees
  // another's lines.
  TLogCapture log;
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        Log::d("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = log.Lines();
  // 4 threads of 200 lines each must give exactly 800 lines, so no call may be lost or split into
  // two entries.
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
  // Threads interleave in any order, so both lists are sorted before comparing; a line torn by
  // another thread's text would not match.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(LogTest, FormatOverloadWritesTheFormattedLine) {
  TLogCapture log;
  // The printf-style overload formats before capturing: 0 and -3 come out as "(0, -3)".
  Log::d("ERROR: Illegal viewport resize(%d, %d)", 0, -3);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ERROR: Illegal viewport resize(0, -3)"}));
}

TEST(LogTest, NestedCapturesRestoreTheOuterOne) {
  TLogCapture outer;
  Log::d("a");
  {
    TLogCapture inner;
    Log::d("b");
    EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"b"}));
  }
  Log::d("c");
  // "b" went only to the inner capture, so the outer one holds "a" and "c" and nothing between
  // them.
  EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(outer.Contains("c"));
  EXPECT_FALSE(outer.Contains("b"));
  outer.Clear();
  EXPECT_TRUE(outer.Lines().empty());
}

TEST(LogTest, WithoutCaptureLinesGoToStderrUnlessQuiet) {
  const bool wasQuiet = Log::GetQuiet();
  Log::SetQuiet(false);
  // gtest's internal helper redirects stderr until GetCapturedStderr returns its text.
  testing::internal::CaptureStderr();
  Log::d("to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
  Log::SetQuiet(true);
  testing::internal::CaptureStderr();
  Log::d("dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Log::SetQuiet(wasQuiet);
}

// A program's stderr carries warnings and errors; the verbose lines only when it asks.
TEST(LogTest, VerboseLinesReachCapturesAlwaysAndStderrOnlyWithDebugOutput) {
  const bool wasQuiet = Log::GetQuiet();
  const bool wasDebug = Log::GetDebugOutput();
  Log::SetQuiet(false);
  struct TCase {
    bool Debug;
    const char* Stderr;
  } cases[] = {{false, "a warning\n"}, {true, "a warning\nstart-up detail\n"}};
  for (const TCase& c : cases) {
    Log::SetDebugOutput(c.Debug);
    testing::internal::CaptureStderr();
    Log::d("a warning");
    Log::Verbose("start-up detail");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Stderr) << c.Debug;
    // A capture takes the verbose line in both rows, whatever the debug flag says.
    TLogCapture log;
    Log::Verbose("start-up detail");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"start-up detail"}) << c.Debug;
  }
  Log::SetQuiet(true);
  testing::internal::CaptureStderr();
  Log::Verbose("dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Log::SetDebugOutput(wasDebug);
  Log::SetQuiet(wasQuiet);
}

TEST(LogTest, ASinkThatLogsOrThrowsDoesNotHangOrFailTheCaller) {
  const bool wasQuiet = Log::GetQuiet();
  Log::SetQuiet(false);
  std::vector<std::string> seen;
  // SetCapture answers the sink it replaces; it is put back at the end so the global log leaves
  // this test unchanged.
  Log::TSink previous = Log::SetCapture([&](const std::string& line) {
    seen.push_back(line);
    Log::d("from the sink");  // re-entry goes to stderr instead of recursing
    throw std::runtime_error("sink failure");
  });
  testing::internal::CaptureStderr();
  // The sink's exception must not reach the caller of Log::d.
  EXPECT_NO_THROW(Log::d("hello"));
  const std::string err = testing::internal::GetCapturedStderr();
  Log::SetCapture(std::move(previous));
  Log::SetQuiet(wasQuiet);
  EXPECT_EQ(seen, (std::vector<std::string>{"hello"}));
  // The line the failing sink lost is not dropped silently: it goes to stderr, marked.
  EXPECT_EQ(err, "from the sink\nhello (log capture failed)\n");
}
