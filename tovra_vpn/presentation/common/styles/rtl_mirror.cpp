#include "presentation/common/styles/rtl_mirror.h"

#include <QPainter>

namespace tovra {

void RtlMirror::paint(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction, const IconPainter& icon) {
    painter.save();
    if (direction == Qt::RightToLeft) {
        const qreal centre = rect.center().x();
        painter.translate(centre, 0);
        painter.scale(-1, 1);
        painter.translate(-centre, 0);
    }
    icon(painter, rect);
    painter.restore();
}

}  // namespace tovra
