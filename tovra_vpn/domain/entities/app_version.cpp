/*
 * Turns one JSON entry into an AppVersion, or into nothing at the first member that does not fit.
 * Checks come before reads, so a malformed entry gives an empty result instead of an exception
 * from the JSON library, and no half-filled version gets out.
 */
#include "tovra_vpn/domain/entities/app_version.h"

namespace tovra {

std::optional<AppVersion> AppVersion::fromJson(const nlohmann::ordered_json* entry) {
    if (!entry || !entry->is_object()) return std::nullopt;
    const auto& json = *entry;
    auto has = [&](const char* key) { return json.find(key) != json.end(); };
    auto isText = [&](const char* key) { return has(key) && json.at(key).is_string(); };
    auto flag = [&](const char* key) -> std::optional<bool> {
        if (!has(key) || !json.at(key).is_boolean()) return std::nullopt;
        return json.at(key).get<bool>();
    };
    if (!isText("version") || !isText("os")) return std::nullopt;
    if (!has("download_urls") || !json.at("download_urls").is_array()) return std::nullopt;
    AppVersion version;
    // An empty array passes and leaves downloadUrls empty; one element that is not a text rejects
    // the whole entry.
    for (const auto& url : json.at("download_urls")) {
        if (!url.is_string()) return std::nullopt;
        version.downloadUrls.push_back(url.get<std::string>());
    }
    const auto stable = flag("is_stable");
    const auto hasBeta = flag("has_beta");
    const auto beta = flag("is_beta");
    const auto forbidden = flag("is_forbidden");
    // These test presence and type, not value: false passes. The last two flags are required but
    // not kept, as are "version" and "os".
    if (!stable || !hasBeta || !beta || !forbidden || !flag("is_undesired") || !flag("is_deprecated"))
        return std::nullopt;
    if (has("user_message") && !json.at("user_message").is_string() && !json.at("user_message").is_null())
        return std::nullopt;
    version.isStable = *stable;
    version.hasBeta = *hasBeta;
    version.isBeta = *beta;
    version.isForbidden = *forbidden;
    return version;
}

}  // namespace tovra
