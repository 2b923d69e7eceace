/*
 * Tests for the animation module. Easing curves are checked against closed-form ease-in
 * references, with Out and InOut derived from them. TCounted counts FirstFrame and
 * ProcessAnimation calls so the clock tests can see how often an animation ran. Clock tests drive
 * time with ProcessExplicitTick and compare the current time, delay and finish counts against
 * tables. The thread test drives TAniThread::Step with absolute times. Further tests let an
 * OnProcess handler Free its animation and check which key pair TKeys::FindKeys picks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "framework/gui3d/Animation.h"
#include "framework/rtl/Watched.h"

namespace quorvel {
namespace {

constexpr double Pi = std::numbers::pi;

TEST(AnimationEasing, EachCurveFollowsItsFormula) {
  using I = TInterpolationType;
  // Each case pairs a curve kind with its ease-in reference only; the loop below derives the Out
  // and InOut expectations from that one function.
  struct TCase {
    I Kind;
    double (*In)(double);
  } cases[] = {
      {I::Linear, [](double x) { return x; }},
      {I::Quadratic, [](double x) { return x * x; }},
      {I::Cubic, [](double x) { return x * x * x; }},
      {I::Quartic, [](double x) { return std::pow(x, 4); }},
      {I::Quintic, [](double x) { return std::pow(x, 5); }},
      {I::Sinusoidal, [](double x) { return -std::cos(x * Pi / 2) + 1; }},
      {I::Exponential, [](double x) { return x == 0 ? 0.0 : std::exp2(10 * x - 10); }},
      {I::Circular, [](double x) { return 1 - std::sqrt(1 - x * x); }},
      {I::Elastic,
       [](double x) {
         // At x = 0 the formula would give exp2(-10) times a nonzero sine rather than 0, so both
         // ends are pinned to x.
         return x == 0 || x == 1 ? x : -std::exp2(10 * x - 10) * std::sin((x - 1.075) * 2 * Pi / 0.3);
       }},
      {I::Back, [](double x) { return x * x * (2.70158 * x - 1.70158); }},
      {I::Bounce,
       [](double x) {
         // 1 - the bounce-out of 1 - x, written out piece by piece.
         const double y = 1 - x;
         const double k = 7.5625;
         // Four bands of width 1/2.75 in y, each a parabola lifted by 0.75, 0.9375 or 0.984375. At
         // x = 0, y = 1 falls in the last band: 7.5625 * (0.125/2.75)^2 = 0.015625, plus 0.984375
         // gives 1, so the curve starts at 0.
         const double out = y < 1 / 2.75   ? k * y * y
                            : y < 2 / 2.75 ? k * std::pow(y - 1.5 / 2.75, 2) + 0.75
                            : y < 2.5 / 2.75 ? k * std::pow(y - 2.25 / 2.75, 2) + 0.9375
                                             : k * std::pow(y - 2.625 / 2.75, 2) + 0.984375;
         return 1 - out;
       }},
  };
  for (const TCase& c : cases) {
    for (double x : {0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0}) {
      // Time and duration are both scaled by d, so a match shows the curve depends only on their
      // ratio x.
      const double d = 2.0;  // the curve runs over the duration
      EXPECT_NEAR(InterpolateValue(c.Kind, TAnimationType::In, x * d, d), c.In(x), 1e-9) << int(c.Kind) << " in " << x;
      EXPECT_NEAR(InterpolateValue(c.Kind, TAnimationType::Out, x * d, d), 1 - c.In(1 - x), 1e-9)
          << int(c.Kind) << " out " << x;
      // The first half runs the in-curve at double speed and halves it; the second half mirrors
      // it. For Quadratic at x = 0.75 this gives 1 - 0.25/2 = 0.875.
      const double inOut = x < 0.5 ? c.In(2 * x) / 2 : 1 - c.In(2 - 2 * x) / 2;
      EXPECT_NEAR(InterpolateValue(c.Kind, TAnimationType::InOut, x * d, d), inOut, 1e-9)
          << int(c.Kind) << " in-out " << x;
    }
    // The endpoints are checked again with duration 1, independent of the scaled loop above.
    EXPECT_NEAR(InterpolateValue(c.Kind, TAnimationType::In, 0, 1), 0, 1e-9);
    EXPECT_NEAR(InterpolateValue(c.Kind, TAnimationType::Out, 1, 1), 1, 1e-9);
  }
}

// Counts the two overridable hooks so tests can check how many frames actually ran.
struct TCounted : TAnimation {
  explicit TCounted(TComponent* AOwner) : TAnimation(AOwner) {}
  int FirstFrames = 0, Processes = 0;
  void FirstFrame() override { ++FirstFrames; }
  void ProcessAnimation() override { ++Processes; }
};

TEST(AnimationClock, ExplicitTicksLoopReverseAndDelayAsTabled) {
  struct TCase {
    const char* What;
    bool Loop, AutoReverse;
    float Delay;
    // Auto-reverse reaches 1 after four ticks, walks back to 0 and holds there unless Loop starts
    // it forward again.
    std::vector<float> Times;  // after each tick of 0.25 s, Duration 1
  } cases[] = {
      {"plain stops at the end", false, false, 0, {0.25f, 0.5f, 0.75f, 1, 1, 1}},
      {"loop restarts at 0", true, false, 0, {0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f}},
      {"auto-reverse once", false, true, 0, {0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0, 0}},
      {"loop with auto-reverse", true, true, 0, {0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0, 0.25f}},
  };
  for (const TCase& c : cases) {
    TOwned<TCounted> a(New<TCounted>(nullptr));
    a->Duration = 1;
    a->Loop = c.Loop;
    a->AutoReverse = c.AutoReverse;
    a->Delay = c.Delay;
    // Readies the clock without Start, so only the explicit ticks below move the time.
    a->ResetClock();
    int finishes = 0;
    a->OnFinish = [&](TObject*) { ++finishes; };
    for (size_t i = 0; i < c.Times.size(); ++i) {
      a->ProcessExplicitTick(0.25f);
      EXPECT_NEAR(a->GetCurrentTime(), c.Times[i], 1e-6) << c.What << " tick " << i;
    }
    // The count of finishes equals the count of ticks, even for ticks that do not reach the end.
    EXPECT_EQ(finishes, int(c.Times.size())) << c.What << ": OnFinish on every explicit tick";
    EXPECT_EQ(a->Processes, int(c.Times.size())) << c.What;
  }
}

// A tick of no time, the step that starts a run part-way at its start, leaves the clock where the
// run starts (a loop took it for the end and jumped there).
TEST(AnimationClock, ATickOfNoTimeWhereARunStartsLeavesItThere) {
  for (bool loop : {false, true})
    for (bool autoReverse : {false, true})
      for (bool inverse : {false, true}) {
        TOwned<TCounted> a(New<TCounted>(nullptr));
        a->Duration = 1;
        a->Loop = loop;
        a->AutoReverse = autoReverse;
        a->Inverse = inverse;
        a->Start();
        // A zero-length tick must leave the time at the run's start: 1 when Inverse, 0 otherwise.
        a->ProcessExplicitTick(0);
        EXPECT_NEAR(a->GetCurrentTime(), inverse ? 1 : 0, 1e-6)
            << "loop " << loop << ", auto-reverse " << autoReverse << ", inverse " << inverse;
        // A 0.25 s tick then moves 0.25 away from that start, backward when Inverse.
        a->ProcessExplicitTick(0.25f);
        EXPECT_NEAR(a->GetCurrentTime(), inverse ? 0.75 : 0.25, 1e-6)
            << "loop " << loop << ", auto-reverse " << autoReverse << ", inverse " << inverse;
        a->Stop();
      }
}

TEST(AnimationClock, DelayHoldsTheClockThenStartsFromTheFirstFrame) {
  TOwned<TCounted> a(New<TCounted>(nullptr));
  a->Duration = 1;
  a->Delay = 0.5f;
  a->Start();
  EXPECT_EQ(a->FirstFrames, 0);
  EXPECT_EQ(a->NormalizedTime(), 0);
  // The 0.5 s delay is consumed in two 0.25 s ticks. The tick that empties it runs FirstFrame and
  // one ProcessAnimation with the time still 0; only the next tick advances the clock.
  a->ProcessExplicitTick(0.25f);
  EXPECT_EQ(a->GetDelayTime(), 0.25f);
  EXPECT_EQ(a->FirstFrames, 0);
  a->ProcessExplicitTick(0.25f);
  EXPECT_EQ(a->GetDelayTime(), 0);
  EXPECT_EQ(a->FirstFrames, 1);
  EXPECT_EQ(a->Processes, 1);
  EXPECT_EQ(a->GetCurrentTime(), 0);
  a->ProcessExplicitTick(0.25f);
  EXPECT_EQ(a->GetCurrentTime(), 0.25f);
  a->Stop();
}

TEST(AnimationThread, StepDrivesRunningAnimationsAndStopsThemAtTheEnd) {
  TAniThread& thread = TAniThread::Instance();
  thread.Step(100.0);  // the origin
  TOwned<TCounted> a(New<TCounted>(nullptr));
  a->Duration = 0.5f;
  int finishes = 0;
  a->OnFinish = [&](TObject*) { ++finishes; };
  a->SetEnabled(true);
  EXPECT_TRUE(a->GetRunning());
  EXPECT_TRUE(thread.Contains(a.get()));
  // 0.25 s after the origin, against Duration 0.5, gives a normalized time of 0.5.
  thread.Step(100.25);
  EXPECT_NEAR(a->GetCurrentTime(), 0.25f, 1e-5);
  EXPECT_NEAR(a->NormalizedTime(), 0.5f, 1e-5);
  // Pause, and then the thread's Enabled flag, each hold the time at 0.25 across a step.
  a->Pause = true;
  thread.Step(100.5);
  EXPECT_NEAR(a->GetCurrentTime(), 0.25f, 1e-5);
  a->Pause = false;
  thread.Enabled = false;
  thread.Step(100.75);
  EXPECT_NEAR(a->GetCurrentTime(), 0.25f, 1e-5);
  thread.Enabled = true;
  // This step carries the time to Duration 0.5, which ends the run, fires OnFinish once and drops
  // the animation from the thread.
  thread.Step(101.0);
  EXPECT_FALSE(a->GetRunning());
  EXPECT_FALSE(thread.Contains(a.get()));
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(a->GetCurrentTime(), 0.5f);
  // Freed while running: the thread forgets it.
  a->Start();
  // Freed while running: the following Step must not reach the freed animation.
  a.reset();
  thread.Step(101.5);
}

// An OnProcess handler that frees its animation, when it starts, on an explicit tick and on the
// thread's step that ends it: the road stops there (no OnFinish, the thread no longer holds it).
TEST(AnimationClock, AnOnProcessHandlerMayFreeItsAnimation) {
  enum TRoad { Started, ExplicitTick, LastStep };
  for (TRoad road : {Started, ExplicitTick, LastStep}) {
    SCOPED_TRACE(road == Started ? "started" : road == ExplicitTick ? "explicit tick" : "the thread's last step");
    TAniThread& thread = TAniThread::Instance();
    thread.Step(200.0);  // the origin
    auto* a = New<TCounted>(nullptr);
    // alive turns false once a is freed, so the test can check the free without touching a.
    const TWatched<TCounted> alive(a);
    a->Duration = 0.25f;
    int finishes = 0;
    a->OnFinish = [&](TObject*) { ++finishes; };
    auto freeIt = [&](TObject*) { Free(a); };
    if (road == Started) {
      a->OnProcess = freeIt;
      a->SetEnabled(true);
    } else if (road == ExplicitTick) {
      a->OnProcess = freeIt;
      a->ResetClock();
      a->ProcessExplicitTick(0.25f);
    } else {
      // OnProcess is set after SetEnabled, so starting leaves it alone. The step to 200.5, 0.5 s
      // against Duration 0.25, ends the run and frees the animation in that last call.
      a->SetEnabled(true);
      a->OnProcess = freeIt;
    }
    thread.Step(200.5);
    EXPECT_FALSE(alive);
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(thread.Contains(a));
  }
}

TEST(AnimationKeys, FindKeysPicksTheFirstPairAroundTheTime) {
  TKeys keys;
  TKey *k1, *k2;
  // An empty list and a list with a single key both give no pair.
  EXPECT_FALSE(keys.FindKeys(0, k1, k2));
  keys.Add(New<TKey>(0.0f));
  EXPECT_FALSE(keys.FindKeys(0, k1, k2));  // a single key
  keys.Add(New<TKey>(0.5f));
  keys.Add(New<TKey>(1.0f));
  struct {
    float T;
    float K1, K2;
  } cases[] = {{0, 0, 0.5f}, {0.25f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.75f, 0.5f, 1}, {1, 0.5f, 1}};
  for (auto c : cases) {
    ASSERT_TRUE(keys.FindKeys(c.T, k1, k2)) << c.T;
    EXPECT_EQ(k1->Key, c.K1) << c.T;
    EXPECT_EQ(k2->Key, c.K2) << c.T;
  }
  EXPECT_FALSE(keys.FindKeys(1.5f, k1, k2));
  EXPECT_FALSE(keys.FindKeys(-0.1f, k1, k2));
}

}  // namespace
}  // namespace quorvel
