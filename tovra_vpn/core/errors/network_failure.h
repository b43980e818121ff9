#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: a transport error: nothing answered.
class NetworkFailure final : public FailureOf<NetworkFailure, FailureKind::network> {
public:
    // "Не удалось получить ключ": no candidate address of a subscription delivered a body.
    static const std::shared_ptr<const NetworkFailure>& subscriptionUnavailable();
    // "Не удалось получить ключи": the account key list request failed in transport.
    static const std::shared_ptr<const NetworkFailure>& keysUnavailable();
    // "Нет связи с сервером": the traffic-mask selection got no answer.
    static const std::shared_ptr<const NetworkFailure>& noConnection();

private:
    friend class FailureOf<NetworkFailure, FailureKind::network>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
