#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tovra {

// Deeper documents are refused: dumping or walking one recurses once per level.
inline constexpr int kMaxStoredJsonDepth = 64;

// Parses `text`; a discarded value when it is not valid JSON or nests more
// than kMaxStoredJsonDepth arrays and objects. The parse stops at the first
// level too deep, and time grows linearly with the size of objects (the
// ordered object type alone looks each member up by a linear search). Of a
// member given twice the last value counts, in the place of the first.
nlohmann::ordered_json parseBoundedJson(std::string_view text);

}  // namespace tovra
