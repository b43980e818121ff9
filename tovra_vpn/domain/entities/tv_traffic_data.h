#pragma once

#include "tovra_vpn/domain/entities/tv_traffic_type.h"

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The account's tariff and traffic counters.
struct TvTrafficData {
    std::optional<std::string> tariffTitle;
    std::vector<TvTrafficType> types;

    friend bool operator==(const TvTrafficData&, const TvTrafficData&) = default;
};

}  // namespace tovra
