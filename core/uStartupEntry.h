// Automatic start at logon: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<internal name>.desktop that starts the
// executable with "-Minimized", so the program comes up in the tray.
#pragma once

#include <string>

enum TStartupAction : int { stQuery = 0, stRegister = 1, stRemove = 2 };

// Query: whether the entry exists (and is not switched off by the desktop's
// session settings, Hidden=true or X-GNOME-Autostart-enabled=false).
// Register: writes the entry (creating the autostart folder), with
// Parameters or "-Minimized" when they are empty; true when written.
// Remove: deletes an existing entry; false when there was none.
bool ManageStartup(int Action, const std::string& Parameters = {});
bool RegisterStartup(const std::string& Parameters = {});
bool UnregisterStartup();
bool IsRegisteredStartup();

// The entry's path and text.
std::string StartupEntryPath();
std::string StartupEntryText(const std::string& Executable, const std::string& Parameters);
