/*
 * Carries out the user's location choices in a fixed order: the pin is stored on the key, the
 * service's hook runs, the state shows the choice, and a connected run is steered through the
 * balancer. Changes and resets share one queue, so their steps do not interleave; pinForReconnect
 * stays outside it and only stores the pin for the connect that follows. After a wait, a lifetime
 * token tells whether the engine, and with it the context, still exists.
 */
#include "connection/location_changes.h"

#include "async/caught.h"
#include "connection/engine_support.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <utility>

namespace tovra {

using engine_text::quoted;

namespace {

// Resumes the awaiting change once the loop has run what was posted before.
struct LoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        // Queued, as a direct call would resume the coroutine at once, before the requests already
        // posted to the loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

LocationChanges::LocationChanges(EngineContext& context, BalancerSteering& steering, QObject* queueContext)
    : _context(context), _steering(steering), _chain(queueContext) {}

QCoro::Task<LocationChange> LocationChanges::changeLocation(VlessStatic location) {
    // Set before waiting in line, which is how a newer request overrules older ones. With A, B and
    // C asked in one go, the tag is C's when A gets its turn: A and B end as superseded and only C
    // is applied.
    _requestedTag = location.tag();
    const auto alive = _context.lifetime.token();
    const auto turn = co_await _chain.enter();
    // Even a change that finds the queue free runs from the loop, so that
    // requests made in one go before it leave only the latest to apply.
    co_await LoopTurn{};
    if (!alive) co_return LocationChange::superseded;
    co_return co_await applyLocation(std::move(location));
}

QCoro::Task<LocationChange> LocationChanges::applyLocation(VlessStatic location) {
    // Compared by tag, so two waiting requests for the same server both run; once the first has
    // stored the pin, the second skips the write.
    if (_requestedTag != location.tag()) co_return LocationChange::superseded;
    // Raised only after the check above, so a skipped change never sets the flag.
    FlagGuard guard(_context.applyingLocation, _context.lifetime.token());
    co_return co_await applyLocationNow(std::move(location));
}

QCoro::Task<LocationChange> LocationChanges::applyLocationNow(VlessStatic location) {
    auto& ctx = _context;
    const auto key = ctx.keyToWorkOn();
    // Without a key there is nothing to pin or steer, and the choice counts as applied.
    if (!key) co_return LocationChange::applied;
    if (!EngineContext::usable(location)) {
        refuseUnusable(location);
        co_return LocationChange::refused;
    }
    const auto alive = ctx.lifetime.token();
    const auto port = ctx.state().apiPort();
    const auto session = ctx.session;
    const auto tag = location.tag();

    // Asked before anything is stored or counted: a user who declines the reconnect keeps the
    // earlier pin. After a yes, pinForReconnect stores the new one.
    if (port && ctx.state().status() == VpnConnectionStatus::connected && !ctx.inSession(location)) {
        ctx.logger.info("Локации " + quoted(location.title()) +
                        " нет в конфиге текущей сессии — нужен реконнект, спрашиваем пользователя");
        co_return LocationChange::needsReconnect;
    }
    // Raised before the first wait, so a balancer sync running during the store write can already
    // tell that its choice is outdated. It also lets a drop of the pin be asked again.
    ++ctx.locationChanges;
    const auto& pinned = key->currentVlessStatic();
    // Choosing the pinned server again skips the write but still goes through the hook and the
    // balancer below.
    if (!pinned || pinned->staticLink() != location.staticLink()) {
        const auto stored = co_await caught(ctx.keyStore.updateKey(key->withCurrentVlessStatic(location)));
        if (!alive) co_return LocationChange::superseded;
        // Shown now, it would be taken back by the next sync, which reads the stored key.
        if (!stored) {
            refuseUnstored(quoted(location.title()), stored.error());
            co_return LocationChange::refused;
        }
    }
    co_await ctx.vpnService.saveManualPin();
    if (!alive) co_return LocationChange::superseded;
    ctx.setState(ctx.state().withCurrentLocation(location));

    // The status is read afresh, since the connection may have ended during the waits; the pin
    // then simply stays stored for the next connect.
    if (port && ctx.state().status() == VpnConnectionStatus::connected) {
        const bool overridden = co_await _steering.overrideBalancer(*port, tag);
        if (!alive) co_return LocationChange::superseded;
        if (overridden) {
            // Only a target set in this very run counts as set.
            if (session == ctx.session) ctx.lastBalancerTarget = tag;
            ctx.logger.info("Локация переключена вручную: " + quoted(location.title()));
            _steering.dropActiveConnections();
        } else {
            // The pin stays stored and shown, and the result is still `applied`: that answer means
            // the choice was taken, while the error code tells that the running tunnel did not
            // switch.
            ctx.lastBalancerTarget.reset();
            ctx.setState(ctx.state().withErrorCode(VpnErrorCode::changeLocationFailed));
        }
    }
    co_return LocationChange::applied;
}

QCoro::Task<void> LocationChanges::resetLocationToAuto() {
    auto& ctx = _context;
    // Behind the location changes: one still waiting must not pin again afterwards.
    const auto alive = ctx.lifetime.token();
    const auto turn = co_await _chain.enter();
    if (!alive) co_return;
    // Counted even when no pin is stored, so a sync under way does not record a choice made before
    // the reset.
    ++ctx.locationChanges;
    const auto key = ctx.keyToWorkOn();
    if (key && key->currentVlessStatic()) {
        const auto stored = co_await caught(ctx.keyStore.updateKey(key->withCurrentVlessStatic(std::nullopt)));
        if (!alive) co_return;
        if (!stored) {
            refuseUnstored("авто", stored.error());
            co_return;
        }
    }
    co_await ctx.vpnService.saveManualPin();
    if (!alive) co_return;
    ctx.setState(ctx.state().withCurrentLocation(std::nullopt));
    ctx.lastBalancerTarget.reset();
    const auto port = ctx.state().apiPort();
    if (port && ctx.state().status() == VpnConnectionStatus::connected) {
        // The result is not looked at: the sync and the dropping of connections follow either way.
        co_await _steering.overrideBalancer(*port, std::string());
        if (!alive) co_return;
        co_await _steering.syncBalancerTarget();
        if (!alive) co_return;
        _steering.dropActiveConnections();
    }
}

// Gives nothing also when the choice is refused, with the error then in the state. The shown
// location is left as it is.
QCoro::Task<std::optional<VpnKey>> LocationChanges::pinForReconnect(VlessStatic location) {
    auto& ctx = _context;
    const auto key = ctx.keyToWorkOn();
    if (!key) co_return std::nullopt;
    if (!EngineContext::usable(location)) {
        refuseUnusable(location);
        co_return std::nullopt;
    }
    ctx.logger.info("Переподключение ради локации " + quoted(location.title()) + " (подтверждено пользователем)");
    // The same copy is stored and returned, so the connect uses exactly the pin that was written.
    auto pinned = key->withCurrentVlessStatic(location);
    const auto alive = ctx.lifetime.token();
    const auto stored = co_await caught(ctx.keyStore.updateKey(pinned));
    if (!alive) co_return std::nullopt;
    // A run on a pin that is not stored would give way to the automatic choice at its first sync.
    if (!stored) {
        refuseUnstored(quoted(location.title()), stored.error());
        co_return std::nullopt;
    }
    co_await ctx.vpnService.saveManualPin();
    if (!alive) co_return std::nullopt;
    co_return pinned;
}

void LocationChanges::refuseUnusable(const VlessStatic& location) {
    _context.logger.warning("Локация " + quoted(location.title()) + " не подходит для xray — выбор не принят");
    _context.setState(_context.state().withErrorCode(VpnErrorCode::changeLocationFailed));
}

// `choice` goes into the log as given: callers quote a server's title themselves, while the reset
// passes a plain word.
void LocationChanges::refuseUnstored(const std::string& choice, const std::exception_ptr& error) {
    _context.logger.error("Выбор локации " + choice + " не сохранён — выбор не принят", error);
    _context.setState(_context.state().withErrorCode(VpnErrorCode::changeLocationFailed));
}

}  // namespace tovra
