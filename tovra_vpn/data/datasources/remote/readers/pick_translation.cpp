/*
 * Chooses a display name in one pass over the translations, taking an exact language match at once
 * and keeping English as second choice.
 */
#include "tovra_vpn/data/datasources/remote/readers/pick_translation.h"

#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"

#include <optional>

namespace tovra {

std::string pickTranslation(const nlohmann::ordered_json& translations, std::string_view lang, std::string fallback) {
    if (!translations.is_array()) return fallback;
    std::optional<std::string> english;
    for (const auto& item : translations) {
        if (!item.is_object()) continue;
        const auto name = json_fields::string(item, "name");
        if (!name || name->empty()) continue;
        const auto language = json_fields::string(item, "lang");
        if (language && *language == lang) return *name;
        // Not returned yet, since the wanted language may still follow; a later English item
        // overwrites this one.
        if (language && *language == "en") english = *name;
    }
    return english ? *english : fallback;
}

}  // namespace tovra
