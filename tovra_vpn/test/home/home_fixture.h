#pragma once

#include "backend_test_support.h"
#include "connection_world.h"
#include "standin_process.h"
#include "ui_fixture.h"

#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"

#include <QAbstractItemView>
#include <QStringList>

#include <algorithm>

#include <memory>

namespace tovra::test {

// A server named after its title, on a host of its own.
struct PlaceSpec {
    std::optional<std::string> group = std::nullopt;
    std::optional<std::string> sni = std::nullopt;
    std::optional<std::int64_t> ping = std::nullopt;
    bool grace = false;
};
inline VlessStatic place(const std::string& title, PlaceSpec spec = {}) {
    VlessStatic::Fields f = server(title).fields();
    std::string host = title;
    std::replace(host.begin(), host.end(), ' ', '-');
    f.staticLink = "vless://user@" + host + ".example:443?security=reality&pbk=" + *f.publicKey + "#" + host;
    f.address = host + ".example";
    f.group = std::move(spec.group);
    f.sni = std::move(spec.sni);
    f.ping = spec.ping;
    f.isGrace = spec.grace;
    return VlessStatic(std::move(f));
}
inline VpnKey keyWith(const std::string& id, std::vector<VlessStatic> servers,
                      std::optional<VlessStatic> pin = std::nullopt) {
    return makeKey({.id = id, .servers = {}}).withStatics(std::move(servers)).withCurrentVlessStatic(std::move(pin));
}

// Records the links instead of opening them.
class LinkRecorder : public UrlLauncher {
public:
    QStringList opened;

protected:
    void open(const QUrl& url) override { opened << url.toString(); }
};

// The screens over the real key and connection holders (a faked VPN service
// and Xray API, scripted key downloads) and the stand-in backend for links
// and the version check.
class HomeTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A shown navigator over the client's routes at `location`.
    Navigator& open(const QString& location);
    // The stored keys the holder loads, and the holders with them loaded.
    void storeKeys(std::vector<VpnKey> keys);
    ConnectionNotifier& connection() { return world.holder(); }
    VpnKeysState keysState() { return world.keysState(); }
    VpnConnectionState connectionState() { return world.holder().state(); }
    bool waitForStatus(VpnConnectionStatus status);

    // The alert on top of the window, or null.
    PixelAlertDialog* alert() const;
    bool waitForAlert() const;
    bool waitForNoAlert() const;
    QStringList alertLabels() const;
    void clickAlertButton(const QString& label);
    static void tap(QWidget* widget);
    // A click on a row of a list, scrolled into view first.
    static void tapRow(QAbstractItemView* view, const QModelIndex& row);

    std::unique_ptr<StandinProcess> backendServer;
    std::unique_ptr<BackendConfigScope> backend;
    LinkRecorder launcher;
    std::unique_ptr<ConnectionWorld> _world;
    ConnectionWorld& world = *(_world = std::make_unique<ConnectionWorld>());
};

}  // namespace tovra::test
