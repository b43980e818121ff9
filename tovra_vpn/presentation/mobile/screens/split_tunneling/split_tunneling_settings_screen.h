#pragma once

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace tovra {

// "/split-tunneling/apps": the main switch, apply-at-once (after a warning)
// and, as the platform offers them, the application and site sections with
// their bypass counts, each leading to its list.
class SplitTunnelingSettingsScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit SplitTunnelingSettingsScreen(const ScreenContext& context, QWidget* parent = nullptr);

    W95Toggle* enabledToggle() const { return _enabled; }
    W95Toggle* applyImmediatelyToggle() const { return _applyImmediately; }
    // Null while the section is absent.
    QWidget* appsRow() const { return _appsRow; }
    PixelActionButton* appsAddButton() const { return _appsAdd; }
    QWidget* sitesRow() const { return _sitesRow; }
    PixelActionButton* sitesAddButton() const { return _sitesAdd; }

protected:
    QWidget* build() override;

private:
    QCoro::Task<void> _onApplyImmediatelyChanged(bool value);
    void open(const QString& path);

    ProviderSubscription _watch;
    QPointer<W95Toggle> _enabled;
    QPointer<W95Toggle> _applyImmediately;
    QPointer<QWidget> _appsRow;
    QPointer<PixelActionButton> _appsAdd;
    QPointer<QWidget> _sitesRow;
    QPointer<PixelActionButton> _sitesAdd;
};

// The warning before apply-at-once is switched on; true only from "enable".
QCoro::Task<bool> _showApplyImmediatelyWarning(QWidget* context);

}  // namespace tovra
