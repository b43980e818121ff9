#pragma once

#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <optional>
#include <string>

namespace tovra {

// Exactly one of the two is set.
struct VerifyEmailCodeResult {
    std::optional<std::string> token;
    std::optional<EmailAuthError> error;
    friend bool operator==(const VerifyEmailCodeResult&, const VerifyEmailCodeResult&) = default;
};

}  // namespace tovra
