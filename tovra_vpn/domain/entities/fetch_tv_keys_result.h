#pragma once

#include "tovra_vpn/domain/entities/email_auth_error.h"
#include "tovra_vpn/domain/entities/tv_key_entry.h"

#include <optional>
#include <vector>

namespace tovra {

// The account's keys, or (with no keys) why they could not be fetched.
struct FetchTvKeysResult {
    std::vector<TvKeyEntry> keys;
    std::optional<EmailAuthError> error;
};

}  // namespace tovra
