// The background of the kit's own dialogs (options, About, input): a
// vertical gradient from the global window colour, with a faint texture when
// the window texture option is on.
#pragma once

class QWidget;

void PaintWindowBackground(QWidget* Widget);
