/*
 * Holds the connection state shown to the user and drives the engine that does the connecting.
 * connect() first prepares the key, by refreshing a stale one within a time limit or finding the
 * successor of a reissued one, and then hands the stored key to the engine. States published by
 * the engine come back through the event loop, while errors met before or around the engine are
 * laid over its state here. A request counter lets a later disconnect or reconnect overrule a
 * connect still preparing, and every wait is followed by a lifetime test before members are used.
 */
#include "tovra_vpn/presentation/providers/connection_notifier.h"

#include "async/start_detached.h"
#include "connection/connection_engine.h"
#include "platform/connection_key_store.h"
#include "platform/vpn_service.h"
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "tovra_vpn/presentation/providers/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_rules.h"
#include "tovra_vpn/presentation/providers/vpn_keys_provider.h"

#include <QCoreApplication>

#include <coroutine>
#include <type_traits>

namespace tovra {

// _start() passes Options::probe straight to the engine; this stops the build if the two types
// drift apart.
static_assert(std::is_same_v<decltype(ConnectionNotifier::Options::probe), ConnectionEngine::Probe>);

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// and anything but a VpnException becomes unknown.
VpnErrorCode errorCodeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VpnException& e) {
        return e.code();
    } catch (...) {
        return VpnErrorCode::unknown;
    }
}

// The refresh of a stale key against its time limit: whichever comes first
// settles it; the refresh goes on by itself after the limit.
struct RefreshRace {
    // Null until the connect suspends, and null again once settle() has taken it, so it is resumed
    // at most once.
    std::coroutine_handle<> waiter;
    bool settled = false;
    // The awaiting coroutine was destroyed: nothing may resume it.
    bool gone = false;
    // This and error are written before the race is settled; both stay null when the time limit
    // came first.
    FailurePtr failure;
    std::exception_ptr error;
    std::unique_ptr<ClockTimer> limit;
};

// Called by both the refresh and the limit; the first call wins. If nobody waits yet, the settled
// flag is enough, because RaceAwaiter then does not suspend at all.
void settle(const std::shared_ptr<RefreshRace>& race) {
    if (race->settled) return;
    race->settled = true;
    const auto waiter = std::exchange(race->waiter, nullptr);
    if (!waiter) return;
    // Resumed from the loop, not from inside the refresh or the timer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [race, waiter] {
            // Dropped here and not in settle(), which may be running inside this timer's own
            // callback.
            race->limit.reset();
            // Tested when the queued call runs: the coroutine may have been destroyed since it was
            // queued, and its handle would then dangle.
            if (!race->gone) waiter.resume();
        },
        Qt::QueuedConnection);
}

struct RaceAwaiter {
    // A bare pointer is enough, as the coroutine that awaits it keeps a shared_ptr to the race in
    // its frame.
    RefreshRace* race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

// Lives in the frame of the awaiting coroutine, so its destructor runs both on a normal end and
// when the frame is destroyed during the wait.
struct RaceGuard {
    std::shared_ptr<RefreshRace> race;
    ~RaceGuard() {
        race->gone = true;
        race->waiter = nullptr;
    }
};

// Everything is taken by value: this coroutine can outlast the connect that started it, so its own
// frame has to keep the keys holder, the key and the race.
QCoro::Task<void> runRefresh(std::shared_ptr<VpnKeysNotifier> keys, VpnKey key, std::shared_ptr<RefreshRace> race) {
    FailurePtr failure;
    std::exception_ptr error;
    try {
        failure = co_await keys->refreshKey(std::move(key));
    } catch (...) {
        // Kept rather than let through, because who receives it depends on whether the race is
        // still open.
        error = std::current_exception();
    }
    if (race->settled) {
        // Too late for the connect; the refresh itself has done its work.
        if (error) std::rethrow_exception(error);
        co_return;
    }
    race->failure = std::move(failure);
    race->error = error;
    settle(race);
}

}  // namespace

// The engine's view of the keys: the keys holder, read at every call.
class ConnectionNotifier::ContainerKeyStore final : public ConnectionKeyStore {
public:
    explicit ContainerKeyStore(ProviderContainer& container) : _container(&container) {}

    std::vector<VpnKey> keys() const override { return _container->read(vpnKeysProvider).keys; }
    std::optional<VpnKey> defaultKey() const override { return _container->read(vpnKeysProvider).defaultKey(); }
    QCoro::Task<void> updateKey(VpnKey key) override {
        co_await _container->notifier(vpnKeysProvider).updateKey(std::move(key));
    }
    void updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag) override {
        _container->notifier(vpnKeysProvider).updatePings(keyId, delaysByTag);
    }

private:
    ProviderContainer* _container;
};

// Members are initialised in the order the class declares them, so _capabilities has to come
// before _vpnService, whose initialiser moves the pointer away.
ConnectionNotifier::ConnectionNotifier(std::shared_ptr<VpnService> vpnService, ProviderContainer& container,
                                       Options options)
    : StateNotifier<VpnConnectionState>(VpnConnectionState::initial()),
      _container(&container),
      _capabilities(vpnService->capabilities()),
      _vpnService(std::move(vpnService)),
      _options(std::move(options)),
      _keyStore(std::make_unique<ContainerKeyStore>(container)) {
    // Later code uses the clock without a null test and relies on this default.
    if (!_options.clock) _options.clock = AppClock::system();
}

ConnectionNotifier::~ConnectionNotifier() {
    // Calls still waiting in the engine must not come back to this holder.
    _lifetime.end();
    // The engine's work refers to the listeners' owner: stop it first.
    QObject::disconnect(_engineSubscription);
    // The listeners go before the engine because the callbacks they run call into it.
    _splitSubscription.reset();
    _keysSubscription.reset();
    // Destroyed while the key store and the service it was built on still exist.
    _engine.reset();
}

std::shared_ptr<ConnectionNotifier> ConnectionNotifier::create(std::shared_ptr<VpnService> vpnService,
                                                               ProviderContainer& container, Options options) {
    std::shared_ptr<ConnectionNotifier> notifier(
        new ConnectionNotifier(std::move(vpnService), container, std::move(options)));
    // Started only after construction, when the object is complete and already owned by the shared
    // pointer.
    notifier->_start();
    return notifier;
}

std::shared_ptr<ConnectionNotifier> ConnectionNotifier::create(std::shared_ptr<VpnService> vpnService,
                                                               ProviderContainer& container) {
    return create(std::move(vpnService), container, Options());
}

void ConnectionNotifier::_start() {
    // Built before the two listeners below are registered, since both of them use it.
    _engine = std::make_unique<ConnectionEngine>(
        _options.engineConfig, *_keyStore, [this] { return _buildSplitTunnelingConfig(); }, *_vpnService, _logger,
        _options.xrayApi, _options.probe, _options.clock);
    // Each published state reaches this holder after the engine's step that
    // published it has finished, in order.
    _engineSubscription = QObject::connect(_engine.get(), &ConnectionEngine::stateChanged, &_context,
                                           [this](const VpnConnectionState& published) {
                                               // The state is captured by value, as the signal's
                                               // reference is gone by the time the call runs. Qt
                                               // drops queued calls whose context object has been
                                               // destroyed, and mounted() covers a holder disposed
                                               // but not yet destroyed.
                                               QMetaObject::invokeMethod(
                                                   &_context,
                                                   [this, published] {
                                                       if (mounted()) setState(published);
                                                   },
                                                   Qt::QueuedConnection);
                                           });
    _splitSubscription = _container->listen(
        splitTunnelingProvider,
        [this](const SplitTunnelingState* previous, const SplitTunnelingState& next) {
            _onSplitTunnelingChanged(previous, next);
        });
    _keysSubscription = _container->listen(
        vpnKeysProvider,
        [this](const VpnKeysState*, const VpnKeysState&) {
            // The listener cannot wait, so the sync runs detached and tied to this holder's
            // lifetime.
            startDetached(_lifetime, [this] { return _engine->syncStandaloneConfig(); }, "syncStandaloneConfig");
        },
        true);
}

void ConnectionNotifier::dispose() {
    QObject::disconnect(_engineSubscription);
    _splitSubscription.reset();
    _keysSubscription.reset();
    // The engine is shut down but stays allocated until the destructor, so state() and
    // activeKeyId() still have an object to ask.
    if (_engine) _engine->dispose();
    StateNotifier::dispose();
}

// ---- connect ----------------------------------------------------------------

QCoro::Task<void> ConnectionNotifier::connect(VpnKey key) {
    // A second connect during the preparation is ignored and takes no number, so it does not
    // cancel the first.
    if (_preparing) co_return;
    const Lifetime::Token alive = _lifetime.token();
    // If this connect gets number 5 and a disconnect during the wait raises the counter to 6, the
    // comparison below sees 5 against 6 and drops the connect.
    const std::uint64_t request = ++_requests;
    _preparing = true;
    std::optional<VpnKey> prepared;
    std::exception_ptr failure;
    try {
        prepared = co_await _prepareKey(std::move(key));
    } catch (...) {
        // Carried out of the handler so that the lifetime test comes before the error is logged or
        // shown through members.
        failure = std::current_exception();
    }
    if (!alive) co_return;
    // Reset before any of the following returns; otherwise every later connect would be ignored.
    _preparing = false;
    if (!mounted()) co_return;
    if (failure) {
        _logger.error("connect: key preparation failed", failure);
        _failConnect(VpnErrorCode::unknown);
        co_return;
    }
    // A disconnect (or a reconnect) pressed during the preparation's waits
    // is the user's latest word: this connect must not undo it.
    if (request != _requests) {
        _logger.info("connect dropped: a newer request came while key " + prepared->id() + " was prepared");
        co_return;
    }

    // The key list may have changed during the preparation's waits: connect
    // what is stored now, never a key that is gone.
    auto stored = _keyById(prepared->id());
    // Only the id of the prepared key is used; what gets connected is the stored copy.
    if (!stored) {
        _logger.warning("connect skipped: key " + prepared->id() + " is no longer stored");
        _failConnect(VpnErrorCode::unknown);
        co_return;
    }
    // Marked reissued by a refresh that ended after the preparation's limit.
    if (stored->reissuedAt() && !_lastPrepareFailure) _lastPrepareFailure = KeyReissuedFailure::instance();

    try {
        co_await _engine->connect(std::move(*stored));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive && mounted()) {
        _logger.error("connect() failed", failure);
        _failConnect(errorCodeOf(failure));
    }
}

// Starts from the engine's state, not the shown one, so the "connecting" set by _showPreparing()
// gives way to the real status plus the error.
void ConnectionNotifier::_failConnect(VpnErrorCode code) { setState(_engine->state().withErrorCode(code)); }

// Returns the key to connect: a stale one after a refresh, the successor of a reissued one, any
// other unchanged. A reissued key without a usable successor is still returned, with the reason
// left in _lastPrepareFailure, so the connect is tried all the same.
QCoro::Task<VpnKey> ConnectionNotifier::_prepareKey(VpnKey key) {
    const Lifetime::Token alive = _lifetime.token();
    _lastPrepareFailure = nullptr;
    auto resolver = _container->read(keyReissueResolverProvider);

    // Refreshing beforehand happens only from the disconnected state; a key already marked
    // reissued goes to the resolver in any state.
    if (!key.reissuedAt() && _isStale(key) && state().status() == VpnConnectionStatus::disconnected) {
        _showPreparing(key);
        // The failure matters only if the key turns out to be reissued. For a key still in force,
        // a failed or timed-out refresh is passed over and the stored data is used.
        const FailurePtr failure = co_await _refreshWithin(key);
        if (!alive) co_return key;
        const auto found = _keyById(key.id());
        // The key left the list during the wait; its successor takes over if there is one,
        // otherwise connect() finds nothing stored and reports an error.
        if (!found) {
            auto successor = resolver->successorOf(key.id());
            co_return successor ? std::move(*successor) : key;
        }
        if (!found->reissuedAt()) co_return key.withStatics(found->vlessStatics(), found->updatedAt());
        _lastPrepareFailure = failure ? failure : KeyReissuedFailure::instance();
        co_return *found;
    }

    if (key.reissuedAt()) {
        _showPreparing(key);
        auto [successor, failure] = co_await resolver->resolve(key);
        if (!alive) co_return key;
        if (!failure && successor) co_return std::move(*successor);
        _lastPrepareFailure = failure ? failure : KeyReissuedFailure::instance();
        co_return key;
    }
    co_return key;
}

QCoro::Task<FailurePtr> ConnectionNotifier::_refreshWithin(VpnKey key) {
    // A shared pointer, because the refresh may run past the limit and needs its holder until it
    // ends.
    auto keys = _container->sharedNotifier(vpnKeysProvider);
    auto race = std::make_shared<RefreshRace>();
    // The race owns the timer and the timer owns its callback; a shared pointer in the callback
    // would close that circle and leak the race.
    const std::weak_ptr<RefreshRace> weak = race;
    race->limit = _options.clock->schedule(_options.refreshLimit, std::nullopt, [weak] {
        if (auto race = weak.lock()) settle(race);
    });
    // Started without _lifetime, unlike the other detached work here, so the refresh is not bound
    // to this holder. If it ends before the await below, the race is already settled and nothing
    // suspends.
    startDetached(runRefresh(keys, std::move(key), race), "refreshKey");
    RaceGuard guard{race};
    co_await RaceAwaiter{race.get()};
    // A thrown error travels through _prepareKey() to connect(), which shows it as unknown. After
    // a timeout both fields are null, so the caller sees the same result as after a refresh
    // without failure.
    if (race->error) std::rethrow_exception(race->error);
    co_return race->failure;
}

// A key without a subscription link is never stale, and one with a link but no date always is. The
// age must exceed the interval: with staleAfter at one hour, a key updated exactly 60 minutes ago
// is still fresh. A date in the future gives a negative age and counts as fresh.
bool ConnectionNotifier::_isStale(const VpnKey& key) const {
    if (!key.subscriptionLink() || key.subscriptionLink()->empty()) return false;
    // The time of adding stands in for a key that has never been updated.
    const auto since = key.updatedAt() ? key.updatedAt() : key.addedAt();
    if (!since) return true;
    const DateTime now = _options.now ? _options.now() : _options.clock->now();
    const auto interval = _options.staleAfter
                              ? *_options.staleAfter
                              : std::chrono::duration_cast<std::chrono::milliseconds>(AppConfig::subscriptionRefreshInterval());
    const std::chrono::microseconds elapsed(now.microsecondsSinceEpoch() - since->microsecondsSinceEpoch());
    return elapsed > interval;
}

// Changes only this holder's state, so the user sees the key and "connecting" while the engine has
// not yet been asked; an earlier error is cleared with it.
void ConnectionNotifier::_showPreparing(const VpnKey& key) {
    setState(state().withStatus(VpnConnectionStatus::connecting).withCurrentKey(key).withErrorCode(std::nullopt));
}

std::optional<VpnKey> ConnectionNotifier::_keyById(const std::string& id) const {
    // Reads the list anew on every call, so changes made during a wait are seen.
    return _container->read(vpnKeysProvider).keyById(id);
}

// ---- forwarding ------------------------------------------------------------

QCoro::Task<void> ConnectionNotifier::disconnect() {
    const Lifetime::Token alive = _lifetime.token();
    // Raised before the wait, so a connect still preparing finds a newer number and gives up.
    ++_requests;
    std::exception_ptr failure;
    try {
        co_await _engine->disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive && mounted()) {
        _logger.error("disconnect() failed", failure);
        _failConnect(errorCodeOf(failure));
    }
}

QCoro::Task<LocationChange> ConnectionNotifier::changeLocation(VlessStatic location) {
    // Takes no request number, so a connect being prepared goes on; errors go to the caller and
    // are not put into the state.
    co_return co_await _engine->changeLocation(std::move(location));
}

QCoro::Task<void> ConnectionNotifier::reconnectForLocation(VlessStatic location) {
    // Counts as a newer request, so it overrules a connect that is still being prepared.
    ++_requests;
    co_await _engine->reconnectForLocation(std::move(location));
}

QCoro::Task<void> ConnectionNotifier::resetLocationToAuto() {
    co_await _engine->resetLocationToAuto();
}

QCoro::Task<void> ConnectionNotifier::onKeyDeleted(std::string keyId) {
    co_await _engine->onKeyDeleted(std::move(keyId));
}

void ConnectionNotifier::clearError() {
    _engine->clearError();
    // An error of this holder's own (a connect that never reached the
    // engine's state) is cleared here.
    if (state().errorCode() && !_engine->state().errorCode()) setState(_engine->state());
}

// Asks the engine, so a key merely shown by _showPreparing() is not reported through this holder's
// state.
std::optional<std::string> ConnectionNotifier::activeKeyId() const { return _engine->activeKeyId(); }

// ---- split tunnelling ------------------------------------------------------

SplitTunnelingConfig ConnectionNotifier::_buildSplitTunnelingConfig() {
    // The engine calls this through the function given in _start(), so it gets the settings as
    // they are at that moment, not as they were at creation.
    if (!_capabilities.splitTunneling()) return SplitTunnelingConfig::disabled();
    return splitTunnelingConfigFor(_capabilities, _container->read(splitTunnelingProvider));
}

void ConnectionNotifier::_onSplitTunnelingChanged(const SplitTunnelingState* previous, const SplitTunnelingState& next) {
    // Without a previous state there is nothing to compare, so a first notification never causes a
    // reapply.
    if (!previous || !bypassSettingsDiffer(*previous, next)) return;
    // Judged by the new state: one update that turns applyImmediately on and changes the bypass
    // settings is applied at once.
    if (!next.applyImmediately) {
        _logger.info("split tunneling changed but applyImmediately is off → user will reconnect manually");
        return;
    }
    _logger.info(std::string("split tunneling changed → schedule reapply (enabled=") + (next.enabled ? "true" : "false") +
                 ", bypassed=" + std::to_string(next.bypassedApps.size()) + ")");
    _engine->scheduleSplitTunnelingReapply();
}

}  // namespace tovra
