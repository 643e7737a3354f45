// Owner drawing of menus: every item measured and drawn by the program, with
// its 16 x 16 picture in a 22-pixel column, the caption, the shortcut and the
// submenu arrow, in the colours of the window background option.
#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>

class QMenu;
class QMenuBar;
class QStyle;

// A caption with its accelerator marks taken out: a single "&" dropped, "&&"
// kept as one "&".
QString StripAccelerators(const QString& Caption);

// The measured size of an item: the caption's width (plus 22 outside the
// menu bar, plus the shortcut's width and 8 when there is a shortcut, plus 8
// for a submenu) by 5 plus the height of "Wg"; separators are 6 high.
QSize MenuItemSize(const QFontMetrics& Metrics, const QString& Caption, const QString& Shortcut, bool Separator,
                   bool Submenu, bool InMenuBar);

// The painter's style (one for the program, owned by the application).
QStyle* MenuPainterStyle();
// Switches a menu bar or a menu (not its submenus) to owner drawing.
void OwnerDrawMenu(QMenuBar* Bar);
void OwnerDrawMenu(QMenu* Menu);
