#pragma once

#include "entities/vless_static.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovra {

class VpnKey;

// The pings measured for one key's servers, by server tag, held apart from
// the key: a delay round of a key of many thousand servers then copies no
// server, only one number per tag. A value: copies share what they hold and
// a change gives a new value, so copies may be read on any thread.
class ServerPings {
public:
    ServerPings() = default;

    bool empty() const noexcept { return _measured == 0; }
    // Tags with a measured ping; counted as they are measured.
    std::size_t size() const noexcept { return _measured; }

    // The ping measured for the tag, if any.
    std::optional<std::int64_t> find(const std::string& tag) const;
    // The measured ping of the server, else the one it carries (read from
    // the store with its key).
    std::optional<std::int64_t> pingOf(const VlessStatic& server) const;

    // With one round of delays in milliseconds, by tag, each turned into a
    // ping with VlessStatic::pingFromDelay; other tags keep their ping.
    ServerPings withDelays(const std::map<std::string, int>& delaysByTag) const;
    // The tags whose ping differs from `before` (measured here, absent or
    // other there).
    std::vector<std::string> changedSince(const ServerPings& before) const;
    // Whether any tag's ping differs from `before`, as changedSince tells.
    bool changesSince(const ServerPings& before) const;

    // The server with its measured ping; itself when none is measured.
    VlessStatic appliedTo(const VlessStatic& server) const;
    // The key whose servers carry these pings: what the store keeps of them
    // (the pin keeps its own). The key itself, sharing its servers, when no
    // ping changes.
    VpnKey appliedTo(const VpnKey& key) const;
    // The same, by the tags of the key's servers in their order (shared with
    // them) where they are known: a key can hold many thousand servers.
    VpnKey appliedTo(const VpnKey& key, const std::shared_ptr<const std::vector<std::string>>& tags) const;

    friend bool operator==(const ServerPings& a, const ServerPings& b);
    // The very same value (a copy of it), not only equal pings: costs nothing.
    bool sameAs(const ServerPings& other) const noexcept {
        return _slots == other._slots && _pings == other._pings && _measured == other._measured;
    }

private:
    struct Slots;

public:
    // The pings of one list's servers by their index, its tags looked up once
    // per list and tag table: a delay round then reads one number per server
    // where it would hash every tag.
    class ByIndex {
    public:
        ByIndex() = default;
        // Made over a table of measured tags.
        bool valid() const noexcept { return _slotOf != nullptr; }
        // The measured ping of server i, if any.
        std::optional<std::int64_t> find(std::size_t server) const {
            if (!_slotOf || server >= _slotOf->size()) return std::nullopt;
            const std::uint32_t slot = (*_slotOf)[server];
            if (slot == kNoSlot || (*_pings)[slot] == kNone) return std::nullopt;
            return (*_pings)[slot];
        }
        // As pingOf gives it: measured, else the one `server` carries.
        std::optional<std::int64_t> pingOf(std::size_t i, const VlessStatic& server) const {
            const auto measured = find(i);
            return measured ? measured : server.ping();
        }
        // The servers whose tag is `tag`, by index, told by number where the
        // table holds the tag; none where it does not (then the servers' own
        // tags tell).
        std::optional<std::vector<std::size_t>> serversTagged(const std::string& tag) const;

    private:
        friend class ServerPings;
        std::shared_ptr<const std::vector<std::uint32_t>> _slotOf;
        std::shared_ptr<const std::vector<std::int64_t>> _pings;
        std::shared_ptr<const Slots> _table;
    };
    // By the tags of a list's servers, in its order (shared, so that the
    // lookup is kept while they live).
    ByIndex byIndex(const std::shared_ptr<const std::vector<std::string>>& tags) const;

private:
    static constexpr std::int64_t kNone = -1;
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    struct Slots {
        std::unordered_map<std::string, std::uint32_t> byTag;
        // The slots of the lists last read by index, the latest first.
        struct ForList {
            std::weak_ptr<const std::vector<std::string>> tags;
            std::shared_ptr<const std::vector<std::uint32_t>> slotOf;
        };
        mutable std::mutex lock;
        mutable ForList forLists[2];
        Slots() = default;
        Slots(const Slots& other) : byTag(other.byTag) {}
    };
    // Calls `onChange(tag)` for each tag changedSince lists, until it returns false.
    template <typename OnChange>
    void eachChangeSince(const ServerPings& before, OnChange onChange) const;
    // Tag to slot: shared by every round that brings no new tag.
    std::shared_ptr<const Slots> _slots;
    // Ping by slot, kNone where a tag has none (yet).
    std::shared_ptr<const std::vector<std::int64_t>> _pings;
    std::size_t _measured = 0;
};

}  // namespace tovra
