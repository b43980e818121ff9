/*
 * Spells out each kind as its qualified name.
 */
#include "tovra_vpn/domain/entities/deeplink_auth_error_kind.h"

namespace tovra {

std::string toString(DeeplinkAuthErrorKind kind) {
    switch (kind) {
    case DeeplinkAuthErrorKind::notFound: return "DeeplinkAuthErrorKind.notFound";
    case DeeplinkAuthErrorKind::expired: return "DeeplinkAuthErrorKind.expired";
    case DeeplinkAuthErrorKind::userInactive: return "DeeplinkAuthErrorKind.userInactive";
    case DeeplinkAuthErrorKind::rateLimit: return "DeeplinkAuthErrorKind.rateLimit";
    case DeeplinkAuthErrorKind::network: return "DeeplinkAuthErrorKind.network";
    // There is no default case, so a compiler that checks switches can report a newly added kind;
    // the return below covers a value outside the enumerators.
    case DeeplinkAuthErrorKind::generic: return "DeeplinkAuthErrorKind.generic";
    }
    return "DeeplinkAuthErrorKind.generic";
}

}  // namespace tovra
