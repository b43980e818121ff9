#pragma once

#include "tovra_vpn/bootstrap/startup_platform.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tovra {

class ProviderContainer;

// Everything between the start of the process and the first view: the
// configuration, the log, the state container, the platform, the window
// and tray, the firewall rules and the first holders. Failures of the log,
// the window or the tray end it with their error.
QCoro::Task<std::unique_ptr<ProviderContainer>> bootstrap(StartupPlatform& platform);

// Registers "virerovu" for the current user; logs a failure and returns.
QCoro::Task<void> registerUrlProtocol(const StartupPlatform& platform);

namespace detail {
QCoro::Task<void> _initWindows(StartupPlatform& platform);
QCoro::Task<void> _preloadKeys(ProviderContainer& container, const StartupPlatform& platform);
QCoro::Task<void> _preloadSettings(ProviderContainer& container);
}  // namespace detail

}  // namespace tovra
