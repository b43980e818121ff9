/*
 * Serves the reissued-key failure from a function-local static, which C++ initialises once even
 * under concurrent first calls.
 */
#include "tovra_vpn/core/errors/key_reissued_failure.h"

namespace tovra {

const std::shared_ptr<const KeyReissuedFailure>& KeyReissuedFailure::instance() {
    static const std::shared_ptr<const KeyReissuedFailure> failure = create("Ключ перевыпущен");
    return failure;
}

}  // namespace tovra
