#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovra {

// Runs `work` on the thread pool and gives its result (or its exception) back
// on the loop. `work` must hold values only: no Qt object, no holder.
// Callers name the task before awaiting it: g++ 12 destroys a closure (or a
// std::function) argument twice when it is a temporary of the same
// full-expression as the co_await.
template <typename F>
QCoro::Task<std::invoke_result_t<F&>> offLoop(F work) {
    using T = std::invoke_result_t<F&>;
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Shared, so that handing the result over copies no list. The future is
    // a named local: no temporary lives across the suspension.
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run([work = std::move(work)]() mutable {
        auto out = std::make_shared<Outcome>();
        try {
            out->value.emplace(work());
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    });
    const std::shared_ptr<Outcome> outcome = co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// Lets go of `value` on the thread pool: when it held the last copy of a
// long server list, freeing that list does not hold the loop. Values only.
template <typename T>
void releaseOffLoop(T value) {
    static_cast<void>(QtConcurrent::run([held = std::move(value)]() mutable {
        // Freed here, on the worker, not with the task.
        [[maybe_unused]] T gone = std::move(held);
    }));
}

}  // namespace tovra
