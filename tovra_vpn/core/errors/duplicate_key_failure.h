#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the key to add is already stored.
class DuplicateKeyFailure final : public FailureOf<DuplicateKeyFailure, FailureKind::duplicateKey> {
public:
    // "Ключ уже добавлен"
    static const std::shared_ptr<const DuplicateKeyFailure>& instance();

private:
    friend class FailureOf<DuplicateKeyFailure, FailureKind::duplicateKey>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
