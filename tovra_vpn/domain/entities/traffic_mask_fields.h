#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::traffic_mask_fields {

// The text trimmed of white space (Unicode), or nothing when that leaves it empty.
std::optional<std::string> trimmedNonEmpty(std::string_view text);
// A text member, trimmed, when something is left of it.
std::optional<std::string> text(const nlohmann::ordered_json& object, std::string_view key);
// An integer member, or a text member holding one: an optional sign and
// decimal digits, or hexadecimal digits after "0x". Nothing outside 64 bits.
std::optional<std::int64_t> integer(const nlohmann::ordered_json& object, std::string_view key);
// The integer of a text as `integer` reads it.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace tovra::traffic_mask_fields
