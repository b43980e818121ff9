#pragma once

#include "tovra_vpn/platform/windows/discovery/installed_apps_source.h"
#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"

namespace tovra {

// The running windowed applications, as split tunnelling names them.
class InstalledAppsSourceWindows final : public InstalledAppsSource {
public:
    explicit InstalledAppsSourceWindows(WindowsAppProbe probe = {}) : _probe(std::move(probe)) {}
    QCoro::Task<std::vector<InstalledApp>> list() const override;

private:
    WindowsAppProbe _probe;
};

}  // namespace tovra
