#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "async/lifetime.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace tovra {

// First-come, first-served turns for asynchronous operations on the one
// event loop: an operation holds its Turn while it runs; the next one in line
// starts from the loop once that Turn is gone, however the holder ended.
class SerialQueue {
public:
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : _queue(std::exchange(other._queue, nullptr)), _alive(std::move(other._alive)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                leave();
                _queue = std::exchange(other._queue, nullptr);
                _alive = std::move(other._alive);
            }
            return *this;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { leave(); }
        // The queue (and what owned it) went away while this turn was awaited.
        bool gone() const { return !_alive; }

    private:
        friend class SerialQueue;
        Turn(SerialQueue* queue, Lifetime::Token alive) : _queue(queue), _alive(std::move(alive)) {}
        void leave() {
            // A turn may outlive its queue inside a task that ends later.
            if (auto* q = std::exchange(_queue, nullptr); q && _alive) q->handOn();
        }
        SerialQueue* _queue = nullptr;
        Lifetime::Token _alive;
    };

    // Resumptions are posted through `context`; none run once it is gone.
    explicit SerialQueue(QObject* context) : _context(context) {}
    // Those still in line are let go from the loop: they find the queue
    // gone and must not touch what owned it (their turn hands nothing on).
    ~SerialQueue() {
        _lifetime.end();
        for (auto waiting : _waiting) {
            if (auto* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
            }
        }
    }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Completes at once when nobody holds a turn, else after everyone already
    // in line has had theirs.
    // Check gone() on the turn before acting on what the queue guards.
    QCoro::Task<Turn> enter() {
        auto alive = _lifetime.token();
        if (_busy) {
            co_await Wait{this};
        } else {
            _busy = true;
        }
        co_return Turn(this, std::move(alive));
    }

    bool busy() const { return _busy; }

private:
    struct Wait {
        SerialQueue* queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { queue->_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };

    void handOn() {
        if (_waiting.empty()) {
            _busy = false;
            return;
        }
        // The queue stays busy: the turn passes straight to the next in line.
        auto next = _waiting.front();
        _waiting.pop_front();
        QTimer::singleShot(0, _context, [next] { next.resume(); });
    }

    QObject* _context;
    Lifetime _lifetime;
    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

}  // namespace tovra
