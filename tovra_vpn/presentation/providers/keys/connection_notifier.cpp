/*
 * Sits between the screens and the connection engine. A connect first prepares its key, which may
 * refresh the subscription or ask the resolver for a successor, then loads the stored key again
 * and hands it to the engine. The engine's states come back through a queued Qt call and become
 * this holder's state, while container listeners pass key and split-tunnelling changes the other
 * way. One request counter, raised by connect, disconnect and reconnect, decides whether a
 * prepared connect still counts. Work that resumes after a wait checks a lifetime token before it
 * touches members.
 */
#include "tovra_vpn/presentation/providers/keys/connection_notifier.h"

#include "async/caught.h"
#include "async/first_of.h"
#include "async/start_detached.h"
#include "connection/connection_engine.h"
#include "platform/connection_key_store.h"
#include "platform/vpn_service.h"
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/errors/failure_exception.h"
#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "platform/error_text.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_rules.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <type_traits>

namespace tovra {

// The header just forward-declares ConnectionEngine, so Options spells the probe's type out; the
// build stops here if the two drift apart.
static_assert(std::is_same_v<decltype(ConnectionNotifier::Options::probe), ConnectionEngine::Probe>);

// The engine's view of the keys: the keys holder, read at every call.
class ConnectionNotifier::ContainerKeyStore final : public ConnectionKeyStore {
public:
    explicit ContainerKeyStore(ProviderContainer& container) : _container(&container) {}

    std::vector<VpnKey> keys() const override { return _container->read(vpnKeysProvider).keys; }
    std::optional<VpnKey> defaultKey() const override { return _container->read(vpnKeysProvider).defaultKey(); }
    QCoro::Task<void> updateKey(VpnKey key) override {
        const FailurePtr failure = co_await _container->notifier(vpnKeysProvider).updateKey(std::move(key));
        // The engine refuses a change the disk did not take.
        if (failure) throw FailureException(failure);
    }
    void updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag) override {
        _container->notifier(vpnKeysProvider).updatePings(keyId, delaysByTag);
    }
    ServerPings pings(const std::string& keyId) const override {
        return _container->notifier(vpnKeysProvider).pings(keyId);
    }
    bool holdsPingsApart() const override { return true; }
    bool replacePings(const std::string& keyId, const ServerPings& before, ServerPings next) override {
        return _container->notifier(vpnKeysProvider).replacePings(keyId, before, std::move(next));
    }

private:
    ProviderContainer* _container;
};

// The capabilities are read before vpnService is moved from. Members initialise in the order the
// header declares them, so _capabilities must stay declared ahead of _vpnService, or the read
// would go through a null pointer.
ConnectionNotifier::ConnectionNotifier(std::shared_ptr<VpnService> vpnService, ProviderContainer& container,
                                       Options options)
    : StateNotifier<VpnConnectionState>(VpnConnectionState::initial()),
      _container(&container),
      _capabilities(vpnService->capabilities()),
      _vpnService(std::move(vpnService)),
      _options(std::move(options)),
      _keyStore(std::make_unique<ContainerKeyStore>(container)) {
    // Filled in before _start(), because the engine and the refresh limit both use this clock.
    if (!_options.clock) _options.clock = AppClock::system();
}

ConnectionNotifier::~ConnectionNotifier() {
    // Calls still waiting in the engine must not come back to this holder.
    _lifetime.end();
    // The engine's work refers to the listeners' owner: stop it first.
    QObject::disconnect(_engineSubscription);
    _splitSubscription.reset();
    _keysSubscription.reset();
    // Destroyed by hand: members go in reverse order of declaration, so _context, declared after
    // the engine, would otherwise be gone while the engine still existed.
    _engine.reset();
}

std::shared_ptr<ConnectionNotifier> ConnectionNotifier::create(std::shared_ptr<VpnService> vpnService,
                                                               ProviderContainer& container, Options options) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<ConnectionNotifier> notifier(
        new ConnectionNotifier(std::move(vpnService), container, std::move(options)));
    notifier->_start();
    return notifier;
}

std::shared_ptr<ConnectionNotifier> ConnectionNotifier::create(std::shared_ptr<VpnService> vpnService,
                                                               ProviderContainer& container) {
    return create(std::move(vpnService), container, Options());
}

// Must run once, after the constructor has filled in the key store and the clock. The engine is
// made first because the signal connection and both container listeners need it.
void ConnectionNotifier::_start() {
    _engine = std::make_unique<ConnectionEngine>(
        _options.engineConfig, *_keyStore, [this] { return _buildSplitTunnelingConfig(); }, *_vpnService, _logger,
        _options.xrayApi, _options.probe, _options.clock);
    // Each published state reaches this holder after the engine's step that
    // published it has finished, in order.
    _engineSubscription = QObject::connect(_engine.get(), &ConnectionEngine::stateChanged, &_context,
                                           [this](const VpnConnectionState& published) {
                                               QMetaObject::invokeMethod(
                                                   &_context,
                                                   [this, published] {
                                                       // Disconnecting the signal does not withdraw calls
                                                       // already queued, so a state published before
                                                       // dispose() can still arrive here.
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
        [this](const VpnKeysState*, const VpnKeysState& keys) {
            // A listener cannot await, so the sync runs detached and is bound to _lifetime.
            startDetached(_lifetime, [this] { return _engine->syncStandaloneConfig(); }, "syncStandaloneConfig");
            if (const auto next = keys.defaultKey()) _engine->prepareServerFacts(*next);
        },
        true);
}

// The engine's signal and both listeners are cut off first, so nothing it publishes while stopping
// is forwarded and no listener calls into it afterwards. The engine object itself stays until the
// destructor.
void ConnectionNotifier::dispose() {
    QObject::disconnect(_engineSubscription);
    _splitSubscription.reset();
    _keysSubscription.reset();
    if (_engine) _engine->dispose();
    StateNotifier::dispose();
}

// ---- connect ----------------------------------------------------------------

QCoro::Task<void> ConnectionNotifier::connect(VpnKey key) {
    // A preparation that a later disconnect (or reconnect) outdated no
    // longer speaks for the user: this connect is the latest word.
    if (_preparingRequest && *_preparingRequest == _requests) co_return;
    // Taken before the first wait: afterwards this object may be gone, and just a local token can
    // still be asked.
    const Lifetime::Token alive = _lifetime.token();
    // With _requests at 4, this connect becomes request 5 and is noted as preparing. Another
    // connect now finds 5 equal to 5 and returns at once. After a disconnect the counter is 6, so
    // a new connect goes ahead as 7, and this one is dropped when its preparation ends.
    const std::uint64_t request = ++_requests;
    _preparingRequest = request;
    // caught() hands an exception back as a value, so a preparation that throws ends in the error
    // code below and does not reach the caller.
    auto prepared = co_await caught(_prepareKey(std::move(key)));
    if (!alive) co_return;
    // A newer connect may have put its own number here; clearing that would let a third connect
    // start beside it.
    if (_preparingRequest == request) _preparingRequest.reset();
    if (!mounted()) co_return;
    if (!prepared) {
        _logger.error("connect: key preparation failed", prepared.error());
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
    if (!stored) {
        _logger.warning("connect skipped: key " + prepared->id() + " is no longer stored");
        _failConnect(VpnErrorCode::unknown);
        co_return;
    }
    // Marked reissued by a refresh that ended after the preparation's limit.
    if (stored->reissuedAt() && !_lastPrepareFailure) _lastPrepareFailure = KeyReissuedFailure::instance();

    const auto connected = co_await caught(_engine->connect(std::move(*stored)));
    if (!connected && alive && mounted()) {
        _logger.error("connect() failed", connected.error());
        _failConnect(errorCodeOf(connected.error()));
    }
}

// Built on the engine's state, not on this holder's, which drops the connecting status that
// _showPreparing() set without the engine.
void ConnectionNotifier::_failConnect(VpnErrorCode code) { setState(_engine->state().withErrorCode(code)); }

// Picks the key to connect: a stale one is refreshed, a reissued one replaced, another returned as
// it is. connect() takes just the id from the result and loads the stored key by it. The last
// failure is cleared at the start, so an earlier preparation's reason does not linger.
QCoro::Task<VpnKey> ConnectionNotifier::_prepareKey(VpnKey key) {
    const Lifetime::Token alive = _lifetime.token();
    _lastPrepareFailure = nullptr;
    auto resolver = _container->read(keyReissueResolverProvider);

    // A refresh is tried just while disconnected; a stale key chosen in another status goes on as
    // it is, without the wait.
    if (!key.reissuedAt() && _isStale(key) && state().status() == VpnConnectionStatus::disconnected) {
        _showPreparing(key);
        const FailurePtr failure = co_await _refreshWithin(key);
        if (!alive) co_return key;
        const auto found = _keyById(key.id());
        // The key left the list during the refresh. A known successor takes its place; otherwise
        // the old key goes back, and connect() ends with an error if its id is still not stored.
        if (!found) {
            auto successor = resolver->successorOf(key.id());
            co_return successor ? std::move(*successor) : key;
        }
        if (!found->reissuedAt()) co_return key.withStatics(found->vlessStatics(), found->updatedAt());
        // The key is still stored but marked reissued. A null failure can also mean that the
        // refresh ran out of time, so the general reissue failure stands in and
        // lastPrepareFailure() is not left empty.
        _lastPrepareFailure = failure ? failure : KeyReissuedFailure::instance();
        co_return *found;
    }

    if (key.reissuedAt()) {
        _showPreparing(key);
        auto [successor, failure] = co_await resolver->resolve(key);
        if (!alive) co_return key;
        if (!failure && successor) co_return std::move(*successor);
        // The reissued key itself goes back, so connect() still tries it if it is stored, while
        // lastPrepareFailure() keeps the reason.
        _lastPrepareFailure = failure ? failure : KeyReissuedFailure::instance();
        co_return key;
    }
    co_return key;
}

QCoro::Task<FailurePtr> ConnectionNotifier::_refreshWithin(VpnKey key) {
    // Past the limit the refresh goes on by itself; the connect goes ahead.
    auto keys = _container->sharedNotifier(vpnKeysProvider);
    auto refreshed = co_await firstOf(keys->refreshKey(std::move(key)), *_options.clock, _options.refreshLimit,
                                      "refreshKey");
    // Nothing in `refreshed` means the time ran out: with the default limit of 5000 ms, a refresh
    // that needs seven seconds ends up here after five. The caller gets the same null as for a
    // refresh without failure and has to judge by the stored key.
    co_return refreshed ? std::move(*refreshed) : FailurePtr{};
}

// A key without a subscription link has nothing to download and is not stale. One that was not
// updated yet is aged from the day it was added, and one with neither date counts as stale.
bool ConnectionNotifier::_isStale(const VpnKey& key) const {
    if (!key.subscriptionLink() || key.subscriptionLink()->empty()) return false;
    const auto since = key.updatedAt() ? key.updatedAt() : key.addedAt();
    if (!since) return true;
    const DateTime now = _options.now ? _options.now() : _options.clock->now();
    const auto interval = _options.staleAfter
                              ? *_options.staleAfter
                              : std::chrono::duration_cast<std::chrono::milliseconds>(AppConfig::subscriptionRefreshInterval());
    // Microseconds are compared with milliseconds, and std::chrono converts to the finer unit.
    // With staleAfter at 60000 ms, an elapsed 60000000 is not yet stale and 60000001 is. A date
    // ahead of now gives a negative span, so the key counts as fresh.
    const std::chrono::microseconds elapsed(now.microsecondsSinceEpoch() - since->microsecondsSinceEpoch());
    return elapsed > interval;
}

// Set on this holder alone, so the screens show the wait before the engine is involved; the next
// state the engine publishes replaces it.
void ConnectionNotifier::_showPreparing(const VpnKey& key) {
    setState(state().withStatus(VpnConnectionStatus::connecting).withCurrentKey(key).withErrorCode(std::nullopt));
}

std::optional<VpnKey> ConnectionNotifier::_keyById(const std::string& id) const {
    return _container->read(vpnKeysProvider).keyById(id);
}

// ---- forwarding ------------------------------------------------------------

QCoro::Task<void> ConnectionNotifier::disconnect() {
    const Lifetime::Token alive = _lifetime.token();
    // Counted before the engine is called, so a connect still preparing finds a newer request when
    // it wakes and gives up.
    ++_requests;
    const auto disconnected = co_await caught(_engine->disconnect());
    if (!disconnected && alive && mounted()) {
        _logger.error("disconnect() failed", disconnected.error());
        _failConnect(errorCodeOf(disconnected.error()));
    }
}

QCoro::Task<LocationChange> ConnectionNotifier::changeLocation(VlessStatic location) {
    co_return co_await _engine->changeLocation(std::move(location));
}

QCoro::Task<void> ConnectionNotifier::reconnectForLocation(VlessStatic location) {
    // Outdates a connect still in preparation, as a disconnect does. changeLocation() and
    // resetLocationToAuto() do not count, so a waiting connect survives them.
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

std::optional<std::string> ConnectionNotifier::activeKeyId() const { return _engine->activeKeyId(); }

// ---- split tunnelling ------------------------------------------------------

SplitTunnelingConfig ConnectionNotifier::_buildSplitTunnelingConfig() {
    // Runs whenever the engine asks, so it reads the settings as they are then. A service without
    // split tunnelling gets the disabled config whatever the settings say.
    if (!_capabilities.splitTunneling()) return SplitTunnelingConfig::disabled();
    return splitTunnelingConfigFor(_capabilities, _container->read(splitTunnelingProvider));
}

void ConnectionNotifier::_onSplitTunnelingChanged(const SplitTunnelingState* previous, const SplitTunnelingState& next) {
    // A report without a previous state is no change, and a difference outside the bypass settings
    // needs no reapply.
    if (!previous || !bypassSettingsDiffer(*previous, next)) return;
    if (!next.applyImmediately) {
        _logger.info("split tunneling changed but applyImmediately is off → user will reconnect manually");
        return;
    }
    _logger.info(std::string("split tunneling changed → schedule reapply (enabled=") + (next.enabled ? "true" : "false") +
                 ", bypassed=" + std::to_string(next.bypassedApps.size()) + ")");
    _engine->scheduleSplitTunnelingReapply();
}

}  // namespace tovra
