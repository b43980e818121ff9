#pragma once

#include "tovra_vpn/domain/entities/server_pings_state.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <map>
#include <string>

namespace tovra {

// The delays Xray measured for the keys' servers, as pings by server tag.
// Memory only. A round that changes no ping publishes nothing; listeners
// find what changed with ServerPings::changedSince.
class ServerPingsNotifier final : public StateNotifier<ServerPingsState> {
public:
    ServerPingsNotifier() : StateNotifier<ServerPingsState>(ServerPingsState{}) {}

    // One round of delays in milliseconds for the key's servers, by tag.
    void record(const std::string& keyId, const std::map<std::string, int>& delaysByTag);
    // Records `next` (a round made from `before` elsewhere) where the key's
    // pings are still `before`; false, changing nothing, where they are not.
    bool replace(const std::string& keyId, const ServerPings& before, ServerPings next);
    // Drops what was measured for a key that is gone.
    void forget(const std::string& keyId);
};

}  // namespace tovra
