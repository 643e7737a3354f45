#include "shell/uStartup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/uMain.h"
#include "core/RunStatistics.h"
#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "expr/uInputFormat.h"
#include "kit/uDButton.h"
#include "messages/DialogHooks.h"
#include "messages/uMsg.h"
#include "messages/uMsgDlg.h"
#include "platform/uPlaySound.h"
#include "wave/uSounds.h"

bool ShowMainForm = true;
bool Terminating = false;

namespace {

// Each step below is the place where its service is called. A step whose
// service does not exist in this build has an empty body.

bool CheckSingleInstance() { return true; }

// The command line of this process, kept for the parameter step.
std::string ProcessCommandLine;

// The settings are saved every SaveInterval ms from the event loop.
QTimer* SettingsTimer = nullptr;
void StartSettingsTimer() {
  if (!AppIni) return;
  SettingsTimer = new QTimer(qApp);
  SettingsTimer->setInterval(static_cast<int>(AppIni->SaveInterval));
  QObject::connect(SettingsTimer, &QTimer::timeout, qApp, [] {
    if (AppIni) AppIni->PeriodicSave();
    SaveRunStatistics();
  });
  SettingsTimer->start();
}
void StopSettingsTimer() {
  delete SettingsTimer;
  SettingsTimer = nullptr;
}

// The run statistics keep their own file, so the settings file stays
// untouched while no setting changes.
void RegisterCommonOptions() { OpenRunStatistics(); }
void CreateDictionary() {}
// The sound player, the buttons' sound events (off until the user enables
// them) and the messages' desktop sounds.
void StartSoundEvents() {
  InstallSoundSystem();
  RegisterSounds({"BDown", "BUp"}, false);
  ButtonSoundHook() = [](const std::string& Event, int X, int Width) { PlaySoundEvent(Event, X, Width); };
  SetDialogSoundPlayer([](const std::string& Event) { PlayWindowsSound(Event); });
  StopSound();
}
void ShowSplashIfWanted() {}
void RunQuietUpdateCheckIfDue() {}

void RegisterStandardParams(TfMain& main) {
  RegisterParam("Help", "Displays this help dialog", [](const std::string&) { ShowParams(); });
  RegisterParam("Minimized", "Minimizes application", [&main](const std::string&) {
    if (HideOnStart) ShowMainForm = false;
    else main.showMinimized();
  });
  RegisterParam("Exit", "Exits program", [](const std::string&) {
    // Ends the program once the loop runs, after every parameter was processed.
    QMetaObject::invokeMethod(
        qApp,
        [] {
          ExitRequested = true;
          QApplication::quit();
        },
        Qt::QueuedConnection);
  });
}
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

void UnregisterCommonOptions() { CloseRunStatistics(); }
void ShutdownSoundEvents() {
  ButtonSoundHook() = nullptr;
  SetDialogSoundPlayer(nullptr);
  FreeSounds();
  UninstallSoundSystem();
}
void FreeDictionary() {}

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here; the loop does the rest.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

bool ShellStartupBefore(int argc, char** argv) {
  // The folders come before anything else; the main window's unit starts
  // hidden in the tray for "Minimized".
  InitFolders();
  HideOnStart = true;
  ProcessCommandLine = CommandLineFromArgs(argc, argv);
  SetDateErrorReporter([](const std::string& Text, const std::string& Param) { ReportError(Text, {Param}); });
  if (!CheckSingleInstance()) return false;
  OpenLog();
  // From here on every report and question is shown in the message dialog.
  InstallMessageDialog();
  CreateSettings();
  StartSettingsTimer();
  RegisterCommonOptions();
  StartSoundEvents();
  CreateDictionary();
  ShowSplashIfWanted();
  RunQuietUpdateCheckIfDue();
  return true;
}

void ShellStartupAfter(TfMain& main) {
  // Dialogs are centred on the main window, and "Close Program" closes it.
  SetDialogMainWindow(&main);
  RegisterStandardParams(main);
  ReadCommandLine(ProcessCommandLine);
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
  SetDialogMainWindow(nullptr);
  FreeDictionary();
  StopSettingsTimer();
  FreeSettings();
  // Questions while the settings are saved can still be asked; after this,
  // messages only go to the log and standard error.
  UninstallMessageDialog();
  CloseLog();
  ReleaseFolders();
}

void InstallTerminationHandler() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
    ExitRequested = true;
    Terminating = true;
    // Also ends the loop of a dialog that is open during start-up.
    QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}
