/*
 * Carries an error code and an optional detail through a throw, with one stored text behind both
 * `toString()` and `what()`.
 */
#pragma once

#include "entities/vpn_error_code.h"

#include <exception>
#include <optional>
#include <string>

namespace tovra {

// Thrown by a VpnService that knows why a connection failed.
class VpnException : public std::exception {
public:
    explicit VpnException(VpnErrorCode code, std::optional<std::string> detail = std::nullopt);

    VpnErrorCode code() const noexcept { return _code; }
    const std::optional<std::string>& detail() const noexcept { return _detail; }

    // "VpnException(portsUnavailable)" or "VpnException(portsUnavailable: abc)".
    std::string toString() const { return _text; }
    // Points into `_text`, so the pointer must not outlive this exception; nothing is allocated
    // here that could throw.
    const char* what() const noexcept override { return _text.c_str(); }

    // `_text` is not compared because it is derived from these two members.
    bool operator==(const VpnException& other) const {
        return _code == other._code && _detail == other._detail;
    }

private:
    VpnErrorCode _code;
    std::optional<std::string> _detail;
    std::string _text;
};

}  // namespace tovra
