/*
 * Supplies the shared save failure, created on the first request and carrying no code.
 */
#include "tovra_vpn/core/errors/storage_failure.h"

namespace tovra {

const std::shared_ptr<const StorageFailure>& StorageFailure::instance() {
    static const std::shared_ptr<const StorageFailure> failure = create("Не удалось сохранить изменения");
    return failure;
}

}  // namespace tovra
