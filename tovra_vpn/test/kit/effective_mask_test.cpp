// Which traffic mask a screen shows for a key.
#include "tovra_vpn/presentation/common/view_helpers/effective_mask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovra {
namespace {

// The tag goes into the link, title and address, so servers with different tags differ in all
// three. The mask name is passed separately because a missing name and an empty one are distinct
// inputs.
VlessStatic server(std::string tag, std::optional<std::string> sni) {
    VlessStatic::Fields fields;
    // Each server its own link, as every parsed server has: a pin is found by it.
    fields.staticLink = "vless://00000000-0000-4000-8000-000000000000@" + tag + ".example:443?security=none#" + tag;
    fields.title = tag;
    fields.address = tag + ".example";
    fields.port = 443;
    fields.uuid = "00000000-0000-4000-8000-000000000000";
    fields.sni = std::move(sni);
    // Plain servers: what Xray would take, so the best one can be shown.
    fields.security = "none";
    return VlessStatic(fields);
}

const VlessStatic kFirst = server("first", "first.example");
const VlessStatic kSecond = server("second", "second.example");
// Not in the server list of any key below, so a result of "in-use.example" can only have come from
// the location argument.
const VlessStatic kInUse = server("in-use", "in-use.example");
const VlessStatic kNoSni = server("bare", std::nullopt);
const VlessStatic kEmptySni = server("empty", "");

// The pins used below are also in the list of servers. Where a key has two servers the pin is the
// second, so a pin cannot be mistaken for the best server, which is the first.
VpnKey key(std::vector<VlessStatic> servers, std::optional<VlessStatic> pin = std::nullopt) {
    VpnKey::Fields fields;
    fields.id = "key-1";
    fields.vlessStatics = std::move(servers);
    fields.currentVlessStatic = std::move(pin);
    return VpnKey(fields);
}

// Key 4 appears twice to show that the first match wins, key 7 has an empty name, and the first
// entry has neither key nor name.
const std::vector<TrafficMask> kMasks = {
    TrafficMask(std::nullopt, std::nullopt, "Auto"),
    TrafficMask(4, "t.example", "Telegram"),
    TrafficMask(7, "", "Broken"),
    TrafficMask(4, "second-four.example", "Duplicate"),
};

// The server is chosen first, in the order location, pin, best server, and only then is its name
// read. An empty or missing name gives nullopt without trying the next server, so an empty
// location hides a pin that has a name.
TEST(EffectiveMask, ServerInForce) {
    struct Row {
        const char* what;
        std::optional<VpnKey> key;
        std::optional<VlessStatic> location;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"no key, no location", std::nullopt, std::nullopt, std::nullopt},
        {"no key, a location", std::nullopt, kInUse, "in-use.example"},
        {"location wins over the pin", key({kFirst, kSecond}, kSecond), kInUse, "in-use.example"},
        {"pin wins over the best server", key({kFirst, kSecond}, kSecond), std::nullopt, "second.example"},
        {"best server: the first", key({kFirst, kSecond}), std::nullopt, "first.example"},
        {"key without servers", key({}), std::nullopt, std::nullopt},
        {"server without a name", key({kNoSni}), std::nullopt, std::nullopt},
        {"server with an empty name", key({kEmptySni}), std::nullopt, std::nullopt},
        {"location with an empty name hides the pin's", key({kFirst}, kFirst), kEmptySni, std::nullopt},
    };
    // The row's description is printed on failure, since the values alone would not tell which
    // case broke.
    for (const Row& row : rows) EXPECT_EQ(effectiveMaskSni(row.key, row.location), row.expected) << row.what;
}

TEST(EffectiveMask, PickedMask) {
    // Carries both a key and a name, to show that the automatic flag overrides them and gives
    // nullopt.
    const UserTrafficMask automatic(4, "t.example", true);
    const UserTrafficMask listed(4, std::nullopt, false);
    // Has a name of its own, but its key is set and is not in the list. The result is nullopt, so
    // a name is not used in place of a failed lookup.
    const UserTrafficMask unlisted(99, "own.example", false);
    const UserTrafficMask broken(7, std::nullopt, false);
    const UserTrafficMask own(std::nullopt, "own.example", false);
    // Gives "" and not nullopt, unlike a list entry whose name is empty. maskSniToShow depends on
    // that difference.
    const UserTrafficMask ownEmpty(std::nullopt, "", false);
    const UserTrafficMask ownNone(std::nullopt, std::nullopt, false);
    struct Row {
        const char* what;
        const UserTrafficMask* mask;
        // Null stands for a list that has not been loaded: a mask picked by key then gives
        // nullopt, while a mask with its own name does not need the list.
        const std::vector<TrafficMask>* list;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"no mask", nullptr, &kMasks, std::nullopt},
        {"automatic", &automatic, &kMasks, std::nullopt},
        {"listed: the first entry with the key", &listed, &kMasks, "t.example"},
        {"listed but the list is absent", &listed, nullptr, std::nullopt},
        {"key not in the list", &unlisted, &kMasks, std::nullopt},
        {"list entry with an empty name", &broken, &kMasks, std::nullopt},
        {"own name, no list needed", &own, nullptr, "own.example"},
        {"own empty name stays empty", &ownEmpty, &kMasks, ""},
        {"neither key nor name", &ownNone, &kMasks, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(selectedMaskSni(row.mask, row.list), row.expected) << row.what;
}

// When connected, the server in force decides and the picked mask is ignored. Otherwise the picked
// mask decides, and if it gives no name the pin or the best server stands in. Automatic is the
// exception: it shows nothing, even though the pin has a name.
TEST(EffectiveMask, MaskToShow) {
    const VpnKey pinned = key({kFirst, kSecond}, kSecond);
    const VpnKey unpinned = key({kFirst, kSecond});
    const VpnKey empty = key({});
    const UserTrafficMask automatic(std::nullopt, std::nullopt, true);
    const UserTrafficMask listed(4, std::nullopt, false);
    const UserTrafficMask unlisted(99, std::nullopt, false);
    const UserTrafficMask broken(7, std::nullopt, false);
    // Its "" counts as a found name, so the result stays empty and does not fall back to
    // "second.example".
    const UserTrafficMask ownEmpty(std::nullopt, "", false);
    struct Row {
        const char* what;
        std::optional<VlessStatic> location;
        const VpnKey* key;
        // When false, the location is ignored: the row for a loading mask passes kInUse and still
        // expects "second.example" from the pin.
        bool connected;
        const std::vector<TrafficMask>* list;
        // Null while the mask is loading, which is treated like a mask without a name.
        const UserTrafficMask* mask;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"connected: the server in use, whatever was picked", kInUse, &pinned, true, &kMasks, &listed,
         "in-use.example"},
        {"connected, automatic picked: still the server in use", kInUse, &pinned, true, &kMasks, &automatic,
         "in-use.example"},
        {"connected without a location: the pin", std::nullopt, &pinned, true, &kMasks, &listed, "second.example"},
        {"not connected, mask loading: the pin", kInUse, &pinned, false, nullptr, nullptr, "second.example"},
        {"not connected, mask loading: the best server", std::nullopt, &unpinned, false, nullptr, nullptr,
         "first.example"},
        {"not connected, automatic: nothing", kInUse, &pinned, false, &kMasks, &automatic, std::nullopt},
        {"not connected, listed mask", std::nullopt, &pinned, false, &kMasks, &listed, "t.example"},
        {"listed mask while the list loads: the pin", std::nullopt, &pinned, false, nullptr, &listed,
         "second.example"},
        {"key not in the list: the pin", std::nullopt, &pinned, false, &kMasks, &unlisted, "second.example"},
        {"list entry with an empty name: the pin", std::nullopt, &pinned, false, &kMasks, &broken, "second.example"},
        {"own empty name: shown as automatic", std::nullopt, &pinned, false, &kMasks, &ownEmpty, ""},
        {"no servers, no location", std::nullopt, &empty, false, &kMasks, nullptr, std::nullopt},
        {"no servers, connected without a location", std::nullopt, &empty, true, &kMasks, nullptr, std::nullopt},
    };
    // The key is dereferenced here, so every row must point to one; a key without servers is given
    // as `empty`, not as null.
    for (const Row& row : rows)
        EXPECT_EQ(maskSniToShow(row.location, *row.key, row.connected, row.list, row.mask), row.expected) << row.what;
}

}  // namespace
}  // namespace tovra
