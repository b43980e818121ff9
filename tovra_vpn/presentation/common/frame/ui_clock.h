#pragma once

#include "async/app_clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace tovra {

// Time for the views: the splash wait, guards and polling take their delays
// from here. It runs on the AppClock the services use, so a test moves views
// and services on one virtual time.
class UiClock {
public:
    explicit UiClock(std::shared_ptr<AppClock> clock);
    // Drops the calls still to come.
    ~UiClock();
    UiClock(const UiClock&) = delete;
    UiClock& operator=(const UiClock&) = delete;

    QDateTime now() const;
    // Runs `action` once after `delay`, unless `context` is gone by then;
    // a context that goes cancels the call.
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> action);

    // Completes after `delay`. The waiter re-checks its own view afterwards.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

    // Over AppClock::system(): the wall clock and Qt's timers.
    static UiClock& system();

private:
    struct Calls;

    std::shared_ptr<AppClock> _clock;
    std::shared_ptr<Calls> _calls;
};

}  // namespace tovra
