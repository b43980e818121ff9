/*
 * Interface that lets callers await the applications for split tunnelling without knowing how they
 * are found.
 */
#pragma once

#include "tovra_vpn/platform/windows/discovery/installed_app.h"

#include <QCoro/QCoroTask>

#include <vector>

namespace tovra {

class InstalledAppsSource {
public:
    virtual ~InstalledAppsSource() = default;
    virtual QCoro::Task<std::vector<InstalledApp>> list() const = 0;
};

}  // namespace tovra
