#pragma once

#include "entities/date_time.h"

#include <cstdint>
#include <optional>

namespace tovra {

// What decides when the client asks for a rating; read from the store.
struct CsatData {
    std::int64_t successfulSessions = 0;
    std::optional<DateTime> firstConnectionAt;
    std::int64_t appOpenCount = 0;
    std::optional<DateTime> lastVpnErrorAt;
    bool pendingAfterSession = false;
    std::optional<DateTime> lastShownAt;
    std::optional<DateTime> lastRatedAt;

    bool operator==(const CsatData&) const = default;
};

}  // namespace tovra
