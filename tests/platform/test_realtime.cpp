// Real-time scheduling of the device threads: SCHED_FIFO directly, and
// RealtimeKit on a private D-Bus daemon standing for the system bus, with a
// stand-in for the RealtimeKit service that publishes its limits and checks
// what it is asked for.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <thread>

#include "platform/uRealtime.h"
#include "platform/uSoundServer.h"

namespace {

// Stands in for RealtimeKit: its limits as properties, and MakeThreadRealtime,
// which remembers the thread, the priority and the process's RLIMIT_RTTIME
// at the moment of the call (RealtimeKit refuses a process without one).
class TFakeRealtimeKit : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
  Q_PROPERTY(int MaxRealtimePriority READ MaxRealtimePriority)
  Q_PROPERTY(qlonglong RTTimeUSecMax READ RTTimeUSecMax)
 public:
  // The test changes these three between calls. The property getters read them at request time, so
  // each new value applies from the next query on.
  int MaxPriority = 20;
  qlonglong MaxRtTime = 200000;
  bool Refuse = false;
  qulonglong AskedThread = 0;
  uint AskedPriority = 0;
  // Starts at the largest value, so a call that never arrived cannot pass the "at most" check on
  // the limit.
  rlim_t RtTimeAtCall = RLIM_INFINITY;

  int MaxRealtimePriority() const { return MaxPriority; }
  qlonglong RTTimeUSecMax() const { return MaxRtTime; }

 public slots:
  // Runs on the thread that pumps the event loop in OnThread, not on the asking thread. QtDBus
  // fills in the trailing QDBusMessage itself; on the bus the method takes only the thread id and
  // the priority.
  void MakeThreadRealtime(qulonglong Thread, uint Priority, const QDBusMessage& Message) {
    AskedThread = Thread;
    AskedPriority = Priority;
    rlimit r{};
    ::getrlimit(RLIMIT_RTTIME, &r);
    // Resource limits belong to the whole process, so this thread sees what the asking thread has
    // set. The hard limit is the one kept.
    RtTimeAtCall = r.rlim_max;
    if (!Refuse) return;
    // Stops QtDBus from sending its automatic empty reply, which would reach the caller as a
    // success; the error below is then the only answer.
    Message.setDelayedReply(true);
    QDBusConnection::systemBus().send(
          Message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                   QStringLiteral("Operation not permitted")));
  }
};

// A private dbus-daemon as the system bus of this process.
class Realtime : public ::testing::Test {
 protected:
  // Each early return leaves Running false, and the bus test skips itself. The address has to be
  // in the environment before the first systemBus() call, because Qt opens that connection once
  // and keeps it.
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
    Daemon = new QProcess;
    Daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!Daemon->waitForStarted(5000)) return;
    // Waits for a complete line, at most 50 times 100 ms, so a partly printed address is not
    // taken.
    for (int i = 0; i < 50 && !Daemon->canReadLine(); ++i) Daemon->waitForReadyRead(100);
    const QByteArray address = Daemon->readLine().trimmed();
    if (!address.isEmpty()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    Running = !address.isEmpty();
  }
  static void TearDownTestSuite() {
    // Qt's own name for the connection behind systemBus(); it is closed before the daemon is
    // stopped.
    QDBusConnection::disconnectFromBus(QStringLiteral("qt_default_system_bus"));
    if (Daemon) {
      Daemon->terminate();
      if (!Daemon->waitForFinished(3000)) Daemon->kill();
      delete Daemon;
      Daemon = nullptr;
    }
  }
  // Runs f on a thread of its own while this thread serves the bus.
  template <typename F>
  static TRealtimeResult OnThread(F f, std::uint64_t* Tid = nullptr) {
    TRealtimeResult r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      // The kernel's thread id, which is what goes over the bus, not the pthread handle.
      const auto tid = static_cast<std::uint64_t>(::syscall(SYS_gettid));
      if (Tid) *Tid = tid;
      r = f(tid);
      // Set last: the loop below ends on it, and by then the result is written.
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
    return r;
  }
  static inline QProcess* Daemon = nullptr;
  static inline bool Running = false;
};

TEST_F(Realtime, RealtimeKitIsAskedWithinItsLimits) {
  if (!Running) GTEST_SKIP() << "no dbus-daemon";
  TFakeRealtimeKit kit;
  QDBusConnection bus = QDBusConnection::systemBus();
  // The object goes up before the name, so whoever finds the service also finds its method and
  // properties.
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &kit,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
  // RtTime is an upper bound because the cases share one process: once the first has lowered the
  // hard limit to 150000, an unprivileged process cannot raise it again, and the second case's
  // 200000 is met by 150000.
  const struct {
    const char* Name;
    int MaxPriority;
    qlonglong MaxRtTime;
    bool Refuse;
    bool Realtime;
    int Priority;
    rlim_t RtTime;  // at most
  } cases[] = {
      {"priority above the service's maximum", 7, 150000, false, true, 7, 150000},
      {"priority within it, its CPU limit above ours", 20, 500000, false, true, DeviceThreadPriority, 200000},
      {"refused", 20, 200000, true, false, 0, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    kit.MaxPriority = c.MaxPriority;
    kit.MaxRtTime = c.MaxRtTime;
    kit.Refuse = c.Refuse;
    // Cleared so that the previous case's thread id cannot stand in for a call that was not made.
    kit.AskedThread = 0;
    std::uint64_t tid = 0;
    const TRealtimeResult r =
        OnThread([](std::uint64_t t) { return MakeThreadRealtimeWithKit(t, DeviceThreadPriority); }, &tid);
    EXPECT_EQ(r.Realtime, c.Realtime) << r.Way;
    EXPECT_EQ(kit.AskedThread, tid);
    // A refused request has still been made, with the full priority, since that case's maximum of
    // 20 does not cut it; the 0 in its row is not what was asked for.
    EXPECT_EQ(kit.AskedPriority, static_cast<uint>(c.Realtime ? c.Priority : DeviceThreadPriority));
    EXPECT_LE(kit.RtTimeAtCall, c.RtTime);
    if (c.Realtime) {
      EXPECT_EQ(r.Priority, c.Priority);
      EXPECT_EQ(RealtimeLogText("wave-in", r),
                "wave-in thread: real-time priority " + std::to_string(c.Priority) + " (RealtimeKit)");
    } else {
      EXPECT_NE(r.Way.find("Operation not permitted"), std::string::npos) << r.Way;
    }
  }

  // Without the service the thread runs normally, and later threads are not
  // kept waiting for it.
  bus.unregisterService(QStringLiteral("org.freedesktop.RealtimeKit1"));
  const TRealtimeResult gone = OnThread([](std::uint64_t t) { return MakeThreadRealtimeWithKit(t, 10); });
  EXPECT_FALSE(gone.Realtime);
  EXPECT_NE(gone.Way.find("RealtimeKit"), std::string::npos);
  const TRealtimeResult again = OnThread([](std::uint64_t t) { return MakeThreadRealtimeWithKit(t, 10); });
  EXPECT_EQ(again.Way, "RealtimeKit is not available");
}

TEST_F(Realtime, ADeviceThreadGetsSchedFifoWhereThisProcessMay) {
  int policy = -1;
  sched_param param{};
  const TRealtimeResult r = OnThread([&](std::uint64_t) {
    TRealtimeResult got = MakeCurrentThreadRealtime();
    // Asked on the thread itself, as 0 means the calling thread and this one is gone once OnThread
    // returns.
    policy = ::sched_getscheduler(0);
    ::sched_getparam(0, &param);
    return got;
  });
  if (!r.Realtime) GTEST_SKIP() << "no real-time scheduling here: " << r.Way;
  if (r.Way == "SCHED_FIFO") {
    // The kernel reports reset-on-fork as a flag bit within the policy: SCHED_FIFO (1) comes back
    // as 0x40000001, so it is masked off here and tested separately below.
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
    EXPECT_NE(policy & SCHED_RESET_ON_FORK, 0);
    EXPECT_EQ(param.sched_priority, r.Priority);
  }
  // A thread that never blocks is stopped by the kernel, not left spinning.
  rlimit rt{};
  ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &rt), 0);
  EXPECT_LE(rt.rlim_max, static_cast<rlim_t>(RealtimeCpuLimitUs));
}

// With the override only the application name is given, followed by the user's own properties, so
// that a repeated key ends with the user's value. A null and an empty user string give the same
// result.
TEST(SoundServer, TheProgramsPropertiesComeFirstAndTheUsersWin) {
  const struct {
    bool Override;
    const char* User;
    const char* Expected;
  } cases[] = {
      {true, nullptr, "application.name='Sonavi'"},
      {true, "application.name='Mine'", "application.name='Sonavi' application.name='Mine'"},
      {false, nullptr, "application.icon_name='audio-input-microphone' media.role='production'"},
      {false, "", "application.icon_name='audio-input-microphone' media.role='production'"},
  };
  for (const auto& c : cases) EXPECT_EQ(SoundServerProperties(c.Override, c.User), c.Expected);
}

}  // namespace

int main(int argc, char** argv) {
  // Needed before any test runs: the D-Bus connection and processEvents in OnThread depend on an
  // application object.
  QCoreApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_realtime.moc"
