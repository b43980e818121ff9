#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tovra {

// One line of the pixel font, left to right, on a whole-pixel baseline in
// `rect` (aligned as drawText aligns it). The font's digit 2 is its 8 short
// of two squares, which at small sizes are single pixels: the line draws the
// 2 with a full foot instead, so it reads as a 2 ("version 2.0.9" read
// "version 8.0.9"). Every other character is the font's own.
void paintPixelFontLine(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
                        const QFont& font);

}  // namespace tovra
