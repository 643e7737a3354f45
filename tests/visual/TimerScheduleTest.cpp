#include "visual/TimerSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A clock the test moves by hand.
struct FakeClock {
  std::int64_t Time = 1000000;
  TTimerClock Make(std::int64_t frequency) {
    TTimerClock c;
    c.Frequency = frequency;
    c.Now = [this] { return Time; };
    return c;
  }
};

// Runs the event loop the way the Qt side does: a pass, then a wait as long
// as the pass asked for (a wake-up "at once" still costs the loop a little).
// Returns false when the loop would wait for a real event.
bool RunLoop(TIdleSchedule& schedule, FakeClock& clock, std::int64_t until) {
  const std::int64_t f = schedule.Clock().Frequency;
  while (clock.Time < until) {
    const int wait = IdleWaitMs(schedule.Pass(), f);
    if (wait < 0) return false;
    clock.Time += wait > 0 ? wait * f / 1000 : std::max<std::int64_t>(1, f / 20000);
  }
  return true;
}

TEST(TimerPeriod, FromIntervalAndStep) {
  struct Case {
    TEventStep Step;
    std::int32_t Interval;
    std::int64_t Frequency;
    std::int64_t Period;
  };
  const Case cases[] = {
      {esInterval, 1000, 1000, 1000},
      {esInterval, 40, 1000000000, 40000000},
      {esInterval, 1, 3579545, 3580},            // 3579.545 rounds up
      {esFrequency, 25, 1000, 40},
      {esFrequency, 25, 3579545, 143182},        // 143181.8
      {esFrequency, 3, 1000, 333},
      {esFrequency, 2000, 1000, 1},              // 0.5 rounds half away from zero
      {esFrequency, 3000, 1000, 1},              // 0 becomes 1
      {esCPU, 50, 1000000000, 50},
      {esInterval, 2147483647, 1000000000, 2147483647000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimerPeriod(c.Step, c.Interval, c.Frequency), c.Period)
        << "step " << int(c.Step) << " interval " << c.Interval << " F " << c.Frequency;
}

TEST(TimerPeriod, RoundDivIsHalfAwayFromZero) {
  EXPECT_EQ(RoundDiv(5, 2), 3);
  EXPECT_EQ(RoundDiv(-5, 2), -3);
  EXPECT_EQ(RoundDiv(4, 3), 1);
  EXPECT_EQ(RoundDiv(5, 3), 2);
  EXPECT_EQ(RoundDiv(-4, 3), -1);
  EXPECT_EQ(RoundDiv(7, 1), 7);
  EXPECT_EQ(EarlyWindow(1000), 20);
  EXPECT_EQ(EarlyWindow(1000000000), 20000000);
}

TEST(TimerPeriod, SettersStoreAtLeastOneAndRecompute) {
  TTimerSchedule t;
  t.RecomputePeriod(1000);
  EXPECT_TRUE(t.SetInterval(0, 1000));
  EXPECT_EQ(t.Interval(), 1);
  EXPECT_EQ(t.Period(), 1);
  EXPECT_TRUE(t.SetInterval(-7, 1000));  // stored value 1 already, but the call differed
  EXPECT_EQ(t.Interval(), 1);
  EXPECT_TRUE(t.SetInterval(25, 1000));
  EXPECT_FALSE(t.SetInterval(25, 1000));
  EXPECT_EQ(t.Period(), 25);
  EXPECT_TRUE(t.SetEventStep(esFrequency, 1000));
  EXPECT_EQ(t.Period(), 40);
  EXPECT_FALSE(t.SetEventStep(esFrequency, 1000));
}

TEST(IdleWait, HalfTheRemainingTimeCappedAndFloored) {
  struct Case {
    std::int64_t NextDue;
    std::int64_t Frequency;
    int Wait;
  };
  const Case cases[] = {
      {kNothingDue, 1000, -1},   // nothing enabled: wait for a real event
      {-5, 1000, 0},             // overdue: at once
      {0, 1000, 0},
      {3, 1000, 0},              // half is 1 ms: no sleep, the loop spins
      {4, 1000, 2},
      {60, 1000, 30},
      {80, 1000, 40},
      {1000000, 1000, 40},       // capped
      {3999999, 1000000000, 0},  // 1.99 ms
      {4000000, 1000000000, 2},
      {std::int64_t(1) << 62, 1000000000, 40},  // no overflow
  };
  for (const Case& c : cases) EXPECT_EQ(IdleWaitMs(c.NextDue, c.Frequency), c.Wait) << c.NextDue;
}

TEST(IdleSchedule, RateIsExactAndFirstEventComesOnePeriodLater) {
  for (std::int64_t f : {std::int64_t(1000), std::int64_t(3579545), std::int64_t(1000000000)}) {
    FakeClock clock;
    TIdleSchedule schedule(clock.Make(f));
    TTimerSchedule t;
    t.SetEventStep(esFrequency, f);
    t.SetInterval(25, f);
    std::vector<std::int64_t> fired;
    t.OnDue = [&] { fired.push_back(clock.Time); };
    schedule.Add(&t);
    const std::int64_t start = clock.Time;
    t.Start(start, true);
    EXPECT_TRUE(RunLoop(schedule, clock, start + 10 * f));
    ASSERT_FALSE(fired.empty());
    // One period (40 ms) after the start, at most 20 ms early.
    EXPECT_GE(fired[0] - start, t.Period() - EarlyWindow(f)) << f;
    EXPECT_LE(fired[0] - start, t.Period()) << f;
    EXPECT_NEAR(static_cast<double>(fired.size()), 250.0, 1.0) << f;
  }
}

TEST(IdleSchedule, NothingEnabledAsksToWaitForMessages) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  TTimerSchedule a, b;
  int calls = 0;
  a.OnDue = b.OnDue = [&] { ++calls; };
  schedule.Add(&a);
  schedule.Add(&b);
  EXPECT_EQ(schedule.Pass(), kNothingDue);  // never started
  a.Start(clock.Time, true);
  b.Start(clock.Time, true);
  EXPECT_NE(schedule.Pass(), kNothingDue);
  a.Enabled = false;
  a.Stop();
  b.Enabled = false;
  b.Stop();
  clock.Time += 5000;
  EXPECT_EQ(schedule.Pass(), kNothingDue);
  EXPECT_FALSE(RunLoop(schedule, clock, clock.Time + 10000));
  EXPECT_EQ(calls, 0);
}

TEST(IdleSchedule, SlowHandlerSkipsWholePeriodsWithOneCall) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  TTimerSchedule t;
  t.SetInterval(100, 1000);
  int calls = 0;
  bool block = true;
  t.OnDue = [&] {
    ++calls;
    if (block) clock.Time += 300;  // three periods
    block = false;
  };
  schedule.Add(&t);
  const std::int64_t start = clock.Time;
  t.Start(start, true);
  clock.Time = start + 100;
  schedule.Pass();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.NextBase(), start + 100);
  EXPECT_EQ(t.HandlerTime(), 300);
  // The next pass comes at start + 400: three periods are due, one call.
  schedule.Pass();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(t.NextBase(), start + 400);
  // And the schedule goes on in step with the original base.
  clock.Time = start + 470;
  schedule.Pass();
  EXPECT_EQ(calls, 2);
  clock.Time = start + 485;
  schedule.Pass();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(t.NextBase(), start + 500);
}

TEST(IdleSchedule, EarlyWindowIsTwentyMilliseconds) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  TTimerSchedule t;
  t.SetInterval(100, 1000);
  int calls = 0;
  t.OnDue = [&] { ++calls; };
  schedule.Add(&t);
  const std::int64_t start = clock.Time;
  t.Start(start, true);
  clock.Time = start + 79;
  EXPECT_EQ(schedule.Pass(), 21);
  EXPECT_EQ(calls, 0);
  clock.Time = start + 80;
  schedule.Pass();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.NextBase(), start + 100);  // an early event still counts the full period
}

TEST(IdleSchedule, CpuShareSettlesOnHandlerTime) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  TTimerSchedule t;
  t.SetEventStep(esCPU, 1000);
  t.SetInterval(50, 1000);
  int calls = 0;
  t.OnDue = [&] {
    ++calls;
    clock.Time += 10;
  };
  schedule.Add(&t);
  t.Start(clock.Time, true);
  RunLoop(schedule, clock, clock.Time + 2000);
  EXPECT_EQ(t.Period(), 20);
  // Handler 10 ms in every 20 ms: half the time, give or take the early window.
  EXPECT_GE(calls, 95);
  EXPECT_LE(calls, 105);
}

TEST(IdleSchedule, ActiveOnlyTimerWaitsForActivation) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  TTimerSchedule t;
  t.SetInterval(100, 1000);
  t.ActiveOnly = true;
  int calls = 0;
  t.OnDue = [&] { ++calls; };
  schedule.Add(&t);
  t.Start(clock.Time, false);  // started in the background
  EXPECT_TRUE(t.Running());
  EXPECT_TRUE(t.Suspended());
  EXPECT_FALSE(RunLoop(schedule, clock, clock.Time + 1000));
  EXPECT_EQ(calls, 0);
  t.Resume(clock.Time);  // activation
  RunLoop(schedule, clock, clock.Time + 1050);
  EXPECT_EQ(calls, 10);
  t.Suspend();  // deactivation
  EXPECT_FALSE(RunLoop(schedule, clock, clock.Time + 1000));
  EXPECT_EQ(calls, 10);
  // Without ActiveOnly a suspension means nothing.
  t.ActiveOnly = false;
  t.Start(clock.Time, false);
  RunLoop(schedule, clock, clock.Time + 1050);
  EXPECT_EQ(calls, 20);
}

TEST(IdleSchedule, HandlersMayChangeTheListAndNestPasses) {
  FakeClock clock;
  TIdleSchedule schedule(clock.Make(1000));
  auto a = std::make_unique<TTimerSchedule>();
  auto b = std::make_unique<TTimerSchedule>();
  auto c = std::make_unique<TTimerSchedule>();
  std::vector<char> order;
  int nested = 0;
  a->OnDue = [&] {
    order.push_back('a');
    // A modal window inside the handler runs the loop again: the other
    // timers are served, this one is not re-entered.
    if (nested++ == 0) schedule.Pass();
  };
  b->OnDue = [&] {
    order.push_back('b');
    // Frees itself, as a window closed from its own timer would.
    schedule.Remove(b.get());
    b.reset();
  };
  c->OnDue = [&] { order.push_back('c'); };
  for (auto* t : {a.get(), b.get(), c.get()}) {
    t->SetInterval(10, 1000);
    schedule.Add(t);
    t->Start(clock.Time, true);
  }
  clock.Time += 10;
  schedule.Pass();
  // Outer a, nested b (frees itself) and c; the outer pass then has nothing
  // left that is due.
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_EQ(schedule.Count(), 2u);
  EXPECT_FALSE(a->InHandler());
  clock.Time += 10;
  order.clear();
  schedule.Pass();
  EXPECT_EQ(order, (std::vector<char>{'a', 'c'}));

  // A handler that removes an earlier timer does not make the pass skip
  // the one after it.
  order.clear();
  c->OnDue = [&] {
    order.push_back('c');
    schedule.Remove(a.get());
  };
  auto d = std::make_unique<TTimerSchedule>();
  d->OnDue = [&] { order.push_back('d'); };
  d->SetInterval(10, 1000);
  schedule.Add(d.get());
  d->Start(clock.Time - 10, true);
  clock.Time += 10;
  schedule.Pass();
  EXPECT_EQ(order, (std::vector<char>{'a', 'c', 'd'}));
}

}  // namespace
