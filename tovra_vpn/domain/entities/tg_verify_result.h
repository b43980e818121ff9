#pragma once

#include <optional>
#include <string>

namespace tovra {

// status: "ok" (with the token), "pending" (retryAfter from a 429),
// "expired", "auth_error" or "error".
struct TgVerifyResult {
    std::string status;
    std::optional<std::string> token;
    std::optional<int> retryAfter;
    friend bool operator==(const TgVerifyResult&, const TgVerifyResult&) = default;
};

}  // namespace tovra
