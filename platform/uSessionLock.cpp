/*
 * Turns the lock announcements of two D-Bus buses into one stream of session-change codes. The
 * constructor subscribes to the screensaver signals at once and asks logind in the background
 * which session this process belongs to; the answer leads to subscriptions for that session's Lock
 * and Unlock. Both sources end in Deliver, where FLocked filters out repeats. Replies and signals
 * arrive through the Qt event loop.
 */
#include "platform/uSessionLock.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Login1Session = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

TSessionLockWatcher::TSessionLockWatcher(QObject* Parent)
    : TSessionLockWatcher(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), Parent) {}

TSessionLockWatcher::TSessionLockWatcher(const QDBusConnection& SessionBus, const QDBusConnection& SystemBus,
                                         QObject* Parent)
    : QObject(Parent), FSessionBus(SessionBus), FSystemBus(SystemBus) {
  Watch();
}

TSessionLockWatcher::~TSessionLockWatcher() = default;

void TSessionLockWatcher::Watch() {
  if (FSessionBus.isConnected()) {
    // Any sender and any path: desktops publish the screensaver under
    // several object paths (/ScreenSaver, /org/freedesktop/ScreenSaver).
    for (const QString& Interface : {QStringLiteral("org.freedesktop.ScreenSaver"),
                                     QStringLiteral("org.gnome.ScreenSaver")})
      FSessionBus.connect(QString(), QString(), Interface, QStringLiteral("ActiveChanged"), this,
                          SLOT(ScreenSaverActiveChanged(bool)));
  }
  if (FSystemBus.isConnected()) {
    // Asked without waiting, so a slow or missing logind never holds up
    // the start.
    QDBusMessage Call =
        QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager, QStringLiteral("GetSessionByPID"));
    // logind declares this argument as an unsigned 32-bit integer; a plain int would be sent as
    // another D-Bus type and not match the method.
    Call << static_cast<quint32>(::getpid());
    auto* Watcher = new QDBusPendingCallWatcher(FSystemBus.asyncCall(Call), this);
    connect(Watcher, &QDBusPendingCallWatcher::finished, this, &TSessionLockWatcher::SessionFound);
  }
}

// An error reply to this second question also comes back to SessionFound. FTriedId, set before
// anything else, keeps that from asking again without end.
void TSessionLockWatcher::AskSessionById() {
  // A process started outside the session's scope (e.g. by the user's
  // service manager) has no session by PID; the environment names it.
  FTriedId = true;
  const QByteArray Id = qgetenv("XDG_SESSION_ID");
  if (Id.isEmpty()) return;
  QDBusMessage Call =
      QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager, QStringLiteral("GetSession"));
  Call << QString::fromUtf8(Id);
  auto* Watcher = new QDBusPendingCallWatcher(FSystemBus.asyncCall(Call), this);
  connect(Watcher, &QDBusPendingCallWatcher::finished, this, &TSessionLockWatcher::SessionFound);
}

void TSessionLockWatcher::SessionFound(QDBusPendingCallWatcher* Call) {
  Call->deleteLater();
  const QDBusPendingReply<QDBusObjectPath> Reply = *Call;
  if (Reply.isError()) {
    if (!FTriedId) AskSessionById();
    return;
  }
  // The first path found stays, so the Lock and Unlock slots are connected only once.
  if (!FSessionPath.isEmpty()) return;
  FSessionPath = Reply.value().path();
  FSystemBus.connect(Login1Service, FSessionPath, Login1Session, QStringLiteral("Lock"), this, SLOT(LogindLock()));
  FSystemBus.connect(Login1Service, FSessionPath, Login1Session, QStringLiteral("Unlock"), this,
                     SLOT(LogindUnlock()));
}

void TSessionLockWatcher::ScreenSaverActiveChanged(bool Active) { Deliver(Active); }

void TSessionLockWatcher::LogindLock() { Deliver(true); }

void TSessionLockWatcher::LogindUnlock() { Deliver(false); }

// ActiveChanged(true) followed by logind's Lock emits a single 7, and an unlock while FLocked is
// still false emits nothing. FLocked changes before the signal goes out, so a slot that calls
// Locked() sees the new state.
void TSessionLockWatcher::Deliver(bool Lock) {
  if (Lock == FLocked) return;
  FLocked = Lock;
  emit SessionChange(Lock ? SessionLockCode : SessionUnlockCode);
}
