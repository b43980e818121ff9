#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace tovra {

// One wait of a coroutine for the first of several signals or a deadline.
// Declare it as a local, name what ends it, then `co_await wait.ended()`;
// the answer is true when a signal ended it and false when the deadline did.
//
// Every connection and the deadline timer belong to a context object that
// the wait owns: when the wait ends or its coroutine is destroyed, nothing
// that fires later reaches the coroutine. The first event wins; the
// resumption is posted to the loop and dropped once the wait is gone, so two
// events in the same pass of the loop resume the coroutine once.
class SignalWait {
public:
    SignalWait() : _state(std::make_shared<State>()), _context(std::make_unique<QObject>()) {}
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;
    ~SignalWait() {
        _state->handle = nullptr;
        _state->gone = true;
    }

    // Any signal of any arguments; its arguments are not needed.
    template <typename Sender, typename Signal>
    SignalWait& on(const Sender* sender, Signal signal) {
        if (!sender) return *this;
        QObject::connect(sender, signal, _context.get(), [state = _state] { fire(state, true); });
        return *this;
    }

    SignalWait& deadline(std::chrono::milliseconds after, Qt::TimerType type = Qt::CoarseTimer) {
        auto* timer = new QTimer(_context.get());
        timer->setSingleShot(true);
        timer->setTimerType(type);
        QObject::connect(timer, &QTimer::timeout, _context.get(), [state = _state] { fire(state, false); });
        timer->start(after);
        return *this;
    }

    struct Awaiter {
        SignalWait* wait;
        bool await_ready() const noexcept { return wait->_state->ended; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { wait->_state->handle = handle; }
        bool await_resume() const noexcept {
            // Nothing more may arrive for this wait.
            wait->_context.reset();
            return wait->_state->bySignal;
        }
    };

    // What to `co_await`: true when a signal ended the wait, false for the deadline.
    Awaiter ended() { return Awaiter{this}; }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool ended = false;
        bool bySignal = false;
        bool gone = false;
    };

    static void fire(const std::shared_ptr<State>& state, bool bySignal) {
        if (state->ended || state->gone) return;
        state->ended = true;
        state->bySignal = bySignal;
        // Never inside the emission: the waiting coroutine may end the sender.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (auto handle = std::exchange(state->handle, nullptr); handle && !state->gone) handle.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
    std::unique_ptr<QObject> _context;
};

// At least `period` (a precise timer: a coarse one may end early).
inline QCoro::Task<void> sleepFor(std::chrono::milliseconds period) {
    SignalWait wait;
    wait.deadline(period, Qt::PreciseTimer);
    co_await wait.ended();
}

}  // namespace tovra
