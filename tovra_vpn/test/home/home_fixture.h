#pragma once

#include "backend_test_support.h"
#include "connection_world.h"
#include "standin_process.h"
#include "ui_fixture.h"

#include "presentation/common/url_launcher.h"
#include "presentation/common/widgets/pixel_alert_dialog.h"

#include <QStringList>

#include <memory>

namespace tovra::test {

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

    std::unique_ptr<StandinProcess> backendServer;
    std::unique_ptr<BackendConfigScope> backend;
    LinkRecorder launcher;
    std::unique_ptr<ConnectionWorld> world_;
    ConnectionWorld& world = *(world_ = std::make_unique<ConnectionWorld>());
};

}  // namespace tovra::test
