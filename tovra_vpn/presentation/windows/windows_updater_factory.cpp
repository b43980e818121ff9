#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

namespace tovra {

namespace {
std::optional<UpdateSettings>& override() {
    static std::optional<UpdateSettings> settings;
    return settings;
}
}  // namespace

UpdateSettings windowsUpdaterSettings() { return override() ? *override() : UpdateSettings::fromBuild(); }

std::unique_ptr<WindowsUpdater> makeWindowsUpdater() { return std::make_unique<WindowsUpdater>(windowsUpdaterSettings()); }

void setWindowsUpdaterSettings(std::optional<UpdateSettings> settings) { override() = std::move(settings); }

}  // namespace tovra
