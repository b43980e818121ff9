#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tovra::json_text {

// A string or JSON null.
inline nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Compact text. Outside values may hold invalid UTF-8; they are written with
// U+FFFD instead of making dump() throw.
inline std::string compact(const nlohmann::ordered_json& document) {
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tovra::json_text
