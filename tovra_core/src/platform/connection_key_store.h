#pragma once

#include "entities/server_pings.h"
#include "entities/vpn_key.h"

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The engine's view of the stored keys; read afresh at every use.
class ConnectionKeyStore {
public:
    virtual ~ConnectionKeyStore() = default;

    virtual std::vector<VpnKey> keys() const = 0;
    virtual std::optional<VpnKey> defaultKey() const = 0;
    // Replaces (persists and publishes) the stored key with the same id.
    // Throws when the key could not be stored; nothing changed then.
    virtual QCoro::Task<void> updateKey(VpnKey key) = 0;
    // Records the delays Xray measured, by server tag, for the key's servers.
    virtual void updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag) = 0;
    // The pings recorded for the key's servers where they are held apart
    // from its servers; none where the servers carry them.
    virtual ServerPings pings(const std::string& keyId) const {
        (void)keyId;
        return {};
    }
    // Whether pings are held apart from the keys (pings() and replacePings):
    // then a delay round is made on the pool; else on the loop.
    virtual bool holdsPingsApart() const { return false; }
    // Records `next`, made from `before` (what pings() gave) off the loop,
    // where the key's pings are still `before`. False, recording nothing,
    // where they changed meanwhile or are not held apart: the round's delays
    // go to updatePings then.
    virtual bool replacePings(const std::string& keyId, const ServerPings& before, ServerPings next) {
        (void)keyId;
        (void)before;
        (void)next;
        return false;
    }
};

}  // namespace tovra
