/*
 * Covers what happens when the user picks a server, goes back to automatic choice, edits split
 * rules or deletes a key while the engine runs. A pick is checked for usability and for being in
 * the running session, then stored as a pin, announced to the service, shown and, when connected,
 * sent to Xray as an override. Picks run one after another, and a waiting pick gives way to a
 * later one for another tag. The last part follows the standalone configuration, which is handed
 * to the service again only when a signature of key and rules changes. Counts in the fakes grow
 * over a whole test, so many checks compare with a number taken earlier.
 */
#include "connection/engine_fixture.h"

#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <ostream>

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineLocation : public EngineFixture {
public:
    // Both servers have the same priority and ping, so the automatic choice is "a" and picking "b"
    // is a visible change.
    VpnKey twoServers() { return makeKey("k1", {server("a"), server("b")}); }

    // Empty both when the key is missing and when it has no pin; tests that need the difference
    // must look at the store.
    std::optional<std::string> storedPin() const {
        const auto key = store.find("k1");
        if (!key || !key->currentVlessStatic()) return std::nullopt;
        return key->currentVlessStatic()->title();
    }
    // What the user sees, which can differ from the stored pin: on automatic choice a server is
    // shown while no pin is stored.
    std::optional<std::string> shown() const {
        const auto& location = engine->state().currentLocation();
        return location ? std::optional(location->title()) : std::nullopt;
    }
};

// A fixture of its own for each row of a table.
struct FreshEngine : ConnectionEngineLocation {
    // GoogleTest calls SetUp() and TearDown() just for the test it runs itself, so an object made
    // inside a loop has to do both. Using the destructor means cleanup also happens when an
    // assertion leaves the test early.
    FreshEngine() { SetUp(); }
    ~FreshEngine() override { TearDown(); }
    // Pure virtual in ::testing::Test, so it needs a body before the type can be created directly.
    void TestBody() override {}
};

struct Queueing {
    const char* name;
    // True: every request is made in one go, before the first has run;
    // false: the later ones while the first waits in the key store.
    bool inOneGo;
    std::vector<std::string> requests;
    // Answers by position of the request, not by the order in which they finish.
    std::vector<LocationChange> answers;
    std::string finalPin;
    std::vector<std::string> storedPins;  // the key-store updates, in order
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const Queueing& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineLocationQueue : public ConnectionEngineLocation,
                                      public ::testing::WithParamInterface<Queueing> {};

// A request can be superseded only while it waits. In the first row "a" is already in the store,
// "b" waits, and the second "a" displaces "b"; that second "a" then finds its pin stored and makes
// no update. In the one-go rows nothing has started yet, so even the first request can give way.
// Requests for the same tag do not displace each other and both answer applied.
const Queueing kQueueing[] = {
    {"LaterRequestSupersedesAWaitingOne",
     false,
     {"a", "b", "a"},
     {LocationChange::applied, LocationChange::superseded, LocationChange::applied},
     "a",
     {"a"}},
    {"RequestMadeWhileOneIsAppliedRunsAfterIt",
     false,
     {"a", "b"},
     {LocationChange::applied, LocationChange::applied},
     "b",
     {"a", "b"}},
    {"SameTagDoesNotSupersede", false, {"b", "b"}, {LocationChange::applied, LocationChange::applied}, "b", {"b"}},
    {"RequestsMadeBeforeEitherRunsApplyOnlyTheLatest",
     true,
     {"a", "b"},
     {LocationChange::superseded, LocationChange::applied},
     "b",
     {"b"}},
    {"SameTagInOneGoDoesNotSupersede",
     true,
     {"b", "b"},
     {LocationChange::applied, LocationChange::applied},
     "b",
     {"b"}},
};

TEST_P(ConnectionEngineLocationQueue, AnswersInRequestOrder) {
    const auto& row = GetParam();
    start();
    store.put(twoServers());
    // The first change to run waits in the key store while the others queue up.
    store.updates.hold();
    std::vector<std::shared_ptr<Outcome<LocationChange>>> outcomes;
    for (std::size_t i = 0; i < row.requests.size(); ++i) {
        outcomes.push_back(launch(engine->changeLocation(server(row.requests[i]))));
        // Waiting until the first change sits at the gate makes it the running one; without this
        // it could still be superseded.
        if (i == 0 && !row.inOneGo) {
            ASSERT_TRUE(runLoopUntil([&] { return store.updates.waiting() == 1; }));
        }
    }
    // In one go, the single update that arrives comes from the surviving request; in the other
    // rows this already holds.
    ASSERT_TRUE(runLoopUntil([&] { return store.updates.waiting() == 1; }));
    // Lets later updates through as well, which the row that stores "a" and then "b" needs.
    store.updates.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; });
    }));
    std::vector<LocationChange> answers;
    for (const auto& o : outcomes) answers.push_back(*o->value);
    EXPECT_EQ(answers, row.answers);
    EXPECT_EQ(storedPin(), row.finalPin);
    EXPECT_EQ(shown(), row.finalPin);
    std::vector<std::string> stored;
    for (const auto& update : store.updateCalls)
        stored.push_back(update.currentVlessStatic()->title());
    // Checks that superseded and repeated picks left no trace in the store, which the final pin
    // alone could not show.
    EXPECT_EQ(stored, row.storedPins);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineLocationQueue, ::testing::ValuesIn(kQueueing),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionEngineLocation, ServerOutsideTheSessionNeedsAReconnectOnlyWhileConnected) {
    start();
    store.put(twoServers());
    // The session's configuration is fixed here with "a" and "b"; what the store gains later is
    // not part of it.
    connectUp(twoServers(), 4100);
    // A refresh added "c" after the tunnel came up.
    store.put(makeKey("k1", {server("a"), server("b"), server("c")}));
    const auto pinHooks = service.count("saveManualPin");

    // The answer leaves the decision to the caller: no pin, no hook call and no change of the
    // shown location until the user agrees.
    EXPECT_EQ(runTask(engine->changeLocation(server("c"))), LocationChange::needsReconnect);
    EXPECT_EQ(log.count("Локации «c» нет в конфиге текущей сессии — нужен реконнект, спрашиваем пользователя"), 1u);
    EXPECT_TRUE(store.updateCalls.empty());
    EXPECT_EQ(service.count("saveManualPin"), pinHooks);
    EXPECT_EQ(shown(), "a");

    runTask(engine->disconnect());
    // With no session running there is no configuration to be missing from, so the same pick is
    // simply stored and shown.
    EXPECT_EQ(runTask(engine->changeLocation(server("c"))), LocationChange::applied);
    EXPECT_EQ(storedPin(), "c");
    EXPECT_EQ(shown(), "c");
}

TEST_F(ConnectionEngineLocation, ChangeWhileConnectedSteersAndDropsConnections) {
    start();
    store.put(twoServers());
    connectUp(twoServers(), 4100);

    EXPECT_EQ(runTask(engine->changeLocation(server("b"))), LocationChange::applied);
    // The override names the server by its tag, not by its title.
    EXPECT_EQ(xray->overrideTargets(), std::vector<std::string>{server("b").tag()});
    EXPECT_EQ(log.count("Локация переключена вручную: «b»"), 1u);
    EXPECT_EQ(log.count("Сброс активных соединений"), 1u);
    ASSERT_TRUE(runLoopUntil([&] { return service.count("resetActiveConnections") == 1; }));

    // The already pinned server: no store update, but hook, display and override again.
    store.updateCalls.clear();
    EXPECT_EQ(runTask(engine->changeLocation(server("b"))), LocationChange::applied);
    EXPECT_TRUE(store.updateCalls.empty());
    EXPECT_EQ(service.count("saveManualPin"), 2u);
    EXPECT_EQ(xray->overrides.size(), 2u);
}

TEST_F(ConnectionEngineLocation, UnusableServerIsNeverSteeredToWhileTheRunsTagsAreUnknown) {
    // A tunnel re-announced at start-up: every tag would count as in the run.
    store.put(makeKey("k1", {server("a"), unusableServer("bad")}));
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4100, std::string("k1"))};
    // The engine learns of this tunnel from the event, without a connect of its own, so it has no
    // list of the tags Xray was given.
    start();
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == Status::connected; }));
    ASSERT_TRUE(pollsReach(1));

    // Refused, not offered for a reconnect that would fall back to the automatic choice.
    EXPECT_EQ(runTask(engine->changeLocation(unusableServer("bad"))), LocationChange::refused);
    EXPECT_TRUE(xray->overrides.empty());
    EXPECT_EQ(storedPin(), std::nullopt);
}

// A server Xray would not take is never pinned, shown or reconnected to,
// connected or not; the state's error tells the user.
TEST_F(ConnectionEngineLocation, AnUnusableServerIsRefusedWhereverItIsChosen) {
    struct Case {
        const char* name;
        bool connected;
        bool byReconnect;
    };
    // In the connected cases "bad" is in the stored key from the start, so the refusal comes from
    // its being unusable and not from a changed list.
    for (const Case c : {Case{"changed while connected", true, false}, Case{"changed while disconnected", false, false},
                         Case{"reconnected to", true, true}}) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that counts, log and error code start empty.
        FreshEngine f;
        const auto key = makeKey("k1", {server("a"), unusableServer("bad")});
        f.start();
        f.store.put(key);
        if (c.connected) f.connectUp(key, 4100);
        const auto shownBefore = f.shown();
        const auto connects = f.service.connectCalls.size();
        const auto pinHooks = f.service.count("saveManualPin");
        const auto overrides = f.xray->overrides.size();

        if (c.byReconnect) {
            // This call returns no answer to compare, so the refusal has to be read from the error
            // code and the unchanged counts.
            runTask(f.engine->reconnectForLocation(unusableServer("bad")));
        } else {
            EXPECT_EQ(runTask(f.engine->changeLocation(unusableServer("bad"))), LocationChange::refused);
        }
        EXPECT_EQ(f.engine->state().errorCode(), VpnErrorCode::changeLocationFailed);
        EXPECT_EQ(f.log.count("Локация «bad» не подходит для xray — выбор не принят"), 1u);
        EXPECT_TRUE(f.store.updateCalls.empty());
        EXPECT_EQ(f.storedPin(), std::nullopt);
        EXPECT_EQ(f.shown(), shownBefore);
        EXPECT_EQ(f.service.connectCalls.size(), connects);
        EXPECT_EQ(f.service.count("saveManualPin"), pinHooks);
        EXPECT_EQ(f.xray->overrides.size(), overrides);
    }
}

// A pin the key store refuses is refused: the old location stays shown and
// steered to, the error is shown, and nothing is taken back later.
TEST_F(ConnectionEngineLocation, AChoiceTheKeyStoreRefusesIsNeverShown) {
    // The three requests that write the pin, each of which has to stop when that write fails.
    enum class Request { change, reconnect, reset };
    struct Case {
        const char* name;
        Request request;
        bool connected;
    };
    const Case cases[] = {
        {"change while connected", Request::change, true},
        {"change while disconnected", Request::change, false},
        {"reconnect for a location", Request::reconnect, true},
        {"back to automatic while connected", Request::reset, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshEngine f;
        // Pinned to "a" for the reset, automatic ("a", the best) otherwise.
        const auto key = c.request == Request::reset ? makeKey("k1", {server("a"), server("b")}, server("a"))
                                                     : makeKey("k1", {server("a"), server("b")});
        f.start();
        f.store.put(key);
        if (c.connected) f.connectUp(key, 4100);
        const auto shownBefore = f.shown();
        // For the reset this is "a", so the comparison below also proves that a failed reset
        // leaves the old pin in place.
        const auto pinBefore = f.storedPin();
        const auto overrides = f.xray->overrides.size();
        const auto connects = f.service.connectCalls.size();
        // Set after the key is stored and connected, so that the request under test is the one
        // that meets the failure.
        f.store.updates.failWith(std::runtime_error("disk full"));

        switch (c.request) {
        case Request::change:
            EXPECT_EQ(runTask(f.engine->changeLocation(server("b"))), LocationChange::refused);
            break;
        case Request::reconnect: runTask(f.engine->reconnectForLocation(server("b"))); break;
        case Request::reset: runTask(f.engine->resetLocationToAuto()); break;
        }
        EXPECT_EQ(f.engine->state().errorCode(), VpnErrorCode::changeLocationFailed);
        EXPECT_EQ(f.storedPin(), pinBefore);
        EXPECT_EQ(f.shown(), shownBefore);
        // The store is written before Xray is told: if the order were reversed, traffic would
        // already be on a server whose pin was not saved.
        EXPECT_EQ(f.xray->overrides.size(), overrides);
        EXPECT_EQ(f.service.connectCalls.size(), connects);
        EXPECT_EQ(f.engine->state().status(), c.connected ? Status::connected : Status::disconnected);
        EXPECT_EQ(f.log.count(c.request == Request::reset ? "Выбор локации авто не сохранён — выбор не принят"
                                                          : "Выбор локации «b» не сохранён — выбор не принят"),
                  1u);
    }
}

TEST_F(ConnectionEngineLocation, OfTwoChangesMadeInOneGoWhileConnectedOnlyTheLatestSteers) {
    start();
    store.put(twoServers());
    connectUp(twoServers(), 4100);
    const auto pinHooks = service.count("saveManualPin");

    // Neither launch lets the loop run in between, so the first pick is still waiting when the
    // second arrives.
    auto first = launch(engine->changeLocation(server("a")));
    auto second = launch(engine->changeLocation(server("b")));
    ASSERT_TRUE(runLoopUntil([&] { return first->done && second->done; }));

    EXPECT_EQ(first->value, LocationChange::superseded);
    EXPECT_EQ(second->value, LocationChange::applied);
    EXPECT_EQ(xray->overrideTargets(), std::vector<std::string>{server("b").tag()});
    // The superseded pick did not reach the hook, the store, Xray or the log; every trace belongs
    // to "b".
    EXPECT_EQ(service.count("saveManualPin"), pinHooks + 1);
    EXPECT_EQ(log.count("Локация переключена вручную: «a»"), 0u);
    EXPECT_EQ(log.count("Сброс активных соединений"), 1u);
    ASSERT_EQ(store.updateCalls.size(), 1u);
    EXPECT_EQ(store.updateCalls[0].currentVlessStatic(), server("b"));
    EXPECT_EQ(shown(), "b");
}

TEST_F(ConnectionEngineLocation, FailedOverrideKeepsThePinAndReportsChangeLocationFailed) {
    start();
    store.put(twoServers());
    connectUp(twoServers(), 4100);
    // Makes just the override to "b" fail, after the pin has been stored.
    xray->failingTargets.insert(server("b").tag());

    // The answer speaks of the pin, which was saved, while the failed switch is reported through
    // the error code. At connect the engine acts differently and drops the pin when Xray refuses
    // it.
    EXPECT_EQ(runTask(engine->changeLocation(server("b"))), LocationChange::applied);
    EXPECT_EQ(engine->state().errorCode(), VpnErrorCode::changeLocationFailed);
    EXPECT_EQ(storedPin(), "b");
    EXPECT_EQ(shown(), "b");
    // Active connections are reset only after a successful switch; here traffic still runs where
    // it did.
    EXPECT_EQ(service.count("resetActiveConnections"), 0u);
}

TEST_F(ConnectionEngineLocation, FailedChangeReachesItsCallerAndNeverBlocksTheNext) {
    start();
    store.put(twoServers());
    service.pinGate.failWith(std::runtime_error("pin hook down"));
    auto failed = launch(engine->changeLocation(server("a")));
    ASSERT_TRUE(runLoopUntil([&] { return failed->done; }));
    // The exception comes back through the task of the pick that caused it.
    EXPECT_EQ(failed->error, "pin hook down");

    // Passing nullptr removes the failure, so the next pick shows that the queue was not left
    // blocked by the broken one.
    service.pinGate.failWith(nullptr);
    EXPECT_EQ(runTask(engine->changeLocation(server("b"))), LocationChange::applied);
    EXPECT_EQ(shown(), "b");
}

TEST_F(ConnectionEngineLocation, ChangeWithoutAnyKeyAnswersAppliedAndDoesNothing) {
    start();
    EXPECT_EQ(runTask(engine->changeLocation(server("a"))), LocationChange::applied);
    // The single call is the restore made by start(), so the pick itself did not reach the
    // service.
    EXPECT_TRUE(service.calls.size() == 1 && service.calls[0] == "restoreVpnState");
    EXPECT_TRUE(published.empty());

    runTask(engine->reconnectForLocation(server("a")));
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ConnectionEngineLocation, ResetToAutoWhileDisconnectedMakesNoApiCall) {
    start();
    store.put(makeKey("k1", {server("a"), server("b")}, server("b")));
    // Picks the server already pinned, just to have "b" shown; otherwise the empty location after
    // the reset would prove nothing.
    runTask(engine->changeLocation(server("b")));

    runTask(engine->resetLocationToAuto());
    EXPECT_EQ(storedPin(), std::nullopt);
    EXPECT_EQ(shown(), std::nullopt);
    // The reset clears pin and display without opening the Xray API, as there is no running
    // balancer to talk to.
    EXPECT_EQ(xray->opened, 0);
}

TEST_F(ConnectionEngineLocation, ResetToAutoWhileConnectedClearsTheOverrideAndChoosesAgain) {
    start();
    // The pin is on the slower server, 40 against 10, so that going back to automatic has to move
    // to the other one.
    const auto key = makeKey("k1", {server("a", 1, 40), server("b", 1, 10)}, server("a", 1, 40));
    store.put(key);
    connectUp(key, 4100);
    ASSERT_EQ(xray->overrideTargets(), std::vector<std::string>{server("a").tag()});

    runTask(engine->resetLocationToAuto());
    // Three overrides in order: the pin at connect, an empty target that clears it, then the best
    // server by ping.
    EXPECT_EQ(xray->overrideTargets(), (std::vector<std::string>{server("a").tag(), "", server("b").tag()}));
    EXPECT_EQ(storedPin(), std::nullopt);
    EXPECT_EQ(shown(), "b");
    // One reset in total, so neither the override at connect nor the clearing step caused another.
    EXPECT_EQ(log.count("Сброс активных соединений"), 1u);
}

TEST_F(ConnectionEngineLocation, ReconnectForLocationStoresThePinAndConnectsOnIt) {
    start();
    store.put(twoServers());
    connectUp(twoServers(), 4100);
    store.put(makeKey("k1", {server("a"), server("b"), server("c")}));

    // The second connect reports CONNECTING alone, so the checks describe the moment after the
    // call and not a finished tunnel.
    service.connectScript = {FakeVpnService::event("CONNECTING")};
    runTask(engine->reconnectForLocation(server("c")));
    EXPECT_EQ(log.count("Переподключение ради локации «c» (подтверждено пользователем)"), 1u);
    EXPECT_EQ(storedPin(), "c");
    ASSERT_EQ(service.connectCalls.size(), 2u);
    EXPECT_EQ(service.connectCalls[1].key.currentVlessStatic()->title(), "c");
    // The key comes from the store with "c" in it; reconnecting with the session's older key of
    // two servers would lack the chosen one.
    EXPECT_EQ(service.connectCalls[1].key.vlessStatics().size(), 3u);
    EXPECT_EQ(shown(), "c");
}

class ConnectionEngineSplitReapply : public ConnectionEngineLocation {};

TEST_F(ConnectionEngineSplitReapply, ChangesInsideTheQuietTimeGiveOneReconnect) {
    start();
    store.put(twoServers());
    connectUp(twoServers(), 4100);
    split = SplitTunnelingConfig(SplitTunnelingConfig::Fields{true, false, {"a.exe"}, {}});

    // Each call restarts the quiet time, so five calls in a row end in a single reconnect.
    for (int i = 0; i < 5; ++i) engine->scheduleSplitTunnelingReapply();
    ASSERT_TRUE(runLoopUntil([&] { return service.connectCalls.size() == 2; }));
    runLoopFor(100ms);  // five quiet times
    // Two calls are the original connect and one reapply; a timer left running would have added a
    // third by now.
    EXPECT_EQ(service.connectCalls.size(), 2u);
    // The rules are read again at the reconnect, so the service gets the changed ones.
    EXPECT_EQ(service.connectCalls[1].split, split);
    EXPECT_EQ(log.count("split reapply: reconnecting to apply per-app rules"), 1u);
}

TEST_F(ConnectionEngineSplitReapply, ChangeWhileConnectingWaitsForTheStatusToSettle) {
    start();
    store.put(twoServers());
    // Holds the first connect inside the service, which keeps the status at connecting for as long
    // as the test needs.
    service.connectGate.hold();
    service.connectScript = {FakeVpnService::event("CONNECTING")};
    auto first = launch(engine->connect(twoServers()));
    ASSERT_TRUE(runLoopUntil([&] { return service.connectGate.waiting() == 1; }));

    engine->scheduleSplitTunnelingReapply();
    runLoopFor(100ms);  // five quiet times, all while connecting
    // The quiet time has passed several times over, yet a reconnect now would cut into the connect
    // still under way.
    EXPECT_EQ(service.connectCalls.size(), 1u);

    // The reapply waits for this change of status, so no second schedule call is needed.
    service.emitConnected(4100);
    service.connectGate.releaseAll();
    // The reconnect may start before the first connect has finished its own steps.
    ASSERT_TRUE(runLoopUntil([&] { return service.connectCalls.size() == 2 && first->done; }));
    EXPECT_EQ(service.connectCalls.size(), 2u);
}

TEST_F(ConnectionEngineSplitReapply, WhileDisconnectedOnlyLogs) {
    start();
    engine->scheduleSplitTunnelingReapply();
    ASSERT_TRUE(runLoopUntil([&] { return !log.entries.empty(); }));
    EXPECT_EQ(log.infos(),
              std::vector<std::string>{"split reapply skipped: not connected (VpnConnectionStatus.disconnected)"});
    EXPECT_TRUE(service.connectCalls.empty());
}

TEST_F(ConnectionEngineSplitReapply, TunnelWithoutAnyKeyIsLeftAloneWithAWarning) {
    // A tunnel re-announced without a key id while no key is stored.
    start();
    // Without a key id in the event and with an empty store, the engine is connected but has no
    // key it could reconnect with.
    service.emitConnected(4100);
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == Status::connected; }));
    engine->scheduleSplitTunnelingReapply();
    ASSERT_TRUE(runLoopUntil([&] { return !log.warnings().empty(); }));
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"split reapply skipped: no key"});
    EXPECT_TRUE(service.connectCalls.empty());
}

class ConnectionEngineKeyEvents : public ConnectionEngineLocation {};

// Keeps every thread of the pool busy until release(): work sent off the
// loop meanwhile waits in line, however fast the machine would have run it.
class PoolHold {
public:
    // Returns only when each pool thread is parked, so work queued afterwards cannot start. It
    // relies on threads being free sooner or later: a pool task that never ended would block it
    // for good.
    PoolHold() {
        QThreadPool* pool = QThreadPool::globalInstance();
        _threads = pool->maxThreadCount();
        // Shared with the tasks because a thread may still be inside count_down() when the
        // constructor has returned.
        auto running = std::make_shared<std::latch>(_threads);
        for (int i = 0; i < _threads; ++i)
            pool->start([gate = _gate, running] {
                running->count_down();
                gate->acquire();
            });
        running->wait();
    }
    // Frees the threads when a test leaves early; otherwise they would stay parked in the global
    // pool and stall later tests.
    ~PoolHold() { release(); }
    void release() {
        // Safe to call twice: the count is set to zero below, so the destructor adds no further
        // permits after an explicit release.
        if (_threads) _gate->release(_threads);
        _threads = 0;
    }

private:
    // Each task holds its own reference, so the semaphore lives until the last thread has passed
    // it, even if this object is gone.
    std::shared_ptr<QSemaphore> _gate = std::make_shared<QSemaphore>();
    int _threads = 0;
};

TEST_F(ConnectionEngineKeyEvents, DeletingTheActiveKeyDisconnectsAnotherOnlyRecords) {
    start();
    store.put(twoServers());
    store.put(makeKey("k2", {server("c")}));
    connectUp(twoServers(), 4100);

    runTask(engine->onKeyDeleted("k2"));
    // "k2" is not the active key, so its deletion must leave the tunnel of "k1" running.
    EXPECT_EQ(service.count("disconnect"), 0u);

    runTask(engine->onKeyDeleted("k1"));
    EXPECT_EQ(log.count("Ключ k1 удалён → рвём его соединение"), 1u);
    EXPECT_EQ(service.count("disconnect"), 1u);
    EXPECT_EQ(engine->state(), VpnConnectionState::initial());
}

TEST_F(ConnectionEngineKeyEvents, StandaloneConfigIsHandedOverOncePerSignature) {
    start();
    store.put(twoServers());
    runTask(engine->syncStandaloneConfig());
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 1u);

    // A change of the rules changes the signature.
    split = SplitTunnelingConfig(SplitTunnelingConfig::Fields{true, false, {}, {"example.org"}});
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 2u);

    // A failed hand-over is repeated at the next sync.
    service.saveStandaloneGate.failWith(std::runtime_error("disk full"));
    store.put(makeKey("k1", {server("a")}));
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(log.count("Не удалось сохранить конфигурацию default-ключа: disk full"), 1u);
    service.saveStandaloneGate.failWith(nullptr);
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 4u);

    // A default key without servers leaves the signature: the same key back is not handed over.
    store.put(makeKey("k1", {}));
    runTask(engine->syncStandaloneConfig());
    store.put(makeKey("k1", {server("a")}));
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 4u);

    // A reissued default key is withdrawn once while it stays the default.
    store.put(makeKey("k1", {server("a")}).withReissuedAt(DateTime::now()));
    runTask(engine->syncStandaloneConfig());
    // The second sync finds the withdrawal already done and does nothing, so the count stays at
    // one.
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("removeStandaloneConfig"), 1u);
}

TEST_F(ConnectionEngineKeyEvents, OfOverlappingSyncsOnlyTheLatestHandsOver) {
    start();
    store.put(makeKey("k1", {server("a")}));
    // The first is still off the loop when the second starts.
    PoolHold pool;
    // A QCoro task starts running when it is called, so this sync has already taken the key with
    // "a" and waits for the blocked pool.
    auto first = engine->syncStandaloneConfig();
    store.put(makeKey("k1", {server("b")}));
    auto second = engine->syncStandaloneConfig();
    pool.release();
    // Awaited before the first on purpose: the older sync may finish last and still must not hand
    // over its outdated key.
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(service.count("saveStandaloneConfig"), 1u);

    // What the latest one saw is what is remembered.
    runTask(engine->syncStandaloneConfig());
    // Had the older sync remembered its own signature, this one would see a difference and hand
    // over again.
    EXPECT_EQ(service.count("saveStandaloneConfig"), 1u);
}

TEST_F(ConnectionEngineKeyEvents, ADefaultKeyWhoseServersXrayRefusesIsAKeyWithoutServers) {
    start();
    store.put(makeKey("k1", {unusableServer("a"), unusableServer("b")}));
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 0u);

    // One usable server is enough for a hand-over, even with a refused one before it in the list.
    store.put(makeKey("k1", {unusableServer("a"), server("b")}));
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), 1u);
}

// One edit made after a first hand-over, and whether it must cause a second. The edit works in
// place on the test's key and on the split rules the engine reads.
struct SignaturePart {
    const char* name;
    std::function<void(VpnKey&, SplitTunnelingConfig&)> change;
    bool handedOverAgain;
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const SignaturePart& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineStandaloneSignature : public EngineFixture,
                                            public ::testing::WithParamInterface<SignaturePart> {};

using Split = SplitTunnelingConfig::Fields;

// Expected to count are the key id, the SNI override, the servers with their order, priority and
// address, a pin within the list, and the split rules even while the first field is false. Pings
// and titles do not count, and neither does a pin to a server the key does not contain, since such
// a pin selects nothing.
const SignaturePart kSignatureParts[] = {
    {"KeyId", [](VpnKey& k, auto&) { k = k.withId("k2"); }, true},
    {"OverrideSni", [](VpnKey& k, auto&) { k = k.withOverrideSni("cdn.example"); }, true},
    {"ServerLink", [](VpnKey& k, auto&) { k = k.withVlessStatics({server("a"), server("c")}); }, true},
    {"ServerOrder", [](VpnKey& k, auto&) { k = k.withVlessStatics({server("b"), server("a")}); }, true},
    {"AutoPriority", [](VpnKey& k, auto&) { k = k.withVlessStatics({server("a", 2), server("b")}); }, true},
    // A server from the backend's list can change where it dials under the same link text.
    {"ServerAddress", [](VpnKey& k, auto&) { k = k.withVlessStatics({server("a", 1).withAddress("198.51.100.7"), server("b")}); }, true},
    {"PinInTheList", [](VpnKey& k, auto&) { k = k.withCurrentVlessStatic(server("b")); }, true},
    {"SplitSwitchedOn", [](auto&, SplitTunnelingConfig& s) { s = SplitTunnelingConfig(Split{true, false, {"a.exe"}, {}}); }, true},
    {"ViaTunnel", [](auto&, SplitTunnelingConfig& s) { s = SplitTunnelingConfig(Split{false, false, {}, {}}); }, true},
    {"Apps", [](auto&, SplitTunnelingConfig& s) { s = SplitTunnelingConfig(Split{false, false, {"a.exe"}, {}}); }, true},
    {"Domains", [](auto&, SplitTunnelingConfig& s) { s = SplitTunnelingConfig(Split{false, false, {}, {"x.org"}}); }, true},
    // What the poll and the screens change all the time must not cause a hand-over.
    {"Pings", [](VpnKey& k, auto&) { k = k.withVlessStatics({server("a", 1, 30), server("b", std::nullopt, 80)}); }, false},
    {"Titles", [](VpnKey& k, auto&) { k = k.withTitle("Renamed").withVlessStatics({server("a", 1).withTitle("A"), server("b")}); }, false},
    {"PinOutsideTheList", [](VpnKey& k, auto&) { k = k.withCurrentVlessStatic(server("z")); }, false},
};

TEST_P(ConnectionEngineStandaloneSignature, HandsOverAgainOnlyWhenAPartChanged) {
    start();
    auto key = makeKey("k1", {server("a", 1), server("b")});
    store.put(key);
    runTask(engine->syncStandaloneConfig());
    // Without this first hand-over the count of two below could not be told from two late ones.
    ASSERT_EQ(service.count("saveStandaloneConfig"), 1u);

    GetParam().change(key, split);
    // Replaces the whole list instead of using put(): in the row that changes the id, the old "k1"
    // would otherwise remain beside "k2".
    store.stored = {key};
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(service.count("saveStandaloneConfig"), GetParam().handedOverAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineStandaloneSignature, ::testing::ValuesIn(kSignatureParts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionEngineKeyEvents, FailedWithdrawalOfAReissuedKeyIsRepeated) {
    start();
    store.put(makeKey("k1", {server("a")}).withReissuedAt(DateTime::now()));
    service.removeStandaloneGate.failWith(std::runtime_error("access denied"));
    runTask(engine->syncStandaloneConfig());
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"Не удалось убрать конфигурацию перевыпущенного ключа: access denied"});
    service.removeStandaloneGate.failWith(nullptr);
    runTask(engine->syncStandaloneConfig());
    runTask(engine->syncStandaloneConfig());
    // The failed attempt and its repeat make two; the third sync adds nothing, so only a
    // successful withdrawal is remembered.
    EXPECT_EQ(service.count("removeStandaloneConfig"), 2u);
}

}  // namespace
}  // namespace tovra::test
