#pragma once

#include "async/app_clock.h"
#include "async/lifetime.h"
#include "async/serial_queue.h"
#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"
#include "platform/vpn_service.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

// The keys holder: the stored keys in memory, the default key, and the
// automatic refresh of subscriptions (10 s after creation, then once per
// period). Persistent changes go to the repository first, then to the state.
// A change the store's file could not take changes no state: an add ends
// with a StorageFailure in the state, an update, a delete or a new default
// returns it, the others are logged.
// An operation still waiting when the holder goes changes no state.
class VpnKeysNotifier final : public StateNotifier<VpnKeysState> {
public:
    static constexpr const char* kDefaultKeyIdKey = "default-key-id";
    static constexpr const char* kTag = "Keys";

    // Told once a key's delete is stored, so that its connection is dropped.
    using KeyDeletedHook = std::function<QCoro::Task<void>(std::string keyId)>;
    // Removed key id to its successor.
    using Successors = std::map<std::string, VpnKey>;
    using ApplyResult = std::pair<std::optional<Successors>, FailurePtr>;

    struct Options {
        std::shared_ptr<AppClock> clock = nullptr;
        std::chrono::milliseconds firstRefresh = std::chrono::milliseconds(10000);
        // None: AppConfig::subscriptionRefreshInterval().
        std::optional<std::chrono::milliseconds> refreshPeriod = std::nullopt;
        KeyDeletedHook onKeyDeleted = nullptr;
    };

    // Starts the load and the automatic refresh.
    static std::shared_ptr<VpnKeysNotifier> create(std::shared_ptr<VpnKeysRepository> repository,
                                                   std::shared_ptr<StorageDataSource> storage,
                                                   std::shared_ptr<VpnService> vpnService, ProviderContainer& container,
                                                   Options options);

    // True when a key was added; a failure goes into the state.
    QCoro::Task<bool> addKey(std::string link, std::optional<std::string> title = std::nullopt,
                             std::optional<std::string> accountKeyType = std::nullopt);
    // A StorageFailure when the store did not take the change (then nothing
    // changed), else nothing.
    QCoro::Task<FailurePtr> updateKey(VpnKey key);
    QCoro::Task<FailurePtr> deleteKey(std::string id);
    // Nothing when the key was refreshed (or resolved to a successor).
    QCoro::Task<FailurePtr> refreshKey(VpnKey key);
    // Shown at once; a StorageFailure when the store did not take it (then
    // the earlier default is back), else nothing.
    QCoro::Task<FailurePtr> setDefaultKey(std::string id);
    QCoro::Task<ApplyResult> applyAccountKeys(VpnKey oldKey, std::vector<TvKey> accountKeys);
    // Half of each delay (by server tag) as the server's ping, recorded in
    // serverPingsProvider apart from the key; memory only. Saving the key
    // (updateKey) stores the pings measured so far with it.
    void updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag);
    // The pings recorded for the key's servers.
    ServerPings pings(const std::string& keyId) const;
    // A round's pings made off the loop from `before`: recorded where the
    // key's are still `before` (true); false, recording nothing, where they
    // changed meanwhile. A key that is gone takes nothing (true).
    bool replacePings(const std::string& keyId, const ServerPings& before, ServerPings next);

    // One run of the automatic refresh (the timers start it).
    QCoro::Task<void> refreshAllSubscriptions();
    bool refreshInFlight() const { return _refreshInFlight; }

    void dispose() override;

private:
    VpnKeysNotifier(std::shared_ptr<VpnKeysRepository> repository, std::shared_ptr<StorageDataSource> storage,
                    std::shared_ptr<VpnService> vpnService, ProviderContainer& container, Options options);

    QCoro::Task<void> loadKeys();
    // Completes once the first load has set its keys.
    QCoro::Task<void> loaded();
    void startSubscriptionRefresh();
    void tick();
    // From the current state itself.
    void change(VpnKeysState::Changes changes) { publish(statePtr()->copyWith(std::move(changes))); }
    // Replaces the state; the one it replaces is let go of on the thread
    // pool, as it may hold the last copy of a long server list.
    void publish(VpnKeysState next);
    // `fresh`'s servers in the key of its id as it is now, merged off the loop.
    QCoro::Task<void> applyRefreshed(VpnKey fresh);

    std::shared_ptr<VpnKeysRepository> _repository;
    std::shared_ptr<StorageDataSource> _storage;
    std::shared_ptr<VpnService> _vpnService;
    ProviderContainer* _container;
    Options _options;
    std::unique_ptr<ClockTimer> _startTimer;
    std::unique_ptr<ClockTimer> _refreshTimer;
    bool _refreshInFlight = false;
    QObject _context;
    // Held by the first load; changes that publish keys wait for it.
    SerialQueue _loadGate{&_context};
    // Refreshed keys reach the state in the order their downloads ended.
    SerialQueue _refreshes{&_context};
    // Saved keys reach the store in the order they were asked for; a turn
    // lasts until the key is handed to the store.
    SerialQueue _updates{&_context};
    bool _loaded = false;
    Lifetime _lifetime;
};

}  // namespace tovra
