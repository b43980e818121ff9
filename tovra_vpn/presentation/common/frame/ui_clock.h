#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

namespace tovra {

// Time for the views: the splash wait, guards and polling take their delays
// from here, so tests run them on virtual time.
class UiClock {
public:
    virtual ~UiClock() = default;

    virtual QDateTime now() const = 0;
    // Runs `action` once after `delay`, unless `context` is gone by then.
    virtual void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) = 0;

    // Completes after `delay`. The waiter re-checks its own view afterwards.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

    // The wall clock and Qt's timers.
    static UiClock& system();
};

// Virtual time for tests: nothing runs until advance() reaches it.
class ManualUiClock : public UiClock {
public:
    explicit ManualUiClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));

    QDateTime now() const override { return _now; }
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override;

    // Moves time on, running every action that falls due, in due order.
    void advance(std::chrono::milliseconds by);
    int pendingCount() const { return static_cast<int>(_pending.size()); }

private:
    struct Pending {
        QDateTime due;
        quint64 order;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> action;
    };

    QDateTime _now;
    quint64 _nextOrder = 0;
    std::vector<Pending> _pending;
};

}  // namespace tovra
