/*
 * Answers platform detection with the fixed Windows value, awaiting nothing.
 */
#include "tovra_vpn/core/config/platform_config.h"

namespace tovra {

QCoro::Task<PlatformConfig> PlatformConfig::detect() { co_return PlatformConfig(PlatformType::windows); }

}  // namespace tovra
