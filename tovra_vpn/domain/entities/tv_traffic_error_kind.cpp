/*
 * Gives each error kind its qualified text, which TvTrafficException uses as its message; a value
 * outside the enumeration reads as generic.
 */
#include "tovra_vpn/domain/entities/tv_traffic_error_kind.h"

namespace tovra {

std::string toString(TvTrafficErrorKind kind) {
    switch (kind) {
    case TvTrafficErrorKind::needsAuth: return "TvTrafficErrorKind.needsAuth";
    case TvTrafficErrorKind::network: return "TvTrafficErrorKind.network";
    case TvTrafficErrorKind::generic: return "TvTrafficErrorKind.generic";
    }
    return "TvTrafficErrorKind.generic";
}

}  // namespace tovra
