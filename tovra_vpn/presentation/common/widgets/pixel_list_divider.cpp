/*
 * Paints a divider as two touching 1 px rows, at y 0 and y 1, that fill its fixed height of 2 and
 * stretch with its width.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QPainter>

namespace tovra {

PixelListDivider::PixelListDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PixelListDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 1), AppColors::color(AppColors::dividerDark));
    painter.fillRect(QRectF(0, 1, width(), 1), AppColors::color(AppColors::dividerLight));
}

}  // namespace tovra
