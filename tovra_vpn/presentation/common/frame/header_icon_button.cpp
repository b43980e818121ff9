/*
 * Wraps an icon widget in a fixed-size button that forwards clicks to a replaceable callback. The
 * button draws only the press highlight; the icon paints itself as a child, positioned again
 * whenever the size or layout direction changes.
 */
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"

#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QEvent>
#include <QPainter>

namespace tovra {

HeaderIconButton::HeaderIconButton(QWidget* child, std::function<void()> onTap, bool alignEnd, QWidget* parent)
    : QAbstractButton(parent), _child(child), _onTap(std::move(onTap)), _alignEnd(alignEnd) {
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (_child) {
        _child->setParent(this);
        // Presses on the icon must reach the button beneath it, or the middle of the tap area
        // would be dead.
        _child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap) _onTap();
    });
    placeChild();
}

void HeaderIconButton::placeChild() {
    if (!_child) return;
    QSize size = _child->sizeHint();
    // A plain QWidget has no valid size hint, so its current size is used.
    if (!size.isValid()) size = _child->size();
    size = size.boundedTo(QSize(kSize, kSize));
    // Worked out for left-to-right first: a 10 by 18 icon goes to x 15, y 16; with alignEnd its x
    // is 50 - 15 - 10 = 25.
    const int x = _alignEnd ? kSize - kMargin - size.width() : kMargin;
    const QRect ltr(x, (kSize - size.height()) / 2, size.width(), size.height());
    _child->setGeometry(RtlMirror::place(ltr, rect(), layoutDirection()));
}

void HeaderIconButton::resizeEvent(QResizeEvent*) { placeChild(); }

bool HeaderIconButton::event(QEvent* event) {
    // A direction change need not resize the button, so resizeEvent alone would miss it.
    if (event->type() == QEvent::LayoutDirectionChange) placeChild();
    return QAbstractButton::event(event);
}

void HeaderIconButton::paintEvent(QPaintEvent*) {
    if (!isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawEllipse(QPointF(kSize / 2.0, kSize / 2.0), kRippleRadius, kRippleRadius);
}

}  // namespace tovra
