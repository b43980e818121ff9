#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/repositories/csat_repository.h"

#include <functional>
#include <memory>

namespace tovra {

class CsatRepositoryImpl final : public CsatRepository {
public:
    using Clock = std::function<DateTime()>;

    static constexpr const char* kSuccessfulSessionsKey = "csat-successful-sessions";
    static constexpr const char* kFirstConnectionAtKey = "csat-first-connection-at";
    static constexpr const char* kAppOpenCountKey = "csat-app-open-count";
    static constexpr const char* kLastVpnErrorAtKey = "csat-last-vpn-error-at";
    static constexpr const char* kPendingAfterSessionKey = "csat-pending-after-session";
    static constexpr const char* kLastShownAtKey = "csat-last-shown-at";
    static constexpr const char* kLastRatedAtKey = "csat-last-rated-at";

    // `clock` gives the current local time (DateTime::now when empty).
    explicit CsatRepositoryImpl(std::shared_ptr<StorageDataSource> storage, Clock clock = {});

    // A stored time later than now (the clock was set back since) is moved
    // to now, in the store too. Throws on a stored integer key of another
    // type or a time beyond the representable range.
    QCoro::Task<CsatData> load() override;
    QCoro::Task<void> incrementAppOpen() override;
    QCoro::Task<void> markShown() override;
    QCoro::Task<void> markRated() override;
    QCoro::Task<void> recordVpnError() override;
    QCoro::Task<void> recordSuccessfulSession(std::chrono::milliseconds duration) override;

private:
    QCoro::Task<std::optional<DateTime>> readTime(const char* key, DateTime now);
    QCoro::Task<void> storeNow(const char* key);

    std::shared_ptr<StorageDataSource> _storage;
    Clock _clock;
};

}  // namespace tovra
