/*
 * Shows a picture above other windows and fades it away. A repeating timer first waits for a fade
 * request and the minimum display time, then lowers the opacity by elapsed time until the window
 * closes. Clicks, mouse travel and close requests lead to StartFade, while FClosing decides
 * whether a close goes through. The free functions share one window through a pointer that turns
 * null once the window is destroyed.
 */
#include "kit/uSplash.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "core/uFiles.h"
#include "core/uProjectInfo.h"
#include "kit/uProgramIcon.h"
#include "messages/DialogHooks.h"

TfSplash::TfSplash(const QImage& Picture) : QWidget(nullptr), FPicture(Picture) {
  setObjectName(QStringLiteral("fSplash"));
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  setFixedSize(FPicture.deviceIndependentSize().toSize());
  FTimer = new QTimer(this);
  FTimer->setInterval(SplashFadeStepMs);
  connect(FTimer, &QTimer::timeout, this, &TfSplash::TimerTick);
  // The program's end closes every window first and gives up when one
  // refuses: the splash must then close rather than fade.
  qApp->installEventFilter(this);
}

bool TfSplash::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees events for other objects too, hence the test of
  // watched. The event itself passes on.
  if (watched == qApp && event->type() == QEvent::Quit) FClosing = true;
  return QWidget::eventFilter(watched, event);
}

void TfSplash::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Started once only, so hiding and showing the window again does not restart the minimum time.
  if (!FShown.isValid()) FShown.start();
  FTimer->start();
}

void TfSplash::RequestFade() { FFadeRequested = true; }

void TfSplash::StartFade() {
  // Without this guard a second click would restart the fade clock and jump back to full strength.
  if (FFading) return;
  FFading = true;
  FFade.start();
  FAlpha = SplashStartAlpha;
  setWindowOpacity(FAlpha / 255.0);
  FTimer->start();
}

void TfSplash::TimerTick() {
  if (!FFading) {
    if (FFadeRequested && ShownFor() >= SplashMinimumMs) StartFade();
    return;
  }
  // Linear from 240 to 0 over the fade's length.
  const qint64 T = FFade.elapsed();
  // At T = 750 this gives 240 * 750 / 1500 = 120. Elapsed time is used rather than a tick count,
  // so late ticks do not lengthen the fade.
  FAlpha = T >= SplashFadeMs ? 0 : static_cast<int>(SplashStartAlpha * (SplashFadeMs - T) / SplashFadeMs);
  if (FAlpha <= 0) {
    FTimer->stop();
    // Must precede close(): otherwise closeEvent would refuse, StartFade would return at once, and
    // the window would stay with its timer stopped.
    FClosing = true;
    close();
    return;
  }
  setWindowOpacity(FAlpha / 255.0);
}

void TfSplash::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.drawImage(rect(), FPicture);
}

void TfSplash::mousePressEvent(QMouseEvent*) { StartFade(); }

void TfSplash::mouseMoveEvent(QMouseEvent* event) {
  const QPoint At = event->globalPosition().toPoint();
  // The first move only sets the reference point. Travel is measured from there, so 10 pixels
  // across plus 6 down reach the limit of 16.
  if (!FHaveMouse) {
    FHaveMouse = true;
    FMouseStart = At;
    return;
  }
  if ((At - FMouseStart).manhattanLength() >= 16) StartFade();
}

void TfSplash::closeEvent(QCloseEvent* event) {
  if (FClosing) {
    event->accept();
    return;
  }
  // A close request of the user fades the window out instead.
  event->ignore();
  StartFade();
}

QImage GeneratedSplashPicture(const QString& ProductName, const QString& Version) {
  QImage Image(512, 384, QImage::Format_RGB32);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  P.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient G(0, 0, 0, 384);
  G.setColorAt(0, QColor(0x24, 0x4E, 0x86));
  G.setColorAt(1, QColor(0x0E, 0x22, 0x40));
  P.fillRect(Image.rect(), G);
  // Faint waves behind the name.
  P.setPen(QPen(QColor(255, 255, 255, 28), 10));
  for (int R = 80; R <= 440; R += 60) P.drawArc(QRectF(-R + 60, 192 - R, 2 * R, 2 * R), -40 * 16, 80 * 16);
  DrawProgramIcon(P, QRectF(48, 72, 128, 128));
  QFont Title(QStringLiteral("Sans Serif"));
  Title.setPixelSize(64);
  Title.setBold(true);
  P.setFont(Title);
  P.setPen(Qt::white);
  P.drawText(QRectF(196, 80, 300, 80), Qt::AlignLeft | Qt::AlignVCenter, ProductName);
  QFont Small(QStringLiteral("Sans Serif"));
  Small.setPixelSize(20);
  P.setFont(Small);
  P.setPen(QColor(0xD8, 0xE4, 0xF4));
  P.drawText(QRectF(200, 150, 300, 40), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(DialogTranslate("Version") + " ") + Version);
  P.drawText(QRectF(32, 300, 448, 40), Qt::AlignCenter,
             QString::fromStdString(DialogTranslate(GetProjectInfo(piFileDescription))));
  Small.setPixelSize(14);
  P.setFont(Small);
  P.setPen(QColor(0xA8, 0xBC, 0xD8));
  P.drawText(QRectF(32, 340, 448, 30), Qt::AlignCenter, QString::fromStdString(GetProjectInfo(piLegalCopyright)));
  return Image;
}

QImage SplashPicture() {
  for (const char* Ext : {".png", ".jpg", ".jpeg", ".gif", ".bmp"}) {
    const std::string Path = GraphicsFolder + "Logo" + Ext;
    if (!FileExists(Path)) continue;
    QImage Logo(QString::fromStdString(Path));
    // A file that exists but cannot be decoded is passed over, and the next extension is tried.
    if (!Logo.isNull()) return Logo;
  }
  return GeneratedSplashPicture(QString::fromStdString(GetProjectInfo(piProductName)),
                                QString::fromStdString(GetProjectInfo(piProductVersion)));
}

namespace {
// The window deletes itself on closing, so a plain pointer would dangle; QPointer becomes null and
// ShowSplash can create a new one.
QPointer<TfSplash>& Splash() {
  static QPointer<TfSplash> S;
  return S;
}
}  // namespace

TfSplash* ShowSplash() {
  if (!Splash()) {
    Splash() = new TfSplash(SplashPicture());
    if (QScreen* Screen = QGuiApplication::primaryScreen())
      Splash()->move(Screen->availableGeometry().center() - Splash()->rect().center());
  }
  Splash()->show();
  Splash()->raise();
  return Splash();
}

void RequestSplashFade() {
  if (Splash() && Splash()->isVisible()) Splash()->RequestFade();
}

// Deleting bypasses closeEvent, so no fade runs; with no window open this does nothing.
void CloseSplash() { delete Splash().data(); }

TfSplash* SplashWindow() { return Splash().data(); }
