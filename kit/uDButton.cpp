/*
 * Implements a push button that paints itself and reports presses and releases to a sound hook
 * shared by all such buttons. Qt's pressed and released signals lead to PressedChanged, which
 * passes the hook the button's horizontal place on its screen. Entering and leaving only record
 * the hover state and request a repaint; paintEvent then derives the look from that state, isDown,
 * the focus and the palette.
 */
#include "kit/uDButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>

// Returned by reference so that a caller can install its hook by assignment. It is empty until
// then, and buttons stay silent.
TButtonSoundHook& ButtonSoundHook() {
  static TButtonSoundHook hook;
  return hook;
}

TDButton::TDButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::pressed, this, [this] { PressedChanged(true); });
  connect(this, &QAbstractButton::released, this, [this] { PressedChanged(false); });
}

QSize TDButton::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 16, fm.height() + 10};
}

void TDButton::PressedChanged(bool down) {
  // Repeated signals for the same state give one sound. The state is recorded even without a hook,
  // so one installed later starts in step.
  if (down == wasDown_) return;
  wasDown_ = down;
  auto& hook = ButtonSoundHook();
  if (!hook) return;
  const QScreen* screen = this->screen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const int centre = mapToGlobal(QPoint(width() / 2, 0)).x();
  // The position counts from the screen's left edge: a centre at 2400 on a screen spanning 1920 to
  // 3839 gives 480 out of 1919.
  hook(down ? "BDown" : "BUp", centre - area.left(), area.width() - 1);
}

void TDButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TDButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void TDButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool enabled = isEnabled();
  const bool down = isDown();
  QColor face = pal.color(QPalette::Button);
  if (enabled && hover_ && !down) face = face.lighter(108);
  QLinearGradient g(0, 0, 0, height());
  // Pressing swaps the light and dark ends, so the face looks sunken.
  g.setColorAt(0.0, down ? face.darker(112) : face.lighter(115));
  g.setColorAt(1.0, down ? face.lighter(105) : face.darker(108));
  // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp under
  // antialiasing.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(enabled && hover_ ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
  p.setBrush(g);
  p.drawRoundedRect(r, 3, 3);

  QRect textRect = rect();
  if (down) textRect.translate(1, 1);
  p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  // Show the accelerator underline as a label does.
  style()->drawItemText(&p, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, pal, enabled, text(),
                        QPalette::NoRole);
  if (hasFocus()) {
    QStyleOptionFocusRect fr;
    fr.initFrom(this);
    fr.rect = rect().adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
  }
}
