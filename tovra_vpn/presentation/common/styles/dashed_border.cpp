/*
 * Lays out a dashed outline as plain line spans, paints each span as a filled strip one pixel
 * thick, and wraps a child widget so the outline shows only under the pointer. Hover events flip a
 * flag and ask for a repaint, and the paint handler draws nothing while that flag is off. The
 * child takes the whole area on each resize and supplies the size hints.
 */
#include "tovra_vpn/presentation/common/styles/dashed_border.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace tovra {

QList<QLineF> DashedBorderPainter::dashes(qreal width, qreal height) {
    QList<QLineF> lines;
    // Width 12 gives dashes 0-2, 5-7 and 10-12; at width 11 the last is cut to 10-11.
    for (qreal x = 0; x < width; x += 5) {
        const qreal end = std::min(x + 2, width);
        lines << QLineF(x, 0, end, 0) << QLineF(x, height, end, height);
    }
    for (qreal y = 0; y < height; y += 5) {
        const qreal end = std::min(y + 2, height);
        lines << QLineF(0, y, 0, end) << QLineF(width, y, width, end);
    }
    return lines;
}

void DashedBorderPainter::paint(QPainter& painter, const QRect& bounds) const {
    if (bounds.width() <= 0 || bounds.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal w = bounds.width(), h = bounds.height();
    for (const QLineF& line : dashes(w, h)) {
        // A line on the far edge takes the last pixel row or column inside.
        const qreal x = line.x1() >= w ? w - 1 : line.x1();
        const qreal y = line.y1() >= h ? h - 1 : line.y1();
        // A vertical dash starts short of the height and so has some length; equal y values can
        // only mean a horizontal one.
        const bool horizontal = line.y1() == line.y2();
        const QRectF dash = horizontal ? QRectF(line.x1(), y, line.x2() - line.x1(), 1)
                                       : QRectF(x, line.y1(), 1, line.y2() - line.y1());
        painter.fillRect(dash.translated(bounds.topLeft()), _color);
    }
    painter.restore();
}

DashedBorder::DashedBorder(QWidget* child, QColor color, QWidget* parent)
    : QWidget(parent), _child(child), _painter(color) {
    // Qt sends hover enter and leave events only to widgets with this attribute; without it the
    // flag would stay false.
    setAttribute(Qt::WA_Hover);
    if (_child) {
        _child->setParent(this);
        _child->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
}

// The guarded pointer turns null if the child is destroyed, which leaves an invalid size here.
QSize DashedBorder::sizeHint() const { return _child ? _child->sizeHint() : QSize(); }
QSize DashedBorder::minimumSizeHint() const { return _child ? _child->minimumSizeHint() : QSize(); }

bool DashedBorder::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        const bool inside = event->type() == QEvent::HoverEnter;
        if (inside != _hovered) {
            _hovered = inside;
            update();
        }
    }
    return QWidget::event(event);
}

void DashedBorder::paintEvent(QPaintEvent*) {
    if (!_hovered) return;
    QPainter painter(this);
    _painter.paint(painter, rect());
}

void DashedBorder::resizeEvent(QResizeEvent*) {
    if (_child) _child->setGeometry(rect());
}

}  // namespace tovra
