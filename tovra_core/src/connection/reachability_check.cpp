/*
 * Probes at a fixed interval whether the connection gets through and publishes the answer. Each
 * timer tick starts a detached check, which drops its answer if the run changed or the connection
 * ended meanwhile.
 */
#include "connection/reachability_check.h"

#include "async/caught.h"
#include "async/start_detached.h"

#include <utility>

namespace tovra {

ReachabilityCheck::ReachabilityCheck(EngineContext& context, Probe probe)
    : _context(context), _probe(std::move(probe)) {}

void ReachabilityCheck::start() {
    // The old timer goes first, so starting again begins a fresh period with a single timer.
    _timer.reset();
    const auto interval = _context.config.connectionCheckInterval();
    _timer = _context.clock->schedule(interval, interval, [this] {
        startDetached(_context.lifetime, [this] { return check(); }, "connection check");
    });
}

QCoro::Task<void> ReachabilityCheck::check() {
    auto& ctx = _context;
    if (ctx.state().status() != VpnConnectionStatus::connected) {
        ctx.setState(ctx.state().withIsAlive(false));
        co_return;
    }
    const auto engineAlive = ctx.lifetime.token();
    const auto session = ctx.session;
    // A probe that throws counts as no answer.
    const bool alive = (co_await caught(_probe())).valueOr(false);
    // Checked before `ctx` is used again, as it refers into the engine.
    if (!engineAlive) co_return;
    // The answer speaks only for the run it probed.
    if (session != ctx.session || ctx.state().status() != VpnConnectionStatus::connected) co_return;
    ctx.setState(ctx.state().withIsAlive(alive));
}

}  // namespace tovra
