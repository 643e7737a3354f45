// Session lock notifications from D-Bus, delivered as the session-change
// codes 7 (lock) and 8 (unlock): the screensaver's ActiveChanged signal
// (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver) on the session bus,
// and logind's Lock/Unlock of this process's session on the system bus.
// Without a bus or service nothing is delivered and nothing is reported.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

class TSessionLockWatcher : public QObject {
  Q_OBJECT
 public:
  enum : quint32 { SessionLockCode = 7, SessionUnlockCode = 8 };

  // Watches the user's session bus and the system bus.
  explicit TSessionLockWatcher(QObject* Parent = nullptr);
  // Watches the given connections (a disconnected one is simply not used).
  TSessionLockWatcher(const QDBusConnection& SessionBus, const QDBusConnection& SystemBus,
                      QObject* Parent = nullptr);
  ~TSessionLockWatcher() override;

  // The state last delivered; a session locked before the start counts as
  // unlocked until its next lock.
  bool Locked() const { return FLocked; }
  // logind's object path of this session once found, else empty.
  QString LogindSession() const { return FSessionPath; }

 signals:
  // 7 when the session becomes locked, 8 when it becomes unlocked. Both the
  // screensaver and logind may announce one lock; it is delivered once.
  void SessionChange(quint32 Code);

 private slots:
  void ScreenSaverActiveChanged(bool Active);
  void LogindLock();
  void LogindUnlock();
  void SessionFound(QDBusPendingCallWatcher* Call);

 private:
  void Watch();
  void AskSessionById();
  void Deliver(bool Lock);

  QDBusConnection FSessionBus;
  QDBusConnection FSystemBus;
  QString FSessionPath;
  bool FLocked = false;
  bool FTriedId = false;
};
