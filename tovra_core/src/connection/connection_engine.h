#pragma once

#include "entities/connection_engine_config.h"
#include "entities/location_change.h"
#include "entities/split_tunneling_config.h"
#include "entities/vless_static.h"
#include "entities/vpn_connection_state.h"
#include "entities/vpn_key.h"

#include <QObject>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class AppClock;
class ConnectionKeyStore;
class CoreLogger;
class VpnService;
class XrayApi;

// The connection state machine: connects and disconnects through VpnService,
// probes reachability, steers Xray's balancer, applies location choices and
// split-tunnelling changes. One engine serves the process; it runs on the
// Qt event loop and publishes every state change through stateChanged.
// The engine itself runs connect, disconnect and the service's status events;
// its parts (engine_context.h shares their state) do the rest: reachability,
// balancer steering and delay polling, location changes, the standalone
// configuration sync.
// Work under way refers to the engine, so it must outlive that work: create
// it once and keep it (dispose stops it from publishing).
//
// Note: `connect` and `disconnect` hide QObject's static functions of the
// same name; use QObject::connect to connect to stateChanged.
class ConnectionEngine : public QObject {
    Q_OBJECT

public:
    using SplitTunnelingConfigBuilder = std::function<SplitTunnelingConfig()>;
    // Answers whether the internet is reachable.
    using Probe = std::function<QCoro::Task<bool>()>;

    // `xrayApi` defaults to ModuleXrayApi (gRPC, loaded at first use), `probe` to httpConnectivityProbe of
    // the configured probe URL and `clock` to AppClock::system(). Service,
    // store and logger must outlive it.
    ConnectionEngine(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                     SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService,
                     CoreLogger& logger, std::shared_ptr<const XrayApi> xrayApi = nullptr,
                     Probe probe = nullptr, std::shared_ptr<AppClock> clock = nullptr, QObject* parent = nullptr);
    ~ConnectionEngine() override;

    // The state most recently published (the initial state before any).
    const VpnConnectionState& state() const;

    QCoro::Task<void> connect(VpnKey key, std::optional<VlessStatic> location = std::nullopt);
    QCoro::Task<void> disconnect();
    void clearError();
    std::optional<std::string> activeKeyId() const;
    QCoro::Task<void> restoreState();
    void dispose();

    QCoro::Task<LocationChange> changeLocation(VlessStatic location);
    QCoro::Task<void> reconnectForLocation(VlessStatic location);
    QCoro::Task<void> resetLocationToAuto();
    void scheduleSplitTunnelingReapply();
    QCoro::Task<void> onKeyDeleted(std::string keyId);
    QCoro::Task<void> syncStandaloneConfig();
    // Makes the servers' tags and usability of `key`, the one a connect is
    // likely to take, on the pool ahead of time: a connect of a key of many
    // thousand servers would otherwise make them between two frames.
    void prepareServerFacts(const VpnKey& key);

Q_SIGNALS:
    // Every published state, in order; emitted synchronously with a copy.
    void stateChanged(const tovra::VpnConnectionState& state);

private:
    // The engine's parts and their shared state; kept out of this header so
    // that its users do not compile the engine's internals.
    struct Parts;

    void _subscribeToVpnEvents();
    void _handleVpnStateChange(const QVariantMap& event);
    void _reapplySplitTunneling();
    QCoro::Task<void> _makeServerFacts(VlessStaticList servers);

    std::unique_ptr<Parts> _parts;
};

}  // namespace tovra
