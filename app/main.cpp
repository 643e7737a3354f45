// Entry point: start-up, main window, message loop, shut-down, in that order.
#include <QApplication>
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

  if (!ShellStartupBefore(argc, argv)) return 1;
  InstallTerminationHandler();

  auto fMain = std::make_unique<TfMain>();
  ShellStartupAfter(*fMain);
  if (ShowMainForm)
    fMain->show();
  else
    fMain->ShowTrayIcon(true);

  const int rc = QApplication::exec();

  ShellShutdownBefore();
  fMain.reset();
  ShellShutdownAfter();
  return rc;
}
