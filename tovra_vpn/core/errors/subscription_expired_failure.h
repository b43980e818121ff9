#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the subscription is not active.
class SubscriptionExpiredFailure final : public FailureOf<SubscriptionExpiredFailure, FailureKind::subscriptionExpired> {
public:
    // "Подписка не активна"
    static const std::shared_ptr<const SubscriptionExpiredFailure>& instance();
    // With the server's error code; the shared constant when there is none.
    static std::shared_ptr<const SubscriptionExpiredFailure> withCode(std::optional<std::string> code);

private:
    friend class FailureOf<SubscriptionExpiredFailure, FailureKind::subscriptionExpired>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
