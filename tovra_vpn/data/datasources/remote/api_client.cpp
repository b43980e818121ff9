/*
 * Sends requests to the main API bases, which are tried in turn, to the administrative API at one
 * address, and to full addresses given by the caller. Calls to the main bases go through
 * requestWithRetry, which moves `_domainIndex` on and leaves it there, so later calls start from
 * the base last switched to. The version and SNI calls go through retryTransient, which repeats
 * the same address after a pause. All of them share `_http`. The QR calls and getUrl let errors
 * reach the caller; the others log them and return false or an empty result.
 */
#include "tovra_vpn/data/datasources/remote/api_client.h"

#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"
#include "platform/error_text.h"


namespace tovra {

namespace {

HttpClientOptions sharedOptions(const BackendConfig& config) {
    HttpClientOptions options;
    options.connectTimeout = config.sharedTimeout;
    options.receiveTimeout = config.sharedTimeout;
    // The QR requests, the allowed domains and a download without a bound
    // of its own would otherwise last as long as a server trickles.
    options.bound = config.requestBound;
    options.defaultHeaders = {{"Content-Type", "application/json"}, {kAppSecretHeader, config.appSecret}};
    options.logTraffic = true;
    options.extraTrustedRoots = config.extraTrustedRoots;
    return options;
}

// With its default error handler dump() throws on invalid UTF-8. The rating, version and SNI calls
// catch that; in a QR call it reaches the caller without a switch of base, as requestWithRetry
// does not catch it.
QByteArray encode(const nlohmann::ordered_json& body) { return QByteArray::fromStdString(body.dump()); }

}  // namespace

ApiClient::ApiClient() : ApiClient(BackendConfig::current()) {}

// A null clock means the system clock. `_http` is built from the member `_config`, the parameter
// having been moved from, so `_config` must be declared before `_http` in the class.
ApiClient::ApiClient(BackendConfig config, std::shared_ptr<AppClock> clock)
    : _config(std::move(config)),
      _clock(clock ? std::move(clock) : AppClock::system()),
      _http(sharedOptions(_config)) {}

std::string ApiClient::currentBaseUrl() const {
    if (_config.apiDomains.empty()) return {};
    const auto n = static_cast<int>(_config.apiDomains.size());
    // The double modulo maps any index, even a negative one, into 0..n-1: with n = 3, index -1
    // gives (-1 + 3) % 3 = 2.
    return _config.apiDomains[static_cast<std::size_t>(((_domainIndex % n) + n) % n)];
}

void ApiClient::switchDomain() {
    const auto n = static_cast<int>(_config.apiDomains.size());
    // Without this the modulo below would divide by zero.
    if (n == 0) return;
    _domainIndex = (_domainIndex + 1) % n;
    AppLogger::info("Переключение на домен: " + currentBaseUrl(), "API");
}

// Sets no headers: the callers assign the whole list, including the application secret.
HttpRequest ApiClient::adminRequest(QByteArray method, const std::string& path) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = _config.adminApiUrl + path;
    request.secretAllowed = _config.serviceHostPolicy();
    return request;
}

HttpRequest ApiClient::jsonPost(std::string url, const nlohmann::ordered_json& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = encode(body);
    request.secretAllowed = _config.serviceHostPolicy();
    return request;
}

// Makes at most one try per configured base, starting at the current one. With three bases, index
// 1 and no other call under way, the order is 1, 2, 0, and after three failures the index is back
// at 1. A response that `send` returns ends the loop whatever its status; only a transport error
// or an expired bound switches the base.
QCoro::Task<HttpResponse> ApiClient::requestWithRetry(
    std::function<QCoro::Task<HttpResponse>(const std::string& base)> send) {
    const auto n = static_cast<int>(_config.apiDomains.size());
    if (n == 0) throw HttpTransportError(HttpErrorKind::unknown, "no main API base");
    std::exception_ptr last;
    for (int tries = 0; tries < n; ++tries) {
        try {
            // Kept in this frame during the await because `send` takes the base by reference.
            const std::string base = currentBaseUrl();
            HttpResponse response = co_await send(base);
            co_return response;
        } catch (const HttpTransportError&) {
            last = std::current_exception();
            switchDomain();
        } catch (const RequestBoundExpired&) {
            // A base that trickles its answer is as unusable as a silent one.
            last = std::current_exception();
            switchDomain();
        }
    }
    // n is at least 1 here, so the loop has run and `last` holds the error of the final try.
    std::rethrow_exception(last);
}

// Makes up to three tries at the same request, pausing `retryPause` between them. Only a transport
// error that calls itself transient is repeated; the third failure, or any other error, goes
// straight to the caller.
QCoro::Task<HttpResponse> ApiClient::retryTransient(Try send) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        // Carries the error's name out of the handler: co_await is not allowed inside a catch
        // block, so the pause has to come after it.
        std::string kind;
        try {
            HttpResponse response = co_await send();
            co_return response;
        } catch (const HttpTransportError& error) {
            if (!error.isTransient() || attempt >= kTries) throw;
            kind = std::string(httpErrorKindName(error.kind()));
        }
        // The number logged is that of the try that just failed, so 1/3 and 2/3 can appear, but a
        // third failure throws before this line.
        AppLogger::warning("Транзиентная ошибка коннекта (" + kind + "), повтор " + std::to_string(attempt) + "/3",
                           "API");
        co_await _clock->sleep(_config.retryPause);
    }
}

QCoro::Task<HttpResponse> ApiClient::getUrl(std::string url, std::optional<std::chrono::milliseconds> bound) {
    HttpRequest request;
    request.url = std::move(url);
    request.acceptAnyStatus = false;
    request.bound = bound;
    // Subscription bodies list many servers.
    request.maxBodyBytes = 8 * 1024 * 1024;
    // Subscription links carry their token in the path.
    request.secretAddress = true;
    const BackendConfig config = _config;
    // Decides by subscription host, where the other requests use serviceHostPolicy(). The closure
    // holds its own copy of the configuration and so does not depend on this client's lifetime.
    request.secretAllowed = [config](const QUrl& target) {
        return config.isSubscriptionHost(target.host().toStdString());
    };
    HttpResponse response = co_await _http.send(std::move(request));
    co_return response;
}

// One try only, without retryTransient. False covers both a failed request and any status but 200,
// so the caller cannot tell them apart.
QCoro::Task<bool> ApiClient::submitCsatRating(std::string message, int rating, std::string source) {
    try {
        nlohmann::ordered_json body = {{"rating", rating}, {"message", message}, {"user_id", nullptr}, {"source", source}};
        HttpRequest request = jsonPost(_config.adminApiUrl + "/csat/rating", body);
        request.headers = {{"Content-Type", "application/json"}, {kAppSecretHeader, _config.appSecret}};
        request.bound = _config.requestBound;
        const HttpResponse response = co_await _http.send(std::move(request));
        AppLogger::info("submitCsatRating response [" + std::to_string(response.status) + "]", "CSAT");
        co_return response.status == 200;
    } catch (...) {
        AppLogger::error("submitCsatRating failed: " + outsideText(errorText(std::current_exception())), "CSAT");
    }
    co_return false;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> ApiClient::checkAppVersion(std::string lang) {
    try {
        const nlohmann::ordered_json body = {
            {"os", "windows"}, {"version", std::string(AppConfig::appVersion)}, {"lang", lang}};
        HttpRequest request = jsonPost(_config.adminApiUrl + "/app_version/check", body);
        request.headers = {{"Content-Type", "application/json"}, {kAppSecretHeader, _config.appSecret}};
        request.bound = _config.requestBound;
        // The closure keeps its own request and passes it on without moving from it, so a second
        // or third try sends the same body and headers.
        const Try send = [this, request] { return _http.send(request); };
        const HttpResponse response = co_await retryTransient(send);
        AppLogger::info("checkAppVersion response [" + std::to_string(response.status) +
                            "]: " + json_fields::plainBodyText(response),
                        "Version");
        // A 200 whose body is not a JSON object counts as no answer, just like another status or
        // an error.
        if (response.status == 200 && response.json.is_object()) co_return response.json;
        co_return std::nullopt;
    } catch (...) {
        AppLogger::error("checkAppVersion failed: " + outsideText(errorText(std::current_exception())), "Version");
    }
    co_return std::nullopt;
}

// The base and `path` are simply joined, so `path` must bring its leading slash. The request is
// built anew for each try because its address changes with the base; the body stays the same. When
// every try fails, the last error reaches the caller.
QCoro::Task<HttpResponse> ApiClient::qrRequest(std::string path, nlohmann::ordered_json body) {
    const std::function<QCoro::Task<HttpResponse>(const std::string&)> send = [this, path, body](const std::string& base) {
        HttpRequest request = jsonPost(base + path, body);
        return _http.send(std::move(request));
    };
    HttpResponse response = co_await requestWithRetry(send);
    co_return response;
}

// Like the two QR calls below, adds the configured `qrSecretCode` to the body and returns the
// response unjudged, so checking the status is up to the caller.
QCoro::Task<HttpResponse> ApiClient::newQrConnect(std::string qrSec) {
    nlohmann::ordered_json body = {{"qr_sec", qrSec}, {"secret_code", _config.qrSecretCode}};
    HttpResponse response = co_await qrRequest("/new_qr_connect/", std::move(body));
    co_return response;
}

QCoro::Task<HttpResponse> ApiClient::getQrConnect(std::string qrSec) {
    nlohmann::ordered_json body = {{"qr_sec", qrSec}, {"secret_code", _config.qrSecretCode}};
    HttpResponse response = co_await qrRequest("/get_qr_connect/", std::move(body));
    co_return response;
}

QCoro::Task<HttpResponse> ApiClient::setQrConnect(std::string qrSec, std::string keyName, std::string keyValue) {
    nlohmann::ordered_json body = {
        {"qr_sec", qrSec}, {"secret_code", _config.qrSecretCode}, {"key_name", keyName}, {"key_value", keyValue}};
    HttpResponse response = co_await qrRequest("/set_qr_connect/", std::move(body));
    co_return response;
}

// An empty result may mean a failed request, an unexpected answer or a list that really is empty.
QCoro::Task<std::vector<std::string>> ApiClient::getAllowedDomains() {
    std::vector<std::string> domains;
    try {
        const std::function<QCoro::Task<HttpResponse>(const std::string&)> send = [this](const std::string& base) {
            HttpRequest request = jsonPost(base + "/get_allowed_domain/", nullptr);
            // jsonPost has encoded the null as the text "null"; dropping it sends the POST without
            // a body.
            request.body.reset();
            return _http.send(std::move(request));
        };
        const HttpResponse response = co_await requestWithRetry(send);
        if (response.status != 200 || !response.json.is_object()) co_return domains;
        const auto* list = json_fields::member(response.json, "domains");
        // The second name is tried only when "domains" is absent or null. An empty "domains" list
        // is taken as the answer, and one of another type ends in an empty result.
        if (!list || list->is_null()) list = json_fields::member(response.json, "allowed_domains");
        if (!list || !list->is_array()) co_return domains;
        for (const auto& item : *list)
            if (auto text = json_fields::scalarText(item)) domains.push_back(*text);
    } catch (...) {
        AppLogger::error("getAllowedDomains failed: " + outsideText(errorText(std::current_exception())), "API");
        // Drops what was collected before the error, so a partial list is not passed off as the
        // whole.
        domains.clear();
    }
    co_return domains;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> ApiClient::getAllowedSni() {
    try {
        HttpRequest request = adminRequest("GET", "/allowed_sni");
        request.headers = {{"Accept", "application/json"}, {kAppSecretHeader, _config.appSecret}};
        request.bound = _config.requestBound;
        const Try send = [this, request] { return _http.send(request); };
        const HttpResponse response = co_await retryTransient(send);
        // An empty array is a valid answer and is returned as such, distinct from the nullopt of a
        // failure.
        if (response.status == 200 && response.json.is_array()) co_return response.json;
        AppLogger::warning("getAllowedSni: неожиданный ответ [" + std::to_string(response.status) +
                               "] body: " + json_fields::plainBodyText(response),
                           "API");
    } catch (...) {
        AppLogger::error("getAllowedSni failed: " + outsideText(errorText(std::current_exception())), "API");
    }
    co_return std::nullopt;
}

// Shared by the GET and the POST, which differ in method and body. A response is handed over
// whatever its status; nullopt means that an error, already logged, left none to return.
QCoro::Task<std::optional<HttpResponse>> ApiClient::userSniRequest(QByteArray method, std::string subscriptionToken,
                                                                   std::optional<nlohmann::ordered_json> body) {
    try {
        HttpRequest request = adminRequest(method, "/user_sni");
        request.headers = {{"Accept", "application/json"},
                           {kAppSecretHeader, _config.appSecret},
                           {kSubTokenHeader, subscriptionToken}};
        if (body) request.body = encode(*body);
        request.bound = _config.requestBound;
        const Try send = [this, request] { return _http.send(request); };
        std::optional<HttpResponse> response = co_await retryTransient(send);
        co_return response;
    } catch (...) {
        AppLogger::error("user_sni request failed: " + outsideText(errorText(std::current_exception())), "SNI");
    }
    co_return std::nullopt;
}

// The nullopt body makes this a GET without one; the caller judges the status.
QCoro::Task<std::optional<HttpResponse>> ApiClient::getUserSni(std::string subscriptionToken) {
    std::optional<HttpResponse> response = co_await userSniRequest("GET", std::move(subscriptionToken), std::nullopt);
    co_return response;
}

QCoro::Task<std::optional<HttpResponse>> ApiClient::postUserSni(std::string subscriptionToken,
                                                                nlohmann::ordered_json body) {
    std::optional<HttpResponse> response = co_await userSniRequest("POST", std::move(subscriptionToken), std::move(body));
    co_return response;
}

}  // namespace tovra
