// Opens a file, folder or address with the desktop's associated program.
#pragma once

#include <string>

// Logs "ShellExecute <target> <parameters>" and returns at once: a
// background thread expands %VAR% references in the target and hands it to
// the desktop's opener (QDesktopServices), or starts it with the parameters
// when it is a program. A failure is asked about on the user-interface
// thread with Retry and Ignore; Retry tries again.
void ShellOpen(const std::string& Target, const std::string& Parameters = {});

// Waits until no open request is under way (tests, shut-down).
void WaitForShellOpen();
