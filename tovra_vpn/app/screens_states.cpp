/*
 * Drives a helper backend process and takes pictures of the client while it connects and
 * disconnects. Everything runs on the calling thread: waitUntil() keeps turning the Qt event loop,
 * which is what lets process output, network replies and connection changes arrive while a caller
 * waits. The backend must have started before it can be scripted, since its start-up line carries
 * the control port that later requests use.
 */
#include "tovra_vpn/app/screens_states.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/providers/connection_provider.h"
#include "tovra_vpn/presentation/providers/provider_container.h"
#include "tovra_vpn/presentation/providers/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <cstdio>

namespace tovra {

// The condition is tested before the time limit, so a condition that is already true succeeds even
// with limit 0. On a timeout it returns false without the extra turns. Callers must expect event
// handlers to run inside this call.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // A few more turns, so the pages paint what they were told.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

ScreensBackend::~ScreensBackend() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    // Up to five seconds to exit by itself, then it is killed; the last wait lets QProcess see the
    // exit before it is destroyed.
    if (!_process.waitForFinished(5000)) _process.kill();
    _process.waitForFinished(5000);
}

bool ScreensBackend::start(const QString& program) {
    // The child's error output goes straight to ours, while its standard output stays readable for
    // the start-up line.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(program, {"--exit-with-parent"});
    QByteArray line;
    const bool ready = waitUntil(
        [&] {
            // The condition also stores the line it reads. It ends early when the process has
            // stopped, so a program that cannot be launched does not cost the full 20 seconds.
            if (_process.canReadLine()) line = _process.readLine();
            return !line.isEmpty() || _process.state() == QProcess::NotRunning;
        },
        20000);
    // With exceptions switched off, an empty or malformed line gives a discarded value, which
    // fails the is_object() test below.
    const auto json = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
    if (!ready || !json.is_object() || !json.contains("port") || !json.contains("ca")) {
        std::fprintf(stderr, "tovra_screens: the stand-in backend %s did not start\n", qPrintable(program));
        return false;
    }
    _port = json["port"].get<int>();
    _controlPort = json["control_port"].get<int>();
    QFile ca(QString::fromStdString(json["ca"].get<std::string>()));
    if (ca.open(QIODevice::ReadOnly)) _roots = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
    return !_roots.isEmpty();
}

bool ScreensBackend::script(const nlohmann::ordered_json& routes) {
    return _post("/script", QByteArray::fromStdString(nlohmann::ordered_json{{"routes", routes}}.dump()));
}

bool ScreensBackend::release(const std::string& name) {
    return _post("/release", QByteArray::fromStdString(nlohmann::ordered_json{{"name", name}}.dump()));
}

bool ScreensBackend::reset() {
    return _post("/reset", "{}");
}

bool ScreensBackend::_post(const QString& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(_controlPort).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.post(request, body);
    // The request only makes progress while events are processed. After ten seconds the reply may
    // still be unfinished, which counts as a failure below.
    waitUntil([reply] { return reply->isFinished(); }, 10000);
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    if (!ok) std::fprintf(stderr, "tovra_screens: the stand-in backend refused %s\n", qPrintable(path));
    // Deleted while the local manager, its parent, still exists.
    delete reply;
    return ok;
}

void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot) {
    const auto status = [&container] { return container.read(connectionProvider).status(); };
    const auto key = container.read(vpnKeysProvider).defaultKey();
    if (!key) {
        std::fprintf(stderr, "tovra_screens: no default key to connect with\n");
        return;
    }
    navigator.go("/home");
    // The condition is true at once, so this merely runs the five extra turns that let the page
    // paint.
    waitUntil([] { return true; }, 0);
    auto& connection = container.notifier(connectionProvider);
    startDetached(connection.connect(*key), "screens connect");
    // The connecting state is polled and may pass unseen; then just this picture is left out. Not
    // reaching the connected state, by contrast, ends the function.
    if (waitUntil([&] { return status() == VpnConnectionStatus::connecting; }, 5000)) shoot("home-connecting");
    if (!waitUntil([&] { return status() == VpnConnectionStatus::connected; }, 30000)) {
        std::fprintf(stderr, "tovra_screens: the stand-in cores did not connect\n");
        return;
    }
    shoot("home-connected");
    navigator.go("/keys");
    waitUntil([] { return true; }, 0);
    shoot("keys-connected");
    navigator.go("/home");
    startDetached(connection.disconnect(), "screens disconnect");
    if (!waitUntil([&] { return status() == VpnConnectionStatus::disconnected; }, 30000))
        std::fprintf(stderr, "tovra_screens: the stand-in cores did not disconnect\n");
}

}  // namespace tovra
