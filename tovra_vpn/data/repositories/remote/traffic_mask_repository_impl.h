#pragma once

#include "async/app_clock.h"
#include "async/lifetime.h"
#include "async/shared_outcome.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/domain/repositories/traffic_mask_repository.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovra {

// Keeps the mask list for the cache lifetime (AppConfig::trafficMaskCacheTtl);
// callers during one fetch share it, and a failed fetch falls back to the
// list it had. Nothing is stored. A fetch that ends after the repository
// went still answers its callers but keeps nothing.
class TrafficMaskRepositoryImpl final : public TrafficMaskRepository {
public:
    // Ages are measured on the clock's monotonic time, so setting the wall
    // clock back cannot keep a list fresh. `clock` null: AppClock::system().
    explicit TrafficMaskRepositoryImpl(std::shared_ptr<ApiClient> api, std::shared_ptr<AppClock> clock = nullptr);

    QCoro::Task<std::vector<TrafficMask>> getMasks() override;
    QCoro::Task<MaskSelectionResult> getSelection(std::string subscriptionToken) override;
    QCoro::Task<MaskSelectionResult> selectMask(std::optional<std::int64_t> key,
                                                std::string subscriptionToken) override;

private:
    using MaskList = std::vector<TrafficMask>;

    bool _isStale() const;
    QCoro::Task<MaskList> _fetch();
    QCoro::Task<void> _settle(std::shared_ptr<detail::FutureOutcome<MaskList>> outcome);

    std::shared_ptr<ApiClient> _api;
    std::optional<MaskList> _cachedMasks;
    std::optional<std::chrono::milliseconds> _fetchedAt;
    std::shared_ptr<detail::FutureOutcome<MaskList>> _inFlight;
    std::shared_ptr<AppClock> _clock;
    Lifetime _lifetime;
};

}  // namespace tovra
