#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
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
// exception it ends with is logged, never rethrown.
template <typename T>
void startDetached(QCoro::Task<T>&& task, std::string what) {
    // The wrapper's frame owns the task and frees itself when it completes.
    detail::runDetached(std::move(task), std::move(what));
}

}  // namespace tovra
