// The dictionary on the Qt side: the translation of the dialogs and of the
// windows' tr() texts, the "Language" submenu, and the main window's
// translation at start-up.
#pragma once

#include <string>

class QMenu;
class QWidget;

// After CreateDictionary: the message dialogs, the kit's windows, the
// duration units and every tr() text of the program's own classes are
// translated through the dictionary; Qt's own dialogs get Qt's translation
// for the language when it is installed; the common menu gets the
// "Language" submenu.
void InstallTranslation();
// Before FreeDictionary: everything back to English.
void UninstallTranslation();

// Builds "Language" under Parent (only when a phrase table is listed):
// English and every listed language as radio items, the system's language
// marked " (Default)", the current one checked. Choosing an item makes that
// language current; it shows fully at the next start.
void AddLanguageMenuTo(QMenu* Parent);

// The dictionary's translation of a text, never translating a text twice:
// a text that is itself a translation made in this run comes back as it is
// (a window's tr() texts are translated when they are set, and the window
// is translated once more as a whole when it is complete).
std::string TranslateOnce(const std::string& Text);
