// Owner-drawn push button with a hover highlight. Its pressed state changes
// play the sound events "BDown" and "BUp".
#pragma once

#include <QAbstractButton>
#include <functional>
#include <string>

// Plays a named sound event; empty until the sound events exist.
std::function<void(const std::string&)>& ButtonSoundHook();

class TDButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TDButton(const QString& caption, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PressedChanged(bool down);
  bool hover_ = false;
  bool wasDown_ = false;
};
