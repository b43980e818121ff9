#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

namespace tovra::test {

// Lets a test decide when (and how) the calls of one faked operation end.
// While holding, each call waits until the test releases it, oldest first;
// a sticky failure makes every call that is not held throw.
// Released calls resume from the event loop, as real completions do.
class CallGate {
public:
    void hold(bool on = true) { _holding = on; }
    bool holding() const { return _holding; }

    // Every later call that is not held throws this (nullptr: calls succeed again).
    void failWith(std::exception_ptr error) { _failure = std::move(error); }
    void failWith(std::nullptr_t) { _failure = nullptr; }
    template <typename E>
    void failWith(E error) { _failure = std::make_exception_ptr(std::move(error)); }

    std::size_t calls() const { return _calls; }
    std::size_t waiting() const { return _waiters.size(); }

    // Ends the oldest held call, with `error` thrown into it when given.
    bool release(std::exception_ptr error = nullptr) {
        if (_waiters.empty()) return false;
        auto waiter = std::move(_waiters.front());
        _waiters.pop_front();
        waiter->error = std::move(error);
        resumeLater(waiter);
        return true;
    }
    template <typename E>
    bool releaseWithError(E error) { return release(std::make_exception_ptr(std::move(error))); }

    // Stops holding and ends every held call normally.
    void releaseAll() {
        _holding = false;
        while (release()) {
        }
    }

    // The faked operation awaits this first.
    QCoro::Task<void> pass() {
        ++_calls;
        if (_holding) {
            auto waiter = std::make_shared<Waiter>();
            _waiters.push_back(waiter);
            // A raw pointer: g++ 12 may destroy a temporary awaiter's members twice.
            co_await Suspend{waiter.get()};
            if (waiter->error) std::rethrow_exception(waiter->error);
            co_return;
        }
        if (_failure) std::rethrow_exception(_failure);
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::exception_ptr error;
    };
    struct Suspend {
        Waiter* waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        void await_resume() const noexcept {}
    };

    static void resumeLater(const std::shared_ptr<Waiter>& waiter) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
    }

    bool _holding = false;
    std::exception_ptr _failure;
    std::size_t _calls = 0;
    std::deque<std::shared_ptr<Waiter>> _waiters;
};

// Suspends the caller until the event loop has delivered what was posted
// before, as a real operation that takes a while does.
struct YieldToLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace tovra::test
