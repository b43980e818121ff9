/*
 * Puts two maps in place of the system's running programs and icons, and builds the container,
 * router and navigator that a screen test works with. probe() turns the maps into callbacks,
 * restartWithTable() hands those to a new container, and open() builds a navigator over that
 * container. A test therefore fills `programs` and `iconSides` first, then restarts, then opens a
 * location.
 */
#include "split_ui_fixture.h"

#include "support/run_task.h"
#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_probe_provider.h"
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"
#include "tovra_vpn/routes/routes.h"

#include <QApplication>

namespace tovra::test {

void SplitUiTest::SetUp() {
    ScreensTest::SetUp();
    restartWithTable();
}

void SplitUiTest::TearDown() {
    // The navigator was built over the router and the container, so it goes before the base class
    // tears down.
    navigator.reset();
    ScreensTest::TearDown();
}

WindowsAppProbe SplitUiTest::probe() const {
    WindowsAppProbe probe;
    // The callbacks hold copies, so a later change to the maps shows up with the next
    // restartWithTable().
    const auto table = programs;
    const auto sides = iconSides;
    probe.visibleAppPids = [table] {
        std::vector<std::uint32_t> pids;
        for (const auto& entry : table) pids.push_back(entry.first);
        return pids;
    };
    probe.processImagePath = [table](std::uint32_t pid) -> std::optional<std::string> {
        const auto found = table.find(pid);
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
    probe.exeIcon = [sides](const std::string& path) -> std::optional<win32::IconBitmap> {
        // The first part, in the map's order, found in the path wins; a side of 2 gives 2 * 2 * 4
        // = 16 bytes.
        for (const auto& [part, side] : sides)
            if (path.find(part) != std::string::npos)
                return win32::IconBitmap{side, side, std::vector<std::uint8_t>(static_cast<size_t>(side * side * 4), 200)};
        return std::nullopt;
    };
    return probe;
}

void SplitUiTest::restartWithTable(std::vector<ProviderOverride> overrides) {
    navigator.reset();
    // One probe serves both overrides, so the apps source and the probe provider agree.
    const WindowsAppProbe table = probe();
    overrides.push_back(installedAppsSourceProvider.overrideWith([table](Ref&) -> std::shared_ptr<const InstalledAppsSource> {
        return std::make_shared<const InstalledAppsSourceWindows>(table);
    }));
    overrides.push_back(windowsAppProbeProvider.overrideWithValue(table));
    restart(std::move(overrides));
}

Navigator& SplitUiTest::open(const QString& location) {
    // The old navigator refers to the router replaced on the next line, so it goes first.
    navigator.reset();
    router = std::make_unique<AppRouter>(hooks, appRoutes());
    navigator = std::make_unique<Navigator>(*router, *container, clock, platform.services());
    navigator->resize(393, 752);
    navigator->show();
    navigator->go(location);
    QApplication::processEvents();
    return *navigator;
}

void SplitUiTest::waitLoaded() { runTask(holder().loaded()); }

}  // namespace tovra::test
