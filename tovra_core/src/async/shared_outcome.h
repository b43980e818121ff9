#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovra::detail {

// The outcome of one piece of work, shared with everyone who awaits it: each
// awaiter gets a copy of the value, or the error, also after the work's
// owner let go of it.
template <typename T>
struct FutureOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void resumeWaiters() {
        for (auto waiter : std::exchange(waiters, {})) waiter.resume();
    }
};

// Holds a plain pointer: the awaiting frame owns the outcome, and g++ 12 may
// destroy a temporary awaiter with a non-trivial destructor twice.
template <typename T>
struct FutureOutcomeAwaiter {
    FutureOutcome<T>* outcome;
    bool await_ready() const { return outcome->done; }
    void await_suspend(std::coroutine_handle<> waiter) { outcome->waiters.push_back(waiter); }
    void await_resume() const {}
};

template <typename T>
QCoro::Task<T> awaitOutcome(std::shared_ptr<FutureOutcome<T>> outcome) {
    co_await FutureOutcomeAwaiter<T>{outcome.get()};
    if (outcome->error) std::rethrow_exception(outcome->error);
    // A copy: QCoro moves what co_return is given, and the outcome is shared
    // with every other awaiter.
    T value = *outcome->value;
    co_return value;
}

}  // namespace tovra::detail
