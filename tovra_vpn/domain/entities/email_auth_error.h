#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace tovra {

// The sign-in and key-import errors shown to the user. Every case but the
// rate limit is a constant without fields.
struct TgLinkFailedError {};
struct TgLinkExpiredError {};
struct LinkExpiredError {};
struct KeyReissuedAuthError {};
struct InvalidKeyError {};
struct KeyAlreadyAddedError {};
struct SomethingWentWrongError {};
struct GenericAuthError {};
struct AuthRetryError {};
struct NoSubscriptionAuthError {};
struct CodeExpiredAuthError {};
struct InvalidCodeAuthError {};
struct UserNotFoundAuthError {};
struct InvalidEmailFormatError {};
struct RateLimitAuthError {
    std::optional<int> retryAfter;  // seconds to wait
    std::optional<QString> scope;   // "day" for a daily limit
};
struct NetworkAuthError {};

using EmailAuthError =
    std::variant<TgLinkFailedError, TgLinkExpiredError, LinkExpiredError, KeyReissuedAuthError, InvalidKeyError,
                 KeyAlreadyAddedError, SomethingWentWrongError, GenericAuthError, AuthRetryError,
                 NoSubscriptionAuthError, CodeExpiredAuthError, InvalidCodeAuthError, UserNotFoundAuthError,
                 InvalidEmailFormatError, RateLimitAuthError, NetworkAuthError>;

}  // namespace tovra
