#pragma once

#include "async/app_clock.h"
#include "async/lifetime.h"
#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/core/utils/app_core_logger.h"
#include "tovra_vpn/domain/entities/split_tunneling_state.h"
#include "entities/connection_engine_config.h"
#include "entities/date_time.h"
#include "entities/location_change.h"
#include "entities/split_tunneling_config.h"
#include "entities/vpn_capabilities.h"
#include "entities/vless_static.h"
#include "entities/vpn_connection_state.h"
#include "entities/vpn_error_code.h"
#include "entities/vpn_key.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class ConnectionEngine;
class VpnService;
class XrayApi;

// The connection as the screens see and drive it: owns the process's one
// ConnectionEngine, republishes its states, prepares a key before a connect
// (a stale subscription is downloaded again, a reissued key replaced by its
// successor) and passes key-list and split-tunnelling changes on to it.
// A call still waiting when the holder goes does nothing more.
class ConnectionNotifier final : public StateNotifier<VpnConnectionState> {
public:
    static constexpr const char* kTag = "Connection";

    struct Options {
        // The production periods and probe address.
        ConnectionEngineConfig engineConfig = ConnectionEngineConfig();
        // How long a connect waits for the refresh of a stale subscription.
        std::chrono::milliseconds refreshLimit = std::chrono::milliseconds(5000);
        // Where the refresh limit and the engine's periods are timed; the
        // real clock when empty.
        std::shared_ptr<AppClock> clock = nullptr;
        // The current time for the staleness rule; the clock's when empty.
        std::function<DateTime()> now = nullptr;
        // None: AppConfig::subscriptionRefreshInterval().
        std::optional<std::chrono::milliseconds> staleAfter = std::nullopt;
        // The engine's defaults when empty (gRPC to Xray, HTTP probe).
        std::shared_ptr<const XrayApi> xrayApi = nullptr;
        std::function<QCoro::Task<bool>()> probe = nullptr;
    };

    // The engine starts at once: reachability check, restoring the service's state.
    static std::shared_ptr<ConnectionNotifier> create(std::shared_ptr<VpnService> vpnService,
                                                      ProviderContainer& container, Options options);
    // With the production options.
    static std::shared_ptr<ConnectionNotifier> create(std::shared_ptr<VpnService> vpnService,
                                                      ProviderContainer& container);
    ~ConnectionNotifier() override;

    // Never throws: a failure ends in the state's errorCode, a reissued key
    // without replacement also in lastPrepareFailure. Ignored while an
    // earlier call still prepares its key, unless a disconnect or reconnect
    // came since: the latest request wins.
    QCoro::Task<void> connect(VpnKey key);
    // Never throws; a failure ends in the state's errorCode.
    QCoro::Task<void> disconnect();
    QCoro::Task<LocationChange> changeLocation(VlessStatic location);
    QCoro::Task<void> reconnectForLocation(VlessStatic location);
    QCoro::Task<void> resetLocationToAuto();
    QCoro::Task<void> onKeyDeleted(std::string keyId);
    void clearError();
    std::optional<std::string> activeKeyId() const;

    // Why the last preparation left a reissued key without replacement.
    const FailurePtr& lastPrepareFailure() const { return _lastPrepareFailure; }
    bool isPreparing() const { return _preparingRequest.has_value(); }

    void dispose() override;

private:
    class ContainerKeyStore;

    ConnectionNotifier(std::shared_ptr<VpnService> vpnService, ProviderContainer& container, Options options);
    void _start();

    QCoro::Task<VpnKey> _prepareKey(VpnKey key);
    // The keys holder's refresh of `key`, for at most the refresh limit;
    // nothing when it gave no failure or ran out of time.
    QCoro::Task<FailurePtr> _refreshWithin(VpnKey key);
    bool _isStale(const VpnKey& key) const;
    void _showPreparing(const VpnKey& key);
    std::optional<VpnKey> _keyById(const std::string& id) const;
    SplitTunnelingConfig _buildSplitTunnelingConfig();
    void _onSplitTunnelingChanged(const SplitTunnelingState* previous, const SplitTunnelingState& next);
    // Ends a connect that did not reach the engine's state: the engine's
    // current state with `code`.
    void _failConnect(VpnErrorCode code);

    ProviderContainer* _container;
    VpnCapabilities _capabilities;
    std::shared_ptr<VpnService> _vpnService;
    Options _options;
    AppCoreLogger _logger;
    std::unique_ptr<ContainerKeyStore> _keyStore;
    std::unique_ptr<ConnectionEngine> _engine;
    // Receives the engine's states one loop step after they were published.
    QObject _context;
    QMetaObject::Connection _engineSubscription;
    std::optional<ProviderSubscription> _splitSubscription;
    std::optional<ProviderSubscription> _keysSubscription;
    FailurePtr _lastPrepareFailure;
    // The request whose key is being prepared (the latest preparation).
    std::optional<std::uint64_t> _preparingRequest;
    // Counts connects, disconnects and reconnects: a connect whose
    // preparation ends after a newer one began is dropped.
    std::uint64_t _requests = 0;
    Lifetime _lifetime;
};

}  // namespace tovra
