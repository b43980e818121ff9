/*
 * Keeps measured pings by server tag in two shared parts: a table from tag to slot, and a vector
 * with one number per slot. Copies share both; withDelays builds a new vector, and a new table
 * only for new tags, so older values stay as they were. Comparisons walk the slots, and byIndex
 * resolves a whole tag list to slots so that later reads need no tag lookup. appliedTo writes the
 * measured pings into servers or a key.
 */
#include "entities/server_pings.h"

#include "entities/vpn_key.h"

#include <cstddef>
#include <utility>

namespace tovra {

// Nothing is returned both for an unknown tag and for a slot that still holds kNone.
std::optional<std::int64_t> ServerPings::find(const std::string& tag) const {
    if (!_slots) return std::nullopt;
    const auto slot = _slots->byTag.find(tag);
    if (slot == _slots->byTag.end()) return std::nullopt;
    const std::int64_t ping = (*_pings)[slot->second];
    if (ping == kNone) return std::nullopt;
    return ping;
}

std::optional<std::int64_t> ServerPings::pingOf(const VlessStatic& server) const {
    if (_slots)
        if (auto measured = find(server.tag())) return measured;
    // Without a measurement the ping the server itself carries is used.
    return server.ping();
}

ServerPings ServerPings::withDelays(const std::map<std::string, int>& delaysByTag) const {
    ServerPings next = *this;
    if (delaysByTag.empty()) return next;
    // One number per tag is copied; the tag table only when a tag is new.
    std::vector<std::int64_t> pings = _pings ? *_pings : std::vector<std::int64_t>{};
    // Stays null until a tag is new. The old table is then copied, never extended, because other
    // values and ByIndex readers may share it.
    std::shared_ptr<Slots> grown;
    for (const auto& [tag, delay] : delaysByTag) {
        const auto* table = grown ? &grown->byTag : _slots ? &_slots->byTag : nullptr;
        // With no table this iterator is only a placeholder, so `table` has to be tested before it
        // is compared.
        const auto found = table ? table->find(tag) : decltype(table->end()){};
        std::uint32_t slot = 0;
        if (table && found != table->end()) {
            slot = found->second;
        } else {
            if (!grown) grown = _slots ? std::make_shared<Slots>(*_slots) : std::make_shared<Slots>();
            // The next free slot is the vector's size: with three pings stored, a new tag gets
            // slot 3, and the push below keeps the two in step.
            slot = std::uint32_t(pings.size());
            grown->byTag.emplace(tag, slot);
            pings.push_back(kNone);
        }
        // A new slot holds kNone as well, so a tag's first delay counts and one that replaces a
        // number does not.
        if (pings[slot] == kNone) ++next._measured;
        pings[slot] = VlessStatic::pingFromDelay(delay);
    }
    if (grown) next._slots = std::move(grown);
    next._pings = std::make_shared<const std::vector<std::int64_t>>(std::move(pings));
    return next;
}

template <typename OnChange>
void ServerPings::eachChangeSince(const ServerPings& before, OnChange onChange) const {
    // Goes through this value's tags only: a tag that just `before` has measured is not reported.
    // `onChange` returns false to stop the walk.
    if (!_slots) return;
    const bool sameSlots = before._slots == _slots;
    for (const auto& [tag, slot] : _slots->byTag) {
        const std::int64_t now = (*_pings)[slot];
        if (now == kNone) continue;
        std::optional<std::int64_t> then;
        // With a shared table the slot numbers mean the same in both, so the old ping is read
        // directly instead of by tag.
        if (sameSlots) {
            if (slot < before._pings->size() && (*before._pings)[slot] != kNone) then = (*before._pings)[slot];
        } else {
            then = before.find(tag);
        }
        // An empty `then` differs from any number, so a first measurement counts as a change.
        if (then != now && !onChange(tag)) return;
    }
}

std::vector<std::string> ServerPings::changedSince(const ServerPings& before) const {
    std::vector<std::string> changed;
    eachChangeSince(before, [&](const std::string& tag) {
        changed.push_back(tag);
        return true;
    });
    return changed;
}

bool ServerPings::changesSince(const ServerPings& before) const {
    bool any = false;
    // Stops at the first: a round of a large key's first delays changes every tag.
    eachChangeSince(before, [&](const std::string&) {
        any = true;
        return false;
    });
    return any;
}

ServerPings::ByIndex ServerPings::byIndex(const std::shared_ptr<const std::vector<std::string>>& tags) const {
    ByIndex reader;
    if (!_slots || !tags) return reader;
    reader._pings = _pings;
    reader._table = _slots;
    const Slots& table = *_slots;
    {
        const std::lock_guard held(table.lock);
        // A list is recognised by identity, not by content. One that no longer exists locks to
        // null and cannot match, as `tags` is not null here.
        for (auto& kept : table.forLists)
            if (kept.slotOf && kept.tags.lock() == tags) {
                reader._slotOf = kept.slotOf;
                return reader;
            }
    }
    // Looked up outside the lock: the table itself never changes.
    auto slotOf = std::make_shared<std::vector<std::uint32_t>>(tags->size(), kNoSlot);
    for (std::size_t i = 0; i < tags->size(); ++i) {
        const auto found = table.byTag.find((*tags)[i]);
        if (found != table.byTag.end()) (*slotOf)[i] = found->second;
    }
    // Has to come before the move into the cache below, which empties `slotOf`.
    reader._slotOf = slotOf;
    const std::lock_guard held(table.lock);
    // The newest list goes to the front and the former front moves to second place, replacing what
    // was there.
    table.forLists[1] = std::move(table.forLists[0]);
    table.forLists[0] = {tags, std::move(slotOf)};
    return reader;
}

// Nothing means the tag is not in the table or the reader is empty; an empty list means that no
// server has the tag. With slots 0, 2, 0 and a tag in slot 0, the answer is 0 and 2.
std::optional<std::vector<std::size_t>> ServerPings::ByIndex::serversTagged(const std::string& tag) const {
    if (!_slotOf || !_table) return std::nullopt;
    const auto found = _table->byTag.find(tag);
    if (found == _table->byTag.end()) return std::nullopt;
    // A tag has one slot, and each server the slot of its own tag.
    std::vector<std::size_t> servers;
    for (std::size_t i = 0; i < _slotOf->size(); ++i)
        if ((*_slotOf)[i] == found->second) servers.push_back(i);
    return servers;
}

VlessStatic ServerPings::appliedTo(const VlessStatic& server) const {
    const auto measured = _slots ? find(server.tag()) : std::nullopt;
    if (!measured || measured == server.ping()) return server;
    return server.withPing(measured);
}

VpnKey ServerPings::appliedTo(const VpnKey& key) const { return appliedTo(key, nullptr); }

VpnKey ServerPings::appliedTo(const VpnKey& key, const std::shared_ptr<const std::vector<std::string>>& tags) const {
    if (empty()) return key;
    const VlessStaticList& servers = key.vlessStatics();
    // Only the length is checked, so the caller has to pass the tags in the order of the key's
    // servers. Otherwise each server is looked up by its own tag.
    const bool byTags = tags && tags->size() == servers.size();
    const ByIndex measuredAt = byTags ? byIndex(tags) : ByIndex();
    std::vector<VlessStatic> updated;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto measured = byTags ? measuredAt.find(i) : find(servers[i].tag());
        if (!measured || measured == servers[i].ping()) continue;
        // Copied once, at the first server whose ping changes.
        if (updated.empty()) updated.assign(servers.begin(), servers.end());
        // `updated` has the same order as `servers`, so the index fits both; if it stays empty,
        // the key is returned as it was.
        updated[i] = servers[i].withPing(measured);
    }
    // The pin is a copy of its own and keeps the ping it was pinned with.
    return updated.empty() ? key : key.withVlessStatics(std::move(updated));
}

bool operator==(const ServerPings& a, const ServerPings& b) {
    if (a._pings == b._pings && a._slots == b._slots) return true;
    // Both directions are needed: if a has x at 5 and b has x at 5 and y at 7, a shows no change
    // since b, but b shows y since a.
    return !a.changesSince(b) && !b.changesSince(a);
}

}  // namespace tovra
