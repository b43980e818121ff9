#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Orders of the server list; the settings store the value's name.
enum class VlessSortType { byPing, byAlphabet };

constexpr std::string_view enumName(VlessSortType type) {
    return type == VlessSortType::byAlphabet ? "byAlphabet" : "byPing";
}

// "VlessSortType.byPing"
inline std::string toString(VlessSortType type) { return "VlessSortType." + std::string(enumName(type)); }

// Exact name match.
inline std::optional<VlessSortType> vlessSortTypeFromName(std::string_view name) {
    if (name == "byPing") return VlessSortType::byPing;
    if (name == "byAlphabet") return VlessSortType::byAlphabet;
    return std::nullopt;
}

}  // namespace tovra
