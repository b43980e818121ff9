/*
 * Hands out one shared unknown-token failure, which lives until the program's static objects are
 * destroyed.
 */
#include "tovra_vpn/core/errors/subscription_token_failure.h"

namespace tovra {

const std::shared_ptr<const SubscriptionTokenFailure>& SubscriptionTokenFailure::instance() {
    static const std::shared_ptr<const SubscriptionTokenFailure> failure = create("Токен подписки не найден");
    return failure;
}

}  // namespace tovra
