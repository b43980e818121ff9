/*
 * Sets the stage for the key screen tests: a scripted VPN service behind the app's own connection
 * holder, a navigator over the app's routes, and helpers that seed keys, connect them and work the
 * dialogs. The usual order is SetUp, server scripts, seedKey() or connectKey(), then open(), and
 * from there taps and waits. The helpers share one container, so a key added before open() is
 * there when the page is built.
 */
#include "keys_ui_fixture.h"

#include "support/run_task.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/routes/routes.h"

#include <QAbstractButton>
#include <QTest>

namespace tovra::test {

using namespace std::chrono_literals;

void KeysUiTest::SetUp() {
    service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                              FakeVpnService::event(VpnStatusEvent::kConnected, 4100)};
    ConnectionNotifier::Options options;
    ConnectionEngineConfig::Fields config;
    // An hour is far beyond the length of a test, so the periodic check and ping stay out of the
    // way.
    config.connectionCheckInterval = 1h;
    config.pingInterval = 1h;
    config.reapplyDelay = 20ms;
    config.probeUrl = "http://127.0.0.1:9/generate_204";
    options.engineConfig = ConnectionEngineConfig(config);
    options.xrayApi = xray;
    // Stands in for the network probe with a reachable answer. The coroutine captures nothing, so
    // it can outlive the lambda that started it.
    options.probe = [] { return []() -> QCoro::Task<bool> { co_return true; }(); };
    // Filled before ScreensTest::SetUp() runs at the end. The factory copies options, a local that
    // may be gone before the holder is made.
    extraOverrides = {
        vpnServiceProvider.overrideWithValue(std::shared_ptr<VpnService>(service)),
        connectionProvider.overrideWith([options](Ref& ref) {
            return ConnectionNotifier::create(ref.watch(vpnServiceProvider), ref.container(), options);
        }),
    };
    ScreensTest::SetUp();
}

void KeysUiTest::TearDown() {
    service->releaseAll();
    ScreensTest::TearDown();
}

Navigator& KeysUiTest::open(const QString& location, bool alone) {
    // The old navigator refers to the old router and has to go before the router is replaced.
    navigator.reset();
    router = std::make_unique<AppRouter>(hooks, appRoutes());
    platform.clipboard = &clipboard;
    navigator = std::make_unique<Navigator>(*router, *container, clock, platform);
    navigator->resize(393, 752);
    navigator->show();
    if (alone) {
        navigator->go(location);
    } else {
        // A page below gives the tested page somewhere to close to; tests of closing it expect to
        // land there.
        navigator->go("/my-devices");
        startDetached(navigator->push(location), "test push");
    }
    runLoopFor(5ms);
    return *navigator;
}

// A REALITY server that Xray takes: "security=none" would give one without a
// key, which the client cannot connect through.
std::string KeysUiTest::vlessLink(const std::string& name) {
    // The length of the name picks two digits from 10 to 89, which fills the id's last group to 12
    // characters: "friend" has 6 letters and gives 16. Names of equal length share an id and
    // differ in host.
    return "vless://00000000-0000-4000-8000-0000000000" + std::to_string(10 + name.size() % 80) + "@" + name +
           ".example.invalid:443?type=tcp&security=reality&pbk=PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs#" + name;
}

std::string KeysUiTest::serveSubscription(const std::string& token, const std::vector<std::string>& servers) {
    std::string body;
    for (const auto& name : servers) body += vlessLink(name) + "\n";
    // Calling this again with the same token puts other servers behind the same link.
    server->script(Json::array({route("GET", "/sub/" + token, Json::array({Json{{"status", 200}, {"body", body}}}))}));
    return server->origin() + "/sub/" + token;
}

void KeysUiTest::allowDomains(const std::vector<std::string>& domains) {
    server->script(Json::array({route("POST", "/api//get_allowed_domain/", Json::array({answer(200, {{"domains", domains}})}))}));
}

std::string KeysUiTest::seedKey(const std::string& link, std::optional<std::string> title) {
    auto& keysHolder = container->notifier(vpnKeysProvider);
    // The stored keys must have loaded before one is added.
    runLoopUntil([&] { return !keysHolder.state().isLoading; });
    const bool added = runTask(keysHolder.addKey(link, std::move(title)), 10s);
    EXPECT_TRUE(added) << link;
    const auto state = keys();
    return state.keys.empty() ? std::string() : state.keys.back().id();
}

VpnKeysState KeysUiTest::keys() { return container->read(vpnKeysProvider); }

bool KeysUiTest::connectKey(const std::string& keyId) {
    auto key = keys().keyById(keyId);
    if (!key) return false;
    auto& connection = container->notifier(connectionProvider);
    startDetached(connection.connect(*key), "test connect");
    return runLoopUntil([&] { return connection.state().status() == VpnConnectionStatus::connected; });
}

DialogRoute* KeysUiTest::dialog() const { return navigator ? DialogRoute::topmost(navigator.get()) : nullptr; }

bool KeysUiTest::waitForDialog() const {
    // A dialog that is closing is still on top, and is not taken for the next one.
    return runLoopUntil([this] { return dialog() != nullptr && !dialog()->isClosing(); });
}

bool KeysUiTest::waitForNoDialog() const {
    return runLoopUntil([this] { return dialog() == nullptr; });
}

QString KeysUiTest::dialogText() const {
    DialogRoute* route = dialog();
    if (!route) return {};
    if (auto* alert = qobject_cast<PixelAlertDialog*>(route->content())) return alert->message();
    if (auto* body = route->findChild<DialogBodyText*>()) return body->text();
    return {};
}

QStringList KeysUiTest::dialogButtonLabels() const {
    QStringList labels;
    if (DialogRoute* route = dialog())
        for (auto* button : route->findChildren<QAbstractButton*>()) labels << button->text();
    return labels;
}

void KeysUiTest::clickDialogButton(const QString& label) {
    // Waits by itself, so a test may call it straight after the tap that opens the dialog.
    ASSERT_TRUE(waitForDialog()) << "no dialog for " << label.toStdString();
    for (auto* button : dialog()->findChildren<QAbstractButton*>()) {
        if (button->text() == label) {
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            // The click can close the dialog and destroy its buttons, so the loop ends here.
            return;
        }
    }
    FAIL() << "no button " << label.toStdString() << " in " << dialogButtonLabels().join(", ").toStdString();
}

}  // namespace tovra::test
