#pragma once

#include "core/config/platform_config.h"
#include "presentation/providers/future_provider.h"

namespace tovra {

// Start-up awaits it before the first view shows the window's content.
inline const FutureProvider<PlatformConfig> platformConfigProvider("platformConfigProvider",
                                                                   [](Ref&) { return PlatformConfig::detect(); });

}  // namespace tovra
