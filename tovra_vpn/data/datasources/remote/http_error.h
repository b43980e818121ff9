#pragma once

#include "tovra_vpn/data/datasources/remote/readers/http_response.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovra {

// The kinds of transport error of the HTTP client.
enum class HttpErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

// The kind's name, e.g. "connectionError".
std::string_view httpErrorKindName(HttpErrorKind kind);

// A transport error of the HTTP client; a refused status (badResponse)
// carries the response.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(HttpErrorKind kind, const std::string& detail, std::optional<HttpResponse> response = std::nullopt);

    HttpErrorKind kind() const { return _kind; }
    const std::optional<HttpResponse>& response() const { return _response; }
    // Connection error or one of the connect, send and receive time-outs.
    bool isTransient() const;

private:
    HttpErrorKind _kind;
    std::optional<HttpResponse> _response;
};

// The bound around one try expired. Not a transport error: the retry rules
// do not repeat it.
class RequestBoundExpired : public std::runtime_error {
public:
    RequestBoundExpired() : std::runtime_error("request did not finish within its bound") {}
};

}  // namespace tovra
