#include "presentation/common/widgets/dialog_route.h"

#include "presentation/common/styles/app_colors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tovra {

namespace {
const char* const kOrderProperty = "tovraDialogOrder";
qint64 nextOrder = 0;

void resumeLater(const std::shared_ptr<DialogOutcome>& outcome) {
    QTimer::singleShot(0, QCoreApplication::instance(), [outcome] {
        if (outcome->waiter && !outcome->resumed) {
            outcome->resumed = true;
            std::exchange(outcome->waiter, {}).resume();
        }
    });
}
}  // namespace

QCoro::Task<DialogValue> awaitDialog(DialogRoute::Awaiter awaiter) { co_return co_await awaiter; }

QCoro::Task<void> discardValue(QCoro::Task<DialogValue> dialog) { co_await dialog; }

bool DialogRoute::Awaiter::await_ready() const noexcept { return outcome_->done; }

void DialogRoute::Awaiter::await_suspend(std::coroutine_handle<> waiter) noexcept {
    outcome_->waiter = waiter;
    if (outcome_->done) resumeLater(outcome_);
}

DialogValue DialogRoute::Awaiter::await_resume() const { return outcome_->value; }

DialogRoute::DialogRoute(QWidget* context, QWidget* content, Barrier barrier, bool barrierDismissible)
    : QWidget(context ? context->window() : nullptr), window_(context ? context->window() : nullptr),
      content_(content), barrier_(barrier), dismissible_(barrierDismissible),
      outcome_(std::make_shared<DialogOutcome>()) {
    setProperty(kOrderProperty, ++nextOrder);
    setAttribute(Qt::WA_NoSystemBackground);
    content_->setParent(this);
    if (!window_) {
        // Nothing to open over: the caller gets no answer, no stray window.
        qWarning() << "DialogRoute: no window to open the dialog over";
        closing_ = true;
        finish(std::nullopt);
        deleteLater();
        return;
    }
    window_->installEventFilter(this);
    setGeometry(window_->rect());
    setLayoutDirection(window_->layoutDirection());
    placeContent();
    show();
    raise();
    content_->setFocus(Qt::PopupFocusReason);
}

DialogRoute::~DialogRoute() { finish(std::nullopt); }

void DialogRoute::finish(DialogValue value) {
    if (outcome_->done) return;
    outcome_->done = true;
    outcome_->value = std::move(value);
    resumeLater(outcome_);
}

void DialogRoute::close(DialogValue value) {
    if (closing_) return;
    closing_ = true;
    finish(std::move(value));
    hide();
    deleteLater();
}

DialogRoute* DialogRoute::topmost(const QWidget* context) {
    if (!context) return nullptr;
    DialogRoute* top = nullptr;
    for (DialogRoute* route : context->window()->findChildren<DialogRoute*>(Qt::FindDirectChildrenOnly)) {
        if (route->closing_) continue;
        if (!top || route->property(kOrderProperty).toLongLong() > top->property(kOrderProperty).toLongLong())
            top = route;
    }
    return top;
}

void DialogRoute::closeTop(const QWidget* context, DialogValue value) {
    if (DialogRoute* route = topmost(context)) route->close(std::move(value));
}

std::function<void()> DialogRoute::closer(const QWidget* context, DialogValue value) {
    QPointer<QWidget> window(context ? context->window() : nullptr);
    return [window, value] {
        if (window) closeTop(window, value);
    };
}

void DialogRoute::setContentMargins(QMargins margins, int maxWidth) {
    margins_ = margins;
    maxWidth_ = maxWidth;
    placeContent();
}

void DialogRoute::placeContent() {
    const QRect room = rect().marginsRemoved(margins_);
    const int w = std::max(0, std::min(maxWidth_, room.width()));
    const int natural = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
    const int h = std::max(0, std::min(natural, room.height()));
    content_->setGeometry(room.left() + (room.width() - w) / 2, room.top() + (room.height() - h) / 2, w, h);
}

bool DialogRoute::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        setGeometry(window_->rect());
    } else if (watched == window_ && event->type() == QEvent::LayoutDirectionChange) {
        setLayoutDirection(window_->layoutDirection());
    }
    return QWidget::eventFilter(watched, event);
}

bool DialogRoute::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) placeContent();
    return QWidget::event(event);
}

void DialogRoute::resizeEvent(QResizeEvent*) { placeContent(); }

void DialogRoute::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int top = barrier_ == Barrier::belowHeader ? kHeaderHeight : 0;
    painter.fillRect(QRect(0, top, width(), std::max(0, height() - top)), AppColors::color(AppColors::dialogBarrier));
}

void DialogRoute::mousePressEvent(QMouseEvent* event) {
    // Taps on the content never reach here; the rest is the barrier.
    event->accept();
    if (dismissible_) close(std::nullopt);
}

}  // namespace tovra
