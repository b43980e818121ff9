/*
 * Paints a display-only check box: a pixel frame each time and, when the flag is set, a black tick
 * over it. setChecked stores the flag and schedules a repaint, and the paint step reads it back.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QPainter>
#include <QPainterPath>

namespace tovra {

namespace {
constexpr qreal kTickWidth = 16;
constexpr qreal kTickHeight = 13;  // canvas 16 by 13
constexpr qreal kSquare = 3.19;
constexpr qreal kRadius = 0.34;
// Offsets of five tick squares on the canvas: one step down, then three up to the right. The last
// ends at 12.81 + 3.19 = 16, the canvas width.
constexpr qreal kSquares[5][2] = {{0, 6.37}, {3.19, 9.56}, {6.37, 6.37}, {9.63, 3.19}, {12.81, 0}};
}  // namespace

PixelCheckbox::PixelCheckbox(bool checked, QWidget* parent) : QWidget(parent), _checked(checked) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PixelCheckbox::setChecked(bool checked) {
    _checked = checked;
    update();
}

QRectF PixelCheckbox::tickRect() {
    // Centres the canvas: (30 - 16) / 2 = 7 from the left and (30 - 13) / 2 = 8.5 from the top.
    return {(kSize - kTickWidth) / 2, (kSize - kTickHeight) / 2, kTickWidth, kTickHeight};
}

void PixelCheckbox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::checkBox());
    if (!_checked) return;
    const QRectF tick = tickRect();
    QPainterPath path;
    for (const auto& square : kSquares)
        path.addRoundedRect(QRectF(tick.left() + square[0], tick.top() + square[1], kSquare, kSquare), kRadius,
                            kRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::black);
}

}  // namespace tovra
