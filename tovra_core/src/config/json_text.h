#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tovra::json_text {

// A string or JSON null.
inline nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Appends the compact text of `value` to `text`. Outside values may hold
// invalid UTF-8; they are written with U+FFFD instead of making dump() throw.
inline void appendCompact(std::string& text, const nlohmann::ordered_json& value) {
    nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
        nlohmann::detail::output_adapter<char>(text), ' ', nlohmann::ordered_json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
}

inline std::string compact(const nlohmann::ordered_json& value) {
    std::string text;
    appendCompact(text, value);
    return text;
}

}  // namespace tovra::json_text
