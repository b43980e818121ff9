#pragma once

#include "tovra_vpn/core/config/platform_config.h"
#include "tovra_vpn/presentation/providers/framework/future_provider.h"

namespace tovra {

// Start-up awaits it before the first view shows the window's content.
inline const FutureProvider<PlatformConfig> platformConfigProvider("platformConfigProvider",
                                                                   [](Ref&) { return PlatformConfig::detect(); });

}  // namespace tovra
