#include "visual/uDTimer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>

#include <exception>

#include "messages/uMsg.h"

namespace {

std::unique_ptr<TDIdleTimer> IdleTimer;

}  // namespace

bool ApplicationIsActive() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// ---------------------------------------------------------------- TDIdleTimer

TDIdleTimer::TDIdleTimer() : FSchedule(SystemTimerClock()) {
  FWake.setSingleShot(true);
  FWake.setTimerType(Qt::PreciseTimer);
  // The wake-up itself has nothing to do: the loop's next wait runs the pass.
  connect(&FWake, &QTimer::timeout, this, [] {});
  Hook();
}

void TDIdleTimer::Hook() {
  if (FHooked) return;
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TDIdleTimer::IdlePass);
    FHooked = true;
  }
}

TDIdleTimer* TDIdleTimer::Instance() { return IdleTimer.get(); }

TDIdleTimer* TDIdleTimer::Acquire() {
  if (!IdleTimer) IdleTimer.reset(new TDIdleTimer);
  ++IdleTimer->FUsers;
  return IdleTimer.get();
}

void TDIdleTimer::Release() {
  // A handler that frees the last timer runs inside a pass: the server goes
  // when the pass is over.
  if (IdleTimer && --IdleTimer->FUsers <= 0 && IdleTimer->FPassDepth == 0) IdleTimer.reset();
}

void TDIdleTimer::IdlePass() {
  ++FPassDepth;
  const std::int64_t nextDue = FSchedule.Pass();
  --FPassDepth;
  if (FUsers <= 0) {
    if (FPassDepth == 0) IdleTimer.reset();
    return;
  }
  const int wait = IdleWaitMs(nextDue, FSchedule.Clock().Frequency);
  if (wait < 0)
    FWake.stop();
  else
    FWake.start(wait);
}

// -------------------------------------------------------------------- TDTimer

TDTimer::TDTimer(QObject* owner, bool loading) : QObject(owner), FLoading(loading) {
  TDIdleTimer* idle = TDIdleTimer::Acquire();
  FSchedule.RecomputePeriod(idle->Schedule().Clock().Frequency);
  FSchedule.OnDue = [this] { DoTimer(); };
  idle->Schedule().Add(&FSchedule);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { ApplicationStateChanged(state == Qt::ApplicationActive); });
  if (!FLoading && FSchedule.Enabled) Start();
}

TDTimer::~TDTimer() {
  if (TDIdleTimer* idle = TDIdleTimer::Instance()) idle->Schedule().Remove(&FSchedule);
  Stop();
  TDIdleTimer::Release();
}

void TDTimer::SetActiveOnly(bool value) {
  if (value == FSchedule.ActiveOnly) return;
  FSchedule.ActiveOnly = value;
  if (!FSchedule.Running()) return;
  // Turning it on in the background pauses the timer until the next
  // activation; turning it off lets a paused timer go on at once.
  if (value && !ApplicationIsActive())
    FSchedule.Suspend();
  else if (!value && FSchedule.Suspended())
    FSchedule.Resume(TDIdleTimer::Instance()->Now());
}

void TDTimer::SetEnabled(bool value) {
  if (value == FSchedule.Enabled) return;
  FSchedule.Enabled = value;
  if (FLoading) return;
  if (value)
    Start();
  else
    Stop();
}

void TDTimer::SetInterval(std::int32_t value) {
  FSchedule.SetInterval(value, TDIdleTimer::Instance()->Schedule().Clock().Frequency);
}

void TDTimer::SetEventStep(TEventStep value) {
  FSchedule.SetEventStep(value, TDIdleTimer::Instance()->Schedule().Clock().Frequency);
}

void TDTimer::Loaded() {
  if (!FLoading) return;
  FLoading = false;
  if (FSchedule.Enabled) Start();
}

void TDTimer::Start() {
  TDIdleTimer* idle = TDIdleTimer::Instance();
  idle->Hook();
  // Everything runs from the loop's handlers, so the loop's next wait
  // serves the started timer.
  FSchedule.Start(idle->Now(), ApplicationIsActive());
}

void TDTimer::Stop() { FSchedule.Stop(); }

void TDTimer::ApplicationStateChanged(bool active) {
  if (active) {
    DoActivate();
    if (FSchedule.Running() && FSchedule.ActiveOnly) FSchedule.Resume(TDIdleTimer::Instance()->Now());
  } else {
    DoDeactivate();
    if (FSchedule.Running() && FSchedule.ActiveOnly) FSchedule.Suspend();
  }
}

void TDTimer::DoActivate() {
  if (OnActivate) OnActivate(this);
}

void TDTimer::DoDeactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TDTimer::DoTimer() {
  if (!OnTimer) return;
  try {
    OnTimer(this);
  } catch (const std::exception& e) {
    // Logged only; the timer goes on with its next event.
    ReportException(e, metaObject()->className());
  }
}
