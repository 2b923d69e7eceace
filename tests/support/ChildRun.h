#pragma once
// Runs this test program again in a child process (another environment, another display,
// a fresh process for start-up and exit behaviour) and collects what it printed.
#include <string>

namespace quorvel::testkit {

struct TChildRun {
  int Status = -1;     // as std::system answers it (see WIFEXITED / WEXITSTATUS)
  std::string Output;  // standard output and standard error together
};

// Runs "<APrefix> '<this program>' --gtest_filter=<AFilter>"; APrefix holds environment
// settings and a launcher such as xvfb-run.
TChildRun RunSelf(const std::string& APrefix, const std::string& AFilter);

// Runs the disabled test "<AChildSuite>.DISABLED_<AName>" of this program as a program of its
// own and expects it to pass. A program that hangs is killed (it may ignore SIGTERM while it
// waits for itself) after AWatchdogSeconds, long enough for a slow machine and far below the
// suite's limit.
void ExpectChildPasses(const std::string& AChildSuite, const std::string& AName, int AWatchdogSeconds = 30);

// Whether a command is on the PATH.
bool HasCommand(const std::string& AName);

}  // namespace quorvel::testkit
