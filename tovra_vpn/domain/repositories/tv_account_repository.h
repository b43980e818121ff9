#pragma once

#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/domain/entities/tv_key.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

// The account's keys, or the failure that stopped the request.
using TvKeysResult = std::pair<std::optional<std::vector<TvKey>>, FailurePtr>;

// The signed-in account: signed in while a non-empty token is stored.
class TvAccountRepository {
public:
    virtual ~TvAccountRepository() = default;

    virtual QCoro::Task<bool> hasSession() = 0;
    // A refused token signs the account out.
    virtual QCoro::Task<TvKeysResult> fetchKeys(std::string lang) = 0;
    virtual QCoro::Task<void> clearSession() = 0;
};

}  // namespace tovra
