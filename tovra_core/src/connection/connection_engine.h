#pragma once

#include "connection/balancer_steering.h"
#include "connection/engine_context.h"
#include "connection/http_connectivity_probe.h"
#include "connection/location_changes.h"
#include "connection/reachability_check.h"
#include "connection/standalone_config_sync.h"
#include "entities/connection_engine_config.h"
#include "entities/location_change.h"
#include "entities/split_tunneling_config.h"
#include "entities/vless_static.h"
#include "entities/vpn_connection_state.h"
#include "entities/vpn_key.h"
#include "platform/connection_key_store.h"
#include "platform/core_logger.h"
#include "platform/vpn_service.h"
#include "xray/xray_api.h"

#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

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
    using SplitTunnelingConfigBuilder = EngineContext::SplitTunnelingConfigBuilder;
    using Probe = ReachabilityCheck::Probe;

    // `xrayApi` defaults to GrpcXrayApi, `probe` to httpConnectivityProbe of
    // the configured probe URL and `clock` to AppClock::system(). Service,
    // store and logger must outlive it.
    ConnectionEngine(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                     SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService,
                     CoreLogger& logger, std::shared_ptr<const XrayApi> xrayApi = nullptr,
                     Probe probe = nullptr, std::shared_ptr<AppClock> clock = nullptr, QObject* parent = nullptr);
    ~ConnectionEngine() override;

    // The state most recently published (the initial state before any).
    const VpnConnectionState& state() const { return _context.state(); }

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

Q_SIGNALS:
    // Every published state, in order; emitted synchronously with a copy.
    void stateChanged(const tovra::VpnConnectionState& state);

private:
    void _subscribeToVpnEvents();
    void _handleVpnStateChange(const QVariantMap& event);
    void _reapplySplitTunneling();

    // First: every part refers to it.
    EngineContext _context;
    ReachabilityCheck _reachability;
    BalancerSteering _steering;
    LocationChanges _locations;
    StandaloneConfigSync _standalone;
    std::unique_ptr<ClockTimer> _reapplyTimer;
    QMetaObject::Connection _vpnEventsSubscription;
};

}  // namespace tovra
