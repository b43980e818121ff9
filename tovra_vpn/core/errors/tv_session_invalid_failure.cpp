/*
 * Supplies the account-token failure, either shared or with a server code attached.
 */
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"

namespace tovra {

const std::shared_ptr<const TvSessionInvalidFailure>& TvSessionInvalidFailure::instance() {
    static const std::shared_ptr<const TvSessionInvalidFailure> failure = create("TV-токен недействителен");
    return failure;
}

std::shared_ptr<const TvSessionInvalidFailure> TvSessionInvalidFailure::withCode(std::optional<std::string> code) {
    // Only an absent code gives the shared object; an empty string counts as a code.
    if (!code) return instance();
    return create(instance()->message(), std::move(code));
}

}  // namespace tovra
