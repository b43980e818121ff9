// The real engine with the real gRPC Xray API drives VpnServiceWindows, which
// runs the stand-ins of sing-box and Xray as supervised child processes.
#include "vpn_service_fixture.h"

#include "connection/connection_engine.h"
#include "tovra_vpn/core/utils/app_core_logger.h"
#include "fakes/in_memory_key_store.h"
#include "fakes/recording_core_logger.h"
#include "xray/grpc/grpc_xray_api.h"

#include <QDir>
#include <QFile>

#include <map>
#include <set>
#include <string>

#include <unistd.h>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Each open descriptor of this process and what it refers to.
std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char target[512];
        const ssize_t n = ::readlink(fds.filePath(name).toLocal8Bit().constData(), target, sizeof target - 1);
        // The listing's own descriptor is closed by now.
        if (n > 0) out[name.toInt()] = std::string(target, std::size_t(n));
    }
    return out;
}

// The descriptors, one a line; those not open (to the same thing) in `before` marked.
std::string describe(const std::map<int, std::string>& now, const std::map<int, std::string>& before) {
    std::string out;
    for (const auto& [fd, target] : now) {
        const auto was = before.find(fd);
        out += "  " + std::to_string(fd) + " -> " + target +
               (was == before.end() || was->second != target ? "   (new)" : "") + "\n";
    }
    return out;
}

// Inodes of the TCP sockets whose peer port lies in `range`.
std::set<std::string> socketsInto(const PortRange& range) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the header
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10) continue;
            bool ok = false;
            const int port = fields[2].mid(fields[2].indexOf(':') + 1).toInt(&ok, 16);
            if (ok && port >= range.first && port <= range.last) inodes.insert(fields[9].toStdString());
        }
    }
    return inodes;
}

class EndToEndTest : public VpnServiceFixture {
protected:
    void SetUp() override {
        VpnServiceFixture::SetUp();
        _a = testServer("a");
        _b = testServer("b");
        VpnKey::Fields f;
        f.id = "k1";
        f.title = "Key k1";
        f.vlessStatics = {_a, _b};
        f.currentVlessStatic = _b;  // the user's pin
        _key = VpnKey(f);
        _store.put(_key);
        setEnv("TOVRA_XRAY_DELAYS", _a.tag() + "=80," + _b.tag() + "=120");
    }

    void startEngine(VpnServiceWindowsSettings settings, CoreLogger* logger = nullptr) {

        ConnectionEngineConfig::Fields config;
        config.connectionCheckInterval = 1h;
        config.pingInterval = 20ms;
        config.reapplyDelay = 20ms;
        config.probeUrl = "http://127.0.0.1:9/generate_204";
        _engine = std::make_unique<ConnectionEngine>(
            ConnectionEngineConfig(config), _store, [] { return SplitTunnelingConfig(); }, service(settings),
            logger ? *logger : _logger,
            std::make_shared<GrpcXrayApi>(1000ms), [] { return []() -> QCoro::Task<bool> { co_return true; }(); });
        QObject::connect(_engine.get(), &ConnectionEngine::stateChanged,
                         [this](const VpnConnectionState& s) { _published.push_back(s); });
    }

    bool connected() const { return _engine->state().status() == VpnConnectionStatus::connected; }

    // Every state published from `from` on is a step of a working connect.
    void expectNoFailureSince(std::size_t from) const {
        for (std::size_t i = from; i < _published.size(); ++i) {
            EXPECT_NE(_published[i].status(), VpnConnectionStatus::disconnected) << i;
            EXPECT_FALSE(_published[i].errorCode().has_value()) << i;
        }
    }

    void TearDown() override {
        if (_engine) _engine->dispose();
        runLoopFor(50ms);  // calls still on the wire come back first
        _engine.reset();
        VpnServiceFixture::TearDown();
    }

    void cycle() {
        const int errorsBefore = logCount("ERROR");
        runTask(_engine->connect(_key), 20s);
        const bool connected =
            runLoopUntil([&] { return _engine->state().status() == VpnConnectionStatus::connected; });
        if (!connected) {
            // The ports are free only when searched: another program on this
            // machine (a parallel run of this suite) may take one before a core
            // binds it. The core then fails as it should; that is not a leak.
            const std::string log = logText();
            ASSERT_TRUE(logCount("ERROR") > errorsBefore && log.find("address already in use") != std::string::npos)
                << "last event: " << (_events.empty() ? std::string("none") : statuses().back()) << "\n"
                << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
            ++_portClashes;
        }
        runTask(_engine->disconnect(), 20s);
        ASSERT_EQ(_engine->state().status(), VpnConnectionStatus::disconnected);
    }

    int _portClashes = 0;
    std::vector<VpnConnectionState> _published;

    VlessStatic _a, _b;
    VpnKey _key;
    InMemoryKeyStore _store;
    RecordingCoreLogger _logger;
    std::unique_ptr<ConnectionEngine> _engine;
};

TEST_F(EndToEndTest, ConnectsPollsDelaysSteersTheBalancerAndDisconnects) {
    auto settings = fastSettings();
    settings.startSettle = 1000ms;  // the real wait: Xray's API is up when the engine steers it
    startEngine(settings);
    runTask(_engine->connect(_key), 20s);
    ASSERT_TRUE(runLoopUntil([&] { return _engine->state().status() == VpnConnectionStatus::connected; }));
    EXPECT_EQ(_engine->state().apiPort(), _service->apiPort());

    // The stand-in's observatory delays reach the key store (half of each, as pings).
    ASSERT_TRUE(runLoopUntil([&] {
        const auto stored = _store.find("k1");
        return stored && stored->vlessStatics()[0].ping() == 40 && stored->vlessStatics()[1].ping() == 60;
    }, 10s));

    // The pin steers Xray's balancer.
    ASSERT_TRUE(runLoopUntil([&] { return !records("xray", "override").empty(); }, 10s));
    const auto override = records("xray", "override").front();
    EXPECT_EQ(override["balancer"], "auto-leastping");
    EXPECT_EQ(override["target"], _b.tag());
    EXPECT_EQ(_engine->state().currentLocation(), _b);

    runTask(_engine->disconnect(), 20s);
    EXPECT_EQ(_engine->state().status(), VpnConnectionStatus::disconnected);
    EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); }));
}

TEST_F(EndToEndTest, AConnectRightAfterADisconnectIsNotUndoneByItsLateEvent) {
    startEngine(fastSettings());
    runTask(_engine->connect(_key), 20s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 10s));
    runTask(_engine->disconnect(), 20s);

    const auto from = _published.size();
    runTask(_engine->connect(_key), 20s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 10s));
    expectNoFailureSince(from);
    EXPECT_EQ(_engine->state().apiPort(), _service->apiPort());
}

TEST_F(EndToEndTest, AConnectDuringTheCleanUpOfAFailedStartIsNotTouchedByThatFailure) {
    setEnv("TOVRA_PWSH_COUNT", "3");           // no removal before a start
    setEnv("TOVRA_PWSH_REMOVE_MODE", "hang");  // the failed run's clean-up waits for its removal
    cue("TOVRA_XRAY", "exit", "stdout", "Failed to start: main: port in use\n", false, -1, 23);
    auto settings = fastSettings();
    settings.startSettle = 3s;  // ended early by the failure; the second connect waits it out
    settings.adapterRemovalTimeout = 3s;
    startEngine(settings);

    auto first = startTask(_engine->connect(_key));
    // The service reported the failure while its clean-up still runs.
    ASSERT_TRUE(runLoopUntil([&] { return hasStatus("DISCONNECTED"); }, 10s));
    ASSERT_FALSE(first.done());
    setEnv("TOVRA_XRAY_ACTION", "");
    setEnv("TOVRA_PWSH_REMOVE_MODE", "ok");

    const auto from = _published.size();
    auto second = startTask(_engine->connect(_key));
    ASSERT_TRUE(runLoopUntil([&] { return first.done() && second.done() && connected(); }, 30s));
    expectNoFailureSince(from);
    EXPECT_FALSE(_engine->state().errorCode().has_value());
}

TEST_F(EndToEndTest, KeyMaterialInCoreOutputReachesNoLogLine) {
    const std::string uuid = "0b0b0b0b-1111-2222-3333-444455556666";
    cue("TOVRA_SINGBOX", "fatal", "stderr",
        "FATAL outbound vless://" + uuid + "@198.51.100.10:443?pbk=x#Home user " + uuid + "\n", false);
    auto settings = fastSettings();
    settings.startSettle = 60s;  // only the failure ends the wait
    AppCoreLogger appLogger;
    startEngine(settings, &appLogger);

    runTask(_engine->connect(_key), 20s);

    EXPECT_EQ(_engine->state().errorCode(), VpnErrorCode::singBoxStartFailed);
    const std::string log = logText();
    EXPECT_NE(log.find("[ERROR] [Connection] connect() failed"), std::string::npos) << log;
    EXPECT_EQ(log.find(uuid), std::string::npos) << log;
    EXPECT_EQ(log.find("vless://0b0b"), std::string::npos) << log;
}

TEST_F(EndToEndTest, TwoHundredCyclesLeaveNoProcessAndNoDescriptor) {
    startEngine(fastSettings());
    // Nothing is in flight: no core runs, the service let go of every child,
    // and no connection of this process leads to a port of the cores.
    const auto settled = [&] {
        if (_engine->state().status() != VpnConnectionStatus::disconnected) return false;
        if (!allGone() || !standinChildren().empty()) return false;
        const auto sockets = socketsInto(testPortRange());
        for (const auto& [fd, target] : openDescriptors()) {
            if (target.starts_with("socket:[") && sockets.count(target.substr(8, target.size() - 9))) return false;
        }
        return true;
    };
    cycle();  // the first cycle sets up what stays for the process (threads, gRPC's own descriptors)
    // A loaded 2-core machine may take long to reap the cores and close the last calls.
    ASSERT_TRUE(runLoopUntil(settled, 60s)) << "the first cycle did not settle:\n" << describe(openDescriptors(), {});
    const auto before = openDescriptors();

    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        cycle();
        if (HasFatalFailure()) return;
    }

    EXPECT_TRUE(runLoopUntil([&] { return settled() && openDescriptors().size() <= before.size(); }, 60s))
        << standinChildren().size() << " stand-ins left; " << openDescriptors().size() << " descriptors open, "
        << before.size() << " before the cycles:\n"
        << describe(openDescriptors(), before);
    EXPECT_LE(_portClashes, 5);
    EXPECT_GE(nativeCalls("AssignToJobObject"), 2 * (201 - _portClashes));
}

}  // namespace
}  // namespace tovra::test
