#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tovra {

// A server's picture: a white 2 px rim around the asset clipped to a circle
// (scaled to cover), the map picture when the asset cannot be loaded.
void paintFlagCircle(QPainter& painter, const QRectF& disc, const QString& asset);

// One line of text in `rect`, cut with an ellipsis when too long.
void paintElidedLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, QColor colour,
                     Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter);

}  // namespace tovra
