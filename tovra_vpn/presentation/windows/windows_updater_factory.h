#pragma once

#include "tovra_vpn/platform/windows/updater/update_settings.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"

#include <memory>
#include <optional>

namespace tovra {

// Each update view makes its own updater here: with the build's settings,
// unless tests or the stand-in setup put others in place.
std::unique_ptr<WindowsUpdater> makeWindowsUpdater();
UpdateSettings windowsUpdaterSettings();
void setWindowsUpdaterSettings(std::optional<UpdateSettings> settings);

}  // namespace tovra
