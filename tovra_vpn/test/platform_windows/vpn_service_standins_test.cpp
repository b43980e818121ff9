// The stand-ins behave as the service expects of the real programs.
#include "vpn_service_fixture.h"

#include "async/signal_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>


namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class VpnServiceStandinsTest : public VpnServiceFixture {
protected:
    // Reusing a name replaces the earlier file, because WriteOnly truncates. The file is flushed
    // and closed when this returns, so a process started afterwards reads the whole text.
    std::string writeConfig(const std::string& name, const nlohmann::json& config) {
        QFile file(QString::fromStdString(path(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        return path(name);
    }
};

nlohmann::json hopInbound(int port, nlohmann::json settings) {
    return {{"port", port}, {"protocol", "vless"}, {"settings", std::move(settings)}, {"tag", "hop-in"}};
}

const nlohmann::json kHopSettings = {{"clients", {{{"id", "5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69"}}}},
                                     {"decryption", "none"}};

// Like the real program, Xray's stand-in refuses to start on a port it
// cannot bind or hop settings that Xray does not build.
TEST_F(VpnServiceStandinsTest, XrayFailsToStartLikeTheRealOne) {
    struct Case {
        const char* name;
        nlohmann::json hop;
        std::string output;
    };
    // Each row spoils one thing. Only the first uses the held port 13011; the others use 13013, so
    // their refusal comes from the settings or the protocol and not from binding.
    const std::vector<Case> cases = {
        {"port taken", hopInbound(13011, kHopSettings), "failed to listen TCP on 127.0.0.1:13011"},
        {"no decryption", hopInbound(13013, {{"clients", kHopSettings["clients"]}}), R"("decryption":"none")"},
        {"an id that is no UUID",
         hopInbound(13013, {{"clients", {{{"id", std::string(31, 'x')}}}}, {"decryption", "none"}}), "invalid UUID"},
        {"SOCKS", {{"port", 13013}, {"protocol", "socks"}, {"tag", "hop-in"}}, "not VLESS"},
    };
    // Must outlive the loop: the port stays taken for as long as this object exists.
    HeldPorts taken({13011});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = writeConfig("xray.json", {{"inbounds", {c.hop, {{"port", 13010}, {"tag", "api-in"}}}},
                                                      {"outbounds", nlohmann::json::array()}});
        QProcess xray;
        xray.start(QStringLiteral(TOVRA_STANDIN_LIB_WIN "/xray.exe"), {"run", "-c", QString::fromStdString(config)});
        // The program has to end by itself. One that accepted the configuration would keep running
        // and fail here after 10 seconds.
        ASSERT_TRUE(xray.waitForFinished(10000));
        EXPECT_EQ(xray.exitCode(), 23);
        const QByteArray output = xray.readAllStandardOutput();
        EXPECT_TRUE(output.startsWith("Failed to start: ")) << "no FATAL, only this line";
        EXPECT_TRUE(output.contains(QByteArray::fromStdString(c.output))) << output.toStdString();
    }
}

// The header is taken by value, so it lives in the coroutine across the wait. The result is the
// HTTP status, or 0 when no answer came within 5 seconds.
QCoro::Task<int> deleteConnections(int port, QByteArray authorization) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections/").arg(port)));
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = network.deleteResource(request);
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // only run into the deadline.
    if (!reply->isFinished()) {
        SignalWait answer;
        answer.on(reply, &QNetworkReply::finished).deadline(5000ms);
        co_await answer.ended();
    }
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

TEST_F(VpnServiceStandinsTest, SingBoxControlApiChecksTheSecret) {
    const auto config = writeConfig(
        "sing.json", {{"log", {{"output", path("sing-box.log")}}},
                      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:13012"}, {"secret", "s3"}}}}}});
    QProcess singBox;
    singBox.start(QStringLiteral(TOVRA_STANDIN_LIB_WIN "/sing-box.exe"), {"run", "-c", QString::fromStdString(config)});
    ASSERT_TRUE(singBox.waitForStarted());
    // A started process may not have opened its port yet, so the requests wait for its own
    // "listening" record.
    ASSERT_TRUE(runLoopUntil([&] { return !records("sing-box", "listening").empty(); }));
    EXPECT_EQ(runTask(deleteConnections(13012, "Bearer s3")), 204);
    EXPECT_EQ(runTask(deleteConnections(13012, "Bearer wrong")), 401);
    // An empty value sends no Authorization header at all, which must be refused just like a wrong
    // secret.
    EXPECT_EQ(runTask(deleteConnections(13012, {})), 401);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("sing-box.log"))));
    singBox.kill();
    singBox.waitForFinished();
}

}  // namespace
}  // namespace tovra::test
