#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the chosen traffic mask is no longer allowed.
class MaskNotAllowedFailure final : public FailureOf<MaskNotAllowedFailure, FailureKind::maskNotAllowed> {
public:
    // "Маска больше не доступна"
    static const std::shared_ptr<const MaskNotAllowedFailure>& instance();

private:
    friend class FailureOf<MaskNotAllowedFailure, FailureKind::maskNotAllowed>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
