/*
 * Measures and paints menus and menu bars through a proxy style. Qt asks sizeFromContents for an
 * item's size, which comes from MenuItemSize, and later calls drawControl, which hands items to
 * DrawItem or DrawBarItem; requests not handled here go on to the base style. A menu item's
 * caption and shortcut arrive as one text parted by a tab, so measuring and drawing both split it.
 * OwnerDrawMenu gives every menu the same style object, and the background colours are read from
 * WindowOptions at each paint.
 */
#include "kit/uMenuPainter.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "kit/uDForm.h"

// Looks one character ahead at each mark: "Save && E&xit" becomes "Save & Exit". A lone mark at
// the very end is dropped too.
QString StripAccelerators(const QString& Caption) {
  QString Result;
  Result.reserve(Caption.size());
  for (qsizetype i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == u'&') {
      if (i + 1 < Caption.size() && Caption[i + 1] == u'&') {
        Result += u'&';
        ++i;
      }
      continue;
    }
    Result += Caption[i];
  }
  return Result;
}

// Example outside the bar: a caption 60 wide with a shortcut 40 wide and a line height of 15 gives
// 60 + 22 + 40 + 8 = 130 by 20.
QSize MenuItemSize(const QFontMetrics& Metrics, const QString& Caption, const QString& Shortcut, bool Separator,
                   bool Submenu, bool InMenuBar) {
  const int TextHeight = Metrics.height();  // the line height of "Wg"
  if (Separator) return {InMenuBar ? 0 : 22, 6};
  int Width = Metrics.horizontalAdvance(StripAccelerators(Caption));
  if (!InMenuBar) Width += 22;
  if (!Shortcut.isEmpty()) Width += Metrics.horizontalAdvance(Shortcut) + 8;
  if (Submenu) Width += 8;
  return {Width, 5 + TextHeight};
}

namespace {

// MenuItemSize adds the same 22 as a literal; change both together, or captions no longer fit the
// measured width.
constexpr int IconColumn = 22;

QColor MenuBackground() { return WindowOptions().BackgroundColor.lighter(108); }

class TMenuStyle : public QProxyStyle {
 public:
  // Without a base style, QProxyStyle falls back on the default native style.
  TMenuStyle() : QProxyStyle(nullptr) {}

  QSize sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Contents,
                         const QWidget* Widget) const override {
    if (Type == CT_MenuItem || Type == CT_MenuBarItem) {
      if (const auto* M = qstyleoption_cast<const QStyleOptionMenuItem*>(Option)) {
        const bool InBar = Type == CT_MenuBarItem;
        QString Caption = M->text;
        QString Shortcut;
        // The shortcut is copied out before the caption is cut at the tab, since the cut discards
        // it.
        if (const auto Tab = Caption.indexOf(u'\t'); Tab >= 0) {
          Shortcut = Caption.mid(Tab + 1);
          Caption.truncate(Tab);
        }
        QSize S = MenuItemSize(M->fontMetrics, Caption, Shortcut, M->menuItemType == QStyleOptionMenuItem::Separator,
                               M->menuItemType == QStyleOptionMenuItem::SubMenu, InBar);
        // The menu adds the widest shortcut to every item itself.
        if (!Shortcut.isEmpty()) S.rwidth() -= M->fontMetrics.horizontalAdvance(Shortcut);
        // Room around the caption: in the bar on both sides, in a menu at the
        // right end (where Windows adds a check mark's width to measured items).
        if (!S.isEmpty() || InBar) S.rwidth() += 12;
        // For a caption 60 wide and a shortcut 40 wide in a menu: 130 from MenuItemSize, less 40,
        // plus 12, gives 102, to which the menu adds its shortcut column.
        return S;
      }
    }
    return QProxyStyle::sizeFromContents(Type, Option, Contents, Widget);
  }

  int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override {
    switch (Metric) {
      case PM_SmallIconSize:
        // Matches the 16-pixel picture that DrawItem paints; other widgets keep the base style's
        // icon size.
        if (qobject_cast<const QMenu*>(Widget)) return 16;
        break;
      case PM_MenuHMargin:
      case PM_MenuVMargin: return 2;
      case PM_MenuPanelWidth: return 1;
      case PM_MenuBarItemSpacing: return 0;
      default: break;
    }
    return QProxyStyle::pixelMetric(Metric, Option, Widget);
  }

  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* P,
                     const QWidget* Widget) const override {
    if (Element == PE_PanelMenu || Element == PE_FrameMenu) {
      P->save();
      // Only the panel is filled. The frame element gets just its outline, so it cannot paint over
      // what is already inside.
      if (Element == PE_PanelMenu) P->fillRect(Option->rect, MenuBackground());
      P->setPen(WindowOptions().BackgroundColor.darker(150));
      // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is
      // shrunk by one to keep the border visible.
      P->drawRect(Option->rect.adjusted(0, 0, -1, -1));
      P->restore();
      return;
    }
    QProxyStyle::drawPrimitive(Element, Option, P, Widget);
  }

  void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* P,
                   const QWidget* Widget) const override {
    // The cast gives null for options of another type, and such requests then fall through to the
    // base style.
    const auto* M = qstyleoption_cast<const QStyleOptionMenuItem*>(Option);
    if (M && Element == CE_MenuItem) return DrawItem(*M, P);
    if (M && Element == CE_MenuBarItem) return DrawBarItem(*M, P);
    if (Element == CE_MenuBarEmptyArea || Element == CE_MenuEmptyArea) {
      P->fillRect(Option->rect, Element == CE_MenuEmptyArea ? MenuBackground() : WindowOptions().BackgroundColor);
      return;
    }
    QProxyStyle::drawControl(Element, Option, P, Widget);
  }

 private:
  // Insetting by half a pixel centres the one-pixel outline on whole pixels, which keeps it sharp
  // under antialiasing. The pen and brush are left changed, so callers save and restore the
  // painter around it.
  static void DrawSelection(QPainter* P, const QRectF& R, const QPalette& Pal) {
    const QColor H = Pal.color(QPalette::Highlight);
    QLinearGradient G(R.topLeft(), R.bottomLeft());
    G.setColorAt(0, H.lighter(170));
    G.setColorAt(1, H.lighter(135));
    P->setPen(H);
    P->setBrush(G);
    P->drawRoundedRect(R.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }

  // Paints from back to front: background, picture column, selection, check mark, picture, texts
  // and arrow. The order matters because each layer covers part of the one before.
  static void DrawItem(const QStyleOptionMenuItem& M, QPainter* P) {
    P->save();
    P->setRenderHint(QPainter::Antialiasing);
    const QRect R = M.rect;
    P->fillRect(R, MenuBackground());
    // The picture column, a shade darker.
    P->fillRect(QRect(R.left(), R.top(), IconColumn, R.height()), WindowOptions().BackgroundColor.darker(104));
    if (M.menuItemType == QStyleOptionMenuItem::Separator) {
      const int Y = R.center().y();
      P->setPen(WindowOptions().BackgroundColor.darker(130));
      P->drawLine(R.left() + IconColumn + 4, Y, R.right() - 4, Y);
      // This early return needs its own restore to balance the save above.
      P->restore();
      return;
    }
    const bool Enabled = M.state & State_Enabled;
    // A disabled item gets no highlight, even when it is the current one.
    const bool Selected = Enabled && (M.state & State_Selected);
    if (Selected) DrawSelection(P, QRectF(R).adjusted(1, 0, -1, 0), M.palette);
    const QRect IconRect(R.left() + 3, R.top() + (R.height() - 16) / 2, 16, 16);
    const bool Checked = M.checkType != QStyleOptionMenuItem::NotCheckable && M.checked;
    if (Checked) {
      // A checked item: a frame around its picture, or a mark without one.
      const QColor H = M.palette.color(QPalette::Highlight);
      P->setPen(H);
      P->setBrush(H.lighter(180));
      P->drawRoundedRect(QRectF(IconRect).adjusted(-1.5, -1.5, 1.5, 1.5), 2, 2);
      if (M.icon.isNull()) {
        P->setPen(QPen(M.palette.color(QPalette::Text), 1.8));
        P->setBrush(M.palette.color(QPalette::Text));
        // An item of an exclusive group gets a dot, any other checkable item a tick.
        if (M.checkType == QStyleOptionMenuItem::Exclusive) {
          P->drawEllipse(QRectF(IconRect).center(), 3, 3);
        } else {
          QPainterPath Tick;
          Tick.moveTo(IconRect.left() + 3.5, IconRect.top() + 8.5);
          Tick.lineTo(IconRect.left() + 6.5, IconRect.top() + 11.5);
          Tick.lineTo(IconRect.left() + 12.5, IconRect.top() + 4.5);
          // The tick is an open path; with the brush still set, drawPath would fill it as a closed
          // triangle.
          P->setBrush(Qt::NoBrush);
          P->drawPath(Tick);
        }
      }
    }
    if (!M.icon.isNull())
      M.icon.paint(P, IconRect, Qt::AlignCenter, Enabled ? QIcon::Normal : QIcon::Disabled);
    const QColor Text = Enabled ? M.palette.color(QPalette::Text) : M.palette.color(QPalette::Disabled, QPalette::Text);
    P->setPen(Text);
    P->setFont(M.font);
    QString Caption = M.text, Shortcut;
    if (const auto Tab = Caption.indexOf(u'\t'); Tab >= 0) {
      Shortcut = Caption.mid(Tab + 1);
      Caption.truncate(Tab);
    }
    const QRect TextRect(R.left() + IconColumn + 2, R.top(), R.width() - IconColumn - 2, R.height());
    // The mnemonic flag underlines the character after "&" instead of printing the mark.
    P->drawText(TextRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, Caption);
    // The same 8 pixels that MenuItemSize adds for a submenu. The shortcut thus ends 14 pixels
    // before the right edge beside an arrow and 6 without one.
    const int Arrow = M.menuItemType == QStyleOptionMenuItem::SubMenu ? 8 : 0;
    if (!Shortcut.isEmpty())
      P->drawText(TextRect.adjusted(0, 0, -Arrow - 6, 0), Qt::AlignRight | Qt::AlignVCenter, Shortcut);
    if (Arrow) {
      const QPointF C(R.right() - 6, R.center().y() + 0.5);
      QPainterPath A;
      A.moveTo(C + QPointF(-2.5, -4));
      A.lineTo(C + QPointF(2, 0));
      A.lineTo(C + QPointF(-2.5, 4));
      A.closeSubpath();
      P->setPen(Qt::NoPen);
      P->setBrush(Text);
      P->drawPath(A);
    }
    P->restore();
  }

  static void DrawBarItem(const QStyleOptionMenuItem& M, QPainter* P) {
    P->save();
    P->setRenderHint(QPainter::Antialiasing);
    P->fillRect(M.rect, WindowOptions().BackgroundColor);
    const bool Enabled = M.state & State_Enabled;
    // The sunken state counts as well, so a pressed title is highlighted like a selected one.
    if (Enabled && (M.state & (State_Selected | State_Sunken))) DrawSelection(P, QRectF(M.rect).adjusted(1, 1, -1, -1), M.palette);
    P->setPen(Enabled ? M.palette.color(QPalette::WindowText) : M.palette.color(QPalette::Disabled, QPalette::WindowText));
    P->setFont(M.font);
    P->drawText(M.rect, Qt::AlignCenter | Qt::TextShowMnemonic, M.text);
    P->restore();
  }
};

}  // namespace

// Call only while a QApplication exists, since it becomes the owner. The QPointer turns null when
// the style is destroyed, so a later call builds a new one instead of returning a dangling
// pointer.
QStyle* MenuPainterStyle() {
  static QPointer<QStyle> Style;
  if (!Style) {
    Style = new TMenuStyle;
    // Freed with the application, after every window that uses it.
    Style->setParent(qApp);
  }
  return Style.data();
}

// setStyle does not take ownership, which is why one style can serve many menus.
void OwnerDrawMenu(QMenuBar* Bar) {
  if (Bar) Bar->setStyle(MenuPainterStyle());
}

void OwnerDrawMenu(QMenu* Menu) {
  if (Menu) Menu->setStyle(MenuPainterStyle());
}
