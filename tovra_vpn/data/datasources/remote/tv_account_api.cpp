#include "data/datasources/remote/tv_account_api.h"

#include "core/errors/failures.h"
#include "core/utils/app_logger.h"
#include "data/datasources/remote/backend_config.h"
#include "data/datasources/remote/http_client.h"
#include "data/datasources/remote/json_fields.h"
#include "data/datasources/remote/pick_translation.h"
#include "data/datasources/remote/tv_keys_console.h"
#include "domain/entities/tv_traffic_exception.h"

#include <QString>

#include <cmath>
#include <limits>

namespace tovra {

namespace {

constexpr double kBytesPerGib = 1073741824.0;

struct AccountCall {
    BackendConfig config = BackendConfig::current();
    HttpClient http{options(config)};

    static HttpClientOptions options(const BackendConfig& config) {
        HttpClientOptions options;
        options.connectTimeout = config.accountTimeout;
        options.receiveTimeout = config.accountTimeout;
        options.extraTrustedRoots = config.extraTrustedRoots;
        return options;
    }

    HttpRequest post(const std::string& path, const Json& body, const std::optional<std::string>& token) const {
        HttpRequest request;
        request.method = "POST";
        request.url = config.adminApiUrl + path;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (token) request.headers.emplace_back(kTvTokenHeader, *token);
        request.body = QByteArray::fromStdString(body.dump());
        return request;
    }
};

// Dart-style integer text: optional sign, decimal digits or 0x and hex
// digits, white space around it ignored.
std::optional<int> parseIntText(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QString digits = trimmed;
    bool negative = false;
    if (digits.startsWith('+') || digits.startsWith('-')) {
        negative = digits.startsWith('-');
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.startsWith("0x") || digits.startsWith("0X")) {
        base = 16;
        digits = digits.mid(2);
    }
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar c : digits)
        if (!(c.isDigit() || (base == 16 && QString("abcdefABCDEF").contains(c)))) return std::nullopt;
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    const qlonglong signedValue = negative ? -value : value;
    if (signedValue > std::numeric_limits<int>::max() || signedValue < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(signedValue);
}

// A wait in seconds: an integer, else a text holding one; none when
// negative or of another type.
std::optional<int> retryAfterOf(const Json& body) {
    const Json* detail = json_fields::member(body, "detail");
    if (!detail || !detail->is_object()) return std::nullopt;
    std::optional<int> seconds = json_fields::smallInt(*detail, "retry_after");
    if (!seconds)
        if (const Json* value = json_fields::member(*detail, "retry_after"))
            if (auto text = json_fields::scalarText(*value)) seconds = parseIntText(*text);
    if (seconds && *seconds < 0) return std::nullopt;
    return seconds;
}

class UnexpectedAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A counter from bytes, else from gigabytes, else 0; anything but a number
// or null is an unexpected answer.
double gibOf(const Json& item, std::string_view bytesKey, std::string_view gbKey) {
    auto number = [](const Json& value) {
        if (!value.is_number()) throw UnexpectedAnswer("counter is not a number");
        return value.get<double>();
    };
    const Json* bytes = json_fields::member(item, bytesKey);
    if (bytes && !bytes->is_null()) return number(*bytes) / kBytesPerGib;
    const Json* gb = json_fields::member(item, gbKey);
    if (gb && !gb->is_null()) return number(*gb);
    return 0;
}

std::string textOrEmpty(const Json& object, std::string_view key) {
    return json_fields::string(object, key).value_or("");
}

}  // namespace

QCoro::Task<TvKeysResult> fetchTvKeysFromApi(std::string token, std::string lang) {
    HttpResponse response;
    try {
        AccountCall call;
        HttpRequest request = call.post("/tv/keys", Json::object(), token);
        response = co_await call.http.send(std::move(request));
    } catch (...) {
        AppLogger::error("fetchTvKeys failed", "TvKeys", std::current_exception());
        co_return TvKeysResult{std::nullopt, NetworkFailure::keysUnavailable()};
    }
    // The body carries the account's key links: never printed, never logged.
    printTvKeysConsole("ответ сервера /tv/keys (HTTP " + std::to_string(response.status) + ")");
    if (response.status == 200 && response.json.is_object()) {
        std::vector<TvKey> keys;
        const Json* list = json_fields::member(response.json, "keys");
        if (!list || !list->is_array()) co_return TvKeysResult{keys, nullptr};
        std::string names;
        for (const auto& item : *list) {
            if (!item.is_object()) continue;
            const auto link = json_fields::string(item, "key");
            if (!link || link->empty()) continue;
            std::string type = textOrEmpty(item, "key_type");
            const Json* translations = json_fields::member(item, "translations");
            std::string title = pickTranslation(translations ? *translations : Json(), lang, type);
            if (!names.empty()) names += ", ";
            names += title;
            keys.push_back(TvKey{std::move(type), *link, std::move(title)});
        }
        printTvKeysConsole("разобрано ключей: " + std::to_string(keys.size()) + " из " + std::to_string(list->size()) +
                           ", имена: " + names);
        co_return TvKeysResult{keys, nullptr};
    }
    const auto code = json_fields::detailErrorCode(response.json);
    if (response.status == 401) co_return TvKeysResult{std::nullopt, TvSessionInvalidFailure::withCode(code)};
    if (response.status == 404 && code == "no_vless_config")
        co_return TvKeysResult{std::nullopt, SubscriptionExpiredFailure::withCode("no_vless_config")};
    AppLogger::warning("fetchTvKeys unexpected status: " + std::to_string(response.status) +
                           ", body: " + json_fields::maskedBodyText(response),
                       "TvKeys");
    co_return TvKeysResult{std::nullopt, ServerFailure::create(response.status, code)};
}

QCoro::Task<TvTrafficData> fetchTvTraffic(std::string token, std::string lang) {
    HttpResponse response;
    try {
        AccountCall call;
        HttpRequest request = call.post("/tv/traffic", Json::object(), token);
        response = co_await call.http.send(std::move(request));
    } catch (...) {
        AppLogger::error("fetchTvTraffic failed", "TvTraffic", std::current_exception());
        throw TvTrafficException(TvTrafficErrorKind::network);
    }
    if (response.status == 401) throw TvTrafficException(TvTrafficErrorKind::needsAuth);
    if (response.status == 200 && response.json.is_object()) {
        try {
            TvTrafficData data;
            const Json* tariff = json_fields::member(response.json, "tariff");
            if (tariff && tariff->is_object()) {
                const Json* translations = json_fields::member(*tariff, "translations");
                std::string title = pickTranslation(translations ? *translations : Json(), lang, "");
                if (!title.empty()) data.tariffTitle = std::move(title);
            }
            const Json* types = json_fields::member(response.json, "traffic_types");
            if (types && types->is_array()) {
                for (const auto& item : *types) {
                    if (!item.is_object()) continue;
                    TvTrafficType type;
                    type.usedGib = gibOf(item, "used_bytes", "used_gb");
                    type.limitGib = gibOf(item, "limit_bytes", "limit_gb");
                    const Json* typeKey = json_fields::member(item, "type_key");
                    const std::string fallback =
                        typeKey ? json_fields::scalarText(*typeKey).value_or("") : std::string();
                    const Json* translations = json_fields::member(item, "translations");
                    type.title = pickTranslation(translations ? *translations : Json(), lang, fallback);
                    data.types.push_back(std::move(type));
                }
            }
            co_return data;
        } catch (const UnexpectedAnswer&) {
            // Falls through to the unexpected-answer path.
        }
    }
    AppLogger::warning("fetchTvTraffic unexpected status: " + std::to_string(response.status) +
                           ", body: " + json_fields::maskedBodyText(response),
                       "TvTraffic");
    throw TvTrafficException(TvTrafficErrorKind::generic);
}

QCoro::Task<DeeplinkAuthResult> verifyDeeplinkCode(std::string code) {
    HttpResponse response;
    try {
        AccountCall call;
        HttpRequest request = call.post("/tv/auth/verify-deeplink-code", Json{{"code", code}}, std::nullopt);
        response = co_await call.http.send(std::move(request));
    } catch (...) {
        AppLogger::error("verifyDeeplinkCode failed", "DeeplinkAuth", std::current_exception());
        co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::network, std::nullopt};
    }
    if (response.status == 200 && response.json.is_object()) {
        const auto token = json_fields::string(response.json, "token");
        if (token && !token->empty()) co_return DeeplinkAuthSuccess{*token};
        AppLogger::warning("verifyDeeplinkCode: 200 без токена, body: " + json_fields::maskedBodyText(response),
                           "DeeplinkAuth");
        co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::generic, std::nullopt};
    }
    switch (response.status) {
    case 401: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::userInactive, std::nullopt};
    case 404: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::notFound, std::nullopt};
    case 410: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::expired, std::nullopt};
    case 429: co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::rateLimit, retryAfterOf(response.json)};
    default: break;
    }
    const auto error = json_fields::detailErrorCode(response.json);
    AppLogger::warning("verifyDeeplinkCode unexpected status: " + std::to_string(response.status) +
                           ", error: " + error.value_or("null") + ", body: " + json_fields::maskedBodyText(response),
                       "DeeplinkAuth");
    co_return DeeplinkAuthFailure{DeeplinkAuthErrorKind::generic, std::nullopt};
}

}  // namespace tovra
