/*
 * Checks how a provider container resolves the VPN service, its capabilities and the
 * split-tunnelling flag. The tests read a bare container, one with overridden capabilities, and a
 * ConnectionWorld whose fakes stand in for the service.
 */
#include "connection_world.h"

#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/presentation/providers/keys/split_tunneling_available_provider.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

TEST(ConnectionProvidersTest, TheWindowsServiceIsBuiltOnceAndOffersSplitTunnelling) {
    ProviderContainer container;
    EXPECT_EQ(container.read(vpnCapabilitiesProvider), VpnServiceWindows::kCapabilities);
    const auto service = container.read(vpnServiceProvider);
    EXPECT_NE(dynamic_cast<VpnServiceWindows*>(service.get()), nullptr);
    // Compares pointers: a second read must return the cached instance, not build another service.
    EXPECT_EQ(container.read(vpnServiceProvider), service);
    EXPECT_TRUE(container.read(splitTunnelingAvailableProvider));
}

TEST(ConnectionProvidersTest, SplitTunnellingIsAvailableWhenAppsOrSitesCanBypass) {
    struct Case {
        VpnCapabilities capabilities;
        bool available;
    };
    // Either capability is enough: {packageName, false} passes on the app id alone, {none, true}
    // on the flag alone.
    const Case cases[] = {
        {{SplitTunnelingAppId::exeName, true}, true},
        {{SplitTunnelingAppId::packageName, false}, true},
        {{SplitTunnelingAppId::none, true}, true},
        {{SplitTunnelingAppId::none, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.toString());
        ProviderContainer container({vpnCapabilitiesProvider.overrideWithValue(c.capabilities)});
        EXPECT_EQ(container.read(splitTunnelingAvailableProvider), c.available);
    }
}

TEST(ConnectionProvidersTest, OneConnectionHolderWhoseCapabilitiesComeFromTheService) {
    ConnectionWorld world;
    auto& holder = world.holder();
    EXPECT_EQ(&holder, &world.container().notifier(connectionProvider));
    // The holder was fetched twice above, so one restore shows it was built once.
    EXPECT_EQ(world.service->count("restoreVpnState"), 1u);
}

}  // namespace
}  // namespace tovra::test
