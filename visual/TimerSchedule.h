// Scheduling of the precise timers, free of any event loop: the period
// arithmetic, the due test and the idle pass over all live timers. The Qt
// timer (visual/uDTimer.h) drives it from the event loop; tests drive it with
// a clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// How a timer's Interval is read.
enum TEventStep : std::uint8_t { esInterval, esFrequency, esCPU };

// The clock the timers are measured with: counts per second and a reader.
struct TTimerClock {
  std::int64_t Frequency = 1000;
  std::function<std::int64_t()> Now;
};

// The monotonic clock of the system in nanoseconds (Frequency 1e9).
TTimerClock SystemTimerClock();

// a / b rounded half away from zero; b > 0.
std::int64_t RoundDiv(std::int64_t a, std::int64_t b);

// Counts between events for an Interval read by step, at least 1. For esCPU
// the Interval itself stands until the first idle pass recomputes it.
std::int64_t TimerPeriod(TEventStep step, std::int32_t interval, std::int64_t frequency);

// Counts an event may fire before its exact time (20 ms).
std::int64_t EarlyWindow(std::int64_t frequency);

// What the loop should do after a pass with the given smallest time until an
// event is due: -1 wait for the next message, otherwise wake after that many
// milliseconds (0: at once).
inline constexpr std::int64_t kNothingDue = std::numeric_limits<std::int64_t>::max();
int IdleWaitMs(std::int64_t nextDue, std::int64_t frequency);

// The state of one timer. Times are clock counts.
class TTimerSchedule {
 public:
  TTimerSchedule() = default;
  ~TTimerSchedule();
  TTimerSchedule(const TTimerSchedule&) = delete;
  TTimerSchedule& operator=(const TTimerSchedule&) = delete;

  // Called once per due event (the owner's DoTimer).
  std::function<void()> OnDue;

  std::int32_t Interval() const { return FInterval; }
  TEventStep EventStep() const { return FEventStep; }
  // Returns whether the stored value changed; the period follows.
  bool SetInterval(std::int32_t value, std::int64_t frequency);
  bool SetEventStep(TEventStep value, std::int64_t frequency);
  void RecomputePeriod(std::int64_t frequency) { FPeriod = TimerPeriod(FEventStep, FInterval, frequency); }

  bool Enabled = true;
  bool ActiveOnly = false;

  std::int64_t Period() const { return FPeriod; }
  std::int64_t NextBase() const { return FNextBase; }
  std::int64_t HandlerTime() const { return FHandlerTime; }
  bool Running() const { return FRunning; }
  bool Suspended() const { return FSuspended; }
  bool InHandler() const { return FInHandler; }

  // Start: stop, clear the handler time and the base, then resume unless
  // the timer must wait for the application to become active.
  void Start(std::int64_t now, bool appActive);
  void Stop();
  void Resume(std::int64_t now);
  void Suspend() { FSuspended = true; }

  // One timer's share of an idle pass: fires it when due and returns the
  // counts from now (after its handler) until its next event; kNothingDue
  // when it is skipped or was destroyed by its own handler.
  std::int64_t Process(const TTimerClock& clock);

 private:
  std::int32_t FInterval = 1000;
  TEventStep FEventStep = esInterval;
  std::int64_t FPeriod = 1000;
  std::int64_t FNextBase = 0;
  std::int64_t FHandlerTime = 0;
  bool FRunning = false;
  bool FSuspended = false;
  bool FInHandler = false;
  bool* FDestroyed = nullptr;  // set while the handler runs
};

// The ordered list of live timers and the idle pass over them. Timers may be
// added or removed, and passes may nest, from inside a timer's handler (a
// handler that shows a modal window runs the event loop again).
class TIdleSchedule {
 public:
  explicit TIdleSchedule(TTimerClock clock);
  TIdleSchedule(const TIdleSchedule&) = delete;
  TIdleSchedule& operator=(const TIdleSchedule&) = delete;

  const TTimerClock& Clock() const { return FClock; }
  void Add(TTimerSchedule* timer);
  void Remove(TTimerSchedule* timer);
  std::size_t Count() const { return FTimers.size(); }

  // Serves every timer once; returns the smallest number of counts until any
  // timer is due, or kNothingDue when no timer is enabled and unsuspended.
  // A timer whose handler is still running further out is skipped.
  std::int64_t Pass();

 private:
  struct TCursor {
    std::size_t Index;
    TCursor* Outer;
  };
  TTimerClock FClock;
  std::vector<TTimerSchedule*> FTimers;
  TCursor* FCursors = nullptr;  // passes in progress, innermost first
};
