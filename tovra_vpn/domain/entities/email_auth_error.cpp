/*
 * Maps each error kind to a fixed type name. The names do not follow one pattern (some end in
 * "AuthError", others in just "Error"), so they are written out and cannot be built from the
 * enumerator. They are string literals, so the returned view stays valid after the error object is
 * gone.
 */
#include "tovra_vpn/domain/entities/email_auth_error.h"

namespace tovra {

std::string_view EmailAuthError::typeName() const {
    switch (_kind) {
    case Kind::tgLinkFailed: return "TgLinkFailedError";
    case Kind::tgLinkExpired: return "TgLinkExpiredError";
    case Kind::linkExpired: return "LinkExpiredError";
    case Kind::keyReissued: return "KeyReissuedAuthError";
    case Kind::invalidKey: return "InvalidKeyError";
    case Kind::keyAlreadyAdded: return "KeyAlreadyAddedError";
    case Kind::somethingWentWrong: return "SomethingWentWrongError";
    case Kind::generic: return "GenericAuthError";
    case Kind::authRetry: return "AuthRetryError";
    case Kind::noSubscription: return "NoSubscriptionAuthError";
    case Kind::codeExpired: return "CodeExpiredAuthError";
    case Kind::invalidCode: return "InvalidCodeAuthError";
    case Kind::userNotFound: return "UserNotFoundAuthError";
    case Kind::invalidEmailFormat: return "InvalidEmailFormatError";
    case Kind::rateLimit: return "RateLimitAuthError";
    case Kind::network: return "NetworkAuthError";
    }
    // Reached only with a value outside the enumerators.
    return "GenericAuthError";
}

}  // namespace tovra
