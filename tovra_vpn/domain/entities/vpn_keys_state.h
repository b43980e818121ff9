#pragma once

#include "tovra_vpn/core/errors/failure.h"
#include "entities/vpn_key.h"

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The keys the views watch: the list in stored order, whether the first
// load or an add runs, the last failure of a load or add, the default key.
struct VpnKeysState {
    std::vector<VpnKey> keys;
    bool isLoading = false;
    FailurePtr failure;
    std::optional<std::string> defaultKeyId;

    // What a copy replaces; a field left out keeps its value, except the
    // failure, which every copy replaces (so a copy without one clears it).
    struct Changes {
        std::optional<std::vector<VpnKey>> keys = std::nullopt;
        std::optional<bool> isLoading = std::nullopt;
        FailurePtr failure = nullptr;
        std::optional<std::string> defaultKeyId = std::nullopt;
    };
    VpnKeysState copyWith(Changes changes) const {
        VpnKeysState next;
        next.keys = changes.keys ? std::move(*changes.keys) : keys;
        next.isLoading = changes.isLoading.value_or(isLoading);
        next.failure = std::move(changes.failure);
        next.defaultKeyId = changes.defaultKeyId ? std::move(changes.defaultKeyId) : defaultKeyId;
        return next;
    }

    // The key named by defaultKeyId, else the first key; nothing without keys.
    std::optional<VpnKey> defaultKey() const {
        if (keys.empty()) return std::nullopt;
        if (defaultKeyId)
            for (const auto& key : keys)
                if (key.id() == *defaultKeyId) return key;
        return keys.front();
    }
    bool isNotEmpty() const { return !keys.empty(); }
    // The first key with that id, in the state itself (null when none), or
    // as a copy.
    const VpnKey* findKey(const std::string& id) const {
        for (const auto& key : keys)
            if (key.id() == id) return &key;
        return nullptr;
    }
    std::optional<VpnKey> keyById(const std::string& id) const {
        const VpnKey* found = findKey(id);
        return found ? std::optional<VpnKey>(*found) : std::nullopt;
    }

    friend bool operator==(const VpnKeysState&, const VpnKeysState&) = default;
};

}  // namespace tovra
