/*
 * Routes each log line, under one mutex, either to an installed sink or to stderr. On stderr,
 * verbose lines need debug output on, and nothing is written while quiet. A sink that logs
 * re-enters through a thread-local flag and writes straight to stderr without taking the lock.
 * TLogCapture installs a sink that stores lines under its own mutex, and on destruction restores
 * the sink it replaced.
 */
#include "framework/rtl/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel {

namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

Log::TSink& Sink() {
  static Log::TSink sink;
  return sink;
}

std::atomic<bool> GQuiet{false};

std::atomic<bool>& DebugOutput() {
  // The environment is read once, at the first use; SetDebugOutput overrides it afterwards.
  static std::atomic<bool> on{[] {
    const char* value = std::getenv("QUORVEL_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }()};
  return on;
}

// A sink that logs would otherwise re-enter itself (and the non-recursive mutex).
thread_local bool TInSink = false;

void WriteStderr(const std::string& msg) {
  std::string line = msg;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Log::d(const std::string& msg) { Write(msg, false); }

void Log::Verbose(const std::string& msg) { Write(msg, true); }

void Log::SetDebugOutput(bool on) { DebugOutput().store(on, std::memory_order_relaxed); }

bool Log::GetDebugOutput() { return DebugOutput().load(std::memory_order_relaxed); }

void Log::Write(const std::string& msg, bool verbose) {
  const auto toStderr = [&] {
    return !GQuiet.load(std::memory_order_relaxed) && (!verbose || DebugOutput().load(std::memory_order_relaxed));
  };
  // A line logged from inside a sink on this thread never reaches any sink. It goes to stderr
  // under the usual quiet and verbose rules, without taking the lock.
  if (TInSink) {
    if (toStderr()) WriteStderr(msg);
    return;
  }
  std::lock_guard lock(LogMutex());
  if (Sink()) {
    TInSink = true;
    try {
      Sink()(msg);
    } catch (...) {
      // A failing capture must not turn a log call into an error of the caller; the line is
      // not lost, it goes where it would have gone without a capture.
      if (toStderr()) WriteStderr(msg + " (log capture failed)");
    }
    TInSink = false;
  } else if (toStderr()) {
    WriteStderr(msg);
  }
}

// The swap happens under the log mutex, so a Write running the old sink finishes before the new
// one is installed. An empty sink sends lines to stderr again.
Log::TSink Log::SetCapture(TSink sink) {
  std::lock_guard lock(LogMutex());
  TSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void Log::SetQuiet(bool quiet) { GQuiet.store(quiet, std::memory_order_relaxed); }

bool Log::GetQuiet() { return GQuiet.load(std::memory_order_relaxed); }

TLogCapture::TLogCapture() {
  FPrevious = Log::SetCapture([this](const std::string& line) {
    std::lock_guard lock(FMutex);
    FLines.push_back(line);
  });
}

// Puts back the sink it replaced; nested captures restore correctly only when they are destroyed
// innermost first.
TLogCapture::~TLogCapture() { Log::SetCapture(std::move(FPrevious)); }

std::vector<std::string> TLogCapture::Lines() const {
  std::lock_guard lock(FMutex);
  return FLines;
}

bool TLogCapture::Contains(const std::string& text) const {
  std::lock_guard lock(FMutex);
  for (const auto& line : FLines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void TLogCapture::Clear() {
  std::lock_guard lock(FMutex);
  FLines.clear();
}

}  // namespace quorvel
