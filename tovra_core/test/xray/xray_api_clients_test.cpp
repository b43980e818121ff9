/*
 * Runs the Xray API clients over real gRPC against an in-process server, a refused port or a mute
 * TCP peer, and checks values, errors, time-outs and what shutdown leaves behind. A typical test
 * sets the server's replies, opens a client on its port, drives each call to its end with runTask
 * and then runs the client's shutdown task. Failed calls go through expectApiError, which hands
 * the caught error back for inspection. Calls that must still be waiting while the test acts are
 * started as coroutines and watched with runLoopUntil.
 */
#include "xray/grpc/grpc_xray_api.h"
#include "xray/module_xray_api.h"
#include "xray/xray_api_error.h"
#include "xray/xray_observatory_client.h"
#include "xray/xray_routing_client.h"

#include "support/run_task.h"
#include "xray_api_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;
using tovra::XrayApiError;
using tovra::XrayObservatoryClient;
using tovra::XrayRoutingClient;
using tovra::test::runTask;
using tovra::test::XrayApiTestServer;
using Method = XrayApiTestServer::Method;
using Reply = XrayApiTestServer::Reply;

namespace {

// Standard gRPC status codes, written as plain numbers to compare with what grpcCode() gives.
constexpr int kUnavailable = 14;
constexpr int kCancelled = 1;

// A loopback port that nobody listens on (taken, then released).
int refusedPort() {
    // Port 0 lets the system pick a free port. The number has to be read before close(), because a
    // closed QTcpServer reports port 0.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Runs a call that must fail and returns its error by value, so it outlives the catch block.
// `limit` bounds the test's own wait, not the client's, so it has to be longer than the client's
// limit. Otherwise TaskTimeout, which is not caught here, leaves the helper in place of the API
// error.
template <typename T>
XrayApiError expectApiError(QCoro::Task<T> task, std::chrono::milliseconds limit = 5s) {
    try {
        runTask(std::move(task), limit);
    } catch (const XrayApiError& e) {
        return e;
    }
    ADD_FAILURE() << "the call did not fail with XrayApiError";
    // Reached when the task succeeded. The failure is already recorded, and this placeholder with
    // code 0 just lets the caller go on to its own checks.
    return XrayApiError(XrayApiError::Kind::status, 0, "");
}

// Sets an environment variable for one scope and restores the old value.
class ScopedEnv {
public:
    // A null `value` removes the variable for the scope. `name` is kept as a bare pointer and used
    // again in the destructor, so it must outlive the object; string literals do.
    ScopedEnv(const char* name, const char* value) : _name(name) {
        // The old value is copied before the change, since setenv or unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) _old = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty `_old` means the variable was not set before, which differs from set but empty,
        // so it is removed again.
        if (_old) setenv(_name, _old->c_str(), 1); else unsetenv(_name);
    }

private:
    const char* _name;
    std::optional<std::string> _old;
};

// This process's open TCP sockets whose peer is `port` on loopback, each as
// "fd N -> socket:[inode] (state S)", from /proc.
std::vector<std::string> socketsTo(int port) {
    // Joins two views: the kernel's TCP tables give peer port, state and inode, while the fd links
    // give the inodes this process holds. Sockets of other processes drop out in the second step.
    // So does the in-process server's end of a connection, since its peer is the client's own
    // port.
    std::map<std::string, std::string> stateByInode;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the header
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // Column 2 is the remote address, 3 the state and 9 the inode, so a shorter line
            // cannot be used.
            if (fields.size() < 10) continue;
            const QByteArray remote = fields[2];
            bool ok = false;
            // The address is written as hex "ADDRESS:PORT", for example 0100007F:1F90. The part
            // after the colon, read in base 16, gives 8080.
            const int remotePort = remote.mid(remote.indexOf(':') + 1).toInt(&ok, 16);
            if (ok && remotePort == port) stateByInode[fields[9].toStdString()] = fields[3].toStdString();
        }
    }
    std::vector<std::string> out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The target of a socket's link is no real path, so Qt sees a broken link and lists it only
    // with QDir::System.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char buffer[256];
        // readlink writes no terminating zero, so the string below is built from the returned
        // length. A descriptor closed since the listing gives -1 and is skipped.
        const ssize_t n = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        const std::string target(buffer, std::size_t(n));
        if (!target.starts_with("socket:[") || !target.ends_with("]")) continue;
        // Cuts off the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
        // characters, and 14 - 9 leaves the 5 of "12345".
        const std::string inode = target.substr(8, target.size() - 9);
        if (auto it = stateByInode.find(inode); it != stateByInode.end())
            out.push_back("fd " + fd.toStdString() + " -> " + target + " (state " + it->second + ")");
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out.empty() ? "none" : out;
}
}  // namespace

TEST(XrayObservatoryClient, DelaysByTagWithTheLaterDuplicateWinning) {
    XrayApiTestServer server;
    // Three statuses make two map entries: 45 replaces the earlier 120 for the same tag. The entry
    // marked false stays in the map with its delay unchanged.
    server.setOutbounds({{"vless-out-aaaa", 120, true}, {"vless-out-bbbb", 99999999, false}, {"vless-out-aaaa", 45, true}});
    auto client = XrayObservatoryClient::connect(server.port());
    const auto delays = runTask(client->fetchDelays());
    runTask(client->shutdown());
    EXPECT_EQ(delays, (std::map<std::string, int>{{"vless-out-aaaa", 45}, {"vless-out-bbbb", 99999999}}));
}

TEST(XrayObservatoryClient, EmptyStatusListGivesEmptyMap) {
    XrayApiTestServer server;
    auto client = XrayObservatoryClient::connect(server.port());
    EXPECT_TRUE(runTask(client->fetchDelays()).empty());
    runTask(client->shutdown());
}

TEST(XrayObservatoryClient, DelaysBeyondIntSaturateInsteadOfWrapping) {
    XrayApiTestServer server;
    // Both delays lie outside a 32-bit int. Cut to the low 32 bits, 5,000,000,000 would become
    // 705,032,704, which looks like an ordinary delay; the client has to clamp to the limits of
    // int instead.
    server.setOutbounds({{"big", 5'000'000'000LL, true}, {"small", -5'000'000'000LL, true}});
    auto client = XrayObservatoryClient::connect(server.port());
    const auto delays = runTask(client->fetchDelays());
    runTask(client->shutdown());
    EXPECT_EQ(delays.at("big"), std::numeric_limits<int>::max());
    EXPECT_EQ(delays.at("small"), std::numeric_limits<int>::min());
}

TEST(XrayRoutingClient, FetchTargetPrefersOverrideThenFirstPrincipleTarget) {
    struct Case {
        std::string overrideTarget;
        std::vector<std::string> principle;
        std::optional<std::string> expected;
    };
    // The rows cover both sources present, each one alone, and neither. With an empty override the
    // first principle target counts, so row two gives "vless-out-p1"; with nothing to choose from
    // the result is nullopt, not an empty string.
    const std::vector<Case> cases = {
        {"vless-out-over", {"vless-out-p1", "vless-out-p2"}, "vless-out-over"},
        {"", {"vless-out-p1", "vless-out-p2"}, "vless-out-p1"},
        {"vless-out-over", {}, "vless-out-over"},
        {"", {}, std::nullopt},
    };
    XrayApiTestServer server;
    for (const auto& c : cases) {
        server.setBalancer(c.overrideTarget, c.principle);
        auto client = XrayRoutingClient::connect(server.port());
        EXPECT_EQ(runTask(client->fetchTarget()), c.expected) << "override '" << c.overrideTarget << "'";
        runTask(client->shutdown());
    }
    // One lookup per row, four in all, each naming the balancer. The tag comes from the client
    // itself, as connect() was given just the port.
    EXPECT_EQ(server.balancerInfoTags(), std::vector<std::string>(cases.size(), "auto-leastping"));
}

TEST(XrayRoutingClient, OverrideTargetSendsBalancerAndTargetIncludingEmpty) {
    XrayApiTestServer server;
    auto client = XrayRoutingClient::connect(server.port());
    runTask(client->overrideTarget("vless-out-0123456789abcdef"));
    EXPECT_EQ(server.overrideTarget(), "vless-out-0123456789abcdef");
    runTask(client->overrideTarget(""));
    // An empty target clears the override, so the server holds none afterwards rather than an
    // empty one.
    EXPECT_EQ(server.overrideTarget(), std::nullopt);
    runTask(client->shutdown());

    const auto calls = server.overrideCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].balancerTag, "auto-leastping");
    EXPECT_EQ(calls[0].target, "vless-out-0123456789abcdef");
    EXPECT_EQ(calls[1].balancerTag, "auto-leastping");
    // The clearing request must really be sent with an empty target; a client that skipped it
    // would leave one recorded call and fail the size check above.
    EXPECT_EQ(calls[1].target, "");
}

TEST(XrayApiClients, CallTheMethodPathsXrayServes) {
    XrayApiTestServer server;
    tovra::GrpcXrayApi api;
    auto observatory = api.openObservatory(server.port());
    runTask(observatory->fetchDelays());
    runTask(observatory->shutdown());
    auto routing = api.openRouting(server.port());
    runTask(routing->fetchTarget());
    runTask(routing->overrideTarget("x"));
    runTask(routing->shutdown());
    // gRPC addresses a method as "/package.Service/Method", so a wrong package or service name
    // would show here. The list is in call order, and the empty replies do not matter.
    EXPECT_EQ(server.calledMethods(),
              (std::vector<std::string>{"/xray.core.app.observatory.command.ObservatoryService/GetOutboundStatus",
                                        "/xray.app.router.command.RoutingService/GetBalancerInfo",
                                        "/xray.app.router.command.RoutingService/OverrideBalancerTarget"}));
}

// The module itself is reached by the connection road tests, beside the client
// as it is installed; a process that links the gRPC clients must not load it.
TEST(ModuleXrayApi, AModuleThatDoesNotLoadFailsEveryUseWithItsName) {
    QTemporaryDir dir;
    const QString junk = dir.filePath("tovra_xray_module.so");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    file.close();
    // Two ways for loading to fail: no file at all, and a file that exists but is no shared
    // library.
    for (const QString& path : {dir.filePath("absent.so"), junk}) {
        const tovra::ModuleXrayApi api(path, 100ms);
        // The first round loads in place, the second after prepare(), and the third repeats the
        // use after both. An earlier failure must neither be taken for success nor change the
        // message.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Loaded ahead on the thread pool, or in place at the first use.
            if (attempt == 1) api.prepare();
            try {
                api.openObservatory(1);
                ADD_FAILURE() << "no failure for " << path.toStdString();
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with("the Xray API module did not load: ")) << e.what();
                // The message must also name the path, so that the user can tell which file is at
                // fault.
                EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
            }
            EXPECT_THROW(api.openRouting(1), std::runtime_error);
        }
    }
}

TEST(XrayApiClients, RefusedPortFailsEveryCallAndShutdownStillCompletes) {
    const int port = refusedPort();
    // connect() succeeds although nobody listens; the refusal shows up at the calls.
    auto observatory = XrayObservatoryClient::connect(port);
    auto routing = XrayRoutingClient::connect(port);
    // The braced list is evaluated left to right, so the three calls run one after another and
    // have all ended before the first check.
    for (auto error : {expectApiError(observatory->fetchDelays()), expectApiError(routing->fetchTarget()),
                       expectApiError(routing->overrideTarget("x"))}) {
        EXPECT_EQ(error.kind(), XrayApiError::Kind::status) << error.what();
        EXPECT_EQ(error.grpcCode(), kUnavailable) << error.what();
    }
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
}

TEST(XrayApiClients, ErrorStatusOfXrayReachesTheCaller) {
    XrayApiTestServer server;
    for (auto method : {Method::getOutboundStatus, Method::getBalancerInfo, Method::overrideBalancerTarget}) {
        // Code 5 is gRPC's NOT_FOUND. Both the number and the server's text must arrive unchanged,
        // for each of the three methods.
        server.setReply(method, Reply::failing(5, "balancer not found"));
    }
    auto observatory = XrayObservatoryClient::connect(server.port());
    auto routing = XrayRoutingClient::connect(server.port());
    for (auto error : {expectApiError(observatory->fetchDelays()), expectApiError(routing->fetchTarget()),
                       expectApiError(routing->overrideTarget("x"))}) {
        EXPECT_EQ(error.kind(), XrayApiError::Kind::status);
        EXPECT_EQ(error.grpcCode(), 5);
        EXPECT_NE(std::string(error.what()).find("balancer not found"), std::string::npos) << error.what();
    }
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
}

// The default limit: a silent Xray costs 3 s, and the loop keeps running meanwhile.
TEST(XrayObservatoryClient, SilentServerFailsAfterThreeSecondsWithTheLoopRunning) {
    XrayApiTestServer server;
    server.setReply(Method::getOutboundStatus, Reply::silent());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20ms);

    auto client = XrayObservatoryClient::connect(server.port());
    QElapsedTimer elapsed;
    elapsed.start();
    // The 10 s given here exceed the client's own 3 s, so the client's time-out ends the wait and
    // not TaskTimeout.
    const auto error = expectApiError(client->fetchDelays(), 10s);
    const auto waited = elapsed.elapsed();
    EXPECT_EQ(error.kind(), XrayApiError::Kind::timeout) << error.what();
    EXPECT_GE(waited, 2900);
    // At 20 ms per tick about 150 fit into 3 s, so 10 leaves ample room for a slow machine.
    EXPECT_GE(ticks, 10);  // a blocked loop would have ticked at most once
    // The server still holds the call, so the request did arrive and the missing answer used up
    // the time, not a failed connection.
    EXPECT_EQ(server.pendingCalls(), 1);
    runTask(client->shutdown());
}

TEST(XrayApiClients, SilentServerTimesOutEveryCallAtTheConfiguredLimit) {
    XrayApiTestServer server;
    for (auto method : {Method::getOutboundStatus, Method::getBalancerInfo, Method::overrideBalancerTarget}) {
        server.setReply(method, Reply::silent());
    }
    // The limit given to the API object applies to the clients it opens. The calls run in turn, so
    // the three waits together take about 300 ms.
    tovra::GrpcXrayApi api(100ms);
    auto observatory = api.openObservatory(server.port());
    auto routing = api.openRouting(server.port());
    for (auto error : {expectApiError(observatory->fetchDelays()), expectApiError(routing->fetchTarget()),
                       expectApiError(routing->overrideTarget("x"))}) {
        EXPECT_EQ(error.kind(), XrayApiError::Kind::timeout) << error.what();
    }
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
}

// A peer that takes the TCP connection and never speaks HTTP/2 leaves gRPC
// connecting for far longer than the limit; the caller's wait still ends.
// Opening the clients alone connects nowhere. With no gRPC server in the
// process, the connection attempts outlive every client channel.
TEST(XrayApiClients, PeerThatAcceptsButNeverSpeaksTimesOut) {
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    tovra::GrpcXrayApi api(100ms);
    auto observatory = api.openObservatory(mute.serverPort());
    auto routing = api.openRouting(mute.serverPort());
    // The mute server notices connections while the event loop runs, so without this pause the
    // check below would pass even if opening had already dialled.
    tovra::test::runLoopFor(50ms);
    EXPECT_FALSE(mute.hasPendingConnections());
    for (auto error : {expectApiError(observatory->fetchDelays()), expectApiError(routing->fetchTarget()),
                       expectApiError(routing->overrideTarget("x"))}) {
        EXPECT_EQ(error.kind(), XrayApiError::Kind::timeout) << error.what();
    }
    // Shows that the calls did reach the peer at TCP level, so the time-outs came from its
    // silence.
    EXPECT_TRUE(mute.hasPendingConnections());
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
}

// A shut-down client leaves nothing behind on the port it used: no open
// connection, and no reconnect attempts later, when the port may belong to
// another program. Each row runs first in its own process, as under CTest.
struct AfterShutdown {
    const char* name;
    bool xrayAnswers;  // false: nobody listens when the calls are made
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const AfterShutdown& row, std::ostream* out) {
    *out << row.name;
}

class XrayApiClientsAfterShutdown : public ::testing::TestWithParam<AfterShutdown> {};

TEST_P(XrayApiClientsAfterShutdown, NothingIsLeftOnThePort) {
    const auto& row = GetParam();
    // Declared before the clients and so destroyed after them. The server is still up when the
    // sockets are checked, so a closed connection is the client's doing.
    std::optional<XrayApiTestServer> xray;
    int port = 0;
    if (row.xrayAnswers) {
        xray.emplace();
        xray->setOutbounds({{"a", 5, true}});
        port = xray->port();
    } else {
        port = refusedPort();
    }
    tovra::GrpcXrayApi api(2s);
    auto observatory = api.openObservatory(port);
    auto routing = api.openRouting(port);
    if (row.xrayAnswers) {
        EXPECT_EQ(runTask(observatory->fetchDelays()).at("a"), 5);
        EXPECT_NO_THROW(runTask(routing->fetchTarget()));
        // Guards the later check: if socketsTo could not see the connection while it is open, an
        // empty list after shutdown would prove nothing.
        ASSERT_FALSE(socketsTo(port).empty()) << "the calls went elsewhere";
    } else {
        EXPECT_EQ(expectApiError(observatory->fetchDelays()).grpcCode(), kUnavailable);
        EXPECT_EQ(expectApiError(routing->fetchTarget()).grpcCode(), kUnavailable);
    }
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
    // The clients are destroyed while `api` lives on, so a connection or dialling channel that the
    // API object kept would still be found.
    observatory.reset();
    routing.reset();

    if (row.xrayAnswers) {
        // gRPC closes its connections on its own threads, possibly after the shutdown task has
        // ended, so the check polls instead of looking once.
        EXPECT_TRUE(tovra::test::runLoopUntil([&] { return socketsTo(port).empty(); }, 30s))
            << "still open to port " << port << ":\n"
            << joined(socketsTo(port));
        return;
    }
    // Another program takes the port; gRPC's first reconnect pauses are about
    // 1 s and 1.6 s, so a channel left dialling shows up within this window.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, quint16(port)));
    // The two pauses add up to about 2.6 s, so both reconnect attempts would fall within these 3.5
    // s. The loop must run for `other` to notice them.
    tovra::test::runLoopFor(3500ms);
    EXPECT_FALSE(other.hasPendingConnections()) << "a shut-down client dialled port " << port << " again";
}

// The last argument makes the row's name the end of the test name, as in
// NothingIsLeftOnThePort/XrayAnswered. GoogleTest accepts only letters, digits and underscores
// there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Table, XrayApiClientsAfterShutdown,
                         ::testing::Values(AfterShutdown{"XrayAnswered", true}, AfterShutdown{"NobodyListened", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XrayApiClients, LateAnswerWithinLimitIsDeliveredAndAfterLimitIsDropped) {
    XrayApiTestServer server;
    server.setOutbounds({{"a", 1, true}});
    // The answer comes after 300 ms: well inside the patient client's 3 s, and about 250 ms after
    // the hasty client has given up at 50 ms.
    server.setReply(Method::getOutboundStatus, Reply::delayed(300ms));

    auto patient = XrayObservatoryClient::connect(server.port(), 3s);
    EXPECT_EQ(runTask(patient->fetchDelays()).at("a"), 1);
    runTask(patient->shutdown());

    auto hasty = XrayObservatoryClient::connect(server.port(), 50ms);
    EXPECT_EQ(expectApiError(hasty->fetchDelays()).kind(), XrayApiError::Kind::timeout);
    // The answer still arrives after the time-out; it must find nothing to resume.
    EXPECT_TRUE(tovra::test::runLoopUntil([&] { return server.pendingCalls() == 0; }, 5s));
    // The server being done does not mean the client has handled the answer, so the loop runs on a
    // little before shutdown.
    tovra::test::runLoopFor(50ms);
    runTask(hasty->shutdown());
}

TEST(XrayApiClients, ShutdownCancelsACallStillWaiting) {
    XrayApiTestServer server;
    server.setReply(Method::getBalancerInfo, Reply::silent());
    // With a limit of 60 s, a time-out cannot end the call within the 5 s waits below; only the
    // shutdown can.
    auto client = XrayRoutingClient::connect(server.port(), 60s);
    std::optional<int> code;
    // Named: a coroutine lambda's captures live in the closure, which must outlive the call.
    auto wait = [&]() -> QCoro::Task<void> {
        try {
            co_await client->fetchTarget();
        } catch (const XrayApiError& e) {
            code = e.grpcCode();
        }
    };
    // A QCoro task starts at once and runs to its first suspension, so the call is already under
    // way when wait() returns.
    auto waiting = wait();
    // Shutdown must meet a call that the server has received, not one still connecting.
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return server.pendingCalls() == 1; }, 5s));
    runTask(client->shutdown());
    EXPECT_TRUE(tovra::test::runLoopUntil([&] { return code.has_value(); }, 5s));
    EXPECT_EQ(code, kCancelled);
    // A client is not used after shutdown; if it is, the call fails cleanly.
    EXPECT_EQ(expectApiError(client->overrideTarget("x")).grpcCode(), kCancelled);
}

TEST(XrayApiClients, ProxyFromTheEnvironmentIsNotUsed) {
    XrayApiTestServer server;
    server.setOutbounds({{"a", 7, true}});
    // Nobody listens at the proxy's address, so a client that honoured any of these variables
    // would fail its call.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(refusedPort());
    ScopedEnv grpcProxy("grpc_proxy", proxy.c_str());
    ScopedEnv httpsProxy("https_proxy", proxy.c_str());
    ScopedEnv httpProxy("http_proxy", proxy.c_str());
    // Both spellings are removed, because an exemption for loopback addresses would hide a client
    // that does use the proxy.
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    auto client = XrayObservatoryClient::connect(server.port());
    EXPECT_EQ(runTask(client->fetchDelays()).at("a"), 7);
    runTask(client->shutdown());
}

TEST(XrayApiTestServer, ListensOnAGivenPortAndRefusesATakenOne) {
    const int port = refusedPort();
    {
        XrayApiTestServer server(port);
        EXPECT_EQ(server.port(), port);
        auto client = XrayObservatoryClient::connect(port);
        EXPECT_TRUE(runTask(client->fetchDelays()).empty());
        runTask(client->shutdown());
    }
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // The port is held by a plain Qt server, so the constructor must throw instead of picking
    // another port or sharing this one.
    EXPECT_THROW(XrayApiTestServer(taken.serverPort()), std::runtime_error);
}

// Each client has its own connection: one that failed while Xray was not yet
// listening, whether shut down or still open, leaves no reconnect pause
// behind for a fresh client (the limit is below gRPC's first pause of ~1 s).
TEST(XrayApiClients, AFreshClientConnectsAnewAfterAFailedOne) {
    // The failed client is shut down exactly once in each round: before the server starts, or
    // after the fresh client has finished.
    for (const bool failedStillOpen : {true, false}) {
        const int port = refusedPort();
        auto failed = XrayObservatoryClient::connect(port);
        EXPECT_EQ(expectApiError(failed->fetchDelays()).grpcCode(), kUnavailable);
        if (!failedStillOpen) runTask(failed->shutdown());
        XrayApiTestServer server(port);
        server.setOutbounds({{"a", 3, true}});
        auto fresh = XrayObservatoryClient::connect(port, 600ms);
        // Caught here so that an error is reported with its round, and the shutdowns below still
        // run.
        try {
            EXPECT_EQ(runTask(fresh->fetchDelays()).at("a"), 3) << "failed client still open: " << failedStillOpen;
        } catch (const XrayApiError& e) {
            ADD_FAILURE() << e.what() << "; failed client still open: " << failedStillOpen;
        }
        runTask(fresh->shutdown());
        if (failedStillOpen) runTask(failed->shutdown());
    }
}

TEST(XrayApiClients, XrayStoppingDuringACallFailsTheCall) {
    // Held by pointer so that the server can be destroyed in the middle of the call.
    auto server = std::make_unique<XrayApiTestServer>();
    server->setReply(Method::getOutboundStatus, Reply::silent());
    auto client = XrayObservatoryClient::connect(server->port(), 60s);
    std::optional<XrayApiError> error;
    auto wait = [&]() -> QCoro::Task<void> {
        try {
            co_await client->fetchDelays();
        } catch (const XrayApiError& e) {
            error = e;
        }
    };
    auto waiting = wait();
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return server->pendingCalls() == 1; }, 5s));
    server.reset();
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return error.has_value(); }, 5s));
    // A lost server counts as a gRPC status, not a time-out; the 60 s limit is far from reached.
    EXPECT_EQ(error->kind(), XrayApiError::Kind::status);
    runTask(client->shutdown());
}

// gRPC completes calls on its own threads; callers must resume on the loop's.
TEST(XrayApiClients, CallersResumeOnTheLoopThread) {
    XrayApiTestServer server;
    auto observatory = XrayObservatoryClient::connect(server.port());
    auto routing = XrayRoutingClient::connect(server.port());
    std::vector<QThread*> threads;
    // This closure can be a temporary: it lives until the end of the full expression, and runTask
    // drives the coroutine to its end within it.
    runTask([&]() -> QCoro::Task<void> {
        co_await observatory->fetchDelays();
        threads.push_back(QThread::currentThread());
        co_await routing->fetchTarget();
        threads.push_back(QThread::currentThread());
        co_await routing->overrideTarget("x");
        threads.push_back(QThread::currentThread());
        try {
            // The failure path has to resume on the loop's thread too. The temporary client lives
            // until the awaited expression ends.
            co_await XrayRoutingClient::connect(refusedPort())->fetchTarget();
        } catch (const XrayApiError&) {
            threads.push_back(QThread::currentThread());
        }
    }());
    // Three successes and one failure make four entries. Had the last call not failed, there would
    // be three and the comparison would fail.
    EXPECT_EQ(threads, std::vector<QThread*>(4, QCoreApplication::instance()->thread()));
    runTask(observatory->shutdown());
    runTask(routing->shutdown());
}
