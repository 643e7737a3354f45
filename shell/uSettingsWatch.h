// The settings file changed by another program while Sonavi runs: noticed
// when the program becomes the active application, and reloaded into every
// registered component (the main window registers its own settings).
#pragma once

// The file change watch runs its pass at every activation of the program.
void InstallSettingsWatch();
