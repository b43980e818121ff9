// The stand-in backend program itself: the ports a local run asks it for,
// so that links stored in one run still reach it in the next.
#include "standin_process.h"

#include "support/run_task.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// The program with `arguments`; its ready line, or null once it ended without one.
Json startStandin(QProcess& process, const QStringList& arguments) {
    process.start(TOVRA_BACKEND_STANDIN, QStringList{"--exit-with-parent"} + arguments);
    if (!process.waitForStarted(10000)) return nullptr;
    runLoopUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 60s);
    if (!process.canReadLine()) return nullptr;
    const Json ready = Json::parse(process.readLine().toStdString(), nullptr, false);
    return ready.is_object() ? ready : Json(nullptr);
}

void stopStandin(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(10000);
}

TEST(StandinPortsTest, RequestedPortsAreKeptOrGiveWayWhenTaken) {
    struct Row {
        const char* name;
        bool taken;
        bool fallback;
        // The requested ports are the ones listened on; else other free ones.
        bool sameAsAsked;
    };
    const std::vector<Row> rows = {
        {"free ports, with fallback", false, true, true},
        {"free ports, without fallback", false, false, true},
        {"taken ports, with fallback", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int port = refusedPort();
        const int controlPort = refusedPort();
        QTcpServer holdPort, holdControl;
        if (row.taken) {
            ASSERT_TRUE(holdPort.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
            ASSERT_TRUE(holdControl.listen(QHostAddress::LocalHost, static_cast<quint16>(controlPort)));
        }
        QStringList arguments{"--port", QString::number(port), "--control-port", QString::number(controlPort)};
        if (row.fallback) arguments << "--fallback-ports";
        QProcess process;
        const Json ready = startStandin(process, arguments);
        ASSERT_TRUE(ready.is_object()) << process.readAllStandardError().toStdString();
        const int gotPort = ready.value("port", 0);
        const int gotControl = ready.value("control_port", 0);
        if (row.sameAsAsked) {
            EXPECT_EQ(gotPort, port);
            EXPECT_EQ(gotControl, controlPort);
        } else {
            EXPECT_NE(gotPort, port);
            EXPECT_NE(gotControl, controlPort);
        }
        EXPECT_TRUE(gotPort > 0 && accepts(gotPort));
        EXPECT_TRUE(gotControl > 0 && accepts(gotControl));
        stopStandin(process);
    }
}

// Without the fallback a taken port is an error, as the tests want it.
TEST(StandinPortsTest, ATakenPortWithoutFallbackEndsTheProgram) {
    QTcpServer hold;
    ASSERT_TRUE(hold.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    EXPECT_TRUE(startStandin(process, {"--port", QString::number(hold.serverPort())}).is_null());
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(process.readAllStandardError().indexOf("cannot listen"), -1);
}

}  // namespace
}  // namespace tovra::test
