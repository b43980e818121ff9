// Publication order, superseded connects, and deleting the engine with work
// still in flight (run under AddressSanitizer in CI).
#include "connection/engine_fixture.h"

#include "entities/vpn_exception.h"

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineSafety : public EngineFixture {
public:
    // Cuts the states down to their error codes, with nullopt where there is none, so that whole
    // sequences can be compared at once.
    std::vector<std::optional<VpnErrorCode>> errorCodes(const std::vector<VpnConnectionState>& states) const {
        std::vector<std::optional<VpnErrorCode>> out;
        for (const auto& s : states) out.push_back(s.errorCode());
        return out;
    }
};

// Qt calls directly connected slots in connection order. If clearError() published from inside the
// first listener, the second would get the cleared state before the error, {nullopt, keyReissued},
// and end on a stale error. The engine therefore has to hold the new state back until the current
// round has reached everyone.
TEST_F(ConnectionEngineSafety, AChangeMadeByAListenerReachesEveryListenerAfterTheRoundInOrder) {
    start();
    std::vector<VpnConnectionState> first, last;
    // The first listener acknowledges every error at once, as a screen does.
    QObject::connect(engine.get(), &ConnectionEngine::stateChanged, [&](const VpnConnectionState& s) {
        // Recorded before clearError(), so this list shows the order of arrival even if the call
        // were to publish at once.
        first.push_back(s);
        if (s.errorCode()) engine->clearError();
    });
    QObject::connect(engine.get(), &ConnectionEngine::stateChanged,
                     [&](const VpnConnectionState& s) { last.push_back(s); });
    // A key with a reissue time makes connect() end in the keyReissued error, which is all this
    // test needs; no tunnel comes up.
    const auto reissued =
        makeKey("k1", {server("a")}).withReissuedAt(DateTime::fromMillisecondsSinceEpoch(1700000000000));

    runTask(engine->connect(reissued));

    const std::vector<std::optional<VpnErrorCode>> expected = {VpnErrorCode::keyReissued, std::nullopt};
    EXPECT_EQ(errorCodes(first), expected);
    EXPECT_EQ(errorCodes(last), expected);
    EXPECT_EQ(errorCodes(published), expected);
    ASSERT_FALSE(last.empty());
    // The last state delivered must be the engine's present one, or a screen would keep showing
    // something outdated.
    EXPECT_EQ(last.back(), engine->state());
}

// Both connects use the same key, so the key cannot tell them apart: the engine has to know which
// request a failure belongs to.
TEST_F(ConnectionEngineSafety, TheFailureOfASupersededConnectIsNotApplied) {
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    service.connectGate.hold();
    auto older = launch(engine->connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return service.connectGate.waiting() == 1; }));
    auto newer = launch(engine->connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return service.connectGate.waiting() == 2; }));
    const auto from = published.size();

    // The older start fails only now, while the newer one is under way.
    service.connectGate.release(std::make_exception_ptr(VpnException(VpnErrorCode::xrayStartFailed, "exit 23")));
    ASSERT_TRUE(runLoopUntil([&] { return older->done; }));
    // CONNECTED arrives while the newer connect call is still parked, so the tunnel's report and
    // the end of the call come separately.
    service.emitConnected(4100);
    service.connectGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return newer->done && engine->state().status() == Status::connected; }));

    // An applied failure would show as a disconnected state or an error code, even if the newer
    // connect painted over it a moment later. That is why each state is checked and not just the
    // final one.
    for (std::size_t i = from; i < published.size(); ++i) {
        EXPECT_NE(published[i].status(), Status::disconnected) << i;
        EXPECT_FALSE(published[i].errorCode().has_value()) << i;
    }
    EXPECT_FALSE(engine->state().errorCode().has_value());
    // Still in the log, as a warning.
    EXPECT_EQ(log.errors().size(), 0u);
    EXPECT_EQ(log.warnings().size(), 1u);
}

TEST_F(ConnectionEngineSafety, AFailedConnectAfterADisconnectLeavesTheDisconnectInCharge) {
    start();
    const auto key = makeKey("k1", {server("a")});
    service.connectGate.hold();
    auto connecting = launch(engine->connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return service.connectGate.waiting() == 1; }));
    // Runs to its end while the connect call is still parked in the service, so the disconnect
    // does not wait for the connect to finish.
    runTask(engine->disconnect());
    ASSERT_EQ(engine->state(), VpnConnectionState::initial());

    service.connectGate.release(std::make_exception_ptr(VpnException(VpnErrorCode::singBoxStartFailed)));
    ASSERT_TRUE(runLoopUntil([&] { return connecting->done; }));
    // Compares the whole state, so an error code left behind by the late failure would fail the
    // test too.
    EXPECT_EQ(engine->state(), VpnConnectionState::initial());
}

// Deleting the engine while a task waits: the task ends without touching it.
struct InFlight {
    const char* name;
    // Runs before the tunnel comes up for calls that connecting makes, after it for the others.
    bool afterConnect;
    // Closes the gate. The rows with afterConnect set also start the call that will park there,
    // since connecting does not make it for them.
    std::function<void(ConnectionEngineSafety&)> hold;
    // True once the call has reached the gate. Without this wait the engine could be deleted
    // before there was anything in flight.
    std::function<bool(ConnectionEngineSafety&)> held;
};

void PrintTo(const InFlight& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineDeletedInFlight : public ConnectionEngineSafety,
                                        public ::testing::WithParamInterface<InFlight> {};

const InFlight kInFlight[] = {
    {"Probe", false, [](auto& t) { t.probeGate.hold(); }, [](auto& t) { return t.probeGate.waiting() >= 1; }},
    {"DelayPoll", false, [](auto& t) { t.xray->delaysGate.hold(); },
     [](auto& t) { return t.xray->delaysGate.waiting() >= 1; }},
    {"BalancerOverride", false, [](auto& t) { t.xray->overrideGate.hold(); },
     [](auto& t) { return t.xray->overrideGate.waiting() >= 1; }},
    {"PinHookOfALocationChange", true,
     [](auto& t) {
         // Two changes are started back to back, while the check below asks for just one at the
         // pin hook. The row holds whether the second gets there too or waits its turn.
         t.service.pinGate.hold();
         launch(t.engine->changeLocation(server("b")));
         launch(t.engine->changeLocation(server("a")));
     },
     [](auto& t) { return t.service.pinGate.waiting() >= 1; }},
    {"StandaloneHandOver", true,
     [](auto& t) {
         t.service.saveStandaloneGate.hold();
         // Makes the gate answer with a failure when it opens, so the task's error path runs after
         // the engine is gone, not only its normal return.
         t.service.saveStandaloneGate.failWith(std::runtime_error("disk full"));
         launch(t.engine->syncStandaloneConfig());
     },
     [](auto& t) { return t.service.saveStandaloneGate.waiting() >= 1; }},
    {"Disconnect", true,
     [](auto& t) {
         t.service.disconnectGate.hold();
         launch(t.engine->disconnect());
     },
     [](auto& t) { return t.service.disconnectGate.waiting() >= 1; }},
};

TEST_P(ConnectionEngineDeletedInFlight, TheTaskEndsWithoutTouchingTheEngine) {
    // Short intervals bring the probe and the delay poll to their gates quickly.
    start(quietConfig().withConnectionCheckInterval(3ms).withPingInterval(3ms));
    // The pin on "b" gives the override row a call to hold as soon as the tunnel is up.
    const auto key = makeKey("k1", {server("a", 1, 40), server("b", 2, 50)}, server("b"));
    store.put(key);
    xray->delays = {{server("a").tag(), 80}, {server("b").tag(), 100}};
    if (!GetParam().afterConnect) GetParam().hold(*this);
    connectUp(key, 4100);
    if (GetParam().afterConnect) GetParam().hold(*this);
    ASSERT_TRUE(runLoopUntil([&] { return GetParam().held(*this); }));

    engine->dispose();
    // Destroys the engine while the task is still suspended; dispose() alone would leave the
    // object in memory and hide a stray access.
    engine.reset();
    const auto publishedBefore = published.size();
    // Every held call now answers, failures included.
    service.releaseAll();
    store.updates.releaseAll();
    xray->releaseAll();
    probeGate.releaseAll();
    // Lets the released tasks resume and finish. The count below catches only a late publication;
    // any other access to the deleted engine is left for AddressSanitizer to report.
    runLoopFor(20ms);
    EXPECT_EQ(published.size(), publishedBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineDeletedInFlight, ::testing::ValuesIn(kInFlight),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovra::test
