/*
 * Runs the sign-in requests as coroutines that post to the admin API and turn whatever comes back
 * into a result value. Each posts inside a try block, maps an exception to its own failure value,
 * then checks the status before reading the body through json_fields. The e-mail calls report
 * failure as an EmailAuthError kind, the link check as a status word and the link request as an
 * empty optional. requestTgLink yields a start parameter, which verifyTgLink takes to ask for the
 * token.
 */
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/admin_api_post.h"
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"

#include <QUrl>

#include <algorithm>
#include <cstdint>

namespace tovra {

namespace {

using Kind = EmailAuthError::Kind;

// Zero passes; a negative number, a fraction, text or a value too large for int counts as absent.
std::optional<int> nonNegativeInt(const Json& object, std::string_view key) {
    const auto value = json_fields::smallInt(object, key);
    if (value && *value < 0) return std::nullopt;
    return value;
}

// What was wrong with an answer, in words of our own.
std::string unexpectedKind(const HttpResponse& response) {
    if (response.status == 200) return response.json.is_object() ? "no token" : "not an object";
    if (response.status == 400) return "unknown error code";
    return "unexpected status";
}

// The wait before the next check: whole seconds only, and within reason
// whatever the server says.
constexpr int kMinPollWait = 1;
constexpr int kMaxPollWait = 300;

}  // namespace

QCoro::Task<RequestEmailCodeResult> requestEmailCode(std::string email) {
    HttpResponse response;
    try {
        // The JSON library turns a list of pairs that start with text into an object, so the body
        // is {"email": "..."}.
        AdminApiPost post{.path = "/tv/auth/request-email-code",
                          .body = Json{{"email", email}},
                          .timeout = &BackendConfig::signInTimeout,
                          .withSecret = true,
                          .acceptJson = false};
        response = co_await postToAdminApi(std::move(post));
    } catch (...) {
        // Whatever was thrown is reported as the network kind; its details go only to the log.
        AppLogger::error("requestEmailCode failed", "EmailAuth", std::current_exception());
        co_return RequestEmailCodeResult{EmailAuthError(Kind::network)};
    }
    // The status alone means success; the body is not read.
    if (response.status == 200) co_return RequestEmailCodeResult{};
    if (response.status == 429) {
        std::optional<int> retryAfter;
        std::optional<std::string> scope;
        // Both hints are optional, and without them the result is still a rate limit. A
        // retry_after of 60 is passed on, while the text "60" leaves the wait empty.
        const Json* detail = json_fields::member(response.json, "detail");
        if (detail && detail->is_object()) {
            retryAfter = nonNegativeInt(*detail, "retry_after");
            if (const Json* value = json_fields::member(*detail, "scope")) scope = json_fields::scalarText(*value);
        }
        co_return RequestEmailCodeResult{EmailAuthError::rateLimit(retryAfter, scope)};
    }
    if (response.status == 404) co_return RequestEmailCodeResult{EmailAuthError(Kind::userNotFound)};
    // The answer itself stays out of the log: it may echo the address.
    AppLogger::warning("requestEmailCode unexpected status: " + std::to_string(response.status), "EmailAuth");
    co_return RequestEmailCodeResult{EmailAuthError(Kind::generic)};
}

QCoro::Task<VerifyEmailCodeResult> verifyEmailCode(std::string email, std::string code) {
    HttpResponse response;
    try {
        AdminApiPost post{.path = "/tv/auth/verify-email-code",
                          .body = Json{{"email", email}, {"code", code}},
                          .timeout = &BackendConfig::signInTimeout,
                          .withSecret = true,
                          .acceptJson = false};
        response = co_await postToAdminApi(std::move(post));
    } catch (...) {
        AppLogger::error("verifyEmailCode failed", "EmailAuth", std::current_exception());
        co_return VerifyEmailCodeResult{std::nullopt, EmailAuthError(Kind::network)};
    }
    // An object without a usable token ends here as generic, with no log line. A 200 whose body is
    // no object falls through to the warning below.
    if (response.status == 200 && response.json.is_object()) {
        const auto token = json_fields::string(response.json, "token");
        if (token && !token->empty()) co_return VerifyEmailCodeResult{*token, std::nullopt};
        co_return VerifyEmailCodeResult{std::nullopt, EmailAuthError(Kind::generic)};
    }
    if (response.status == 400) {
        // An empty optional equals no string, so a 400 without a code goes on to the generic
        // result.
        const auto error = json_fields::detailErrorCode(response.json);
        if (error == "invalid_code") co_return VerifyEmailCodeResult{std::nullopt, EmailAuthError(Kind::invalidCode)};
        if (error == "code_expired") co_return VerifyEmailCodeResult{std::nullopt, EmailAuthError(Kind::codeExpired)};
    }
    // Status and kind only: the answer may carry a token, a code or the address.
    AppLogger::warning("verifyEmailCode unexpected status: " + std::to_string(response.status) + ", kind: " +
                           unexpectedKind(response),
                       "EmailAuth");
    co_return VerifyEmailCodeResult{std::nullopt, EmailAuthError(Kind::generic)};
}

QCoro::Task<std::optional<TgLinkRequest>> requestTgLink() {
    HttpResponse response;
    try {
        // A refused status needs no branch of its own here, since every failure gives nothing.
        AdminApiPost post{.path = "/tv/auth/request-tg-link",
                          .body = Json::object(),
                          .timeout = &BackendConfig::signInTimeout,
                          .withSecret = true,
                          .acceptAnyStatus = false,
                          .acceptJson = false};
        response = co_await postToAdminApi(std::move(post));
    } catch (...) {
        co_return std::nullopt;
    }
    // Still needed with acceptAnyStatus off: 204, for one, lies within the success range but is
    // not 200.
    if (response.status != 200 || !response.json.is_object()) co_return std::nullopt;
    const auto botLink = json_fields::string(response.json, "bot_link");
    const Json* start = json_fields::member(response.json, "start_param");
    // The parameter may come as a number: 12345 gives "12345".
    const auto startParam = start ? json_fields::scalarText(*start) : std::nullopt;
    if (!botLink || !startParam) co_return std::nullopt;
    // The link is handed to the system's URL handler: only the messenger's
    // own scheme or https, never a local file or another program's scheme.
    const QUrl url(QString::fromStdString(*botLink), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "bot?start=1", has an empty one and is refused, as is
    // plain http.
    if (!url.isValid() || (scheme != "https" && scheme != "tg")) co_return std::nullopt;
    co_return TgLinkRequest{*botLink, *startParam};
}

// The result is one of five words: "ok", "pending", "auth_error", "expired" or "error". Only "ok"
// carries a token, and only a "pending" from a 429 carries a wait.
QCoro::Task<TgVerifyResult> verifyTgLink(std::string startParam) {
    HttpResponse response;
    try {
        AdminApiPost post{.path = "/tv/auth/verify-tg-link",
                          .body = Json{{"start_param", startParam}},
                          .timeout = &BackendConfig::tgVerifyTimeout,
                          .withSecret = true,
                          .acceptJson = false};
        response = co_await postToAdminApi(std::move(post));
    } catch (...) {
        co_return TgVerifyResult{"error", std::nullopt, std::nullopt};
    }
    if (response.status == 200 && response.json.is_object()) {
        const auto token = json_fields::string(response.json, "token");
        // The token is looked for first, so it wins over a "pending" status in the same answer.
        // With neither, no later branch matches a 200 and the result is "error".
        if (token && !token->empty()) co_return TgVerifyResult{"ok", *token, std::nullopt};
        if (json_fields::string(response.json, "status") == "pending")
            co_return TgVerifyResult{"pending", std::nullopt, std::nullopt};
    }
    if (response.status == 401 || response.status == 409) co_return TgVerifyResult{"auth_error", std::nullopt, std::nullopt};
    if (response.status == 404 || response.status == 410) co_return TgVerifyResult{"expired", std::nullopt, std::nullopt};
    if (response.status == 429 && response.json.is_object()) {
        // Kept when the answer has no detail object or no retry_after in it. A retry_after of null
        // counts as present and ends as "error", as do 2.5 and "10".
        int wait = 5;
        const Json* detail = json_fields::member(response.json, "detail");
        const Json* value = detail && detail->is_object() ? json_fields::member(*detail, "retry_after") : nullptr;
        if (value) {
            // Present but not a whole number of seconds: an unexpected answer.
            if (!value->is_number_integer()) co_return TgVerifyResult{"error", std::nullopt, std::nullopt};
            if (value->is_number_unsigned()) {
                // Limited in 64 bits before the cast: 4294967297 gives 300, whereas casting first
                // would leave 1.
                wait = static_cast<int>(std::min<std::uint64_t>(value->get<std::uint64_t>(), kMaxPollWait));
            } else {
                // Signed values can be negative, so both ends are limited here: -7 gives 1.
                wait = static_cast<int>(std::clamp<std::int64_t>(value->get<std::int64_t>(), kMinPollWait, kMaxPollWait));
            }
            // Raises an unsigned 0 to 1, as the unsigned branch limits only the upper end.
            wait = std::clamp(wait, kMinPollWait, kMaxPollWait);
        }
        co_return TgVerifyResult{"pending", std::nullopt, wait};
    }
    // Also reached by a 429 whose body is no object.
    co_return TgVerifyResult{"error", std::nullopt, std::nullopt};
}

}  // namespace tovra
