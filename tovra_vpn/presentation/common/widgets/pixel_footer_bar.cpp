#include "presentation/common/widgets/pixel_footer_bar.h"

#include "presentation/common/styles/pixel_frame.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace tovra {

PixelFooterBar::PixelFooterBar(QWidget* child, QMargins padding, std::optional<int> maxWidth, QWidget* parent)
    : QWidget(parent), child_(child), padding_(padding), maxWidth_(maxWidth) {
    if (child_) child_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PixelFooterBar::setBottomInset(int inset) {
    bottomInset_ = inset;
    updateGeometry();
    placeChild();
}

QMargins PixelFooterBar::around() const {
    return PixelFrame::footerEdge().edges() + padding_ + QMargins(0, 0, 0, bottomInset_);
}

QSize PixelFooterBar::sizeHint() const {
    const QMargins m = around();
    const QSize inner = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize();
    return {inner.width() + m.left() + m.right(), inner.height() + m.top() + m.bottom()};
}

QSize PixelFooterBar::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PixelFooterBar::placeChild() {
    if (!child_) return;
    QRect area = rect().marginsRemoved(around());
    if (maxWidth_ && area.width() > *maxWidth_) {
        area.setLeft(area.left() + (area.width() - *maxWidth_) / 2);
        area.setWidth(*maxWidth_);
    }
    child_->setGeometry(area);
}

void PixelFooterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::footerEdge());
}

void PixelFooterBar::resizeEvent(QResizeEvent*) { placeChild(); }

bool PixelFooterBar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeChild();
    }
    return QWidget::event(event);
}

}  // namespace tovra
