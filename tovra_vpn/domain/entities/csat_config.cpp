/*
 * Gives each threshold as a pair from which AppConfig::pick chooses. The first values are the
 * longer ones: one day without errors, 7 days after showing, 30 days after a rating, 15 minutes of
 * session.
 */
#include "tovra_vpn/domain/entities/csat_config.h"

#include "tovra_vpn/core/config/app_config.h"

namespace tovra {

using namespace std::chrono_literals;

int CsatConfig::fallbackMinAppOpens() { return AppConfig::pick(3, 2); }
std::chrono::seconds CsatConfig::noErrorWindow() { return AppConfig::pick<std::chrono::seconds>(86400s, 60s); }
std::chrono::seconds CsatConfig::showCooldown() { return AppConfig::pick<std::chrono::seconds>(604800s, 60s); }
std::chrono::seconds CsatConfig::ratedCooldown() { return AppConfig::pick<std::chrono::seconds>(2592000s, 120s); }
std::chrono::seconds CsatConfig::minSessionDuration() { return AppConfig::pick<std::chrono::seconds>(900s, 20s); }

}  // namespace tovra
