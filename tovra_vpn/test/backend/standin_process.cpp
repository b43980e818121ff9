/*
 * Starts the backend program as a child process, reads one JSON line from its standard output to
 * learn its ports and authority file, and then steers it over HTTP. The control helpers share one
 * blocking call on the control port, so a script is in place when the helper returns. The
 * configuration built from the learned values points a client at the HTTPS port. Free functions at
 * the end build script entries and a backend whose port refuses connections.
 */
#include "standin_process.h"

#include "backend_test_support.h"
#include "support/run_task.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>

#include <stdexcept>

namespace tovra::test {

namespace {

// Arguments are taken by value because a coroutine keeps its own copies across the suspension;
// references to a caller's temporaries could dangle by the time it resumes.
QCoro::Task<QByteArray> controlCall(int port, QByteArray method, std::string path, QByteArray body) {
    QNetworkAccessManager manager;
    // Keeps the control call on loopback even when the application has a default proxy set.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(QString::fromStdString(path))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Declared after the manager, so the reply is destroyed first. The other order would let the
    // manager delete its child reply and leave this pointer dangling.
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() ? manager.sendCustomRequest(request, method)
                                                         : manager.sendCustomRequest(request, method, body));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("stand-in control failed: " + reply->errorString().toStdString());
    co_return reply->readAll();
}

}  // namespace

StandinProcess::StandinProcess(int mirrors) : _process(std::make_unique<QProcess>()) {
    // Standard output carries the ready line, so error output must stay apart from it; it is read
    // separately for the failure message below.
    _process->setProcessChannelMode(QProcess::SeparateChannels);
    _process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    _process->start(TOVRA_BACKEND_STANDIN, {"--exit-with-parent", "--mirrors", QString::number(mirrors)});
    if (!_process->waitForStarted(10000)) throw std::runtime_error("cannot start the stand-in backend");
    // A child that exits early ends the wait at once instead of using up the 60 seconds. The line
    // read next is then empty, fails to parse and leads to the exception that quotes the child's
    // error output.
    if (!runLoopUntil([this] { return _process->canReadLine() || _process->state() == QProcess::NotRunning; }, 60s))
        throw std::runtime_error("the stand-in backend did not get ready");
    const QByteArray line = _process->readLine();
    // With exceptions off, text that is not JSON gives a discarded value, which the object check
    // below turns away.
    const Json ready = Json::parse(line.toStdString(), nullptr, false);
    if (!ready.is_object() || !ready.contains("port"))
        throw std::runtime_error("the stand-in backend failed: " + _process->readAllStandardError().toStdString());
    _port = ready["port"].get<int>();
    _controlPort = ready["control_port"].get<int>();
    _plainPort = ready.value("plain_port", 0);
    _authority = QSslCertificate::fromPath(QString::fromStdString(ready["ca"].get<std::string>()));
    if (_authority.isEmpty()) throw std::runtime_error("no test authority from the stand-in backend");
}

StandinProcess::~StandinProcess() {
    // Terminated, not killed: it removes its temporary authority on the way out.
    _process->terminate();
    // Waits up to ten seconds for an orderly exit before killing, so a hung child cannot block the
    // test run for good.
    if (!_process->waitForFinished(10000)) {
        _process->kill();
        _process->waitForFinished(10000);
    }
}

// A null body means no payload, while an empty object is sent as "{}": reset() posts a body and
// requests() does not. An answer that is not JSON comes back as a discarded value, not as an
// exception.
Json StandinProcess::control(const QByteArray& method, const std::string& path, const Json& body) {
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    const QByteArray answer = runTask(controlCall(_controlPort, method, path, payload), 20s);
    return Json::parse(answer.toStdString(), nullptr, false);
}

void StandinProcess::script(const Json& routes) { control("POST", "/script", Json{{"routes", routes}}); }

void StandinProcess::dropConnections(int count) { control("POST", "/drop", Json{{"count", count}}); }

int StandinProcess::release(const std::string& name) {
    return control("POST", "/release", Json{{"name", name}}).value("released", 0);
}

void StandinProcess::reset() { control("POST", "/reset", Json::object()); }

Json StandinProcess::requests() { return control("GET", "/requests", nullptr); }

// Filters the full record here, so the order of arrival is kept and a path nobody asked for gives
// an empty array.
Json StandinProcess::requestsTo(const std::string& path) {
    Json matching = Json::array();
    for (const auto& request : requests())
        if (request["path"] == path) matching.push_back(request);
    return matching;
}

BackendConfig StandinProcess::config() const {
    BackendConfig config;
    config.apiDomains = {apiBase()};
    config.adminApiUrl = adminBase();
    config.subscriptionHosts = {"127.0.0.1"};
    config.appSecret = kTestAppSecret;
    config.qrSecretCode = "qr-secret-for-tests";
    config.extraTrustedRoots = _authority;
    config.sharedTimeout = 5s;
    config.requestBound = 5s;
    config.retryPause = 20ms;
    config.accountTimeout = 5s;
    config.signInTimeout = 5s;
    config.tgVerifyTimeout = 5s;
    config.versionCheckPeriod = 3600s;
    config.linksPeriod = 3600s;
    return config;
}

// For example, answer(500) gives {"status":500,"json":{}}, the shape route() expects inside its
// list of answers.
Json answer(int status, Json body) { return {{"status", status}, {"json", std::move(body)}}; }

Json route(std::string method, std::string path, Json answers) {
    return {{"method", std::move(method)}, {"path", std::move(path)}, {"answers", std::move(answers)}};
}

// Port 0 lets the system choose a free port; closing the listener before returning leaves the
// number with nothing behind it.
int refusedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    const int port = server.serverPort();
    server.close();
    return port;
}

BackendConfig loopbackOnlyBackend() {
    BackendConfig config;
    // Taken once, so both bases share the same refused port.
    const std::string origin = "https://127.0.0.1:" + std::to_string(refusedPort());
    config.apiDomains = {origin + "/api/"};
    config.adminApiUrl = origin + "/api";
    config.appSecret = kTestAppSecret;
    config.sharedTimeout = std::chrono::seconds(2);
    config.requestBound = std::chrono::seconds(2);
    config.retryPause = std::chrono::milliseconds(10);
    config.versionCheckPeriod = std::chrono::seconds(3600);
    config.linksPeriod = std::chrono::seconds(3600);
    return config;
}

}  // namespace tovra::test
