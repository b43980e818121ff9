/*
 * Checks how the engine moves between statuses when it connects, refuses to connect, disconnects,
 * restores a tunnel or loses one. The fixture records the states the engine publishes, the calls
 * the fake service receives and the log, and the tests compare those records. A connect first
 * checks the key, then asks for permission, publishes connecting, builds the split rules and calls
 * the service, so the point of failure decides which traces are left. Gates, failures and scripted
 * events must be set before the step they affect, and for a restore that means before start().
 */
#include "connection/engine_fixture.h"

#include "entities/vpn_exception.h"

#include <functional>
#include <stdexcept>
#include <ostream>

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineLifecycle : public EngineFixture {};

// One way for connect() to fail, with the traces it has to leave. The two flags mark how far the
// call got: the split-rules row has permission asked but the service's connect not called, because
// the rules are built between the two.
struct Refusal {
    const char* name;
    bool startConnected;
    // Runs after the key is stored and, where wanted, connected. Changes to the key reach
    // connect() through its argument alone; the stored copy keeps its old value.
    std::function<void(ConnectionEngineLifecycle&, VpnKey&)> arrange;
    std::vector<Status> published;  // what the refused connect itself publishes
    VpnErrorCode code;
    bool askedPermission;
    bool calledConnect;
    std::string warning;  // "" when none
    std::string error;    // the error entry's attached text; "" when none
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

// Derives from the lifecycle fixture so that a row's arrange can take the running test itself and
// set its service and split rules.
class ConnectionEngineRefusal : public ConnectionEngineLifecycle, public ::testing::WithParamInterface<Refusal> {};

// The rows follow the order of the checks. Key problems start from a connected tunnel to show that
// it survives: the one state published still says connected and only gains a code. The later
// failures start disconnected, and those past the permission check publish connecting before they
// fall back to disconnected.
const Refusal kRefusals[] = {
    {"ReissuedKeyKeepsTheStatus",
     true,
     [](auto&, VpnKey& key) { key = key.withReissuedAt(DateTime::now()); },
     {Status::connected},
     VpnErrorCode::keyReissued,
     false,
     false,
     "connect() aborted: key k1 is reissued",
     ""},
    {"KeyWithoutServersKeepsTheStatus",
     true,
     [](auto&, VpnKey& key) { key = key.withVlessStatics({}); },
     {Status::connected},
     VpnErrorCode::noLocations,
     false,
     false,
     "connect() aborted: key k1 has no vlessStatics",
     ""},
    // What "security=none" links give: Xray would get no server to use.
    {"KeyWhoseServersXrayRefusesKeepsTheStatus",
     true,
     [](auto&, VpnKey& key) { key = key.withVlessStatics({unusableServer("a"), unusableServer("b")}); },
     {Status::connected},
     VpnErrorCode::noLocations,
     false,
     false,
     "connect() aborted: key k1 has no vlessStatics",
     ""},
    {"PermissionRefused",
     false,
     [](auto& t, VpnKey&) { t.service.permission = false; },
     {Status::disconnected},
     VpnErrorCode::noPermission,
     true,
     false,
     "",
     ""},
    {"ServiceThrowsVpnException",
     false,
     [](auto& t, VpnKey&) { t.service.connectGate.failWith(VpnException(VpnErrorCode::portsUnavailable)); },
     {Status::connecting, Status::disconnected},
     VpnErrorCode::portsUnavailable,
     true,
     true,
     "",
     "VpnException(portsUnavailable)"},
    {"ServiceThrowsSomethingElse",
     false,
     [](auto& t, VpnKey&) { t.service.connectGate.failWith(std::runtime_error("boom")); },
     {Status::connecting, Status::disconnected},
     VpnErrorCode::unknown,
     true,
     true,
     "",
     "boom"},
    {"SplitRulesCannotBeBuilt",
     false,
     [](auto& t, VpnKey&) { t.splitThrows = true; },
     {Status::connecting, Status::disconnected},
     VpnErrorCode::unknown,
     true,
     false,
     "",
     "split rules unreadable"},
};

TEST_P(ConnectionEngineRefusal, PublishesTheCodeAndTouchesTheServiceOnlyPastTheKeyChecks) {
    const auto& row = GetParam();
    start();
    auto key = makeKey("k1", {server("a"), server("b")});
    store.put(key);
    if (row.startConnected) connectUp(key, 4100);
    // These snapshots come after the optional connectUp, so the later comparisons cover the
    // refused connect alone.
    const auto before = engine->state();
    const auto publishedBefore = published.size();
    const auto callsBefore = service.calls.size();
    row.arrange(*this, key);

    runTask(engine->connect(key));

    std::vector<Status> seen;
    for (std::size_t i = publishedBefore; i < published.size(); ++i) seen.push_back(published[i].status());
    EXPECT_EQ(seen, row.published);
    EXPECT_EQ(engine->state().errorCode(), row.code);
    // Only calls made since the snapshot count; in rows that start connected the earlier connect
    // already asked for permission.
    const std::vector<std::string> newCalls(service.calls.begin() + long(callsBefore), service.calls.end());
    auto called = [&](const std::string& op) { return std::count(newCalls.begin(), newCalls.end(), op) > 0; };
    EXPECT_EQ(called("checkVpnPermission"), row.askedPermission);
    EXPECT_EQ(called("connect"), row.calledConnect);
    if (!row.askedPermission) {
        // Refused before the service was touched: nothing but the code changed.
        EXPECT_TRUE(newCalls.empty());
        // Comparing whole states catches any other field the refusal might have touched, such as
        // port, key or location.
        EXPECT_EQ(engine->state(), before.withErrorCode(row.code));
    }
    EXPECT_EQ(log.warnings(),
              row.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.warning});
    if (row.error.empty()) {
        EXPECT_TRUE(log.errors().empty());
    } else {
        // An assertion rather than an expectation, because the next check reads the last log entry
        // and needs one to exist.
        ASSERT_EQ(log.errors(), std::vector<std::string>{"connect() failed"});
        EXPECT_EQ(log.entries.back().error, row.error);
        // The key and location stay for the screens.
        EXPECT_EQ(engine->state().currentKey(), key);
        EXPECT_TRUE(engine->state().currentLocation().has_value());
    }
    // The key becomes the active one even when permission is refused, before the service's connect
    // is reached.
    EXPECT_EQ(engine->activeKeyId(), "k1");
}

// GoogleTest builds test names from these strings, so each row needs a unique name of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionEngineRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionEngineLifecycle, ConnectSucceedsThroughConnectingTwiceToConnected) {
    start();
    // Set after start() on purpose: the engine asks for the rules when it connects, and the
    // service must receive this value.
    split = SplitTunnelingConfig(SplitTunnelingConfig::Fields{true, false, {"game.exe"}, {}});
    const auto key = makeKey("k1", {server("a", 1, 40), server("b", 1, 20)});
    store.put(key);

    connectUp(key, 4567);

    // The engine publishes the first connecting itself; the refusal table shows it even when the
    // service fails without reporting a status.
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::connecting, Status::connecting, Status::connected}));
    // at() throws if fewer states were published, whereas the expectation above would let the test
    // run on.
    const auto& connected = published.at(2);
    EXPECT_EQ(connected.apiPort(), 4567);
    EXPECT_TRUE(connected.connectedAt().has_value());
    EXPECT_EQ(connected.currentKey(), key);
    EXPECT_FALSE(connected.errorCode().has_value());
    // The best location: priority 1, lowest ping.
    EXPECT_EQ(published.at(0).currentLocation()->title(), "b");
    ASSERT_EQ(service.connectCalls.size(), 1u);
    EXPECT_EQ(service.connectCalls[0].mode, ConnectMode::vpn);
    EXPECT_EQ(service.connectCalls[0].key, key);
    EXPECT_EQ(service.connectCalls[0].split, split);
    EXPECT_EQ(service.count("prepareConnect"), 1u);
    EXPECT_EQ(engine->activeKeyId(), "k1");
}

TEST_F(ConnectionEngineLifecycle, ExplicitLocationDoesNotConnectAKeyWithoutServers) {
    // Its Xray configuration would hold no server, which Xray refuses.
    start();
    // Both keys go through the same engine, so the counts add up: no service call after either,
    // and two warnings at the end.
    for (const auto& key : {makeKey("k1", {}), makeKey("k1", {unusableServer("a")})}) {
        // The location passed is a usable one, so the refusal can only come from the key's own
        // list.
        runTask(engine->connect(key, server("x")));
        EXPECT_TRUE(service.connectCalls.empty());
        EXPECT_EQ(service.count("checkVpnPermission"), 0u);
        EXPECT_EQ(engine->state().errorCode(), VpnErrorCode::noLocations);
        EXPECT_EQ(engine->state().status(), Status::disconnected);
    }
    EXPECT_EQ(log.count("connect() aborted: key k1 has no vlessStatics"), 2u);
}

TEST_F(ConnectionEngineLifecycle, UnusableLocationOrPinGivesWayToTheBestUsableServer) {
    start();
    // With priority 1 and ping 5 this server would beat both others if it were usable; without it
    // "b" wins with 20 against 50.
    const auto bad = unusableServer("bad", 1, 5);
    const auto key = makeKey("k1", {bad, server("a", 1, 50), server("b", 1, 20)}, bad);
    store.put(key);
    // The reconnect for a location hands the pin in as the location too.
    runTask(engine->connect(key, bad));
    ASSERT_EQ(service.connectCalls.size(), 1u);
    EXPECT_EQ(engine->state().currentLocation()->title(), "b");
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"Выбранная локация «bad» не подходит для xray — работает автолокация"});
    // The pin stays: nothing is lost while the server is unusable.
    EXPECT_EQ(store.find("k1")->currentVlessStatic(), bad);
    // Unlike a pin whose server has vanished from the key, an unusable one is passed over for this
    // connect without being cleared.
    EXPECT_TRUE(store.updateCalls.empty());
}

// The pings measured apart from the key outrank the ones its servers carry,
// and a refused server is never the choice, however well it measured.
TEST_F(ConnectionEngineLifecycle, TheAutomaticChoiceAtConnectGoesByThePingsMeasured) {
    start();
    const auto bad = unusableServer("bad", 1, 5);
    const auto key = makeKey("k1", {bad, server("a", 1, 50), server("b", 1, 20), server("c", 2, 1)});
    store.put(key);
    store.pingsApart = true;
    // On the carried pings "b" would win with 20 against 50. The measured delays are halved,
    // giving 10 for "a" and 40 for "b", so "a" wins. "c" has ping 1 but priority 2, and priority
    // is compared first. The tags match although these servers are built without priority or ping.
    store.apart["k1"] = ServerPings().withDelays({{bad.tag(), 2}, {server("a").tag(), 20}, {server("b").tag(), 80}});
    runTask(engine->connect(key));
    ASSERT_EQ(service.connectCalls.size(), 1u);
    ASSERT_TRUE(engine->state().currentLocation());
    EXPECT_EQ(engine->state().currentLocation()->title(), "a");
    EXPECT_EQ(engine->state().currentLocation()->ping(), 10);
}

TEST_F(ConnectionEngineLifecycle, StatesReachQueuedListenersIntact) {
    start();
    QObject receiver;
    std::vector<VpnConnectionState> queued;
    // A queued connection copies the argument into an event, even on the same thread, so the state
    // type must be known to Qt's meta-object system and its copies must stay equal to the
    // original.
    QObject::connect(engine.get(), &ConnectionEngine::stateChanged, &receiver,
                     [&](const VpnConnectionState& s) { queued.push_back(s); }, Qt::QueuedConnection);
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return queued.size() == published.size(); }));
    EXPECT_EQ(queued, published);
}

TEST_F(ConnectionEngineLifecycle, ConnectClearsAnEarlierErrorAndVanishedPinFallsBackToBest) {
    start();
    const auto gone = server("gone");
    const auto key = makeKey("k1", {server("a"), server("b")}, gone);
    store.put(key);
    // The first connect is refused, yet it is the one that drops the vanished pin, before the
    // permission question can end it.
    service.permission = false;
    runTask(engine->connect(key));
    ASSERT_EQ(engine->state().errorCode(), VpnErrorCode::noPermission);

    service.permission = true;
    runTask(engine->connect(key));

    // No CONNECTED event is emitted here, so connecting is where the status rests.
    EXPECT_EQ(engine->state().status(), Status::connecting);
    EXPECT_FALSE(engine->state().errorCode().has_value());
    // Both servers have equal priority and ping, and a tie goes to the first in the list.
    EXPECT_EQ(engine->state().currentLocation()->title(), "a");
    // Dropped once: the second connect finds the stored key already without the pin.
    EXPECT_EQ(log.count("Ручной выбор локации «gone» сброшен на авто: сервер пропал из подписки"), 1u);
    EXPECT_FALSE(store.find("k1")->currentVlessStatic().has_value());
    EXPECT_EQ(service.count("saveManualPin"), 1u);
}

TEST_F(ConnectionEngineLifecycle, ConnectedForADeletedKeyDisconnectsAndNeverShowsConnected) {
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4200, std::string("old"))};
    store.put(makeKey("old", {server("a")}));
    // Holding the gate before start() keeps the restore waiting, so that the deletion arrives
    // before the CONNECTED event does.
    service.restoreGate.hold();
    start();
    runTask(engine->onKeyDeleted("old"));
    EXPECT_EQ(service.count("disconnect"), 0u);  // nothing ran yet: only the id is kept

    service.restoreGate.release();
    ASSERT_TRUE(runLoopUntil([&] { return service.count("disconnect") == 1 && !published.empty() &&
                                          published.back() == VpnConnectionState::initial(); }));
    // Leaves room for a late event to publish connected or open a poll before the checks below.
    runLoopFor(5ms);
    for (const auto& s : published) EXPECT_NE(s.status(), Status::connected);
    EXPECT_EQ(log.count("Соединение поднято по удалённому ключу old → отключаемся"), 1u);
    // No delay poll went to port 4200, so the tunnel was dropped without being used.
    EXPECT_TRUE(xray->delayPorts.empty());
}

TEST_F(ConnectionEngineLifecycle, ReannouncedTunnelAdoptsTheStoredKey) {
    const auto key = makeKey("k9", {server("a")});
    store.put(key);
    // The event carries just the key id; the engine has to look up the key itself in the store.
    service.restoreScript = {FakeVpnService::event("CONNECTED", 4300, std::string("k9"))};
    start();
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == Status::connected; }));
    EXPECT_EQ(engine->state().currentKey(), key);
    EXPECT_EQ(engine->state().apiPort(), 4300);
    EXPECT_EQ(engine->activeKeyId(), "k9");
}

TEST_F(ConnectionEngineLifecycle, SuccessfulDisconnectEndsAtTheInitialValue) {
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    // Drops the states of the connect, so front() and back() describe the disconnect alone.
    published.clear();

    runTask(engine->disconnect());

    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front().status(), Status::disconnecting);
    EXPECT_EQ(published.back(), VpnConnectionState::initial());
    // The service's own "DISCONNECTED" keeps key and location until the stop returns.
    auto disconnectedWithKey = std::find_if(published.begin(), published.end(), [](const auto& s) {
        return s.status() == Status::disconnected && s.currentKey().has_value();
    });
    EXPECT_NE(disconnectedWithKey, published.end());
    EXPECT_EQ(engine->activeKeyId(), std::nullopt);
}

TEST_F(ConnectionEngineLifecycle, FailedDisconnectKeepsKeyAndReportsTheCode) {
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    // With the service silent, the disconnected status checked below has to come from the engine's
    // own handling of the failure.
    service.disconnectEmitsEvents = false;
    service.disconnectGate.failWith(VpnException(VpnErrorCode::unknown, std::string("stuck")));

    runTask(engine->disconnect());

    EXPECT_EQ(engine->state().status(), Status::disconnected);
    EXPECT_EQ(engine->state().errorCode(), VpnErrorCode::unknown);
    EXPECT_EQ(engine->state().currentKey(), key);
    ASSERT_EQ(log.errors(), std::vector<std::string>{"disconnect() failed"});
    EXPECT_EQ(log.entries.back().error, "VpnException(unknown: stuck)");

    engine->clearError();
    EXPECT_FALSE(engine->state().errorCode().has_value());
    const auto count = published.size();
    engine->clearError();
    // Clearing an error that is already gone publishes nothing, so listeners get no empty update.
    EXPECT_EQ(published.size(), count);
}

TEST_F(ConnectionEngineLifecycle, TunnelDroppingByItselfKeepsKeyLocationAndError) {
    start();
    const auto key = makeKey("k1", {server("a"), server("b")});
    store.put(key);
    // "b" is chosen explicitly because the automatic choice would be "a"; a location recomputed
    // after the drop would then show up.
    connectUp(key, 4100, server("b"));
    // Puts an error code on a running tunnel without touching it, so the drop has something to
    // preserve. The state keeps the key it connected with, not this reissued copy.
    runTask(engine->connect(key.withReissuedAt(DateTime::now())));
    ASSERT_EQ(engine->state().errorCode(), VpnErrorCode::keyReissued);

    service.emitDisconnected();
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == Status::disconnected; }));

    const auto& s = engine->state();
    EXPECT_EQ(s.errorCode(), VpnErrorCode::keyReissued);
    EXPECT_EQ(s.currentKey(), key);
    EXPECT_EQ(s.currentLocation(), server("b"));
    // Port and connection time belong to the ended run, so they go while key, location and error
    // stay.
    EXPECT_FALSE(s.apiPort().has_value());
    EXPECT_FALSE(s.connectedAt().has_value());
}

TEST_F(ConnectionEngineLifecycle, StatusEventsWithUnknownOrMissingStatusChangeNothing) {
    start();
    service.emitStatus(FakeVpnService::event("PAUSED"));
    service.emitStatus(QVariantMap{{"apiPort", 1}});
    // The status is present but is a number, not a string, and is ignored like the unknown and the
    // missing one.
    service.emitStatus(QVariantMap{{"status", 5}});
    runLoopFor(5ms);
    EXPECT_TRUE(published.empty());

    // Without an API port the tunnel counts as up, but no poll or sync talks to Xray.
    const auto key = makeKey("k1", {server("a", 1, 10)});
    store.put(key);
    connectUp(key, std::nullopt);
    EXPECT_FALSE(engine->state().apiPort().has_value());
    EXPECT_EQ(xray->opened, 0);
}

TEST_F(ConnectionEngineLifecycle, RestoreFailureIsOnlyAWarning) {
    // start() begins the restore, so the failure must be in place before it.
    service.restoreGate.failWith(std::runtime_error("no saved tunnel"));
    start();
    ASSERT_TRUE(runLoopUntil([&] { return !log.entries.empty(); }));
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Failed to restore VPN state: no saved tunnel"});
    EXPECT_TRUE(published.empty());
}

TEST_F(ConnectionEngineLifecycle, ReachabilityTicksPublishTheProbeWhileConnectedOnly) {
    auto config = quietConfig().withConnectionCheckInterval(5ms);
    start(config);
    // Disconnected: a fresh, equal value every tick.
    ASSERT_TRUE(runLoopUntil([&] { return published.size() >= 2; }));
    // Ticks publish even when nothing changed, unlike clearError(), so a listener must not read
    // every signal as a change.
    EXPECT_EQ(published[0], published[1]);
    EXPECT_FALSE(published[1].isAlive());
    // The probe is not run at all while disconnected; the ticks report not alive by themselves.
    EXPECT_EQ(probes, 0);

    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().isAlive(); }));
    probeAnswer = false;
    ASSERT_TRUE(runLoopUntil([&] { return !engine->state().isAlive(); }));
    // A failed probe changes isAlive() alone; the tunnel is not taken down for it.
    EXPECT_EQ(engine->state().status(), Status::connected);
}

}  // namespace
}  // namespace tovra::test
