/*
 * Keeps one number, _position, from which the place of each page follows, and moves it by
 * animation or by drag. Drags come in through an event filter on the whole application, which
 * turns the pointer's way into a position and a speed; on release, settle animates to a whole
 * page. Both ways go through setPosition, which limits the position, places the pages and emits
 * pageChanged when the nearest page becomes another one.
 */
#include "tovra_vpn/presentation/mobile/screens/main_shell/page_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {
// Movement before a press becomes a drag, and the fling speed that turns
// the page even when the drag stopped short of half way.
constexpr qreal kDragSlop = 8;
constexpr qreal kFlingPagesPerSecond = 1.5;
constexpr int kSettleMs = 250;
}  // namespace

PageView::PageView(std::vector<QWidget*> pages, int initialPage, QWidget* parent)
    : QWidget(parent), _position(0), _reported(0), _animation(new QVariantAnimation(this)) {
    for (QWidget* page : pages) {
        page->setParent(this);
        _pages.emplace_back(page);
    }
    setAttribute(Qt::WA_MouseTracking, false);
    // Presses on the pages' own controls still start a swipe.
    qApp->installEventFilter(this);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setPosition(value.toReal()); });
    // Set directly rather than by setPosition, so the first page sends no pageChanged. The inner
    // max keeps the upper limit at 0 when there are no pages, as std::clamp needs limits in order.
    _position = std::clamp(initialPage, 0, std::max(0, pageCount() - 1));
    _reported = static_cast<int>(_position);
    place();
}

QWidget* PageView::page(int index) const {
    return index >= 0 && index < pageCount() ? _pages[index].data() : nullptr;
}

bool PageView::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void PageView::animateToPage(int page, int durationMs, const QEasingCurve& curve) {
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    _animation->stop();
    _animation->setStartValue(_position);
    _animation->setEndValue(static_cast<qreal>(page));
    _animation->setDuration(durationMs);
    _animation->setEasingCurve(curve);
    _animation->start();
}

void PageView::jumpToPage(int page) {
    _animation->stop();
    setPosition(std::clamp(page, 0, std::max(0, pageCount() - 1)));
}

void PageView::setPosition(qreal position) {
    _position = std::clamp<qreal>(position, 0, std::max(0, pageCount() - 1));
    place();
    // Half way counts as the next page: 0.49 gives 0, 0.5 gives 1. _reported is set before the
    // signal, so a listener that asks currentPage() gets the new page.
    const int shown = static_cast<int>(std::lround(_position));
    if (shown != _reported) {
        _reported = shown;
        emit pageChanged(shown);
    }
}

void PageView::place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < pageCount(); ++i) {
        if (!_pages[i]) continue;
        // With a width of 360 and a position of 0.25, page 0 lies at -90 and page 1 at 270; right
        // to left they lie at 90 and -270.
        const qreal offset = (i - _position) * width();
        const int x = static_cast<int>(std::lround(rtl ? -offset : offset));
        _pages[i]->setGeometry(x, 0, width(), height());
    }
}

void PageView::resizeEvent(QResizeEvent*) { place(); }

bool PageView::event(QEvent* event) {
    // A change of direction need not change the size, so resizeEvent cannot be relied on to place
    // the pages again.
    if (event->type() == QEvent::LayoutDirectionChange) place();
    return QWidget::event(event);
}

void PageView::settle(qreal velocity) {
    int target = static_cast<int>(std::lround(_position));
    // A fast drag goes on in its own direction: from 0.2 at 2 pages a second it ends on page 1,
    // while at 0.5 pages a second it falls back to page 0.
    if (std::abs(velocity) >= kFlingPagesPerSecond) {
        target = velocity > 0 ? static_cast<int>(std::ceil(_position)) : static_cast<int>(std::floor(_position));
    }
    animateToPage(target, kSettleMs, QEasingCurve(QEasingCurve::OutCubic));
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the whole application, so those outside this view are let
    // through untouched.
    if (!widget || !isVisible() || (widget != this && !isAncestorOf(widget))) return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The event's own position is relative to the widget that got it, so the global one is mapped
    // to this view.
    const QPointF at = mapFromGlobal(mouse->globalPosition());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qreal direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        _pressed = true;
        _dragging = false;
        _pressAt = _lastAt = at;
        _pressPosition = _position;
        _lastTime = now;
        _velocity = 0;
        return false;
    }
    if (!_pressed) return false;
    if (type == QEvent::MouseMove) {
        const qreal dx = at.x() - _pressAt.x();
        // Mostly vertical moves stay with the page, for its scrolling: 12 across and 5 down starts
        // a drag, 12 across and 20 down does not.
        if (!_dragging && std::abs(dx) > kDragSlop && std::abs(dx) > std::abs(at.y() - _pressAt.y())) {
            _dragging = true;
            _animation->stop();
            // The control under the press does not take the swipe as a tap.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setDown(false);
        }
        if (!_dragging || width() <= 0) return false;
        // Two moves can fall in the same millisecond; counting at least 1 avoids a division by
        // zero.
        const qint64 dt = std::max<qint64>(1, now - _lastTime);
        // Moving left leads to higher pages, hence the minus: -36 px of 360 in 50 ms is 2 pages a
        // second.
        _velocity = -direction * (at.x() - _lastAt.x()) / width() * 1000.0 / dt;
        _lastAt = at;
        _lastTime = now;
        // Measured from the press, not from the last move, so rounding does not add up.
        setPosition(_pressPosition - direction * dx / width());
        return true;
    }
    // Release.
    _pressed = false;
    if (!_dragging) return false;
    _dragging = false;
    settle(_velocity);
    // The release still reaches the control that got the press, so that it can end its pressed
    // state.
    return false;
}

}  // namespace tovra
