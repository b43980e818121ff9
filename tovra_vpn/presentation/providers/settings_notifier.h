#pragma once

#include "tovra_vpn/domain/entities/app_settings.h"
#include "tovra_vpn/domain/repositories/settings_repository.h"
#include "async/lifetime.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace tovra {

// Holds the current settings. Starts from the initial value and takes the
// stored settings when the load finishes; a setting changed before that
// keeps its new value.
class SettingsNotifier final : public StateNotifier<AppSettings> {
public:
    // Until the first load finishes: "ru", byPing, vpn, DNS hidden, auto-route, no beta, no SNIs.
    static AppSettings initialSettings();

    // Starts loading without waiting.
    static std::shared_ptr<SettingsNotifier> create(std::shared_ptr<SettingsRepository> repository);

    // Each waits for the write; a failed write leaves the state unchanged and
    // reaches the caller.
    QCoro::Task<void> setLocale(std::string code);
    QCoro::Task<void> setConnectMode(ConnectMode mode);
    QCoro::Task<void> setReceiveBetaUpdates(bool receive);

    bool isLoaded() const { return _loaded; }

private:
    explicit SettingsNotifier(std::shared_ptr<SettingsRepository> repository);
    QCoro::Task<void> loadSettings();
    void change(const AppSettings::Changes& changes);

    std::shared_ptr<SettingsRepository> _repository;
    bool _loaded = false;
    // What changed before the load finished, to keep it over the loaded value.
    AppSettings::Changes _changedWhileLoading;
    // Ends first: work that resumes after the holder is gone does nothing.
    Lifetime _lifetime;
};

}  // namespace tovra
