/*
 * Loads the user settings from the key-value store and saves three of them. loadSettings() reads
 * each key through readSetting(), which turns a failed read into an absent value, and then fills
 * AppSettings with the stored value or a default. The language has a longer fallback: the stored
 * code, then the device's language, then "en". Saves write straight to the store, and an exception
 * from it reaches the caller.
 */
#include "tovra_vpn/data/repositories/local/settings_repository_impl.h"

#include "async/caught.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "platform/error_text.h"

#include <QLocale>

namespace tovra {

namespace {

constexpr const char* kTag = "Settings";

// One read; a failing one is logged and counts as absent.
template <typename T>
QCoro::Task<std::optional<T>> readSetting(QCoro::Task<std::optional<T>> read) {
    // caught() turns an exception from the awaited read into an error value, so one broken key
    // cannot stop the reads after it.
    auto value = co_await caught(std::move(read));
    if (value) co_return std::move(value).value();
    AppLogger::warning("Не удалось прочитать настройку: " + outsideText(errorText(value.error())), kTag);
    co_return std::nullopt;
}

// The display language, not the regional format: users often keep one
// language for the interface and another country's formats.
std::string platformLocaleName() {
    const QLocale system = QLocale::system();
    const QStringList languages = system.uiLanguages();
    // The first entry is the most preferred language; the locale's own name is used only when the
    // list is empty.
    return (languages.isEmpty() ? system.name() : languages.first()).toStdString();
}

ConnectMode parseConnectMode(const std::optional<std::string>& stored) {
    // Only the exact text "proxy" selects the proxy. An absent value compares unequal, so it gives
    // vpn, as does any unknown text.
    return stored == "proxy" ? ConnectMode::proxy : ConnectMode::vpn;
}

}  // namespace

SettingsRepositoryImpl::SettingsRepositoryImpl(std::shared_ptr<StorageDataSource> storage, DeviceLocale deviceLocale)
    : _storage(std::move(storage)), _deviceLocale(std::move(deviceLocale)) {
    if (!_deviceLocale) _deviceLocale = platformLocaleName;
}

std::string SettingsRepositoryImpl::deviceLocaleCode() const {
    // The device locale callback may throw, and loadSettings() calls this outside readSetting(),
    // so the exception has to be stopped here.
    try {
        return std::string(AppLanguage::fromDeviceLocale(std::string_view(_deviceLocale())).code());
    } catch (...) {
        AppLogger::warning(
            "Не удалось определить локаль устройства: " + outsideText(errorText(std::current_exception())), kTag);
        return "en";
    }
}

QCoro::Task<AppSettings> SettingsRepositoryImpl::loadSettings() {
    // The local copy keeps the store alive across the suspensions of the seven reads. The
    // repository itself must still exist after them, since deviceLocaleCode() uses _deviceLocale.
    auto storage = _storage;
    const auto locale = co_await readSetting(storage->getString(kLocaleKey));
    const auto sortType = co_await readSetting(storage->getString(kSortTypeKey));
    const auto connectMode = co_await readSetting(storage->getString(kConnectModeKey));
    const auto dnsHidden = co_await readSetting(storage->getBool(kDnsHiddenKey));
    const auto autoRoute = co_await readSetting(storage->getBool(kAutoRouteKey));
    const auto receiveBeta = co_await readSetting(storage->getBool(kReceiveBetaKey));
    auto snis = co_await readSetting(storage->getStringList(kSnisKey));

    AppSettings settings;
    // A stored code that names no language is not rewritten; the device's
    // language stands in for this run.
    settings.locale = locale && AppLanguage::fromCode(*locale) ? *locale : deviceLocaleCode();
    // Two cases end in byPing: no stored value, and a stored name that matches no sort type.
    settings.sortType = sortType ? vlessSortTypeFromName(*sortType).value_or(VlessSortType::byPing) : VlessSortType::byPing;
    settings.connectMode = parseConnectMode(connectMode);
    settings.dnsHidden = dnsHidden.value_or(true);
    settings.autoRoute = autoRoute.value_or(true);
    settings.receiveBetaUpdates = receiveBeta.value_or(false);
    settings.snis = snis ? std::move(*snis) : std::vector<std::string>{};
    co_return settings;
}

QCoro::Task<void> SettingsRepositoryImpl::saveLocale(std::string code) {
    co_await _storage->setString(kLocaleKey, std::move(code));
}

QCoro::Task<void> SettingsRepositoryImpl::saveConnectMode(ConnectMode mode) {
    // parseConnectMode() compares with the literal "proxy", so the name written here for that mode
    // must stay equal to it or the choice is lost on the next load.
    co_await _storage->setString(kConnectModeKey, std::string(enumName(mode)));
}

QCoro::Task<void> SettingsRepositoryImpl::saveReceiveBetaUpdates(bool receive) {
    co_await _storage->setBool(kReceiveBetaKey, receive);
}

}  // namespace tovra
