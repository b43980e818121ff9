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

    VpnErrorCode code() const noexcept { return code_; }
    const std::optional<std::string>& detail() const noexcept { return detail_; }

    // "VpnException(portsUnavailable)" or "VpnException(portsUnavailable: abc)".
    std::string toString() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const VpnException& other) const {
        return code_ == other.code_ && detail_ == other.detail_;
    }

private:
    VpnErrorCode code_;
    std::optional<std::string> detail_;
    std::string text_;
};

}  // namespace tovra
