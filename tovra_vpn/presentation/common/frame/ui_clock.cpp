#include "tovra_vpn/presentation/common/frame/ui_clock.h"

#include "async/pending_result.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace tovra {

namespace {

class SystemUiClock : public UiClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        QObject* owner = context ? context : QCoreApplication::instance();
        QTimer::singleShot(delay, owner, std::move(action));
    }
};

}  // namespace

QCoro::Task<void> UiClock::sleep(std::chrono::milliseconds delay) {
    PendingResult<bool> elapsed;
    schedule(delay, nullptr, [elapsed] { elapsed.complete(true); });
    co_await elapsed;
}

UiClock& UiClock::system() {
    static SystemUiClock clock;
    return clock;
}

ManualUiClock::ManualUiClock(QDateTime start) : _now(std::move(start)) {}

void ManualUiClock::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
    _pending.push_back(Pending{_now.addMSecs(std::max<qint64>(0, delay.count())), _nextOrder++, context,
                               context != nullptr, std::move(action)});
}

void ManualUiClock::advance(std::chrono::milliseconds by) {
    const QDateTime end = _now.addMSecs(by.count());
    for (;;) {
        auto next = std::min_element(_pending.begin(), _pending.end(), [](const Pending& a, const Pending& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == _pending.end() || next->due > end) break;
        Pending due = std::move(*next);
        _pending.erase(next);
        _now = due.due;
        // An action may schedule more; those run too when they fall due.
        if (!due.hasContext || due.context) due.action();
    }
    _now = end;
}

}  // namespace tovra
