#include "shell/uStartup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/uMain.h"

bool ShowMainForm = true;

namespace {

// Each step below is the place where its service is called. A step whose
// service does not exist in this build has an empty body.

bool CheckSingleInstance() { return true; }
void OpenLog() {}
void CreateSettings() {}
void RegisterCommonOptions() {}
void CreateDictionary() {}
void ShowSplashIfWanted() {}
void RunQuietUpdateCheckIfDue() {}

void RegisterStandardParams() {}
void ReadCommandLine() {}
void AddCommonMenu(TfMain& main) {
  // The File menu's Exit ends the program even while audio runs.
  QAction* exit = main.File1->addAction(QObject::tr("E&xit"));
  QObject::connect(exit, &QAction::triggered, &main, [&main] {
    ExitRequested = true;
    main.close();
    ExitRequested = false;
  });
}
void CreateStartMenuShortcutOnFirstRun() {}
void RecordShortcutState() {}
void TranslateMainForm(TfMain&) {}
void ShowGlobalOptionsOnFirstRun() {}
void FadeSplash() {}

void UnregisterCommonOptions() {}
void ShutdownSoundEvents() {}
void FreeDictionary() {}
void FreeSettings() {}
void CloseLog() {}

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here; the loop does the rest.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

bool ShellStartupBefore(int, char**) {
  if (!CheckSingleInstance()) return false;
  OpenLog();
  CreateSettings();
  RegisterCommonOptions();
  CreateDictionary();
  ShowSplashIfWanted();
  RunQuietUpdateCheckIfDue();
  return true;
}

void ShellStartupAfter(TfMain& main) {
  RegisterStandardParams();
  ReadCommandLine();
  AddCommonMenu(main);
  CreateStartMenuShortcutOnFirstRun();
  RecordShortcutState();
  TranslateMainForm(main);
  ShowGlobalOptionsOnFirstRun();
  FadeSplash();
}

void ShellShutdownBefore() {
  UnregisterCommonOptions();
  ShutdownSoundEvents();
}

void ShellShutdownAfter() {
  FreeDictionary();
  FreeSettings();
  CloseLog();
}

void InstallTerminationHandler() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
    ExitRequested = true;
    QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}
