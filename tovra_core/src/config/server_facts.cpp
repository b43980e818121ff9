#include "config/server_facts.h"

#include "config/xray_acceptance.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace tovra::server_facts {

namespace {

struct Kept {
    // The list the facts are of; not kept alive by them.
    std::weak_ptr<const std::vector<VlessStatic>> list;
    FactsPtr facts;
};

// The most recently used first. Lists are made on the pool and read on the
// loop, hence the lock.
struct Cache {
    std::mutex lock;
    std::array<Kept, kKeptLists> kept;
};

Cache& cache() {
    static Cache* made = new Cache;
    return *made;
}

// With the lock held: moves the list's entry to the front, the least recent
// one's when the list has none, and returns the facts it held before.
FactsPtr putFirst(Cache& c, const std::shared_ptr<const std::vector<VlessStatic>>& list, FactsPtr facts) {
    auto slot = std::find_if(c.kept.begin(), c.kept.end(), [&](const Kept& k) { return k.list.lock() == list; });
    if (slot == c.kept.end()) slot = c.kept.end() - 1;
    FactsPtr before = std::move(slot->facts);
    std::rotate(c.kept.begin(), slot, slot + 1);
    c.kept.front() = Kept{list, std::move(facts)};
    return before;
}

// With the lock held: the facts kept for `list`, else none.
FactsPtr keptFor(const Cache& c, const std::shared_ptr<const std::vector<VlessStatic>>& list) {
    for (const Kept& k : c.kept)
        if (k.facts && k.list.lock() == list) return k.facts;
    return nullptr;
}

}  // namespace

Facts make(const VlessStaticList& servers) {
    Facts facts;
    facts.tags.reserve(servers.size());
    facts.usable.reserve(servers.size());
    for (const auto& server : servers) {
        facts.tags.push_back(server.uncachedTag());
        facts.usable.push_back(xray_acceptance::usable(server) ? 1 : 0);
    }
    return facts;
}

FactsPtr known(const VlessStaticList& servers) {
    if (servers.empty()) return std::make_shared<const Facts>();
    const auto list = servers.shared();
    Cache& c = cache();
    const std::lock_guard held(c.lock);
    return keptFor(c, list);
}

FactsPtr of(const VlessStaticList& servers) {
    if (servers.empty()) return std::make_shared<const Facts>();
    const auto list = servers.shared();
    Cache& c = cache();
    {
        const std::lock_guard held(c.lock);
        if (FactsPtr found = keptFor(c, list)) {
            // Used again: the least recent list is let go first.
            putFirst(c, list, found);
            return found;
        }
    }
    // Made outside the lock; a list made twice at once keeps the last.
    FactsPtr made = std::make_shared<const Facts>(make(servers));
    keep(servers, made);
    return made;
}

void keep(const VlessStaticList& servers, FactsPtr facts) {
    if (servers.empty() || !facts) return;
    FactsPtr released;
    {
        Cache& c = cache();
        const std::lock_guard held(c.lock);
        released = putFirst(c, servers.shared(), std::move(facts));
    }
    // `released` is freed here, outside the lock.
}

VpnKey withPings(const VpnKey& key, const ServerPings& pings) {
    const FactsPtr facts = known(key.vlessStatics());
    if (!facts || facts->tags.size() != key.vlessStatics().size()) return pings.appliedTo(key);
    VpnKey carried = pings.appliedTo(key, std::shared_ptr<const std::vector<std::string>>(facts, &facts->tags));
    if (carried.vlessStatics().shared() != key.vlessStatics().shared()) keep(carried.vlessStatics(), facts);
    return carried;
}

}  // namespace tovra::server_facts
