/*
 * Supplies the backend's addresses, secrets and polling periods, and answers which hosts count as
 * the service's own. A configuration comes from AppConfig unless an override sits in a
 * process-wide slot, and callers get their own copy either way. The host checks lower-case ASCII
 * letters before comparing, and an empty host never matches.
 */
#include "tovra_vpn/data/datasources/remote/backend_config.h"

#include "tovra_vpn/core/config/app_config.h"

#include <QUrl>

#include <algorithm>

namespace tovra {

namespace {

// One slot for the process, built on first use. It has no lock, so an override must be set before
// other threads ask for a configuration.
std::optional<BackendConfig>& overrideSlot() {
    static std::optional<BackendConfig> slot;
    return slot;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::string hostOf(const std::string& base) {
    return QUrl(QString::fromStdString(base)).host().toLower().toStdString();
}

}  // namespace

BackendConfig BackendConfig::fromAppConfig() {
    BackendConfig config;
    config.apiDomains = AppConfig::apiDomains();
    config.adminApiUrl = AppConfig::adminApiUrl();
    config.subscriptionHosts = AppConfig::trustedSubscriptionHosts();
    config.appSecret = std::string(AppConfig::appSecret());
    config.qrSecretCode = std::string(AppConfig::qrSecretCode());
    return config;
}

// Returns a copy, so an override set later doesn't change a configuration already handed out.
BackendConfig BackendConfig::current() {
    if (overrideSlot()) return *overrideSlot();
    return fromAppConfig();
}

void BackendConfig::setOverride(std::optional<BackendConfig> config) { overrideSlot() = std::move(config); }

// A period set in the configuration wins, even zero; AppConfig::pick is asked only when none is
// set.
std::chrono::milliseconds BackendConfig::versionPeriod() const {
    if (versionCheckPeriod) return *versionCheckPeriod;
    return AppConfig::pick<std::chrono::milliseconds>(std::chrono::seconds(900), std::chrono::seconds(15));
}

std::chrono::milliseconds BackendConfig::linksRefreshPeriod() const {
    if (linksPeriod) return *linksPeriod;
    return AppConfig::pick<std::chrono::milliseconds>(std::chrono::seconds(900), std::chrono::seconds(30));
}

bool BackendConfig::isServiceHost(std::string_view host) const {
    const std::string lower = lowerAscii(host);
    // hostOf() gives an empty string for a base without a host, so an empty name must be refused
    // before the comparisons or it would equal such a base.
    if (lower.empty()) return false;
    if (lower == hostOf(adminApiUrl)) return true;
    return std::any_of(apiDomains.begin(), apiDomains.end(),
                       [&](const std::string& base) { return lower == hostOf(base); });
}

bool BackendConfig::isSubscriptionHost(std::string_view host) const { return hostMatches(host, subscriptionHosts); }

std::function<bool(const QUrl&)> BackendConfig::serviceHostPolicy() const {
    // Captures a copy of the configuration, so the returned function may outlive this object.
    return [config = *this](const QUrl& url) { return config.isServiceHost(url.host().toStdString()); };
}

bool hostMatches(std::string_view host, const std::vector<std::string>& hosts) {
    const std::string lower = lowerAscii(host);
    if (lower.empty()) return false;
    for (const auto& listed : hosts) {
        const std::string trusted = lowerAscii(listed);
        if (trusted.empty()) continue;
        // The added dot keeps the match on a label boundary: with "example.com" listed,
        // "a.example.com" matches and "badexample.com" doesn't.
        if (lower == trusted || lower.ends_with("." + trusted)) return true;
    }
    return false;
}

}  // namespace tovra
