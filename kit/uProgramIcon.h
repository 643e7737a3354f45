// The program's picture: a blue rounded square with a sound source and three
// waves. The same drawing gives the window icon, the splash and About
// pictures and the icon files the build installs (desktop/Sonavi.svg holds
// it as a vector file).
#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>

class QPainter;

// Draws the picture into Bounds (a square works best).
void DrawProgramIcon(QPainter& Painter, const QRectF& Bounds);
// The picture at Size x Size pixels.
QImage ProgramIconImage(int Size);
QIcon ProgramIconSet();
