#pragma once

#include <QRectF>

#include <functional>

class QPainter;

namespace tovra {

// Shows an icon mirrored about its vertical centre line when the text
// direction is right-to-left, unchanged otherwise. Every arrow and chevron
// goes through it.
class RtlMirror {
public:
    using IconPainter = std::function<void(QPainter&, const QRectF&)>;

    static void paint(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction, const IconPainter& icon);
};

}  // namespace tovra
