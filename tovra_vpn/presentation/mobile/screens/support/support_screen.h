#pragma once

#include "tovra_vpn/domain/entities/app_links.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"

namespace tovra {


// "/support": a window with the messenger support bot and the web support
// centre (TelegramButton, WebButton). While a link is being opened, and
// 800 ms after, both ignore taps.
class SupportScreen : public ScreenPage {
    Q_OBJECT
public:
    static constexpr int kBusyMs = 800;

    explicit SupportScreen(const ScreenContext& context, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }

protected:
    QWidget* build() override;

private:
    QCoro::Task<void> open(QString link);
    void setBusy(bool busy);

    ProviderSubscription _linksWatch;
    bool _busy = false;
    QPointer<PixelLinkButton> _telegram;
    QPointer<PixelLinkButton> _web;
};

}  // namespace tovra
