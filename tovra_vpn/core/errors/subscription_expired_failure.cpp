/*
 * Supplies the inactive-subscription failure: shared without a server code, newly built with one.
 */
#include "tovra_vpn/core/errors/subscription_expired_failure.h"

namespace tovra {

const std::shared_ptr<const SubscriptionExpiredFailure>& SubscriptionExpiredFailure::instance() {
    static const std::shared_ptr<const SubscriptionExpiredFailure> failure = create("Подписка не активна");
    return failure;
}

// Each call with a code yields a distinct object, so test the kind, not equality with instance().
std::shared_ptr<const SubscriptionExpiredFailure> SubscriptionExpiredFailure::withCode(std::optional<std::string> code) {
    if (!code) return instance();
    return create(instance()->message(), std::move(code));
}

}  // namespace tovra
