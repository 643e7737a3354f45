/*
 * Draws one right-aligned line of text, character by character, from a cache of prepared layouts.
 * setText and setNumber store the text and schedule a repaint; paintEvent then fetches each
 * character through Glyph, which fills the cache on first use. The layouts belong to the current
 * font, so changeEvent empties the cache when the font changes.
 */
#include "kit/uDEdit.h"

#include <QEvent>
#include <QPainter>

TDEdit::TDEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  // A counter only shows: the keyboard passes it by.
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  // Opaque: a new value repaints only this field, not the window under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDEdit::setText(const QString& text) {
  // Reset before the comparison, so that even an unchanged text forgets the number.
  number_ = NoNumber;
  if (text == text_) return;
  text_ = text;
  update(contentsRect());
}

void TDEdit::setNumber(std::int64_t value, const QString& text) {
  // Must come first: setText resets number_, which would wipe the value just stored.
  setText(text);
  number_ = value;
}

void TDEdit::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) glyphs_.clear();
  QFrame::changeEvent(event);
}

const TDEdit::TGlyph& TDEdit::Glyph(QChar c) {
  auto it = glyphs_.find(c);
  if (it == glyphs_.end()) {
    TGlyph g;
    g.Text.setTextFormat(Qt::PlainText);
    g.Text.setPerformanceHint(QStaticText::AggressiveCaching);
    g.Text.setText(QString(c));
    g.Text.prepare(QTransform(), font());
    g.Advance = QFontMetricsF(font()).horizontalAdvance(c);
    it = glyphs_.insert(c, std::move(g));
  }
  return *it;
}

QSize TDEdit::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(QStringLiteral("00000")) + 2 * frameWidth() + 8, fm.height() + 2 * frameWidth() + 6};
}

void TDEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(contentsRect(), palette().color(QPalette::Button));
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  const QRect r = contentsRect().adjusted(3, 0, -3, 0);
  const QFontMetricsF fm(font());
  const qreal top = r.top() + (r.height() - fm.height()) / 2;
  qreal x = r.right() + 1;
  // Runs from the last character leftwards until the left edge is reached, so a text too long for
  // the field loses its leading characters.
  for (qsizetype i = text_.size(); i-- > 0 && x > r.left();) {
    const TGlyph& g = Glyph(text_[i]);
    x -= g.Advance;
    p.drawStaticText(QPointF(x, top), g.Text);
  }
  drawFrame(&p);  // the sunken frame
}
