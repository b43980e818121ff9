#include "entities/server_pings.h"
#include "entities/vpn_key.h"
#include "entities/key_samples.h"
#include "value_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {
namespace {

using key_samples::kDead;
using key_samples::keyWith;
using key_samples::server;

TEST(ServerPings, ARoundHalvesEachDelayAndMarksTheUnreachable) {
    struct Case {
        const char* name;
        int delay;
        std::int64_t ping;
    };
    const std::vector<Case> cases = {
        {"odd", 7, 3},
        {"one", 1, 0},
        {"zero", 0, 0},
        {"dead", 99999999, kDead},
        {"beyond dead", 123456789, kDead},
        {"no measurement", -1, kDead},
    };
    for (const auto& c : cases) {
        const ServerPings pings = ServerPings().withDelays({{"t", c.delay}});
        EXPECT_EQ(pings.find("t"), c.ping) << c.name;
        EXPECT_EQ(pings.size(), 1u) << c.name;
    }
}

TEST(ServerPings, RoundsKeepOtherTagsAndTellWhatChanged) {
    const ServerPings empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.find("a"));
    const ServerPings first = empty.withDelays({{"a", 10}, {"b", 20}});
    auto sorted = [](std::vector<std::string> tags) {
        std::sort(tags.begin(), tags.end());
        return tags;
    };
    EXPECT_EQ(sorted(first.changedSince(empty)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(first.changesSince(empty));
    EXPECT_FALSE(empty.changesSince(first));
    // Same tags: only the changed one.
    const ServerPings second = first.withDelays({{"a", 10}, {"b", 30}});
    EXPECT_EQ(second.changedSince(first), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(second.changesSince(first));
    EXPECT_EQ(second.find("a"), 5);
    EXPECT_EQ(second.find("b"), 15);
    // The earlier value is untouched.
    EXPECT_EQ(first.find("b"), 10);
    // A new tag beside the old ones.
    const ServerPings third = second.withDelays({{"c", 2}});
    EXPECT_EQ(third.changedSince(second), (std::vector<std::string>{"c"}));
    EXPECT_EQ(third.find("a"), 5);
    EXPECT_EQ(third.find("c"), 1);
    EXPECT_FALSE(second.find("c"));
    EXPECT_EQ(third.size(), 3u);
    // An empty round or the same delays change nothing.
    EXPECT_TRUE(third.withDelays({}).changedSince(third).empty());
    EXPECT_TRUE(third.withDelays({{"a", 11}}).changedSince(third).empty());
    EXPECT_FALSE(third.withDelays({{"a", 11}}).changesSince(third));
    EXPECT_FALSE(third.withDelays({}).changesSince(third));
    EXPECT_EQ(third.withDelays({{"a", 11}}), third);
    EXPECT_FALSE(third == second);
    // Compared across unrelated tables, by content.
    EXPECT_EQ(ServerPings().withDelays({{"b", 30}, {"a", 10}}),
              ServerPings().withDelays({{"a", 10}}).withDelays({{"b", 30}}));
}

// changesSince answers what changedSince lists, without the list.
TEST(ServerPings, ChangesSinceTellsWhetherAnyTagChanged) {
    const ServerPings empty;
    const ServerPings first = empty.withDelays({{"a", 10}, {"b", 20}});
    const ServerPings unrelated = ServerPings().withDelays({{"b", 20}}).withDelays({{"a", 10}});
    struct Case {
        const char* name;
        ServerPings now;
        ServerPings before;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"nothing measured", empty, empty, false},
        {"first round", first, empty, true},
        {"nothing measured now", empty, first, false},
        {"same delays", first.withDelays({{"a", 11}}), first, false},
        {"empty round", first.withDelays({}), first, false},
        {"one delay changed", first.withDelays({{"b", 30}}), first, true},
        {"a new tag", first.withDelays({{"c", 4}}), first, true},
        {"a tag gone from now", empty.withDelays({{"a", 10}}), first, false},
        {"other tables, same pings", unrelated, first, false},
        {"other tables, a ping changed", unrelated.withDelays({{"a", 40}}), first, true},
        {"a tag turned unreachable", first.withDelays({{"a", -1}}), first, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.now.changesSince(c.before), c.changed) << c.name;
        EXPECT_EQ(!c.now.changedSince(c.before).empty(), c.changed) << c.name;
    }
}

TEST(ServerPings, AMeasuredPingStandsBeforeTheOneAServerCarries) {
    const VlessStatic carried = server(1, std::nullopt, 70);
    const VlessStatic bare = server(2);
    const ServerPings pings = ServerPings().withDelays({{bare.tag(), 40}});
    EXPECT_EQ(pings.pingOf(carried), 70);
    EXPECT_EQ(pings.pingOf(bare), 20);
    EXPECT_EQ(ServerPings().pingOf(carried), 70);
    EXPECT_EQ(pings.withDelays({{carried.tag(), 10}}).pingOf(carried), 5);
    EXPECT_EQ(pings.appliedTo(bare).ping(), 20);
    EXPECT_EQ(pings.appliedTo(carried), carried);
}

TEST(ServerPings, AppliedToAKeyCopiesItsServersOnlyWhenAPingChanges) {
    const VlessStatic a = server(1);
    const VlessStatic b = server(2, std::nullopt, 9);
    const VpnKey key = keyWith({a, b}, a);
    // Nothing measured, or only what the servers carry: the same list.
    EXPECT_EQ(ServerPings().appliedTo(key).vlessStatics().shared(), key.vlessStatics().shared());
    const ServerPings same = ServerPings().withDelays({{b.tag(), 18}, {"vless-out-0000000000000000", 4}});
    EXPECT_EQ(same.appliedTo(key).vlessStatics().shared(), key.vlessStatics().shared());

    const ServerPings measured = same.withDelays({{a.tag(), 50}});
    const VpnKey applied = measured.appliedTo(key);
    ASSERT_EQ(applied.vlessStatics().size(), 2u);
    EXPECT_EQ(applied.vlessStatics()[0].ping(), 25);
    EXPECT_EQ(applied.vlessStatics()[1].ping(), 9);
    // The pin is a copy of its own, as a round leaves it.
    EXPECT_EQ(applied.currentVlessStatic(), a);
    EXPECT_EQ(applied.id(), key.id());
    EXPECT_EQ(key.vlessStatics()[0].ping(), std::nullopt);
}

TEST(ServerPings, TheBestLocationFollowsTheMeasuredPings) {
    const VlessStatic slow = server(1, 1, 80);
    const VlessStatic fast = server(2, 1, 40);
    const VlessStatic other = server(3, 2, 5);
    const VpnKey key = keyWith({slow, fast, other});
    EXPECT_EQ(key.bestLocation(ServerPings())->port(), 2);
    EXPECT_EQ(key.bestLocation()->port(), 2);
    // Measured now: the first is faster, and carries its measured ping.
    const ServerPings pings = ServerPings().withDelays({{slow.tag(), 20}});
    ASSERT_TRUE(key.autoPriorityTarget(pings));
    EXPECT_EQ(key.autoPriorityTarget(pings)->port(), 1);
    EXPECT_EQ(key.bestLocation(pings)->ping(), 10);
    // Both of priority 1 dead: priority 2.
    const ServerPings dead = pings.withDelays({{slow.tag(), 99999999}, {fast.tag(), 99999999}});
    EXPECT_EQ(key.bestLocation(dead)->port(), 3);
    // No eligible server with a usable ping: the first server, with its measured ping.
    const VpnKey unranked = keyWith({server(4), server(5)});
    const ServerPings first = ServerPings().withDelays({{server(4).tag(), 8}});
    EXPECT_FALSE(unranked.autoPriorityTarget(first));
    EXPECT_EQ(unranked.bestLocation(first)->port(), 4);
    EXPECT_EQ(unranked.bestLocation(first)->ping(), 4);
    EXPECT_FALSE(keyWith({}).bestLocation(first));
}

// Read by a list's index, the pings say what find says of each server's
// tag, round after round, as the table grows and for tags it never saw; a
// size counted as tags are measured.
TEST(ServerPings, ReadByIndexTheyFollowEveryRoundAsByTag) {
    const auto tags = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "c", "d"});
    struct Round {
        const char* name;
        std::map<std::string, int> delays;
        std::size_t size;
    };
    const std::vector<Round> rounds = {
        {"first", {{"a", 10}, {"x", 4}}, 2},
        {"same tags", {{"a", 12}}, 2},
        {"new tags", {{"b", 99999999}, {"c", 7}}, 4},
        {"nothing", {}, 4},
    };
    ServerPings pings;
    EXPECT_FALSE(pings.byIndex(tags).find(0));
    EXPECT_EQ(pings.size(), 0u);
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        pings = pings.withDelays(round.delays);
        EXPECT_EQ(pings.size(), round.size);
        EXPECT_EQ(pings.empty(), round.size == 0);
        // Twice: the second read is by the lookup kept for the list.
        for (int read = 0; read < 2; ++read) {
            const ServerPings::ByIndex byIndex = pings.byIndex(tags);
            for (std::size_t i = 0; i < tags->size(); ++i) EXPECT_EQ(byIndex.find(i), pings.find((*tags)[i])) << i;
            EXPECT_FALSE(byIndex.find(tags->size()));
        }
        // Another list over the same table.
        const auto other = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "c"});
        EXPECT_EQ(pings.byIndex(other).find(0), pings.find("x"));
        EXPECT_EQ(pings.byIndex(other).find(1), pings.find("c"));
    }
    const VlessStatic carried = server(1, 1, 80);
    EXPECT_EQ(pings.byIndex(tags).pingOf(3, carried), 80);
    EXPECT_EQ(pings.byIndex(tags).pingOf(0, carried), 6);
}

TEST(ServerPings, ReadByIndexTheyFindTheServersOfAMeasuredTag) {
    // Two servers that dial the same share a tag.
    const auto tags =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "a", "c", "d"});
    const ServerPings pings = ServerPings().withDelays({{"a", 10}, {"b", 99999999}, {"x", 4}});
    using Found = std::optional<std::vector<std::size_t>>;
    const ServerPings::ByIndex byIndex = pings.byIndex(tags);
    EXPECT_EQ(byIndex.serversTagged("a"), Found(std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(byIndex.serversTagged("b"), Found(std::vector<std::size_t>{1}));
    // Measured, but no server of the list carries it.
    EXPECT_EQ(byIndex.serversTagged("x"), Found(std::vector<std::size_t>{}));
    // Not measured: the servers' own tags are to tell.
    EXPECT_EQ(byIndex.serversTagged("c"), std::nullopt);
    EXPECT_EQ(ServerPings().byIndex(tags).serversTagged("a"), std::nullopt);
    EXPECT_EQ(ServerPings::ByIndex().serversTagged("a"), std::nullopt);
}

}  // namespace
}  // namespace tovra
