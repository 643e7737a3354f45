#include "visual/TimerSchedule.h"

#include <algorithm>
#include <ctime>
#include <utility>

TTimerClock SystemTimerClock() {
  TTimerClock clock;
  clock.Frequency = 1000000000;
  clock.Now = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  return clock;
}

std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t half = b / 2;
  // Written so that the addition cannot leave the range for any a.
  if (a >= 0) return a / b + ((a % b) >= b - half ? 1 : 0);
  return a / b - ((-(a % b)) >= b - half ? 1 : 0);
}

std::int64_t TimerPeriod(TEventStep step, std::int32_t interval, std::int64_t frequency) {
  std::int64_t period = interval;
  switch (step) {
    case esInterval: period = RoundDiv(static_cast<std::int64_t>(interval) * frequency, 1000); break;
    case esFrequency: period = interval > 0 ? RoundDiv(frequency, interval) : 0; break;
    case esCPU: period = interval; break;
  }
  return std::max<std::int64_t>(period, 1);
}

std::int64_t EarlyWindow(std::int64_t frequency) { return RoundDiv(frequency * 40, 2000); }

int IdleWaitMs(std::int64_t nextDue, std::int64_t frequency) {
  if (nextDue == kNothingDue) return -1;
  if (nextDue <= 0) return 0;
  // Half the remaining time in milliseconds; only its cap of 40 matters for
  // long waits, so clamp first to keep the product in range.
  const std::int64_t due = std::min(nextDue, frequency);
  const std::int64_t t = due * 500 / frequency;
  return t >= 2 ? static_cast<int>(std::min<std::int64_t>(t, 40)) : 0;
}

TTimerSchedule::~TTimerSchedule() {
  if (FDestroyed) *FDestroyed = true;
}

bool TTimerSchedule::SetInterval(std::int32_t value, std::int64_t frequency) {
  if (value == FInterval) return false;
  FInterval = std::max<std::int32_t>(1, value);
  FPeriod = TimerPeriod(FEventStep, FInterval, frequency);
  return true;
}

bool TTimerSchedule::SetEventStep(TEventStep value, std::int64_t frequency) {
  if (value == FEventStep) return false;
  FEventStep = value;
  FPeriod = TimerPeriod(FEventStep, FInterval, frequency);
  return true;
}

void TTimerSchedule::Start(std::int64_t now, bool appActive) {
  Stop();
  FHandlerTime = 0;
  FNextBase = 0;
  // A timer that may only run while the application is active waits for
  // the next activation when started in the background.
  if (ActiveOnly && !appActive)
    FSuspended = true;
  else
    Resume(now);
  FRunning = true;
}

void TTimerSchedule::Stop() {
  if (!FRunning) return;
  FSuspended = true;
  FRunning = false;
}

void TTimerSchedule::Resume(std::int64_t now) {
  FNextBase = now;
  FSuspended = false;
}

std::int64_t TTimerSchedule::Process(const TTimerClock& clock) {
  if (!Enabled || !FRunning || FInHandler || (FSuspended && ActiveOnly)) return kNothingDue;
  std::int64_t now = clock.Now();
  const std::int64_t elapsed = now - FNextBase;
  if (FEventStep == esCPU)
    FPeriod = std::max<std::int64_t>(1, (100 * FHandlerTime + FInterval / 2) / FInterval);
  if (elapsed > 0 && elapsed + EarlyWindow(clock.Frequency) >= FPeriod) {
    // Whole periods are skipped when the timer fell behind, so the long-run
    // rate stays exact and missed events are not replayed.
    const std::int64_t periods = std::max<std::int64_t>(1, elapsed / FPeriod);
    FNextBase += periods * FPeriod;
    if (OnDue) {
      bool destroyed = false;
      FDestroyed = &destroyed;
      FInHandler = true;
      struct TLeave {
        TTimerSchedule* Self;
        bool& Destroyed;
        ~TLeave() {
          if (!Destroyed) {
            Self->FInHandler = false;
            Self->FDestroyed = nullptr;
          }
        }
      } leave{this, destroyed};
      OnDue();
      if (destroyed) return kNothingDue;
    }
    const std::int64_t after = clock.Now();
    FHandlerTime = after - now;
    now = after;
  }
  return FNextBase + FPeriod - now;
}

TIdleSchedule::TIdleSchedule(TTimerClock clock) : FClock(std::move(clock)) {
  if (FClock.Frequency < 1000 || !FClock.Now) FClock = SystemTimerClock();
}

void TIdleSchedule::Add(TTimerSchedule* timer) { FTimers.push_back(timer); }

void TIdleSchedule::Remove(TTimerSchedule* timer) {
  const auto it = std::find(FTimers.begin(), FTimers.end(), timer);
  if (it == FTimers.end()) return;
  const auto index = static_cast<std::size_t>(it - FTimers.begin());
  FTimers.erase(it);
  // Passes in progress keep their place: later entries moved up by one.
  for (TCursor* c = FCursors; c; c = c->Outer)
    if (c->Index > index) --c->Index;
}

std::int64_t TIdleSchedule::Pass() {
  std::int64_t nextDue = kNothingDue;
  TCursor cursor{0, FCursors};
  FCursors = &cursor;
  struct TPop {
    TCursor*& Head;
    TCursor* Outer;
    ~TPop() { Head = Outer; }
  } pop{FCursors, cursor.Outer};
  while (cursor.Index < FTimers.size()) {
    TTimerSchedule* timer = FTimers[cursor.Index];
    ++cursor.Index;  // points past the timer, so its removal is seen
    nextDue = std::min(nextDue, timer->Process(FClock));
  }
  return nextDue;
}
