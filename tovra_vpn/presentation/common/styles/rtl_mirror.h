#pragma once

#include <QRect>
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

    // Where a part laid out left to right goes: `rect` mirrored about the
    // vertical centre line of `within` in right-to-left layouts.
    static QRectF place(const QRectF& rect, const QRectF& within, Qt::LayoutDirection direction);
    static QRect place(const QRect& rect, const QRect& within, Qt::LayoutDirection direction);
};

}  // namespace tovra
