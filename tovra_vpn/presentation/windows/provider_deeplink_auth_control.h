#pragma once

#include "tovra_vpn/presentation/windows/gates/deeplink_auth_control.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

namespace tovra {

class ProviderContainer;

// The sign-in gate's view of the link sign-in holder of the container.
class ProviderDeeplinkAuthControl : public DeeplinkAuthControl {
    Q_OBJECT
public:
    explicit ProviderDeeplinkAuthControl(ProviderContainer& container, QObject* parent = nullptr);

    DeeplinkAuthView view() const override;
    void handleCode(const QString& code) override;
    void retry() override;
    void retryKeys() override;
    void consume() override;

private:
    ProviderContainer& _container;
    ProviderSubscription _subscription;
};

}  // namespace tovra
