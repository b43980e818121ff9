/*
 * Checks what the engine does with an answer that arrives after the situation it was asked in has
 * changed. A probe, an Xray call, a store update or a connect is parked at a gate, then the tunnel
 * restarts, the stored key changes, the user chooses again or the engine is disposed, and only
 * then is the answer let through. The verdict comes from the published states, the stored key, the
 * overrides sent to Xray and the log. Each test first waits until the call is really parked, since
 * otherwise the order it is about would not occur.
 */
#include "connection/engine_fixture.h"

#include "entities/vpn_exception.h"

#include <functional>
#include <ostream>

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineRace : public EngineFixture {};

struct LateProbe {
    const char* name;
    // Runs while the first probe is out. An ASSERT inside it leaves only the lambda, so the test
    // body carries on, though it is marked as failed.
    std::function<void(ConnectionEngineRace&, const VpnKey&)> meanwhile;
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const LateProbe& row, std::ostream* out) { *out << row.name; }

class ConnectionEngineLateProbe : public ConnectionEngineRace, public ::testing::WithParamInterface<LateProbe> {};

// The second row reuses port 4100 on purpose: comparing ports cannot tell the two runs apart, so
// the answer has to be tied to the run itself.
const LateProbe kLateProbes[] = {
    {"TunnelWentDown", [](auto& t, const VpnKey&) {
         t.service.emitDisconnected();
         ASSERT_TRUE(runLoopUntil([&] { return t.engine->state().status() == Status::disconnected; }));
     }},
    {"NewRunOnTheSamePort", [](auto& t, const VpnKey& key) { t.connectUp(key, 4100); }},
};

TEST_P(ConnectionEngineLateProbe, AnswerIsPublishedOnlyForTheRunItProbed) {
    // The short interval makes the probe fire soon after the tunnel is up.
    start(quietConfig().withConnectionCheckInterval(3ms));
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    probeGate.hold();
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return probeGate.waiting() >= 1; }));

    GetParam().meanwhile(*this, key);
    const auto from = published.size();
    probeAnswer = true;
    // Frees a single waiter. A probe started by the new run stays parked, so an alive state could
    // stem only from the first run's answer.
    probeGate.release();  // the probe of the first run answers "alive"
    runLoopFor(10ms);

    for (std::size_t i = from; i < published.size(); ++i) EXPECT_FALSE(published[i].isAlive()) << i;
    EXPECT_FALSE(engine->state().isAlive());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineLateProbe, ::testing::ValuesIn(kLateProbes),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed pin override waits while the key changes in the store.
class ConnectionEngineStalePinDrop : public ConnectionEngineRace {
public:
    // Leaves the tunnel up with "b" pinned in the stored key and the override that steers Xray to
    // it still unanswered.
    void startWithHeldPinOverride() {
        start();
        store.put(makeKey("k1", {server("a"), server("b")}, server("b")));
        xray->overrideGate.hold();
        connectUp(*store.find("k1"), 4100);
        ASSERT_TRUE(runLoopUntil([&] { return xray->overrideGate.waiting() == 1; }));
    }
    // Waiting for the Xray client to close shows that the engine has handled the failure; the
    // extra 2 ms leave room for the store write that may follow.
    void failTheOverride() {
        xray->overrideGate.release(std::make_exception_ptr(std::runtime_error("xray gone")));
        ASSERT_TRUE(runLoopUntil([&] { return xray->overrideGate.waiting() == 0 && xray->openClients() == 0; }));
        runLoopFor(2ms);
    }
};

// To drop the pin, the engine has to start from the key as stored now. Writing back the copy it
// connected with would undo both the new title and the recorded ping.
TEST_F(ConnectionEngineStalePinDrop, ClearsOnlyThePinOfTheCurrentKey) {
    startWithHeldPinOverride();
    // Meanwhile a refresh renames the key and a poll records pings.
    store.put(store.find("k1")->withTitle("Renamed"));
    store.updatePings("k1", {{server("a").tag(), 50}});

    failTheOverride();

    const auto stored = store.find("k1");
    EXPECT_EQ(stored->title(), "Renamed");
    // Comes from the 50 handed to updatePings above.
    EXPECT_EQ(stored->vlessStatics()[0].ping(), 25);
    EXPECT_FALSE(stored->currentVlessStatic().has_value());
    // The message says that the manual choice of "b" went back to automatic because Xray could not
    // be switched. The wording is matched here, so a change to the engine's text has to be made
    // here as well.
    EXPECT_EQ(log.count("Ручной выбор локации «b» сброшен на авто: не удалось переключить xray"), 1u);
    EXPECT_FALSE(engine->state().currentLocation().has_value());
}

// The failed override was for "b", while the store now pins "a". The failure may clear only the
// pin it was sent for, and then nothing is logged about a reset either.
TEST_F(ConnectionEngineStalePinDrop, LeavesAPinChosenMeanwhileAlone) {
    startWithHeldPinOverride();
    store.put(store.find("k1")->withCurrentVlessStatic(server("a")));

    failTheOverride();

    EXPECT_EQ(store.find("k1")->currentVlessStatic(), server("a"));
    EXPECT_EQ(log.count("Ручной выбор локации «b» сброшен на авто: не удалось переключить xray"), 0u);
}

TEST_F(ConnectionEngineRace, OverrideAnsweredAfterANewRunDoesNotMarkThatRunSteered) {
    // The short ping interval gives the engine frequent occasions to sync the pin again, which the
    // new run needs to get its override within the second allowed below.
    start(quietConfig().withPingInterval(2ms));
    const auto key = makeKey("k1", {server("a"), server("b")}, server("b"));
    store.put(key);
    xray->overrideGate.hold();
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return xray->overrideGate.waiting() == 1; }));

    // The tunnel restarts on the same API port while the first override is out.
    connectUp(key, 4100);
    xray->overrideGate.releaseAll();

    // The new run must get the pin too.
    ASSERT_TRUE(runLoopUntil([&] { return xray->overrides.size() >= 2; }, 1s));
    // One override per run, both for "b". Had the first answer marked the new run as steered, the
    // second would never have been sent.
    EXPECT_EQ(xray->overrideTargets(), (std::vector<std::string>{server("b").tag(), server("b").tag()}));
}

TEST_F(ConnectionEngineRace, BalancerTargetAnsweredAfterANewRunIsNotShown) {
    // A re-announced tunnel whose servers are all outside the session asks Xray what it uses.
    store.put(makeKey("k1", {server("x"), server("y")}));
    // The tunnel is already up when the engine starts, so this run comes from the service's report
    // and not from a connect() call.
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4100, std::string("k1"))};
    xray->delays = {{server("z").tag(), 10}};
    // A server of "k1" that "k2" does not hold. If the late answer were applied to the new run,
    // "y" would be shown in place of "a".
    xray->balancerTarget = server("y").tag();
    xray->targetGate.hold();
    start();
    ASSERT_TRUE(runLoopUntil([&] { return xray->targetGate.waiting() == 1; }));

    // Another key's run starts on the same port before the answer about the first arrives.
    const auto other = makeKey("k2", {server("a")});
    store.put(other);
    connectUp(other, 4100);
    xray->targetGate.releaseAll();
    // The answer counts as dealt with once no Xray call is waiting and every client is closed;
    // checking earlier could pass before it had arrived.
    ASSERT_TRUE(runLoopUntil([&] { return xray->waiting() == 0 && xray->openClients() == 0; }));
    runLoopFor(2ms);

    ASSERT_TRUE(engine->state().currentLocation());
    EXPECT_EQ(engine->state().currentLocation()->title(), "a");
}

TEST_F(ConnectionEngineRace, PinOverrideAnsweredAfterAReturnToAutomaticIsNotTakenAsSet) {
    start(quietConfig().withPingInterval(2ms));
    store.put(makeKey("k1", {server("a", 1), server("b", 1)}, server("b")));
    xray->overrideGate.hold();
    connectUp(*store.find("k1"), 4100);
    ASSERT_TRUE(runLoopUntil([&] { return xray->overrideGate.waiting() == 1; }));

    // The user goes back to automatic while the sync still steers to the pin.
    auto reset = launch(engine->resetLocationToAuto());
    // The reset's own override now waits behind the pin's, which fixes the order of the answers:
    // first "b", then the empty target.
    ASSERT_TRUE(runLoopUntil([&] { return xray->overrideGate.waiting() == 2; }));
    xray->overrideGate.release();  // the pin "b"
    runLoopFor(2ms);
    // Later overrides must pass without parking, or the automatic choice further down would get
    // stuck at the gate.
    xray->overrideGate.hold(false);
    xray->overrideGate.releaseAll();  // the reset's "", which clears Xray's override
    ASSERT_TRUE(runLoopUntil([&] { return reset->done; }));

    EXPECT_FALSE(store.find("k1")->currentVlessStatic().has_value());
    EXPECT_FALSE(engine->state().currentLocation().has_value());
    EXPECT_EQ(log.count("Ручная локация: «b»"), 0u);
    // "b" now wins the automatic choice: Xray holds no override, so it must be set.
    xray->delays = {{server("a").tag(), 60}, {server("b").tag(), 20}};
    // Both servers have priority 1, so the delay decides: 20 for "b" against 60 for "a". An engine
    // that still believed "b" to be set from the pin's late answer would skip this override.
    ASSERT_TRUE(runLoopUntil([&] { return log.count("Автолокация (приоритет 1): «b»") == 1; }));
    const auto targets = xray->overrideTargets();
    // Only the first three are compared, since the 2 ms poll may go on sending overrides after
    // them.
    EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + 3),
              (std::vector<std::string>{server("b").tag(), "", server("b").tag()}));
}

// The key keeps its id but gains a server and a title while the tunnel is up. The reapply has to
// look it up in the store, because the session still holds the older copy.
TEST_F(ConnectionEngineRace, SplitReapplyReconnectsWithTheStoredKey) {
    start();
    const auto first = makeKey("k1", {server("a")});
    store.put(first);
    connectUp(first, 4100);
    const auto refreshed = makeKey("k1", {server("a"), server("b")}).withTitle("Refreshed");
    store.put(refreshed);

    engine->scheduleSplitTunnelingReapply();
    ASSERT_TRUE(runLoopUntil([&] { return service.connectCalls.size() == 2; }));
    EXPECT_EQ(service.connectCalls[1].key, refreshed);
}

// If the reset overtook the parked change, the change would be written last and leave "a" pinned
// against the user's later choice.
TEST_F(ConnectionEngineRace, ResetToAutoWaitsForAChangeStillInTheQueue) {
    start();
    store.put(makeKey("k1", {server("a"), server("b")}));
    store.updates.hold();
    auto change = launch(engine->changeLocation(server("a")));
    ASSERT_TRUE(runLoopUntil([&] { return store.updates.waiting() == 1; }));
    auto reset = launch(engine->resetLocationToAuto());
    // Gives a reset that does not queue enough time to slip past.
    runLoopFor(5ms);

    store.updates.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return change->done && reset->done; }));
    // The change still reports success, although the reset undoes it right afterwards.
    EXPECT_EQ(change->value, LocationChange::applied);
    // The user's last choice, automatic, stands.
    EXPECT_FALSE(store.find("k1")->currentVlessStatic().has_value());
    EXPECT_FALSE(engine->state().currentLocation().has_value());
}

TEST_F(ConnectionEngineRace, NothingIsPublishedAndNoTimerFiresAfterDispose) {
    ConnectionEngineConfig::Fields fast;
    fast.connectionCheckInterval = 2ms;
    fast.pingInterval = 2ms;
    fast.reapplyDelay = 5ms;
    start(ConnectionEngineConfig(fast));
    const auto key = makeKey("k1", {server("a", 1)});
    store.put(key);
    connectUp(key, 4100);
    // Both timers must have been seen working first; otherwise counters that stand still after
    // dispose would prove nothing.
    ASSERT_TRUE(runLoopUntil([&] { return probes >= 1 && xray->delayPorts.size() >= 2; }));

    // A reconnect under way and a reapply armed when the engine goes.
    service.connectGate.hold();
    auto pending = launch(engine->connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return service.connectGate.waiting() == 1; }));
    engine->scheduleSplitTunnelingReapply();

    engine->dispose();
    // A second dispose() has to be harmless.
    engine->dispose();
    const auto publishedCount = published.size();
    const auto probeCount = probes;
    const auto pollCount = xray->delayPorts.size();

    // From here on come the things that would normally publish or start work: tunnel events, a
    // failing connect, a new reapply and an error reset.
    service.emitConnected(4200);
    service.emitDisconnected();
    service.connectGate.release(std::make_exception_ptr(VpnException(VpnErrorCode::xrayStartFailed)));
    engine->scheduleSplitTunnelingReapply();
    engine->clearError();
    // Ten times the reapply delay and 25 times the two polling intervals, so a timer left running
    // would have fired.
    runLoopFor(50ms);

    EXPECT_TRUE(pending->done);
    EXPECT_EQ(published.size(), publishedCount);
    EXPECT_EQ(probes, probeCount);
    EXPECT_EQ(xray->delayPorts.size(), pollCount);
    // The first connect and the pending one. A third call would mean that a reapply got through.
    EXPECT_EQ(service.connectCalls.size(), 2u);
    // Work under way still finishes its calls: the failure is logged.
    EXPECT_EQ(log.count("connect() failed"), 1u);
}

}  // namespace
}  // namespace tovra::test
