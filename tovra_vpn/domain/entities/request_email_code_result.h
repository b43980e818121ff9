#pragma once

#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <optional>
#include <string>

namespace tovra {

// Sent when no error is set.
struct RequestEmailCodeResult {
    std::optional<EmailAuthError> error;
    friend bool operator==(const RequestEmailCodeResult&, const RequestEmailCodeResult&) = default;
};

}  // namespace tovra
