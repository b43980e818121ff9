/*
 * Turns a left-button press and a release inside the widget into one call of the stored action;
 * without an action no press is recorded.
 */
#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"

#include <QMouseEvent>

namespace tovra {

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    if (_onTap) setCursor(Qt::PointingHandCursor);
}

void TapArea::setPressed(bool pressed) {
    if (pressed == _pressed) return;
    _pressed = pressed;
    update();
}

void TapArea::mousePressEvent(QMouseEvent* event) {
    if (_onTap && event->button() == Qt::LeftButton) setPressed(true);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before setPressed(false) clears the flag it depends on.
    const bool tapped = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    setPressed(false);
    // The action comes last, so nothing here touches the widget after it has run.
    if (tapped && _onTap) _onTap();
}

void TapArea::leaveEvent(QEvent*) { setPressed(false); }

}  // namespace tovra
