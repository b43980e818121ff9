#include "tovra_vpn/presentation/common/frame/ui_clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace tovra {

namespace {

void dropLater(std::unique_ptr<ClockTimer> timer) {
    QObject* loop = QCoreApplication::instance();
    if (!loop) return;  // no loop left to run a timer; it goes here
    std::shared_ptr<ClockTimer> held(std::move(timer));
    QMetaObject::invokeMethod(loop, [held] {}, Qt::QueuedConnection);
}

}  // namespace

// The scheduled calls, each with the connection that cancels it when its
// context goes. The clock's callbacks hold it weakly: a call that fires after
// the UiClock is gone finds nothing.
struct UiClock::Calls {
    struct Call {
        std::unique_ptr<ClockTimer> timer;
        QMetaObject::Connection contextGone;
    };

    ~Calls() {
        for (auto& [id, call] : pending) QObject::disconnect(call.contextGone);
    }
    // Takes a call out; its timer goes with the returned value.
    Call take(std::uint64_t id) {
        Call call;
        if (auto it = pending.find(id); it != pending.end()) {
            call = std::move(it->second);
            pending.erase(it);
            QObject::disconnect(call.contextGone);
        }
        return call;
    }

    std::uint64_t nextId = 0;
    std::map<std::uint64_t, Call> pending;
};

UiClock::UiClock(std::shared_ptr<AppClock> clock) : _clock(std::move(clock)), _calls(std::make_shared<Calls>()) {}

UiClock::~UiClock() = default;

QDateTime UiClock::now() const {
    const DateTime now = _clock->now();
    return QDateTime::fromMSecsSinceEpoch(now.microsecondsSinceEpoch() / 1000, now.isUtc() ? Qt::UTC : Qt::LocalTime);
}

void UiClock::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
    const std::uint64_t id = ++_calls->nextId;
    const std::weak_ptr<Calls> calls = _calls;
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    auto timer = _clock->schedule(std::max(delay, std::chrono::milliseconds(0)), std::nullopt,
                                  [calls, id, hasContext, guard, action = std::move(action)] {
                                      const auto alive = calls.lock();
                                      if (!alive) return;
                                      Calls::Call done = alive->take(id);
                                      if (!done.timer) return;
                                      // Its timer is running this: drop it on the next turn.
                                      dropLater(std::move(done.timer));
                                      if (!hasContext || guard) action();
                                  });
    Calls::Call call{std::move(timer), {}};
    if (context) {
        call.contextGone = QObject::connect(context, &QObject::destroyed, [calls, id] {
            if (const auto alive = calls.lock()) alive->take(id);
        });
    }
    _calls->pending.emplace(id, std::move(call));
}

QCoro::Task<void> UiClock::sleep(std::chrono::milliseconds delay) { return _clock->sleep(delay); }

UiClock& UiClock::system() {
    static UiClock clock(AppClock::system());
    return clock;
}

}  // namespace tovra
