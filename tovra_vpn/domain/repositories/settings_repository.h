#pragma once

#include "tovra_vpn/domain/entities/app_settings.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tovra {

// Reads and writes the user's settings in the key-value store.
class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;

    virtual QCoro::Task<AppSettings> loadSettings() = 0;
    virtual QCoro::Task<void> saveLocale(std::string code) = 0;
    virtual QCoro::Task<void> saveConnectMode(ConnectMode mode) = 0;
    virtual QCoro::Task<void> saveReceiveBetaUpdates(bool receive) = 0;
};

}  // namespace tovra
