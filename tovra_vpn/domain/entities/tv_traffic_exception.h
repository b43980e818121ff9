#pragma once

#include "tovra_vpn/domain/entities/tv_traffic_error_kind.h"

#include <stdexcept>

namespace tovra {

// The failure of the account traffic request.
class TvTrafficException : public std::runtime_error {
public:
    explicit TvTrafficException(TvTrafficErrorKind kind) : std::runtime_error(toString(kind)), _kind(kind) {}
    TvTrafficErrorKind kind() const { return _kind; }

private:
    TvTrafficErrorKind _kind;
};

}  // namespace tovra
