#pragma once

#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/domain/entities/account_keys_replacement.h"
#include "tovra_vpn/domain/entities/tv_key.h"
#include "entities/vpn_key.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

using KeyResult = std::pair<std::optional<VpnKey>, FailurePtr>;
using AccountKeysResult = std::pair<std::optional<AccountKeysReplacement>, FailurePtr>;

// The stored list of the user's keys, in its order.
class VpnKeysRepository {
public:
    virtual ~VpnKeysRepository() = default;

    // A new list on every call.
    virtual QCoro::Task<std::vector<VpnKey>> getKeys() = 0;
    // Builds a key from a pasted or scanned input and appends it; never throws.
    virtual QCoro::Task<KeyResult> addKey(std::string input, std::optional<std::string> accountKeyType = std::nullopt,
                                          std::optional<std::string> title = std::nullopt) = 0;
    virtual QCoro::Task<bool> isDuplicate(std::string input) = 0;
    // Replaces the stored key with the same id; nothing when there is none.
    virtual QCoro::Task<void> updateKey(VpnKey key) = 0;
    virtual QCoro::Task<void> deleteKey(std::string id) = 0;
    // Downloads a subscription key's servers again and stores the result.
    virtual QCoro::Task<KeyResult> refreshKey(VpnKey key) = 0;
    // Replaces every stored key of the old key's account by the account's keys.
    virtual QCoro::Task<AccountKeysResult> replaceAccountKeys(VpnKey oldKey, std::vector<TvKey> accountKeys) = 0;
};

}  // namespace tovra
