/*
 * Declares the settings repository that works on a shared key-value store, with a replaceable
 * source for the device's locale.
 */
#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/repositories/settings_repository.h"

#include <functional>
#include <memory>
#include <string>

namespace tovra {

class SettingsRepositoryImpl final : public SettingsRepository {
public:
    // The platform's current locale name ("de_DE"); may throw.
    using DeviceLocale = std::function<std::string()>;

    // These strings are the names under which values already lie in the store. Their mixed
    // spelling must be kept: under a changed key the old value is no longer found and the default
    // takes its place.
    static constexpr const char* kLocaleKey = "tovra-locale";
    static constexpr const char* kSortTypeKey = "Vless-sorting-type";
    static constexpr const char* kConnectModeKey = "Connecting-mode";
    static constexpr const char* kDnsHiddenKey = "dnsHidden";
    static constexpr const char* kAutoRouteKey = "Autoroute";
    static constexpr const char* kReceiveBetaKey = "isReceiveBetaVersion";
    static constexpr const char* kSnisKey = "snis";

    // An empty deviceLocale is replaced by a lookup of the system's interface language.
    explicit SettingsRepositoryImpl(std::shared_ptr<StorageDataSource> storage, DeviceLocale deviceLocale = {});

    // Never fails because of one value: an unreadable one is logged and
    // replaced by its default.
    QCoro::Task<AppSettings> loadSettings() override;
    QCoro::Task<void> saveLocale(std::string code) override;
    QCoro::Task<void> saveConnectMode(ConnectMode mode) override;
    QCoro::Task<void> saveReceiveBetaUpdates(bool receive) override;

private:
    // Does not throw when the callback does; it logs the error and gives "en".
    std::string deviceLocaleCode() const;

    std::shared_ptr<StorageDataSource> _storage;
    DeviceLocale _deviceLocale;
};

}  // namespace tovra
