#pragma once

#include "tovra_vpn/core/config/app_environment.h"
#include "tovra_vpn/core/config/install_source.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Asks the native host for the install source: (channel, method) -> name
// or nothing; throws when the host has no handler for the channel.
using InstallSourceChannel =
    std::function<QCoro::Task<std::optional<std::string>>(std::string_view channel, std::string_view method)>;

// What start-up decides the configuration from: the environment and the
// native host that names the install source (none on this platform).
struct AppConfigSource {
    AppEnvironment environment = AppEnvironment::production;
    InstallSourceChannel installSourceChannel;

    // The environment of this build (TOVRA_ENVIRONMENT), no host.
    static AppConfigSource fromBuild();
};

// The compiled-in configuration, by the environment start-up gave it; every
// value is chosen when it is read.
class AppConfig {
public:
    AppConfig() = delete;

    using InstallSourceChannel = tovra::InstallSourceChannel;

    // First step of start-up. A later call replaces the source, and the
    // install source is asked anew.
    static void initialize(AppConfigSource source);
    static AppEnvironment environment();
    static bool isDevelopment() { return environment() == AppEnvironment::development; }

    // The production or the development value, by the current environment.
    template <typename T>
    static T pick(T production, T development) {
        return isDevelopment() ? std::move(development) : std::move(production);
    }

    static std::string adminApiUrl();
    static std::vector<std::string> apiDomains();
    static std::string deeplinkAuthHost();
    static std::chrono::seconds subscriptionRefreshInterval();
    static std::chrono::seconds trafficMaskCacheTtl();

    // Same in both environments.
    static const std::vector<std::string>& trustedSubscriptionHosts();
    // Lower-case equality with a listed host, or a subdomain of one.
    static bool isTrustedSubscriptionHost(std::string_view host);
    static std::string_view appSecret();
    static std::string_view qrSecretCode();
    static constexpr std::string_view appVersion = "2.0.9";
    static constexpr std::string_view operatingSystem = "windows";

    // Once per source; every failure of the host leaves `sideload`.
    static QCoro::Task<void> initInstallSource();
    static std::optional<InstallSource> installSource();
};

}  // namespace tovra
