/*
 * Frames one child widget and places it by hand, without a QLayout. The size hint adds the frame
 * edges and padding to the child's hint, and placeChild takes the same margins off again on resize
 * or layout request.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace tovra {

PixelFooterBar::PixelFooterBar(QWidget* child, QMargins padding, std::optional<int> maxWidth, QWidget* parent)
    : QWidget(parent), _child(child), _padding(padding), _maxWidth(maxWidth) {
    if (_child) _child->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QMargins PixelFooterBar::around() const {
    return PixelFrame::footerEdge().edges() + _padding;
}

QSize PixelFooterBar::sizeHint() const {
    const QMargins m = around();
    // A widget with no hint of its own reports -1 by -1; this raises it to zero before the margins
    // are added.
    const QSize inner = _child ? _child->sizeHint().expandedTo(QSize(0, 0)) : QSize();
    return {inner.width() + m.left() + m.right(), inner.height() + m.top() + m.bottom()};
}

QSize PixelFooterBar::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PixelFooterBar::placeChild() {
    if (!_child) return;
    QRect area = rect().marginsRemoved(around());
    if (_maxWidth && area.width() > *_maxWidth) {
        // The left edge must move first, while the width is still the full one: 500 px with a
        // limit of 300 shifts it by 100.
        area.setLeft(area.left() + (area.width() - *_maxWidth) / 2);
        area.setWidth(*_maxWidth);
    }
    _child->setGeometry(area);
}

void PixelFooterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::footerEdge());
}

void PixelFooterBar::resizeEvent(QResizeEvent*) { placeChild(); }

bool PixelFooterBar::event(QEvent* event) {
    // Qt posts this to the parent when a child's size hint changes.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeChild();
    }
    return QWidget::event(event);
}

}  // namespace tovra
