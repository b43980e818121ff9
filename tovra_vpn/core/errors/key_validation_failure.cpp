/*
 * Provides two shared failures of the same kind and without a code, so only the pointer or the
 * message tells a bad key from a bad response.
 */
#include "tovra_vpn/core/errors/key_validation_failure.h"

namespace tovra {

const std::shared_ptr<const KeyValidationFailure>& KeyValidationFailure::invalidKey() {
    static const std::shared_ptr<const KeyValidationFailure> failure = create("Недействительный ключ");
    return failure;
}

const std::shared_ptr<const KeyValidationFailure>& KeyValidationFailure::invalidResponse() {
    static const std::shared_ptr<const KeyValidationFailure> failure = create("Некорректный формат ответа");
    return failure;
}

}  // namespace tovra
