#pragma once

#include "entities/vless_static.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

    bool empty() const noexcept { return size() == 0; }
    // Tags with a measured ping.
    std::size_t size() const noexcept;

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

    friend bool operator==(const ServerPings& a, const ServerPings& b);

private:
    static constexpr std::int64_t kNone = -1;
    // Calls `onChange(tag)` for each tag changedSince lists, until it returns false.
    template <typename OnChange>
    void eachChangeSince(const ServerPings& before, OnChange onChange) const;
    // Tag to slot: shared by every round that brings no new tag.
    std::shared_ptr<const std::unordered_map<std::string, std::uint32_t>> _slots;
    // Ping by slot, kNone where a tag has none (yet).
    std::shared_ptr<const std::vector<std::int64_t>> _pings;
};

}  // namespace tovra
