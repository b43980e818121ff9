#pragma once

#include "tovra_vpn/core/errors/unknown_failure.h"
#include "tovra_vpn/domain/repositories/tv_account_repository.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"
#include "fakes/call_gate.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tovra::test {

// Keys in memory whose refreshes and account swaps answer as the test
// scripts them. A refresh passes `refreshGate` first (hold it to keep the
// download running); a key it gives back is stored, as the real one does.
// An update passes `updateGate` first.
class ScriptedKeysRepository final : public VpnKeysRepository {
public:
    std::vector<VpnKey> stored;
    std::function<KeyResult(const VpnKey&)> refresh = [](const VpnKey& key) { return KeyResult{key, nullptr}; };
    // Removed and added keys of an account swap; nothing changes by default.
    std::function<AccountKeysReplacement(const VpnKey&)> replace = [](const VpnKey&) { return AccountKeysReplacement{}; };
    CallGate refreshGate;
    // Passed by every update (hold it to keep the write running).
    CallGate updateGate;
    std::vector<VpnKey> refreshCalls;

    QCoro::Task<std::vector<VpnKey>> getKeys() override {
        // A copy by name: g++ 12 moves a member named in co_return.
        std::vector<VpnKey> keys = stored;
        co_return keys;
    }
    QCoro::Task<KeyResult> addKey(std::string, std::optional<std::string>, std::optional<std::string>) override {
        co_return KeyResult{std::nullopt, UnknownFailure::instance()};
    }
    QCoro::Task<bool> isDuplicate(std::string) override { co_return false; }
    QCoro::Task<void> updateKey(VpnKey key) override {
        co_await updateGate.pass();
        put(key);
    }
    QCoro::Task<void> deleteKey(std::string id) override {
        std::erase_if(stored, [&](const VpnKey& k) { return k.id() == id; });
        co_return;
    }
    QCoro::Task<KeyResult> refreshKey(VpnKey key) override {
        refreshCalls.push_back(key);
        co_await refreshGate.pass();
        KeyResult result = refresh(key);
        if (result.first) put(*result.first);
        co_return result;
    }
    QCoro::Task<AccountKeysResult> replaceAccountKeys(VpnKey oldKey, std::vector<TvKey>) override {
        AccountKeysReplacement replacement = replace(oldKey);
        for (const auto& removed : replacement.removed)
            std::erase_if(stored, [&](const VpnKey& k) { return k.id() == removed.id(); });
        for (const auto& added : replacement.added) stored.push_back(added);
        co_return AccountKeysResult{replacement, nullptr};
    }

private:
    void put(const VpnKey& key) {
        for (auto& k : stored)
            if (k.id() == key.id()) {
                k = key;
                return;
            }
    }
};

// A signed-in account (or none) whose keys the test sets.
class ScriptedTvAccount final : public TvAccountRepository {
public:
    bool session = false;
    std::vector<TvKey> keys;

    QCoro::Task<bool> hasSession() override { co_return session; }
    QCoro::Task<TvKeysResult> fetchKeys(std::string) override { co_return TvKeysResult{keys, nullptr}; }
    QCoro::Task<void> clearSession() override {
        session = false;
        co_return;
    }
};

}  // namespace tovra::test
