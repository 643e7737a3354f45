// Owner-drawn push button with a hover highlight. Its pressed state changes
// play the sound events "BDown" (pressed) and "BUp" (released), panned to
// where the button sits on its screen.
#pragma once

#include <QAbstractButton>
#include <functional>
#include <string>

// Plays a named sound event at X within Width: the horizontal screen
// position of the button's centre from the left edge of its screen's work
// area, and the work area's width less one. Empty until the sound events exist.
using TButtonSoundHook = std::function<void(const std::string& Event, int X, int Width)>;
TButtonSoundHook& ButtonSoundHook();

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
