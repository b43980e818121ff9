#include "tovra_vpn/presentation/mobile/screens/split_tunneling/scrolling_pixel_window.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QEvent>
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
    // The middle sits in a scroll area, which hides its growth from the
    // layouts around it: the window asks again for the height that shows
    // everything, so a bar appears only where the room runs out.
    if (middle) middle->installEventFilter(this);
}

bool ScrollingPixelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _middle && event->type() == QEvent::LayoutRequest) updateGeometry();
    return PixelWindow::eventFilter(watched, event);
}

int ScrollingPixelWindow::heightForWidth(int width) const {
    const QMargins frame = PixelFrame::raisedWindow().edges();
    const int inner = std::max(0, width - frame.left() - frame.right());
    return frame.top() + frame.bottom() + kTitleBarHeight + heightAt(_middle, inner) + heightAt(_bottom, inner);
}

}  // namespace tovra
