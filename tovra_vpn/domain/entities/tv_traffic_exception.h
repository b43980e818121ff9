#pragma once

#include "domain/entities/tv_traffic_error_kind.h"

#include <stdexcept>

namespace tovra {

// The failure of the account traffic request.
class TvTrafficException : public std::runtime_error {
public:
    explicit TvTrafficException(TvTrafficErrorKind kind) : std::runtime_error(toString(kind)), m_kind(kind) {}
    TvTrafficErrorKind kind() const { return m_kind; }

private:
    TvTrafficErrorKind m_kind;
};

}  // namespace tovra
