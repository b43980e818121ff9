#pragma once

#include "tovra_vpn/core/config/app_config.h"

namespace tovra {

// Tests only: the environment is fixed per build, so tests reach the
// private slots to check both sets of values.
class AppConfigTestAccess {
public:
    static void setEnvironment(AppEnvironment environment) { AppConfig::s_environment = environment; }
    static void resetInstallSource() {
        AppConfig::s_installSource.reset();
        AppConfig::s_installSourceRequested = false;
        AppConfig::setInstallSourceChannel({});
    }
};

// Sets the environment for one scope.
class EnvironmentScope {
public:
    explicit EnvironmentScope(AppEnvironment environment) : _saved(AppConfig::environment()) {
        AppConfigTestAccess::setEnvironment(environment);
    }
    ~EnvironmentScope() { AppConfigTestAccess::setEnvironment(_saved); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    AppEnvironment _saved;
};

}  // namespace tovra
