// The program's start-up and shut-down around the main window.
#pragma once

class TfMain;

// False when the "Minimized" parameter asks to start hidden in the tray.
extern bool ShowMainForm;

// Everything the shell prepares before the main window exists. Returns false
// when this process must end at once (another instance took over).
bool ShellStartupBefore(int argc, char** argv);

// Everything that needs the main window: command line, menus, translation,
// first-run steps.
void ShellStartupAfter(TfMain& main);

// Steps before the main window is freed.
void ShellShutdownBefore();
// Steps after the main window is gone: dictionary, settings, log.
void ShellShutdownAfter();

// SIGTERM and SIGINT end the message loop the normal way, so shut-down runs.
void InstallTerminationHandler();
// A termination signal arrived: the message loop must not start (any more).
extern bool Terminating;
