/*
 * Handles right-to-left layouts in two ways: paint() flips the painter so that an icon's own
 * strokes come out reversed, while place() only moves a rectangle, leaving what is drawn in it
 * unflipped.
 */
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QPainter>

namespace tovra {

void RtlMirror::paint(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction, const IconPainter& icon) {
    painter.save();
    if (direction == Qt::RightToLeft) {
        const qreal centre = rect.center().x();
        // Painter transforms apply last to first: with the centre at 10, x = 4 becomes -6, then 6,
        // then 16.
        painter.translate(centre, 0);
        painter.scale(-1, 1);
        painter.translate(-centre, 0);
    }
    icon(painter, rect);
    painter.restore();
}

QRectF RtlMirror::place(const QRectF& rect, const QRectF& within, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft) return rect;
    QRectF out = rect;
    // With `within` spanning 0 to 100, a part at 10 to 30 moves to left = 0 + 100 - 30 = 70.
    out.moveLeft(within.left() + within.right() - rect.right());
    return out;
}

QRect RtlMirror::place(const QRect& rect, const QRect& within, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft) return rect;
    // QRect::right() is left + width - 1, and the two ones cancel: 0 + 99 - 29 = 70, as for
    // QRectF.
    return {within.left() + within.right() - rect.right(), rect.top(), rect.width(), rect.height()};
}

}  // namespace tovra
