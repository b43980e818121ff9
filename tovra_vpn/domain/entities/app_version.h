#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// One version entry of the version check's answer.
struct AppVersion {
    std::vector<std::string> downloadUrls;
    bool isStable = false;
    bool hasBeta = false;
    bool isBeta = false;
    bool isForbidden = false;

    // Nothing for no entry, or for an entry that lacks a member or holds one
    // of the wrong type ("user_message" may be missing or null).
    static std::optional<AppVersion> fromJson(const nlohmann::ordered_json* entry);

    friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

}  // namespace tovra
