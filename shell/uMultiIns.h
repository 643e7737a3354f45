// The program's single instance: a second start hands its command line to
// the running program and ends with exit code 1.
#pragma once

#include <string>

class TfMain;

// First of the start-up. True when this process is the first instance (or,
// when the guard cannot be set up, runs on without it); false when another
// instance runs: the command line has been handed to it (or could not be,
// which is written to standard error), and this process must end.
bool InitInstance(const std::string& CommandLine);

// Once the main window and the standard parameters exist: every command line
// handed over brings the window forward and is executed by ReadCommandLine,
// from the event loop, until the loop ends. A guard that could not be set up
// is reported now, when the report can be seen.
void AcceptForwardedCommandLines(TfMain& Main);
// What a handed-over command line does: the window (if any) comes forward,
// then the line is executed.
void ExecuteHandedOverLine(TfMain* Main, const std::string& Line);
