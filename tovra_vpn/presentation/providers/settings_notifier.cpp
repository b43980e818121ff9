#include "presentation/providers/settings_notifier.h"

#include "async/start_detached.h"
#include "core/utils/app_logger.h"

namespace tovra {

AppSettings SettingsNotifier::initialSettings() {
    AppSettings settings;
    settings.locale = "ru";
    return settings;
}

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsRepository> repository)
    : StateNotifier<AppSettings>(initialSettings()), m_repository(std::move(repository)) {}

std::shared_ptr<SettingsNotifier> SettingsNotifier::create(std::shared_ptr<SettingsRepository> repository) {
    std::shared_ptr<SettingsNotifier> notifier(new SettingsNotifier(std::move(repository)));
    startDetached(notifier->m_lifetime, [&notifier] { return notifier->loadSettings(); },
                  "SettingsNotifier.loadSettings");
    return notifier;
}

QCoro::Task<void> SettingsNotifier::loadSettings() {
    const auto alive = m_lifetime.token();
    const auto repository = m_repository;
    try {
        AppSettings loaded = co_await repository->loadSettings();
        if (!alive) co_return;
        m_loaded = true;
        setState(loaded.copyWith(m_changedWhileLoading));
    } catch (...) {
        if (!alive) co_return;
        m_loaded = true;
        AppLogger::error("Ошибка загрузки настроек", "Settings", std::current_exception());
    }
    m_changedWhileLoading = {};
}

void SettingsNotifier::change(const AppSettings::Changes& changes) {
    if (!m_loaded) {
        if (changes.connectMode) m_changedWhileLoading.connectMode = changes.connectMode;
        if (changes.locale) m_changedWhileLoading.locale = changes.locale;
        if (changes.receiveBetaUpdates) m_changedWhileLoading.receiveBetaUpdates = changes.receiveBetaUpdates;
    }
    setState(state().copyWith(changes));
}

QCoro::Task<void> SettingsNotifier::setLocale(std::string code) {
    const auto alive = m_lifetime.token();
    const auto repository = m_repository;
    co_await repository->saveLocale(code);
    if (!alive) co_return;
    change({.locale = std::move(code)});
}

QCoro::Task<void> SettingsNotifier::setConnectMode(ConnectMode mode) {
    const auto alive = m_lifetime.token();
    const auto repository = m_repository;
    co_await repository->saveConnectMode(mode);
    if (!alive) co_return;
    change({.connectMode = mode});
}

QCoro::Task<void> SettingsNotifier::setReceiveBetaUpdates(bool receive) {
    const auto alive = m_lifetime.token();
    const auto repository = m_repository;
    co_await repository->saveReceiveBetaUpdates(receive);
    if (!alive) co_return;
    change({.receiveBetaUpdates = receive});
}

}  // namespace tovra
