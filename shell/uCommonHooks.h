// The services the common menu and the global options call but do not own:
// the "Language" submenu, the update check and automatic
// start. Each is a function its owner installs at start-up; until then the
// menu item is still there and does nothing, and automatic start counts as
// not registered.
#pragma once

#include <functional>

class QMenu;

// Appends the "Language" submenu to the Options menu.
std::function<void(QMenu* Options)>& LanguageMenuHook();
// The update check; called on the user-interface thread with Quiet false for
// "Check For Update..."; it keeps the window responsive while it waits.
std::function<void(bool Quiet)>& UpdateCheckHook();
// Automatic start at log-in: Action 0 is it registered, 1 register (the
// program started with "-Minimized"), 2 remove. True on success (for 0:
// when registered).
std::function<bool(int Action)>& AutoStartHook();

// What the menu calls: the hooks when installed.
void AddLanguageMenu(QMenu* Options);
