#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <optional>
#include <string>

namespace tovra {

// Progress and outcome of a sign-in by link, for the gate that covers the window.
struct DeeplinkAuthState {
    bool busy = false;
    std::optional<EmailAuthError> error = std::nullopt;
    // Kept only after a transport failure, for a retry.
    std::optional<std::string> code = std::nullopt;
    std::optional<ApplyTvTokenResult> result = std::nullopt;
    // A used code arrived while an account token and keys exist.
    bool alreadySignedIn = false;
};

}  // namespace tovra
