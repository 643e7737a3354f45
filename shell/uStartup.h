// The program's start-up and shut-down around the main window.
#pragma once

class TfMain;

// False when the "Minimized" parameter asks to start hidden in the tray.
extern bool ShowMainForm;

// "--help" and "-h" print the parameter table, "--version" the product name
// and version, to standard output; nothing else starts, so no display is
// needed. Returns the exit code when one of them was given, otherwise -1.
int AnswerInformationRequest(int argc, const char* const* argv);

// Everything the shell prepares before the main window exists. Returns false
// when this process must end at once (another instance took over).
bool ShellStartupBefore(int argc, char** argv);

// Everything that needs the main window: command line, menus, translation,
// first-run steps.
void ShellStartupAfter(TfMain& main);

// The services the common menu and the global options call but do not own:
// the "Language" submenu, the update check and the autostart entry.
void InstallCommonMenuServices();

// Steps before the main window is freed.
void ShellShutdownBefore();
// Steps after the main window is gone: dictionary, settings, log.
void ShellShutdownAfter();

// SIGTERM and SIGINT end the program the normal way, so shut-down runs and
// the exit code is 0. Installed before the QApplication exists, so a signal
// that comes while it is made is kept.
void InstallTerminationHandler();
// Once the QApplication exists: a termination signal closes open dialogs as
// cancelled and ends every event loop; start-up runs no further step and no
// question waits for an answer (TerminationRequested of messages/uMsg.h).
void ConnectTerminationHandler();
