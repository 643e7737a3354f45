// Read-only counter field in the button-face colour: a sunken panel that
// shows one right-aligned line. It is repainted with every new value, many
// times a second while audio runs, so it draws the text itself, character
// by character from layouts prepared once per character (numbers need no
// shaping), instead of carrying an editor's machinery. It takes no keyboard
// focus: the Tab key passes it by.
#pragma once

#include <QFrame>
#include <QHash>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <limits>

class TDEdit : public QFrame {
  Q_OBJECT
 public:
  explicit TDEdit(QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  // The number last shown through setNumber; none after setText.
  std::int64_t number() const { return number_; }
  // Shows text, the formatted value, and remembers value, so that callers
  // can skip formatting a value that is already shown.
  void setNumber(std::int64_t value, const QString& text);
  QSize sizeHint() const override;

  static constexpr std::int64_t NoNumber = std::numeric_limits<std::int64_t>::min();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct TGlyph {
    QStaticText Text;
    qreal Advance = 0;
  };
  const TGlyph& Glyph(QChar c);

  QString text_;
  QHash<QChar, TGlyph> glyphs_;  // for the current font
  std::int64_t number_ = NoNumber;
};
