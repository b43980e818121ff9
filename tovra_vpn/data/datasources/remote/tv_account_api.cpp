/*
 * Sends the account requests to the administrative API and turns each HTTP answer into a domain
 * result. The three coroutines follow one path: build an AdminApiPost, await it through caught()
 * so that a thrown transport error becomes a value, then decide by status and body. Keys and code
 * verification hand their mapped failures back as values, while the traffic request throws them as
 * TvTrafficException. The calls share no state, so they need no particular order among themselves.
 */
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"

#include "async/caught.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/admin_api_post.h"
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"
#include "tovra_vpn/data/datasources/remote/readers/tv_account_answers.h"
#include "tovra_vpn/data/datasources/remote/tv_keys_console.h"
#include "tovra_vpn/domain/entities/tv_traffic_exception.h"
#include "platform/log_text.h"


namespace tovra {

// The result pairs an optional key list with a failure: success carries the list and a null
// failure, and every other path carries nullopt and a failure.
QCoro::Task<TvKeysResult> fetchTvKeysFromApi(std::string token, std::string lang, TvKeysConsoleSink console) {
    AdminApiPost post{.path = "/tv/keys", .tvToken = token};
    auto sent = co_await caught(postToAdminApi(std::move(post)));
    if (!sent) {
        AppLogger::error("fetchTvKeys failed", "TvKeys", sent.error());
        co_return TvKeysResult{std::nullopt, NetworkFailure::keysUnavailable()};
    }
    const HttpResponse response = std::move(sent).value();
    // The body carries the account's key links: never printed, never logged.
    printTvKeysConsole("ответ сервера /tv/keys (HTTP " + std::to_string(response.status) + ")", console);
    if (response.status == 200 && response.json.is_object()) {
        TvKeysAnswer answer = readTvKeysAnswer(response.json, lang);
        // The flag only decides whether the summary is printed; answer.keys goes back with a null
        // failure either way.
        if (answer.listed) {
            std::string names;
            // The separator is added only once names has text, so titles "A" and "B" give "A, B"
            // with no leading comma.
            for (const auto& key : answer.keys) names += (names.empty() ? "" : ", ") + key.title;
            printTvKeysConsole("разобрано ключей: " + std::to_string(answer.keys.size()) + " из " +
                               std::to_string(answer.items) + ", имена: " + names,
                               console);
        }
        co_return TvKeysResult{std::move(answer.keys), nullptr};
    }
    // Read ahead of the status checks because the 401, 404 and fallback branches all use it.
    const auto code = json_fields::detailErrorCode(response.json);
    if (response.status == 401) co_return TvKeysResult{std::nullopt, TvSessionInvalidFailure::withCode(code)};
    // Status and code must both match: a 404 with another code, or with none, goes on to the
    // warning and becomes a ServerFailure.
    if (response.status == 404 && code == "no_vless_config")
        co_return TvKeysResult{std::nullopt, SubscriptionExpiredFailure::withCode("no_vless_config")};
    AppLogger::warning("fetchTvKeys unexpected status: " + std::to_string(response.status) +
                           ", body: " + json_fields::maskedBodyText(response),
                       "TvKeys");
    co_return TvKeysResult{std::nullopt, ServerFailure::create(response.status, code)};
}

QCoro::Task<TvTrafficData> fetchTvTraffic(std::string token, std::string lang) {
    AdminApiPost post{.path = "/tv/traffic", .tvToken = token};
    auto sent = co_await caught(postToAdminApi(std::move(post)));
    if (!sent) {
        AppLogger::error("fetchTvTraffic failed", "TvTraffic", sent.error());
        throw TvTrafficException(TvTrafficErrorKind::network);
    }
    const HttpResponse response = std::move(sent).value();
    // A 401 is thrown without a log line; the warning below is left for answers that have no
    // mapping of their own.
    if (response.status == 401) throw TvTrafficException(TvTrafficErrorKind::needsAuth);
    if (response.status == 200) {
        // A 200 whose body the reader rejects does not return here. It falls through to the
        // warning, which then reads "unexpected status: 200", and ends as a generic error.
        if (auto data = readTvTrafficAnswer(response.json, lang)) co_return *data;
    }
    AppLogger::warning("fetchTvTraffic unexpected status: " + std::to_string(response.status) +
                           ", body: " + json_fields::maskedBodyText(response),
                       "TvTraffic");
    throw TvTrafficException(TvTrafficErrorKind::generic);
}

QCoro::Task<DeeplinkAuthResult> verifyDeeplinkCode(std::string code) {
    AdminApiPost post{.path = "/tv/auth/verify-deeplink-code", .body = Json{{"code", code}}};
    auto sent = co_await caught(postToAdminApi(std::move(post)));
    if (!sent) {
        AppLogger::error("verifyDeeplinkCode failed", "DeeplinkAuth", sent.error());
        co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::network, std::nullopt};
    }
    const HttpResponse response = std::move(sent).value();
    if (response.status == 200 && response.json.is_object()) {
        const auto token = json_fields::string(response.json, "token");
        // An empty token counts as a missing one, so DeeplinkAuthSuccess never carries an empty
        // string.
        if (token && !token->empty()) co_return DeeplinkAuthSuccess{*token};
        AppLogger::warning("verifyDeeplinkCode: 200 без токена, body: " + json_fields::maskedBodyText(response),
                           "DeeplinkAuth");
        co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::generic, std::nullopt};
    }
    // These statuses have a meaning of their own and return without logging. Anything else,
    // including a 200 whose body is not a JSON object, leaves the switch and ends as generic.
    switch (response.status) {
    case 401: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::userInactive, std::nullopt};
    case 404: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::notFound, std::nullopt};
    case 410: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::expired, std::nullopt};
    // The only failure here that passes on a value read from the body; the others carry nullopt.
    case 429: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::rateLimit, readRetryAfter(response.json)};
    default: break;
    }
    const auto error = json_fields::detailErrorCode(response.json);
    // The error code comes from the server, so it goes through outsideText before it joins the log
    // line; an absent code is written as "null".
    AppLogger::warning("verifyDeeplinkCode unexpected status: " + std::to_string(response.status) +
                           ", error: " + outsideText(error.value_or("null")) + ", body: " + json_fields::maskedBodyText(response),
                       "DeeplinkAuth");
    co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::generic, std::nullopt};
}

}  // namespace tovra
