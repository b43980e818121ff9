#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Built-in groups of related domains: a site that bypasses the tunnel takes
// the rest of its group along, so that its content and media hosts bypass too.
class DomainGroups {
public:
    DomainGroups() = delete;

    // Each group's domains, lower case, in their fixed order.
    static const std::vector<std::vector<std::string>>& groups();

    // The bypassed sites, each followed by the groups it pulls in, without
    // repeats and without any entry equal (ignoring case) to a routed site.
    static std::vector<std::string> expand(const std::vector<std::string>& bypassedSites,
                                           const std::vector<std::string>& routedSites);

private:
    // The group domain itself, or a subdomain of it.
    static bool _matches(std::string_view domain, std::string_view groupDomain);
};

}  // namespace tovra
