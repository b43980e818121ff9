/*
 * Awaits the running applications and moves each one's name, label and icon into an InstalledApp.
 */
#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"

namespace tovra {

QCoro::Task<std::vector<InstalledApp>> InstalledAppsSourceWindows::list() const {
    // Copied into the coroutine's frame, so it stays valid across the wait even if this object
    // goes.
    const WindowsAppProbe probe = _probe;
    std::vector<InstalledApp> apps;
    for (WindowsRunningApp& app : co_await listRunningWindowsApps(probe))
        apps.push_back({std::move(app.exeName), std::move(app.label), std::move(app.icon)});
    co_return apps;
}

}  // namespace tovra
