#pragma once

#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <optional>

namespace tovra {

// The outcome of applying an account token: how many received keys were
// refused, added or skipped as already stored.
struct ApplyTvTokenResult {
    int failed = 0;
    int added = 0;
    int duplicates = 0;
    bool hadKeys = false;
    // Set only when the account's key list was not fetched.
    std::optional<EmailAuthError> error;
};

}  // namespace tovra
