/*
 * Widens the list of bypassed sites with the built-in groups they belong to. Entries are matched
 * in lower case against the table and gathered in first-seen order, and routed sites are taken out
 * last, so routing wins over both listed and pulled-in domains.
 */
#include "tovra_vpn/presentation/providers/domain_groups.h"

#include <QString>

#include <unordered_set>

namespace tovra {

namespace {

std::string lowerCase(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

const std::vector<std::vector<std::string>>& DomainGroups::groups() {
    // One social network: web, API, content delivery, video and audio hosts.
    static const std::vector<std::vector<std::string>> kGroups = {{
        "vk.com",
        "vk.ru",
        "vk.me",
        "vkontakte.ru",
        "api.vk.com",
        "userapi.com",
        "vk-cdn.net",
        "vkuser.net",
        "vkuservideo.net",
        "vkvideo.ru",
        "vkuseraudio.net",
    }};
    return kGroups;
}

bool DomainGroups::_matches(std::string_view domain, std::string_view groupDomain) {
    if (domain == groupDomain) return true;
    // The dot keeps lookalikes out: "m.vk.com" against "vk.com" looks at index 8 - 6 - 1 = 1, a
    // dot, while "notvk.com" has a 't' at index 2 and fails. The strict size test comes first so
    // that the index can't wrap below zero.
    return domain.size() > groupDomain.size() && domain.ends_with(groupDomain) &&
           domain[domain.size() - groupDomain.size() - 1] == '.';
}

std::vector<std::string> DomainGroups::expand(const std::vector<std::string>& bypassedSites,
                                              const std::vector<std::string>& routedSites) {
    std::unordered_set<std::string> routed;
    for (const auto& site : routedSites) routed.insert(lowerCase(site));

    std::vector<std::string> result;
    std::unordered_set<std::string> present;
    const auto add = [&](const std::string& domain) {
        if (present.insert(domain).second) result.push_back(domain);
    };
    for (const auto& entry : bypassedSites) {
        add(entry);
        const std::string lower = lowerCase(entry);
        for (const auto& group : groups()) {
            bool pulled = false;
            for (const auto& domain : group) pulled = pulled || _matches(lower, domain);
            if (!pulled) continue;
            for (const auto& domain : group) add(domain);
        }
    }
    // Waits until all groups are in, since one site's group may hold a domain routed elsewhere:
    // bypassing vk.com while routing vk.me gives the group without vk.me.
    std::erase_if(result, [&](const std::string& domain) { return routed.count(lowerCase(domain)) > 0; });
    return result;
}

}  // namespace tovra
