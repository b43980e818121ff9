#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tovra {

// Deeper documents are refused: dumping or walking one recurses once per level.
inline constexpr int kMaxStoredJsonDepth = 64;

// Parses `text`; a discarded value when it is not valid JSON or nests deeper
// than kMaxStoredJsonDepth.
nlohmann::ordered_json parseBoundedJson(std::string_view text);

}  // namespace tovra
