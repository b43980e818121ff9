#pragma once

#include "async/shared_outcome.h"
#include "data/datasources/remote/api_client.h"
#include "domain/repositories/traffic_mask_repository.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovra {

// Keeps the mask list for the cache lifetime (AppConfig::trafficMaskCacheTtl);
// callers during one fetch share it, and a failed fetch falls back to the
// list it had. Nothing is stored. Lives in a shared_ptr.
class TrafficMaskRepositoryImpl final : public TrafficMaskRepository,
                                        public std::enable_shared_from_this<TrafficMaskRepositoryImpl> {
public:
    // Ages are measured on a monotonic clock, so setting the wall clock back
    // cannot keep a list fresh.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` empty: std::chrono::steady_clock.
    explicit TrafficMaskRepositoryImpl(std::shared_ptr<ApiClient> api, Clock clock = {});

    QCoro::Task<std::vector<TrafficMask>> getMasks() override;
    QCoro::Task<MaskSelectionResult> getSelection(std::string subscriptionToken) override;
    QCoro::Task<MaskSelectionResult> selectMask(std::optional<std::int64_t> key,
                                                std::string subscriptionToken) override;

private:
    using MaskList = std::vector<TrafficMask>;

    bool _isStale() const;
    QCoro::Task<MaskList> _fetch();
    QCoro::Task<void> _settle([[maybe_unused]] std::shared_ptr<TrafficMaskRepositoryImpl> self,
                              std::shared_ptr<detail::FutureOutcome<MaskList>> outcome);

    std::shared_ptr<ApiClient> _api;
    std::optional<MaskList> _cachedMasks;
    std::optional<std::chrono::steady_clock::time_point> _fetchedAt;
    std::shared_ptr<detail::FutureOutcome<MaskList>> _inFlight;
    Clock _clock;
};

}  // namespace tovra
