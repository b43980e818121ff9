#include "vpn_service_fixture.h"

#include "config/hop_account.h"
#include "entities/vpn_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <set>

#ifdef __unix__
#include <sys/stat.h>
#endif

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class VpnServiceConnectTest : public VpnServiceFixture {};

// An unopenable file gives null and, because the parser's exceptions are switched off, malformed
// text gives a discarded value. Neither is an object, so a caller's value() or at() on the result
// throws: a missing configuration ends the test instead of passing for an empty one.
nlohmann::json readJson(const std::string& file) {
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
}

TEST_F(VpnServiceConnectTest, ConnectsBothCoresAndDisconnectsThem) {
    const int first = testPortRange().first;
    // Holding the second port of the range shows that ports are taken in ascending order and a
    // busy one is passed over. With a range starting at 5000 and 5001 held, the API gets 5000, the
    // hop 5002 and the control API 5003.
    HeldPorts taken({first + 1});
    auto& vpn = service(listeningSettings());
    connectOk(vpn);

    EXPECT_EQ(statuses(), (std::vector<std::string>{"CONNECTING", "CONNECTED"}));
    EXPECT_EQ(lastEvent("CONNECTED")->apiPort, first);
    EXPECT_EQ(vpn.apiPort(), first);
    EXPECT_EQ(vpn.hopPort(), first + 2);
    EXPECT_EQ(vpn.controlApiPort(), first + 3);

    // Both cores got "run -c" with their configuration in the runtime folder.
    const auto singBox = records("sing-box", "start");
    const auto xray = records("xray", "start");
    ASSERT_EQ(singBox.size(), 1u);
    ASSERT_EQ(xray.size(), 1u);
    EXPECT_EQ(singBox[0]["args"], nlohmann::json({"run", "-c", runtimeFile("singconfig.json")}));
    EXPECT_EQ(xray[0]["args"], nlohmann::json({"run", "-c", runtimeFile("xrayconfig.json")}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(runtimeFile("sing-box.log"))));

    // sing-box first, and both pids reached the job object.
    std::vector<std::string> assigned;
    for (const auto& e : _native->events())
        if (e.kind == "call" && e.name == "AssignToJobObject") assigned.push_back(e.argument);
    // The argument of each call is a pid as text. Comparing it with the pids the cores recorded
    // proves both who was assigned and in which order; StartFailuresCleanUpAndNameTheCore relies
    // on that order to refuse Xray alone.
    EXPECT_EQ(assigned, (std::vector<std::string>{std::to_string(singBox[0]["pid"].get<qint64>()),
                                                  std::to_string(xray[0]["pid"].get<qint64>())}));

    // The control API got the DELETE with the run's secret.
    const std::string secret =
        readJson(runtimeFile("singconfig.json")).value("/experimental/clash_api/secret"_json_pointer, "");
    EXPECT_GE(secret.size(), 32u);
    // The connect may be done before the request is recorded, and at(0) on an empty list would
    // throw, so the loop turns until the record is there.
    ASSERT_TRUE(runLoopUntil([&] { return !records("sing-box", "request").empty(); }));
    const auto request = records("sing-box", "request").at(0);
    EXPECT_EQ(request["method"], "DELETE");
    EXPECT_EQ(request["target"], "/connections/");
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer " + secret);
    // Checked once the request has come in, because a failed control call shows up as a warning
    // and not as an exception.
    EXPECT_EQ(logCount("WARN"), 0) << logText();

    const qint64 singBoxPid = singBox[0]["pid"], xrayPid = xray[0]["pid"];
    EXPECT_TRUE(processAlive(singBoxPid));
    EXPECT_TRUE(processAlive(xrayPid));

    // Drops CONNECTING and CONNECTED. Left in place, they would meet the wait for two statuses at
    // once, before the disconnect's own pair had arrived.
    _events.clear();
    runTask(vpn.disconnect());
    ASSERT_TRUE(runLoopUntil([&] { return statuses().size() == 2; }));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"DISCONNECTING", "DISCONNECTED"}));
    EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
    EXPECT_EQ(vpn.apiPort(), std::nullopt);
    EXPECT_EQ(vpn.controlApiPort(), std::nullopt);
}

// The elevated cores take nothing from the environment the client was
// started with: a folder of configurations that Xray would merge, Qt's
// plugin folder, the caller's temporary folder. Their temporary files go to
// the runtime folder.
TEST_F(VpnServiceConnectTest, TheCoresGetAnEnvironmentOfTheClientsOwnMaking) {
    // Planted before the connect that starts the cores. The folder need not exist: the test looks
    // at which variables are passed on, not at what a core would do with them.
    setEnv("XRAY_LOCATION_CONFDIR", path("planted"));
    setEnv("QT_PLUGIN_PATH", path("planted"));
    setEnv("TMPDIR", path("planted"));
    setEnv("TEMP", path("planted"));
    auto& vpn = service(listeningSettings());
    connectOk(vpn);

    const std::string runtime = path("support/runtime");
    for (const char* core : {"sing-box", "xray"}) {
        SCOPED_TRACE(core);
        const auto started = records(core, "start");
        ASSERT_EQ(started.size(), 1u);
        const nlohmann::json& environment = started[0]["environment"];
        for (const char* planted : {"XRAY_LOCATION_CONFDIR", "QT_PLUGIN_PATH"})
            EXPECT_FALSE(environment.contains(planted)) << planted;
        // TMP is checked although it was not planted, since all three names must lead to the
        // runtime folder. A variable that is absent reads as "" and fails as well.
        for (const char* temporary : {"TMPDIR", "TEMP", "TMP"})
            EXPECT_EQ(environment.value(temporary, ""), runtime) << temporary;
        // Shows that the recorded environment is not simply empty, in which case the absence
        // checks above would prove nothing.
        EXPECT_TRUE(environment.contains("PATH"));
    }
    runTask(vpn.disconnect());
}

#ifdef __unix__
// Gives the permission bits alone, without the file type. A path that cannot be read gives 0,
// which matches neither 0700 nor 0600, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The configurations carry the user ids and the control secret, and the
// cores' logs sit beside them: the runtime folder and each file the client
// writes there are the owner's alone, also ones an earlier version left
// readable to others.
TEST_F(VpnServiceConnectTest, TheRuntimeFolderAndItsConfigurationsAreTheOwnersAlone) {
    const QString runtime = QString::fromStdString(path("support/runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // Starts from the loose state, 0755 on the folder and 0644 on the files below. The connect
    // must bring them to 0700 and 0600, so a mode applied only when the folder is first created
    // would not pass.
    ASSERT_TRUE(QFile::setPermissions(
        runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                     QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    for (const char* name : {"xrayconfig.json", "singconfig.json"}) {
        QFile old(QString::fromStdString(runtimeFile(name)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("{}");
        ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther));
    }
    auto& vpn = service(listeningSettings());
    connectOk(vpn);
    EXPECT_EQ(modeOf(runtime.toStdString()), 0700u);
    EXPECT_EQ(modeOf(runtimeFile("xrayconfig.json")), 0600u);
    EXPECT_EQ(modeOf(runtimeFile("singconfig.json")), 0600u);
    // Ties the modes to the run's real configuration: the "{}" written above holds no secret, so
    // an untouched file would give "" here.
    EXPECT_NE(readJson(runtimeFile("singconfig.json")).value("/experimental/clash_api/secret"_json_pointer, ""), "");
    runTask(vpn.disconnect());
    EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
}
#endif

TEST_F(VpnServiceConnectTest, EachRunGetsItsOwnSecret) {
    auto& vpn = service();
    connectOk(vpn);
    // Read before the second connect, because both runs write to the same path and the first
    // secret would be gone.
    const std::string first =
        readJson(runtimeFile("singconfig.json")).value("/experimental/clash_api/secret"_json_pointer, "");
    runTask(vpn.disconnect());
    connectOk(vpn);
    const std::string second =
        readJson(runtimeFile("singconfig.json")).value("/experimental/clash_api/secret"_json_pointer, "");
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
}

// All that Xray's hop inbound sends a client that opens with `request`,
// up to its closing the connection.
QByteArray hopAnswer(int port, const QByteArray& request) {
    // Uses blocking waits of up to five seconds each and keeps three outcomes apart: "no
    // connection", "left open", or the bytes received before the other side closed. An empty
    // result therefore means one thing, a connection that was accepted and then closed without a
    // byte in reply.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000)) return "no connection";
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Collects bytes that arrived together with the close, when the loop above ends before reading
    // them.
    answer += socket.readAll();
    if (socket.state() == QAbstractSocket::ConnectedState) return "left open";
    return answer;
}

// A VLESS request header for the Mux command (what XUDP opens with).
QByteArray muxRequest(const QByteArray& id) { return QByteArray(1, '\0') + id + QByteArray("\x00\x03", 2); }

// sing-box hands the tunnel to Xray over one VLESS hop that opens only with
// the run's own id, fresh for each run and never logged. Its UDP rides inside
// those connections (XUDP), so no other local account can send a datagram
// through the tunnel, nor open the hop without the id.
TEST_F(VpnServiceConnectTest, OnlySingBoxOpensXraysHopAndOnlyWithTheRunsId) {
    auto& vpn = service();
    std::vector<std::string> ids;
    // Two runs are needed to show that the id changes and that the second run refuses the id of
    // the first.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        _events.clear();
        connectOk(vpn);
        const auto hopIn = readJson(runtimeFile("xrayconfig.json")).at("inbounds").at(0);
        const auto hopOut = readJson(runtimeFile("singconfig.json")).at("outbounds").at(0);
        ASSERT_EQ(hopIn.value("tag", ""), "hop-in");
        ASSERT_EQ(hopOut.value("tag", ""), "hop-out");
        EXPECT_EQ(hopIn.value("protocol", ""), "vless");
        EXPECT_EQ(hopOut.value("type", ""), "vless");
        ASSERT_EQ(hopIn["settings"]["clients"].size(), 1u);
        const std::string id = hopIn["settings"]["clients"][0].value("id", "");
        EXPECT_TRUE(tovra::HopAccount{id}.isUsable()) << id;
        // Index 14 is the version digit of a UUID: eight digits, a dash, four digits and a dash
        // come before it. In "0b0b0b0b-1111-4222-..." it is the 4.
        EXPECT_EQ(id.substr(14, 1), "4") << "a random UUID";
        EXPECT_EQ(hopOut.value("uuid", ""), id);
        EXPECT_EQ(hopOut.value("packet_encoding", ""), "xudp");
        EXPECT_EQ(hopOut.value("server_port", 0), *vpn.hopPort());
        EXPECT_EQ(hopIn.value("port", 0), *vpn.hopPort());
        ids.push_back(id);

        // sing-box's flows, TCP and UDP, are answered.
        const auto opened = [&] { return records("sing-box", "hop").size() == std::size_t(2 * (run + 1)); };
        // Hop records pile up over both runs, two flows each, so the wait is for exactly 2 in the
        // first run and 4 in the second.
        ASSERT_TRUE(runLoopUntil(opened, 20s));
        std::set<std::string> commands;
        for (const auto& r : records("sing-box", "hop")) {
            EXPECT_TRUE(r.value("accepted", false)) << r.dump();
            commands.insert(r.value("command", ""));
        }
        EXPECT_EQ(commands, (std::set<std::string>{"tcp", "mux"}));

        // Anybody else gets nothing back: another id, the last run's id, a
        // SOCKS greeting.
        const QByteArray random = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
        // Each refused greeting must get silence followed by a close. An error reply, or a
        // connection kept open, would come back from hopAnswer as something other than an empty
        // array.
        EXPECT_EQ(hopAnswer(*vpn.hopPort(), muxRequest(random)), QByteArray());
        if (run == 1) {
            // The header carries the id as raw bytes: without its four dashes the 36-character
            // text is 32 hex digits, which make 16 bytes.
            const QByteArray last = QByteArray::fromHex(QByteArray::fromStdString(ids[0]).replace("-", ""));
            EXPECT_EQ(hopAnswer(*vpn.hopPort(), muxRequest(last)), QByteArray());
        }
        // The length is given because the greeting ends in a zero byte, which a plain C string
        // would lose.
        EXPECT_EQ(hopAnswer(*vpn.hopPort(), QByteArray("\x05\x01\x00", 3)), QByteArray());
        const QByteArray own = QByteArray::fromHex(QByteArray::fromStdString(id).replace("-", ""));
        // The counter-check for the refusals: the same request with the run's own id is answered
        // with two zero bytes, so the others were turned away for their id and not for a malformed
        // header.
        EXPECT_EQ(hopAnswer(*vpn.hopPort(), muxRequest(own)), QByteArray("\x00\x00", 2));
        EXPECT_EQ(logText().find(id), std::string::npos);
        runTask(vpn.disconnect());
        ASSERT_TRUE(runLoopUntil([&] { return allGone(); }));
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(VpnServiceConnectTest, TooFewFreePortsFailsBeforeAnything) {
    std::vector<int> ports;
    // Leaves just two ports free, one fewer than the three a run takes for the API, the hop and
    // the control API. In a range of 5000 to 5009, ports 5000 to 5007 are held and 5008 and 5009
    // remain.
    for (int p = testPortRange().first; p <= testPortRange().last - 2; ++p) ports.push_back(p);
    HeldPorts taken(ports);
    auto& vpn = service();
    try {
        runTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()));
        FAIL() << "connect went through";
    } catch (const VpnException& e) {
        EXPECT_EQ(e, VpnException(VpnErrorCode::portsUnavailable));
    }
    // Gives a queued status event the chance to arrive; checking for none straight after the throw
    // could pass too early.
    runLoopFor(20ms);
    EXPECT_TRUE(_events.empty());
    EXPECT_TRUE(records().empty()) << "no PowerShell and no core may run";
    EXPECT_EQ(vpn.liveProcessCount(), 0);
}

// A disconnect does its full clean-up even when this service started nothing: both statuses are
// sent, the native stop is called and PowerShell runs its removal once.
TEST_F(VpnServiceConnectTest, DisconnectWithoutRunStillCleansUp) {
    auto& vpn = service();
    runTask(vpn.disconnect());
    ASSERT_TRUE(runLoopUntil([&] { return statuses().size() == 2; }));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"DISCONNECTING", "DISCONNECTED"}));
    EXPECT_EQ(nativeCalls("StopSingBox"), 1);
    EXPECT_EQ(records("PowerShell", "remove").size(), 1u);
}

TEST_F(VpnServiceConnectTest, ConfigurationThatCannotBeWrittenFailsWithoutStarting) {
    // A folder cannot be opened for writing as a file, which makes the write fail whatever rights
    // the test's user has. The error must name the file, and no process may have been started by
    // then.
    QDir().mkpath(QString::fromStdString(runtimeFile("xrayconfig.json")));  // a folder in the file's place
    auto& vpn = service();
    try {
        runTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()));
        FAIL() << "connect went through";
    } catch (const VpnException& e) {
        EXPECT_EQ(e.code(), VpnErrorCode::configWriteFailed);
        EXPECT_NE(e.detail().value_or("").find("xrayconfig.json"), std::string::npos) << e.what();
    }
    runLoopFor(20ms);
    EXPECT_TRUE(_events.empty());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(vpn.apiPort(), std::nullopt);
}

TEST_F(VpnServiceConnectTest, RuntimeFolderFailureIsNotAVpnException) {
    // Puts a plain file where a parent folder is needed, so "blocker/support" cannot be created.
    // The temporary QFile closes at the end of the statement and leaves the empty file behind.
    QFile(QString::fromStdString(path("blocker"))).open(QIODevice::WriteOnly);
    WinPaths::Folders folders = defaultFolders();
    folders.appSupportDir = path("blocker/support");
    usePaths(folders);
    auto& vpn = service();
    bool threw = false;
    try {
        runTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()));
    } catch (const VpnException&) {
        ADD_FAILURE() << "a folder failure is not a VPN failure";
    } catch (const std::exception&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(vpn.apiPort(), std::nullopt);
    runLoopFor(20ms);
    EXPECT_TRUE(_events.empty());
}

// A lib_win folder with only some of its files, as symbolic links to the real ones.
void makeLibWin(const std::string& base, const std::vector<std::string>& files) {
    // Creates the base folder along with lib_win. A file left out of the list is simply absent
    // there, which is how a case makes a core or the library missing.
    QDir().mkpath(QString::fromStdString(base + "/lib_win"));
    for (const auto& f : files)
        QFile::link(QStringLiteral(TOVRA_STANDIN_LIB_WIN "/") + QString::fromStdString(f),
                    QString::fromStdString(base + "/lib_win/" + f));
}

// One way for a start to fail. detailStart is compared as a prefix, so "" accepts any detail,
// though the test still demands that there is one.
struct StartFailureCase {
    const char* name;
    std::vector<std::string> files;  // present in lib_win
    std::string assignAnswers;       // scripted AssignToJobObject answers, "" for the default
    VpnErrorCode code;
    std::string detailStart;
};

TEST_F(VpnServiceConnectTest, StartFailuresCleanUpAndNameTheCore) {
    // Scripted answers are used up in call order, and sing-box is assigned first. "ok|Error 5"
    // therefore lets sing-box into the job and refuses Xray, while a single error already refuses
    // sing-box.
    const std::vector<StartFailureCase> cases = {
        {"sing-box missing", {"virerovu.dll", "PowerShell.exe"}, "", VpnErrorCode::singBoxStartFailed, ""},
        {"library missing", {"sing-box.exe", "xray.exe", "PowerShell.exe"}, "", VpnErrorCode::singBoxStartFailed,
         "job-object attach failed: "},
        {"sing-box refused by the job", {"sing-box.exe", "xray.exe", "virerovu.dll", "PowerShell.exe"},
         "Error: access denied", VpnErrorCode::singBoxStartFailed,
         "job-object attach failed: AssignToJobObject failed: Error: access denied"},
        {"xray missing", {"sing-box.exe", "virerovu.dll", "PowerShell.exe"}, "", VpnErrorCode::xrayStartFailed, ""},
        {"xray refused by the job", {"sing-box.exe", "xray.exe", "virerovu.dll", "PowerShell.exe"},
         "ok|Error 5", VpnErrorCode::xrayStartFailed, "job-object attach failed: AssignToJobObject failed: Error 5"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, base0 to base4, so links made for an earlier case cannot
        // supply a file that this one wants missing.
        const std::string base = path("base" + std::to_string(index++));
        makeLibWin(base, c.files);
        WinPaths::Folders folders = defaultFolders();
        folders.baseDir = base;
        usePaths(folders);
        if (!c.assignAnswers.empty()) _native->answer("AssignToJobObject", c.assignAnswers);
        _events.clear();
        QFile::remove(QString::fromStdString(path("record.jsonl")));

        auto& vpn = service();
        try {
            runTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()), 10s);
            ADD_FAILURE() << "connect went through";
        } catch (const VpnException& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            const std::string detail = e.detail().value_or("");
            EXPECT_FALSE(detail.empty());
            EXPECT_EQ(detail.rfind(c.detailStart, 0), 0u) << detail;
        }
        runLoopFor(20ms);
        // No DISCONNECTED follows: a core that could not be started is reported by the exception
        // alone, unlike one that fails later during the connect, which gives both.
        EXPECT_EQ(statuses(), (std::vector<std::string>{"CONNECTING"}));
        EXPECT_TRUE(runLoopUntil([&] { return standinChildren().empty() && vpn.liveProcessCount() == 0; }))
            << "a started core was left running";
        EXPECT_EQ(vpn.apiPort(), std::nullopt);
        *_dll = TovraDll(_paths->nativeLibrary());
        // Needed because a case without answers of its own sets none. Otherwise "xray missing"
        // would inherit "Error: access denied" from the case before it and fail with
        // singBoxStartFailed instead of xrayStartFailed.
        _native->answer("AssignToJobObject", "ok");
    }
    usePaths(defaultFolders());
}

TEST_F(VpnServiceConnectTest, ResetActiveConnectionsOnlyWithARun) {
    auto& vpn = service();
    runTask(vpn.resetActiveConnections());
    EXPECT_TRUE(records("sing-box", "request").empty());
    connectOk(vpn);
    ASSERT_TRUE(runLoopUntil([&] { return !records("sing-box", "listening").empty(); }));
    // A connect sends a request of its own, so the resets are counted from a snapshot taken once
    // sing-box listens. One reset adds one record; the reset after the disconnect adds none.
    const auto before = records("sing-box", "request").size();
    runTask(vpn.resetActiveConnections());
    EXPECT_TRUE(runLoopUntil([&] { return records("sing-box", "request").size() == before + 1; }));
    runTask(vpn.disconnect());
    runTask(vpn.resetActiveConnections());
    runLoopFor(20ms);
    EXPECT_EQ(records("sing-box", "request").size(), before + 1);
}

struct ControlApiCase {
    const char* name;
    std::string mode;  // TOVRA_SINGBOX_API
    std::string warning;
};

TEST_F(VpnServiceConnectTest, ControlApiFailuresAreWarnings) {
    QTcpServer elsewhere;  // where a redirect points; it must never be asked
    ASSERT_TRUE(elsewhere.listen(QHostAddress(QHostAddress::LocalHost)));
    const std::string target = "http://127.0.0.1:" + std::to_string(elsewhere.serverPort()) + "/connections/";
    const std::vector<ControlApiCase> cases = {
        {"error status", "status=500", "deleteConnections error: HTTP status 500"},
        {"redirect", "redirect=" + target, "deleteConnections error: HTTP status 307"},
        {"no answer", "hang", "deleteConnections error: timed out after 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the control API that never answers may meet the short limit;
        // the others get room to answer on a loaded machine.
        auto settings = fastSettings();
        // The expected text "timed out after 200 ms" quotes this limit, so the two must change
        // together.
        settings.controlApiTimeout = c.mode == "hang" ? 200ms : 10s;
        // The service is made anew because the limit differs between cases, and the mode is set
        // before the connect that starts the core.
        _service.reset();
        auto& vpn = service(settings);
        setEnv("TOVRA_SINGBOX_API", c.mode);
        // Without this, the wait for "listening" would be met by the record of the previous case,
        // before the new core was ready.
        QFile::remove(QString::fromStdString(path("record.jsonl")));
        connectOk(vpn);
        ASSERT_TRUE(runLoopUntil([&] { return !records("sing-box", "listening").empty(); }));
        // Counts from here, since the connect's own control call meets the same failure and may
        // already have logged a warning.
        const int before = logCount("WARN");
        runTask(vpn.resetActiveConnections());
        EXPECT_EQ(logCount("WARN"), before + 1);
        EXPECT_TRUE(logHas("WARN", c.warning)) << logText();
        runTask(vpn.disconnect());
    }
    // Nothing takes connections from this server, so a redirect that was followed would still be
    // waiting here.
    EXPECT_FALSE(elsewhere.hasPendingConnections());
}

}  // namespace
}  // namespace tovra::test
