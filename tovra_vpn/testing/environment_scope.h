#pragma once

#include "tovra_vpn/core/config/app_config.h"

namespace tovra {

// Gives the configuration another environment for one scope, then the one before.
class EnvironmentScope {
public:
    explicit EnvironmentScope(AppEnvironment environment) : _saved(AppConfig::environment()) {
        AppConfig::initialize(AppConfigSource{environment, {}});
    }
    ~EnvironmentScope() { AppConfig::initialize(AppConfigSource{_saved, {}}); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    AppEnvironment _saved;
};

}  // namespace tovra
