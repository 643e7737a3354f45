// TDTimer: a timer that raises its event at an exact rate from the event
// loop's idle moments instead of coarse timer events. All timers of the
// program are served by one hidden TDIdleTimer that runs whenever the loop is
// about to wait; between events it lets the loop sleep with a precise
// single-shot timer, and with no timer enabled the loop sleeps until the next
// real event.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "visual/TimerSchedule.h"

class TDTimer;
using TDTimerEvent = std::function<void(TDTimer* sender)>;

class TDTimer : public QObject {
  Q_OBJECT
 public:
  // A timer created while its owner is still being set up (loading = true)
  // starts only at Loaded(); otherwise it starts at once if Enabled.
  explicit TDTimer(QObject* owner = nullptr, bool loading = false);
  ~TDTimer() override;

  bool ActiveOnly() const { return FSchedule.ActiveOnly; }
  void SetActiveOnly(bool value);
  bool Enabled() const { return FSchedule.Enabled; }
  void SetEnabled(bool value);
  std::int32_t Interval() const { return FSchedule.Interval(); }
  void SetInterval(std::int32_t value);
  TEventStep EventStep() const { return FSchedule.EventStep(); }
  void SetEventStep(TEventStep value);

  // End of loading: starts the timer if it is enabled.
  void Loaded();

  // Read-only views of the schedule, for the owner and tests.
  const TTimerSchedule& Schedule() const { return FSchedule; }

  TDTimerEvent OnTimer;
  TDTimerEvent OnActivate;
  TDTimerEvent OnDeactivate;

 protected:
  virtual void DoActivate();
  virtual void DoDeactivate();
  // Calls OnTimer; an ordinary exception is logged and swallowed so the
  // timer keeps running.
  virtual void DoTimer();

 private:
  void Start();
  void Stop();
  void ApplicationStateChanged(bool active);

  TTimerSchedule FSchedule;
  bool FLoading;
};

// The shared server of all timers; exists while at least one timer lives.
class TDIdleTimer : public QObject {
  Q_OBJECT
 public:
  static TDIdleTimer* Instance();  // nullptr when no timer exists
  static TDIdleTimer* Acquire();   // creates it with the first timer
  static void Release();           // frees it with the last timer

  TIdleSchedule& Schedule() { return FSchedule; }
  std::int64_t Now() const { return FSchedule.Clock().Now(); }
  // Runs one idle pass and arranges the loop's next wake-up.
  void IdlePass();
  // Whether the loop will be woken without a real event.
  bool WakeArmed() const { return FWake.isActive(); }
  // Subscribes to the event loop once it exists (timers may be created
  // before the application object).
  void Hook();

 private:
  TDIdleTimer();
  TIdleSchedule FSchedule;
  QTimer FWake;
  int FUsers = 0;
  int FPassDepth = 0;  // passes in progress; freeing waits for them
  bool FHooked = false;
};

// Whether the application is the active one (true without a GUI).
bool ApplicationIsActive();
