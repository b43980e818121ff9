/*
 * Runs the connectivity probe against a scripted TCP peer on loopback and checks that a 204 reply,
 * and no other outcome, counts as alive. Each table row pairs a peer behaviour and raw reply bytes
 * with the expected verdict, and one parameterized test plays them all. Separate tests cover
 * addresses that never yield a connection, and an engine left to use its own default probe. Peer
 * and probe share one event loop, so the peer reacts only while the test is running that loop.
 */
#include "connection/engine_fixture.h"
#include "connection/http_connectivity_probe.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <ostream>

namespace tovra::test {
namespace {

enum class Peer { answers, trickles, acceptsSilently, closesAtOnce };

// An HTTP peer on 127.0.0.1 that answers every request with `reply` as raw
// bytes, then keeps the connection open (so a short reply stalls).
class RawHttpPeer {
public:
    // Port 0 lets the system pick a free port, which url() then reads back from the listening
    // server.
    RawHttpPeer(Peer mode, QByteArray reply) : _mode(mode), _reply(std::move(reply)) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] { accept(); });
        if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + "/generate_204";
    }
    int requests() const { return _requests; }

private:
    void accept() {
        // One newConnection signal may stand for several waiting sockets, so the loop drains the
        // queue until it gets null.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            socket->setParent(&_server);
            if (_mode == Peer::closesAtOnce) {
                socket->close();
                continue;
            }
            QPointer<QTcpSocket> guard(socket);
            // A request can arrive in several pieces. The buffer outlives each readyRead call, and
            // nothing is counted or answered until the blank line that ends the headers is in it.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, guard, received] {
                if (!guard) return;
                received->append(guard->readAll());
                if (!received->contains("\r\n\r\n")) return;
                ++_requests;
                if (_mode == Peer::answers || _mode == Peer::trickles) guard->write(_reply);
                if (_mode == Peer::trickles) {
                    // One byte now and then: always some progress, never the end.
                    auto* drip = new QTimer(guard);
                    QObject::connect(drip, &QTimer::timeout, guard, [guard] { guard->write("x"); });
                    // At one byte per 50 ms, about six bytes arrive within the 300 ms deadline of
                    // a stalling row. A timeout that restarts on progress would never fire here;
                    // the 100000 promised bytes would take over an hour.
                    drip->start(50);
                }
            });
        }
    }

    QTcpServer _server;
    Peer _mode;
    QByteArray _reply;
    int _requests = 0;
};

struct ProbeCase {
    const char* name;
    Peer peer;
    const char* reply;
    bool alive;
    bool stalls = false;  // only the deadline ends this probe
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name; }

class HttpConnectivityProbe : public ::testing::TestWithParam<ProbeCase> {};

// The two 204 rows differ in Content-Length because a 204 has no body: the reply is complete at
// the blank line even though the peer keeps the connection open. The 200 row is complete too, yet
// false, so a successful reply is not enough.
const ProbeCase kProbeCases[] = {
    {"NoContentIsAlive", Peer::answers, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true},
    {"NoContentWithoutLengthIsAlive", Peer::answers, "HTTP/1.1 204 No Content\r\n\r\n", true},
    {"OkIsNotAlive", Peer::answers, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
    {"ServerErrorIsNotAlive", Peer::answers, "HTTP/1.1 503 Unavailable\r\nContent-Length: 0\r\n\r\n", false},
    {"HeadersThenStalledBodyEndsAtTheDeadline", Peer::answers,
     "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", false, true},
    {"TricklingBodyEndsAtTheDeadline", Peer::trickles, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", false,
     true},
    {"HalfAStatusLineEndsAtTheDeadline", Peer::answers, "HTTP/1.1 204 No", false, true},
    {"SilentPeerEndsAtTheDeadline", Peer::acceptsSilently, "", false, true},
    {"GarbageIsNotAlive", Peer::answers, "hello there\r\n\r\n", false},
    {"ClosedConnectionIsNotAlive", Peer::closesAtOnce, "", false},
};

TEST_P(HttpConnectivityProbe, AnswersTrueOnlyFor204) {
    const auto& row = GetParam();
    RawHttpPeer peer(row.peer, row.reply);
    // The deadline bounds the whole probe; the task limit only catches a hang.
    // Rows that answer at once get a roomy deadline so a busy machine cannot fail them.
    const auto deadline = row.stalls ? 300ms : 3000ms;
    EXPECT_EQ(runTask(httpConnectivityProbe(peer.url(), deadline), 5s), row.alive);
    runLoopFor(1ms);  // let the probe's client go
}

// The row name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, HttpConnectivityProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpConnectivityProbeSetup, RefusedPortAndBadUrlAreNotAlive) {
    std::string url;
    {
        // The inner scope closes the listener before the probe runs, so the URL names a port that
        // was free a moment ago and should refuse the connection.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        url = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/generate_204";
    }
    EXPECT_FALSE(runTask(httpConnectivityProbe(url, 3000ms), 5s));
    EXPECT_FALSE(runTask(httpConnectivityProbe("not a url", 3000ms), 5s));
    runLoopFor(1ms);
}

class ConnectionEngineProbe : public EngineFixture {};

// Builds the engine directly because start() would pass the fixture's own probe. The state signal
// is not connected here, so `published` stays empty and the test reads engine->state().
TEST_F(ConnectionEngineProbe, DefaultProbeAsksTheConfiguredUrl) {
    RawHttpPeer peer(Peer::answers, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    // The quiet configuration checks once an hour; 5 ms makes the first check come while the test
    // waits.
    auto config = quietConfig().withConnectionCheckInterval(5ms).withProbeUrl(peer.url());
    engine = std::make_unique<ConnectionEngine>(
        config, store, [] { return SplitTunnelingConfig(); }, service, log, xray);
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().isAlive(); }));
    EXPECT_GE(peer.requests(), 1);
}

}  // namespace
}  // namespace tovra::test
