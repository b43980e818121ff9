#pragma once

#include "tovra_vpn/platform/windows/updater/update_settings.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

class ProviderContainer;

// What every update view's updater is made with: the build's settings,
// unless the container was given others (tests, the stand-in setup).
inline const Provider<UpdateSettings> updateSettingsProvider("updateSettingsProvider",
                                                             [](Ref&) { return UpdateSettings::fromBuild(); });

// Each update view makes its own updater here.
std::unique_ptr<WindowsUpdater> makeWindowsUpdater(ProviderContainer& container);

}  // namespace tovra
