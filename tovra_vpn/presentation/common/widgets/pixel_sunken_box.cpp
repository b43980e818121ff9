/*
 * Draws a sunken frame and keeps one child widget inside it without a QLayout. Both size hints add
 * the frame's edges and the padding to the child's own hints, and childArea() takes the same
 * margins off again. Resizes, layout requests and direction changes all go through placeChild(),
 * which sets the child's geometry.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace tovra {

PixelSunkenBox::PixelSunkenBox(QWidget* child, QRgb color, Options options, QWidget* parent)
    : QWidget(parent), _child(child), _color(color), _options(options) {
    if (_child) _child->setParent(this);
    setSizePolicy(_options.expandWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                  _options.height ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    if (_options.height) setFixedHeight(*_options.height);
}

QRect PixelSunkenBox::childArea() const {
    return rect().marginsRemoved(PixelFrame::sunken(_color).edges()).marginsRemoved(_options.padding);
}

QSize PixelSunkenBox::sizeHint() const {
    const QMargins around = PixelFrame::sunken(_color).edges() + _options.padding;
    QSize inner = _child ? _child->sizeHint().expandedTo(QSize(0, 0)) : QSize();
    QSize size(inner.width() + around.left() + around.right(), inner.height() + around.top() + around.bottom());
    if (_options.height) size.setHeight(*_options.height);
    return size;
}

// With expandWidth the minimum width is 0, so a parent layout may squeeze the box below its
// child's minimum. A given height replaces the child's.
QSize PixelSunkenBox::minimumSizeHint() const {
    const QMargins around = PixelFrame::sunken(_color).edges() + _options.padding;
    const QSize inner = _child ? _child->minimumSizeHint().expandedTo(QSize(0, 0)) : QSize();
    return {_options.expandWidth ? 0 : inner.width() + around.left() + around.right(),
            _options.height.value_or(inner.height() + around.top() + around.bottom())};
}

// Without an alignment the child fills the area. With one it gets its size hint cut to the area: a
// 140x20 hint in a 100x40 area becomes 100x20.
void PixelSunkenBox::placeChild() {
    if (!_child) return;
    const QRect area = childArea();
    if (!_options.alignment) {
        _child->setGeometry(area);
        return;
    }
    const QSize wanted = _child->sizeHint().boundedTo(area.size()).expandedTo(QSize(0, 0));
    _child->setGeometry(QStyle::alignedRect(layoutDirection(), *_options.alignment, wanted, area));
}

void PixelSunkenBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::sunken(_color));
}

void PixelSunkenBox::resizeEvent(QResizeEvent*) { placeChild(); }

// With no layout installed, a child's updateGeometry() arrives here as a LayoutRequest. The child
// is placed again even if the box keeps its size, and the box's own new hint is passed on.
bool PixelSunkenBox::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::LayoutDirectionChange) {
        placeChild();
        updateGeometry();
    }
    return QWidget::event(event);
}

}  // namespace tovra
