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

class AppConfigTestAccess;

// The compiled-in configuration. The environment comes from the build
// (TOVRA_ENVIRONMENT); every value is chosen when it is read.
class AppConfig {
public:
    AppConfig() = delete;

    // Asks the native host for the install source: (channel, method) -> name
    // or nothing; throws when the host has no handler for the channel.
    using InstallSourceChannel =
        std::function<QCoro::Task<std::optional<std::string>>(std::string_view channel, std::string_view method)>;

    // Sets the environment of this build. First step of start-up.
    static void initialize();
    static AppEnvironment environment() { return s_environment; }
    static bool isDevelopment() { return s_environment == AppEnvironment::development; }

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

    // Once per process; every failure of the host leaves `sideload`.
    static QCoro::Task<void> initInstallSource();
    static std::optional<InstallSource> installSource() { return s_installSource; }
    // No native host on this platform answers; tests put one in.
    static void setInstallSourceChannel(InstallSourceChannel channel);

private:
    friend class AppConfigTestAccess;

    static inline AppEnvironment s_environment = AppEnvironment::production;
    static inline std::optional<InstallSource> s_installSource;
    static inline bool s_installSourceRequested = false;
};

}  // namespace tovra
