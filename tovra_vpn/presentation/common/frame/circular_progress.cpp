/*
 * Draws a spinner: a repeating animation feeds a fraction from 0 to 1 into the widget, each change
 * requests a repaint, and the paint turns the fraction into the arc's start angle. The animation
 * runs between the show and hide events, so a hidden spinner causes no timer work.
 */
#include "tovra_vpn/presentation/common/frame/circular_progress.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tovra {

CircularProgress::CircularProgress(int size, qreal strokeWidth, QColor color, QWidget* parent)
    : QWidget(parent), _size(size), _stroke(strokeWidth), _color(color), _animation(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(1400);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _turn = value.toReal();
        update();
    });
}

void CircularProgress::showEvent(QShowEvent*) { _animation->start(); }
void CircularProgress::hideEvent(QHideEvent*) { _animation->stop(); }

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. Subtracting the
    // turn therefore moves the arc clockwise: 0 starts at 90 degrees (the top), 0.25 at 0 degrees
    // (the right).
    QPen pen(_color, _stroke);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    // The pen straddles its path, so half the stroke is taken off each side to keep the ring
    // inside the widget.
    const qreal inset = _stroke / 2;
    const QRectF arc = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A quarter-to-three-quarter arc that turns once a loop.
    const int start = static_cast<int>((90 - 360 * _turn) * 16);
    painter.drawArc(arc, start, 270 * 16);
}

}  // namespace tovra
