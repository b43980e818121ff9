/*
 * Decides whether to ask for a rating. The two cooldowns can only refuse; after them either of two
 * rules is enough, and both need a successful session and no recent error.
 */
#include "tovra_vpn/domain/entities/should_show_csat.h"

#include "tovra_vpn/domain/entities/csat_config.h"

#include <algorithm>
#include <chrono>

namespace tovra {

namespace {

// Time since `then`, never negative.
std::chrono::microseconds since(const DateTime& then, const DateTime& now) {
    // A time later than now, as after the clock was set back, counts as just happened.
    return std::chrono::microseconds(
        std::max<std::int64_t>(0, now.microsecondsSinceEpoch() - then.microsecondsSinceEpoch()));
}

// An absent time is never within a window, and an age equal to the window is already outside it.
bool within(const std::optional<DateTime>& then, const DateTime& now, std::chrono::seconds window) {
    return then && since(*then, now) < window;
}

}  // namespace

bool shouldShowCsat(const CsatData& data, DateTime now) {
    if (within(data.lastRatedAt, now, CsatConfig::ratedCooldown())) return false;
    if (within(data.lastShownAt, now, CsatConfig::showCooldown())) return false;

    const bool noRecentError = !within(data.lastVpnErrorAt, now, CsatConfig::noErrorWindow());
    const bool hasSession = data.successfulSessions >= 1;
    const bool mainRule = hasSession && data.pendingAfterSession && noRecentError;
    // firstConnectionAt is tested on its own because !within() is also true for an absent time.
    const bool fallbackRule = hasSession && noRecentError && data.firstConnectionAt &&
                              !within(data.firstConnectionAt, now, CsatConfig::noErrorWindow()) &&
                              data.appOpenCount >= CsatConfig::fallbackMinAppOpens();
    return mainRule || fallbackRule;
}

}  // namespace tovra
