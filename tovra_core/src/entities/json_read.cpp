/*
 * Reads typed members out of a parsed JSON object and turns each broken rule into a
 * JsonFormatError that names the type and the member. The readers go through member(), which makes
 * a null count as missing; the optional ones then return nothing, the required one throws.
 */
#include "entities/json_read.h"

#include <cmath>

namespace tovra::json_read {

namespace {
// Never returns, so callers may use the pointer or value right after their check. The text reads
// like "Type.key: missing".
[[noreturn]] void fail(const char* type, const char* key, const char* what) {
    throw JsonFormatError(std::string(type) + "." + key + ": " + what);
}
}  // namespace

const Json& object(const Json& json, const char* type) {
    if (!json.is_object()) throw JsonFormatError(std::string(type) + ": not an object");
    return json;
}

// The pointer leads into `object` and is valid only as long as that stays alive and unchanged.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string requiredString(const Json& object, const char* type, const char* key) {
    const Json* v = member(object, key);
    if (!v) fail(type, key, "missing");
    if (!v->is_string()) fail(type, key, "not a string");
    return v->get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, const char* type, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(type, key, "not a string");
    return v->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* type, const char* key,
                                            std::int64_t min, std::int64_t max) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    std::int64_t value;
    // Asked first because is_number_integer is true for unsigned numbers too, and one above
    // INT64_MAX would wrap there instead of being refused.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) fail(type, key, "number out of range");
        value = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        value = v->get<std::int64_t>();
    } else if (v->is_number_float()) {
        // Drops the fraction before the range check: 2.9 becomes 2 and -2.9 becomes -2. The check
        // is written as a negated "in range" so that NaN, which fails every comparison, is refused
        // before the cast.
        const double t = std::trunc(v->get<double>());
        // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) fail(type, key, "number out of range");
        value = static_cast<std::int64_t>(t);
    } else {
        fail(type, key, "not a number");
    }
    if (value < min || value > max) fail(type, key, "number out of range");
    return value;
}

std::optional<bool> optionalBoolean(const Json& object, const char* type, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) fail(type, key, "not a boolean");
    return v->get<bool>();
}

// One item that is not a string fails the whole list. An empty array gives an empty list, which
// differs from the nothing of a missing member.
std::optional<std::vector<std::string>> optionalStringList(const Json& object, const char* type,
                                                           const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) fail(type, key, "not an array");
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string()) fail(type, key, "item not a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<DateTime> optionalTime(const Json& object, const char* type, const char* key) {
    const auto text = optionalString(object, type, key);
    if (!text) return std::nullopt;
    auto t = DateTime::parse(*text);
    // Text that is present but unreadable is an error, not a missing time.
    if (!t) fail(type, key, "not a time");
    return t;
}

}  // namespace tovra::json_read
