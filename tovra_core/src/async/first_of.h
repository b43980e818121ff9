#pragma once

#include "async/app_clock.h"
#include "async/start_detached.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tovra {

namespace detail {

// A task against a time limit: whichever comes first settles it.
template <typename T>
struct FirstOfRace {
    std::coroutine_handle<> waiter;
    bool settled = false;
    // The awaiting coroutine was destroyed: nothing may resume it.
    bool gone = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::unique_ptr<ClockTimer> limit;

    void settle(const std::shared_ptr<FirstOfRace>& self) {
        if (settled) return;
        settled = true;
        const auto handle = std::exchange(waiter, nullptr);
        if (!handle) return;
        // Resumed from the loop, not from inside the task or the timer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, handle] {
                self->limit.reset();
                if (!self->gone) handle.resume();
            },
            Qt::QueuedConnection);
    }
};

// Holds a plain pointer: g++ 12 may destroy a temporary awaiter's members twice.
template <typename T>
struct FirstOfAwaiter {
    FirstOfRace<T>* race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

template <typename T>
struct FirstOfGuard {
    std::shared_ptr<FirstOfRace<T>> race;
    ~FirstOfGuard() {
        race->gone = true;
        race->waiter = nullptr;
    }
};

template <typename T>
QCoro::Task<void> runFirstOf(QCoro::Task<T> task, std::shared_ptr<FirstOfRace<T>> race) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    if (race->settled) {
        // Too late for the waiter; the task has done its work. What it threw
        // goes to the detached log.
        if (error) std::rethrow_exception(error);
        co_return;
    }
    race->value = std::move(value);
    race->error = error;
    race->settle(race);
}

}  // namespace detail

// Runs `task` against `limit` on `clock`: its value when it ends first (what
// it throws then is rethrown), nothing when the limit comes first. The task
// is not stopped by the limit: it goes on by itself, kept alive as a detached
// task named `what`, whose late exception is logged. The waiter is resumed
// from the event loop.
template <typename T>
    requires(!std::is_void_v<T>)
QCoro::Task<std::optional<T>> firstOf(QCoro::Task<T> task, AppClock& clock, std::chrono::milliseconds limit,
                                      std::string what = "firstOf") {
    auto race = std::make_shared<detail::FirstOfRace<T>>();
    const std::weak_ptr<detail::FirstOfRace<T>> weak = race;
    race->limit = clock.schedule(limit, std::nullopt, [weak] {
        if (auto race = weak.lock()) race->settle(race);
    });
    startDetached(detail::runFirstOf(std::move(task), race), std::move(what));
    detail::FirstOfGuard<T> guard{race};
    co_await detail::FirstOfAwaiter<T>{race.get()};
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

}  // namespace tovra
