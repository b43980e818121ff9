#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"

#include <functional>

namespace tovra {

class SettingsNotifier;

// "/settings": the interface language (LanguageButton), the connect mode
// (VpnRadio, ProxyRadio), beta updates (ReceiveRadio, NotReceiveRadio) and,
// for a beta user, the way back to the stable version (ReturnButton).
class SettingsScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit SettingsScreen(const ScreenContext& context, QWidget* parent = nullptr);


protected:
    QWidget* build() override;

private:
    void showSettings();
    QCoro::Task<void> revertToStable();
    // A change of the settings holder; one the disk refuses is shown here.
    QCoro::Task<void> _change(std::function<QCoro::Task<void>(SettingsNotifier&)> action);

    ProviderSubscription _settingsWatch;
    ProviderSubscription _versionWatch;
    QPointer<PixelActionButton> _languageButton;
    QPointer<PixelRadioItem> _vpnRadio;
    QPointer<PixelRadioItem> _proxyRadio;
    QPointer<PixelRadioItem> _receiveRadio;
    QPointer<PixelRadioItem> _notReceiveRadio;
    bool _shownReverse = false;
};

}  // namespace tovra
