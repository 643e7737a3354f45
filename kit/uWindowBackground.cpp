#include "kit/uWindowBackground.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include "kit/uDForm.h"

namespace {

// A small tile of soft grain, drawn once: light and dark specks from a fixed
// sequence, so every window shows the same texture.
const QImage& Texture() {
  static const QImage Tile = [] {
    QImage T(64, 64, QImage::Format_ARGB32_Premultiplied);
    T.fill(Qt::transparent);
    std::uint32_t Seed = 12345;
    for (int y = 0; y < T.height(); ++y)
      for (int x = 0; x < T.width(); ++x) {
        Seed = Seed * 1103515245u + 12345u;
        const int V = static_cast<int>((Seed >> 16) & 0xFF);
        if (V < 40) T.setPixelColor(x, y, QColor(0, 0, 0, 14));
        else if (V > 215) T.setPixelColor(x, y, QColor(255, 255, 255, 30));
      }
    return T;
  }();
  return Tile;
}

}  // namespace

void PaintWindowBackground(QWidget* Widget) {
  QPainter P(Widget);
  const QColor Base = WindowOptions().BackgroundColor;
  QLinearGradient G(0, 0, 0, Widget->height());
  G.setColorAt(0.0, Base.lighter(112));
  G.setColorAt(1.0, Base.darker(118));
  P.fillRect(Widget->rect(), G);
  if (WindowOptions().TextureOn) P.drawTiledPixmap(Widget->rect(), QPixmap::fromImage(Texture()));
}
