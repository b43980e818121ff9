#pragma once

#include "tovra_vpn/domain/entities/csat_data.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace tovra {

// The rating statistics in the key-value store. Errors of the store reach
// the caller.
class CsatRepository {
public:
    virtual ~CsatRepository() = default;

    virtual QCoro::Task<CsatData> load() = 0;
    virtual QCoro::Task<void> incrementAppOpen() = 0;
    virtual QCoro::Task<void> markShown() = 0;
    virtual QCoro::Task<void> markRated() = 0;
    virtual QCoro::Task<void> recordVpnError() = 0;
    // Counts the connection when it lasted at least CsatConfig::minSessionDuration.
    virtual QCoro::Task<void> recordSuccessfulSession(std::chrono::milliseconds duration) = 0;
};

}  // namespace tovra
