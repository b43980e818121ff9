/*
 * Reads optional text and integer members out of backend JSON, turning whatever is missing, of the
 * wrong type or out of range into an empty optional instead of an exception. Both readers find
 * their value through member; integer hands text values on to parseInteger, which trims them
 * first.
 */
#include "tovra_vpn/domain/entities/traffic_mask_fields.h"

#include <QString>

#include <charconv>
#include <limits>

namespace tovra::traffic_mask_fields {

namespace {

// The pointer refers into the object and is valid only while that object lives unchanged. A member
// holding JSON null is still found; the callers' type checks turn it away.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> trimmedNonEmpty(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

std::optional<std::string> text(const nlohmann::ordered_json& object, std::string_view key) {
    const auto* value = member(object, key);
    // Numbers are not converted to text: {"sni": 5} yields nothing.
    if (!value || !value->is_string()) return std::nullopt;
    return trimmedNonEmpty(value->get_ref<const std::string&>());
}

// Sets the sign aside and reads the magnitude as unsigned, which leaves room for the lowest 64-bit
// value. "-0x10" gives -16.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    const auto trimmed = trimmedNonEmpty(text);
    if (!trimmed) return std::nullopt;
    std::string_view rest = *trimmed;
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    // Requires a character after the prefix; a bare "0x" stays decimal and fails at the x.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    // from_chars takes no sign of its own here, so "+-1" and "0x-1" fail.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
    // Checking the end rejects trailing characters, as in "12a"; the error covers a magnitude
    // beyond 64 bits.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > kMax) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax + 1) return std::nullopt;
    // Returned directly, since this magnitude has no positive signed counterpart to negate.
    if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> integer(const nlohmann::ordered_json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // The library keeps non-negative parsed integers as unsigned, so they can exceed the
        // signed range and need the check before the cast.
        if (value->is_number_unsigned()) {
            const auto unsignedValue = value->get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(unsignedValue);
        }
        return value->get<std::int64_t>();
    }
    // Floating-point numbers reach neither branch, so 4.0 yields nothing.
    if (value->is_string()) return parseInteger(value->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace tovra::traffic_mask_fields
