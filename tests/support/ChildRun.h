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
// settings and a launcher such as xvfb-run. A child that passed but whose leak check crashed
// LeakSanitizer's tracer runs once more, its leak check without thread-local roots.
TChildRun RunSelf(const std::string& APrefix, const std::string& AFilter);

// Whether the child exited with 0, or passed and only LeakSanitizer's tracer crashed at its
// exit also when run again (a leak check that could not run, as scripts/test takes it; a leak,
// a memory error or a runtime error still fails). Says so on standard error when it was that.
bool ExitedWell(const TChildRun& ARun);

// Runs the disabled test AChild ("Suite.DISABLED_Name") of this program alone, as a program
// runs: a process of its own, killed after AWatchdogSeconds should it hang (it may ignore
// SIGTERM while it waits for itself), with AEnvironment's settings ("NAME='value' ...") added.
// Fails the calling test when the child hung, failed or ran no test.
void ExpectRunsAsAProgram(const std::string& AChild, int AWatchdogSeconds = 30, const std::string& AEnvironment = "");

// The same for the disabled test "<AChildSuite>.DISABLED_<AName>".
void ExpectChildPasses(const std::string& AChildSuite, const std::string& AName, int AWatchdogSeconds = 30,
                       const std::string& AEnvironment = "");

// Whether a command is on the PATH.
bool HasCommand(const std::string& AName);

}  // namespace quorvel::testkit
