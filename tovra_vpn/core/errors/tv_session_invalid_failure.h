#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: no account token, or the backend refused it.
class TvSessionInvalidFailure final : public FailureOf<TvSessionInvalidFailure, FailureKind::tvSessionInvalid> {
public:
    // "TV-токен недействителен"
    static const std::shared_ptr<const TvSessionInvalidFailure>& instance();
    // With the server's error code; the shared constant when there is none.
    static std::shared_ptr<const TvSessionInvalidFailure> withCode(std::optional<std::string> code);

private:
    friend class FailureOf<TvSessionInvalidFailure, FailureKind::tvSessionInvalid>;
    using FailureOf::FailureOf;
};

}  // namespace tovra
