#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tovra::test {

using namespace std::chrono_literals;

// Thrown when a task does not finish within its time limit.
class TaskTimeout : public std::runtime_error {
public:
    TaskTimeout() : std::runtime_error("task did not finish within its time limit") {}
};

// Runs the event loop until `done()` holds or `limit` passes; returns whether it held.
bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s);

// Runs the event loop for `duration`, letting timers and queued calls fire.
void runLoopFor(std::chrono::milliseconds duration);

namespace detail {
template <typename T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
}  // namespace detail

// Drives `task` on the event loop until it ends; returns its value or rethrows
// its exception. Throws TaskTimeout when it runs past `limit`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 5s) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto settled = detail::settle(std::move(task), outcome);
    if (!runLoopUntil([&] { return outcome->done; }, limit)) throw TaskTimeout();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace tovra::test
