/*
 * Pins down the value types that describe a connection: their defaults, equality, copies, derived
 * flags and exact text forms. The with-methods return changed copies, so the tests derive variants
 * from one base and compare them with it. For the types built from a Fields struct, the field
 * count is tied to the struct itself, so a new field makes these tests demand attention until it
 * has a variant of its own.
 */
#include "entities/connect_mode.h"
#include "entities/connection_engine_config.h"
#include "entities/location_change.h"
#include "entities/split_tunneling_app_id.h"
#include "entities/split_tunneling_config.h"
#include "entities/vpn_capabilities.h"
#include "entities/vpn_connection_state.h"
#include "entities/vpn_error_code.h"
#include "entities/vpn_exception.h"
#include "entities/value_fields.h"
#include "every_field.h"
#include "value_printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

// The initial state must equal a default-constructed one, with each optional field empty and the
// mode set to vpn.
TEST(VpnConnectionState, InitialStateAndCopies) {
    const VpnConnectionState& initial = VpnConnectionState::initial();
    EXPECT_EQ(initial.status(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(initial.connectMode(), ConnectMode::vpn);
    EXPECT_FALSE(initial.isAlive());
    EXPECT_EQ(initial.currentKey(), std::nullopt);
    EXPECT_EQ(initial.currentLocation(), std::nullopt);
    EXPECT_EQ(initial.apiPort(), std::nullopt);
    EXPECT_EQ(initial.errorCode(), std::nullopt);
    EXPECT_EQ(initial.connectedAt(), std::nullopt);
    EXPECT_EQ(initial, VpnConnectionState());

    const VpnConnectionState proxy(VpnConnectionState::Fields{.connectMode = ConnectMode::proxy});
    const VpnConnectionState alive = proxy.withIsAlive(true);
    EXPECT_EQ(alive.connectMode(), ConnectMode::proxy) << "carried over";
    // Switching the flag on and off again gives a value equal to the start, so equality goes by
    // content and not by object.
    EXPECT_EQ(alive.withIsAlive(false), proxy);
    EXPECT_NE(alive, proxy);

    const VpnConnectionState connected = initial.withStatus(VpnConnectionStatus::connected)
                                             .withApiPort(13000)
                                             .withErrorCode(VpnErrorCode::changeLocationFailed)
                                             .withConnectedAt(DateTime::fromMillisecondsSinceEpoch(5));
    // Passing nullopt clears the field instead of meaning "leave as it is", and the neighbouring
    // port 13000 stays.
    EXPECT_EQ(connected.withErrorCode(std::nullopt).errorCode(), std::nullopt);
    EXPECT_EQ(connected.withErrorCode(std::nullopt).apiPort(), 13000);
    // Equal values must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(connected.hash(), VpnConnectionState(connected).hash());
    EXPECT_EQ(initial.toString(),
              "VpnConnectionState(status: VpnConnectionStatus.disconnected, currentKey: null, currentLocation: null, "
              "connectMode: ConnectMode.vpn, isAlive: false, apiPort: null, errorCode: null, connectedAt: null)");
}

// The position in this list is the expected number of the code: noLocations is 0, keyReissued 1
// and unknown 10. Inserting or moving a code in the enum shifts the numbers after it and fails
// here. The loop sees only listed codes, so a new one needs a row.
TEST(VpnErrorCode, IndexesAndNamesInTableOrder) {
    const std::vector<std::pair<VpnErrorCode, const char*>> codes = {
        {VpnErrorCode::noLocations, "noLocations"},
        {VpnErrorCode::keyReissued, "keyReissued"},
        {VpnErrorCode::noPermission, "noPermission"},
        {VpnErrorCode::portsUnavailable, "portsUnavailable"},
        {VpnErrorCode::configWriteFailed, "configWriteFailed"},
        {VpnErrorCode::singBoxStartFailed, "singBoxStartFailed"},
        {VpnErrorCode::xrayStartFailed, "xrayStartFailed"},
        {VpnErrorCode::proxySetFailed, "proxySetFailed"},
        {VpnErrorCode::changeLocationFailed, "changeLocationFailed"},
        {VpnErrorCode::platformNotSupported, "platformNotSupported"},
        {VpnErrorCode::unknown, "unknown"},
    };
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(static_cast<int>(codes[i].first), static_cast<int>(i));
        EXPECT_EQ(enumName(codes[i].first), codes[i].second);
        // enumName gives the bare name, while toString puts the type in front, as in
        // "VpnErrorCode.unknown".
        EXPECT_EQ(toString(codes[i].first), std::string("VpnErrorCode.") + codes[i].second);
    }
}

TEST(Enumerations, TextForms) {
    EXPECT_EQ(toString(VpnConnectionStatus::connected), "VpnConnectionStatus.connected");
    EXPECT_EQ(toString(VpnConnectionStatus::reconnecting), "VpnConnectionStatus.reconnecting");
    EXPECT_EQ(toString(ConnectMode::proxy), "ConnectMode.proxy");
    EXPECT_EQ(toString(LocationChange::needsReconnect), "LocationChange.needsReconnect");
    EXPECT_EQ(toString(SplitTunnelingAppId::exeName), "SplitTunnelingAppId.exeName");
}

TEST(VpnException, TextFormAndFields) {
    const VpnException plain(VpnErrorCode::portsUnavailable);
    // The exception text uses the bare code name, without the "VpnErrorCode." prefix. what()
    // returns a C string, so it needs a comparison of characters, not of pointers.
    EXPECT_STREQ(plain.what(), "VpnException(portsUnavailable)");
    EXPECT_EQ(plain.detail(), std::nullopt);
    const VpnException detailed(VpnErrorCode::portsUnavailable, "abc");
    EXPECT_EQ(detailed.toString(), "VpnException(portsUnavailable: abc)");
    EXPECT_EQ(detailed.code(), VpnErrorCode::portsUnavailable);
    // An empty detail is still a detail: the colon and space are printed, unlike for the exception
    // built without one.
    EXPECT_EQ(VpnException(VpnErrorCode::unknown, "").toString(), "VpnException(unknown: )");
}

// A configuration is active when it is enabled and at least one of its two lists has an entry. The
// direction flag plays no part: the active rows include viaTunnel false and the default, true.
TEST(SplitTunnelingConfig, IsActive) {
    struct Case {
        const char* name;
        SplitTunnelingConfig config;
        bool active;
    };
    const std::vector<Case> cases = {
        {"disabled constant", SplitTunnelingConfig::disabled(), false},
        {"enabled, both lists empty", SplitTunnelingConfig({.enabled = true, .viaTunnel = false}), false},
        {"enabled, one domain", SplitTunnelingConfig({.enabled = true, .viaTunnel = false, .domains = {"a.example"}}), true},
        {"enabled, one app", SplitTunnelingConfig({.enabled = true, .apps = {"app.exe"}}), true},
        {"disabled with lists", SplitTunnelingConfig({.apps = {"app.exe"}, .domains = {"a.example"}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.config.isActive(), c.active) << c.name;

    const auto& disabled = SplitTunnelingConfig::disabled();
    EXPECT_FALSE(disabled.enabled());
    EXPECT_TRUE(disabled.viaTunnel());
    // Compares addresses, not values: both calls must return the same object.
    EXPECT_EQ(&disabled, &SplitTunnelingConfig::disabled()) << "one shared constant";
    EXPECT_EQ(SplitTunnelingConfig({.enabled = true, .apps = {"a.exe"}}).toString(),
              "SplitTunnelingConfig(enabled: true, viaTunnel: true, apps: [a.exe], domains: [])");
}

// Split tunneling is available if apps can be identified in some way or sites can be split. Only
// the pair none and false gives false; either part alone is enough.
TEST(VpnCapabilities, SplitTunneling) {
    struct Case {
        VpnCapabilities caps;
        bool splitTunneling;
    };
    const std::vector<Case> cases = {
        {{SplitTunnelingAppId::exeName, false}, true},
        {{SplitTunnelingAppId::none, true}, true},
        {{SplitTunnelingAppId::none, false}, false},
        {{SplitTunnelingAppId::packageName, true}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.caps.splitTunneling(), c.splitTunneling) << c.caps.toString();
}

TEST(ConnectionEngineConfig, DefaultsAndCopies) {
    using namespace std::chrono_literals;
    const ConnectionEngineConfig config;
    EXPECT_EQ(config.connectionCheckInterval(), 10s);
    EXPECT_EQ(config.pingInterval(), 5s);
    EXPECT_EQ(config.reapplyDelay(), 800ms);
    // Only the scheme and the path ending are fixed here, so the default host can change without
    // breaking the test.
    EXPECT_TRUE(config.probeUrl().starts_with("http://"));
    EXPECT_TRUE(config.probeUrl().ends_with("/generate_204"));
    const auto fast = config.withPingInterval(20ms);
    EXPECT_EQ(fast.pingInterval(), 20ms);
    // Changing one period must leave the others at their defaults.
    EXPECT_EQ(fast.reapplyDelay(), 800ms);
}

// These counts stop the build when a field is added or removed. Raise the number together with a
// new variant in the matching EveryFieldCounts test and, where needed, new text in toString.
static_assert(value_fields::memberCount<VpnConnectionState::Fields>() == 8);
static_assert(value_fields::memberCount<SplitTunnelingConfig::Fields>() == 4);
static_assert(value_fields::memberCount<ConnectionEngineConfig::Fields>() == 4);

// Starts from a state with each optional field filled and derives one variant per field, each
// differing from the base in that field alone. If equality left a field out, its variant would
// look the same as the base.
TEST(VpnConnectionState, EveryFieldCounts) {
    const VlessStatic server({.staticLink = "l", .title = "s", .address = "a", .port = 1, .uuid = "u"});
    const VpnConnectionState::Fields fields{.status = VpnConnectionStatus::connected,
                                            .currentKey = VpnKey({.id = "k", .title = "t", .vlessStatics = {server}}),
                                            .currentLocation = server,
                                            .connectMode = ConnectMode::vpn,
                                            .isAlive = true,
                                            .apiPort = 13000,
                                            .errorCode = VpnErrorCode::noLocations,
                                            .connectedAt = DateTime::fromMillisecondsSinceEpoch(5)};
    const VpnConnectionState base(fields);
    // The mode variant is made by editing a copy of the fields, while the other variants come from
    // with-methods.
    auto proxy = fields;
    proxy.connectMode = ConnectMode::proxy;
    // Some variants differ only deep inside: the key by its title, the location by its ping. The
    // connectedAt variant keeps the same 5 ms instant and changes only the UTC mark, so that mark
    // must count as well.
    test::expectEveryFieldCounts<VpnConnectionState>(
        base,
        {
            {"status", base.withStatus(VpnConnectionStatus::connecting)},
            {"currentKey", base.withCurrentKey(base.currentKey()->withTitle("t2"))},
            {"currentLocation", base.withCurrentLocation(server.withPing(1))},
            {"connectMode", VpnConnectionState(proxy)},
            {"isAlive", base.withIsAlive(false)},
            {"apiPort", base.withApiPort(std::nullopt)},
            // Index 0 against no code at all.
            {"errorCode", base.withErrorCode(std::nullopt)},
            {"connectedAt", base.withConnectedAt(DateTime::fromMillisecondsSinceEpoch(5, true))},
        },
        value_fields::memberCount<VpnConnectionState::Fields>());
}

// The base uses viaTunnel false, the opposite of the default, so a copy that fell back to defaults
// would show up. Clearing a list and adding an entry to one must both count as changes.
TEST(SplitTunnelingConfig, EveryFieldCounts) {
    const SplitTunnelingConfig base({.enabled = true, .viaTunnel = false, .apps = {"a.exe"}, .domains = {"d.example"}});
    test::expectEveryFieldCounts<SplitTunnelingConfig>(
        base,
        {
            {"enabled", base.withEnabled(false)},
            {"viaTunnel", base.withViaTunnel(true)},
            {"apps", base.withApps({})},
            {"domains", base.withDomains({"d.example", "e.example"})},
        },
        value_fields::memberCount<SplitTunnelingConfig::Fields>());
}

TEST(ConnectionEngineConfig, EveryFieldCountsAndTextForm) {
    using namespace std::chrono_literals;
    const ConnectionEngineConfig base;
    // The check interval variant is 10001 ms against the default 10 s; a comparison in whole
    // seconds would call the two equal.
    test::expectEveryFieldCounts<ConnectionEngineConfig>(
        base,
        {
            {"connectionCheckInterval", base.withConnectionCheckInterval(10001ms)},
            {"pingInterval", base.withPingInterval(20ms)},
            {"reapplyDelay", base.withReapplyDelay(0ms)},
            {"probeUrl", base.withProbeUrl("http://127.0.0.1/generate_204")},
        },
        value_fields::memberCount<ConnectionEngineConfig::Fields>());
    // Durations are printed in milliseconds whatever unit they were given in, so the default 10 s
    // appears as 10000 ms.
    EXPECT_EQ(base.withProbeUrl("http://p.example/generate_204").toString(),
              "ConnectionEngineConfig(connectionCheckInterval: 10000 ms, pingInterval: 5000 ms, reapplyDelay: 800 ms, "
              "probeUrl: http://p.example/generate_204)");
}

TEST(VpnCapabilities, EveryFieldCountsAndTextForm) {
    const VpnCapabilities base(SplitTunnelingAppId::exeName, true);
    // This type takes its two values directly in the constructor, and the count is a plain 2 here.
    // It does not follow the type, so a new field means changing it by hand along with a new
    // variant.
    test::expectEveryFieldCounts<VpnCapabilities>(
        base,
        {
            {"appIdKind", VpnCapabilities(SplitTunnelingAppId::packageName, true)},
            {"siteSplitTunneling", VpnCapabilities(SplitTunnelingAppId::exeName, false)},
        },
        2);
    EXPECT_EQ(base.toString(), "VpnCapabilities(appIdKind: SplitTunnelingAppId.exeName, siteSplitTunneling: true)");
}

}  // namespace
}  // namespace tovra
