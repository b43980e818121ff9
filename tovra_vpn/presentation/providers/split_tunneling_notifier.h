#pragma once

#include "async/lifetime.h"
#include "async/serial_queue.h"
#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/entities/split_tunneling_state.h"
#include "tovra_vpn/presentation/providers/framework/future_provider.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tovra {

// Holds the split-tunnelling choices and keeps every change in the store.
// Each operation stores first and publishes after its last write; a failed
// write ends the operation with its error and publishes nothing. Operations
// run one after another, after the load, in the order they were called, so
// two quick changes of one list never lose either. An operation still
// waiting when the holder goes does nothing more.
class SplitTunnelingNotifier final : public StateNotifier<SplitTunnelingState> {
public:
    static constexpr const char* kEnabledKey = "split-tunneling-enabled";
    static constexpr const char* kApplyImmediatelyKey = "split-tunneling-apply-immediately";
    static constexpr const char* kModeKey = "split-tunneling-mode";
    static constexpr const char* kRoutedAppsKey = "split-tunneling-routed-apps";
    static constexpr const char* kBypassedAppsKey = "split-tunneling-bypassed-apps";
    static constexpr const char* kRoutedSitesKey = "split-tunneling-routed-sites";
    static constexpr const char* kBypassedSitesKey = "split-tunneling-bypassed-sites";
    static constexpr const char* kIntroSeenKey = "split-tunneling-intro-seen";
    static constexpr const char* kAppIconsKey = "split-tunneling-app-icons";
    static constexpr const char* kAppLabelsKey = "split-tunneling-app-labels";
    static constexpr const char* kLogTag = "SplitTun";

    // Publishes the initial state and starts the load at once.
    static std::shared_ptr<SplitTunnelingNotifier> create(std::shared_ptr<StorageDataSource> storage);
    ~SplitTunnelingNotifier() override;

    // Ends when the stored values have been read and published; throws what
    // the load failed with.
    QCoro::Task<void> loaded();

    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> setApplyImmediately(bool applyImmediately);
    QCoro::Task<void> markIntroSeen();
    // The whole new list.
    QCoro::Task<void> setBypassedApps(std::vector<std::string> apps);
    QCoro::Task<void> setBypassedSites(std::vector<std::string> sites);
    // Moves the entry to the bypassed (true) or the routed list, adding it when in neither.
    QCoro::Task<void> setAppBypass(std::string app, bool bypass);
    QCoro::Task<void> setSiteBypass(std::string site, bool bypass);
    QCoro::Task<void> removeApps(std::set<std::string> apps);
    QCoro::Task<void> removeSites(std::set<std::string> sites);
    // `icon`: Base64 text of PNG bytes.
    QCoro::Task<void> setAppIcon(std::string app, std::string icon);
    QCoro::Task<void> setAppLabel(std::string app, std::string label);

private:
    explicit SplitTunnelingNotifier(std::shared_ptr<StorageDataSource> storage);

    QCoro::Task<void> _load();
    static QCoro::Task<std::map<std::string, std::string>> _readMap(StorageDataSource& storage, const char* key);
    QCoro::Task<bool> _enabledAfterListChange(bool anythingLeft);
    QCoro::Task<void> _pruneCaches();
    QCoro::Task<void> _storeMap(const char* key, const std::map<std::string, std::string>& map);
    // Replaces the bypassed list of one kind, then the switch-off rule.
    QCoro::Task<void> _replaceBypassed(std::vector<std::string> list, bool apps);
    // Moves `entry` between the two lists of one kind and stores both.
    QCoro::Task<void> _moveEntry(std::string entry, bool bypass, bool apps);
    // Removes `entries` from both lists of one kind, then the switch-off rule.
    QCoro::Task<void> _removeEntries(std::set<std::string> entries, bool apps);
    void _change(SplitTunnelingState::Changes changes) { setState(state().copyWith(std::move(changes))); }

    std::shared_ptr<StorageDataSource> _storage;
    std::shared_ptr<detail::FutureOutcome<bool>> _loaded = std::make_shared<detail::FutureOutcome<bool>>();
    QObject _context;
    SerialQueue _queue{&_context};
    // Last, so its tokens say gone before anything else ends. Operations keep
    // their own reference to the store, so a write in flight still ends.
    Lifetime _lifetime;
};

}  // namespace tovra
