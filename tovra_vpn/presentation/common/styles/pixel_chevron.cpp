/*
 * Draws an arrow from seven filled squares, scaled from a fixed canvas to the rectangle given. The
 * widget's paint handler passes a vertically centred rectangle and its layout direction to the
 * static painter, which hands the left-to-right shape to the mirroring helper as a callback.
 */
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"

#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QPainter>

#include <cmath>

namespace tovra {

namespace {
// Successive corners lie one side apart on both axes, so neighbouring squares meet only at their
// corners.
constexpr qreal kSide = 2.37037;
constexpr qreal kCorners[7][2] = {{0, 0},       {2.37037, 2.37037},  {4.74074, 4.74074}, {7.11111, 7.11111},
                                  {4.74074, 9.48148}, {2.37037, 11.85185}, {0, 14.22222}};
}  // namespace

PixelChevron::PixelChevron(QWidget* parent) : QWidget(parent) {
    // The height of 15.3 rounds up to 16, since truncating would cut the shape.
    setFixedSize(static_cast<int>(kWidth), static_cast<int>(std::ceil(kHeight)));
}

QSize PixelChevron::sizeHint() const { return {static_cast<int>(kWidth), static_cast<int>(std::ceil(kHeight))}; }

void PixelChevron::paintShape(QPainter& painter, const QRectF& rect, QColor color) {
    const qreal sx = rect.width() / 10.0, sy = rect.height() / 17.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& corner : kCorners)
        painter.fillRect(QRectF(rect.left() + corner[0] * sx, rect.top() + corner[1] * sy, kSide * sx, kSide * sy),
                         color);
    painter.restore();
}

void PixelChevron::paint(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction) {
    RtlMirror::paint(painter, rect, direction, [](QPainter& p, const QRectF& r) { paintShape(p, r); });
}

void PixelChevron::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, (height() - kHeight) / 2, kWidth, kHeight), layoutDirection());
}

}  // namespace tovra
