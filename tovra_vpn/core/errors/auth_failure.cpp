/*
 * Builds the shared application-secret failure on first use and returns that object afterwards.
 */
#include "tovra_vpn/core/errors/auth_failure.h"

namespace tovra {

const std::shared_ptr<const AuthFailure>& AuthFailure::instance() {
    static const std::shared_ptr<const AuthFailure> failure = create("Неверный секрет приложения");
    return failure;
}

}  // namespace tovra
