#pragma once

#include "async/app_clock.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The client of the backend's main and administrative APIs; one per process.
// Main-API requests rotate through the mirror bases; the version check, the
// mask list and the mask selection retry transient connection errors. Every
// try is bounded (requestBound), so an answer that trickles in ends too.
class ApiClient {
public:
    ApiClient();
    // `clock` times the pauses between retries; null: AppClock::system().
    explicit ApiClient(BackendConfig config, std::shared_ptr<AppClock> clock = nullptr);

    // GET of any address; a status outside 2xx throws badResponse with the
    // answer. The application secret goes only to the subscription hosts.
    // `bound` limits the whole request; none: requestBound.
    QCoro::Task<HttpResponse> getUrl(std::string url, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // True only for status 200; never throws.
    QCoro::Task<bool> submitCsatRating(std::string message, int rating, std::string source);
    // The answer object for status 200, else nothing; never throws.
    QCoro::Task<std::optional<nlohmann::ordered_json>> checkAppVersion(std::string lang);
    // The answer of any status; transport errors reach the caller once every base failed.
    QCoro::Task<HttpResponse> newQrConnect(std::string qrSec);
    QCoro::Task<HttpResponse> getQrConnect(std::string qrSec);
    QCoro::Task<HttpResponse> setQrConnect(std::string qrSec, std::string keyName, std::string keyValue);
    // Empty on any failure; never throws.
    QCoro::Task<std::vector<std::string>> getAllowedDomains();
    // The answer list for status 200, else nothing; never throws.
    QCoro::Task<std::optional<nlohmann::ordered_json>> getAllowedSni();
    // The answer of any status, or nothing when the request failed; never throw.
    QCoro::Task<std::optional<HttpResponse>> getUserSni(std::string subscriptionToken);
    QCoro::Task<std::optional<HttpResponse>> postUserSni(std::string subscriptionToken, nlohmann::ordered_json body);

    // Index of the main base in use.
    int domainIndex() const { return _domainIndex; }
    const BackendConfig& config() const { return _config; }

private:
    using Try = std::function<QCoro::Task<HttpResponse>()>;

    QCoro::Task<HttpResponse> requestWithRetry(std::function<QCoro::Task<HttpResponse>(const std::string& base)> send);
    QCoro::Task<HttpResponse> retryTransient(Try send);
    QCoro::Task<HttpResponse> qrRequest(std::string path, nlohmann::ordered_json body);
    QCoro::Task<std::optional<HttpResponse>> userSniRequest(QByteArray method, std::string subscriptionToken,
                                                            std::optional<nlohmann::ordered_json> body);
    std::string currentBaseUrl() const;
    void switchDomain();
    HttpRequest adminRequest(QByteArray method, const std::string& path) const;
    HttpRequest jsonPost(std::string url, const nlohmann::ordered_json& body) const;

    BackendConfig _config;
    std::shared_ptr<AppClock> _clock;
    HttpClient _http;
    int _domainIndex = 0;
};

}  // namespace tovra
