/*
 * Builds the app bar's back button from a vector arrow and the shared icon button. The arrow is
 * one fixed outline, scaled and mirrored at paint time according to the layout direction. A tap
 * runs the caller's action or, without one, pops the page stack that holds the button.
 */
#include "tovra_vpn/presentation/common/frame/header_back_button.h"

#include "tovra_vpn/presentation/common/frame/page_stack.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tovra {

namespace {

// View box 7 by 12, pointing right.
QPainterPath arrowShape() {
    static const QPointF points[] = {{1.71429, 1.71429}, {3.42857, 1.71429}, {3.42857, 3.42857}, {5.14286, 3.42857},
                                     {5.14286, 5.14286}, {6.85714, 5.14286}, {6.85714, 6.85714}, {5.14286, 6.85714},
                                     {5.14286, 8.57143}, {3.42857, 8.57143}, {3.42857, 10.2857}, {1.71429, 10.2857},
                                     {1.71429, 12},      {0, 12},           {0, 0},             {1.71429, 0}};
    QPainterPath path;
    path.moveTo(points[0]);
    for (const auto& point : points) path.lineTo(point);
    path.closeSubpath();
    return path;
}

}  // namespace

BackArrowIcon::BackArrowIcon(QWidget* parent) : QWidget(parent) { setFixedSize(kWidth, kHeight); }

void BackArrowIcon::paintArrow(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction) {
    // The smaller ratio keeps the proportions: in 10 by 18 it is 10/7, about 1.43, so the arrow is
    // 10 by 17.1 and is centred with about 0.4 above and below.
    const qreal scale = std::min(rect.width() / 7.0, rect.height() / 12.0);
    const QSizeF drawn(7 * scale, 12 * scale);
    const QPointF origin(rect.left() + (rect.width() - drawn.width()) / 2,
                         rect.top() + (rect.height() - drawn.height()) / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.scale(scale, scale);
    // The shape points right; it is turned back only for left-to-right.
    if (direction == Qt::LeftToRight) {
        // Together these map x to 7 - x, which flips the arrow within its own box; the scale alone
        // would put it left of the origin.
        painter.translate(7, 0);
        painter.scale(-1, 1);
    }
    painter.fillPath(arrowShape(), AppColors::color(AppColors::white));
    painter.restore();
}

void BackArrowIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintArrow(painter, QRectF(rect()), layoutDirection());
}

HeaderBackButton::HeaderBackButton(std::function<void()> onTap, QWidget* parent)
    : HeaderIconButton(new BackArrowIcon, {}, false, parent) {
    if (onTap) {
        setOnTap(std::move(onTap));
    } else {
        // The stack is looked up at each tap, because the button may be built before it is placed
        // in a page.
        setOnTap([this] {
            if (PageStack* stack = PageStack::of(this); stack && stack->canPop()) stack->popPage();
        });
    }
}

}  // namespace tovra
