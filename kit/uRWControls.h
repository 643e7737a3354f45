// Settings <-> widget operations: the read-or-write members of the settings
// file for combo boxes, check boxes, checkable menu items and window
// placement. Save false loads the widget from the file (its current state is
// the default), Save true stores it. Keys come from the widgets' object names.
#pragma once

#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QWidget;
class TDIniFile;

// Key: ControlKeyName of the object name ("ComboBoxDelay" -> "Delay"). A
// non-editable combo box stores its item index, an editable one its text.
// Its signals are blocked meanwhile, so loading fires no change handler. A
// stored index outside the list reads as the current index (the key's
// default) and is reported with the out-of-range message of a typed number.
void RWComboBox(TDIniFile& Ini, const std::string& Section, bool Save, QComboBox* Combo);
// Key: ControlKeyName of the object name; the checked state.
void RWCheckBox(TDIniFile& Ini, const std::string& Section, bool Save, QCheckBox* Check);
// Key: the object name without trailing digits ("Stereo1" -> "Stereo"); the checked state.
void RWMenuItem(TDIniFile& Ini, const std::string& Section, bool Save, QAction* Item);
// The window's placement in the section named like the window ("fMain"):
// WindowState (wsNormal, wsMinimized, wsMaximized; only for resizable
// windows, a minimised one is stored as wsNormal), Width and Height (only for
// resizable windows: the outer size, frame included), Left and Top (the
// frame's position). A maximised window stores only its state, so the stored
// bounds stay those of its last normal state. Loading without stored values
// centres the window over the main window or in the work area of its screen,
// at the size its layout gives it; a stored position from which the title
// bar could not be reached (a monitor that is gone) is moved into the nearest
// work area.
void RWFormPos(TDIniFile& Ini, bool Save, QWidget* Form);
