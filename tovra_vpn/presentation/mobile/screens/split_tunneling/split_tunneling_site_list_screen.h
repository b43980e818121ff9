#pragma once

#include "tovra_vpn/domain/entities/split_tunneling_state.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_page.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace tovra {


// "/split-tunneling/site-list": the sites under split tunnelling, bypassed
// or routed, each with its switch and, on the selected row, a remove
// button; the footer's AddButton opens the add-site dialog.
class SplitTunnelingSiteListScreen : public BypassListPage {
    Q_OBJECT
public:
    explicit SplitTunnelingSiteListScreen(const ScreenContext& context, QWidget* parent = nullptr);

    // The add flow; completes when the dialog's site is stored or skipped.
    QCoro::Task<void> _addSite();

protected:
    QWidget* build() override;

private:
    QPointer<PixelActionButton> _add;
};

// Bypassed then routed, each text once, sorted by the lower-cased text.
std::vector<std::string> _orderedSites(const SplitTunnelingState& state);

// The add-site dialog; the entered text trimmed, or nothing after a tap
// outside.
QCoro::Task<std::optional<QString>> _showAddSiteDialog(QWidget* context);

}  // namespace tovra
