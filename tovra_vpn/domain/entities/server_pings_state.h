#pragma once

#include "entities/server_pings.h"

#include <map>
#include <string>

namespace tovra {

// The pings measured for the keys' servers, by key id; each delay round
// replaces one key's. Held apart from the keys, so that a round publishes
// this and not the keys.
struct ServerPingsState {
    std::map<std::string, ServerPings> byKey;

    // The pings of the key, none when nothing was measured for it.
    ServerPings of(const std::string& keyId) const {
        const auto found = byKey.find(keyId);
        return found == byKey.end() ? ServerPings() : found->second;
    }

    friend bool operator==(const ServerPingsState&, const ServerPingsState&) = default;
};

}  // namespace tovra
