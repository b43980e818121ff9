/*
 * Lays a dialog's content over the caller's window and passes the closing value to a waiting
 * coroutine. Route, awaiters and the posted resumption share one DialogOutcome, so the value can
 * still be read after the route is deleted. close(), a barrier tap and the destructor all end in
 * finish(), which keeps the first value and posts the resumption for a later turn. Geometry flows
 * one way: a window resize sets the route's geometry, and that places the content.
 */
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"

#include "async/next_turn.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tovra {

namespace {
const char* const kOrderProperty = "tovraDialogOrder";
qint64 nextOrder = 0;

// Both finish() and await_suspend() may post this, so `resumed` lets one of the calls through.
// Without a waiter it does nothing. The application is the context because the route may be
// deleted before the turn comes.
void resumeLater(const std::shared_ptr<DialogOutcome>& outcome) {
    onNextTurn(QCoreApplication::instance(), [outcome] {
        if (outcome->waiter && !outcome->resumed) {
            outcome->resumed = true;
            std::exchange(outcome->waiter, {}).resume();
        }
    });
}
}  // namespace

QCoro::Task<DialogValue> awaitDialog(DialogRoute::Awaiter awaiter) { co_return co_await awaiter; }

QCoro::Task<void> discardValue(QCoro::Task<DialogValue> dialog) { co_await dialog; }

bool DialogRoute::Awaiter::await_ready() const noexcept { return _outcome->done; }

void DialogRoute::Awaiter::await_suspend(std::coroutine_handle<> waiter) noexcept {
    _outcome->waiter = waiter;
    if (_outcome->done) resumeLater(_outcome);
}

DialogValue DialogRoute::Awaiter::await_resume() const { return _outcome->value; }

DialogRoute::DialogRoute(QWidget* context, QWidget* content, Barrier barrier, bool barrierDismissible)
    : QWidget(context ? context->window() : nullptr), _window(context ? context->window() : nullptr),
      _content(content), _barrier(barrier), _dismissible(barrierDismissible),
      _outcome(std::make_shared<DialogOutcome>()) {
    // Later routes get higher numbers, which topmost() compares.
    setProperty(kOrderProperty, ++nextOrder);
    setAttribute(Qt::WA_NoSystemBackground);
    _content->setParent(this);
    if (!_window) {
        // Nothing to open over: the caller gets no answer, no stray window.
        AppLogger::warning("no window to open the dialog over", "DialogRoute");
        _closing = true;
        finish(std::nullopt);
        deleteLater();
        return;
    }
    _window->installEventFilter(this);
    setGeometry(_window->rect());
    setLayoutDirection(_window->layoutDirection());
    placeContent();
    show();
    raise();
    _content->setFocus(Qt::PopupFocusReason);
}

// Covers a route deleted along with its window; after close() the outcome is already done and this
// changes nothing.
DialogRoute::~DialogRoute() { finish(std::nullopt); }

void DialogRoute::finish(DialogValue value) {
    if (_outcome->done) return;
    _outcome->done = true;
    _outcome->value = std::move(value);
    resumeLater(_outcome);
}

// The route is hidden at once but deleted from the event loop, because the click handler of one of
// its own buttons may still be running here.
void DialogRoute::close(DialogValue value) {
    if (_closing) return;
    _closing = true;
    finish(std::move(value));
    hide();
    deleteLater();
}

// A closed route stays a child of the window until its deferred deletion, so it is skipped: with
// route 2 open and route 3 closing, the answer is 2.
DialogRoute* DialogRoute::topmost(const QWidget* context) {
    if (!context) return nullptr;
    DialogRoute* top = nullptr;
    for (DialogRoute* route : context->window()->findChildren<DialogRoute*>(Qt::FindDirectChildrenOnly)) {
        if (route->_closing) continue;
        if (!top || route->property(kOrderProperty).toLongLong() > top->property(kOrderProperty).toLongLong())
            top = route;
    }
    return top;
}

void DialogRoute::closeTop(const QWidget* context, DialogValue value) {
    if (DialogRoute* route = topmost(context)) route->close(std::move(value));
}

// The route is looked up when the action runs, not when it is built, so the action can be made
// before its dialog exists.
std::function<void()> DialogRoute::closer(const QWidget* context, DialogValue value) {
    QPointer<QWidget> window(context ? context->window() : nullptr);
    return [window, value] {
        if (window) closeTop(window, value);
    };
}

void DialogRoute::setContentMargins(QMargins margins, int maxWidth) {
    _margins = margins;
    _maxWidth = maxWidth;
    placeContent();
}

void DialogRoute::setBarrierColor(QRgb color) {
    _barrierColor = color;
    update();
}

// In a window 800 wide the default margins leave 770; the content gets 540 and starts at 15 + 115
// = 130. Content taller than the room is cut to the room's height.
void DialogRoute::placeContent() {
    const QRect room = rect().marginsRemoved(_margins);
    const int w = std::max(0, std::min(_maxWidth, room.width()));
    const int natural = _content->hasHeightForWidth() ? _content->heightForWidth(w) : _content->sizeHint().height();
    const int h = std::max(0, std::min(natural, room.height()));
    _content->setGeometry(room.left() + (room.width() - w) / 2, room.top() + (room.height() - h) / 2, w, h);
}

bool DialogRoute::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        setGeometry(_window->rect());
    } else if (watched == _window && event->type() == QEvent::LayoutDirectionChange) {
        setLayoutDirection(_window->layoutDirection());
    }
    return QWidget::eventFilter(watched, event);
}

bool DialogRoute::event(QEvent* event) {
    // The route has no layout of its own, so it must answer a changed size hint of the content
    // itself.
    if (event->type() == QEvent::LayoutRequest) placeContent();
    return QWidget::event(event);
}

void DialogRoute::resizeEvent(QResizeEvent*) { placeContent(); }

void DialogRoute::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int top = _barrier == Barrier::belowHeader ? kHeaderHeight : 0;
    painter.fillRect(QRect(0, top, width(), std::max(0, height() - top)),
                     AppColors::color(_barrierColor.value_or(AppColors::dialogBarrier)));
}

void DialogRoute::mousePressEvent(QMouseEvent* event) {
    // Taps on the content never reach here; the rest is the barrier.
    event->accept();
    if (_dismissible) close(std::nullopt);
}

}  // namespace tovra
