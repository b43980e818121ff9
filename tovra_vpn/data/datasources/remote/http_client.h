#pragma once

#include "tovra_vpn/data/datasources/remote/http_error.h"
#include "tovra_vpn/data/datasources/remote/readers/http_response.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace tovra {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kAppSecretHeader = "X-App-Secret";
inline constexpr const char* kSubTokenHeader = "X-Sub-Token";
inline constexpr const char* kTvTokenHeader = "X-TV-Token";
// Headers that carry a secret: their values are never logged, never sent in
// the clear and never sent on after a redirect.
inline constexpr std::array<const char*, 3> kSecretHeaders = {kAppSecretHeader, kSubTokenHeader, kTvTokenHeader};

struct HttpClientOptions {
    // Until the request is on the wire.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // Between the request being sent and each piece of the answer.
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // From the request being sent until the answer's headers are complete.
    // The headers are held in memory until then, so a head that never ends
    // is cut here rather than at the longer receive limits.
    std::chrono::milliseconds headersTimeout{10000};
    // Around every request that brings no bound of its own: the receive
    // time-out restarts with each piece, so only this ends an answer that
    // trickles in.
    std::optional<std::chrono::milliseconds> bound;
    HttpHeaders defaultHeaders;
    // Hands requests, answers and transport errors to AppLogger::debug under "API".
    bool logTraffic = false;
    // Larger bodies are dropped and the answer is marked bodyTooLarge.
    qint64 maxBodyBytes = 1024 * 1024;
    QList<QSslCertificate> extraTrustedRoots;
};

struct HttpRequest {
    QByteArray method = "GET";
    std::string url;
    // Added to the defaults; a header of the same name replaces the default.
    HttpHeaders headers;
    std::optional<QByteArray> body;
    // False: a status outside 200..299 throws badResponse with the answer.
    bool acceptAnyStatus = true;
    // Around the whole request, redirects included; expiry throws
    // RequestBoundExpired. None: the client's bound.
    std::optional<std::chrono::milliseconds> bound;
    // Whether this address may receive the application secret; the header
    // is dropped when it says no. Never for plain http.
    std::function<bool(const QUrl&)> secretAllowed;
    // In place of the client's cap.
    std::optional<qint64> maxBodyBytes;
    // The address itself carries a token (a subscription link): the log
    // shows its scheme, host and port only.
    bool secretAddress = false;
};

// An HTTP client on the one event loop over QNetworkAccessManager. The time-
// outs are our own timers, so a time-out, the bound and a cancellation stay
// different errors. Redirects are followed here for GET only (at most 5,
// https never to http), and a redirected request carries none of the secret
// headers. Nothing ignores TLS errors.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Throws HttpTransportError, or RequestBoundExpired.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    const HttpClientOptions& options() const { return _options; }

    // Loads the TLS library and Qt's TLS backend on the pool; the first HTTPS
    // request would otherwise load them on the loop (25 to 30 ms). For the
    // start, once the application object exists; ends once they are loaded.
    static QFuture<void> loadTlsOffLoop();

private:
    QCoro::Task<HttpResponse> sendOnce(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                       const std::optional<QByteArray>& body,
                                       std::optional<std::chrono::steady_clock::time_point> deadline, qint64 cap,
                                       bool secretAddress);
    void logRequest(const QByteArray& method, const std::string& shown, const HttpHeaders& headers,
                    const std::optional<QByteArray>& body) const;
    void logResponse(const std::string& shown, const HttpResponse& response) const;
    void logError(const std::string& shown, const std::string& error) const;

    HttpClientOptions _options;
    std::unique_ptr<QNetworkAccessManager> _manager;
};

// Decodes a body as JSON: a discarded value when empty, invalid or too deep.
nlohmann::ordered_json decodeJsonBody(const QByteArray& body);

// An address as the log shows it: whole, or with `secret` only its scheme,
// host and port followed by "/…".
std::string addressForLog(const QUrl& url, bool secret);

// Whether a header name is one of the secret ones (case-insensitive).
bool isSecretHeader(std::string_view name);

}  // namespace tovra
