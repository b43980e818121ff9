/*
 * Sends HTTP requests through Qt's network manager and turns each outcome into a response or a
 * typed exception. The public coroutine checks the address, merges headers, drops secrets the
 * target may not have, and follows redirects itself, calling sendOnce() for each hop under one
 * shared deadline. sendOnce() runs a single exchange, where timers and a size cap can abort the
 * reply, and the recorded reason then decides what the caller sees. Logging goes through helpers
 * that hide secret headers and, on request, the address path. The client must outlive its pending
 * tasks, because they use its options and manager.
 */
#include "tovra_vpn/data/datasources/remote/http_client.h"

#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kMaxRedirects = 5;

// Loopback never goes through a proxy; everything else asks the system.
class LoopbackDirectProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host.compare("localhost", Qt::CaseInsensitive) == 0 || (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Replaces the first header of that name in any letter case, keeping its original spelling, so a
// request's value overrides the client's default instead of being sent beside it.
void setHeader(HttpHeaders& headers, const std::string& name, const std::string& value) {
    for (auto& header : headers)
        if (sameName(header.first, name)) {
            header.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

void removeHeader(HttpHeaders& headers, std::string_view name) {
    // Erases all matches, so a header given twice doesn't leave a second copy behind.
    std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
}

// Sorts Qt's errors into the kinds callers act on. Errors not listed become unknown, and so does
// NoError, which gets here when a reply ends without an HTTP status.
HttpErrorKind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpErrorKind::connectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpErrorKind::connectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpErrorKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return HttpErrorKind::cancel;
    default:
        return HttpErrorKind::unknown;
    }
}

// An HTTP status answered: Qt also flags 4xx and 5xx as content, protocol
// (400) or server errors; only the network and proxy errors (1..199) mean
// the answer did not arrive whole.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    // For example, a 404 is reported as ContentNotFoundError (203) and passes as an answer, while
    // TimeoutError (4) doesn't.
    return error == QNetworkReply::NoError || code >= 200;
}

std::string headersText(const HttpHeaders& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        if (!text.empty()) text += ", ";
        // No secret is written, whatever the level.
        text += name + ": " + (isSecretHeader(name) ? std::string("<hidden>") : value);
    }
    return text;
}

}  // namespace

bool isSecretHeader(std::string_view name) {
    return std::any_of(kSecretHeaders.begin(), kSecretHeaders.end(),
                       [name](const char* secret) { return sameName(name, secret); });
}

nlohmann::ordered_json decodeJsonBody(const QByteArray& body) {
    // Looked at in place: trimmed() would copy a body of megabytes.
    const bool blank = std::all_of(body.begin(), body.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
    // A blank body, including one of zero bytes, gives the discarded value, which differs from a
    // JSON null that the server really sent.
    if (blank) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QFuture<void> HttpClient::loadTlsOffLoop() {
    // Qt guards the backend's loading and the default configuration with
    // locks of its own; a request on the loop meanwhile waits for them.
    return QtConcurrent::run([] {
        // The results are thrown away: the calls are made so that the TLS backend and the default
        // configuration are loaded on a pool thread before a request needs them.
        if (QSslSocket::supportsSsl()) static_cast<void>(QSslConfiguration::defaultConfiguration());
    });
}

HttpClient::HttpClient(HttpClientOptions options)
    : _options(std::move(options)), _manager(std::make_unique<QNetworkAccessManager>()) {
    // The manager takes ownership of the factory, so nothing here deletes it.
    _manager->setProxyFactory(new LoopbackDirectProxyFactory);
    // Qt must not follow redirects by itself, since send() has to see each one to strip secrets
    // and refuse a step down to http.
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

// Takes the request by value because the coroutine outlives the call expression: the copy stays in
// its frame across each wait.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty())
        throw HttpTransportError(HttpErrorKind::unknown, "invalid address");

    // Defaults go in first and the request's headers second, so the request wins where both name
    // the same header.
    HttpHeaders headers = _options.defaultHeaders;
    for (const auto& [name, value] : request.headers) setHeader(headers, name, value);
    // A CR or LF in a value could end the header and begin another. The view is given its length
    // of 3 so that the NUL counts as a character to look for. The message names the header but
    // leaves out its value.
    for (const auto& [name, value] : headers)
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw HttpTransportError(HttpErrorKind::unknown, "header " + name + " holds a line break");
    // The application secret needs https, a policy on the request, and that policy's consent for
    // this address; a request without a policy loses the header.
    const bool secretOk = url.scheme() == "https" && request.secretAllowed && request.secretAllowed(url);
    if (!secretOk) removeHeader(headers, kAppSecretHeader);
    // Tokens never travel in the clear either.
    if (url.scheme() != "https") std::erase_if(headers, [](const auto& header) { return isSecretHeader(header.first); });

    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The deadline is fixed once, before the first hop, so redirects share the time: with a bound
    // of 10 s and a first hop of 7 s, the next has 3 s left. The request's own bound comes before
    // the client's.
    if (const auto bound = request.bound ? request.bound : _options.bound)
        deadline = std::chrono::steady_clock::now() + *bound;

    const qint64 cap = request.maxBodyBytes.value_or(_options.maxBodyBytes);
    // Other methods aren't repeated at a new address; their 3xx answer is handled below like any
    // other status.
    const bool mayRedirect = request.method == "GET" || request.method == "HEAD";
    HttpResponse response;
    for (int hop = 0;; ++hop) {
        // sendOnce() takes references to these locals. They stay valid because it is awaited here,
        // and url and headers change only after it has returned.
        response = co_await sendOnce(request.method, url, headers, request.body, deadline, cap, request.secretAddress);
        const int s = response.status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        if (!redirect || !mayRedirect) break;
        std::string location;
        for (const auto& [name, value] : response.headers)
            if (name == "location") location = value;
        if (location.empty()) break;
        // Hops 0 to 4 may be followed, so at most six requests go out, and a redirect in answer to
        // the sixth throws.
        if (hop >= kMaxRedirects) throw HttpTransportError(HttpErrorKind::unknown, "too many redirects");
        const QUrl next = url.resolved(QUrl(QString::fromStdString(location)));
        if (!next.isValid() || (next.scheme() != "https" && next.scheme() != "http"))
            throw HttpTransportError(HttpErrorKind::unknown, "redirect to an invalid address");
        // The step up from http to https is allowed; only the step down is refused.
        if (url.scheme() == "https" && next.scheme() != "https")
            throw HttpTransportError(HttpErrorKind::unknown, "redirect from https to http refused");
        // Whoever the redirect points at, it gets no secret of ours.
        std::erase_if(headers, [](const auto& header) { return isSecretHeader(header.first); });
        // The headers removed above stay removed for later hops, even if a redirect leads back to
        // the first host.
        url = next;
    }
    // The exception carries the response, so a caller that catches it can still read the status
    // and body.
    if (!request.acceptAnyStatus && !response.isSuccess())
        throw HttpTransportError(HttpErrorKind::badResponse, "status " + std::to_string(response.status), response);
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                               const std::optional<QByteArray>& body,
                                               std::optional<std::chrono::steady_clock::time_point> deadline,
                                               qint64 cap, bool secretAddress) {
    const std::string shown = _options.logTraffic ? addressForLog(url, secretAddress) : std::string();
    using namespace std::chrono;
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Turns off Qt's own transfer timer; the timers set up below take its place and tell which
    // limit was hit.
    request.setTransferTimeout(0);
    if (!_options.extraTrustedRoots.isEmpty()) {
        // Starts from the default configuration, so the extra roots are added to the usual ones
        // instead of replacing them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_options.extraTrustedRoots);
        request.setSslConfiguration(tls);
    }
    if (_options.logTraffic) logRequest(method, shown, headers, body);

    milliseconds boundLeft{-1};
    if (deadline) {
        // The cast drops fractions of a millisecond, so 0.4 ms left counts as 0 and the request
        // ends here, before anything is sent.
        boundLeft = duration_cast<milliseconds>(*deadline - steady_clock::now());
        if (boundLeft <= milliseconds::zero()) throw RequestBoundExpired();
    }

    std::unique_ptr<QNetworkReply> reply(body ? _manager->sendCustomRequest(request, method, *body)
                                              : _manager->sendCustomRequest(request, method));
    QNetworkReply* raw = reply.get();

    enum class Abort { none, connectTimeout, receiveTimeout, headersTimeout, bound, tooLarge };
    // Shared state, because the signal handlers below and the code after the wait both use it.
    auto abortReason = std::make_shared<Abort>(Abort::none);
    auto received = std::make_shared<QByteArray>();
    auto abortFor = [raw, abortReason](Abort why) {
        // The first reason stands: when a second limit fires during the abort, the caller still
        // learns what ended the request. The reason is stored before abort(), because abort()
        // makes the reply emit finished, and the code waiting for that reads the reason.
        if (*abortReason != Abort::none) return;
        *abortReason = why;
        raw->abort();
    };

    // The timers are children of the reply and are deleted with it, so none can fire on a reply
    // that is gone.
    auto* connectTimer = new QTimer(raw);
    connectTimer->setSingleShot(true);
    auto* receiveTimer = new QTimer(raw);
    receiveTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, raw, [abortFor] { abortFor(Abort::connectTimeout); });
    auto* headersTimer = new QTimer(raw);
    headersTimer->setSingleShot(true);
    QObject::connect(receiveTimer, &QTimer::timeout, raw, [abortFor] { abortFor(Abort::receiveTimeout); });
    QObject::connect(headersTimer, &QTimer::timeout, raw, [abortFor] { abortFor(Abort::headersTimeout); });
    const auto receiveTimeout = _options.receiveTimeout;
    auto headersDone = std::make_shared<bool>(false);
    auto onSent = [connectTimer, receiveTimer, receiveTimeout, headersTimer, headersDone,
                   headersTimeout = _options.headersTimeout] {
        connectTimer->stop();
        if (receiveTimeout) receiveTimer->start(*receiveTimeout);
        // The headers timer isn't restarted while it runs, and it is not started once headers have
        // arrived, so it limits the whole wait for them, unlike the receive timer, which begins
        // anew on each sign of progress.
        if (!*headersDone && !headersTimer->isActive()) headersTimer->start(headersTimeout);
    };
    QObject::connect(raw, &QNetworkReply::requestSent, raw, onSent);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [connectTimer, receiveTimer, receiveTimeout,
                                                                 headersTimer, headersDone] {
        // Stopped here as well as in onSent, so headers that arrive end the connection wait in
        // either case.
        connectTimer->stop();
        *headersDone = true;
        headersTimer->stop();
        if (receiveTimeout) receiveTimer->start(*receiveTimeout);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, receiveTimer, receiveTimeout, received, cap, abortFor] {
        // Restarting on each chunk makes this a limit on silence, not on total time. A server
        // sending a byte now and then never trips it; the bound timer ends such an answer.
        if (receiveTimeout) receiveTimer->start(*receiveTimeout);
        received->append(raw->readAll());
        // Checked while the data comes in, so an oversized body is dropped and the transfer
        // stopped early. A body of exactly cap bytes is still accepted.
        if (received->size() > cap) {
            received->clear();
            abortFor(Abort::tooLarge);
        }
    });
    if (_options.connectTimeout) connectTimer->start(*_options.connectTimeout);
    if (deadline) {
        auto* boundTimer = new QTimer(raw);
        boundTimer->setSingleShot(true);
        QObject::connect(boundTimer, &QTimer::timeout, raw, [abortFor] { abortFor(Abort::bound); });
        // Runs for what is left of the deadline shared by all hops, not for the full bound.
        boundTimer->start(boundLeft);
    }

    // A reply that has already finished won't emit the signal again, so waiting for it would never
    // end.
    if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
    connectTimer->stop();
    receiveTimer->stop();
    headersTimer->stop();

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Zero stands for a reply that ended before any HTTP status was known.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    switch (*abortReason) {
    case Abort::bound:
        if (_options.logTraffic) logError(shown, "request bound expired");
        throw RequestBoundExpired();
    case Abort::connectTimeout:
        if (_options.logTraffic) logError(shown, "connection time-out");
        throw HttpTransportError(HttpErrorKind::connectionTimeout, "connection time-out");
    case Abort::receiveTimeout:
        if (_options.logTraffic) logError(shown, "receive time-out");
        throw HttpTransportError(HttpErrorKind::receiveTimeout, "receive time-out");
    case Abort::headersTimeout:
        if (_options.logTraffic) logError(shown, "headers did not end in time");
        throw HttpTransportError(HttpErrorKind::receiveTimeout, "headers did not end in time");
    // An oversized body isn't an error here: the status and headers did arrive and are returned
    // with bodyTooLarge set.
    case Abort::tooLarge:
    case Abort::none:
        break;
    }

    const auto error = raw->error();
    // An abort for size leaves a cancellation error on the reply, so the error counts only when
    // nothing here aborted it. That way a 200 whose connection broke halfway through the body
    // throws instead of returning a cut body.
    if (status <= 0 || (*abortReason == Abort::none && !isStatusError(error))) {
        const std::string text = raw->errorString().toStdString();
        if (_options.logTraffic) logError(shown, text);
        throw HttpTransportError(kindOf(error), text);
    }

    HttpResponse response;
    response.status = status;
    for (const auto& [name, value] : raw->rawHeaderPairs())
        response.headers.emplace_back(name.toLower().toStdString(), value.toStdString());
    if (*abortReason == Abort::tooLarge) {
        response.bodyTooLarge = true;
    } else {
        // Takes what is still in the reply's buffer after the last readyRead; the cap is checked
        // again because these bytes may exceed it.
        received->append(raw->readAll());
        if (received->size() > cap) {
            response.bodyTooLarge = true;
        } else {
            response.body = *received;
            response.json = decodeJsonBody(response.body);
        }
    }
    if (_options.logTraffic) logResponse(shown, response);
    co_return response;
}

std::string addressForLog(const QUrl& url, bool secret) {
    if (!secret) return url.toString().toStdString();
    if (url.host().isEmpty()) return "<address>";
    std::string out = url.scheme().toStdString() + "://" + url.host().toStdString();
    // port() is -1 when the address names no port, and then none is shown.
    if (url.port() >= 0) out += ":" + std::to_string(url.port());
    return out + "/…";
}

void HttpClient::logRequest(const QByteArray& method, const std::string& shown, const HttpHeaders& headers,
                            const std::optional<QByteArray>& body) const {
    // A second gate besides logTraffic: outside development the text isn't even built.
    if (!AppConfig::isDevelopment()) return;
    std::string text = "--> " + method.toStdString() + " " + shown +
                       " headers: {" + headersText(headers) + "}";
    if (body) text += " body: " + body->toStdString();
    // Addresses, headers and bodies come from outside.
    AppLogger::debug(outsideText(text), "API");
}

void HttpClient::logResponse(const std::string& shown, const HttpResponse& response) const {
    if (!AppConfig::isDevelopment()) return;
    HttpHeaders headers(response.headers.begin(), response.headers.end());
    std::string text = "<-- " + std::to_string(response.status) + " " + shown +
                       " headers: {" + headersText(headers) + "}";
    // An oversized answer has an empty body here, so the marker tells it apart from one that
    // really was empty.
    text += response.bodyTooLarge ? std::string(" body: <too large>") : " body: " + response.body.toStdString();
    AppLogger::debug(outsideText(text), "API");
}

void HttpClient::logError(const std::string& shown, const std::string& error) const {
    if (!AppConfig::isDevelopment()) return;
    AppLogger::debug("<-- error " + outsideText(shown) + ": " + outsideText(error), "API");
}

}  // namespace tovra
