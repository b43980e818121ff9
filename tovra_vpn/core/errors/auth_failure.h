#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the backend refused the application secret.
class AuthFailure final : public FailureOf<AuthFailure, FailureKind::auth> {
public:
    // "Неверный секрет приложения"
    static const std::shared_ptr<const AuthFailure>& instance();

private:
    friend class FailureOf<AuthFailure, FailureKind::auth>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
