/*
 * Holds the shared catch-all failure, built when first asked for, with no code.
 */
#include "tovra_vpn/core/errors/unknown_failure.h"

namespace tovra {

const std::shared_ptr<const UnknownFailure>& UnknownFailure::instance() {
    static const std::shared_ptr<const UnknownFailure> failure = create("Неизвестная ошибка");
    return failure;
}

}  // namespace tovra
