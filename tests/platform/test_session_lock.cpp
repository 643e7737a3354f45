// The session lock watcher against private D-Bus daemons: one stands for the
// session bus, another for the system bus with a stand-in for logind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "platform/uSessionLock.h"

namespace {

// A private bus: dbus-daemon started for the test and stopped after it.
class TPrivateBus {
 public:
  explicit TPrivateBus(const QString& Name) : FName(Name) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!FDaemon.waitForStarted(5000)) return;
    for (int i = 0; i < 50 && !FDaemon.canReadLine(); ++i) FDaemon.waitForReadyRead(100);
    Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
  }
  ~TPrivateBus() {
    QDBusConnection::disconnectFromBus(FName);
    for (const QString& N : FOthers) QDBusConnection::disconnectFromBus(N);
    if (FDaemon.state() != QProcess::NotRunning) {
      FDaemon.terminate();
      if (!FDaemon.waitForFinished(3000)) FDaemon.kill();
      FDaemon.waitForFinished(1000);
    }
  }
  bool Running() const { return !Address.isEmpty(); }
  QDBusConnection Connection() { return QDBusConnection::connectToBus(Address, FName); }
  // A second client on the same bus.
  QDBusConnection Client(const QString& Name) {
    FOthers << Name;
    return QDBusConnection::connectToBus(Address, Name);
  }
  // Sends a signal from a separate process, as a screensaver would.
  bool Send(const QStringList& Args) {
    QStringList All{QStringLiteral("--bus=") + Address, QStringLiteral("--type=signal")};
    All << Args;
    return QProcess::execute(QStringLiteral("dbus-send"), All) == 0;
  }
  QString Address;

 private:
  QString FName;
  QStringList FOthers;
  QProcess FDaemon;
};

// Stands in for logind: answers GetSessionByPID (or GetSession) with a
// session path and emits that session's Lock and Unlock.
class TFakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  TFakeLogind(QDBusConnection Bus, bool KnowsPid) : FBus(Bus), FKnowsPid(KnowsPid) {
    FBus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
    FBus.registerService(QStringLiteral("org.freedesktop.login1"));
  }
  void Emit(const QString& Path, const QString& Name) {
    FBus.send(QDBusMessage::createSignal(Path, QStringLiteral("org.freedesktop.login1.Session"), Name));
  }
  QStringList Asked;

 public slots:
  QDBusObjectPath GetSessionByPID(uint Pid, const QDBusMessage& Message) {
    Asked << QStringLiteral("pid");
    if (!FKnowsPid || Pid != static_cast<uint>(::getpid())) {
      Message.setDelayedReply(true);
      FBus.send(Message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("none")));
      return {};
    }
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_31"));
  }
  QDBusObjectPath GetSession(const QString& Id) {
    Asked << QStringLiteral("id ") + Id;
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_3") + Id);
  }

 private:
  QDBusConnection FBus;
  bool FKnowsPid;
};

QList<quint32> Codes(const QSignalSpy& Spy) {
  QList<quint32> C;
  for (const auto& Args : Spy) C << Args.at(0).value<quint32>();
  return C;
}

QStringList ActiveChanged(const QString& Path, const QString& Interface, bool Active) {
  return {Path, Interface + QStringLiteral(".ActiveChanged"),
          Active ? QStringLiteral("boolean:true") : QStringLiteral("boolean:false")};
}

// Lets the buses deliver until the spy holds Count signals (or time is up).
void WaitFor(QSignalSpy& Spy, int Count) {
  for (int i = 0; i < 100 && Spy.count() < Count; ++i) QTest::qWait(20);
}

}  // namespace

TEST(SessionLock, ScreenSaverActiveChangedOnTheSessionBus) {
  TPrivateBus Session(QStringLiteral("session-a"));
  if (!Session.Running()) GTEST_SKIP() << "dbus-daemon is not installed";
  TSessionLockWatcher Watcher(Session.Connection(), QDBusConnection(QStringLiteral("none")));
  QSignalSpy Spy(&Watcher, &TSessionLockWatcher::SessionChange);
  QTest::qWait(50);  // the match rules reach the daemon

  // The freedesktop name under both paths desktops use, then GNOME's.
  ASSERT_TRUE(Session.Send(ActiveChanged("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true)));
  WaitFor(Spy, 1);
  EXPECT_TRUE(Watcher.Locked());
  ASSERT_TRUE(Session.Send(ActiveChanged("/ScreenSaver", "org.freedesktop.ScreenSaver", false)));
  WaitFor(Spy, 2);
  EXPECT_FALSE(Watcher.Locked());
  ASSERT_TRUE(Session.Send(ActiveChanged("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", true)));
  WaitFor(Spy, 3);
  // The same lock announced again (both names at once) is delivered once.
  ASSERT_TRUE(Session.Send(ActiveChanged("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true)));
  ASSERT_TRUE(Session.Send(ActiveChanged("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", false)));
  WaitFor(Spy, 4);
  QTest::qWait(100);
  EXPECT_EQ(Codes(Spy), (QList<quint32>{7, 8, 7, 8}));

  // Another interface's signal of the same name is not a lock.
  ASSERT_TRUE(Session.Send(ActiveChanged("/org/freedesktop/ScreenSaver", "org.example.Other", true)));
  QTest::qWait(200);
  EXPECT_EQ(Spy.count(), 4);
}

TEST(SessionLock, LogindLockAndUnlockOfThisSession) {
  TPrivateBus System(QStringLiteral("system-b"));
  if (!System.Running()) GTEST_SKIP() << "dbus-daemon is not installed";
  TFakeLogind Logind(System.Client(QStringLiteral("logind-b")), true);
  TSessionLockWatcher Watcher(QDBusConnection(QStringLiteral("none")), System.Connection());
  QSignalSpy Spy(&Watcher, &TSessionLockWatcher::SessionChange);
  for (int i = 0; i < 100 && Watcher.LogindSession().isEmpty(); ++i) QTest::qWait(20);
  ASSERT_EQ(Watcher.LogindSession(), QStringLiteral("/org/freedesktop/login1/session/_31"));
  QTest::qWait(50);

  // Another session's lock is not ours.
  Logind.Emit(QStringLiteral("/org/freedesktop/login1/session/_32"), QStringLiteral("Lock"));
  Logind.Emit(QStringLiteral("/org/freedesktop/login1/session/_31"), QStringLiteral("Lock"));
  WaitFor(Spy, 1);
  Logind.Emit(QStringLiteral("/org/freedesktop/login1/session/_31"), QStringLiteral("Unlock"));
  WaitFor(Spy, 2);
  QTest::qWait(100);
  EXPECT_EQ(Codes(Spy), (QList<quint32>{7, 8}));
}

TEST(SessionLock, SessionFromTheEnvironmentWhenThePidHasNone) {
  TPrivateBus System(QStringLiteral("system-c"));
  if (!System.Running()) GTEST_SKIP() << "dbus-daemon is not installed";
  TFakeLogind Logind(System.Client(QStringLiteral("logind-c")), false);
  qputenv("XDG_SESSION_ID", "9");
  TSessionLockWatcher Watcher(QDBusConnection(QStringLiteral("none")), System.Connection());
  for (int i = 0; i < 100 && Watcher.LogindSession().isEmpty(); ++i) QTest::qWait(20);
  qunsetenv("XDG_SESSION_ID");
  EXPECT_EQ(Logind.Asked, (QStringList{QStringLiteral("pid"), QStringLiteral("id 9")}));
  ASSERT_EQ(Watcher.LogindSession(), QStringLiteral("/org/freedesktop/login1/session/_39"));
  QSignalSpy Spy(&Watcher, &TSessionLockWatcher::SessionChange);
  QTest::qWait(50);
  Logind.Emit(Watcher.LogindSession(), QStringLiteral("Lock"));
  WaitFor(Spy, 1);
  EXPECT_EQ(Codes(Spy), (QList<quint32>{7}));
}

TEST(SessionLock, NoBusMeansNoNotificationsAndNoError) {
  // A bus address that leads nowhere, and a system bus without logind.
  const QDBusConnection Nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/sonavi-bus"), QStringLiteral("nowhere"));
  ASSERT_FALSE(Nowhere.isConnected());
  TPrivateBus Empty(QStringLiteral("system-d"));
  TSessionLockWatcher Watcher(Nowhere, Empty.Running() ? Empty.Connection() : Nowhere);
  QSignalSpy Spy(&Watcher, &TSessionLockWatcher::SessionChange);
  QTest::qWait(200);
  EXPECT_EQ(Spy.count(), 0);
  EXPECT_FALSE(Watcher.Locked());
  EXPECT_TRUE(Watcher.LogindSession().isEmpty());
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// The program's own constructor on a machine without any bus: nothing is
// delivered and Qt has nothing to warn about.
QStringList Warnings;
void CollectWarnings(QtMsgType Type, const QMessageLogContext&, const QString& Text) {
  if (Type != QtDebugMsg && Type != QtInfoMsg) Warnings << Text;
}

TEST(SessionLock, DefaultBusesMissing) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonavi-session");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sonavi-system");
  Warnings.clear();
  const QtMessageHandler Old = qInstallMessageHandler(CollectWarnings);
  {
    TSessionLockWatcher Watcher;
    QSignalSpy Spy(&Watcher, &TSessionLockWatcher::SessionChange);
    QTest::qWait(100);
    EXPECT_EQ(Spy.count(), 0);
  }
  qInstallMessageHandler(Old);
  EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join(QStringLiteral("\n")).toStdString();
}

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_session_lock.moc"
