#pragma once

#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

// A subscription's mask selection, or the failure that kept it.
using MaskSelectionResult = std::pair<std::optional<UserTrafficMask>, FailurePtr>;

// The masks the backend allows and each subscription's choice among them.
class TrafficMaskRepository {
public:
    virtual ~TrafficMaskRepository() = default;

    // Throws TrafficMaskUnavailable when nothing answers and nothing is cached.
    virtual QCoro::Task<std::vector<TrafficMask>> getMasks() = 0;
    // Never throw; failures come back as the second member.
    virtual QCoro::Task<MaskSelectionResult> getSelection(std::string subscriptionToken) = 0;
    // `key` nothing: automatic choice.
    virtual QCoro::Task<MaskSelectionResult> selectMask(std::optional<std::int64_t> key,
                                                        std::string subscriptionToken) = 0;
};

}  // namespace tovra
