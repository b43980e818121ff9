/*
 * Runs delayed and repeating calls on Qt timers and builds a coroutine sleep on top of them. A
 * sleep asks the clock for a one-shot call, parks its coroutine handle in a shared state, and is
 * resumed by a second, queued call once the timer has fired. The timer callback and the queued
 * call each hold that state, so it outlives a coroutine destroyed in between.
 */
#include "async/app_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace tovra {

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> period,
                 std::function<void()> callback)
        : _period(period), _callback(std::move(callback)) {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // The first shot waits for the delay and only then switches to the period: a delay of
            // 100 ms with a period of 1000 ms calls at about 100, 1100 and 2100 ms.
            if (_period && !_periodic) {
                _periodic = true;
                _timer.setSingleShot(false);
                _timer.start(*_period);
            }
            // The callback may drop this timer: keep what it needs.
            auto callback = _callback;
            callback();
        });
        _timer.start(delay);
    }

private:
    QTimer _timer;
    std::optional<std::chrono::milliseconds> _period;
    bool _periodic = false;
    std::function<void()> _callback;
};

class QtClock final : public AppClock {
public:
    QtClock() { _started.start(); }
    std::unique_ptr<ClockTimer> schedule(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> period,
                                         std::function<void()> callback) override {
        return std::make_unique<QtClockTimer>(delay, period, std::move(callback));
    }
    std::chrono::milliseconds elapsed() const override { return std::chrono::milliseconds(_started.elapsed()); }
    DateTime now() const override { return DateTime::now(); }

private:
    QElapsedTimer _started;
};

struct SleepState {
    std::coroutine_handle<> handle;
    bool fired = false;
    bool gone = false;
};

struct SleepAwaiter {
    SleepState* state;
    // A clock that fires inside schedule() leaves nothing to wait for; the queued call then finds
    // no handle.
    bool await_ready() const noexcept { return state->fired; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { state->handle = handle; }
    void await_resume() const noexcept {}
};

// Marks the sleep gone when its coroutine ends early (destroyed while waiting).
struct SleepGuard {
    std::shared_ptr<SleepState> state;
    ~SleepGuard() {
        // A queued resume may still be on its way; it finds no handle and leaves the destroyed
        // coroutine alone.
        state->gone = true;
        state->handle = nullptr;
    }
};

}  // namespace

QCoro::Task<void> AppClock::sleep(std::chrono::milliseconds delay) {
    auto state = std::make_shared<SleepState>();
    SleepGuard guard{state};
    auto timer = schedule(delay, std::nullopt, [state] {
        if (state->fired || state->gone) return;
        state->fired = true;
        // Never inside the clock's own call: the sleeper may drop the clock's timers.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                // Taking the handle out before resuming means it is resumed once at most.
                if (auto handle = std::exchange(state->handle, nullptr); handle && !state->gone) handle.resume();
            },
            Qt::QueuedConnection);
    });
    co_await SleepAwaiter{state.get()};
}

std::shared_ptr<AppClock> AppClock::system() {
    static const std::shared_ptr<AppClock> clock = std::make_shared<QtClock>();
    return clock;
}

}  // namespace tovra
