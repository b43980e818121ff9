#include "presentation/common/widgets/pixel_sunken_box.h"

#include "presentation/common/styles/pixel_frame.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace tovra {

PixelSunkenBox::PixelSunkenBox(QWidget* child, QRgb color, Options options, QWidget* parent)
    : QWidget(parent), child_(child), color_(color), options_(options) {
    if (child_) child_->setParent(this);
    setSizePolicy(options_.expandWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                  options_.height ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    if (options_.height) setFixedHeight(*options_.height);
}

QRect PixelSunkenBox::childArea() const {
    return rect().marginsRemoved(PixelFrame::sunken(color_).edges()).marginsRemoved(options_.padding);
}

QSize PixelSunkenBox::sizeHint() const {
    const QMargins around = PixelFrame::sunken(color_).edges() + options_.padding;
    QSize inner = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize();
    QSize size(inner.width() + around.left() + around.right(), inner.height() + around.top() + around.bottom());
    if (options_.height) size.setHeight(*options_.height);
    return size;
}

QSize PixelSunkenBox::minimumSizeHint() const {
    const QMargins around = PixelFrame::sunken(color_).edges() + options_.padding;
    const QSize inner = child_ ? child_->minimumSizeHint().expandedTo(QSize(0, 0)) : QSize();
    return {options_.expandWidth ? 0 : inner.width() + around.left() + around.right(),
            options_.height.value_or(inner.height() + around.top() + around.bottom())};
}

void PixelSunkenBox::placeChild() {
    if (!child_) return;
    const QRect area = childArea();
    if (!options_.alignment) {
        child_->setGeometry(area);
        return;
    }
    const QSize wanted = child_->sizeHint().boundedTo(area.size()).expandedTo(QSize(0, 0));
    child_->setGeometry(QStyle::alignedRect(layoutDirection(), *options_.alignment, wanted, area));
}

void PixelSunkenBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::sunken(color_));
}

void PixelSunkenBox::resizeEvent(QResizeEvent*) { placeChild(); }

bool PixelSunkenBox::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::LayoutDirectionChange) {
        placeChild();
        updateGeometry();
    }
    return QWidget::event(event);
}

}  // namespace tovra
