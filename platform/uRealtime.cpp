/*
 * Gives a thread SCHED_FIFO scheduling, first by asking the kernel directly, then at the priority
 * RLIMIT_RTPRIO permits, and at last through RealtimeKit on the system bus. A limit on real-time
 * CPU use is put in place before each request, so a runaway thread cannot hold a processor for
 * good. The outcome is a flag, a priority and a text, which the log functions turn into a line
 * written by the UI thread. One atomic flag, shared by all threads, remembers that RealtimeKit is
 * missing.
 */
#include "platform/uRealtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/uLog.h"

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace {

const QString KitService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString KitPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

// RealtimeKit is asked only while it may answer: once the bus or the service
// is missing, later threads do not wait for it again.
std::atomic<bool> KitMissing{false};

// The kernel's thread id, which RealtimeKit expects; a pthread handle would mean nothing in
// another process.
std::uint64_t CurrentTid() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// Id 0 is the calling thread. The reset flag makes threads and processes it creates start with
// normal scheduling.
bool SetFifo(int Priority) {
  sched_param p{};
  p.sched_priority = Priority;
  return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

// A limit the process already has stays; RealtimeKit refuses a process
// without one.
void LimitRealtimeCpu(std::int64_t MaxUs) {
  rlimit r{};
  if (::getrlimit(RLIMIT_RTTIME, &r) != 0) return;
  const auto limit = static_cast<rlim_t>(std::max<std::int64_t>(MaxUs, 1));
  // Only a finite hard limit already small enough is left alone. Otherwise the limits come down:
  // unlimited with MaxUs 200000 becomes 200000 for soft and hard. Without privileges the hard
  // limit cannot be raised again.
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max <= limit && r.rlim_cur <= r.rlim_max) return;
  rlimit n{};
  n.rlim_max = r.rlim_max == RLIM_INFINITY ? limit : std::min(r.rlim_max, limit);
  n.rlim_cur = std::min(r.rlim_cur, n.rlim_max);
  ::setrlimit(RLIMIT_RTTIME, &n);
}

// Reads one of RealtimeKit's limits; on failure Error holds the bus's error.
bool KitProperty(QDBusConnection& Bus, const char* Name, std::int64_t& Value, int TimeoutMs, QDBusError& Error) {
  QDBusMessage m = QDBusMessage::createMethodCall(KitService, KitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
  m << KitService << QString::fromLatin1(Name);
  const QDBusMessage reply = Bus.call(m, QDBus::Block, TimeoutMs);
  Error = QDBusError(reply);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
  bool ok = false;
  Value = v.toLongLong(&ok);
  return ok;
}

}  // namespace

TRealtimeResult MakeThreadRealtimeWithKit(std::uint64_t Tid, int Priority, int TimeoutMs) {
  TRealtimeResult r;
  if (KitMissing) {
    r.Way = "RealtimeKit is not available";
    return r;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    KitMissing = true;
    r.Way = "no system bus for RealtimeKit";
    return r;
  }
  std::int64_t maxPriority = 0, maxRtTime = 0;
  QDBusError e;
  if (!KitProperty(bus, "MaxRealtimePriority", maxPriority, TimeoutMs, e)) {
    // A timeout is not taken as missing, so later threads ask again.
    if (e.type() == QDBusError::ServiceUnknown || e.type() == QDBusError::NoServer) KitMissing = true;
    r.Way = "RealtimeKit: " + (e.message().isEmpty() ? std::string("no answer") : e.message().toStdString());
    return r;
  }
  if (!KitProperty(bus, "RTTimeUSecMax", maxRtTime, TimeoutMs, e)) maxRtTime = RealtimeCpuLimitUs;
  // Keeps the request within the maximum offered: 50 with a maximum of 20 becomes 20, and the
  // result is at least 1.
  const int priority = static_cast<int>(std::clamp<std::int64_t>(Priority, 1, std::max<std::int64_t>(maxPriority, 1)));
  LimitRealtimeCpu(std::min(maxRtTime, RealtimeCpuLimitUs));
  QDBusMessage m = QDBusMessage::createMethodCall(KitService, KitPath, KitService, QStringLiteral("MakeThreadRealtime"));
  m << static_cast<qulonglong>(Tid) << static_cast<uint>(priority);
  const QDBusMessage reply = bus.call(m, QDBus::Block, TimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    r.Way = "RealtimeKit refused: " + reply.errorMessage().toStdString();
    return r;
  }
  r.Realtime = true;
  r.Priority = priority;
  r.Way = "RealtimeKit";
  return r;
}

TRealtimeResult MakeCurrentThreadRealtime(int Priority) {
  TRealtimeResult r;
  LimitRealtimeCpu(RealtimeCpuLimitUs);
  if (SetFifo(Priority)) {
    r.Realtime = true;
    r.Priority = Priority;
    r.Way = "SCHED_FIFO";
    return r;
  }
  // Within RLIMIT_RTPRIO an unprivileged process may still go real-time.
  rlimit rt{};
  if (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0) {
    // A limit of 10 with a wish for 20 gives 10.
    const int allowed = static_cast<int>(std::min<rlim_t>(rt.rlim_cur, static_cast<rlim_t>(Priority)));
    if (SetFifo(allowed)) {
      r.Realtime = true;
      r.Priority = allowed;
      r.Way = "SCHED_FIFO";
      return r;
    }
  }
  // Taken before the bus calls, which may overwrite errno.
  const std::string direct = std::strerror(errno);
  r = MakeThreadRealtimeWithKit(CurrentTid(), Priority);
  if (!r.Realtime) r.Way = "SCHED_FIFO: " + direct + "; " + r.Way;
  return r;
}

std::string RealtimeLogText(const char* Name, const TRealtimeResult& Result) {
  if (Result.Realtime)
    return std::string(Name) + " thread: real-time priority " + std::to_string(Result.Priority) + " (" + Result.Way + ")";
  return std::string(Name) + " thread: normal scheduling (" + Result.Way + ")";
}

namespace {

// Queued, so the real-time thread does not do the logging; Text is captured by value because the
// caller's string may be gone by then.
void LogFromUiThread(const std::string& Text) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [Text] { LogAdd(Text, mlDebug); }, Qt::QueuedConnection);
}

}  // namespace

// Must run on the thread meant, since the kernel call and the id both refer to the caller.
void RequestRealtimeScheduling(const char* Name) { LogFromUiThread(RealtimeLogText(Name, MakeCurrentThreadRealtime())); }

// Changes nothing in the scheduler; Why takes the place of a failure reason in the log line.
void KeepNormalScheduling(const char* Name, const std::string& Why) {
  TRealtimeResult r;
  r.Way = Why;
  LogFromUiThread(RealtimeLogText(Name, r));
}
