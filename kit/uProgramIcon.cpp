/*
 * Paints the icon from vector shapes, so one routine serves pixel sizes from 16 to 256.
 * ProgramIconSet renders each size afresh through ProgramIconImage rather than scaling one bitmap.
 */
#include "kit/uProgramIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// The geometry is given on a 256 x 256 grid, as in desktop/Sonavi.svg.
void DrawProgramIcon(QPainter& P, const QRectF& Bounds) {
  P.save();
  P.setRenderHint(QPainter::Antialiasing);
  P.translate(Bounds.topLeft());
  P.scale(Bounds.width() / 256.0, Bounds.height() / 256.0);
  QLinearGradient G(0, 8, 0, 248);
  G.setColorAt(0, QColor(0x3A, 0x78, 0xC8));
  G.setColorAt(1, QColor(0x1F, 0x4F, 0x8F));
  P.setPen(Qt::NoPen);
  P.setBrush(G);
  P.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
  P.setBrush(Qt::white);
  P.drawEllipse(QPointF(84, 128), 22, 22);
  QPen Wave(Qt::white, 16, Qt::SolidLine, Qt::RoundCap);
  P.setPen(Wave);
  P.setBrush(Qt::NoBrush);
  // Angles count in sixteenths of a degree, so each arc runs from -45 to +45 degrees and opens to
  // the right.
  for (double R : {52.0, 86.0, 120.0}) P.drawArc(QRectF(84 - R, 128 - R, 2 * R, 2 * R), -45 * 16, 90 * 16);
  P.restore();
}

QImage ProgramIconImage(int Size) {
  QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, which would show outside the rounded corners.
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  DrawProgramIcon(P, QRectF(0, 0, Size, Size));
  return Image;
}

QIcon ProgramIconSet() {
  QIcon Icon;
  for (int Size : {16, 22, 32, 48, 64, 128, 256}) Icon.addPixmap(QPixmap::fromImage(ProgramIconImage(Size)));
  return Icon;
}
