// Entry point: start-up, main window, message loop, shut-down, in that order.
#include <QApplication>
#include <QLayout>
#include <QSystemTrayIcon>
#include <memory>

#include "audio/uMain.h"
#include "messages/uMsg.h"
#include "shell/uStartup.h"

int main(int argc, char** argv) {
  // Help and version need no window, and so no display.
  if (const int rc = AnswerInformationRequest(argc, argv); rc >= 0) return rc;

  InstallTerminationHandler();
  QApplication app(argc, argv);
  // No display name: the platform would append it to every window title.
  QApplication::setApplicationName(QStringLiteral("Sonavi"));
  // The main window decides when the program ends: hiding it into the tray
  // must not end the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  ConnectTerminationHandler();

  if (!ShellStartupBefore(argc, argv)) return 1;

  // After a termination signal no further start-up step runs and nothing
  // new is started; what was opened is finished below.
  std::unique_ptr<TfMain> fMain;
  if (!TerminationRequested()) fMain = std::make_unique<TfMain>();
  if (fMain && !TerminationRequested()) ShellStartupAfter(*fMain);
  // "Exit" on the command line, or a signal: the loop is not entered.
  const bool ending = TerminationRequested() || ExitRequested;
  if (fMain && !ending) {
    if (ShowMainForm) {
      fMain->show();
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
      fMain->ShowTrayIcon(true);
    } else {
      // No tray to come back from: start minimised. The layout settles the
      // window's size first; a size that changes while it is shown makes
      // the platform drop the minimised state.
      if (QLayout* layout = fMain->layout()) layout->activate();
      fMain->showMinimized();
    }
  }
  const int rc = ending ? 0 : QApplication::exec();

  // However the loop ended (window closed, Exit, SIGTERM): the stream stops
  // and the recording is closed before the window goes, and the window's
  // settings are taken as they are now.
  if (fMain) {
    fMain->ShutdownAudio();
    fMain->RWOptions(true);
  }

  ShellShutdownBefore();
  fMain.reset();
  ShellShutdownAfter();
  return rc;
}
