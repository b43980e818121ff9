/*
 * Asks the backend which versions exist, keeps the answer as state and derives update facts from
 * it. create() starts one check at once and a timer for the rest; each check takes a ticket, waits
 * for the client and publishes only if no newer check has already answered. The static functions
 * judge a given state, and the getters apply them to the current one.
 */
#include "tovra_vpn/presentation/providers/app_version_notifier.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "platform/error_text.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"

#include <QTimer>

#include <stdexcept>

namespace tovra {

AppVersionNotifier::AppVersionNotifier(ProviderContainer& container)
    : StateNotifier<AppVersionState>(AppVersionState{}), _container(&container) {}

// Defined here because the unique_ptr member needs the complete QTimer type, which the header only
// forward-declares.
AppVersionNotifier::~AppVersionNotifier() = default;

std::shared_ptr<AppVersionNotifier> AppVersionNotifier::create(ProviderContainer& container) {
    std::shared_ptr<AppVersionNotifier> notifier(new AppVersionNotifier(container));
    // The timer's slot gets a raw pointer: a shared one would make the holder own a timer that
    // owns the holder, and neither would ever be freed.
    AppVersionNotifier* raw = notifier.get();
    startDetached(raw->_lifetime, [raw] { return raw->check(); }, "AppVersionNotifier.check");
    raw->_timer = std::make_unique<QTimer>();
    // The timer dies with the holder, so its slot never sees a holder that is gone.
    QObject::connect(raw->_timer.get(), &QTimer::timeout, [raw] {
        startDetached(raw->_lifetime, [raw] { return raw->check(); }, "AppVersionNotifier.check");
    });
    notifier->_timer->start(BackendConfig::current().versionPeriod());
    return notifier;
}

// The timer goes before the base class is disposed, so no new check can start on a disposed
// holder. A second call finds no timer and skips the stop.
void AppVersionNotifier::dispose() {
    if (_timer) _timer->stop();
    _timer.reset();
    StateNotifier::dispose();
}

std::string AppVersionNotifier::checkLanguage(const std::string& localeCode) {
    // An unknown code gives no language and therefore falls to "en".
    const auto language = AppLanguage::fromCode(localeCode);
    return language && *language == AppLanguage::ru ? "ru" : "en";
}

QCoro::Task<void> AppVersionNotifier::check() {
    const auto alive = _lifetime.token();
    // Tickets grow by one per check. If checks 1 and 2 overlap and 2 answers first,
    // _newestAnswered becomes 2, and the answer of 1 is dropped since 1 < 2.
    const long long ticket = ++_started;
    const auto settings = _container->read(settingsProvider);
    const std::string lang = checkLanguage(settings.locale);
    const auto client = _container->read(apiClientProvider);
    const auto answer = co_await client->checkAppVersion(lang);
    // The token is a local of the coroutine and is tested first: once the holder is destroyed,
    // mounted() and _newestAnswered may not be read.
    if (!alive || !mounted() || ticket < _newestAnswered) co_return;
    if (!answer) {
        // No answer publishes the present state again and leaves _newestAnswered alone, so an
        // older check still under way can deliver its versions.
        setState(state());
        co_return;
    }
    const char* keys[] = {"current_version", "new_version", "old_version"};
    std::optional<AppVersion> versions[3];
    for (int i = 0; i < 3; ++i) {
        const auto it = answer->find(keys[i]);
        // A missing or null entry leaves its slot empty, whereas any other non-object fails the
        // whole check before the ticket or the state changes.
        if (it == answer->end() || it->is_null()) continue;
        if (!it->is_object()) throw std::runtime_error(std::string("version answer: ") + keys[i] + " is not an object");
        versions[i] = AppVersion::fromJson(&*it);
    }
    _newestAnswered = ticket;
    setState(state().copyWith(versions[0], versions[1], versions[2]));
}

std::optional<std::string> AppVersionNotifier::downloadUrlOf(const AppVersionState& state) {
    if (!state.newVersion || state.newVersion->downloadUrls.empty()) return std::nullopt;
    // Only the first link of the list is offered.
    return state.newVersion->downloadUrls.front();
}

// A stable new version with a link is enough whatever the beta setting. A beta one needs three
// things more: the user's consent, hasBeta on the running version and a link of its own.
bool AppVersionNotifier::optionalUpdateOf(const AppVersionState& state, bool receiveBetaUpdates) {
    if (!state.currentVersion || !state.newVersion) return false;
    const AppVersion& next = *state.newVersion;
    if (next.isStable && !next.downloadUrls.empty()) return true;
    if (!receiveBetaUpdates) return false;
    return state.currentVersion->hasBeta && next.isBeta && !next.downloadUrls.empty();
}

// A forbidden version is reported only when the new version has a link, so the user always has
// something to move to.
bool AppVersionNotifier::forbiddenOf(const AppVersionState& state) {
    return state.currentVersion && state.newVersion && state.currentVersion->isForbidden &&
           !state.newVersion->downloadUrls.empty();
}

// Looks at oldVersion, not newVersion: the way back from a beta is the older build, and it too
// needs a link.
bool AppVersionNotifier::reverseToStableOf(const AppVersionState& state) {
    return state.currentVersion && state.oldVersion && state.currentVersion->isBeta &&
           !state.oldVersion->downloadUrls.empty();
}

std::optional<std::string> AppVersionNotifier::downloadUrl() const { return downloadUrlOf(state()); }

bool AppVersionNotifier::hasOptionalUpdate() const {
    const AppVersionState current = state();
    if (!current.currentVersion || !current.newVersion) return false;
    // Decided before the settings are read, so that a failing read cannot hide a stable update;
    // only the beta case depends on them.
    if (current.newVersion->isStable && !current.newVersion->downloadUrls.empty()) return true;
    bool receiveBeta = false;
    try {
        const auto settings = _container->read(settingsProvider);
        receiveBeta = settings.receiveBetaUpdates;
    } catch (...) {
        AppLogger::error("hasOptionalUpdate failed: " + outsideText(errorText(std::current_exception())), "Version");
        return false;
    }
    return optionalUpdateOf(current, receiveBeta);
}

bool AppVersionNotifier::isForbiddenVersion() const { return forbiddenOf(state()); }

bool AppVersionNotifier::hasReverseToStable() const { return reverseToStableOf(state()); }

}  // namespace tovra
