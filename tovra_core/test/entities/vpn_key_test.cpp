/*
 * Checks how a VpnKey picks a server, takes in a refreshed server list, reads a token out of its
 * subscription link, and shares its server list between copies. Keys are built with keyWith and
 * server, then changed through the with… methods, which return a new key and leave the old one as
 * it was. A server is recognised by its port, which is the number given to server. Sharing is
 * checked by comparing the pointers from shared(), since equal contents alone would not tell a
 * shared list from a copy.
 */
#include "entities/vpn_key.h"
#include "entities/key_samples.h"
#include "value_printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra {
namespace {

using key_samples::kDead;
using key_samples::keyWith;
using key_samples::server;

// Runs both choosers over the same servers. autoPriorityTarget takes only servers with a priority
// of 1 or more and a ping below kDead, looks at the lowest priority number that has such a server,
// and picks the lowest ping there. bestLocation gives that server, or the first in the list when
// there is none.
TEST(VpnKeyAutoChoice, PicksFastestLiveServerOfBestPriority) {
    struct Case {
        const char* name;
        std::vector<VlessStatic> servers;
        std::optional<int> autoTarget;  // port of the expected server
        // Port of the server from bestLocation. It is empty only for a key with no servers,
        // because of the fallback to the first one.
        std::optional<int> best;
    };
    // Example: servers 1 and 2 have priority 1, but one has no ping and the other has kDead, so
    // the search moves on to priority 2, where ping 40 beats 80 and server 4 is chosen. The kDead
    // limit itself is excluded, while kDead - 1 still counts.
    const std::vector<Case> cases = {
        {"no servers", {}, std::nullopt, std::nullopt},
        {"no priorities: first server", {server(1, {}, 10), server(2, {}, 5)}, std::nullopt, 1},
        {"priority 0 and -1 never take part", {server(1, 0, 5), server(2, -1, 1), server(3)}, std::nullopt, 1},
        {"lowest ping within priority", {server(1, 1, 80), server(2, 1, 40), server(3, 1, 60)}, 2, 2},
        {"equal pings: the earlier one", {server(1, 1, 50), server(2, 1, 50)}, 1, 1},
        {"priority 1 unmeasured or dead, priority 2 measured",
         {server(1, 1), server(2, 1, kDead), server(3, 2, 80), server(4, 2, 40)},
         4,
         4},
        {"lower priority number tried first even when slower",
         {server(1, 2, 10), server(2, 1, 300)},
         2,
         2},
        {"no usable ping anywhere: first server whatever its priority",
         {server(1), server(2, 1, kDead), server(3, 1)},
         std::nullopt,
         1},
        {"ping just below dead counts", {server(1, 1, kDead - 1)}, 1, 1},
        {"grace, group and reissue marks play no part",
         {server(1, 1, 30).withIsGrace(true).withGroup("g"), server(2, 1, 20).withIsReissueMarker(true)},
         2,
         2},
    };
    for (const auto& c : cases) {
        const VpnKey key = keyWith(c.servers);
        const auto target = key.autoPriorityTarget();
        // The chooser's result is reduced to a port so that one optional<int> comparison covers
        // both the wrong server and a missing one.
        EXPECT_EQ(target ? std::optional<int>(target->port()) : std::nullopt, c.autoTarget) << c.name;
        const auto best = key.bestLocation();
        EXPECT_EQ(best ? std::optional<int>(best->port()) : std::nullopt, c.best) << c.name;
    }
}

// Refreshes a key whose fields are nearly all set, so that a field lost or wrongly kept by
// withStatics shows up in a comparison.
TEST(VpnKeyWithStatics, CarriesPingsByTagAndMatchesThePin) {
    const VlessStatic a = server(1).withPing(11);
    const VlessStatic b = server(2).withPing(22);
    const DateTime added = DateTime::fromMillisecondsSinceEpoch(1000);
    const DateTime oldUpdate = DateTime::fromMillisecondsSinceEpoch(2000);
    const VpnKey key = keyWith({a, b})
                           .withCurrentVlessStatic(b)
                           .withSubscriptionLink("https://s.example/sub/T")
                           .withAddedAt(added)
                           .withUpdatedAt(oldUpdate)
                           .withReissuedAt(DateTime::fromMillisecondsSinceEpoch(3000))
                           .withAccountKeyType("premium")
                           .withOverrideSni("o.example");

    // The refreshed list: b renamed (new link text, same tag), a new server c.
    const VlessStatic bRenamed = server(2).withStaticLink("vless://u@h:2#Renamed").withTitle("Renamed");
    const VlessStatic c = server(3);
    const DateTime now = DateTime::fromMillisecondsSinceEpoch(5000);
    // The new list sets both content and order: a is gone together with its ping 11, c comes
    // first, and b keeps its new title but takes over the old ping 22.
    const VpnKey refreshed = key.withStatics({c, bRenamed}, now);

    // An ASSERT, because the checks below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(refreshed.vlessStatics().size(), 2u);
    EXPECT_EQ(refreshed.vlessStatics()[0], c) << "no old ping for a new server";
    EXPECT_EQ(refreshed.vlessStatics()[1], bRenamed.withPing(22));
    EXPECT_EQ(refreshed.currentVlessStatic(), bRenamed.withPing(22)) << "the pin is the new list's server";
    EXPECT_EQ(refreshed.updatedAt(), now);
    EXPECT_EQ(refreshed.reissuedAt(), std::nullopt);
    // Puts back the four fields that a refresh may change, so equality with the old key proves the
    // rest was untouched. A field added to VpnKey is covered here only if the key above gives it a
    // value other than its default.
    EXPECT_EQ(refreshed.withVlessStatics(key.vlessStatics())
                  .withCurrentVlessStatic(key.currentVlessStatic())
                  .withUpdatedAt(key.updatedAt())
                  .withReissuedAt(key.reissuedAt()),
              key)
        << "every other field stays";

    // No time given: the old updatedAt stays; a pin that is gone is dropped.
    const VpnKey withoutPin = key.withStatics({c});
    EXPECT_EQ(withoutPin.updatedAt(), oldUpdate);
    EXPECT_EQ(withoutPin.currentVlessStatic(), std::nullopt);
    EXPECT_EQ(keyWith({a}).withStatics({a}).currentVlessStatic(), std::nullopt) << "no pin stays no pin";
}

TEST(VpnKeyWithStatics, LaterOldServerWinsForSharedTagAndOwnPingIsKept) {
    // Two old servers share a tag, with pings 5 and 9. The later entry wins, so the refreshed
    // server gets 9. Server 2 has no old ping that could replace the new 77.
    const VpnKey key = keyWith({server(1).withPing(5), server(1).withStaticLink("other").withPing(9), server(2)});
    const VpnKey refreshed = key.withStatics({server(1), server(2).withPing(77)});
    EXPECT_EQ(refreshed.vlessStatics()[0].ping(), 9);
    EXPECT_EQ(refreshed.vlessStatics()[1].ping(), 77) << "no old ping: the server's own one";
}

// The token is the path segment after the first one that equals "sub", with case mattering. Query
// and fragment are left out.
TEST(VpnKey, SubscriptionToken) {
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> token;
    };
    // Percent escapes are decoded before both the segment name and the token are checked: %73ub
    // counts as sub and %41b gives Ab, while a%25b becomes a%b and is refused for its percent
    // sign. A link that cannot be parsed, such as one with an unclosed bracket in the host, gives
    // no token.
    const std::vector<Case> cases = {
        {"https://s.example/sub/AbC_12-x", "AbC_12-x"},
        {"https://s.example/api/sub/AbC_12-x?format=b64#f", "AbC_12-x"},
        {"https://s.example/sub/first/sub/second", "first"},
        {"https://s.example/sub/%41b", "Ab"},
        {"https://s.example/%73ub/tok", "tok"},
        {"https://s.example/sub", std::nullopt},
        {"https://s.example/sub/", std::nullopt},
        {"https://s.example/sub/a.b", std::nullopt},
        {"https://s.example/sub/a%25b", std::nullopt},
        {"https://s.example/sub/a%2Fb", std::nullopt},
        {"https://s.example/subscription/tok", std::nullopt},
        {"https://s.example/SUB/tok", std::nullopt},
        {"https://[::1/sub/tok", std::nullopt},
        {"https://user@[::1]:8080/sub/tok", "tok"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"sub/tok", "tok"},
    };
    for (const auto& c : cases) {
        const VpnKey key = keyWith({}).withSubscriptionLink(c.link);
        EXPECT_EQ(key.subscriptionToken(), c.token) << c.link.value_or("<null>");
    }
}

// An empty link counts as no subscription, just like a missing one. A single grace server is
// enough to make the whole key grace, wherever it stands in the list.
TEST(VpnKey, SubscriptionAndGraceFlags) {
    EXPECT_FALSE(keyWith({}).isSubscription());
    EXPECT_FALSE(keyWith({}).withSubscriptionLink("").isSubscription());
    EXPECT_TRUE(keyWith({}).withSubscriptionLink("https://s.example/sub/x").isSubscription());

    EXPECT_FALSE(keyWith({}).isGrace());
    EXPECT_FALSE(keyWith({server(1), server(2)}).isGrace());
    EXPECT_TRUE(keyWith({server(1), server(2).withIsGrace(true)}).isGrace());
}

TEST(VpnKey, TextFormAndEquality) {
    // One microsecond past the epoch makes the text show all six fraction digits, so a loss of
    // precision down to milliseconds would be noticed.
    const VpnKey key = keyWith({}).withAddedAt(DateTime::fromMicrosecondsSinceEpoch(1, true));
    EXPECT_EQ(key.toString(),
              "VpnKey(id: k, title: Key, subscriptionLink: null, vlessStatics: [], overrideSni: , "
              "autoVlessStatic: null, currentVlessStatic: null, addedAt: 1970-01-01T00:00:00.000001Z, "
              "updatedAt: null, reissuedAt: null, accountKeyType: null)");
    EXPECT_EQ(key, keyWith({}).withAddedAt(DateTime::fromMicrosecondsSinceEpoch(1, true)));
    EXPECT_NE(key, keyWith({}).withAddedAt(DateTime::fromMicrosecondsSinceEpoch(1, false)))
        << "same instant, local instead of UTC";
    EXPECT_NE(key, key.withVlessStatics({server(1)}));
    // Only equal keys are compared by hash: unequal keys may collide, so a check that their hashes
    // differ would not be a valid rule.
    EXPECT_EQ(key.hash(), keyWith({}).withAddedAt(DateTime::fromMicrosecondsSinceEpoch(1, true)).hash());
}

TEST(VpnKeySharing, CopiesShareServersAndAChangedCopyGetsItsOwn) {
    const VpnKey key = keyWith({server(1, 1, 10), server(2), server(3)});
    const VpnKey copy = key;
    // Needed before the next check, as two null pointers would also compare equal and prove
    // nothing about sharing.
    ASSERT_TRUE(key.vlessStatics().shared());
    EXPECT_EQ(copy.vlessStatics().shared(), key.vlessStatics().shared()) << "a copy shares the list";

    // Every way to change a copy's servers leaves the original's alone.
    const VpnKey replaced = copy.withVlessStatics({server(4)});
    VpnKey::Fields fields = copy.fields();
    fields.vlessStatics.push_back(server(5));
    VlessStaticList list = key.vlessStatics();
    list.emplace_back(server(6));
    // The temporary key shares its list with key and copy, so taking the servers from it must
    // leave theirs filled.
    const std::vector<VlessStatic> taken = VpnKey(copy).takeVlessStatics();
    std::vector<VlessStatic> asVector = key.vlessStatics();
    asVector.clear();
    const std::vector<VlessStatic> original = {server(1, 1, 10), server(2), server(3)};
    EXPECT_EQ(key.vlessStatics(), original);
    EXPECT_EQ(copy.vlessStatics(), original);
    EXPECT_EQ(taken, original) << "a shared list is copied out, not moved";
    EXPECT_EQ(replaced.vlessStatics(), (std::vector<VlessStatic>{server(4)}));
    EXPECT_EQ(fields.vlessStatics.size(), 4u);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_NE(list.shared(), key.vlessStatics().shared());

    // A list no other shares is moved out, and changes in place.
    VlessStaticList alone = std::vector<VlessStatic>{server(7), server(8)};
    // Keeps the bare address. Holding the smart pointer would add an owner, and the push_back
    // below would then have to copy the list.
    const auto* before = alone.shared().get();
    alone.push_back(server(9));
    EXPECT_EQ(alone.shared().get(), before);
    EXPECT_EQ(std::move(alone).take(), (std::vector<VlessStatic>{server(7), server(8), server(9)}));
}

TEST(VpnKeySharing, EqualityHashTextAndJsonAreThoseOfTheServers) {
    const std::vector<VlessStatic> servers = {server(1, 1, 10), server(2).withIsGrace(true)};
    const VpnKey a = keyWith(servers).withSubscriptionLink("https://s.example/sub/x");
    // Built apart: equal lists, not one shared list.
    const VpnKey b = keyWith(servers).withSubscriptionLink("https://s.example/sub/x");
    // Makes sure the comparisons below go by the servers themselves and cannot pass merely because
    // both keys point to one list.
    ASSERT_NE(a.vlessStatics().shared(), b.vlessStatics().shared());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.toString(), b.toString());
    EXPECT_EQ(a.toJson().dump(), b.toJson().dump());
    // Only the ping of server 1 differs, 11 instead of 10, which shows that pings count in
    // equality and are written to JSON.
    const VpnKey pinged = a.withVlessStatics({server(1, 1, 11), server(2).withIsGrace(true)});
    EXPECT_NE(a, pinged);
    EXPECT_NE(a.toJson().dump(), pinged.toJson().dump());
    // Read back, a key is equal to the one written, and so is its text.
    const VpnKey back = VpnKey::fromJson(a.toJson());
    EXPECT_EQ(back, a);
    EXPECT_EQ(back.toJson().dump(), a.toJson().dump());
    // No servers: the same as a key that never had any.
    EXPECT_EQ(keyWith({}), keyWith(servers).withVlessStatics({}));
    EXPECT_EQ(keyWith({}).toJson().dump(), keyWith(servers).withVlessStatics({}).toJson().dump());
    EXPECT_EQ(keyWith({}).hash(), keyWith(servers).withVlessStatics({}).hash());
}

TEST(VpnKeySharing, RefreshSharesTheNewListUnlessAPingCarriesOver) {
    // Held as a VlessStaticList, not a plain vector, so that its pointer can be compared with the
    // one in the refreshed key.
    const VlessStaticList fresh = std::vector<VlessStatic>{server(1), server(2)};
    const VpnKey unmeasured = keyWith({server(1), server(3)});
    EXPECT_EQ(unmeasured.withStatics(fresh).vlessStatics().shared(), fresh.shared());

    // Server 1 brings ping 30 into a list where it had none. The result differs from fresh, so it
    // needs a list of its own; writing into the shared one would change fresh for its other
    // holders.
    const VpnKey measured = keyWith({server(1, std::nullopt, 30), server(3)});
    const VpnKey refreshed = measured.withStatics(fresh);
    EXPECT_EQ(refreshed.vlessStatics(), (std::vector<VlessStatic>{server(1, std::nullopt, 30), server(2)}));
    EXPECT_NE(refreshed.vlessStatics().shared(), fresh.shared());
    EXPECT_EQ(fresh, (std::vector<VlessStatic>{server(1), server(2)})) << "the list refreshed from is left as it was";
    // An old ping equal to the new one changes nothing: still shared.
    const VlessStaticList same = std::vector<VlessStatic>{server(1, std::nullopt, 30)};
    EXPECT_EQ(measured.withStatics(same).vlessStatics().shared(), same.shared());
}

// A refresh that brings the servers the key already has keeps the key's own
// list: what was made for that list still holds, and no second copy is kept.
TEST(VpnKeySharing, RefreshWithTheSameServersKeepsTheKeysOwnList) {
    // Says whose list the refreshed key points to: the one it had, the one passed in, or a new one
    // built because carried pings make the result differ from both.
    enum class Kept { own, fresh, neither };
    struct Case {
        const char* name;
        std::vector<VlessStatic> before;
        std::vector<VlessStatic> fresh;
        Kept kept;
    };
    const std::vector<Case> cases = {
        {"the same servers", {server(1), server(2)}, {server(1), server(2)}, Kept::own},
        {"the same servers, pings carried over", {server(1, std::nullopt, 30), server(2)}, {server(1), server(2)},
         Kept::own},
        {"a server more", {server(1), server(2)}, {server(1), server(2), server(3)}, Kept::fresh},
        {"another order", {server(1), server(2)}, {server(2), server(1)}, Kept::fresh},
        {"a server changed, pings carried over", {server(1, std::nullopt, 30), server(2)},
         {server(1), server(2).withTitle("Renamed")}, Kept::neither},
    };
    for (const auto& c : cases) {
        // The last server is pinned. It is also in the new list in the cases that keep the key's
        // own list, so there the pin must survive.
        const VpnKey key = keyWith(c.before).withCurrentVlessStatic(c.before.back());
        const VlessStaticList fresh = c.fresh;
        const VpnKey refreshed = key.withStatics(fresh);
        const auto list = refreshed.vlessStatics().shared();
        // Both pointers are checked for each case, so neither means that both comparisons must be
        // false.
        EXPECT_EQ(list == key.vlessStatics().shared(), c.kept == Kept::own) << c.name;
        EXPECT_EQ(list == fresh.shared(), c.kept == Kept::fresh) << c.name;
        if (c.kept == Kept::own) {
            EXPECT_EQ(refreshed.currentVlessStatic(), key.currentVlessStatic()) << c.name << ": the pin stays";
        }
    }
}

}  // namespace
}  // namespace tovra
