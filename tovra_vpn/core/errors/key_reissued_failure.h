#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the key was reissued and has no usable successor.
class KeyReissuedFailure final : public FailureOf<KeyReissuedFailure, FailureKind::keyReissued> {
public:
    // "Ключ перевыпущен"
    static const std::shared_ptr<const KeyReissuedFailure>& instance();

private:
    friend class FailureOf<KeyReissuedFailure, FailureKind::keyReissued>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
