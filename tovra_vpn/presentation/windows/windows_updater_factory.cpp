/*
 * Builds a new updater on each call from the container's update settings and gives the caller
 * ownership.
 */
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

#include "tovra_vpn/presentation/providers/framework/provider_container.h"

namespace tovra {

std::unique_ptr<WindowsUpdater> makeWindowsUpdater(ProviderContainer& container) {
    return std::make_unique<WindowsUpdater>(container.read(updateSettingsProvider));
}

}  // namespace tovra
