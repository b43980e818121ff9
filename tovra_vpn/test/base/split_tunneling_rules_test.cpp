/*
 * Checks how the split tunneling state turns into the configuration for a connection, and which
 * changes to that state count as a difference in it. Both tests start from one sample state with
 * entries in all four lists. The first combines it with platform capabilities and the switch, the
 * second changes a copy and compares it with the original. Bypassed entries make up the
 * configuration, while a routed site only takes its domain out of a widened group.
 */
#include "tovra_vpn/presentation/providers/domain_groups.h"
#include "tovra_vpn/presentation/providers/split_tunneling_rules.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

using Strings = std::vector<std::string>;

// vk.com and vk.me belong to the same domain group and example.org to none, so the sample covers
// both the widening and its exception.
SplitTunnelingState listed(bool enabled) {
    SplitTunnelingState s;
    s.enabled = enabled;
    s.routedApps = {"routed.exe"};
    s.bypassedApps = {"a.exe", "b.exe"};
    s.routedSites = {"vk.me"};
    s.bypassedSites = {"vk.com", "example.org"};
    return s;
}

TEST(SplitTunnelingRulesTest, ConfigForEachPlatformAndSwitch) {
    // The group has eleven domains: less the routed vk.me that leaves ten, and example.org makes
    // eleven again.
    Strings widened = DomainGroups::expand({"vk.com", "example.org"}, {"vk.me"});
    ASSERT_EQ(widened.size(), 11u);  // the group without the routed one, then the plain site
    struct Case {
        const char* name;
        VpnCapabilities capabilities;
        bool enabled;
        SplitTunnelingConfig expected;
    };
    // A list the platform cannot handle is left empty. When neither kind is supported the result
    // equals the one for a switch that is off, even though the state has entries.
    const Case cases[] = {
        {"windows", {SplitTunnelingAppId::exeName, true}, true,
         SplitTunnelingConfig({true, false, {"a.exe", "b.exe"}, widened})},
        {"switched off", {SplitTunnelingAppId::exeName, true}, false, SplitTunnelingConfig::disabled()},
        {"apps only", {SplitTunnelingAppId::packageName, false}, true,
         SplitTunnelingConfig({true, false, {"a.exe", "b.exe"}, {}})},
        {"sites only", {SplitTunnelingAppId::none, true}, true, SplitTunnelingConfig({true, false, {}, widened})},
        {"nothing supported", {SplitTunnelingAppId::none, false}, true, SplitTunnelingConfig::disabled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitTunnelingConfigFor(c.capabilities, listed(c.enabled)), c.expected);
    }
}

TEST(SplitTunnelingRulesTest, OnlyTheSwitchAndTheBypassedListsCount) {
    const SplitTunnelingState base = listed(true);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(SplitTunnelingState&);
        bool differs;
    };
    // Lists are compared with their order, so swapping two bypassed apps counts as a change.
    // Additions to the routed lists alone do not.
    const Case cases[] = {
        {"nothing", [](SplitTunnelingState&) {}, false},
        {"switch", [](SplitTunnelingState& s) { s.enabled = false; }, true},
        {"bypassed app added", [](SplitTunnelingState& s) { s.bypassedApps.push_back("c.exe"); }, true},
        {"bypassed apps reordered", [](SplitTunnelingState& s) { std::swap(s.bypassedApps[0], s.bypassedApps[1]); },
         true},
        {"site moved to routed",
         [](SplitTunnelingState& s) {
             // The site leaves the bypassed list as well, and that is what makes this case differ.
             s.bypassedSites = {"example.org"};
             s.routedSites.push_back("vk.com");
         },
         true},
        {"routed site added", [](SplitTunnelingState& s) { s.routedSites.push_back("x.com"); }, false},
        {"routed app added", [](SplitTunnelingState& s) { s.routedApps.push_back("x.exe"); }, false},
        {"apply immediately, intro, mode, caches",
         [](SplitTunnelingState& s) {
             // None of these fields reaches the configuration, so changing them all together must
             // go unnoticed.
             s.applyImmediately = !s.applyImmediately;
             s.introSeen = true;
             s.mode = "other";
             s.appIcons["a.exe"] = "QQ==";
             s.appLabels["a.exe"] = "A";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the changes from adding up.
        SplitTunnelingState next = base;
        c.change(next);
        EXPECT_EQ(bypassSettingsDiffer(base, next), c.differs);
    }
}

}  // namespace
}  // namespace tovra
