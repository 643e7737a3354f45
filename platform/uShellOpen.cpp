#include "platform/uShellOpen.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <cerrno>

#include "core/uFiles.h"
#include "core/uLog.h"
#include "messages/uMsg.h"

namespace {

// Threads of this kind run in a pool of their own, so waiting for them
// waits for nothing else.
QThreadPool& OpenPool() {
  static QThreadPool Pool;
  return Pool;
}

// Runs on the background thread. 0 on success, otherwise an errno value
// for the question.
int OpenOnce(const std::string& Target, const std::string& Parameters) {
  const QString Expanded = QString::fromStdString(ExpandVariables(Target));
  const QFileInfo Info(Expanded);
  if (!Parameters.empty() && Info.isFile() && Info.isExecutable()) {
    // A program with parameters is started directly, detached.
    return QProcess::startDetached(Expanded, QProcess::splitCommand(QString::fromStdString(Parameters)),
                                   Info.absolutePath())
               ? 0
               : ENOEXEC;
  }
  // A local path is opened as a file URL so that blanks and '#' stay part of
  // the name; anything with a scheme is handed over as it is.
  const bool Local = Expanded.startsWith(u'/');
  if (Local && !Info.exists()) return ENOENT;
  const QUrl Url = Local ? QUrl::fromLocalFile(Expanded) : QUrl(Expanded);
  // The opener (xdg-open, a portal) runs detached: this thread never waits
  // for the program it starts. Platforms without a desktop (offscreen,
  // eglfs) have no opener of their own; xdg-open still serves there.
  if (QDesktopServices::openUrl(Url)) return 0;
  const QString XdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!XdgOpen.isEmpty() && QProcess::startDetached(XdgOpen, {QString::fromUtf8(Url.toEncoded())})) return 0;
  return ENOPKG;
}

void Start(const std::string& Target, const std::string& Parameters) {
  OpenPool().start([Target, Parameters] {
    const int Error = OpenOnce(Target, Parameters);
    if (Error == 0) return;
    // The question belongs to the user-interface thread.
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) return;
    QMetaObject::invokeMethod(
        App,
        [Target, Parameters, Error] {
          if (AskFileErrorRetry(Target, static_cast<std::uint32_t>(Error))) Start(Target, Parameters);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

void ShellOpen(const std::string& Target, const std::string& Parameters) {
  LogAdd("ShellExecute " + Target + " " + Parameters, mlDebug);
  Start(Target, Parameters);
}

void WaitForShellOpen() { OpenPool().waitForDone(); }
