#include "tovra_vpn/tools/screens/screens_states.h"

#include "async/start_detached.h"
#include "tovra_vpn/app/virer_ovu_app.h"
#include "tovra_vpn/core/router/navigator.h"
#include "async/pending_result.h"
#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/platform_config_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <cstdio>

namespace tovra {

// Polls about every 5 ms and returns false once the limit has passed. The condition is tested
// before the time, so one already true succeeds even with a limit of 0, and the call is then just
// the closing turns below. Client code runs inside this call, so pages and objects held by the
// caller may change or go during it.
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
    // A process that never started or has already ended needs no stopping. Otherwise it gets five
    // seconds to end by itself before it is killed, and the last wait collects it so that QProcess
    // is not destroyed with a running child.
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) _process.kill();
    _process.waitForFinished(5000);
}

bool ScreensBackend::start(const QString& program) {
    // The program's error output goes straight to this tool's own, which leaves standard output
    // for the one line of JSON read below.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(program, {"--exit-with-parent"});
    QByteArray line;
    // Ends on the first full line or when the process has stopped, so a program that is missing or
    // fails at once does not cost the whole 20 seconds.
    const bool ready = waitUntil(
        [&] {
            if (_process.canReadLine()) line = _process.readLine();
            return !line.isEmpty() || _process.state() == QProcess::NotRunning;
        },
        20000);
    // With exceptions turned off, an empty or broken line gives a discarded value that is not an
    // object. The check below thus covers a timeout, an early exit and unexpected output alike.
    const auto json = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
    if (!ready || !json.is_object() || !json.contains("port") || !json.contains("ca")) {
        std::fprintf(stderr, "tovra_screens: the stand-in backend %s did not start\n", qPrintable(program));
        return false;
    }
    _port = json["port"].get<int>();
    _controlPort = json["control_port"].get<int>();
    // The ca field is the path of a PEM file, not the certificate. Without a root the client could
    // not accept the backend's certificate, so an unreadable or empty file counts as a failed
    // start.
    QFile ca(QString::fromStdString(json["ca"].get<std::string>()));
    if (ca.open(QIODevice::ReadOnly)) _roots = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
    return !_roots.isEmpty();
}

// The routes are sent as one object, {"routes": [...]}, and the result tells whether the backend
// took them.
bool ScreensBackend::script(const nlohmann::ordered_json& routes) {
    return _post("/script", QByteArray::fromStdString(nlohmann::ordered_json{{"routes", routes}}.dump()));
}

bool ScreensBackend::release(const std::string& name) {
    // The name is the one a scripted answer has under "hold": release("link") lets the answer held
    // as link go out.
    return _post("/release", QByteArray::fromStdString(nlohmann::ordered_json{{"name", name}}.dump()));
}

bool ScreensBackend::reset() {
    return _post("/reset", "{}");
}

// Control requests use plain HTTP on a port of their own, apart from the API the client talks to.
// The call returns when the reply is in or after ten seconds, and it handles events meanwhile, so
// the client keeps working during it.
bool ScreensBackend::_post(const QString& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(_controlPort).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.post(request, body);
    waitUntil([reply] { return reply->isFinished(); }, 10000);
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    if (!ok) std::fprintf(stderr, "tovra_screens: the stand-in backend refused %s\n", qPrintable(path));
    // The manager is the reply's parent and a local; deleting the reply here, before the manager
    // goes, leaves nothing to be deleted twice.
    delete reply;
    return ok;
}

void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot,
                           const std::function<void()>& whileConnected) {
    // Read anew at each call, since the status changes while the waits below run.
    const auto status = [&container] { return container.read(connectionProvider).status(); };
    const auto key = container.read(vpnKeysProvider).defaultKey();
    if (!key) {
        std::fprintf(stderr, "tovra_screens: no default key to connect with\n");
        return;
    }
    navigator.go("/home");
    // Already true, so this is only the five closing turns that let the page paint.
    waitUntil([] { return true; }, 0);
    auto& connection = container.notifier(connectionProvider);
    startDetached(connection.connect(*key), "screens connect");
    // Connecting is a passing state, so its picture is optional: if it is not seen, the function
    // goes on. Being connected is required, since the remaining pictures show nothing useful
    // without it.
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
    // Called with the home page open and the connection still up; the caller draws the connected
    // tray menu here. An empty function is allowed and skipped.
    if (whileConnected) whileConnected();
    startDetached(connection.disconnect(), "screens disconnect");
    // Waiting for the end matters to the caller, whose next pictures and teardown would otherwise
    // overlap with a connection still closing.
    if (!waitUntil([&] { return status() == VpnConnectionStatus::disconnected; }, 30000))
        std::fprintf(stderr, "tovra_screens: the stand-in cores did not disconnect\n");
}

void shootRootViews(const std::string& language, const ShootWidget& shoot) {
    UiClock clock(std::make_shared<test::ManualClock>(test::manualClockStart()));
    StandinPlatform platform;
    // A detection that never ends here: the frame it waits in is left to the
    // end of the program.
    const auto never = std::make_shared<PendingResult<bool>>();
    const std::pair<const char*, ProviderOverride> detections[] = {
        {"root-loading", platformConfigProvider.overrideWith([never](Ref&) -> QCoro::Task<PlatformConfig> {
             co_await *never;
             co_return PlatformConfig(PlatformType::windows);
         })},
        {"root-error", platformConfigProvider.overrideWith([](Ref&) -> QCoro::Task<PlatformConfig> {
             // The co_return after the throw is never reached, but it makes this lambda a
             // coroutine. Without it the exception would leave the call itself, whereas now it is
             // kept in the task and arrives as a failed detection.
             throw std::runtime_error("no platform for the pictures");
             co_return PlatformConfig(PlatformType::windows);
         })},
    };
    for (const auto& [name, detection] : detections) {
        // A container for each state, because the override of the platform detection is fixed when
        // the container is built. The clock and the platform have no part in the difference and
        // are shared.
        ProviderContainer container({detection, localeProvider.overrideWithValue(language)});
        VirerOvuApp root(container, clock, platform.services());
        root.resize(393, 752);
        root.show();
        const VirerOvuApp::Shown expected =
            QString(name) == "root-error" ? VirerOvuApp::Shown::error : VirerOvuApp::Shown::loading;
        // A state that does not come is reported, but the picture is taken all the same and shows
        // what was there instead.
        if (!waitUntil([&] { return root.shown() == expected; }, 5000))
            std::fprintf(stderr, "tovra_screens: the root view did not show %s\n", name);
        shoot(root, name);
    }
}

void shootTrayMenu(const QList<TrayMenuItem>& items, const QString& name, const ShootWidget& shoot) {
    // No tray on this desktop: the service still builds the menu it would pop up.
    UiClock clock(std::make_shared<test::ManualClock>(test::manualClockStart()));
    // The function given to the service answers that there is no tray, whatever the desktop, so
    // the result does not depend on the machine.
    QtTrayService tray(clock, [] { return false; });
    tray.setContextMenu(items);
    QMenu* menu = tray.menu();
    // An empty list is refused too, as its menu would have nothing to draw.
    if (!menu || items.isEmpty()) {
        std::fprintf(stderr, "tovra_screens: no tray menu for %s\n", qPrintable(name));
        return;
    }
    // popup() returns at once, where exec() would block until the menu is closed and the picture
    // could not be taken. The menu is hidden again before the service that supplied it goes out of
    // scope.
    menu->popup(QPoint(0, 0));
    waitUntil([menu] { return menu->isVisible(); }, 2000);
    shoot(*menu, name);
    menu->hide();
}

void shootReturnToStable(Navigator& navigator, ProviderContainer& container,
                         const std::function<void(const QString&)>& shoot) {
    auto& settings = container.notifier(settingsProvider);
    startDetached(settings.setReceiveBetaUpdates(true), "screens beta updates");
    navigator.go("/settings");
    auto& version = container.notifier(appVersionProvider);
    // Both are needed: the version answer must offer the way back, and the setting, stored by a
    // detached task, must have reached the provider. Either can come first, so they are tested
    // together.
    if (!waitUntil([&] { return version.hasReverseToStable() && container.read(settingsProvider).receiveBetaUpdates; },
                   15000)) {
        std::fprintf(stderr, "tovra_screens: no way back to the stable version was offered\n");
        return;
    }
    shoot("settings-return-to-stable");
    // Left as the other pictures expect it.
    startDetached(settings.setReceiveBetaUpdates(false), "screens beta updates");
    waitUntil([&] { return !container.read(settingsProvider).receiveBetaUpdates; }, 5000);
}

}  // namespace tovra
