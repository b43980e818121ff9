#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"
#include "tovra_vpn/presentation/windows/shell_connection.h"

namespace tovra {

class ProviderContainer;

// The tray's view of the connection and key holders of the container.
class ProviderShellConnection : public ShellConnection {
    Q_OBJECT
public:
    explicit ProviderShellConnection(ProviderContainer& container, QObject* parent = nullptr);

    VpnConnectionStatus status() const override;
    std::optional<VpnKey> defaultKey() const override;
    QCoro::Task<void> connectKey(VpnKey key) override;
    QCoro::Task<void> disconnect() override;

private:
    ProviderContainer& _container;
    ProviderSubscription _connectionSubscription;
};

}  // namespace tovra
