#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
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
        Turn(Turn&& other) noexcept : _queue(std::exchange(other._queue, nullptr)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                leave();
                _queue = std::exchange(other._queue, nullptr);
            }
            return *this;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { leave(); }

    private:
        friend class SerialQueue;
        explicit Turn(SerialQueue* queue) : _queue(queue) {}
        void leave() {
            if (auto* q = std::exchange(_queue, nullptr)) q->handOn();
        }
        SerialQueue* _queue = nullptr;
    };

    // Resumptions are posted through `context`; none run once it is gone.
    explicit SerialQueue(QObject* context) : _context(context) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Completes at once when nobody holds a turn, else after everyone already
    // in line has had theirs.
    QCoro::Task<Turn> enter() {
        if (_busy) {
            co_await Wait{this};
        } else {
            _busy = true;
        }
        co_return Turn(this);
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
    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

}  // namespace tovra
