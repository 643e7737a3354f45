// Launchers of the program on the desktop: the counterparts of the
// Start-menu, desktop and quick-launch shortcuts, as .desktop files.
//   kind 0: $XDG_DATA_HOME/applications/<product>/<product>.desktop (the
//           menu's own folder for the program)
//   kind 1: <desktop folder>/<product>.desktop (the folder the user's
//           user-dirs.dirs names, else ~/Desktop), executable and marked
//           trusted, as file managers ask for launchers on the desktop
//   kind 2: quick launch has no counterpart: nothing exists, nothing is made
#pragma once

#include <string>

enum TShortcutKind { skStartMenu, skDesktop, skQuickLaunch };
enum TShortcutAction { saQuery, saCreate, saDelete };

// Action 0: does the launcher exist; 1: create it (its folder first; nothing
// is written when the folder cannot be made); 2: delete it (and for kind 0
// its folder, when empty). True on success.
bool ManageShortcut(int Kind, int Action);

// The launcher's file name ("" for quick launch).
std::string ShortcutPath(int Kind);
// The launcher's text: name, description, the executable, its folder and
// the program's icon.
std::string LauncherText();
// Exec= quoting of one argument, for the value as it is written in the file.
std::string DesktopExecArgument(const std::string& Argument);
// The Icon= value: the theme name when the icon is installed in the hicolor
// theme beside the program's data, else the picture file in GraphicsFolder.
std::string LauncherIcon();
