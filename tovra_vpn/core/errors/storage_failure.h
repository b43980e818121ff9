#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the change could not be saved to the store's file (disk full, a
// folder that cannot be written); nothing was changed.
class StorageFailure final : public FailureOf<StorageFailure, FailureKind::storage> {
public:
    // "Не удалось сохранить изменения"
    static const std::shared_ptr<const StorageFailure>& instance();

private:
    friend class FailureOf<StorageFailure, FailureKind::storage>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
