#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// The sign-in and key-import errors shown to the user. Only the rate limit
// carries values: the wait in seconds and its scope ("day" for a daily limit).
class EmailAuthError {
public:
    enum class Kind {
        tgLinkFailed,
        tgLinkExpired,
        linkExpired,
        keyReissued,
        invalidKey,
        keyAlreadyAdded,
        somethingWentWrong,
        generic,
        authRetry,
        noSubscription,
        codeExpired,
        invalidCode,
        userNotFound,
        invalidEmailFormat,
        rateLimit,
        network,
    };

    explicit EmailAuthError(Kind kind) : _kind(kind) {}
    static EmailAuthError rateLimit(std::optional<int> retryAfter, std::optional<std::string> scope) {
        EmailAuthError error(Kind::rateLimit);
        error._retryAfter = retryAfter;
        error._scope = std::move(scope);
        return error;
    }

    Kind kind() const { return _kind; }
    const std::optional<int>& retryAfter() const { return _retryAfter; }
    const std::optional<std::string>& scope() const { return _scope; }
    // The case's name, e.g. "RateLimitAuthError".
    std::string_view typeName() const;

    friend bool operator==(const EmailAuthError&, const EmailAuthError&) = default;

private:
    Kind _kind;
    std::optional<int> _retryAfter;
    std::optional<std::string> _scope;
};

}  // namespace tovra
