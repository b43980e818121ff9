#pragma once

#include "fakes/call_gate.h"
#include "platform/connection_key_store.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::test {

// Keys in memory. updateKey passes `updates` (hold it to finish updates on
// command) and then replaces the key with the same id; updatePings stores
// pings by the key model's rule on the servers, or apart (pingsApart) as the
// application does.
class InMemoryKeyStore : public ConnectionKeyStore {
public:
    static constexpr std::int64_t kDeadPing = VlessStatic::kDeadPing;

    std::vector<VpnKey> keys() const override { return stored; }

    std::optional<VpnKey> defaultKey() const override {
        if (defaultKeyId) {
            if (auto key = find(*defaultKeyId)) return key;
        }
        if (stored.empty()) return std::nullopt;
        return stored.front();
    }

    QCoro::Task<void> updateKey(VpnKey key) override {
        updateCalls.push_back(key);
        co_await updates.pass();
        replace(std::move(key));
    }

    void updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag) override {
        pingCalls.emplace_back(keyId, delaysByTag);
        if (pingsApart) {
            if (find(keyId)) apart[keyId] = apart[keyId].withDelays(delaysByTag);
            return;
        }
        for (auto& key : stored) {
            if (key.id() != keyId) continue;
            std::vector<VlessStatic> servers = key.vlessStatics();
            for (auto& server : servers) {
                auto it = delaysByTag.find(server.tag());
                if (it == delaysByTag.end()) continue;
                server = server.withPing(VlessStatic::pingFromDelay(it->second));
            }
            key = key.withVlessStatics(std::move(servers));
        }
    }

    ServerPings pings(const std::string& keyId) const override {
        const auto found = apart.find(keyId);
        return found == apart.end() ? ServerPings() : found->second;
    }

    bool holdsPingsApart() const override { return pingsApart; }

    bool replacePings(const std::string& keyId, const ServerPings& before, ServerPings next) override {
        if (!pingsApart) return false;
        ++replaceCalls;
        if (onReplace) std::exchange(onReplace, nullptr)();
        if (!find(keyId)) return true;
        if (!pings(keyId).sameAs(before)) return false;
        apart[keyId] = std::move(next);
        return true;
    }

    // Adds the key, or replaces the one with the same id in place.
    void put(VpnKey key) {
        if (!replace(key)) stored.push_back(std::move(key));
    }

    void remove(const std::string& id) {
        stored.erase(std::remove_if(stored.begin(), stored.end(), [&](const VpnKey& k) { return k.id() == id; }),
                     stored.end());
    }

    std::optional<VpnKey> find(const std::string& id) const {
        for (const auto& key : stored) {
            if (key.id() == id) return key;
        }
        return std::nullopt;
    }

    std::vector<VpnKey> stored;
    std::optional<std::string> defaultKeyId;
    CallGate updates;
    std::vector<VpnKey> updateCalls;
    std::vector<std::pair<std::string, std::map<std::string, int>>> pingCalls;
    // Pings held apart from the keys, as the application holds them, when set.
    bool pingsApart = false;
    std::map<std::string, ServerPings> apart;
    std::size_t replaceCalls = 0;
    // Runs once, at the next replacePings, before it looks at the pings.
    std::function<void()> onReplace;

private:
    bool replace(const VpnKey& key) {
        for (auto& existing : stored) {
            if (existing.id() == key.id()) {
                existing = key;
                return true;
            }
        }
        return false;
    }
};

}  // namespace tovra::test
