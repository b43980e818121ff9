#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace tovra {

// A value that arrives once, awaited by one coroutine. The waiter is resumed
// from the event loop, never from inside complete(), so whoever completes it
// (a page being removed, a timer) finishes its own work first.
template <typename T>
class PendingResult {
public:
    PendingResult() : _state(std::make_shared<State>()) {}

    // The first call wins; later ones are ignored.
    void complete(T value) const {
        if (_state->done) return;
        _state->done = true;
        _state->value = std::move(value);
        resumeLater(_state);
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<typename PendingResult::State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->done && !_state->waiter; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept {
            _state->waiter = waiter;
            if (_state->done) resumeLater(_state);
        }
        T await_resume() const { return std::move(*_state->value); }

    private:
        std::shared_ptr<typename PendingResult::State> _state;
    };
    Awaiter operator co_await() const { return Awaiter(_state); }

private:
    struct State {
        bool done = false;
        bool resumed = false;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    static void resumeLater(const std::shared_ptr<State>& state) {
        if (!state->waiter) return;
        QTimer::singleShot(0, QCoreApplication::instance(), [state] {
            if (state->waiter && !state->resumed) {
                state->resumed = true;
                std::exchange(state->waiter, {}).resume();
            }
        });
    }

    std::shared_ptr<State> _state;
};

}  // namespace tovra
