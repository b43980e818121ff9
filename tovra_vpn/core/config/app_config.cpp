/*
 * Answers configuration questions from the compiled-in build settings and one process-wide state.
 * initialize sets the environment and the optional host channel, and the getters choose between
 * production and development values on each call. initInstallSource fills in the install source
 * later, so it belongs after initialize, which clears it. Until initialize runs, the environment
 * is production.
 */
#include "tovra_vpn/core/config/app_config.h"

#include "tovra_vpn/core/config/build_settings.h"

#include <algorithm>

namespace tovra {

namespace {

struct State {
    AppConfigSource source;
    std::optional<InstallSource> installSource;
    // Tells "asked but not answered yet" from "never asked"; `installSource` is empty in both
    // cases.
    bool installSourceRequested = false;
    // Counts sources, so an answer to an earlier source is dropped.
    unsigned generation = 0;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
State& state() {
    static State current;
    return current;
}

std::string https(std::string_view host, std::string_view suffix) {
    return "https://" + std::string(host) + std::string(suffix);
}

// Independent of the locale: 'A' (65) becomes 'a' (97), and bytes outside A to Z stay as they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

}  // namespace

// The channel stays empty, so initInstallSource settles on `sideload` without asking anyone.
AppConfigSource AppConfigSource::fromBuild() { return AppConfigSource{build_settings::kEnvironment, {}}; }

void AppConfig::initialize(AppConfigSource source) {
    State& current = state();
    current.source = std::move(source);
    current.installSource.reset();
    // Without this the next initInstallSource would return at once and leave the install source
    // empty.
    current.installSourceRequested = false;
    ++current.generation;
}

AppEnvironment AppConfig::environment() { return state().source.environment; }

std::string AppConfig::adminApiUrl() {
    return https(pick(build_settings::kAdminApiHostProduction, build_settings::kAdminApiHostDevelopment), "/api");
}

// These addresses end in a slash, unlike adminApiUrl, which matters when paths are appended.
std::vector<std::string> AppConfig::apiDomains() {
    if (isDevelopment()) return {https(build_settings::kApiHostDevelopment, "/api/")};
    return {https(build_settings::kApiHostPrimary, "/api/"), https(build_settings::kApiHostMirror1, "/api/"),
            https(build_settings::kApiHostMirror2, "/api/")};
}

std::string AppConfig::deeplinkAuthHost() {
    return std::string(pick(build_settings::kWebHostProduction, build_settings::kWebHostDevelopment));
}

std::chrono::seconds AppConfig::subscriptionRefreshInterval() {
    return pick(std::chrono::seconds(3600), std::chrono::seconds(300));
}

std::chrono::seconds AppConfig::trafficMaskCacheTtl() { return pick(std::chrono::seconds(900), std::chrono::seconds(30)); }

// Copied once on the first call; the reference stays valid until the process ends.
const std::vector<std::string>& AppConfig::trustedSubscriptionHosts() {
    static const std::vector<std::string> hosts(build_settings::kTrustedSubscriptionHosts.begin(),
                                                build_settings::kTrustedSubscriptionHosts.end());
    return hosts;
}

// Expects a bare host name: with a port, as in "example.com:443", it would not match a listed
// "example.com".
bool AppConfig::isTrustedSubscriptionHost(std::string_view host) {
    const std::string lower = lowerAscii(host);
    if (lower.empty()) return false;
    for (const auto& listed : trustedSubscriptionHosts()) {
        const std::string trusted = lowerAscii(listed);
        // The added dot limits the match to whole labels: for a listed "example.com",
        // "a.example.com" passes and "myexample.com" does not.
        if (lower == trusted || lower.ends_with("." + trusted)) return true;
    }
    return false;
}

std::string_view AppConfig::appSecret() { return build_settings::kAppSecret; }

std::string_view AppConfig::qrSecretCode() { return build_settings::kQrSecretCode; }

std::optional<InstallSource> AppConfig::installSource() { return state().installSource; }

QCoro::Task<void> AppConfig::initInstallSource() {
    // Marked before asking, so a second call while the first waits returns at once.
    if (state().installSourceRequested) co_return;
    state().installSourceRequested = true;
    const unsigned generation = state().generation;
    InstallSource found = InstallSource::sideload;
    // Without a handler, as on the desktop, nothing is asked: no exception at
    // every start, whose unwinding would keep its tables resident.
    if (const auto channel = state().source.installSourceChannel) {
        // `channel` is a copy, so an initialize during the wait cannot destroy the function being
        // run.
        try {
            const std::optional<std::string> answer =
                co_await channel("app.channel/install_source", "getInstallSource");
            // No answer counts as "sideload", and an unknown name leaves `found` at the same
            // value.
            if (auto value = installSourceFromName(answer.value_or("sideload"))) found = *value;
        } catch (...) {
            found = InstallSource::sideload;
        }
    }
    // If the call began at generation 1 and initialize has since made it 2, the answer is dropped.
    if (state().generation == generation) state().installSource = found;
}

}  // namespace tovra
