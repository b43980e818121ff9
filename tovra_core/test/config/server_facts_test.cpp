#include "config/server_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovra {
namespace {

// A REALITY server that Xray takes, or without its key one that it refuses.
VlessStatic server(const std::string& name, bool usable = true) {
    VlessStatic::Fields f;
    f.staticLink = "vless://user@" + name + ".example:443?security=reality#" + name;
    f.title = name;
    f.address = name + ".example";
    f.port = 443;
    f.uuid = "user";
    if (usable) f.publicKey = "HQNqUIzpSollmEn03PvViK9tYk3zz1MkgRwJtrKOpW8";
    return VlessStatic(std::move(f));
}

VlessStaticList listOf(const std::string& name) { return VlessStaticList({server(name + "-1"), server(name + "-2")}); }

TEST(ServerFacts, EachServersTagAndUsabilityInTheListsOrder) {
    const VlessStaticList servers({server("a"), server("b", false), server("c")});
    const server_facts::FactsPtr facts = server_facts::of(servers);
    EXPECT_EQ(facts->tags, (std::vector<std::string>{servers[0].tag(), servers[1].tag(), servers[2].tag()}));
    EXPECT_EQ(facts->usable, (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(server_facts::known(servers), facts);
    EXPECT_TRUE(server_facts::of(VlessStaticList())->tags.empty());
}

TEST(ServerFacts, AreKeptForTheListItselfNotForAnEqualOne) {
    const VlessStaticList servers = listOf("same");
    const server_facts::FactsPtr facts = server_facts::of(servers);
    // A key's copy shares its list.
    const VpnKey key({.id = "k", .vlessStatics = servers});
    EXPECT_EQ(server_facts::known(VpnKey(key).vlessStatics()), facts);
    // The same servers in a list of their own (a refresh's) are not known yet.
    EXPECT_EQ(server_facts::known(VlessStaticList(std::vector<VlessStatic>(servers.begin(), servers.end()))), nullptr);
}

// The key with its measured pings, by the tags known for its list, carries
// them as by each server's own tag, and its new list keeps the same facts;
// with nothing to carry it is the key itself.
TEST(ServerFacts, AKeyWithItsPingsKeepsTheFactsOfItsList) {
    const VlessStaticList servers({server("a"), server("b", false), server("c")});
    const VpnKey key({.id = "k", .vlessStatics = servers});
    const ServerPings pings = ServerPings().withDelays({{servers[0].tag(), 40}, {servers[2].tag(), 99999999}});
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "facts known" : "facts not made");
        const server_facts::FactsPtr facts = known ? server_facts::of(servers) : nullptr;
        const VpnKey carried = server_facts::withPings(key, pings);
        EXPECT_EQ(carried.vlessStatics().items(), pings.appliedTo(key).vlessStatics().items());
        EXPECT_EQ(carried.vlessStatics()[0].ping(), 20);
        EXPECT_FALSE(carried.vlessStatics()[1].ping());
        EXPECT_EQ(carried.vlessStatics()[2].ping(), VlessStatic::kDeadPing);
        EXPECT_EQ(server_facts::known(carried.vlessStatics()), facts);
    }
    EXPECT_EQ(server_facts::withPings(key, ServerPings()).vlessStatics().shared(), servers.shared());
}

// The running key's list, the next connect's and refreshed copies stay side
// by side: with one list kept, each delay round of the run made its tags
// again and let the next connect's go.
TEST(ServerFacts, TheLeastRecentlyUsedListIsLetGoFirst) {
    static_assert(server_facts::kKeptLists == 4);
    const VlessStaticList run = listOf("run"), next = listOf("next"), third = listOf("third"),
                          fourth = listOf("fourth"), fifth = listOf("fifth");
    const server_facts::FactsPtr runFacts = server_facts::of(run);
    for (const auto* list : {&next, &third, &fourth}) server_facts::of(*list);
    for (const auto* list : {&run, &next, &third, &fourth}) EXPECT_NE(server_facts::known(*list), nullptr);

    // A round uses the run's again; a fifth list then takes the next's place.
    EXPECT_EQ(server_facts::of(run), runFacts);
    server_facts::of(fifth);
    EXPECT_EQ(server_facts::known(next), nullptr);
    EXPECT_EQ(server_facts::known(run), runFacts);
    for (const auto* list : {&third, &fourth, &fifth}) EXPECT_NE(server_facts::known(*list), nullptr);

    // Facts kept again for a kept list take its own place.
    const auto renewed = std::make_shared<const server_facts::Facts>(server_facts::make(fifth));
    server_facts::keep(fifth, renewed);
    EXPECT_EQ(server_facts::known(fifth), renewed);
    for (const auto* list : {&run, &third, &fourth}) EXPECT_NE(server_facts::known(*list), nullptr);
}

}  // namespace
}  // namespace tovra
