/*
 * Declares the provider through which callers reach the installed-apps source without its Windows
 * type.
 */
#pragma once

#include "tovra_vpn/platform/windows/discovery/installed_apps_source.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

extern const Provider<std::shared_ptr<const InstalledAppsSource>> installedAppsSourceProvider;

}  // namespace tovra
