/*
 * Turns the JSON of account answers into keys, traffic counters and a retry wait. Keys are read
 * leniently: a bad item is skipped, and the item count still shows how many entries came. Traffic
 * is strict about its counters: one of a wrong type throws inside and drops the whole answer. Both
 * take their titles from pickTranslation, with the item's type as fallback for keys and traffic
 * types.
 */
#include "tovra_vpn/data/datasources/remote/readers/tv_account_answers.h"

#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"
#include "tovra_vpn/data/datasources/remote/readers/pick_translation.h"

#include <QString>

#include <limits>
#include <stdexcept>

namespace tovra {

namespace {

constexpr double kBytesPerGib = 1073741824.0;

// Trims, then takes the sign, then the base prefix: " -0x1F " is read as 31 in base 16 and gives
// -31.
std::optional<int> parseIntText(const std::string& text) {
    QString digits = QString::fromStdString(text).trimmed();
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
    if (digits.isEmpty() || digits.size() > 16) return std::nullopt;
    // toLongLong accepts a sign of its own, so each character is checked first; otherwise "+-5"
    // would pass.
    for (const QChar c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(base == 16 && hex)) return std::nullopt;
    }
    // Sixteen decimal digits fit in 64 bits, but sixteen hexadecimal ones may not:
    // "ffffffffffffffff" leaves ok false.
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    const qlonglong signedValue = negative ? -value : value;
    if (signedValue > std::numeric_limits<int>::max() || signedValue < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(signedValue);
}

// Thrown in gibOf and caught in readTvTrafficAnswer, so it does not reach the caller.
class UnexpectedAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The byte counter wins and is divided; the other is taken as it stands. 5368709120 bytes give 5.
// A null counter counts as absent, and with neither present the result is 0.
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

const Json& translationsOf(const Json& object) {
    // Static because the function returns a reference. It holds null, for which pickTranslation
    // gives the fallback.
    static const Json none;
    const Json* translations = json_fields::member(object, "translations");
    return translations ? *translations : none;
}

}  // namespace

TvKeysAnswer readTvKeysAnswer(const Json& body, std::string_view lang) {
    TvKeysAnswer answer;
    const Json* list = json_fields::member(body, "keys");
    if (!list || !list->is_array()) return answer;
    // Set before the items are looked at, so an empty list (listed, 0 items) differs from an
    // absent one.
    answer.listed = true;
    answer.items = list->size();
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        const auto link = json_fields::string(item, "key");
        if (!link || link->empty()) continue;
        std::string type = json_fields::string(item, "key_type").value_or("");
        // Must come before the push_back below, which moves `type` away.
        std::string title = pickTranslation(translationsOf(item), lang, type);
        answer.keys.push_back(TvKey{std::move(type), *link, std::move(title)});
    }
    return answer;
}

// Parts that are absent or of another type are left out, so an empty object gives empty data, not
// nothing.
std::optional<TvTrafficData> readTvTrafficAnswer(const Json& body, std::string_view lang) {
    if (!body.is_object()) return std::nullopt;
    try {
        TvTrafficData data;
        const Json* tariff = json_fields::member(body, "tariff");
        if (tariff && tariff->is_object()) {
            std::string title = pickTranslation(translationsOf(*tariff), lang, "");
            if (!title.empty()) data.tariffTitle = std::move(title);
        }
        const Json* types = json_fields::member(body, "traffic_types");
        if (types && types->is_array()) {
            for (const auto& item : *types) {
                if (!item.is_object()) continue;
                TvTrafficType type;
                type.usedGib = gibOf(item, "used_bytes", "used_gb");
                type.limitGib = gibOf(item, "limit_bytes", "limit_gb");
                const Json* typeKey = json_fields::member(item, "type_key");
                // A numeric type_key serves as well: 3 gives the fallback "3".
                const std::string fallback = typeKey ? json_fields::scalarText(*typeKey).value_or("") : std::string();
                type.title = pickTranslation(translationsOf(item), lang, fallback);
                data.types.push_back(std::move(type));
            }
        }
        return data;
    } catch (const UnexpectedAnswer&) {
        return std::nullopt;
    }
}

std::optional<int> readRetryAfter(const Json& body) {
    const Json* detail = json_fields::member(body, "detail");
    if (!detail || !detail->is_object()) return std::nullopt;
    // The number form goes first; text is tried only when it gives nothing. Zero is a valid wait.
    std::optional<int> seconds = json_fields::smallInt(*detail, "retry_after");
    if (!seconds)
        if (const Json* value = json_fields::member(*detail, "retry_after"))
            if (value->is_string()) seconds = parseIntText(value->get<std::string>());
    if (seconds && *seconds < 0) return std::nullopt;
    return seconds;
}

}  // namespace tovra
