#pragma once

#include "screens_fixture.h"

#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <map>
#include <string>

namespace tovra::test {

// The screen fixture with the platform's stand-ins (file picker included)
// and a table of running programs in place of the system's windows.
class SplitUiTest : public ScreensTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new container over the same store (and the program table).
    void restartWithTable(std::vector<ProviderOverride> overrides = {});
    Navigator& open(const QString& location);
    SplitTunnelingNotifier& holder() { return container->notifier(splitTunnelingProvider); }
    SplitTunnelingState state() { return container->read(splitTunnelingProvider); }
    // Waits until the holder has read the store.
    void waitLoaded();
    // The probe over `programs` (pid -> image path) and `icons` (path part ->
    // side of a square icon; none: no icon).
    WindowsAppProbe probe() const;

    std::map<std::uint32_t, std::string> programs;
    std::map<std::string, int> iconSides;
    StandinPlatform platform;
};

}  // namespace tovra::test
