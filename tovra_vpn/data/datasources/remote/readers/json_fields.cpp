/*
 * Reads single values out of decoded backend JSON, checking the type before each conversion, and
 * renders whole answers as short log text. The readers that take a key go through member(), so a
 * discarded body or a wrong type comes out as nothing instead of an exception. The log writers
 * work in a fixed order: mask where wanted, dump, cut, then escape with outsideText.
 */
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"

#include "platform/log_text.h"

#include <cmath>
#include <limits>

namespace tovra::json_fields {

namespace {

constexpr std::size_t kMaxLoggedBody = 600;

// Looks at the first byte to be dropped and steps back while it is a UTF-8 continuation byte. With
// a two-byte character at offsets 599 and 600, the text ends after 599 bytes, plus the dots.
std::string cut(std::string text) {
    if (text.size() > kMaxLoggedBody) {
        // Never split a UTF-8 sequence.
        std::size_t end = kMaxLoggedBody;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        text += "...";
    }
    return text;
}

// Numbers, booleans and null pass unchanged. The length counts bytes, so "é" becomes "<2 chars>".
// The depth limit bounds the recursion.
Json masked(const Json& value, int depth) {
    if (depth > 16) return "...";
    if (value.is_string()) return "<" + std::to_string(value.get_ref<const std::string&>().size()) + " chars>";
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = masked(it.value(), depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(masked(item, depth + 1));
        return out;
    }
    return value;
}

// Invalid UTF-8 is replaced; the library's default handler would throw instead.
std::string dumpSafe(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The pointer looks into `object` and holds only while that value lives unchanged. A member that
// is present but null gives a non-null pointer.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> scalarText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned()) return dumpSafe(value);
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The 1e15 limit keeps the cast within long long; 5.0 gives "5.0".
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number)) + ".0";
        return dumpSafe(value);
    }
    return std::nullopt;
}

std::optional<int> smallInt(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    // Tested first because is_number_integer() is true for unsigned values too. 3000000000 is
    // above the int maximum and gives nothing.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min()) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

std::optional<std::string> detailErrorCode(const Json& body) {
    const Json* detail = member(body, "detail");
    if (!detail || !detail->is_object()) return std::nullopt;
    const Json* error = member(*detail, "error");
    if (!error || error->is_null()) return std::nullopt;
    if (auto text = scalarText(*error)) return text;
    // An error that is neither text nor number is kept as JSON: true gives "true".
    return dumpSafe(*error);
}

std::string maskedBodyText(const HttpResponse& response) {
    if (response.bodyTooLarge) return "<too large>";
    // The names of members stay: they are the backend's text too.
    if (response.hasJson()) return outsideText(cut(dumpSafe(masked(response.json, 0))));
    if (response.body.isEmpty()) return "";
    // A body that is not JSON cannot be masked by structure, so only its size is shown.
    return "<" + std::to_string(response.body.size()) + " bytes>";
}

std::string plainBodyText(const HttpResponse& response) {
    if (response.bodyTooLarge) return "<too large>";
    if (response.hasJson()) return outsideText(cut(dumpSafe(response.json)));
    return outsideText(cut(response.body.toStdString()));
}

}  // namespace tovra::json_fields
