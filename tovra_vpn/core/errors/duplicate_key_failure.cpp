/*
 * Keeps one shared duplicate-key failure, so results of instance() can be compared by pointer.
 */
#include "tovra_vpn/core/errors/duplicate_key_failure.h"

namespace tovra {

const std::shared_ptr<const DuplicateKeyFailure>& DuplicateKeyFailure::instance() {
    static const std::shared_ptr<const DuplicateKeyFailure> failure = create("Ключ уже добавлен");
    return failure;
}

}  // namespace tovra
