#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the input or a downloaded body holds no usable key.
class KeyValidationFailure final : public FailureOf<KeyValidationFailure, FailureKind::keyValidation> {
public:
    // "Недействительный ключ": no usable VLESS link.
    static const std::shared_ptr<const KeyValidationFailure>& invalidKey();
    // "Некорректный формат ответа": an empty or unusable subscription body.
    static const std::shared_ptr<const KeyValidationFailure>& invalidResponse();

private:
    friend class FailureOf<KeyValidationFailure, FailureKind::keyValidation>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
