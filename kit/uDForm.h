// Base window of the program: a top-level widget with a painted background
// (gradient, user-drawn or none), an optional menu bar and a client area of
// fixed logical size whose coordinates scale with the platform font.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

class QMenuBar;
class QVBoxLayout;

enum TBackground { bgNone, bgGradient, bgUser };

// Global window options that the background honours.
struct TWindowOptions {
  bool TextureOn = false;                      // IsWindowTextureOn
  QColor BackgroundColor = QColor(0xF0, 0xF0, 0xF0);  // WindowBackgroundColor
};
TWindowOptions& WindowOptions();

// Factor by which layout coordinates given for an 8 pt dialog font grow for
// the font this platform uses; never below 1.
double FontScale(const QFont& font);

// The client area: paints the form's background and maps logical
// coordinates to pixels.
class TDClient : public QWidget {
  Q_OBJECT
 public:
  explicit TDClient(QWidget* parent);
  TBackground Background = bgGradient;
  double Scale = 1.0;
  int S(int logical) const;  // logical -> pixels
  void Place(QWidget* w, int left, int top, int width = -1, int height = -1) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TDForm : public QWidget {
  Q_OBJECT
 public:
  explicit TDForm(QWidget* parent = nullptr);

  TDClient* Client() const { return client_; }
  QMenuBar* MenuBar();  // created on first use, above the client area

  void SetBackground(TBackground b);
  TBackground Background() const { return client_->Background; }

  // Fixed-size window whose client area is width x height logical pixels.
  void SetFixedClientSize(int width, int height);

  // Off-screen back buffer of the client area's size for windows that draw
  // themselves; reallocated when the size changes.
  QImage& BackBuffer();

 private:
  TDClient* client_;
  QVBoxLayout* layout_;
  QMenuBar* menuBar_ = nullptr;
  QImage backBuffer_;
};
