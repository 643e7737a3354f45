/*
 * Feeds captured buffers into the meter state and paints the result. Each frame is reduced to
 * pixel columns, and a repaint is requested only when these differ from the ones last shown.
 * Painting reads just that stored picture, so it has to be refreshed whenever the state or the
 * width changes.
 */
#include "audio/uLevelMeter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double YellowDb = -18.0;
constexpr double RedDb = -6.0;

}  // namespace

TLevelMeter::TLevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LevelMeter"));
  setToolTip(tr("Input level (peak after the volume, dBFS)"));
  setAccessibleName(tr("Input level"));
  // Qt no longer erases the background, so paintEvent must cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FClock.start();
}

// Maps the range linearly onto columns 1 to width - 1, clamping levels outside it. At width 202,
// inner is 200 and -30 dB gives t = 0.5, so column 101.
int TLevelMeter::X(double Db) const {
  const int inner = std::max(width() - 2, 1);
  const double t = (std::clamp(Db, TLevelMeterState::FloorDb, 0.0) - TLevelMeterState::FloorDb) /
                   -TLevelMeterState::FloorDb;
  return 1 + static_cast<int>(std::lround(t * inner));
}

TLevelMeter::TShown TLevelMeter::Picture() const {
  TShown s;
  // 0 lies left of every column X returns, so at the floor neither bar nor hold line is drawn.
  s.Level = FState.Level() <= TLevelMeterState::FloorDb ? 0 : X(FState.Level());
  s.Hold = FState.Hold() <= TLevelMeterState::FloorDb ? 0 : X(FState.Hold());
  s.Clip = FState.Clip();
  return s;
}

void TLevelMeter::AddBuffer(const std::uint8_t* Data, std::uint32_t Size, int BitsPerSample) {
  FState.Add(PeakMagnitude(Data, Size, BitsPerSample));
  const std::int64_t now = FClock.elapsed();
  // The peak is not lost here: it stays pending in the state until a later buffer finds a frame
  // due.
  if (!FState.Due(now)) return;
  FState.Frame(now);
  ++FFrames;
  const TShown s = Picture();
  if (s == FShown) return;
  FShown = s;
  update();
}

void TLevelMeter::Reset() {
  // This also forgets the last frame's time, so the next buffer makes a frame at once.
  FState.Reset();
  const TShown s = Picture();
  if (s == FShown) return;
  FShown = s;
  update();
}

void TLevelMeter::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // The columns depend on the width. No update() is needed, as Qt repaints after a resize.
  FShown = Picture();
}

void TLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const int top = 1, h = r.height() - 2;
  // A sunken frame around a dark channel.
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  const int left = 1, right = r.width() - 1;
  p.fillRect(left, top, right - left, h, QColor(24, 28, 24));
  // The bar in its zones: green, yellow from -18 dBFS, red from -6 dBFS.
  const int level = FShown.Level;
  const int yellow = X(YellowDb), red = X(RedDb);
  if (level > left) {
    p.fillRect(left, top, std::min(level, yellow) - left, h, QColor(40, 190, 70));
    // Each zone ends at the level or at the start of the next zone, whichever comes first.
    if (level > yellow) p.fillRect(yellow, top, std::min(level, red) - yellow, h, QColor(230, 200, 40));
    if (level > red) p.fillRect(red, top, level - red, h, QColor(230, 60, 40));
  }
  // The clip mark at -1 dBFS, lit for a while after a peak reached it.
  const int clip = X(TLevelMeterState::ClipDb);
  if (FShown.Clip)
    p.fillRect(clip, top, right - clip, h, QColor(255, 40, 30));
  else
    p.fillRect(clip, top, 1, h, QColor(150, 60, 50));
  // The peak hold.
  if (FShown.Hold > left) p.fillRect(std::min(FShown.Hold, right - 2) - 1, top, 2, h, QColor(240, 240, 240));
  // Ticks every 10 dB.
  p.setPen(QColor(90, 100, 90));
  for (int db = -50; db < 0; db += 10) {
    const int x = X(db);
    p.drawLine(x, top, x, top + h / 3);
  }
}
