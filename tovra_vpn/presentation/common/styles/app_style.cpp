/*
 * Lays out and paints the scroll bars and leaves other controls to the proxied style.
 * pixelMetric() gives the thickness and the shortest handle, subControlRect() divides the bar
 * along its length, and drawComplexControl() paints the handle from that same rectangle. Qt's
 * scroll bar asks for these rectangles when it handles the mouse, so a change to the layout moves
 * both the picture and the area that can be dragged.
 */
#include "tovra_vpn/presentation/common/styles/app_style.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tovra {

AppStyle::AppStyle() : QProxyStyle() {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarThickness;
        case PM_ScrollBarSliderMin:
            return 24;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                               const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect groove = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    const int range = bar->maximum - bar->minimum;
    // With a length of 200, a range of 300 and a page step of 100, the handle is 200 * 100 / 400 =
    // 50; a page step of 10 would give 6, raised to 24. With nothing to scroll it fills the bar,
    // and the division is not reached. The 64-bit product keeps large page steps from overflowing.
    const int handle = range <= 0 ? length
                                  : std::max(pixelMetric(PM_ScrollBarSliderMin, option, widget),
                                             int(qint64(length) * bar->pageStep / (range + bar->pageStep)));
    // Maps the position onto the travel left beside the handle: in the same example, position 150
    // of 0 to 300 starts at 75 of 150. The travel is held at zero for a bar shorter than the
    // minimum handle.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                              std::max(0, length - handle), bar->upsideDown);
    switch (sub) {
        case SC_ScrollBarGroove:
            return groove;
        case SC_ScrollBarSlider:
            return horizontal ? QRect(groove.left() + start, groove.top(), handle, groove.height())
                              : QRect(groove.left(), groove.top() + start, groove.width(), handle);
        // The page areas and the handle meet without gaps: 75, 50 and 75 in the example.
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(groove.left(), groove.top(), start, groove.height())
                              : QRect(groove.left(), groove.top(), groove.width(), start);
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(groove.left() + start + handle, groove.top(), length - start - handle,
                                      groove.height())
                              : QRect(groove.left(), groove.top() + start + handle, groove.width(),
                                      length - start - handle);
        default:
            return {};  // no arrow buttons
    }
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(AppColors::color(AppColors::bevelShadow));
    // The radius is half the thickness, which rounds the ends fully. The groove is left unpainted,
    // so what lies behind it stays visible.
    painter->drawRoundedRect(subControlRect(control, option, SC_ScrollBarSlider, widget), kScrollBarRadius,
                             kScrollBarRadius);
    painter->restore();
}

}  // namespace tovra
