#pragma once

#include "../ui/screens_fixture.h"

#include "async/start_detached.h"
#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "fakes/fake_vpn_service.h"
#include "fakes/fake_xray_api.h"
#include "tovra_vpn/presentation/common/platform/clipboard.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tovra::test {

class StandinClipboard : public Clipboard {
public:
    QString text() const override { return content; }
    void setText(const QString& text) override { content = text; }
    QString content;
};

// The key screens over the real holders, the stand-in backend and a faked
// VPN service that connects at once, with a navigator whose platform has a
// clipboard.
class KeysUiTest : public ScreensTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A navigator on `first` (the home page below it unless `alone`).
    Navigator& open(const QString& location, bool alone = false);

    // A VLESS link of a server with this name.
    static std::string vlessLink(const std::string& name);
    // The stand-in serves a subscription of `servers` at /sub/<token>.
    std::string serveSubscription(const std::string& token, const std::vector<std::string>& servers);
    // The backend's allowed subscription domains.
    void allowDomains(const std::vector<std::string>& domains);

    // Adds a key through the keys holder; its id.
    std::string seedKey(const std::string& link, std::optional<std::string> title = std::nullopt);
    VpnKeysState keys();
    // Connects `keyId` through the connection holder and waits for it.
    bool connectKey(const std::string& keyId);

    DialogRoute* dialog() const;
    bool waitForDialog() const;
    bool waitForNoDialog() const;
    // The open alert's message (or the result window's text).
    QString dialogText() const;
    QStringList dialogButtonLabels() const;
    void clickDialogButton(const QString& label);

    std::shared_ptr<FakeVpnService> service = std::make_shared<FakeVpnService>();
    std::shared_ptr<FakeXrayApi> xray = std::make_shared<FakeXrayApi>();
    StandinClipboard clipboard;
};

}  // namespace tovra::test
