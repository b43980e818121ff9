#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: an unexpected error.
class UnknownFailure final : public FailureOf<UnknownFailure, FailureKind::unknown> {
public:
    // "Неизвестная ошибка"
    static const std::shared_ptr<const UnknownFailure>& instance();

private:
    friend class FailureOf<UnknownFailure, FailureKind::unknown>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
