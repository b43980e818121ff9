#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Whether the trimmed text is an http or https address.
bool isSubscriptionUrl(std::string_view text);

// Whether the text is a subscription address on a host that is neither one
// of the service's own (`trustedHosts`) nor one of `allowedDomains`, nor a
// subdomain of one; the add-key screens ask before adding such a link.
bool isAlienSubscriptionUrl(std::string_view text, const std::vector<std::string>& allowedDomains);
bool isAlienSubscriptionUrl(std::string_view text, const std::vector<std::string>& allowedDomains,
                            const std::vector<std::string>& trustedHosts);

namespace subscription_urls {

// The key text of an input: the input itself when it starts with a link
// scheme, else the first link inside it, else the trimmed input.
std::string extractKey(std::string_view input);

// Whether an extracted key text is a subscription link.
bool isSubscriptionLink(std::string_view text);

// Equal for the same subscription written differently: host case, scheme,
// port, a final slash and (on the service's own hosts) the host itself do
// not count.
std::string identity(std::string_view link, const std::vector<std::string>& trustedHosts);

// The addresses to try for a subscription, in order: the link, then, for a
// link on one of the service's hosts, the same link on each other listed host.
std::vector<std::string> candidates(std::string_view link, const std::vector<std::string>& trustedHosts);

// The host of a link in lower case; empty when it has none or does not parse.
std::string lowerHost(std::string_view link);

// A link as the log may show it: scheme, host and port only, since paths and
// queries of subscriptions carry their tokens.
std::string redacted(std::string_view link);

}  // namespace subscription_urls

}  // namespace tovra
