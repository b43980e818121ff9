#pragma once

#include "async/lifetime.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovra {

// Receives what a task started without waiting ended with, when it threw.
// `what` names the task for the log, `error` is the exception's text.
using DetachedErrorSink = std::function<void(std::string_view what, std::string_view error)>;

// Replaces the process-wide sink (the application routes it to its log);
// an empty function restores the default, which writes to the Qt message log.
void setDetachedErrorSink(DetachedErrorSink sink);

namespace detail {
void reportDetachedError(std::string_view what, std::exception_ptr error);

template <typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, std::string what) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedError(what, std::current_exception());
    }
}
}  // namespace detail

// "Start without waiting": the task has already run to its first wait when
// this returns (tasks start eagerly); it is kept alive until it ends, and an
// exception it ends with is logged, never rethrown. For work that has no
// owner (a platform hook, a test's own task); work of an object goes through
// the overload below.
template <typename T>
void startDetached(QCoro::Task<T>&& task, std::string what) {
    // The wrapper's frame owns the task and frees itself when it completes.
    detail::runDetached(std::move(task), std::move(what));
}

// Work of `owner` started without waiting: `start` (which makes the task,
// typically a member coroutine of the owner) runs only while the owner lives,
// and the task asks `owner` after each of its waits before it goes on. Its
// exceptions are logged as above, also when the owner is gone by then.
template <typename Start>
    requires std::is_invocable_v<Start&>
void startDetached(const Lifetime::Token& owner, Start&& start, std::string what) {
    if (!owner) return;
    startDetached(std::invoke(start), std::move(what));
}

template <typename Start>
    requires std::is_invocable_v<Start&>
void startDetached(const Lifetime& owner, Start&& start, std::string what) {
    startDetached(owner.token(), std::forward<Start>(start), std::move(what));
}

}  // namespace tovra
