#include "connection/connection_engine.h"

#include "async/caught.h"
#include "async/off_loop.h"
#include "async/start_detached.h"
#include "config/server_facts.h"
#include "config/xray_acceptance.h"
#include "connection/balancer_steering.h"
#include "connection/engine_context.h"
#include "connection/http_connectivity_probe.h"
#include "connection/location_changes.h"
#include "connection/reachability_check.h"
#include "connection/standalone_config_sync.h"
#include "entities/connect_mode.h"
#include "entities/server_pings.h"
#include "platform/error_text.h"
#include "platform/vpn_status_event.h"
#include "xray/module_xray_api.h"

#include <QMetaObject>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovra {

static_assert(std::is_same_v<ConnectionEngine::SplitTunnelingConfigBuilder, EngineContext::SplitTunnelingConfigBuilder>);
static_assert(std::is_same_v<ConnectionEngine::Probe, ReachabilityCheck::Probe>);

struct ConnectionEngine::Parts {
    Parts(EngineContext::Emit publish, ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
          SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService, CoreLogger& logger,
          std::shared_ptr<const XrayApi> xrayApi, Probe probe, std::shared_ptr<AppClock> clock, QObject* owner)
        : context(std::move(config), keyStore, std::move(splitTunnelingConfigBuilder), vpnService, logger,
                  xrayApi ? std::move(xrayApi) : std::make_shared<const ModuleXrayApi>(),
                  clock ? std::move(clock) : AppClock::system(), std::move(publish)),
          reachability(context, probe ? std::move(probe) : Probe([url = context.config.probeUrl()] {
              return httpConnectivityProbe(url);
          })),
          steering(context),
          locations(context, steering, owner),
          standalone(context) {}

    // First: every part refers to it.
    EngineContext context;
    ReachabilityCheck reachability;
    BalancerSteering steering;
    LocationChanges locations;
    StandaloneConfigSync standalone;
    std::unique_ptr<ClockTimer> reapplyTimer;
    QMetaObject::Connection vpnEventsSubscription;
    // The list whose facts are being made on the pool.
    std::weak_ptr<const std::vector<VlessStatic>> preparingFacts;
};

namespace {

// The run's tags: those of the servers Xray's configuration takes. The
// pings' lookup by index for the list is made alongside and kept with them.
std::shared_ptr<const EngineContext::TagSet> runTags(const server_facts::FactsPtr& facts, const ServerPings& pings) {
    auto tags = std::make_shared<EngineContext::TagSet>();
    tags->reserve(facts->tags.size());
    for (std::size_t i = 0; i < facts->tags.size(); ++i)
        if (facts->usable[i]) tags->insert(facts->tags[i]);
    pings.byIndex(server_facts::tagsOf(facts));
    return tags;
}

// For a platform hook whose answer nobody reads, failures included.
template <typename T>
QCoro::Task<void> ignoreOutcome(QCoro::Task<T> task) {
    co_await caught(std::move(task));
}

}  // namespace

ConnectionEngine::ConnectionEngine(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                                   SplitTunnelingConfigBuilder splitTunnelingConfigBuilder,
                                   VpnService& vpnService, CoreLogger& logger,
                                   std::shared_ptr<const XrayApi> xrayApi, Probe probe,
                                   std::shared_ptr<AppClock> clock, QObject* parent)
    : QObject(parent),
      _parts(std::make_unique<Parts>([this](const VpnConnectionState& state) { Q_EMIT stateChanged(state); },
                                     std::move(config), keyStore, std::move(splitTunnelingConfigBuilder), vpnService,
                                     logger, std::move(xrayApi), std::move(probe), std::move(clock), this)) {
    _subscribeToVpnEvents();
    _parts->reachability.start();
    startDetached(_parts->context.lifetime, [this] { return restoreState(); }, "restoreState");
}

ConnectionEngine::~ConnectionEngine() {
    dispose();
    // Work still under way sees this after its wait and ends without touching the engine.
    _parts->context.lifetime.end();
}

void ConnectionEngine::dispose() {
    if (_parts->context.disposed()) return;
    _parts->context.dispose();
    _parts->reachability.stop();
    _parts->steering.dispose();
    _parts->reapplyTimer.reset();
    QObject::disconnect(_parts->vpnEventsSubscription);
}

// ---- connect, disconnect, events -------------------------------------------

QCoro::Task<void> ConnectionEngine::restoreState() {
    const auto alive = _parts->context.lifetime.token();
    const auto restored = co_await caught(_parts->context.vpnService.restoreVpnState());
    if (!restored && alive) _parts->context.logger.warning("Failed to restore VPN state: " + errorText(restored.error()));
}

QCoro::Task<void> ConnectionEngine::connect(VpnKey key, std::optional<VlessStatic> location) {
    auto& ctx = _parts->context;
    if (key.reissuedAt()) {
        ctx.setState(ctx.state().withErrorCode(VpnErrorCode::keyReissued));
        ctx.logger.warning("connect() aborted: key " + key.id() + " is reissued");
        co_return;
    }
    ctx.forgetPinDrop();
    auto pin = EngineContext::manualLocation(key);
    if (!pin && key.currentVlessStatic()) ctx.dropManualSelection(key, engine_text::kReasonVanished);

    // Only the servers that reach Xray's configuration count: a key without
    // one would give a file Xray refuses, or a tunnel that carries nothing.
    // Looked at by the facts made once for the list: a key can hold many thousands.
    const server_facts::FactsPtr facts = server_facts::of(key.vlessStatics());
    if (std::none_of(facts->usable.begin(), facts->usable.end(), [](char usable) { return usable; })) {
        ctx.setState(ctx.state().withErrorCode(VpnErrorCode::noLocations));
        ctx.logger.warning("connect() aborted: key " + key.id() + " has no vlessStatics");
        co_return;
    }
    // A chosen server that Xray would not take gives way to the automatic
    // choice; the pin stays stored.
    std::vector<VlessStatic> unusable;
    for (auto* choice : {&location, &pin}) {
        if (*choice && !EngineContext::usable(**choice)) unusable.push_back(*std::exchange(*choice, std::nullopt));
    }
    const ServerPings pings = ctx.keyStore.pings(key.id());
    ctx.lastConnectKeyId = key.id();
    ctx.sessionKeyId = key.id();
    const auto alive = ctx.lifetime.token();
    // A newer connect or a disconnect takes the state over from this one.
    const auto attempt = ++ctx.attempt;

    // The run's tags (the usable servers' of the key as the connect began,
    // this call's own copy) and the pings by index for the automatic choice
    // are made on the pool while the permission is asked, each one a walk
    // of every server. The last run's late events that arrive meanwhile are
    // dropped, not taken for this one's.
    auto making = offLoop([facts, pings] { return runTags(facts, pings); });
    ctx.runStarting = attempt;
    // Xray's API is needed once the tunnel runs.
    ctx.xrayApi->prepare();
    startDetached(ctx.lifetime, [&ctx] { return ignoreOutcome(ctx.vpnService.prepareConnect()); }, "prepareConnect");
    const bool permitted = co_await ctx.vpnService.checkVpnPermission();
    auto tags = co_await std::move(making);
    if (!alive || attempt != ctx.attempt) {
        releaseOffLoop(std::move(tags));
        co_return;
    }
    ctx.runStarting.reset();
    if (!permitted) {
        releaseOffLoop(std::move(tags));
        ctx.setState(
            ctx.state().withStatus(VpnConnectionStatus::disconnected).withErrorCode(VpnErrorCode::noPermission));
        co_return;
    }

    const auto chosen = location ? location : pin ? pin : xray_acceptance::bestUsableLocation(key, pings);
    ctx.setState(ctx.state()
                     .withStatus(VpnConnectionStatus::connecting)
                     .withCurrentKey(key)
                     .withCurrentLocation(chosen)
                     .withErrorCode(std::nullopt));
    ctx.lastBalancerTarget.reset();
    ctx.forgetSessionTags();
    ctx.sessionTags = std::move(tags);
    ctx.sessionFacts = facts;
    for (const auto& server : unusable) ctx.warnUnusable(server);
    ++ctx.session;

    std::exception_ptr failure;
    try {
        auto split = ctx.splitTunnelingConfigBuilder();
        co_await ctx.vpnService.connect(ConnectMode::vpn, key, std::move(split));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure && attempt != ctx.attempt) {
        ctx.logger.warning("An earlier connect failed after a newer request: " + errorText(failure));
        co_return;
    }
    if (failure) {
        ctx.logger.error("connect() failed", failure);
        ctx.forgetSessionTags();
        ctx.setState(ctx.state().withStatus(VpnConnectionStatus::disconnected).withErrorCode(errorCodeOf(failure)));
    }
}

QCoro::Task<void> ConnectionEngine::disconnect() {
    auto& ctx = _parts->context;
    const auto alive = ctx.lifetime.token();
    const auto attempt = ++ctx.attempt;
    ctx.setState(ctx.state().withStatus(VpnConnectionStatus::disconnecting));
    const std::exception_ptr failure = (co_await caught(ctx.vpnService.disconnect())).error();
    if (!alive) co_return;
    if (attempt != ctx.attempt) {
        // A connect came in meanwhile and owns the state now.
        if (failure) ctx.logger.warning("An earlier disconnect failed after a newer request: " + errorText(failure));
        co_return;
    }
    if (failure) {
        ctx.logger.error("disconnect() failed", failure);
        ctx.setState(ctx.state().withStatus(VpnConnectionStatus::disconnected).withErrorCode(errorCodeOf(failure)));
        co_return;
    }
    ctx.lastBalancerTarget.reset();
    ctx.sessionKeyId.reset();
    ctx.forgetSessionTags();
    ++ctx.session;
    ctx.setInitialState();
}

const VpnConnectionState& ConnectionEngine::state() const { return _parts->context.state(); }

void ConnectionEngine::clearError() {
    if (!_parts->context.state().errorCode()) return;
    _parts->context.setState(_parts->context.state().withErrorCode(std::nullopt));
}

std::optional<std::string> ConnectionEngine::activeKeyId() const {
    if (_parts->context.state().currentKey()) return _parts->context.state().currentKey()->id();
    return _parts->context.sessionKeyId;
}

void ConnectionEngine::_subscribeToVpnEvents() {
    // Queued: events reach the engine after the emitting call has returned.
    _parts->vpnEventsSubscription = QObject::connect(
        &_parts->context.vpnService, &VpnService::statusEvent, this,
        [this](const QVariantMap& event) { _handleVpnStateChange(event); }, Qt::QueuedConnection);
}

void ConnectionEngine::_handleVpnStateChange(const QVariantMap& raw) {
    auto& ctx = _parts->context;
    if (ctx.disposed()) return;
    const auto event = VpnStatusEvent::read(raw);
    if (!event.status) return;
    // Delivered late, after a newer connect or disconnect had begun.
    if (event.run && *event.run < ctx.vpnService.currentRun()) return;
    if (ctx.runStarting == ctx.attempt) return;
    const std::string& status = *event.status;

    if (status == VpnStatusEvent::kConnected) {
        auto id = event.keyId ? event.keyId : ctx.sessionKeyId ? ctx.sessionKeyId : ctx.lastConnectKeyId;
        ctx.sessionKeyId = id;
        if (id && ctx.removedKeyIds.count(*id)) {
            ctx.logger.warning("Соединение поднято по удалённому ключу " + *id + " → отключаемся");
            startDetached(ctx.lifetime, [this] { return disconnect(); }, "disconnect");
            return;
        }
        ++ctx.session;
        ctx.setState(ctx.state()
                         .withStatus(VpnConnectionStatus::connected)
                         .withApiPort(event.apiPort)
                         .withConnectedAt(ctx.clock->now()));
        ctx.currentKeyFromStore();
        // The sync sets its guard before its first wait, ahead of the first poll.
        startDetached(ctx.lifetime, [this] { return _parts->steering.syncBalancerTarget(); }, "balancer sync");
        _parts->steering.startPingUpdates();
    } else if (status == VpnStatusEvent::kDisconnected) {
        ctx.sessionKeyId.reset();
        ctx.forgetSessionTags();
        ++ctx.session;
        ctx.setState(ctx.state()
                         .withStatus(VpnConnectionStatus::disconnected)
                         .withApiPort(std::nullopt)
                         .withConnectedAt(std::nullopt));
        _parts->steering.stopPingUpdates();
    } else if (status == VpnStatusEvent::kConnecting) {
        ctx.setState(ctx.state().withStatus(VpnConnectionStatus::connecting));
    } else if (status == VpnStatusEvent::kDisconnecting) {
        ctx.setState(ctx.state().withStatus(VpnConnectionStatus::disconnecting));
    }
}

// ---- location changes -----------------------------------------------------------

QCoro::Task<LocationChange> ConnectionEngine::changeLocation(VlessStatic location) {
    return _parts->locations.changeLocation(std::move(location));
}

QCoro::Task<void> ConnectionEngine::resetLocationToAuto() { return _parts->locations.resetLocationToAuto(); }

QCoro::Task<void> ConnectionEngine::reconnectForLocation(VlessStatic location) {
    const auto alive = _parts->context.lifetime.token();
    const auto attempt = _parts->context.attempt;
    auto pinned = co_await _parts->locations.pinForReconnect(location);
    if (!pinned || !alive) co_return;
    // A connect or disconnect asked for while the pin was stored is the later word.
    if (attempt != _parts->context.attempt) co_return;
    co_await connect(std::move(*pinned), std::move(location));
}

// ---- split tunnelling, key events, standalone configuration ---------------

void ConnectionEngine::scheduleSplitTunnelingReapply() {
    if (_parts->context.disposed()) return;
    // A change within the quiet time starts it again.
    _parts->reapplyTimer = _parts->context.clock->schedule(_parts->context.config.reapplyDelay(), std::nullopt,
                                             [this] { _reapplySplitTunneling(); });
}

void ConnectionEngine::_reapplySplitTunneling() {
    auto& ctx = _parts->context;
    switch (ctx.state().status()) {
    case VpnConnectionStatus::connecting:
    case VpnConnectionStatus::disconnecting:
    case VpnConnectionStatus::reconnecting:
        scheduleSplitTunnelingReapply();
        return;
    case VpnConnectionStatus::connected: {
        // The stored key: the one handed to the first connect may be long outdated.
        auto key = ctx.keyToWorkOn();
        if (!key) {
            ctx.logger.warning("split reapply skipped: no key");
            return;
        }
        ctx.logger.info("split reapply: reconnecting to apply per-app rules");
        startDetached(
            ctx.lifetime, [this, &key] { return connect(std::move(*key), _parts->context.state().currentLocation()); },
            "split reapply");
        return;
    }
    case VpnConnectionStatus::disconnected:
        ctx.logger.info("split reapply skipped: not connected (" + tovra::toString(ctx.state().status()) + ")");
        return;
    }
}

QCoro::Task<void> ConnectionEngine::onKeyDeleted(std::string keyId) {
    _parts->context.removedKeyIds.insert(keyId);
    if (_parts->context.state().status() != VpnConnectionStatus::disconnected && activeKeyId() == keyId) {
        _parts->context.logger.info("Ключ " + keyId + " удалён → рвём его соединение");
        co_await disconnect();
    }
}

QCoro::Task<void> ConnectionEngine::syncStandaloneConfig() { return _parts->standalone.sync(); }

void ConnectionEngine::prepareServerFacts(const VpnKey& key) {
    auto& ctx = _parts->context;
    const VlessStaticList& servers = key.vlessStatics();
    if (ctx.disposed() || servers.empty() || server_facts::known(servers)) return;
    // A list already under way is not made twice.
    if (_parts->preparingFacts.lock() == servers.shared()) return;
    _parts->preparingFacts = servers.shared();
    startDetached(ctx.lifetime, [this, servers] { return _makeServerFacts(servers); }, "prepareServerFacts");
}

QCoro::Task<void> ConnectionEngine::_makeServerFacts(VlessStaticList servers) {
    const auto alive = _parts->context.lifetime.token();
    auto making = offLoop([servers] { return server_facts::of(servers); });
    co_await std::move(making);
    if (alive && _parts->preparingFacts.lock() == servers.shared()) _parts->preparingFacts.reset();
}

}  // namespace tovra
