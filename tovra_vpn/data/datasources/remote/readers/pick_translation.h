#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tovra {

// From a list of {"lang", "name"}: the name in `lang`, else the last English
// one, else `fallback`. Items that are no objects or have no name text are
// skipped.
std::string pickTranslation(const nlohmann::ordered_json& translations, std::string_view lang, std::string fallback);

}  // namespace tovra
