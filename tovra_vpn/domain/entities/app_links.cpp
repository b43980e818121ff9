/*
 * Supplies the built-in links and lays a JSON document of links over them. kFields ties each JSON
 * key to a member, and copyWithMap walks that table, so unknown keys in the document are ignored
 * and a new link needs a row there as well as a value in builtIn.
 */
#include "tovra_vpn/domain/entities/app_links.h"

#include "backend_build_settings.h"

#include <stdexcept>
#include <utility>

namespace tovra {

namespace {

using Field = std::string AppLinks::*;
const std::pair<const char*, Field> kFields[] = {
    {"bot_link", &AppLinks::botLink},     {"email", &AppLinks::email},
    {"support_link", &AppLinks::supportLink}, {"support_site", &AppLinks::supportSite},
    {"site_link", &AppLinks::siteLink},   {"login_lk", &AppLinks::loginLk},
    {"tgk_link", &AppLinks::tgkLink},     {"privacy_policy", &AppLinks::privacyPolicy},
    {"conditions", &AppLinks::conditions}, {"faq_link", &AppLinks::faqLink},
    {"buy_link", &AppLinks::buyLink},
};

}  // namespace

AppLinks AppLinks::builtIn() {
    namespace s = backend_build_settings;
    // Filled by position: the values must follow the declaration order in AppLinks, and as all are
    // strings, a swapped pair would still compile.
    return AppLinks{std::string(s::kBotLink),       std::string(s::kEmail),         std::string(s::kSupportLink),
                    std::string(s::kSupportSite),   std::string(s::kSiteLink),      std::string(s::kLoginLk),
                    std::string(s::kTgkLink),       std::string(s::kPrivacyPolicy), std::string(s::kConditions),
                    std::string(s::kFaqLink),       std::string(s::kBuyLink)};
}

AppLinks AppLinks::copyWithMap(const nlohmann::ordered_json& document) const {
    if (!document.is_object()) throw std::invalid_argument("links document is not an object");
    AppLinks copy = *this;
    for (const auto& [key, field] : kFields) {
        const auto it = document.find(key);
        if (it == document.end() || it->is_null()) continue;
        // Throwing midway is harmless to the caller, as only the local copy has been changed.
        if (!it->is_string()) throw std::invalid_argument(std::string("links: ") + key + " is not a text");
        copy.*field = it->get<std::string>();
    }
    return copy;
}

}  // namespace tovra
