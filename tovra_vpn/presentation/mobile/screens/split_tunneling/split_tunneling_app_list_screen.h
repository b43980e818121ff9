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


// "/split-tunneling/app-list/:category": the applications under split
// tunnelling, bypassed or routed, each with its switch and, on the selected
// row, a remove button; the footer (CancelButton, AddButton) adds through
// the platform's picker.
class SplitTunnelingAppListScreen : public BypassListPage {
    Q_OBJECT
public:
    explicit SplitTunnelingAppListScreen(const ScreenContext& context, QWidget* parent = nullptr);

    // The add flow; completes when what the picker gave is stored.
    QCoro::Task<void> _addApp();

protected:
    QWidget* build() override;

private:
    QPointer<PixelActionButton> _add;
    QPointer<PixelActionButton> _cancel;
};

// Bypassed then routed, each identity once, sorted by the lower-cased label
// (the identity where there is none).
std::vector<std::string> _orderedApps(const SplitTunnelingState& state);

}  // namespace tovra
