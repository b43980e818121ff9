#pragma once

#include "entities/server_pings.h"
#include "entities/vpn_key.h"

#include <memory>
#include <string>
#include <vector>

namespace tovra::server_facts {

// Each server's tag and whether Xray takes it, in the list's order. A key
// can hold many thousand servers, and the engine asks at every connect and
// delay round: they are made once per list, on the pool where the list is
// made, and kept for the few lists in use.
struct Facts {
    std::vector<std::string> tags;
    std::vector<char> usable;
};
using FactsPtr = std::shared_ptr<const Facts>;

// The facts' tags, shared with them (ServerPings::byIndex keys its lookup
// by them).
inline std::shared_ptr<const std::vector<std::string>> tagsOf(const FactsPtr& facts) {
    return facts ? std::shared_ptr<const std::vector<std::string>>(facts, &facts->tags) : nullptr;
}

// Made now, kept nowhere; on any thread.
Facts make(const VlessStaticList& servers);
// Those kept for `servers` (the list itself, not an equal one), else none.
FactsPtr known(const VlessStaticList& servers);
// Those kept for `servers`, made and kept now when none are. Any thread.
FactsPtr of(const VlessStaticList& servers);
// Keeps `facts` as those of `servers`, in place of the least recently used
// list's. Only facts made for `servers` or for a list that differs from it
// in nothing but its servers' pings: lists that share facts are taken for
// the same servers.
void keep(const VlessStaticList& servers, FactsPtr facts);

// The key with the measured pings on its servers (ServerPings::appliedTo),
// by the tags known for its list; the new list, which differs only in its
// pings, keeps the same facts.
VpnKey withPings(const VpnKey& key, const ServerPings& pings);

// How many lists are kept: the running key's, the next connect's and a
// refreshed copy of either.
inline constexpr std::size_t kKeptLists = 4;

}  // namespace tovra::server_facts
