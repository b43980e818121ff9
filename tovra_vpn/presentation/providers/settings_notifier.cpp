/*
 * Keeps the settings in memory in step with the repository. The load lays changes made meanwhile
 * over the stored values, and each setter writes first and changes the state afterwards through
 * change(). The coroutines take a lifetime token and their own repository handle before the first
 * wait, so one that resumes after the holder is gone returns without touching members.
 */
#include "tovra_vpn/presentation/providers/settings_notifier.h"

#include "async/caught.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"

namespace tovra {

AppSettings SettingsNotifier::initialSettings() {
    AppSettings settings;
    settings.locale = "ru";
    return settings;
}

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsRepository> repository)
    : StateNotifier<AppSettings>(initialSettings()), _repository(std::move(repository)) {}

std::shared_ptr<SettingsNotifier> SettingsNotifier::create(std::shared_ptr<SettingsRepository> repository) {
    std::shared_ptr<SettingsNotifier> notifier(new SettingsNotifier(std::move(repository)));
    startDetached(notifier->_lifetime, [&notifier] { return notifier->loadSettings(); },
                  "SettingsNotifier.loadSettings");
    return notifier;
}

QCoro::Task<void> SettingsNotifier::loadSettings() {
    const auto alive = _lifetime.token();
    const auto repository = _repository;
    const auto loaded = co_await caught(repository->loadSettings());
    if (!alive) co_return;
    // Set before setState(), so a listener told of the new state already finds isLoaded() true. A
    // failed load counts as finished too.
    _loaded = true;
    if (loaded) {
        // If the locale became "en" while loading and the stored one is "ru", the result has "en"
        // and the stored values for the rest.
        setState(loaded->copyWith(_changedWhileLoading));
    } else {
        AppLogger::error("Ошибка загрузки настроек", "Settings", loaded.error());
        // Those waiting for the load learn that it has ended.
        setState(state());
    }
    _changedWhileLoading = {};
}

// Before the load ends a change is both shown at once and recorded. Only the fields that are set
// overwrite the record, so changes to different settings add up and the latest change to one
// setting wins.
void SettingsNotifier::change(const AppSettings::Changes& changes) {
    if (!_loaded) {
        if (changes.connectMode) _changedWhileLoading.connectMode = changes.connectMode;
        if (changes.locale) _changedWhileLoading.locale = changes.locale;
        if (changes.receiveBetaUpdates) _changedWhileLoading.receiveBetaUpdates = changes.receiveBetaUpdates;
    }
    setState(state().copyWith(changes));
}

QCoro::Task<void> SettingsNotifier::setLocale(std::string code) {
    const auto alive = _lifetime.token();
    const auto repository = _repository;
    // Passed without a move, since change() still needs the code after the write.
    co_await repository->saveLocale(code);
    if (!alive) co_return;
    change({.locale = std::move(code)});
}

QCoro::Task<void> SettingsNotifier::setConnectMode(ConnectMode mode) {
    const auto alive = _lifetime.token();
    const auto repository = _repository;
    co_await repository->saveConnectMode(mode);
    // The write has finished by now; with the holder gone, only the state update is left out.
    if (!alive) co_return;
    change({.connectMode = mode});
}

QCoro::Task<void> SettingsNotifier::setReceiveBetaUpdates(bool receive) {
    const auto alive = _lifetime.token();
    const auto repository = _repository;
    co_await repository->saveReceiveBetaUpdates(receive);
    if (!alive) co_return;
    change({.receiveBetaUpdates = receive});
}

}  // namespace tovra
