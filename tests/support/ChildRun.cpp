/*
 * Runs this same test program again as a child through the shell and judges how that child ended.
 * RunOnce builds the command line, sends the child's standard output and standard error into a
 * temporary log, and reads the log back into Output. RunSelf calls RunOnce, and when TracerOnly
 * sees a passed child whose only trouble was a crash of LeakSanitizer's tracer at exit, it runs
 * the child once more with use_tls=0 added to LSAN_OPTIONS. ExitedWell and ExpectRunsAsAProgram
 * then judge the run's status and output.
 */
#include "tests/support/ChildRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace quorvel::testkit {

namespace {
// The child passed, and only LeakSanitizer's tracer crashed at its exit (a leak, a memory
// error or a runtime error is something else).
bool TracerOnly(const TChildRun& ARun) {
  // Only an exit with status 1 can be this case; a child killed by a signal, or one that exited
  // with any other code, is returned as it is.
  if (!WIFEXITED(ARun.Status) || WEXITSTATUS(ARun.Status) != 1) return false;
  const auto has = [&](const char* AText) { return ARun.Output.find(AText) != std::string::npos; };
  // Every success marker must be present and every failure marker absent, so a failed test, a
  // leak, an AddressSanitizer error or a runtime error report keeps the run a failure.
  return has("Tracer caught signal") && has("LeakSanitizer has encountered a fatal error") && has("[  PASSED  ]") &&
         !has("[  FAILED  ]") && !has("detected memory leaks") && !has("ERROR: AddressSanitizer") &&
         !has("runtime error:");
}

TChildRun RunOnce(const std::string& APrefix, const std::string& AFilter) {
  TChildRun run;
  char self[4096];
  // readlink does not end its result with a NUL, so one byte is kept free for the terminator
  // written below.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    run.Output = "cannot find this program";
    return run;
  }
  self[length] = '\0';
  // The process id together with this counter gives concurrent or repeated runs different log
  // files.
  static std::atomic<int> next{0};
  const std::string log = (std::filesystem::temp_directory_path() /
                           ("quorvel-child-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".log"))
                              .string();
  // Both streams go into the one log, so Output holds them in the order the child wrote them.
  const std::string command =
      APrefix + " '" + self + "' --gtest_filter=" + AFilter + " > '" + log + "' 2>&1";
  // This is the raw wait status, read with the WIFEXITED and WEXITSTATUS macros.
  run.Status = std::system(command.c_str());
  std::ifstream in(log);
  run.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The error_code overload is used, so a log that is already gone does not throw.
  std::filesystem::remove(log, ec);
  return run;
}
}  // namespace

TChildRun RunSelf(const std::string& APrefix, const std::string& AFilter) {
  TChildRun run = RunOnce(APrefix, AFilter);
  if (!TracerOnly(run)) return run;
  // The tracer crashes while it walks the GL driver's dynamic thread-local blocks; without
  // thread-local storage as roots the leak check runs (scripts/lsan.supp then names the
  // loader's own blocks, which only those roots reach).
  const char* options = std::getenv("LSAN_OPTIONS");
  std::cerr << "child run: LeakSanitizer's tracer crashed at exit; run again without thread-local roots\n";
  // The existing options are kept and ":use_tls=0" is appended; with LSAN_OPTIONS unset the value
  // becomes just ":use_tls=0". The assignment comes first, so it reaches the launcher and, through
  // it, the child.
  return RunOnce("LSAN_OPTIONS='" + std::string(options ? options : "") + ":use_tls=0' " + APrefix, AFilter);
}

bool ExitedWell(const TChildRun& ARun) {
  if (WIFEXITED(ARun.Status) && WEXITSTATUS(ARun.Status) == 0) return true;
  // Run on a retried run, this means the tracer crashed a second time too.
  const bool tracerOnly = TracerOnly(ARun);
  if (tracerOnly) std::cerr << "child run: LeakSanitizer's tracer crashed at exit; its leak check could not run\n";
  return tracerOnly;
}

void ExpectRunsAsAProgram(const std::string& AChild, int AWatchdogSeconds, const std::string& AEnvironment) {
  const std::string prefix = AEnvironment.empty() ? std::string() : AEnvironment + " ";
  // --gtest_also_run_disabled_tests is needed because the filter names a DISABLED_ test, which
  // gtest would otherwise skip.
  const TChildRun run = RunSelf(prefix + "timeout -s KILL " + std::to_string(AWatchdogSeconds),
                                AChild + " --gtest_also_run_disabled_tests");
  // timeout answers 128 + 9 for a child it killed.
  ASSERT_FALSE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 137)
      << AChild << " hung and was killed after " << AWatchdogSeconds << " s\n"
      << run.Output;
  EXPECT_TRUE(ExitedWell(run)) << run.Output;
  // A filter that matched no test would still pass with zero tests, so exactly one passed test is
  // required.
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

void ExpectChildPasses(const std::string& AChildSuite, const std::string& AName, int AWatchdogSeconds,
                       const std::string& AEnvironment) {
  ExpectRunsAsAProgram(AChildSuite + ".DISABLED_" + AName, AWatchdogSeconds, AEnvironment);
}

bool HasCommand(const std::string& AName) {
  // command -v exits with 0 only when the name resolves to a command.
  return std::system(("command -v " + AName + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace quorvel::testkit
