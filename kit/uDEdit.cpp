#include "kit/uDEdit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

TDEdit::TDEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::TabFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  // Opaque: a new value repaints only this field, not the window under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDEdit::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update(contentsRect());
}

QSize TDEdit::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(QStringLiteral("00000")) + 2 * frameWidth() + 8, fm.height() + 2 * frameWidth() + 6};
}

void TDEdit::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(contentsRect(), palette().color(QPalette::Button));
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  const QRect r = contentsRect().adjusted(3, 0, -3, 0);
  p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, text_);
  if (hasFocus()) {
    QStyleOptionFocusRect fr;
    fr.initFrom(this);
    fr.rect = contentsRect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
  }
  p.end();
  QFrame::paintEvent(event);  // the sunken frame
}
