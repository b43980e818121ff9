#pragma once

#include "connection/engine_context.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tovra {

// The periodic reachability tick: while connected it probes and publishes the
// answer as isAlive; otherwise it publishes isAlive false. Ticks overlap when
// a probe takes longer than the period; an answer counts only for its run.
class ReachabilityCheck {
public:
    using Probe = std::function<QCoro::Task<bool>()>;

    ReachabilityCheck(EngineContext& context, Probe probe);
    ReachabilityCheck(const ReachabilityCheck&) = delete;
    ReachabilityCheck& operator=(const ReachabilityCheck&) = delete;

    // The first tick comes one period after the start.
    void start();
    void stop() { _timer.reset(); }

private:
    QCoro::Task<void> check();

    EngineContext& _context;
    Probe _probe;
    std::unique_ptr<ClockTimer> _timer;
};

}  // namespace tovra
