/*
 * Gives readers of the provider the Windows source of installed apps behind its platform-neutral
 * interface.
 */
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"

#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"

namespace tovra {

const Provider<std::shared_ptr<const InstalledAppsSource>> installedAppsSourceProvider(
    "installedAppsSourceProvider", [](Ref&) -> std::shared_ptr<const InstalledAppsSource> {
        // A static, so a factory run again returns the same object.
        static const auto source = std::make_shared<const InstalledAppsSourceWindows>();
        return source;
    });

}  // namespace tovra
