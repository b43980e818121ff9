#include "connection/engine_fixture.h"
#include "connection/balancer_steering.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

namespace tovra::test {
namespace {

using Delays = std::map<std::string, int>;

std::string tagOf(const std::string& name) { return server(name).tag(); }

// Delays by server name, as the observatory reports them by tag.
Delays delays(std::initializer_list<std::pair<const char*, int>> byName) {
    Delays out;
    for (const auto& [name, delay] : byName) out[tagOf(name)] = delay;
    return out;
}

struct Steering {
    const char* name;
    std::vector<VlessStatic> connected;  // the key handed to connect
    std::vector<VlessStatic> stored;     // the stored key meanwhile; empty: the same
    std::optional<std::string> pin;
    std::vector<Delays> polls;  // observatory answers in turn, the last repeating
    std::set<std::string> failingTargets;
    std::vector<std::string> overrides;  // expected targets, by name
    std::size_t resets;
    std::map<std::string, std::size_t> logCounts;
    std::optional<std::string> shown;      // title of currentLocation at the end
    std::optional<std::string> storedPin;  // title of the stored pin at the end
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const Steering& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineSteering : public EngineFixture, public ::testing::WithParamInterface<Steering> {};

const Steering kSteering[] = {
    {"PinInSessionOverriddenOnce",
     {server("a", 1), server("b", 1)},
     {},
     "b",
     {delays({{"a", 20}, {"b", 40}})},
     {},
     {"b"},
     0,
     {{"Ручная локация: «b»", 1}},
     "b",
     "b"},
    {"FailedPinOverrideDropsThePinAndTheShownLocation",
     {server("a"), server("b")},
     {},
     "b",
     {Delays{}},
     {"b"},
     {"b"},
     0,
     {{"Ручной выбор локации «b» сброшен на авто: не удалось переключить xray", 1},
      {"Failed to override balancer: OverrideBalancerTarget: connection refused", 1}},
     std::nullopt,
     std::nullopt},
    {"PinOutsideTheSessionWarnsOnceOverManySyncs",
     {server("a"), server("b")},
     {server("a"), server("b"), server("c")},
     "c",
     {delays({{"a", 20}, {"b", 40}})},
     {},
     {"a"},
     0,
     {{"Выбранной локации «c» нет в конфиге текущей сессии — до переподключения работает автолокация", 1},
      {"Автолокация (приоритет —, первый сервер): «a»", 1}},
     "a",
     "c"},
    {"AutomaticChoiceByPriorityThenPing",
     {server("a", 2), server("b", 1), server("c", 1)},
     {},
     std::nullopt,
     {delays({{"a", 10}, {"b", 100}, {"c", 60}})},
     {},
     {"c"},
     0,
     {{"Автолокация (приоритет 1): «c»", 1}},
     "c",
     std::nullopt},
    {"NoPingsMeansNoCall",
     {server("a", 1), server("b", 1)},
     {},
     std::nullopt,
     {Delays{}},
     {},
     {},
     0,
     {},
     "a",
     std::nullopt},
    {"DeadPreviousTargetResetsConnections",
     {server("a", 1), server("b", 1)},
     {},
     std::nullopt,
     {delays({{"a", 20}, {"b", 60}}), delays({{"a", 99999999}, {"b", 60}})},
     {},
     {"a", "b"},
     1,
     {{"Сброс активных соединений", 1}, {"Автолокация (приоритет 1): «b»", 1}},
     "b",
     std::nullopt},
    {"LivePreviousTargetKeepsConnections",
     {server("a", 1), server("b", 1)},
     {},
     std::nullopt,
     {delays({{"a", 20}, {"b", 60}}), delays({{"a", 200}, {"b", 60}})},
     {},
     {"a", "b"},
     0,
     {{"Сброс активных соединений", 0}},
     "b",
     std::nullopt},
    // Xray has no outbound for a server left out of its configuration: an
    // override to it would make Xray drop every connection.
    {"UnusablePinGivesWayToTheAutomaticChoiceWithOneWarning",
     {server("a"), unusableServer("bad")},
     {},
     "bad",
     {delays({{"a", 20}})},
     {},
     {"a"},
     0,
     {{"Выбранная локация «bad» не подходит для xray — работает автолокация", 1},
      {"Ручная локация: «bad»", 0},
      {"Автолокация (приоритет —, первый сервер): «a»", 1}},
     "a",
     "bad"},
    {"UnusableServerIsNeverTheAutomaticChoice",
     {unusableServer("bad", 1, 5), server("a", 1)},
     {},
     std::nullopt,
     {delays({{"a", 40}})},
     {},
     {"a"},
     0,
     {{"Автолокация (приоритет 1): «a»", 1}},
     "a",
     std::nullopt},
    {"FailedAutomaticOverrideIsRetriedAndChangesNothing",
     {server("a", 1), server("b", 1)},
     {},
     std::nullopt,
     {delays({{"a", 20}, {"b", 60}})},
     {"a"},
     {"a", "a", "a"},
     0,
     {{"Автолокация (приоритет 1): «a»", 0}},
     "a",
     std::nullopt},
};

TEST_P(ConnectionEngineSteering, SteersTheBalancer) {
    const auto& row = GetParam();
    start(quietConfig().withPingInterval(2ms));
    std::optional<VlessStatic> pin;
    const auto& storedServers = row.stored.empty() ? row.connected : row.stored;
    for (const auto& s : storedServers) {
        if (row.pin && s.title() == *row.pin) pin = s;
    }
    // The key handed to connect carries the pin only when it holds that server.
    const bool pinConnected = pin && std::any_of(row.connected.begin(), row.connected.end(),
                                                 [&](const VlessStatic& s) { return s == *pin; });
    const auto connected = makeKey("k1", row.connected, pinConnected ? pin : std::nullopt);
    store.put(makeKey("k1", storedServers, pin));
    xray->delayScript = row.polls;
    for (const auto& name : row.failingTargets) xray->failingTargets.insert(tagOf(name));

    connectUp(connected, 4100);
    // Enough polls for the script to run out and the steady state to repeat.
    const std::size_t polls = row.polls.size() + 3;
    ASSERT_TRUE(pollsReach(polls));
    // A failing target is retried at each sync: compare a fixed prefix then.
    std::vector<std::string> seen;
    for (const auto& target : xray->overrideTargets()) {
        auto it = std::find_if(storedServers.begin(), storedServers.end(),
                               [&](const VlessStatic& s) { return s.tag() == target; });
        seen.push_back(it == storedServers.end() ? target : it->title());
    }
    if (!row.failingTargets.empty() && !pin) seen.resize(std::min(seen.size(), row.overrides.size()));
    EXPECT_EQ(seen, row.overrides);
    for (const auto& o : xray->overrides) EXPECT_EQ(o.port, 4100);
    EXPECT_EQ(service.count("resetActiveConnections"), row.resets);
    for (const auto& [message, n] : row.logCounts) EXPECT_EQ(log.count(message), n) << message;

    const auto& shown = engine->state().currentLocation();
    EXPECT_EQ(shown ? std::optional(shown->title()) : std::nullopt, row.shown);
    const auto stored = store.find("k1");
    ASSERT_TRUE(stored);
    const auto& storedPin = stored->currentVlessStatic();
    EXPECT_EQ(storedPin ? std::optional(storedPin->title()) : std::nullopt, row.storedPin);
    // Every client is shut down after its call, also after a failure.
    EXPECT_EQ(xray->openClients(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineSteering, ::testing::ValuesIn(kSteering),
                         [](const auto& info) { return std::string(info.param.name); });

class ConnectionEngineBalancer : public EngineFixture {};

TEST_F(ConnectionEngineBalancer, DelaysReachTheStoreAndFailedPollsOnlyWarn) {
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a", 1), server("b", 1)});
    store.put(key);
    xray->delays = delays({{"a", 30}, {"b", 99999999}});
    connectUp(key, 4100);
    ASSERT_TRUE(pollsReach(2));
    ASSERT_FALSE(store.pingCalls.empty());
    EXPECT_EQ(store.pingCalls.front(), std::make_pair(std::string("k1"), xray->delays));
    EXPECT_EQ(store.find("k1")->vlessStatics()[0].ping(), 15);
    EXPECT_EQ(store.find("k1")->vlessStatics()[1].ping(), 99999999);

    xray->failDelays = true;
    const auto pingCalls = store.pingCalls.size();
    const auto overrides = xray->overrides.size();
    ASSERT_TRUE(pollsReach(xray->delayPorts.size() + 2));
    EXPECT_GE(log.count("Failed to fetch observatory delays: GetOutboundStatus: connection refused"), 2u);
    EXPECT_EQ(store.pingCalls.size(), pingCalls);
    EXPECT_EQ(xray->overrides.size(), overrides);
    EXPECT_EQ(xray->openClients(), 0);
}

TEST_F(ConnectionEngineBalancer, PinOutsideTheSessionIsWarnedAgainInTheNextSession) {
    start(quietConfig().withPingInterval(2ms));
    const auto connected = makeKey("k1", {server("a"), server("b")});
    store.put(makeKey("k1", {server("a"), server("b"), server("c")}, server("c")));
    const std::string warning =
        "Выбранной локации «c» нет в конфиге текущей сессии — до переподключения работает автолокация";
    connectUp(connected, 4100);
    ASSERT_TRUE(pollsReach(3));
    EXPECT_EQ(log.count(warning), 1u);

    runTask(engine->disconnect());
    connectUp(connected, 4101);
    ASSERT_TRUE(pollsReach(xray->delayPorts.size() + 3));
    EXPECT_EQ(log.count(warning), 2u);
}

// A pin whose drop the store refuses stays the choice the next connect
// takes. Its drop, the refusal and their log lines come once per run, not at
// every delay round; a pin Xray refused is not tried again in that run and
// stays shown, a vanished one gives way to the automatic choice.
struct RefusedDrop {
    const char* name;
    std::vector<VlessStatic> stored;  // the key connected holds a and b, pinned to b
    std::set<std::string> failingTargets;
    const char* reason;
    const char* shown;
    std::size_t pinOverrides;  // per run
};
inline void PrintTo(const RefusedDrop& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineRefusedDrop : public EngineFixture, public ::testing::WithParamInterface<RefusedDrop> {};

const RefusedDrop kRefusedDrops[] = {
    {"XrayRefusesThePin", {server("a"), server("b")}, {"b"}, "не удалось переключить xray", "b", 1},
    {"ThePinVanishedFromTheKey", {server("a")}, {}, "сервер пропал из подписки", "a", 0},
};

TEST_P(ConnectionEngineRefusedDrop, IsAskedOncePerRunAndTheStoredPinStaysTheChoice) {
    const auto& row = GetParam();
    start(quietConfig().withPingInterval(2ms));
    const auto connected = makeKey("k1", {server("a"), server("b")}, server("b"));
    store.put(makeKey("k1", row.stored, server("b")));
    xray->delays = delays({{"a", 20}, {"b", 40}});
    for (const auto& name : row.failingTargets) xray->failingTargets.insert(tagOf(name));
    store.updates.failWith(std::runtime_error("disk full"));
    const std::string refused =
        std::string("Ручной выбор локации «b» не сброшен (") + row.reason + "): хранилище не записалось";

    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        connectUp(connected, 4100 + int(run));
        ASSERT_TRUE(pollsReach(xray->delayPorts.size() + 5));
        EXPECT_EQ(store.updateCalls.size(), run);
        EXPECT_EQ(log.count(refused), run);
        EXPECT_EQ(log.count(std::string("Ручной выбор локации «b» сброшен на авто: ") + row.reason), 0u);
        const auto targets = xray->overrideTargets();
        EXPECT_EQ(std::size_t(std::count(targets.begin(), targets.end(), tagOf("b"))), row.pinOverrides * run);
        EXPECT_TRUE(detachedErrors.empty()) << detachedErrors.front();
        EXPECT_EQ(service.count("saveManualPin"), 0u);
        ASSERT_TRUE(engine->state().currentLocation());
        EXPECT_EQ(engine->state().currentLocation()->title(), row.shown);
        EXPECT_EQ(store.find("k1")->currentVlessStatic(), server("b"));
        runTask(engine->disconnect());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineRefusedDrop, ::testing::ValuesIn(kRefusedDrops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionEngineBalancer, FailedResetOfConnectionsIsOnlyLogged) {
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a", 1), server("b", 1)});
    store.put(key);
    xray->delayScript = {delays({{"a", 20}, {"b", 60}}), delays({{"a", 99999999}, {"b", 60}})};
    service.resetGate.failWith(std::runtime_error("control api down"));
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return log.count("Failed to reset active connections: control api down") == 1; }));
    EXPECT_EQ(engine->state().currentLocation()->title(), "b");
    EXPECT_EQ(engine->state().status(), VpnConnectionStatus::connected);
}

TEST_F(ConnectionEngineBalancer, DisconnectedStopsThePoll) {
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    ASSERT_TRUE(pollsReach(3));
    service.emitDisconnected();
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == VpnConnectionStatus::disconnected; }));
    const auto polls = xray->delayPorts.size();
    runLoopFor(30ms);
    EXPECT_EQ(xray->delayPorts.size(), polls);
}

TEST_F(ConnectionEngineBalancer, ATunnelBackAfterDisconnectedIsSteeredAgain) {
    start();
    const auto key = makeKey("k1", {server("a"), server("b")}, server("b"));
    store.put(key);
    connectUp(key, 4100);
    ASSERT_EQ(xray->overrides.size(), 1u);
    service.emitDisconnected();
    service.emitConnected(4100, std::string("k1"));
    ASSERT_TRUE(runLoopUntil([&] { return xray->overrides.size() == 2; }));
    EXPECT_EQ(xray->overrideTargets(), (std::vector<std::string>{tagOf("b"), tagOf("b")}));
}

TEST_F(ConnectionEngineBalancer, AReconnectSteersTheNewRunAgain) {
    start();
    const auto key = makeKey("k1", {server("a"), server("b")}, server("b"));
    store.put(key);
    connectUp(key, 4100);
    ASSERT_EQ(xray->overrides.size(), 1u);
    // The service replaces the run without a "DISCONNECTED" in between.
    connectUp(key, 4100);
    EXPECT_EQ(xray->overrideTargets(), (std::vector<std::string>{tagOf("b"), tagOf("b")}));
}

// The servers' tags are made once per list: a key refreshed during the run
// into a new list of as many servers is steered by its own tags, never by
// those made for the list before. Here the refresh puts a server outside
// the run's configuration first, with the lowest ping: it is never chosen.
TEST_F(ConnectionEngineBalancer, AKeyRefreshedDuringTheRunIsSteeredByItsOwnTags) {
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a", 1), server("b", 1)});
    store.put(key);
    xray->delays = delays({{"a", 20}, {"b", 60}});
    connectUp(key, 4100);
    ASSERT_TRUE(pollsReach(3));
    ASSERT_EQ(xray->overrideTargets(), std::vector<std::string>{tagOf("a")});
    store.put(makeKey("k1", {server("c", 1, 1), server("a", 1)}));
    const std::size_t polled = xray->delayPorts.size();
    ASSERT_TRUE(pollsReach(polled + 3));
    EXPECT_EQ(xray->overrideTargets(), std::vector<std::string>{tagOf("a")});
    ASSERT_TRUE(engine->state().currentLocation());
    EXPECT_EQ(engine->state().currentLocation()->title(), "a");
}

TEST_F(ConnectionEngineBalancer, SyncStandsAsideWhileALocationChangeIsApplied) {
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a"), server("b")});
    store.put(key);
    connectUp(key, 4100);
    // The change has stored the pin and waits in the pin hook while polls go on.
    service.pinGate.hold();
    auto change = launch(engine->changeLocation(server("b")));
    ASSERT_TRUE(runLoopUntil([&] { return service.pinGate.waiting() == 1; }));
    ASSERT_TRUE(pollsReach(xray->delayPorts.size() + 3));
    EXPECT_TRUE(xray->overrides.empty());

    service.pinGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return change->done; }));
    EXPECT_EQ(xray->overrideTargets(), std::vector<std::string>{tagOf("b")});
}

TEST_F(ConnectionEngineBalancer, DisjointSessionShowsWhatTheBalancerReports) {
    // A tunnel re-announced at start-up: nothing shown, nothing set.
    store.put(makeKey("k1", {server("x"), server("y")}));
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4100, std::string("k1"))};
    xray->delays = delays({{"z", 10}});
    xray->balancerTarget = tagOf("y");
    start(quietConfig().withPingInterval(2ms));
    ASSERT_TRUE(pollsReach(3));
    EXPECT_EQ(log.count("Ни одного сервера ключа нет в конфиге текущей сессии — автолокация оставлена на прежней цели"),
              1u);
    EXPECT_TRUE(xray->overrides.empty());
    ASSERT_TRUE(engine->state().currentLocation());
    EXPECT_EQ(engine->state().currentLocation()->title(), "y");
    // Once something is shown the balancer is not asked again.
    EXPECT_EQ(xray->targetPorts.size(), 1u);
}

TEST_F(ConnectionEngineBalancer, ARunWhoseTagsAreNotKnownIsNeverSteeredToAnUnusableServer) {
    // Re-announced at start-up: until delays arrive every tag would count as in the run.
    const auto bad = unusableServer("bad", 1, 5);
    store.put(makeKey("k1", {bad, server("a", 1, 20)}, bad));
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4100, std::string("k1"))};
    start();
    ASSERT_TRUE(runLoopUntil([&] { return !xray->overrides.empty() && xray->openClients() == 0; }));
    runLoopFor(5ms);
    EXPECT_EQ(xray->overrideTargets(), std::vector<std::string>{tagOf("a")});
    EXPECT_EQ(engine->state().currentLocation()->title(), "a");
    EXPECT_EQ(log.count("Выбранная локация «bad» не подходит для xray — работает автолокация"), 1u);
    EXPECT_EQ(store.find("k1")->currentVlessStatic(), bad);
}

TEST_F(ConnectionEngineBalancer, FailedBalancerQueryShowsNothingAndIsLogged) {
    store.put(makeKey("k1", {server("x"), server("y")}));
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4100, std::string("k1"))};
    xray->delays = delays({{"z", 10}});
    xray->failFetchTarget = true;
    start();
    ASSERT_TRUE(runLoopUntil([&] { return xray->targetPorts.size() == 1 && xray->openClients() == 0; }));
    runLoopFor(2ms);
    EXPECT_EQ(log.count("Не удалось узнать цель балансировщика: GetBalancerInfo: connection refused"), 1u);
    EXPECT_FALSE(engine->state().currentLocation().has_value());
    EXPECT_TRUE(xray->overrides.empty());
}

TEST_F(ConnectionEngineBalancer, DelaysOfAnEarlierRunAddNoTagsToTheNextSession) {
    start();
    const auto first = makeKey("k1", {server("a"), server("b")});
    store.put(first);
    xray->delaysGate.hold();
    xray->delayScript = {delays({{"a", 20}, {"b", 40}}), delays({{"c", 30}})};
    connectUp(first, 4100);
    ASSERT_EQ(xray->delaysGate.waiting(), 1u);  // the first poll of the first run

    // Reconnect to a key whose session holds "c" only; the old answer comes late.
    const auto second = makeKey("k1", {server("c")});
    store.put(second);
    xray->delaysGate.hold(false);
    connectUp(second, 4100);
    xray->delaysGate.release();
    ASSERT_TRUE(runLoopUntil([&] { return store.pingCalls.size() >= 2; }));
    runLoopFor(2ms);

    // "a" stays outside the new session, so choosing it needs a reconnect.
    EXPECT_EQ(runTask(engine->changeLocation(server("a"))), LocationChange::needsReconnect);
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

// Each round's pings are made off the loop from the store's and handed back
// whole; pings that changed meanwhile take the round's delays afresh.
struct HandOver {
    const char* name;
    std::vector<Delays> polls;  // the last repeating
    Delays meanwhile;           // recorded just before the first round is handed back; none if empty
    std::map<std::string, std::optional<std::int64_t>> pings;  // by name, at the end
    std::string target;                                        // the balancer's last target, by name
    bool fellBack;                                             // a round's delays went to updatePings
};

inline void PrintTo(const HandOver& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineHandOver : public EngineFixture, public ::testing::WithParamInterface<HandOver> {};

const HandOver kHandOver[] = {
    {"EachRoundReplacesThePings",
     {delays({{"a", 20}, {"b", 40}}), delays({{"a", 200}, {"b", 40}})},
     {},
     {{"a", VlessStatic::pingFromDelay(200)}, {"b", VlessStatic::pingFromDelay(40)}, {"c", std::nullopt}},
     "b",
     false},
    {"PingsChangedMeanwhileKeepTheirChangeAndTakeTheRound",
     {delays({{"a", 20}, {"b", 40}})},
     delays({{"b", 10}, {"c", 6}}),
     {{"a", VlessStatic::pingFromDelay(20)}, {"b", VlessStatic::pingFromDelay(40)}, {"c", VlessStatic::pingFromDelay(6)}},
     "c",
     true},
};

TEST_P(ConnectionEngineHandOver, RecordsWhatTheRoundsMeasured) {
    const auto& row = GetParam();
    store.pingsApart = true;
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a", 1), server("b", 1), server("c", 1)});
    store.put(key);
    if (!row.meanwhile.empty())
        store.onReplace = [&] { store.apart["k1"] = store.apart["k1"].withDelays(row.meanwhile); };
    xray->delayScript = row.polls;
    xray->delaysGate.hold();
    connectUp(key, 4100);
    // One round at a time: a round made while the one before is still on the
    // pool finds the pings changed and takes its delays afresh.
    for (std::size_t poll = 0; poll < row.polls.size(); ++poll) {
        ASSERT_TRUE(runLoopUntil([&] { return xray->delaysGate.waiting() > 0; }));
        const auto handed = store.replaceCalls + store.pingCalls.size();
        xray->delaysGate.release();
        ASSERT_TRUE(runLoopUntil([&] { return store.replaceCalls + store.pingCalls.size() > handed; }));
    }
    const auto ending = [&] {
        for (const auto& [name, ping] : row.pings)
            if (store.pings("k1").find(tagOf(name)) != ping) return false;
        return !xray->overrides.empty() && xray->overrides.back().target == tagOf(row.target);
    };
    ASSERT_TRUE(runLoopUntil(ending));
    EXPECT_GE(store.replaceCalls, 1u);
    EXPECT_EQ(!store.pingCalls.empty(), row.fellBack);
    // The servers themselves carry no round's ping: it is held apart.
    EXPECT_FALSE(store.find("k1")->vlessStatics()[0].ping().has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineHandOver, ::testing::ValuesIn(kHandOver),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DelayRound, GrowsTheRunsTagsOnlyWithNewTagsOfThisRun) {
    const auto known = std::make_shared<const EngineContext::TagSet>(EngineContext::TagSet{tagOf("a"), tagOf("b")});
    struct Row {
        const char* name;
        std::shared_ptr<const EngineContext::TagSet> tags;
        bool thisRun;
        Delays polled;
        std::optional<EngineContext::TagSet> grown;  // none: the set stays as it is
    };
    const Row rows[] = {
        {"KnownTagsLeaveTheSet", known, true, delays({{"a", 1}, {"b", 2}}), std::nullopt},
        {"ANewTagGrowsACopy", known, true, delays({{"a", 1}, {"c", 2}}), EngineContext::TagSet{tagOf("a"), tagOf("b"), tagOf("c")}},
        {"UnknownTagsTakeTheDelays", nullptr, true, delays({{"c", 2}}), EngineContext::TagSet{tagOf("c")}},
        {"AnEarlierRunAddsNothing", nullptr, false, delays({{"c", 2}}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto round = BalancerSteering::nextRound(row.polled, ServerPings(), row.tags, row.thisRun);
        EXPECT_EQ(round.tagsBefore, row.thisRun ? row.tags : nullptr);
        ASSERT_EQ(round.tags != nullptr, row.grown.has_value());
        if (row.grown) {
            EXPECT_EQ(*round.tags, *row.grown);
        }
        // The set the loop holds is never changed in place.
        EXPECT_EQ(known->size(), 2u);
        EXPECT_EQ(round.next, ServerPings().withDelays(row.polled));
        EXPECT_TRUE(round.changed);
        EXPECT_EQ(round.delays, row.polled);
    }
}

}  // namespace
}  // namespace tovra::test
