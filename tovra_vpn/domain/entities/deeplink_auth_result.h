#pragma once

#include "tovra_vpn/domain/entities/deeplink_auth_error_kind.h"

#include <optional>
#include <string>
#include <variant>

namespace tovra {

// The code was exchanged: the account token to store (never empty).
struct DeeplinkAuthSuccess {
    std::string accountToken;
    friend bool operator==(const DeeplinkAuthSuccess&, const DeeplinkAuthSuccess&) = default;
};

// The exchange failed; `retryAfter` (seconds) only with rateLimit.
struct DeeplinkAuthFailure {
    DeeplinkAuthErrorKind kind = DeeplinkAuthErrorKind::generic;
    std::optional<int> retryAfter;
    friend bool operator==(const DeeplinkAuthFailure&, const DeeplinkAuthFailure&) = default;
};

// The outcome of exchanging a sign-in link's code.
using DeeplinkAuthResult = std::variant<DeeplinkAuthSuccess, DeeplinkAuthFailure>;

}  // namespace tovra
