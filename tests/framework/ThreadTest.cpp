/*
 * Tests the thread class, the main-thread handoff and the locks by driving them from test bodies
 * and checking what each reports. TLambdaThread runs a lambda as Execute and hands the lambda the
 * thread object, so the body can poll termination and set the value WaitFor returns. SpinUntil
 * bounds every wait for another thread. Synchronize and Queue post work that the main thread runs
 * in WaitFor, in CheckSynchronize or when a thread is freed. Sleep and the tick counts read the
 * clock that a TScopedClock installs, so TManualClock makes them deterministic. The last tests
 * cover TMonitor, TCriticalSection, their guards and TThreadList across several threads.
 */
#include "framework/rtl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Log.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/Stopwatch.h"

using namespace quorvel;

namespace {

// A thread whose Execute is a lambda; created and freed in two phases as the object model does.
class TLambdaThread : public TThread {
public:
  using TBody = std::function<void(TLambdaThread&)>;
  // The suspended flag goes to TThread. The body later runs as Execute on the new thread.
  TLambdaThread(TBody body, bool suspended) : TThread(suspended), FBody(std::move(body)) {}
  // This lets the body, which holds only a reference to the thread, set the value that WaitFor
  // returns.
  void SetResult(int32_t v) { SetReturnValue(v); }
  // It is atomic so the main thread can read the count while the worker may still be running. It
  // is checked to be exactly 1 after one Terminate.
  std::atomic<int> TerminatedSetCalls{0};

protected:
  void Execute() override { FBody(*this); }
  void TerminatedSet() override { ++TerminatedSetCalls; }

private:
  TBody FBody;
};

using TThreadPtr = TOwned<TLambdaThread>;

// New threads default to suspended, so a test can inspect them and set them up before Start.
TThreadPtr MakeThread(TLambdaThread::TBody body, bool suspended = true) {
  return TThreadPtr(New<TLambdaThread>(std::move(body), suspended));
}

// Spins (yielding) until `cond` holds; the tests use it only for events that must come, so
// one that does not come within `limit` fails the test instead of hanging it.
template <typename F>
[[nodiscard]] bool SpinUntil(F cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // A steady clock is used so that changes to the wall clock cannot move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    // The deadline is checked only after cond fails, so a cond that already holds returns true
    // even with a zero limit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// TThread::Yield is also where a suspended thread stops (see
// SuspendedThreadStopsAtYieldUntilResumed), so this loop honours suspension as well as
// termination.
void LoopUntilTerminated(TLambdaThread& self) {
  while (!self.GetTerminated()) TThread::Yield();
}

}  // namespace

TEST(ThreadTest, SpinUntilGivesUpAtItsDeadline) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SpinUntil([] { return false; }, std::chrono::milliseconds(20)));
  // This confirms the helper really waited out its limit instead of giving up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_TRUE(SpinUntil([] { return true; }, std::chrono::milliseconds(0)));
}

TEST(ThreadTest, CreatedSuspendedThreadRunsOnlyAfterStartAndWaitForGivesItsReturnValue) {
  std::atomic<bool> ran{false};
  auto t = MakeThread([&](TLambdaThread& self) {
    ran = true;
    self.SetResult(42);
  });
  // Before Start the thread reports not started and suspended.
  EXPECT_FALSE(t->GetStarted());
  EXPECT_TRUE(t->GetSuspended());
  EXPECT_FALSE(ran);
  t->Start();
  EXPECT_EQ(t->WaitFor(), 42);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t->GetFinished());
  // Once finished, the thread no longer reports suspended.
  EXPECT_FALSE(t->GetSuspended());
  EXPECT_EQ(t->GetFatalException(), nullptr);
  EXPECT_EQ(t->WaitFor(), 42);  // waiting again for a finished thread is harmless
}

TEST(ThreadTest, ThreadNotCreatedSuspendedStartsInAfterConstruction) {
  // With suspended set to false, the thread has already started by the time construction returns.
  auto t = MakeThread([](TLambdaThread& self) { self.SetResult(7); }, /*suspended=*/false);
  EXPECT_TRUE(t->GetStarted());
  EXPECT_EQ(t->WaitFor(), 7);
}

TEST(ThreadTest, ClearingSuspendedStartsANeverStartedThread) {
  auto t = MakeThread([](TLambdaThread& self) { self.SetResult(3); });
  // Clearing Suspended on a thread that never ran starts it, as Start would.
  t->SetSuspended(false);
  EXPECT_EQ(t->WaitFor(), 3);
}

// Three misuses each raise EThread: waiting for a thread never started, starting twice (also after
// it finished), and a thread waiting for itself.
TEST(ThreadTest, MisuseRaisesEThread) {
  auto never = MakeThread([](TLambdaThread&) {});
  EXPECT_THROW(never->WaitFor(), EThread);

  auto twice = MakeThread([](TLambdaThread&) {});
  twice->Start();
  EXPECT_THROW(twice->Start(), EThread);
  twice->WaitFor();
  EXPECT_THROW(twice->Start(), EThread);

  std::atomic<bool> selfWaitRaised{false};
  auto self = MakeThread([&](TLambdaThread& me) {
    try {
      // The self-wait is caught inside the worker, so the outcome reaches the main thread through
      // the atomic flag.
      me.WaitFor();
    } catch (const EThread&) {
      selfWaitRaised = true;
    }
  });
  self->Start();
  self->WaitFor();
  EXPECT_TRUE(selfWaitRaised);
}

TEST(ThreadTest, TerminateEndsALoopThatPollsTerminatedAndCallsTerminatedSet) {
  std::atomic<bool> running{false};
  auto t = MakeThread([&](TLambdaThread& self) {
    running = true;
    LoopUntilTerminated(self);
    // CheckTerminated is static and asks about the calling thread. Returning 1 shows the body sees
    // the flag from inside.
    self.SetResult(TThread::CheckTerminated() ? 1 : 0);
  });
  t->Start();
  ASSERT_TRUE(SpinUntil([&] { return running.load(); }));
  EXPECT_FALSE(t->GetTerminated());
  t->Terminate();
  EXPECT_TRUE(t->GetTerminated());
  EXPECT_EQ(t->WaitFor(), 1);
  // Terminate set the flag and called the TerminatedSet hook exactly once.
  EXPECT_EQ(t->TerminatedSetCalls, 1);
}

TEST(ThreadTest, ExceptionEscapingExecuteIsKeptAsFatalExceptionAndLogged) {
  // The capture collects log output for the length of the test, so the fatal exception's message
  // can be found in it.
  TLogCapture log;
  auto t = MakeThread([](TLambdaThread&) { throw EConvertError("bad number"); });
  t->Start();
  // An exception escaping Execute does not come out of WaitFor. It is kept for GetFatalException
  // instead.
  EXPECT_NO_THROW(t->WaitFor());
  ASSERT_NE(t->GetFatalException(), nullptr);
  try {
    std::rethrow_exception(t->GetFatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "bad number");
  }
  EXPECT_TRUE(log.Contains("bad number"));
}

TEST(ThreadTest, FreeingEndsTheThreadWhateverItsState) {
  struct TCase {
    const char* Name;
    bool Start;
    bool SuspendAfterStart;
  };
  const TCase cases[] = {
      {"never started", false, false},
      {"running", true, false},
      {"suspended while running", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> running{false};
    auto t = MakeThread([&](TLambdaThread& self) {
      running = true;
      LoopUntilTerminated(self);
    });
    if (c.Start) {
      t->Start();
      // The test waits until the body is in its loop, so freeing meets a live thread rather than
      // one not yet in Execute.
      ASSERT_TRUE(SpinUntil([&] { return running.load(); }));
    }
    if (c.SuspendAfterStart) t->SetSuspended(true);
    t.reset();  // must return: terminates, releases the suspension gate, joins
  }
}

TEST(ThreadTest, DeletingWithoutBeforeDestructionStillStopsTheThread) {
  std::atomic<bool> running{false};
  // Plain new and delete are used instead of New and TOwned, so only the destructor is there to
  // stop the looping thread.
  auto* t = new TLambdaThread(
      [&](TLambdaThread& self) {
        running = true;
        while (!self.GetTerminated()) TThread::Yield();
      },
      true);
  t->Start();
  ASSERT_TRUE(SpinUntil([&] { return running.load(); }));
  delete t;
}

TEST(ThreadTest, SuspendedThreadStopsAtYieldUntilResumed) {
  std::atomic<bool> atGate{false}, passed{false}, go{false};
  auto t = MakeThread([&](TLambdaThread&) {
    // The body holds off until go is set, so SetSuspended(true) has happened before it reaches
    // Yield.
    ASSERT_TRUE(SpinUntil([&] { return go.load(); }));
    atGate = true;
    TThread::Yield();
    passed = true;
  });
  t->Start();
  t->SetSuspended(true);
  EXPECT_TRUE(t->GetSuspended());
  go = true;
  ASSERT_TRUE(SpinUntil([&] { return atGate.load(); }));
  // The worker gets many chances to pass the gate if it wrongly could.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_FALSE(passed);  // Yield cannot return while the thread is suspended
  EXPECT_THROW(t->WaitFor(), EThread);  // it could never finish
  t->SetSuspended(false);
  t->WaitFor();
  EXPECT_TRUE(passed);
}

// The thread is suspended and then terminated. WaitFor must still end with the body's value, so
// termination has to let it leave the loop.
TEST(ThreadTest, TerminatedSuspendedThreadCanBeWaitedFor) {
  std::atomic<bool> running{false};
  auto t = MakeThread([&](TLambdaThread& self) {
    running = true;
    LoopUntilTerminated(self);
    self.SetResult(9);
  });
  t->Start();
  ASSERT_TRUE(SpinUntil([&] { return running.load(); }));
  t->SetSuspended(true);
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 9);
}

TEST(ThreadTest, WorkerInSynchronizeWhileTheMainThreadWaitsForItDoesNotDeadlock) {
  // The counter is touched only on the main thread; the sanitizers would see a race otherwise.
  int mainOnlyCounter = 0;
  bool allOnMain = true;
  // 4 threads times 200 calls, so 800 increments are expected.
  constexpr int kThreads = 4, kCalls = 200;
  std::vector<TThreadPtr> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(MakeThread([&](TLambdaThread& self) {
      for (int k = 0; k < kCalls; ++k)
        TThread::Synchronize(&self, [&] {
          allOnMain = allOnMain && IsMainThread();
          ++mainOnlyCounter;
        });
    }));
  }
  for (auto& t : threads) t->Start();
  // The main thread blocks in WaitFor while workers block in Synchronize. Only WaitFor running
  // their posted calls lets all four finish.
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(mainOnlyCounter, kThreads * kCalls);
  EXPECT_TRUE(allOnMain);
}

// Freeing a thread that is blocked in Synchronize runs its pending call on the main thread first,
// so served is true once reset returns.
TEST(ThreadTest, FreeingAThreadBlockedInSynchronizeServesItFirst) {
  std::atomic<bool> posting{false};
  bool served = false;
  auto t = MakeThread([&](TLambdaThread& self) {
    posting = true;
    TThread::Synchronize(nullptr, [&] { served = true; });
  });
  t->Start();
  ASSERT_TRUE(SpinUntil([&] { return posting.load(); }));
  t.reset();
  EXPECT_TRUE(served);
}

TEST(ThreadTest, SynchronizeAndQueueRunInlineOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  std::vector<int> order;
  // On the main thread both calls run at once. The order is therefore 1, 2, 3, and
  // CheckSynchronize then finds nothing to run.
  TThread::Synchronize(nullptr, [&] { order.push_back(1); });
  TThread::Queue(nullptr, [&] { order.push_back(2); });
  order.push_back(3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(CheckSynchronize());
}

TEST(ThreadTest, QueueFromAWorkerRunsLaterOnTheMainThreadInOrder) {
  std::vector<int> order;  // main thread only
  std::promise<void> queued;
  std::atomic<int> wakes{0};
  // The wake callback fires once for each call a worker queues, so three queued calls give three
  // wakes.
  SetWakeMainThread([&] { ++wakes; });
  auto t = MakeThread([&](TLambdaThread&) {
    for (int i = 1; i <= 3; ++i) TThread::Queue(nullptr, [&order, i] {
        order.push_back(i);
      });
    queued.set_value();
  });
  t->Start();
  queued.get_future().wait();  // not WaitFor: that would serve the queue
  // The callback is cleared before wakes goes out of scope, so later tests cannot reach it.
  SetWakeMainThread(nullptr);
  EXPECT_TRUE(order.empty());
  // CheckSynchronize returns true when it ran something, and it runs all three calls in the order
  // they were queued.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_EQ(wakes, 3);
  t->WaitFor();
}

TEST(ThreadTest, ExceptionOfASynchronizedCallIsRaisedInTheWorker) {
  std::string caught;
  auto t = MakeThread([&](TLambdaThread&) {
    try {
      TThread::Synchronize(nullptr, [] { throw EInvalidOperation("main said no"); });
    } catch (const EInvalidOperation& e) {
      caught = e.Message();
    }
  });
  t->Start();
  t->WaitFor();
  EXPECT_EQ(caught, "main said no");
}

TEST(ThreadTest, ExceptionOfAQueuedCallLeavesCheckSynchronizeAndKeepsTheRestQueued) {
  bool secondRan = false;
  std::promise<void> queued;
  auto t = MakeThread([&](TLambdaThread&) {
    TThread::Queue(nullptr, [] { throw EInvalidOperation("queued failure"); });
    TThread::Queue(nullptr, [&] { secondRan = true; });
    queued.set_value();
  });
  t->Start();
  queued.get_future().wait();
  // The first queued call's exception leaves CheckSynchronize before the second runs. The second
  // stays queued and runs on the next call.
  EXPECT_THROW(CheckSynchronize(), EInvalidOperation);
  EXPECT_FALSE(secondRan);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_TRUE(secondRan);
  t->WaitFor();
}

// Calls queued with a thread are discarded when that thread is freed. Calls queued with nullptr
// survive and run later.
TEST(ThreadTest, CallsQueuedWithAThreadAreDroppedWhenItIsFreed) {
  std::vector<std::string> ran;
  std::promise<void> queued;
  auto t = MakeThread([&](TLambdaThread& self) {
    TThread::Queue(&self, [&] { ran.push_back("tagged"); });
    TThread::Queue(nullptr, [&] { ran.push_back("untagged"); });
    queued.set_value();
  });
  t->Start();
  queued.get_future().wait();
  ASSERT_TRUE(SpinUntil([&] { return t->GetFinished(); }));  // so that freeing has no wait to serve the queue in
  t.reset();
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<std::string>{"untagged"}));
}

TEST(ThreadTest, CheckSynchronizeOffTheMainThreadRaises) {
  std::atomic<bool> raised{false};
  // A plain std::thread is not the main thread, so CheckSynchronize raises there.
  std::thread other([&] {
    try {
      CheckSynchronize();
    } catch (const EThread&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
}

TEST(ThreadTest, CurrentThreadAndPriority) {
  // On the main thread CurrentThread is nullptr. Inside the body it is the thread object itself.
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
  EXPECT_FALSE(TThread::CheckTerminated());
  TLambdaThread* seen = nullptr;
  bool isMain = true;
  auto t = MakeThread([&](TLambdaThread&) {
    seen = static_cast<TLambdaThread*>(TThread::CurrentThread());
    isMain = IsMainThread();
  });
  // The priority starts at tpNormal and can be changed before Start.
  EXPECT_EQ(t->GetPriority(), TThreadPriority::tpNormal);
  t->SetPriority(TThreadPriority::tpHigher);
  EXPECT_EQ(t->GetPriority(), TThreadPriority::tpHigher);
  t->Start();
  t->WaitFor();
  EXPECT_EQ(seen, t.get());
  EXPECT_FALSE(isMain);
  EXPECT_EQ(t->GetThreadID() == std::this_thread::get_id(), false);
}

TEST(ThreadTest, SleepWaitsForTheClockAndEndsEarlyOnTerminate) {
  TManualClock clock;
  TScopedClock use(clock);
  std::atomic<int64_t> slept{-1};
  auto sleeper = MakeThread([&](TLambdaThread&) {
    const int64_t t0 = Clock().Now100ns();
    TThread::Sleep(500);
    slept = Clock().Now100ns() - t0;
  });
  sleeper->Start();
  // Sleep waits on the installed clock, not on real time, so the main thread keeps advancing it
  // 100 ms at a time until the sleeper reports.
  while (slept < 0) {
    clock.AdvanceMs(100);
    std::this_thread::yield();
  }
  sleeper->WaitFor();
  // 500 ms is 5,000,000 units of 100 ns.
  EXPECT_GE(slept, 500 * 10'000);

  std::atomic<bool> sleeping{false};
  const int64_t before = clock.Now100ns();
  auto terminated = MakeThread([&](TLambdaThread&) {
    sleeping = true;
    TThread::Sleep(1'000'000);
  });
  terminated->Start();
  ASSERT_TRUE(SpinUntil([&] { return sleeping.load(); }));
  // Terminate wakes a thread in Sleep early. The unchanged clock shows the sleep did not end by
  // running out its time.
  terminated->Terminate();
  terminated->WaitFor();
  EXPECT_EQ(clock.Now100ns(), before);  // nobody advanced the clock
}

TEST(ThreadTest, TickCountIsMillisecondsOfTheClockAndWrapsAt32Bits) {
  struct TCase {
    int64_t Now100ns;
    uint32_t Tick;
    uint64_t Tick64;
  };
  // The tick is Now100ns divided by 10,000, truncated, so 19,999 gives 1. At 2^32 + 5 ms the
  // 32-bit count wraps to 5 while the 64-bit count keeps the whole value.
  const TCase cases[] = {
      {10'000, 1, 1},
      {19'999, 1, 1},
      {1'234'567'890'000, 123'456'789, 123'456'789},
      {((int64_t(1) << 32) + 5) * 10'000, 5, (uint64_t(1) << 32) + 5},
  };
  for (const auto& c : cases) {
    TManualClock clock(c.Now100ns);
    TScopedClock use(clock);
    EXPECT_EQ(TThread::GetTickCount(), c.Tick) << c.Now100ns;
    EXPECT_EQ(TThread::GetTickCount64(), c.Tick64) << c.Now100ns;
  }
  TManualClock clock;
  TScopedClock use(clock);
  const uint32_t t0 = TThread::GetTickCount();
  clock.AdvanceMs(1500);
  // The difference of two 32-bit ticks gives the elapsed 1500 ms.
  EXPECT_EQ(TThread::GetTickCount() - t0, 1500u);
}

// --- Locks -----------------------------------------------------------------------------

TEST(MonitorTest, MonitorIsReentrantAndExcludesOtherThreads) {
  TObject obj;
  // The probe runs on another thread because on the holding thread TryEnter would succeed by
  // re-entry.
  auto otherCanEnter = [&] {
    bool entered = false;
    std::thread other([&] {
      entered = TMonitor::TryEnter(&obj);
      if (entered) TMonitor::Exit(&obj);
    });
    other.join();
    return entered;
  };
  TMonitor::Enter(&obj);
  TMonitor::Enter(&obj);
  EXPECT_TRUE(TMonitor::IsHeldByCurrentThread(&obj));
  EXPECT_FALSE(otherCanEnter());
  TMonitor::Exit(&obj);
  EXPECT_FALSE(otherCanEnter());  // still held once
  TMonitor::Exit(&obj);
  EXPECT_FALSE(TMonitor::IsHeldByCurrentThread(&obj));
  EXPECT_TRUE(otherCanEnter());
}

// A handler run under an object's monitor may free the object: the guards around it leave
// without touching it, nested or not, and the lock goes with the last of them.
TEST(MonitorTest, GuardsOutliveTheObjectTheyHold) {
  // The test runs with one guard and with two nested guards on the object being freed.
  for (const int depth : {1, 2}) {
    SCOPED_TRACE(depth);
    TObject* obj = New<TObject>();
    {
      TMonitorGuard outer(obj);
      {
        std::optional<TMonitorGuard> inner;
        if (depth == 2) inner.emplace(obj);
        // The object is freed while guards still hold its monitor. The guards then leave on scope
        // exit without touching it.
        Free(obj);
      }
    }
    // Nothing of it is still held: a new object's monitor works from scratch.
    TObject next;
    EXPECT_FALSE(TMonitor::IsHeldByCurrentThread(&next));
    bool entered = false;
    std::thread other([&] {
      entered = TMonitor::TryEnter(&next);
      if (entered) TMonitor::Exit(&next);
    });
    other.join();
    EXPECT_TRUE(entered);
  }
}

TEST(MonitorTest, ReleasingALockNotHeldRaises) {
  TObject obj;
  EXPECT_THROW(TMonitor::Exit(&obj), EMonitorLockException);
  // Exiting a monitor that is not held raises EMonitorLockException, and entering nullptr raises
  // EArgumentNilException.
  EXPECT_THROW(TMonitor::Enter(nullptr), EArgumentNilException);

  TMonitor::Enter(&obj);
  bool raised = false;
  std::thread other([&] {
    try {
      // A thread that does not hold the monitor cannot exit it, even while another thread does
      // hold it.
      TMonitor::Exit(&obj);
    } catch (const EMonitorLockException&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
  TMonitor::Exit(&obj);

  TCriticalSection cs;
  EXPECT_THROW(cs.Leave(), EMonitorLockException);
  cs.Enter();
  cs.Leave();
  // After balanced Enter and Leave, a further Release raises the same as a stray Leave.
  EXPECT_THROW(cs.Release(), EMonitorLockException);
}

TEST(MonitorTest, GuardsReleaseOnException) {
  TObject obj;
  TCriticalSection cs;
  try {
    TMonitorGuard g1(&obj);
    TCriticalSectionGuard g2(cs);
    // Both guards must release while the exception unwinds.
    throw EAbort("");
  } catch (const EAbort&) {
  }
  EXPECT_FALSE(TMonitor::IsHeldByCurrentThread(&obj));
  EXPECT_FALSE(cs.IsHeldByCurrentThread());
  std::thread other([&] {
    // Success on another thread shows the section was really left, not just marked as not held by
    // this thread.
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
  });
  other.join();
}

TEST(MonitorTest, LocksGiveMutualExclusionAcrossThreads) {
  // 4 threads times 5000 rounds is 20,000 increments on plain ints, so any lost update would show
  // in the totals.
  constexpr int kThreads = 4, kRounds = 5000;
  TObject obj;
  TCriticalSection cs;
  int underMonitor = 0, underSection = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        {
          TMonitorGuard outer(&obj);
          TMonitorGuard inner(&obj);  // re-entry must not release early
          ++underMonitor;
        }
        // Acquire and Enter nest on the same section, so it is re-entrant like the monitor.
        cs.Acquire();
        cs.Enter();
        ++underSection;
        cs.Leave();
        cs.Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(underMonitor, kThreads * kRounds);
  EXPECT_EQ(underSection, kThreads * kRounds);
}

TEST(MonitorTest, ThreadListIgnoresDuplicatesAndLocksAcrossThreads) {
  TThreadList<int> list;
  list.Add(1);
  list.Add(2);
  list.Add(1);
  // Adding 1 a second time is ignored, and removing 3, which is absent, does nothing.
  list.Remove(3);
  EXPECT_EQ(*list.Locked(), (std::vector<int>{1, 2}));
  list.Remove(1);
  EXPECT_EQ(*list.Locked(), (std::vector<int>{2}));

  // LockList keeps the list locked until the matching UnlockList, so the other thread's Add
  // blocks.
  std::vector<int>& held = list.LockList();
  std::atomic<bool> adding{false};
  std::thread other([&] {
    adding = true;
    list.Add(5);
  });
  // The flag shows only that the other thread is about to call Add. While the lock is held, that
  // Add cannot finish.
  EXPECT_TRUE(SpinUntil([&] { return adding.load(); }));
  list.LockList().push_back(3);  // re-entrant for the holder
  list.UnlockList();
  EXPECT_EQ(held, (std::vector<int>{2, 3}));  // the other thread cannot add meanwhile
  // This second unlock balances the nested LockList and lets the waiting Add through, so 5 lands
  // after 3.
  list.UnlockList();
  other.join();
  EXPECT_EQ(*list.Locked(), (std::vector<int>{2, 3, 5}));

  list.Clear();
  std::vector<std::thread> adders;
  for (int i = 0; i < 4; ++i)
    adders.emplace_back([&, i] {
      // Each thread adds 250 distinct values (k % 250 + 1000 * i), each twice. Duplicates are
      // ignored, which leaves 4 × 250 entries.
      for (int k = 0; k < 500; ++k) list.Add(k % 250 + 1000 * i);
    });
  for (auto& t : adders) t.join();
  EXPECT_EQ(list.Locked()->size(), 4u * 250u);
}
