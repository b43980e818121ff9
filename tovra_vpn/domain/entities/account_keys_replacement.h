#pragma once

#include "entities/vpn_key.h"

#include <vector>

namespace tovra {

// What an account swap changed: the stored keys taken out and the new keys
// put in (in the account's order). Both empty: the old key was no longer
// stored and nothing changed.
struct AccountKeysReplacement {
    std::vector<VpnKey> removed;
    std::vector<VpnKey> added;

    friend bool operator==(const AccountKeysReplacement&, const AccountKeysReplacement&) = default;
};

}  // namespace tovra
