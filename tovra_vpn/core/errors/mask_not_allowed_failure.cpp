/*
 * Returns one long-lived mask failure by reference, so calls after the first allocate nothing.
 */
#include "tovra_vpn/core/errors/mask_not_allowed_failure.h"

namespace tovra {

const std::shared_ptr<const MaskNotAllowedFailure>& MaskNotAllowedFailure::instance() {
    static const std::shared_ptr<const MaskNotAllowedFailure> failure = create("Маска больше не доступна");
    return failure;
}

}  // namespace tovra
