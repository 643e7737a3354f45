// Read-only counter field in the button-face colour: a sunken panel that
// shows one right-aligned line. It is repainted with every new value, many
// times a second while audio runs, so it draws the text itself instead of
// carrying an editor's machinery.
#pragma once

#include <QFrame>
#include <QString>

class TDEdit : public QFrame {
  Q_OBJECT
 public:
  explicit TDEdit(QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};
