// The splash window: a borderless picture on top of all windows, centred on
// the screen. It stays at least 2000 ms, then fades out over 1500 ms and
// closes itself. A click, a mouse movement of 16 pixels or a close request
// starts the fade at once.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QTimer;

inline constexpr int SplashMinimumMs = 2000;
inline constexpr int SplashFadeMs = 1500;
inline constexpr int SplashFadeStepMs = 40;
inline constexpr int SplashStartAlpha = 240;

class TfSplash : public QWidget {
  Q_OBJECT
 public:
  explicit TfSplash(const QImage& Picture);

  // The fade begins once the window has been shown for SplashMinimumMs.
  void RequestFade();
  // The fade begins now.
  void StartFade();
  bool Fading() const { return FFading; }
  bool FadeRequested() const { return FFadeRequested; }
  // The opacity the fade has reached, 0..255 (255 before the fade).
  int Alpha() const { return FAlpha; }
  // Milliseconds since the window was shown.
  qint64 ShownFor() const { return FShown.isValid() ? FShown.elapsed() : 0; }

  // One step of the 40 ms timer: starts a requested fade when due, lowers
  // the opacity while fading and closes the window at 0.
  void TimerTick();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QImage FPicture;
  QTimer* FTimer;
  QElapsedTimer FShown;
  QElapsedTimer FFade;
  bool FFadeRequested = false;
  bool FFading = false;
  bool FClosing = false;
  int FAlpha = 255;
  bool FHaveMouse = false;
  QPoint FMouseStart;
};

// The picture "Logo" (png, jpg, jpeg, gif, bmp) from GraphicsFolder, or a
// generated 512 x 384 picture with the product name and version.
QImage SplashPicture();
QImage GeneratedSplashPicture(const QString& ProductName, const QString& Version);

// The program's splash window: shown centred (created on first use), faded,
// closed at once. SplashWindow is null when none is open.
TfSplash* ShowSplash();
void RequestSplashFade();
void CloseSplash();
TfSplash* SplashWindow();
