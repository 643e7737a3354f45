// Draws the program's pictures at build time: the 16 x 16 menu pictures of
// Graphics/Images, the program icon in Graphics and in the sizes of the
// hicolor icon theme. All of it is this program's own drawing.
//
//   sonavi_make_graphics <graphics folder> <icon theme folder> <app id>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "kit/uProgramIcon.h"

namespace {

using TDraw = std::function<void(QPainter&)>;

const QColor Ink(0x30, 0x38, 0x48);
const QColor Blue(0x2F, 0x6D, 0xC0);
const QColor LightBlue(0x9C, 0xC4, 0xF0);
const QColor Green(0x2E, 0x9A, 0x4A);
const QColor Red(0xD0, 0x3A, 0x30);
const QColor Amber(0xF0, 0xB0, 0x20);
const QColor Paper(0xFC, 0xFC, 0xF6);
const QColor Manila(0xF2, 0xC8, 0x60);

// The width is in picture units, which are pixels here because main sets no scaling. A one-unit
// line on a half coordinate fills whole pixels: at 1.5 it covers 1 to 2. On a whole coordinate
// antialiasing would blur it over two rows, hence the many .5 values below.
QPen Line(const QColor& C, double W = 1.0) { return QPen(C, W, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The upper right corner is cut by 3 units and the fold drawn in afterwards; with the defaults it
// starts at 9.5. Like the other helpers, this one does not restore the painter: it leaves the ink
// pen and no brush behind.
void Page(QPainter& P, double Left = 3.5, double Right = 12.5) {
  QPainterPath Sheet;
  Sheet.moveTo(Left, 1.5);
  Sheet.lineTo(Right - 3, 1.5);
  Sheet.lineTo(Right, 4.5);
  Sheet.lineTo(Right, 14.5);
  Sheet.lineTo(Left, 14.5);
  Sheet.closeSubpath();
  P.setPen(Line(Ink));
  P.setBrush(Paper);
  P.drawPath(Sheet);
  P.setBrush(Qt::NoBrush);
  P.drawPolyline(QPolygonF({QPointF(Right - 3, 1.5), QPointF(Right - 3, 4.5), QPointF(Right, 4.5)}));
}

// Lines lie 2 units apart, so the last is at Top + 2 * (Count - 1): four lines from 6.5 end at
// 12.5. The brush is left as it was.
void TextLines(QPainter& P, double Left, double Right, double Top, int Count, const QColor& C = QColor(0x80, 0x88, 0x98)) {
  P.setPen(Line(C));
  for (int i = 0; i < Count; ++i) P.drawLine(QPointF(Left, Top + 2 * i), QPointF(Right, Top + 2 * i));
}

// The back with its tab comes first and the front is painted over it. When open, the front's upper
// edge is shifted 2 units to the right of its lower one, so it leans out past the back to 15.5.
void Folder(QPainter& P, bool Open) {
  P.setPen(Line(QColor(0x9A, 0x70, 0x10)));
  P.setBrush(Manila.darker(110));
  QPainterPath Back;
  Back.moveTo(1.5, 3.5);
  Back.lineTo(6, 3.5);
  Back.lineTo(7.5, 5);
  Back.lineTo(14.5, 5);
  Back.lineTo(14.5, 13.5);
  Back.lineTo(1.5, 13.5);
  Back.closeSubpath();
  P.drawPath(Back);
  P.setBrush(Manila);
  if (Open) {
    P.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
  } else {
    P.drawRect(QRectF(1.5, 6.5, 13, 7));
  }
}

// The gradient starts at (6, 5), up and left of the disc's centre (8, 8), which puts the highlight
// there. The opposite rim is about 10 units away, just where the gradient reaches the plain fill
// colour.
void Circle(QPainter& P, const QColor& Fill) {
  QRadialGradient G(QPointF(6, 5), 10);
  G.setColorAt(0, Fill.lighter(140));
  G.setColorAt(1, Fill);
  P.setPen(Line(Fill.darker(140)));
  P.setBrush(G);
  P.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

// Sixteen steps of 22.5 degrees alternate between the tip radius R and the valley radius 0.74 R.
// Each step begins at the angle where the one before ended, so the line joining them is a straight
// tooth flank. With R 6.8 the valleys lie at about 5.0 and the hub's radius is about 2.2.
void Gear(QPainter& P, QPointF C, double R, const QColor& Fill) {
  QPainterPath G;
  const int Teeth = 8;
  for (int i = 0; i < Teeth * 2; ++i) {
    const double A0 = (i - 0.5) * M_PI / Teeth, A1 = (i + 0.5) * M_PI / Teeth;
    const double Rad = i % 2 == 0 ? R : R * 0.74;
    const QPointF P0 = C + QPointF(std::cos(A0) * Rad, std::sin(A0) * Rad);
    const QPointF P1 = C + QPointF(std::cos(A1) * Rad, std::sin(A1) * Rad);
    if (i == 0) G.moveTo(P0);
    else G.lineTo(P0);
    G.lineTo(P1);
  }
  G.closeSubpath();
  G.addEllipse(C, R * 0.32, R * 0.32);
  // The hub lies inside both outlines, so the odd-even rule leaves it unfilled and whatever was
  // drawn before shows through the hole.
  G.setFillRule(Qt::OddEvenFill);
  P.setPen(Line(Fill.darker(150)));
  P.setBrush(Fill);
  P.drawPath(G);
}

// X is the left edge and the shape is 6.5 units wide, so by default the cone ends at 8, next to
// where the Sounds picture centres its waves.
void Speaker(QPainter& P, double X = 1.5) {
  P.setPen(Line(Ink));
  P.setBrush(QColor(0x60, 0x68, 0x78));
  P.drawPolygon(QPolygonF({QPointF(X, 6), QPointF(X + 3, 6), QPointF(X + 6.5, 2.5), QPointF(X + 6.5, 13.5),
                           QPointF(X + 3, 10), QPointF(X, 10)}));
}

// Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting at -50
// and spanning 100 degrees, each arc opens to the right; the radii are 2.8, 5.6 and so on.
void Waves(QPainter& P, QPointF C, const QColor& Colour, int Count = 2) {
  P.setPen(Line(Colour, 1.4));
  P.setBrush(Qt::NoBrush);
  for (int i = 0; i < Count; ++i) {
    const double R = 2.8 + 2.8 * i;
    P.drawArc(QRectF(C.x() - R, C.y() - R, 2 * R, 2 * R), -50 * 16, 100 * 16);
  }
}

// The handle is drawn first so that the lens and its rim cover its inner end. The glass is
// slightly transparent and lets the picture beneath show faintly.
void Magnifier(QPainter& P, QPointF C) {
  P.setPen(Line(Ink, 1.6));
  P.drawLine(C + QPointF(2.3, 2.3), C + QPointF(5, 5));
  P.setPen(Line(Ink, 1.2));
  P.setBrush(QColor(0xDD, 0xEE, 0xFF, 220));
  P.drawEllipse(C, 3.2, 3.2);
}

// The strokes cross at (8, 8), the centre of both Circle and the octagon of FatalError, so the
// cross fits either without an offset.
void Cross(QPainter& P, const QColor& C, double W = 1.8) {
  P.setPen(Line(C, W));
  P.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
  P.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

// The map is built on the first call and lives until the program ends. A key becomes the file name
// without its extension, so an entry added here is written by main with no further change. Each
// function receives a fresh painter on a transparent 16 x 16 image, and within it later shapes
// cover earlier ones.
const std::map<QString, TDraw>& Pictures() {
  static const std::map<QString, TDraw> All = {
      {"Exit",
       [](QPainter& P) {
         // A door with an arrow leaving it.
         P.setPen(Line(QColor(0x6A, 0x45, 0x20)));
         P.setBrush(QColor(0xB8, 0x7A, 0x40));
         P.drawRect(QRectF(2.5, 1.5, 7, 13));
         P.setBrush(QColor(0xF0, 0xD0, 0x60));
         P.drawEllipse(QPointF(8, 8.5), 0.8, 0.8);
         // The shaft begins inside the door's right edge at 9.5 and is drawn after the door, so it
         // seems to come out of it. A polyline is never filled, so the brush of the knob does not
         // matter here.
         P.setPen(Line(Red, 1.8));
         P.drawLine(QPointF(9, 8), QPointF(14.5, 8));
         P.drawPolyline(QPolygonF({QPointF(12, 5.5), QPointF(14.5, 8), QPointF(12, 10.5)}));
       }},
      {"GlobalOptions", [](QPainter& P) { Gear(P, QPointF(8, 8), 6.8, QColor(0x8C, 0x96, 0xA8)); }},
      {"Sounds",
       [](QPainter& P) {
         Speaker(P);
         Waves(P, QPointF(8.5, 8), Blue);
       }},
      {"View",
       [](QPainter& P) {
         // An eye.
         QPainterPath Eye;
         Eye.moveTo(1, 8);
         // A quadratic curve reaches only halfway to its control point: with ends at 8 and the
         // control at 1 the lid peaks at 4.5, and the lower one at 11.5. The iris, from 5.2 to
         // 10.8, fits between them.
         Eye.quadTo(8, 1, 15, 8);
         Eye.quadTo(8, 15, 1, 8);
         P.setPen(Line(Ink));
         P.setBrush(Paper);
         P.drawPath(Eye);
         P.setBrush(Blue);
         P.drawEllipse(QPointF(8, 8), 2.8, 2.8);
         P.setBrush(Ink);
         P.setPen(Qt::NoPen);
         P.drawEllipse(QPointF(8, 8), 1.2, 1.2);
       }},
      {"ViewIniFile",
       [](QPainter& P) {
         Page(P);
         TextLines(P, 5.5, 8.5, 6.5, 4);
         // The gear comes last because it reaches left to about 7.2 and must cover the ends of the
         // text lines at 8.5.
         Gear(P, QPointF(10.8, 11.2), 3.6, QColor(0x8C, 0x96, 0xA8));
       }},
      {"Log",
       [](QPainter& P) {
         // A notebook with rings.
         P.setPen(Line(QColor(0x2A, 0x4A, 0x80)));
         P.setBrush(LightBlue);
         P.drawRoundedRect(QRectF(3.5, 1.5, 10, 13), 1, 1);
         TextLines(P, 6, 11.5, 4.5, 5, QColor(0x2A, 0x4A, 0x80));
         P.setPen(Line(Ink, 1.2));
         // Each ring runs from 2 to 4.5 and so straddles the cover's left edge at 3.5.
         for (double Y : {3.5, 7.5, 11.5}) P.drawLine(QPointF(2, Y), QPointF(4.5, Y));
       }},
      {"ViewLogFile",
       [](QPainter& P) {
         Page(P);
         TextLines(P, 5.5, 10.5, 6.5, 3);
         Magnifier(P, QPointF(8.8, 9.8));
       }},
      {"ViewAllLogFiles",
       [](QPainter& P) {
         Folder(P, false);
         P.setPen(Line(Ink));
         P.setBrush(Paper);
         P.drawRect(QRectF(5.5, 2.5, 6, 6));
         TextLines(P, 7, 10, 4.5, 2);
         // The folder's front is painted again from 7.5 down. It hides the sheet's lower edge at
         // 8.5, so the sheet appears to stand in the folder.
         P.setPen(Line(QColor(0x9A, 0x70, 0x10)));
         P.setBrush(Manila);
         P.drawRect(QRectF(1.5, 7.5, 13, 6));
       }},
      {"LoggingLevel",
       [](QPainter& P) {
         const QColor Bars[] = {Green, Amber, Red};
         for (int i = 0; i < 3; ++i) {
           P.setPen(Line(Bars[i].darker(140)));
           P.setBrush(Bars[i]);
           // The heights are 4, 8.5 and 13. Since y grows downwards, each top is 14.5 less the
           // height, which stands all bars on one base line.
           const double H = 4 + 4.5 * i;
           P.drawRect(QRectF(1.5 + 5 * i, 14.5 - H, 3.5, H));
         }
       }},
      {"Confirmation",
       [](QPainter& P) {
         Circle(P, Green);
         P.setPen(Line(Qt::white, 1.8));
         P.drawPolyline(QPolygonF({QPointF(4.8, 8.2), QPointF(7.2, 10.6), QPointF(11.4, 5.6)}));
       }},
      {"Debug",
       [](QPainter& P) {
         // A small beetle.
         P.setPen(Line(Ink));
         // The legs run across the full width and the body is painted over their middle, so three
         // lines make six legs.
         for (double Y : {6.5, 9.0, 11.5}) {
           P.drawLine(QPointF(2, Y), QPointF(14, Y));
         }
         P.drawLine(QPointF(6.5, 2), QPointF(7.2, 4));
         P.drawLine(QPointF(9.5, 2), QPointF(8.8, 4));
         P.setBrush(QColor(0x70, 0x50, 0x30));
         P.drawEllipse(QRectF(4.5, 4.5, 7, 10));
         P.drawLine(QPointF(8, 6), QPointF(8, 14));
       }},
      {"Information",
       [](QPainter& P) {
         Circle(P, Blue);
         // Circle leaves its dark outline pen set; without this the white dot and stem would be
         // outlined too.
         P.setPen(Qt::NoPen);
         P.setBrush(Qt::white);
         P.drawEllipse(QPointF(8, 4.8), 1.2, 1.2);
         P.drawRoundedRect(QRectF(6.9, 6.8, 2.2, 5.8), 0.8, 0.8);
       }},
      {"Warning",
       [](QPainter& P) {
         P.setPen(Line(QColor(0x90, 0x60, 0x00)));
         P.setBrush(Amber);
         P.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(15, 14), QPointF(1, 14)}));
         P.setPen(Line(Ink, 1.8));
         P.drawLine(QPointF(8, 5.8), QPointF(8, 9.6));
         // A point takes its size from the pen, so the round 1.8 wide pen of the stroke above
         // makes the dot.
         P.drawPoint(QPointF(8, 12));
       }},
      {"Error",
       [](QPainter& P) {
         Circle(P, Red);
         Cross(P, Qt::white);
       }},
      {"FatalError",
       [](QPainter& P) {
         // A red octagon with a cross: the end of the road.
         QPolygonF Stop;
         for (int i = 0; i < 8; ++i) {
           // The half step puts the corners at 22.5, 67.5 degrees and so on, which makes the top,
           // bottom and sides flat instead of pointed.
           const double A = (i + 0.5) * M_PI / 4;
           Stop << QPointF(8 + 6.8 * std::cos(A), 8 + 6.8 * std::sin(A));
         }
         P.setPen(Line(QColor(0x70, 0x10, 0x10)));
         P.setBrush(QColor(0xA0, 0x18, 0x18));
         P.drawPolygon(Stop);
         Cross(P, Qt::white, 2.0);
       }},
      {"None",
       [](QPainter& P) {
         P.setPen(Line(QColor(0x90, 0x90, 0x90), 1.6));
         P.setBrush(Qt::NoBrush);
         P.drawEllipse(QRectF(2, 2, 12, 12));
         // The ends lie about 5.9 units from the centre, so the slash meets the ring of radius 6.
         P.drawLine(QPointF(3.8, 12.2), QPointF(12.2, 3.8));
       }},
      {"WebHomepage",
       [](QPainter& P) {
         Circle(P, QColor(0x30, 0x90, 0xC8));
         P.setPen(Line(QColor(255, 255, 255, 200)));
         P.setBrush(Qt::NoBrush);
         P.drawEllipse(QRectF(5, 1.5, 6, 13));
         P.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
         P.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
         // The upper arc spans 20 to 160 degrees and the lower one 200 to 340, so the two
         // parallels bend away from the equator towards the poles.
         P.drawArc(QRectF(2, 3.5, 12, 4), 20 * 16, 140 * 16);
         P.drawArc(QRectF(2, 8.5, 12, 4), 200 * 16, 140 * 16);
       }},
      {"LocalHomepage",
       [](QPainter& P) {
         P.setPen(Line(Ink));
         P.setBrush(Paper);
         P.drawRect(QRectF(3.5, 7.5, 9, 7));
         P.setBrush(Red);
         // The roof follows the walls because its base at 8 has to cover their upper edge at 7.5.
         P.drawPolygon(QPolygonF({QPointF(1.5, 8), QPointF(8, 2), QPointF(14.5, 8)}));
         P.setBrush(QColor(0xB8, 0x7A, 0x40));
         P.drawRect(QRectF(6.5, 10.5, 3, 4));
       }},
      {"Messages",
       [](QPainter& P) {
         QPainterPath Bubble;
         Bubble.addRoundedRect(QRectF(1.5, 2.5, 13, 9), 3, 3);
         QPainterPath Tail;
         Tail.moveTo(4, 10);
         Tail.lineTo(3.5, 14.5);
         Tail.lineTo(8, 10.5);
         P.setPen(Line(QColor(0x2A, 0x4A, 0x80)));
         P.setBrush(LightBlue.lighter(115));
         // Uniting the shapes gives a single outline with no line where the tail joins the bubble.
         // The tail path is left open, which united treats as closed.
         P.drawPath(Bubble.united(Tail));
         TextLines(P, 4.5, 11.5, 5.5, 3, QColor(0x2A, 0x4A, 0x80));
       }},
      {"Parameters",
       [](QPainter& P) {
         // A terminal with a prompt.
         P.setPen(Line(Ink));
         P.setBrush(QColor(0x28, 0x2C, 0x34));
         P.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         P.setPen(Line(QColor(0x80, 0xE0, 0x80), 1.3));
         P.drawPolyline(QPolygonF({QPointF(4, 5.5), QPointF(6.5, 8), QPointF(4, 10.5)}));
         P.drawLine(QPointF(8, 10.5), QPointF(12, 10.5));
       }},
      {"CheckForUpdate",
       [](QPainter& P) {
         // Two arrows chasing each other round.
         P.setPen(Line(Green, 1.8));
         P.setBrush(Qt::NoBrush);
         // The arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30 degrees. Each
         // arrowhead sits at the start of its arc.
         P.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
         P.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
         P.setPen(Qt::NoPen);
         P.setBrush(Green);
         P.drawPolygon(QPolygonF({QPointF(12.9, 1.8), QPointF(13.6, 6.8), QPointF(9.0, 5.0)}));
         // This is the first arrowhead turned half a circle about (8, 8): each coordinate is 16
         // less its counterpart, as 12.9 and 1.8 become 3.1 and 14.2. Move both together.
         P.drawPolygon(QPolygonF({QPointF(3.1, 14.2), QPointF(2.4, 9.2), QPointF(7.0, 11.0)}));
       }},
      {"About", [](QPainter& P) { DrawProgramIcon(P, QRectF(0, 0, 16, 16)); }},
      {"Language",
       [](QPainter& P) {
         // Two speech cards, one behind the other.
         P.setPen(Line(QColor(0x2A, 0x4A, 0x80)));
         P.setBrush(LightBlue);
         P.drawRoundedRect(QRectF(1.5, 1.5, 9, 8), 1.5, 1.5);
         P.setBrush(QColor(0xF8, 0xE0, 0x90));
         P.drawRoundedRect(QRectF(5.5, 6.5, 9, 8), 1.5, 1.5);
         P.setPen(Line(Ink, 1.2));
         P.drawPolyline(QPolygonF({QPointF(7.5, 12.8), QPointF(10, 8.2), QPointF(12.5, 12.8)}));
         P.drawLine(QPointF(8.5, 11.2), QPointF(11.5, 11.2));
       }},
      {"BrowseOutputFolder", [](QPainter& P) { Folder(P, true); }},
      {"OutputDirectory",
       [](QPainter& P) {
         Folder(P, false);
         P.setPen(Line(Blue, 1.6));
         P.drawLine(QPointF(10.5, 9.5), QPointF(15, 9.5));
         P.drawPolyline(QPolygonF({QPointF(13, 7.5), QPointF(15, 9.5), QPointF(13, 11.5)}));
       }},
      {"RecordOnlyIfLocked",
       [](QPainter& P) {
         P.setPen(Line(Ink, 1.6));
         P.setBrush(Qt::NoBrush);
         // The arc's box is centred on y = 6, so the half circle ends there at 4.5 and 11.5. The
         // two short lines carry it on to the lock's body at 7.5.
         P.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
         P.drawLine(QPointF(4.5, 6), QPointF(4.5, 7.5));
         P.drawLine(QPointF(11.5, 6), QPointF(11.5, 7.5));
         P.setPen(Line(QColor(0x9A, 0x70, 0x10)));
         P.setBrush(Amber);
         P.drawRoundedRect(QRectF(2.5, 7.5, 11, 7), 1, 1);
         P.setPen(Qt::NoPen);
         P.setBrush(Red);
         P.drawEllipse(QPointF(8, 11), 1.8, 1.8);
       }},
      {"WriteThreshold",
       [](QPainter& P) {
         // A wave and the line it must cross.
         QPainterPath W;
         W.moveTo(1, 9);
         for (int i = 0; i <= 28; ++i) {
           const double X = 1 + i * 0.5;
           // The swing grows from 1 to about 6 while the base line stays at 9. Crossing the dashed
           // line at 4.5 takes a rise of 4.5, which only the last crest reaches: at i = 20 it is
           // about 4.56, so y is 4.44. A slightly smaller growth factor would leave the threshold
           // uncrossed.
           W.lineTo(X, 9 - std::sin(i * 0.7) * (1 + i * 0.18));
         }
         P.setPen(Line(Blue, 1.2));
         P.setBrush(Qt::NoBrush);
         P.drawPath(W);
         P.setPen(QPen(Red, 1.2, Qt::DashLine));
         P.drawLine(QPointF(1, 4.5), QPointF(15, 4.5));
       }},
      {"CalibrateThreshold",
       [](QPainter& P) {
         // A gauge.
         P.setPen(Line(Ink));
         P.setBrush(Paper);
         // The upper half of this box is a half disc with its flat side at y = 10. The coloured
         // arcs and the needle share its centre (8, 10); the needle points to about 56 degrees,
         // just short of the red range that ends at 50.
         P.drawChord(QRectF(1.5, 3.5, 13, 13), 0, 180 * 16);
         P.setPen(Line(Green, 1.6));
         P.drawArc(QRectF(3, 5, 10, 10), 120 * 16, 60 * 16);
         P.setPen(Line(Red, 1.6));
         P.drawArc(QRectF(3, 5, 10, 10), 0, 50 * 16);
         P.setPen(Line(Ink, 1.4));
         P.drawLine(QPointF(8, 10), QPointF(11, 5.5));
       }},
      {"Stereo",
       [](QPainter& P) {
         for (double X : {1.5, 9.0}) {
           P.setPen(Line(Ink));
           P.setBrush(QColor(0x60, 0x68, 0x78));
           P.drawRoundedRect(QRectF(X, 2.5, 5.5, 11), 1, 1);
           P.setBrush(QColor(0xC0, 0xC8, 0xD8));
           // Both cones are centred at X + 2.75, half the box's width of 5.5.
           P.drawEllipse(QPointF(X + 2.75, 9.5), 1.8, 1.8);
           P.drawEllipse(QPointF(X + 2.75, 5), 0.9, 0.9);
         }
       }},
      {"Visualization",
       [](QPainter& P) {
         P.setPen(Line(Ink));
         P.setBrush(QColor(0x18, 0x28, 0x20));
         P.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         QPainterPath W;
         for (int i = 0; i <= 22; ++i) {
           // The curve runs from x = 2.5 to 13.5 and swings 3.5 about y = 8, so it stays between
           // 4.5 and 11.5, inside the screen.
           const QPointF Pt(2.5 + i * 0.5, 8 - 3.5 * std::sin(i * 0.55));
           // Without this move the path would start at (0, 0) and draw a stray line from the
           // corner.
           if (i == 0) W.moveTo(Pt);
           else W.lineTo(Pt);
         }
         P.setPen(Line(QColor(0x70, 0xF0, 0x90), 1.1));
         P.setBrush(Qt::NoBrush);
         P.drawPath(W);
       }},
  };
  return All;
}

bool Save(const QImage& Image, const QString& Path) {
  // The result of mkpath is not checked, because a missing folder makes the save below fail, and
  // that reports the path.
  QDir().mkpath(QFileInfo(Path).absolutePath());
  if (Image.save(Path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  // The count includes the program's own name. A wrong call returns 2, a file that could not be
  // written 1.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <graphics folder> <icon theme folder> <app id>\n", argv[0]);
    return 2;
  }
  const QString Graphics = QString::fromLocal8Bit(argv[1]);
  const QString Theme = QString::fromLocal8Bit(argv[2]);
  const QString Id = QString::fromLocal8Bit(argv[3]);
  bool Ok = true;
  for (const auto& [Name, Draw] : Pictures()) {
    QImage Image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the background must be cleared before drawing.
    Image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved.
      QPainter P(&Image);
      P.setRenderHint(QPainter::Antialiasing);
      Draw(P);
    }
    // Save stands left of the && so that it runs even after an earlier failure; the other way
    // round, one failed file would skip all the later ones.
    Ok = Save(Image, Graphics + "/Images/" + Name + ".png") && Ok;
  }
  Ok = Save(ProgramIconImage(256), Graphics + "/Sonavi.png") && Ok;
  // %2 occurs twice and one argument fills both places, giving a folder such as 48x48/apps below
  // the theme folder.
  for (int Size : {16, 22, 24, 32, 48, 64, 128, 256})
    Ok = Save(ProgramIconImage(Size), QStringLiteral("%1/%2x%2/apps/%3.png").arg(Theme).arg(Size).arg(Id)) && Ok;
  return Ok ? 0 : 1;
}
