/*
 * Keeps the app's links current: a detached fetch runs at creation and on each timer tick, and a
 * good answer is merged over the current state. A fetch is a coroutine that may resume after the
 * holder is gone, so it works on its own copies and checks its lifetime token before touching
 * members. Failures are logged and leave the links as they were.
 */
#include "tovra_vpn/presentation/providers/links_notifier.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "platform/error_text.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace tovra {

namespace {

HttpClientOptions linksOptions(const BackendConfig& config) {
    HttpClientOptions options;
    options.extraTrustedRoots = config.extraTrustedRoots;
    return options;
}

}  // namespace

LinksNotifier::LinksNotifier()
    : StateNotifier<AppLinks>(AppLinks::builtIn()), _config(BackendConfig::current()), 
      _http(std::make_shared<HttpClient>(linksOptions(_config))) {}

// Defined here because the header only forward-declares QTimer, and destroying the unique_ptr
// needs the complete type.
LinksNotifier::~LinksNotifier() = default;

std::shared_ptr<LinksNotifier> LinksNotifier::create() {
    std::shared_ptr<LinksNotifier> notifier(new LinksNotifier());
    // The timer's slot takes a raw pointer: a shared one, held by a timer the holder owns, would
    // keep the holder alive through itself.
    LinksNotifier* raw = notifier.get();
    startDetached(raw->_lifetime, [raw] { return raw->fetch(); }, "LinksNotifier.fetch");
    raw->_timer = std::make_unique<QTimer>();
    // The timer dies with the holder, so its slot never sees a holder that is gone.
    QObject::connect(raw->_timer.get(), &QTimer::timeout, [raw] {
        startDetached(raw->_lifetime, [raw] { return raw->fetch(); }, "LinksNotifier.fetch");
    });
    notifier->_timer->start(notifier->_config.linksRefreshPeriod());
    return notifier;
}

void LinksNotifier::dispose() {
    if (_timer) _timer->stop();
    _timer.reset();
    StateNotifier::dispose();
}

QCoro::Task<void> LinksNotifier::fetch() {
    const auto alive = _lifetime.token();
    const auto http = _http;
    const BackendConfig config = _config;
    // Tickets number the fetches in starting order, whatever order their answers come in.
    const long long ticket = ++_started;
    HttpRequest request;
    request.url = config.adminApiUrl + "/app_links";
    request.headers = {{"Content-Type", "application/json"}, {kAppSecretHeader, config.appSecret}};
    request.acceptAnyStatus = false;
    request.bound = config.requestBound;
    request.secretAllowed = config.serviceHostPolicy();

    std::optional<HttpResponse> response;
    std::string failure;
    // Up to three sends. Only a transient transport error on attempt 1 or 2 leads to a pause and
    // another try; any other exception ends the loop at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        bool again = false;
        try {
            response = co_await http->send(request);
        } catch (const HttpTransportError& error) {
            again = error.isTransient() && attempt < 3;
            failure = error.what();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!alive || response || !again) break;
        co_await QCoro::sleepFor(config.retryPause);
        if (!alive) co_return;
    }
    // The token is tested first, as mounted() may only be called on a holder that still exists.
    if (!alive || !mounted()) co_return;
    if (!response) {
        AppLogger::error("Links fetch failed: " + outsideText(failure), "Links");
        co_return;
    }
    if (response->status != 200 || response->body.trimmed().isEmpty()) {
        AppLogger::warning("Failed to fetch links: status " + std::to_string(response->status), "Links");
        co_return;
    }
    try {
        if (!response->json.is_object()) throw std::invalid_argument("links answer is not a JSON object");
        const AppLinks next = state().copyWithMap(response->json);
        // If fetch 2 was applied, fetch 1 arriving later has 1 < 2 and is dropped. If fetch 2
        // failed, the mark never moved, so fetch 1 still counts.
        if (ticket < _newestApplied) co_return;
        _newestApplied = ticket;
        setState(next);
        AppLogger::info("Links updated from API", "Links");
    } catch (...) {
        AppLogger::error("Links fetch failed: " + outsideText(errorText(std::current_exception())), "Links");
    }
}

}  // namespace tovra
