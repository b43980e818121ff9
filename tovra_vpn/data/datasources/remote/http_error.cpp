/*
 * Gives transport error kinds their names, builds the exception's message from them and decides
 * which kinds count as passing trouble. The constructor puts the name and detail into what(),
 * while kind and response stay readable apart from that text.
 */
#include "tovra_vpn/data/datasources/remote/http_error.h"

namespace tovra {

std::string_view httpErrorKindName(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout: return "connectionTimeout";
    case HttpErrorKind::sendTimeout: return "sendTimeout";
    case HttpErrorKind::receiveTimeout: return "receiveTimeout";
    case HttpErrorKind::badCertificate: return "badCertificate";
    case HttpErrorKind::badResponse: return "badResponse";
    case HttpErrorKind::cancel: return "cancel";
    case HttpErrorKind::connectionError: return "connectionError";
    case HttpErrorKind::unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, such as one cast from an int.
    return "unknown";
}

HttpTransportError::HttpTransportError(HttpErrorKind kind, const std::string& detail,
                                       std::optional<HttpResponse> response)
    : std::runtime_error("HttpTransportError [" + std::string(httpErrorKindName(kind)) + "]: " + detail),
      _kind(kind),
      _response(std::move(response)) {}

// A bad certificate, a refused status and a cancellation give false.
bool HttpTransportError::isTransient() const {
    return _kind == HttpErrorKind::connectionError || _kind == HttpErrorKind::connectionTimeout ||
           _kind == HttpErrorKind::sendTimeout || _kind == HttpErrorKind::receiveTimeout;
}

}  // namespace tovra
