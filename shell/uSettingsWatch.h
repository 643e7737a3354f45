// The settings file changed by another program while Sonavi runs: noticed
// when the program becomes the active application, and reloaded into every
// registered component, the main window included.
#pragma once

class TfMain;

// The file change watch runs its pass at every activation of the program.
void InstallSettingsWatch();
// The main window's settings take part in the settings object's callbacks:
// stored at every periodic save, read again and applied after a reload.
void RegisterMainWindowSettings(TfMain& Main);
