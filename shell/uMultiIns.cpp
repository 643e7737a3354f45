#include "shell/uMultiIns.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>

#include "audio/uMain.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "core/uProjectInfo.h"
#include "messages/uMsg.h"
#include "platform/uSingleInstance.h"

namespace {

// A child of the application object: it goes, releasing the lock, when the
// application object does, after the whole shut-down.
QPointer<TInstanceGuard> Guard;
std::string GuardError;

}  // namespace

bool InitInstance(const std::string& CommandLine) {
  auto* G = new TInstanceGuard(InstanceFolder(GetProjectInfo(piInternalName)), InstanceName(ExePath), qApp);
  switch (G->Start(CommandLine)) {
    case TInstanceGuard::irSecond:
      return false;
    case TInstanceGuard::irNotHandedOver:
      std::fprintf(stderr, "%s: another instance runs, but it did not take the command line: %s\n",
                   GetProjectInfo(piProductName).c_str(), G->Error().c_str());
      return false;
    case TInstanceGuard::irUnguarded:
      GuardError = G->Error();
      return true;
    case TInstanceGuard::irFirst:
      break;
  }
  GuardError = G->Error();
  Guard = G;
  G->OnRefused = [](const std::string& Text) { LogAdd(Text, mlWarning); };
  // A start after the loop has ended waits for this process to end and
  // then runs by itself, instead of handing its line to a program that ends.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, G, &TInstanceGuard::StopListening);
  return true;
}

void AcceptForwardedCommandLines(TfMain& Main) {
  if (!GuardError.empty()) {
    ReportError("A second start of the program cannot be detected: %1", {GuardError});
    GuardError.clear();
  }
  if (!Guard) return;
  Guard->SetReceiver([Window = QPointer<TfMain>(&Main)](const std::string& Line) {
    ExecuteHandedOverLine(Window.data(), Line);
  });
}

void ExecuteHandedOverLine(TfMain* Main, const std::string& Line) {
  if (Main) Main->BringForward();
  if (!Line.empty()) ReadCommandLine(Line);
}
