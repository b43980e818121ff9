#include "tovra_vpn/presentation/mobile/screens/split_tunneling/scrolling_pixel_window.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QScrollArea>

namespace tovra {

namespace {

int heightAt(const QWidget* widget, int width) {
    if (!widget) return 0;
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

ScrollingPixelWindow::ScrollingPixelWindow(const QString& title, qreal titleFontSize, QWidget* middle, QWidget* bottom,
                                           QWidget* parent)
    : PixelWindow(title, titleFontSize, {}, parent), _middle(middle), _bottom(bottom) {
    addChild(verticalScroll(middle), 1);
    if (bottom) addChild(bottom);
}

int ScrollingPixelWindow::heightForWidth(int width) const {
    const QMargins frame = PixelFrame::raisedWindow().edges();
    const int inner = std::max(0, width - frame.left() - frame.right());
    return frame.top() + frame.bottom() + kTitleBarHeight + heightAt(_middle, inner) + heightAt(_bottom, inner);
}

}  // namespace tovra
