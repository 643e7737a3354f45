// Entry point: start-up, main window, message loop, shut-down, in that order.
#include <QApplication>
#include <QSystemTrayIcon>
#include <memory>

#include "audio/uMain.h"
#include "shell/uStartup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonavi"));
  QApplication::setApplicationDisplayName(QStringLiteral("Sonavi"));
  // The main window decides when the program ends: hiding it into the tray
  // must not end the loop.
  QApplication::setQuitOnLastWindowClosed(false);

  InstallTerminationHandler();
  if (!ShellStartupBefore(argc, argv)) return 1;

  auto fMain = std::make_unique<TfMain>();
  ShellStartupAfter(*fMain);
  if (ShowMainForm)
    fMain->show();
  else if (QSystemTrayIcon::isSystemTrayAvailable())
    fMain->ShowTrayIcon(true);
  else
    fMain->showMinimized();  // no tray to come back from

  // A signal that came while start-up showed a dialog has ended that
  // dialog's loop; the program then ends without entering its own.
  const int rc = Terminating ? 0 : QApplication::exec();

  // However the loop ended (window closed, Exit, SIGTERM): the stream stops
  // and the recording is closed before the window goes, and the window's
  // settings are taken as they are now.
  fMain->ShutdownAudio();
  fMain->RWOptions(true);

  ShellShutdownBefore();
  fMain.reset();
  ShellShutdownAfter();
  return rc;
}
