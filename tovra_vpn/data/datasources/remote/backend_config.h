#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Where the backend lives and how long its requests may take. Production
// takes everything from AppConfig; tests put a stand-in backend on loopback
// in its place (and may shorten the waits) through setOverride.
struct BackendConfig {
    // Main API bases, each ending in "/api/", tried in turn.
    std::vector<std::string> apiDomains;
    // Administrative API base, ending in "/api".
    std::string adminApiUrl;
    // Hosts under which the service publishes subscriptions.
    std::vector<std::string> subscriptionHosts;
    std::string appSecret;
    std::string qrSecretCode;
    // Roots trusted besides the system's (a test authority); empty in production.
    QList<QSslCertificate> extraTrustedRoots;

    std::chrono::milliseconds sharedTimeout{10000};     // the shared client's connect and receive limits
    std::chrono::milliseconds requestBound{10000};      // the bound around one try
    std::chrono::milliseconds retryPause{400};          // between transient retries
    // The connect and receive limits of these requests, and the bound around each.
    std::chrono::milliseconds accountTimeout{30000};    // account requests
    std::chrono::milliseconds signInTimeout{30000};     // sign-in requests
    std::chrono::milliseconds tgVerifyTimeout{10000};   // the Telegram link check
    std::optional<std::chrono::milliseconds> versionCheckPeriod;  // none: by environment
    std::optional<std::chrono::milliseconds> linksPeriod;         // none: by environment

    static BackendConfig fromAppConfig();
    // The override when one is set, else fromAppConfig().
    static BackendConfig current();
    static void setOverride(std::optional<BackendConfig> config);

    std::chrono::milliseconds versionPeriod() const;
    std::chrono::milliseconds linksRefreshPeriod() const;

    // The service's own hosts: those of the main and administrative bases.
    bool isServiceHost(std::string_view host) const;
    // Lower-case equality with a listed subscription host, or a subdomain of one.
    bool isSubscriptionHost(std::string_view host) const;
    // Whether an address may receive the application secret: a service host.
    std::function<bool(const QUrl&)> serviceHostPolicy() const;
};

// Whether `host` equals one of `hosts` or is a subdomain of one, ignoring case.
bool hostMatches(std::string_view host, const std::vector<std::string>& hosts);

}  // namespace tovra
