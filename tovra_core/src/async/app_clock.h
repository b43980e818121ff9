#pragma once

#include "entities/date_time.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovra {

// A scheduled call of an AppClock; dropping it cancels the call.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// Where periods and waits come from, so that tests can run them on a clock
// of their own instead of waiting for real seconds.
class AppClock {
public:
    virtual ~AppClock() = default;

    // Runs `callback` on the event loop after `delay`, then every `period`
    // when one is given, until the returned timer is dropped.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> schedule(std::chrono::milliseconds delay,
                                                               std::optional<std::chrono::milliseconds> period,
                                                               std::function<void()> callback) = 0;
    // Monotonic time since some fixed start.
    virtual std::chrono::milliseconds elapsed() const = 0;
    // The wall time now.
    virtual DateTime now() const = 0;

    // Resumes (from the event loop) once `delay` has passed on this clock.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

    // Real time through Qt's timers.
    static std::shared_ptr<AppClock> system();
};

}  // namespace tovra
