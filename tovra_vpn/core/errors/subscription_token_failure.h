#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the backend does not know the subscription token.
class SubscriptionTokenFailure final : public FailureOf<SubscriptionTokenFailure, FailureKind::subscriptionToken> {
public:
    // "Токен подписки не найден"
    static const std::shared_ptr<const SubscriptionTokenFailure>& instance();

private:
    friend class FailureOf<SubscriptionTokenFailure, FailureKind::subscriptionToken>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
