#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Orders of the server list; the settings store the value's name.
enum class VlessSortType { byPing, byAlphabet };

inline std::string_view vlessSortTypeName(VlessSortType type) {
    return type == VlessSortType::byAlphabet ? "byAlphabet" : "byPing";
}

// "VlessSortType.byPing"
inline std::string toString(VlessSortType type) { return "VlessSortType." + std::string(vlessSortTypeName(type)); }

// Exact name match.
inline std::optional<VlessSortType> vlessSortTypeFromName(std::string_view name) {
    if (name == "byPing") return VlessSortType::byPing;
    if (name == "byAlphabet") return VlessSortType::byAlphabet;
    return std::nullopt;
}

}  // namespace tovra
