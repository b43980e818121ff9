/*
 * Runs the connection engine against a scripted VPN service and checks that a request or tunnel
 * run which has been overtaken cannot alter what the engine publishes. Gates in the fixture park a
 * service call halfway, so a test can issue the next request first and let the old answer through
 * afterwards. Before the step under test, the length of `published` is noted, and the states added
 * from there on are judged. Waits run the event loop until a condition holds, while the short
 * fixed waits give an unwanted publication time to appear.
 */
#include "connection/engine_fixture.h"

#include <ostream>

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineOvertaken : public EngineFixture {};

struct PermissionOvertaken {
    const char* name;
    // What the user does while the first connect waits for the permission.
    bool secondConnect;  // false: a disconnect
    // The answer given to the first connect's request. Both values expect the same silence: a
    // grant must not start the tunnel, and a refusal must not surface as an error.
    bool firstPermitted;
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const PermissionOvertaken& row, std::ostream* out) {
    *out << row.name;
}

class ConnectionEnginePermissionOvertaken : public ConnectionEngineOvertaken,
                                            public ::testing::WithParamInterface<PermissionOvertaken> {};

const PermissionOvertaken kPermissionOvertaken[] = {
    {"DisconnectThenPermissionGranted", false, true},
    {"DisconnectThenPermissionRefused", false, false},
    {"SecondConnectThenFirstPermissionGranted", true, true},
    {"SecondConnectThenFirstPermissionRefused", true, false},
};

TEST_P(ConnectionEnginePermissionOvertaken, TheFirstConnectPublishesNothingAfterTheNewerRequest) {
    const auto& row = GetParam();
    start();
    const auto first = makeKey("k1", {server("a")});
    const auto second = makeKey("k2", {server("b")});
    store.put(first);
    store.put(second);
    // Played for the connect that reaches the service. The test never emits CONNECTED itself, so
    // the newer connect gets to connected only through this script.
    service.connectScript = {FakeVpnService::event("CONNECTING"), FakeVpnService::event("CONNECTED", 4100)};
    service.permissionGate.hold();
    auto firstConnect = launch(engine->connect(first));
    ASSERT_TRUE(runLoopUntil([&] { return service.permissionGate.waiting() == 1; }));

    // Stays null in the disconnect rows, which return before it is dereferenced.
    std::shared_ptr<Outcome<bool>> secondConnect;
    if (row.secondConnect) {
        secondConnect = launch(engine->connect(second));
        // Both connects are now parked, the first ahead of the second. The single release() below
        // therefore answers the first alone.
        ASSERT_TRUE(runLoopUntil([&] { return service.permissionGate.waiting() == 2; }));
    } else {
        runTask(engine->disconnect());
        ASSERT_EQ(engine->state(), VpnConnectionState::initial());
    }
    // Lets the newer request's own publications settle, so that everything counted from here on
    // would be the first connect's doing.
    runLoopFor(2ms);
    const auto from = published.size();

    // Set just before the gate opens and put back to true before the second waiter goes. In the
    // refused rows the two connects thus get different answers.
    service.permission = row.firstPermitted;
    service.permissionGate.release();
    ASSERT_TRUE(runLoopUntil([&] { return firstConnect->done; }));
    runLoopFor(5ms);

    // An exact count works even with a second connect under way, because that one is still parked
    // at the gate.
    EXPECT_EQ(published.size(), from);
    EXPECT_TRUE(service.connectCalls.empty());
    EXPECT_FALSE(engine->state().errorCode().has_value());
    if (!row.secondConnect) {
        EXPECT_EQ(engine->state(), VpnConnectionState::initial());
        return;
    }

    // The newer connect goes on as if the first had never been.
    service.permission = true;
    service.permissionGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return secondConnect->done && engine->state().status() == Status::connected; }));
    ASSERT_EQ(service.connectCalls.size(), 1u);
    EXPECT_EQ(service.connectCalls[0].key.id(), "k2");
    EXPECT_EQ(engine->state().currentKey(), second);
    // The intermediate states count too, not just the last one. The ASSERT guards the dereference
    // on the next line.
    for (std::size_t i = from; i < published.size(); ++i) {
        ASSERT_TRUE(published[i].currentKey()) << i;
        EXPECT_EQ(published[i].currentKey()->id(), "k2") << i;
    }
    // The run holds the newer key's servers only.
    EXPECT_EQ(runTask(engine->changeLocation(server("a"))), LocationChange::needsReconnect);
}

// The row name becomes part of the test name, so gtest needs it unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionEnginePermissionOvertaken, ::testing::ValuesIn(kPermissionOvertaken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionEngineOvertaken, DisconnectShowsDisconnectingWhenTheServiceReportsNothing) {
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    // With the service silent, the disconnecting state can come only from the engine itself, and
    // the later return to initial cannot rest on a DISCONNECTED event.
    service.disconnectEmitsEvents = false;
    service.disconnectGate.hold();
    const auto from = published.size();

    auto disconnect = launch(engine->disconnect());
    ASSERT_TRUE(runLoopUntil([&] { return service.disconnectGate.waiting() == 1; }));
    runLoopFor(5ms);
    EXPECT_EQ(engine->state().status(), Status::disconnecting);
    ASSERT_EQ(published.size(), from + 1);
    EXPECT_EQ(published[from].status(), Status::disconnecting);
    EXPECT_EQ(published[from].currentKey(), key);

    service.disconnectGate.release();
    ASSERT_TRUE(runLoopUntil([&] { return disconnect->done; }));
    EXPECT_EQ(engine->state(), VpnConnectionState::initial());
}

struct LateEvent {
    const char* name;
    bool thenDisconnect;  // false: a reconnect on port 4200 follows the first run
    const char* status;
    // Sent with the event. In rows of the current run it is also the port the state must show
    // afterwards, so none means the port is gone.
    std::optional<int> apiPort;
    // Picks the run number stamped on the event, and with it the expectation: ignored for the
    // first run, applied for the current one.
    bool ofTheCurrentRun;
};

inline void PrintTo(const LateEvent& row, std::ostream* out) {
    *out << row.name;
}

class ConnectionEngineLateEvent : public ConnectionEngineOvertaken, public ::testing::WithParamInterface<LateEvent> {};

const LateEvent kLateEvents[] = {
    {"DisconnectedAfterAReconnect", false, "DISCONNECTED", std::nullopt, false},
    {"ConnectedOnTheOldPortAfterAReconnect", false, "CONNECTED", 4100, false},
    {"ConnectingAfterAReconnect", false, "CONNECTING", std::nullopt, false},
    {"DisconnectingAfterAReconnect", false, "DISCONNECTING", std::nullopt, false},
    {"ConnectedAfterADisconnect", true, "CONNECTED", 4100, false},
    // The filter keeps what the running tunnel says.
    {"DisconnectedOfTheCurrentRunIsTaken", false, "DISCONNECTED", std::nullopt, true},
    {"ConnectedOfTheCurrentRunIsTaken", true, "CONNECTED", 4300, true},
};

TEST_P(ConnectionEngineLateEvent, AnEventOfAnEarlierRunChangesNothing) {
    const auto& row = GetParam();
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    const auto firstRun = service.currentRun();
    if (row.thenDisconnect) {
        runTask(engine->disconnect());
    } else {
        connectUp(key, 4200);
    }
    // Disconnecting has to advance the run number just as reconnecting does. With equal numbers
    // the old and the current event could not be told apart.
    ASSERT_GT(service.currentRun(), firstRun);
    runLoopFor(2ms);
    const auto before = engine->state();
    const auto from = published.size();

    const auto run = row.ofTheCurrentRun ? service.currentRun() : firstRun;
    // The first DISCONNECTED row and the current-run one differ only in this run number, yet one
    // must be dropped and the other taken.
    service.emitStatus(FakeVpnService::event(row.status, row.apiPort, std::nullopt, run));
    runLoopFor(5ms);

    if (row.ofTheCurrentRun) {
        // Knows two outcomes only: a current-run row with any status but CONNECTED is expected to
        // end disconnected.
        const auto expected = std::string(row.status) == "CONNECTED" ? Status::connected : Status::disconnected;
        EXPECT_EQ(engine->state().status(), expected);
        EXPECT_EQ(engine->state().apiPort(), row.apiPort);
        return;
    }
    EXPECT_EQ(engine->state().status(), before.status());
    EXPECT_EQ(engine->state().apiPort(), before.apiPort());
    // Publishing again is allowed as long as status and port stay put. After the reconnect on
    // 4200, for example, a late CONNECTED must not bring 4100 back.
    for (std::size_t i = from; i < published.size(); ++i) {
        EXPECT_EQ(published[i].status(), before.status()) << i;
        EXPECT_EQ(published[i].apiPort(), before.apiPort()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineLateEvent, ::testing::ValuesIn(kLateEvents),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovra::test
