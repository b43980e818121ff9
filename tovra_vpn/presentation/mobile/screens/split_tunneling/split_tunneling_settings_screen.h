#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>

namespace tovra {

// "/split-tunneling/apps": the main switch, apply-at-once (after a warning)
// and, as the platform offers them, the application and site sections with
// their bypass counts, each leading to its list. Its parts are named
// EnabledToggle, ApplyImmediatelyToggle, and AppsRow, AppsAddButton,
// SitesRow, SitesAddButton while their section is shown.
class SplitTunnelingSettingsScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit SplitTunnelingSettingsScreen(const ScreenContext& context, QWidget* parent = nullptr);

protected:
    QWidget* build() override;

private:
    QCoro::Task<void> _onApplyImmediatelyChanged(bool value);
    void open(const QString& path);

    ProviderSubscription _watch;
};

// The warning before apply-at-once is switched on; true only from "enable".
QCoro::Task<bool> _showApplyImmediatelyWarning(QWidget* context);

}  // namespace tovra
