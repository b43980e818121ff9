#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tovra {

// The service's outside addresses; built-in defaults (build settings) until
// the backend publishes others.
struct AppLinks {
    std::string botLink;
    std::string email;
    std::string supportLink;
    std::string supportSite;
    std::string siteLink;
    std::string loginLk;
    std::string tgkLink;
    std::string privacyPolicy;
    std::string conditions;
    std::string faqLink;
    std::string buyLink;

    // The defaults of this build.
    static AppLinks builtIn();

    // A copy in which every member given as a text (an empty one too)
    // replaces its field and null or a missing key keeps it. Any other type
    // throws std::invalid_argument and nothing of the document is taken.
    AppLinks copyWithMap(const nlohmann::ordered_json& document) const;

    friend bool operator==(const AppLinks&, const AppLinks&) = default;
};

}  // namespace tovra
