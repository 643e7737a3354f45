#include "platform/uShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

#include "messages/uMsg.h"

void ShellOpen(const std::string& Target) {
  const QString target = QString::fromStdString(Target);
  // A local path is opened as a file URL so that blanks and '#' stay part of
  // the name; anything with a scheme is handed over as it is.
  const QUrl url = target.startsWith('/') ? QUrl::fromLocalFile(target) : QUrl(target);
  // The desktop's opener (xdg-open, a portal) is started detached, so the UI
  // thread never waits for it.
  while (!QDesktopServices::openUrl(url)) {
    if (!AskRetry("Cannot open " + Target)) break;
  }
}
