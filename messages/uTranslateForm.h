// Translates a window's texts through the installed translation
// (DialogHooks.h): every window calls it once its controls exist.
#pragma once

class QWidget;

// Does nothing unless a translation is active. The window's title (except
// the main window's, "fMain", which keeps the program's name), then every
// object the window holds, in creation order: tool tips, labels, buttons and
// check boxes, group box titles, combo box and list items (the selection is
// kept), tree and table headers, menu items and submenus, and the titles
// of windows nested in it.
void TranslateForm(QWidget* Form);
