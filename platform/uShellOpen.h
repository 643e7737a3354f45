// Opens a file, folder or address with the desktop's associated program.
#pragma once

#include <string>

// Returns at once: the opener runs detached. A failure to start it is asked
// about with Retry and Ignore.
void ShellOpen(const std::string& Target);
