#pragma once

#include "tovra_vpn/core/config/platform_type.h"

#include <QCoro/QCoroTask>

namespace tovra {

// What start-up learns about the platform before the first view is shown.
class PlatformConfig {
public:
    explicit PlatformConfig(PlatformType type) : _platformType(type) {}

    PlatformType platformType() const { return _platformType; }

    // Never fails; this client only runs on Windows.
    static QCoro::Task<PlatformConfig> detect();

private:
    PlatformType _platformType;
};

}  // namespace tovra
