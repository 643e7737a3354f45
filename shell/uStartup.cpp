#include "shell/uStartup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/uMain.h"
#include "core/RunStatistics.h"
#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "core/uStartupEntry.h"
#include "core/uProjectInfo.h"
#include "expr/uInputFormat.h"
#include "kit/uDButton.h"
#include "kit/uSplash.h"
#include "messages/DialogHooks.h"
#include "messages/uMsg.h"
#include "messages/uMsgDlg.h"
#include "messages/uTranslateForm.h"
#include "platform/uPlaySound.h"
#include "shell/uCommon.h"
#include "shell/uCommonHooks.h"
#include "shell/uDictionary.h"
#include "shell/uLanguage.h"
#include "shell/uShortcuts.h"
#include "shell/uMultiIns.h"
#include "shell/uSettingsWatch.h"
#include "shell/uWebUpdate.h"
#include "wave/uSounds.h"

bool ShowMainForm = true;

namespace {

// Each step below is the place where its service is called. A step whose
// service does not exist in this build has an empty body.

bool CheckSingleInstance(const std::string& CommandLine) { return InitInstance(CommandLine); }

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
void RegisterCommonOptions() {
  OpenRunStatistics();
  RegisterCommonOptionsRW();
}
// The dictionary comes right after the settings, which hold its language,
// and before the first window, whose texts it translates.
void StartTranslation() {
  CreateDictionary();
  InstallTranslation();
}
// The sound player, the buttons' sound events (off until the user enables
// them) and the messages' desktop sounds.
void StartSoundEvents() {
  InstallSoundSystem();
  RegisterSounds({"BDown", "BUp"}, false);
  ButtonSoundHook() = [](const std::string& Event, int X, int Width) { PlaySoundEvent(Event, X, Width); };
  SetDialogSoundPlayer([](const std::string& Event) { PlayWindowsSound(Event); });
  StopSound();
}
void ShowSplashIfWanted() {
  // A plain, case-sensitive test of the command line, as for every start.
  if (GlobalOption(goShowSplashScreenWhenApplicationStarts) &&
      ProcessCommandLine.find("-Minimized") == std::string::npos)
    ShowSplash();
}
void RunQuietUpdateCheckIfDue() { ScheduleQuietUpdateCheck(); }

const char* const HelpDescription = "Displays this help dialog";
const char* const MinimizedDescription = "Minimizes application";
const char* const ExitDescription = "Exits program";
// As the main window registers "Record"; a test compares "--help" with the
// table "-Help" shows.
const char* const RecordDescription = "Start recording to file";

void RegisterStandardParams(TfMain& main) {
  RegisterParam("Help", HelpDescription, [](const std::string&) { ShowParams(); });
  RegisterParam("Minimized", MinimizedDescription, [&main](const std::string&) {
    if (HideOnStart) ShowMainForm = false;
    else main.showMinimized();
  });
  RegisterParam("Exit", ExitDescription, [](const std::string&) {
    // Ends the program once the loop runs, after every parameter was
    // processed; during start-up the loop is then not entered at all.
    ExitRequested = true;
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
  // The common menu finds the menus by name, and every item's picture by its
  // name.
  const std::pair<QObject*, const char*> names[] = {
      {main.File1, "File1"}, {main.Options1, "Options1"}, {main.View1, "View1"}, {main.Help1, "Help1"},
      {main.BrowseOutputFolder1, "BrowseOutputFolder1"}, {main.OutputDirectory1, "OutputDirectory1"},
      {main.WriteThreshold1, "WriteThreshold1"}, {main.CalibrateThreshold1, "CalibrateThreshold1"}};
  for (const auto& [object, name] : names)
    if (object && object->objectName().isEmpty()) object->setObjectName(QString::fromLatin1(name));
  InstallCommonMenuServices();
  AddCommonMenuToWindow(&main);
  SetCheckForUpdateItem(CommonMenu.CheckForUpdate1);
}
void CreateStartMenuShortcutOnFirstRun() {
  if (!UserDataFolderExisted) ManageShortcut(skStartMenu, saCreate);
}
void RecordShortcutState() { RecordSystemOptions(); }
void TranslateMainForm(TfMain& main) { TranslateForm(&main); }
void ShowGlobalOptionsOnFirstRun() {
  if (UserDataFolderExisted) return;
  // From the event loop, over the shown main window; not when the program is
  // to end at once ("-Exit" was queued before, or a termination signal came).
  QTimer::singleShot(0, qApp, [] {
    if (!ExitRequested && !TerminationRequested()) ShowGlobalOptions();
  });
}
void FadeSplash() { RequestSplashFade(); }

void UnregisterCommonOptions() {
  UnregisterCommonOptionsRW();
  CloseRunStatistics();
  CloseSplash();
}
void ShutdownSoundEvents() {
  ButtonSoundHook() = nullptr;
  SetDialogSoundPlayer(nullptr);
  FreeSounds();
  UninstallSoundSystem();
}
void StopTranslation() {
  UninstallTranslation();
  FreeDictionary();
}

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  // Only async-signal-safe work here; the loop does the rest.
  const int savedErrno = errno;
  SetTerminationRequested();
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
  errno = savedErrno;
}

// The user-interface side of a termination signal.
void EndOnSignal() {
  ExitRequested = true;
  // Open menus and dialogs close as cancelled; what waits for them goes on
  // without an answer and finds that the program ends.
  for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  // Every running event loop ends, the program's own one too, whether or not
  // it runs yet (quit() would only end a running one).
  QCoreApplication::exit(0);
}

// Runs the steps in order until a termination signal stops start-up.
void RunSteps(std::initializer_list<std::function<void()>> steps) {
  for (const auto& step : steps) {
    if (TerminationRequested()) return;
    step();
  }
}

}  // namespace

int AnswerInformationRequest(int argc, const char* const* argv) {
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    help = help || arg == "--help" || arg == "-h";
    version = version || arg == "--version";
  }
  if (!help && !version) return -1;
  std::string text = GetProjectInfo(piProductName) + " " + GetProjectInfo(piProductVersion) + "\n";
  if (help) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "sonavi";
    program = program.substr(program.find_last_of('/') + 1);
    // The parameters in the order start-up registers them.
    ClearParams();
    const TParamHandler none = [](const std::string&) {};
    RegisterParam("Log", LogParamDescription(), none);
    RegisterParam("Record", RecordDescription, none);
    RegisterParam("Help", HelpDescription, none);
    RegisterParam("Minimized", MinimizedDescription, none);
    RegisterParam("Exit", ExitDescription, none);
    text = "Usage: " + program + " [-Parameter[=Value]]...\n\n" + ParamsConsoleText() +
           "\nNames match without regard to letter case and may begin with \"-\" or \"/\".\n"
           "--help or -h prints this help, --version the version.\n";
    ClearParams();
  }
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

void InstallCommonMenuServices() {
  LanguageMenuHook() = AddLanguageMenuTo;
  UpdateCheckHook() = [](bool Quiet) {
    if (Quiet)
      CheckForUpdate(false);
    else
      CheckForUpdateClick();
  };
  AutoStartHook() = [](int Action) { return ManageStartup(Action, "-Minimized"); };
}

bool ShellStartupBefore(int argc, char** argv) {
  // The message dialog comes first: what goes wrong while the folders and
  // the log are made is shown, and the log's Retry/Ignore question is asked.
  InstallMessageDialog();
  SetDateErrorReporter([](const std::string& Text, const std::string& Param) { ReportError(Text, {Param}); });
  // The folders come before anything else; the main window's unit starts
  // hidden in the tray for "Minimized".
  InitFolders();
  HideOnStart = true;
  ProcessCommandLine = CommandLineFromArgs(argc, argv);
  if (!TerminationRequested() && !CheckSingleInstance(ProcessCommandLine)) return false;
  // A termination signal stops start-up between any two steps; shut-down
  // then finishes what was opened.
  RunSteps({OpenLog, CreateSettings, StartSettingsTimer, InstallSettingsWatch, RegisterCommonOptions, StartSoundEvents, StartTranslation, ShowSplashIfWanted,
            RunQuietUpdateCheckIfDue});
  return true;
}

void ShellStartupAfter(TfMain& main) {
  RunSteps({
      [&main] {
        // Dialogs are centred on the main window, and "Close Program" closes it.
        SetDialogMainWindow(&main);
        RegisterStandardParams(main);
      },
      [] { ReadCommandLine(ProcessCommandLine); },
      [&main] { AddCommonMenu(main); },
      CreateStartMenuShortcutOnFirstRun,
      RecordShortcutState,
      [&main] { TranslateMainForm(main); },
      ShowGlobalOptionsOnFirstRun,
      FadeSplash,
      [&main] { AcceptForwardedCommandLines(main); },
  });
}

void ShellShutdownBefore() {
  UnregisterCommonOptions();
  ShutdownSoundEvents();
}

void ShellShutdownAfter() {
  SetDialogMainWindow(nullptr);
  StopTranslation();
  StopSettingsTimer();
  FreeSettings();
  // Questions while the settings are saved can still be asked; after this,
  // messages only go to the log and standard error.
  UninstallMessageDialog();
  CloseLog();
  ReleaseFolders();
}

void InstallTerminationHandler() {
  // Non-blocking: a burst of signals must not block the handler's write.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void ConnectTerminationHandler() {
  if (signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    EndOnSignal();
  });
  // A signal that came before the notifier existed is handled as soon as
  // an event loop runs; start-up sees it at once through the flag.
}
