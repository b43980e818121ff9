#pragma once

#include "connection/serial_queue.h"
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
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovra {

using EngineLifetime = std::shared_ptr<bool>;

// True when an HTTP GET of `url` answers with status 204, false for any other
// status and any failure. `deadline` bounds the whole probe, body included.
QCoro::Task<bool> httpConnectivityProbe(std::string url,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The connection state machine: connects and disconnects through VpnService,
// probes reachability, steers Xray's balancer, applies location choices and
// split-tunnelling changes. One engine serves the process; it runs on the
// Qt event loop and publishes every state change through stateChanged.
// Work under way refers to the engine, so it must outlive that work: create
// it once and keep it (dispose stops it from publishing).
//
// Note: `connect` and `disconnect` hide QObject's static functions of the
// same name; use QObject::connect to connect to stateChanged.
class ConnectionEngine : public QObject {
    Q_OBJECT

public:
    using SplitTunnelingConfigBuilder = std::function<SplitTunnelingConfig()>;
    using Probe = std::function<QCoro::Task<bool>()>;

    // `xrayApi` defaults to GrpcXrayApi and `probe` to httpConnectivityProbe
    // of the configured probe URL. Service, store and logger must outlive it.
    ConnectionEngine(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                     SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService,
                     CoreLogger& logger, std::shared_ptr<const XrayApi> xrayApi = nullptr,
                     Probe probe = nullptr, QObject* parent = nullptr);
    ~ConnectionEngine() override;

    // The state most recently published (the initial state before any).
    const VpnConnectionState& state() const { return _state; }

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
    void _setState(VpnConnectionState next);
    void _setInitialState();
    void _publish();
    void _subscribeToVpnEvents();
    void _handleVpnStateChange(const QVariantMap& event);
    void _startConnectionCheck();
    QCoro::Task<void> _checkConnection();

    std::optional<VlessStatic> _manualLocation(const VpnKey& key) const;
    void _dropManualSelection(const VpnKey& key, std::string_view reason);
    std::optional<VpnKey> _currentKeyFromStore();
    std::optional<VpnKey> _storedKey(const std::string& id) const;
    std::optional<VpnKey> _resolveReconnectKey() const;
    std::optional<VpnKey> _keyToWorkOn();

    void _startPingUpdates();
    void _stopPingUpdates();
    QCoro::Task<void> _updatePings();
    QCoro::Task<void> _syncBalancerTarget();
    bool _inSession(const std::string& tag) const;
    void _warnOnce(const std::string& key, const std::string& text);
    QCoro::Task<bool> _overrideBalancer(int port, std::string tag);
    void _showLocation(const VlessStatic& server);
    QCoro::Task<void> _showActualLocation(VpnKey key);
    bool _isDeadTarget(const std::string& tag, const VpnKey& key) const;
    void _dropActiveConnections();
    QCoro::Task<void> _resetActiveConnections();

    QCoro::Task<LocationChange> _applyLocation(VlessStatic location);
    QCoro::Task<LocationChange> _applyLocationNow(VlessStatic location);
    void _reapplySplitTunneling();
    std::string _buildStandaloneSignature(const VpnKey& key) const;
    QCoro::Task<void> _handOverStandalone(std::string signature, bool withdraw);

    VpnService& _vpnService;
    ConnectionKeyStore& _keyStore;
    SplitTunnelingConfigBuilder _splitTunnelingConfigBuilder;
    ConnectionEngineConfig _config;
    std::shared_ptr<const XrayApi> _xrayApi;
    CoreLogger& _logger;
    Probe _probe;

    // False once the engine is destroyed; work in flight holds a copy and
    // checks it after every wait before it touches the engine.
    EngineLifetime _alive = std::make_shared<bool>(true);
    VpnConnectionState _state;
    std::deque<VpnConnectionState> _unpublished;
    bool _publishing = false;
    // Changes at every connect and disconnect: a connect's outcome counts
    // only while no newer one began.
    std::uint64_t _attempt = 0;
    // Whether _state is the shared initial value (setting it again publishes nothing).
    bool _stateIsInitial = true;
    bool _disposed = false;
    QTimer _checkTimer;
    QTimer _pingTimer;
    QTimer _reapplyTimer;
    QMetaObject::Connection _vpnEventsSubscription;
    std::optional<std::string> _lastBalancerTarget;
    bool _syncingBalancer = false;
    SerialQueue _locationChain{this};
    std::optional<std::string> _requestedLocationTag;
    bool _applyingLocation = false;
    std::set<std::string> _warnedKeys;
    std::set<std::string> _sessionTags;
    std::optional<std::string> _lastConnectKeyId;
    std::optional<std::string> _sessionKeyId;
    std::set<std::string> _removedKeyIds;
    std::optional<std::string> _standaloneSignature;
    // Changes whenever a tunnel run begins or ends, so that an answer that
    // arrives late (probe, balancer override, delays) is not taken for the
    // run that follows; API ports are reused between runs.
    std::uint64_t _session = 0;
    // Changes whenever the user's location choice is applied or reset, so
    // that a balancer sync under way does not record its older choice.
    std::uint64_t _locationChanges = 0;
};

}  // namespace tovra
