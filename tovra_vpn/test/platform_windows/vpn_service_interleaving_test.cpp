#include "vpn_service_fixture.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// How long a run of child processes may take on a loaded machine, where each
// of them can take seconds to start; the waits end as soon as it is done.
constexpr std::chrono::milliseconds kLoaded = 60s;

class VpnServiceInterleavingTest : public VpnServiceFixture {
protected:
    // Finds the nth occurrence, counted from 0: in {"a", "b", "a"} item "a" with nth 1 gives 2. A
    // missing occurrence gives -1, which is smaller than any real index, so callers check the left
    // side of a "before" comparison first.
    std::ptrdiff_t indexOf(const std::vector<std::string>& order, const std::string& item, std::size_t nth = 0) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == item && seen++ == nth) return std::ptrdiff_t(i);
        return -1;
    }
};

// One wait inside connect: the variables and settings that hold it open, and whether the service
// has already reported success by then.
struct DisconnectPoint {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    VpnServiceWindowsSettings settings;
    bool connectedFirst;  // "CONNECTED" comes before the disconnect
};

// Begins with the same values as fastSettings() and lets the caller stretch the one wait that the
// point is about.
VpnServiceWindowsSettings with(std::function<void(VpnServiceWindowsSettings&)> change) {
    VpnServiceWindowsSettings s;
    s.startSettle = 20ms;
    s.reconnectPause = 20ms;
    s.adapterCountTimeout = 3s;
    s.adapterRemovalTimeout = 3s;
    s.controlApiTimeout = 3s;
    change(s);
    return s;
}

// A disconnect must end the connect without an error wherever it is waiting, leave "DISCONNECTED"
// as the last status and leave no process behind.
TEST_F(VpnServiceInterleavingTest, DisconnectAtEachWaitOfConnect) {
    const std::vector<DisconnectPoint> points = {
        {"adapter count", {{"TOVRA_PWSH_COUNT_MODE", "hang"}}, with([](auto& s) { s.adapterCountTimeout = 3s; }),
         false},
        {"adapter removal", {{"TOVRA_PWSH_REMOVE_MODE", "hang"}},
         with([](auto& s) { s.adapterRemovalTimeout = 3s; }), false},
        {"sing-box start", {}, with([](auto&) {}), false},
        {"settle", {}, with([](auto& s) { s.startSettle = 60s; }), false},
        {"control API", {{"TOVRA_SINGBOX_API", "hang"}},
         with([](auto& s) {
             // The settle is longer than usual so that sing-box has time to listen; the connect is
             // then held by the API that never answers, not by a refused connection.
             s.startSettle = 300ms;
             s.controlApiTimeout = 3s;
         }),
         true},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        // The variables have to be in place before the service starts its first child.
        for (const auto& [name, value] : point.env) setEnv(name, value);
        // Leftovers of the previous point would satisfy the wait below at once, for instance an
        // old "count" record.
        _service.reset();
        _events.clear();
        QFile::remove(QString::fromStdString(path("record.jsonl")));
        auto& vpn = service(point.settings);

        auto connect = startConnect(vpn);
        const std::string name = point.name;
        // Each name has its own sign that the wait has been reached. The settle writes no record
        // or status, so two AssignToJobObject calls stand for it; this works because the call log
        // is new for each point.
        const bool reached = runLoopUntil([&] {
            if (name == "adapter count") return !records("PowerShell", "count").empty();
            if (name == "adapter removal") return !records("PowerShell", "remove").empty();
            if (name == "sing-box start") return hasStatus("CONNECTING");
            if (name == "settle") return nativeCalls("AssignToJobObject") >= 2;
            return hasStatus("CONNECTED");
        }, kLoaded);
        ASSERT_TRUE(reached);
        // Without this check a connect that had already finished would turn the case into an
        // ordinary disconnect and prove nothing about the wait.
        ASSERT_FALSE(connect.done()) << "connect ended before the wait";
        auto disconnect = startTask(vpn.disconnect());
        ASSERT_TRUE(runLoopUntil([&] { return connect.done() && disconnect.done(); }, kLoaded));
        EXPECT_FALSE(connect.threw()) << "a superseded connect ends quietly";
        EXPECT_FALSE(disconnect.threw());
        ASSERT_TRUE(runLoopUntil([&] { return !statuses().empty() && statuses().back() == "DISCONNECTED"; }, kLoaded));
        // Gives a late status of the superseded connect time to arrive before the order is judged.
        runLoopFor(30ms);

        const auto order = statuses();
        const auto disconnecting = std::find(order.begin(), order.end(), "DISCONNECTING");
        ASSERT_NE(disconnecting, order.end());
        // Only the part from "DISCONNECTING" on is searched, since the control API point rightly
        // has a "CONNECTED" before it.
        EXPECT_EQ(std::find(disconnecting, order.end(), "CONNECTED"), order.end()) << "CONNECTED after a disconnect";
        EXPECT_EQ(std::count(order.begin(), order.end(), "CONNECTED"), point.connectedFirst ? 1 : 0);
        EXPECT_EQ(order.back(), "DISCONNECTED");
        EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); }, kLoaded))
            << "a process of the superseded connect was left running";
        EXPECT_EQ(vpn.apiPort(), std::nullopt);
        // A "hang" left set would stop the next point at the wrong wait.
        for (const auto& [n, v] : point.env) qunsetenv(n.c_str());
        // A fresh call log for the next point (the old one unsets its variables).
        _native.reset();
        _native = std::make_unique<StandinScript>();
    }
}

// The client may end while a connect waits; the connect then wakes to a
// service that is gone and must touch nothing of it.
TEST_F(VpnServiceInterleavingTest, TheServiceEndingAtAWaitOfConnectLeavesTheConnectQuiet) {
    const std::vector<DisconnectPoint> points = {
        {"adapter count",
         {{"TOVRA_PWSH_COUNT_MODE", "hang"}},
         with([](auto& s) { s.adapterCountTimeout = 60s; }),
         false},
        {"adapter removal",
         {{"TOVRA_PWSH_REMOVE_MODE", "hang"}},
         with([](auto& s) { s.adapterRemovalTimeout = 60s; }),
         false},
        {"settle", {}, with([](auto& s) { s.startSettle = 60s; }), false},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        for (const auto& [name, value] : point.env)
            setEnv(name, value);
        _service.reset();
        _events.clear();
        QFile::remove(QString::fromStdString(path("record.jsonl")));
        auto& vpn = service(point.settings);

        auto connect = startConnect(vpn);
        const std::string name = point.name;
        ASSERT_TRUE(runLoopUntil([&] {
            if (name == "adapter count") return !records("PowerShell", "count").empty();
            if (name == "adapter removal") return !records("PowerShell", "remove").empty();
            return nativeCalls("AssignToJobObject") >= 2;
        }));
        ASSERT_FALSE(connect.done()) << "connect ended before the wait";
        // The reference vpn dangles from here on, so the rest of the loop looks only at the task,
        // the records and /proc.
        _service.reset();
        // The waits were set to 60 s, so ending within 10 s shows that the end of the service
        // wakes the connect, not its own time limit.
        ASSERT_TRUE(runLoopUntil([&] { return connect.done(); }, 10s));
        EXPECT_FALSE(connect.threw());
        // With no service left, allGone() judges by the recorded pids alone.
        EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); }, 5s));
        for (const auto& [n, v] : point.env)
            qunsetenv(n.c_str());
        // Emptied before the new one is made: a plain assignment would build the new object first
        // and destroy the old one after it, unsetting the variables just set.
        _native.reset();
        _native = std::make_unique<StandinScript>();
    }
}

// A second connect on a connected service must clean up the first run, pause, and only then start
// its own processes.
TEST_F(VpnServiceInterleavingTest, ReconnectReplacesTheRunningTunnel) {
    auto settings = fastSettings();
    settings.reconnectPause = 300ms;
    auto& vpn = service(settings);
    connectOk(vpn);
    const auto oldSingBox = pidsOf("sing-box").at(0), oldXray = pidsOf("xray").at(0);
    const auto countsBefore = records("PowerShell", "count").size();

    QElapsedTimer clock;
    // Started before the connect, so the measured time covers the clean-up, the pause and the
    // start of PowerShell. It can only be longer than the 300 ms pause, which is why just the
    // lower bound is checked.
    clock.start();
    qint64 searchedAfter = -1;  // when the new run's adapter count began
    auto second = startConnect(vpn);
    ASSERT_TRUE(runLoopUntil([&] {
        if (searchedAfter < 0 && records("PowerShell", "count").size() > countsBefore) searchedAfter = clock.elapsed();
        return second.done();
    }, kLoaded));
    second.rethrow();
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() == 2 && pidsOf("xray").size() == 2; }, kLoaded));

    // The replaced run reports no "DISCONNECTED": to the listener a reconnect goes straight from
    // "CONNECTED" to "CONNECTING".
    EXPECT_EQ(statuses(), (std::vector<std::string>{"CONNECTING", "CONNECTED", "CONNECTING", "CONNECTED"}));
    EXPECT_GE(searchedAfter, 300) << "the pause after the clean-up comes before the new run";
    EXPECT_FALSE(processAlive(oldSingBox));
    EXPECT_FALSE(processAlive(oldXray));

    // The old run's clean-up (stop, kill, adapter removal) came before the new run.
    const auto order = recordOrder();
    const auto removal = indexOf(order, "PowerShell/remove", 1);  // the first was before the first start
    // Needed before the comparisons, as a missing removal would be -1 and pass both. In an order
    // such as count, remove, sing-box, xray, remove, count the second removal is 4 and the second
    // count 5.
    ASSERT_GE(removal, 0);
    EXPECT_LT(removal, indexOf(order, "PowerShell/count", 1));
    EXPECT_LT(removal, indexOf(order, "sing-box/start", 1));

    // The old processes' exits reach the loop late and end nothing.
    runLoopFor(150ms);
    EXPECT_EQ(statuses().back(), "CONNECTED");
    EXPECT_TRUE(processAlive(pidsOf("sing-box").at(1)));
    EXPECT_TRUE(processAlive(pidsOf("xray").at(1)));
    EXPECT_EQ(vpn.apiPort(), lastEvent("CONNECTED")->apiPort);
    EXPECT_EQ(logCount("ERROR"), 0) << logText();
    runTask(vpn.disconnect());
}

// The pause is the one stretch of a reconnect in which the old run is gone and the new one has not
// begun; a disconnect there must keep the new one from starting.
TEST_F(VpnServiceInterleavingTest, DisconnectDuringTheReconnectPauseStopsTheReconnect) {
    auto settings = fastSettings();
    settings.reconnectPause = 400ms;
    auto& vpn = service(settings);
    connectOk(vpn);
    const auto oldSingBox = pidsOf("sing-box").at(0);
    auto reconnect = startConnect(vpn);
    // The old run is cleaned up (its adapter removal ran); the pause has begun.
    ASSERT_TRUE(runLoopUntil([&] { return !processAlive(oldSingBox) && records("PowerShell", "remove").size() == 2; }));
    // Shows that the disconnect still falls inside the 400 ms pause.
    ASSERT_FALSE(reconnect.done());
    runTask(vpn.disconnect());
    ASSERT_TRUE(runLoopUntil([&] { return reconnect.done(); }, 5s));
    reconnect.rethrow();
    runLoopFor(50ms);
    // The reconnect adds no "CONNECTING" of its own, because it was stopped before it reported
    // anything.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED"}));
    EXPECT_EQ(pidsOf("sing-box").size(), 1u) << "the reconnect went on after the disconnect";
    EXPECT_EQ(vpn.liveProcessCount(), 0);
}

// Two connects overlap here without a disconnect between them; the older one wakes from its wait
// later and must not clean up what the newer one has built.
TEST_F(VpnServiceInterleavingTest, SupersededConnectLeavesTheNewerRunAlone) {
    setEnv("TOVRA_PWSH_COUNT_MODE", "hang");
    auto settings = fastSettings();
    settings.adapterCountTimeout = 1500ms;
    auto& vpn = service(settings);
    auto first = startConnect(vpn);
    ASSERT_TRUE(runLoopUntil([&] { return !records("PowerShell", "count").empty(); }));

    // The PowerShell already running keeps the "hang" it was started with; only the second
    // connect's count sees the new values.
    setEnv("TOVRA_PWSH_COUNT_MODE", "print");
    setEnv("TOVRA_PWSH_COUNT", "3");
    auto second = startConnect(vpn);
    // Both must end: the checks below are about what the first one does on its way out.
    ASSERT_TRUE(runLoopUntil([&] { return second.done() && first.done(); }, 10s));
    first.rethrow();
    second.rethrow();

    // Only the newer connect reports, and its ports and processes survive the older one's end.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"CONNECTING", "CONNECTED"}));
    ASSERT_TRUE(lastEvent("CONNECTED")->apiPort.has_value());
    EXPECT_EQ(vpn.apiPort(), lastEvent("CONNECTED")->apiPort);
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() == 1 && pidsOf("xray").size() == 1; }));
    runLoopFor(50ms);
    EXPECT_TRUE(processAlive(pidsOf("sing-box").at(0)));
    EXPECT_TRUE(processAlive(pidsOf("xray").at(0)));
    // The two that remain are sing-box and xray of the newer run.
    EXPECT_EQ(vpn.liveProcessCount(), 2) << "the timed-out PowerShell is gone";
    runTask(vpn.disconnect());
}

// A fatal line from sing-box starts a clean-up, and the disconnect that follows must wait for that
// one instead of running a second.
TEST_F(VpnServiceInterleavingTest, FatalCleanUpAndDisconnectShareOneCleanUp) {
    setEnv("TOVRA_PWSH_COUNT", "3");  // no removal before the start
    setEnv("TOVRA_PWSH_REMOVE_MODE", "hang");
    // The line is held back until fireTrigger(), so the tunnel is fully up before it fails.
    cue("TOVRA_SINGBOX", "fatal", "stderr", "FATAL[0000] gone\n", true);
    auto settings = fastSettings();
    // The hanging removal holds the fatal clean-up long enough for the disconnect to join it.
    settings.adapterRemovalTimeout = 3s;
    auto& vpn = service(settings);
    connectOk(vpn);
    fireTrigger();
    // "DISCONNECTED" is reported while the removal still hangs, which opens the window for the
    // disconnect.
    ASSERT_TRUE(runLoopUntil([&] { return hasStatus("DISCONNECTED"); }));
    auto disconnect = startTask(vpn.disconnect());
    ASSERT_TRUE(runLoopUntil([&] { return disconnect.done(); }, 10s));
    // Five statuses are awaited because the fatal end has already put a "DISCONNECTED" last;
    // checking the last one alone would pass too early.
    ASSERT_TRUE(runLoopUntil([&] { return statuses().back() == "DISCONNECTED" && statuses().size() == 5; }));

    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"CONNECTING", "CONNECTED", "DISCONNECTED", "DISCONNECTING", "DISCONNECTED"}));
    // One stop and one removal show that the work was shared; two separate clean-ups would leave
    // two of each.
    EXPECT_EQ(nativeCalls("StopSingBox"), 1);
    EXPECT_EQ(records("PowerShell", "remove").size(), 1u);
    EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
}

}  // namespace
}  // namespace tovra::test
