#pragma once

#include "tovra_vpn/domain/entities/csat_data.h"
#include "entities/date_time.h"

namespace tovra {

// Whether the rating prompt may be shown at `now`. A stored time later than
// `now` counts as this very moment: it holds the cooldowns and counts as a
// recent error, and CsatRepository::load moves such times back to the
// present, so a clock set back neither opens the prompt early nor shuts it
// out until the clock catches up.
bool shouldShowCsat(const CsatData& data, DateTime now);

}  // namespace tovra
