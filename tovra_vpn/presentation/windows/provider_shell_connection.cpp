/*
 * Bridges the container's connection and key state to the tray's interface: queries read the
 * container at the time of the call, and commands return the notifier's own task for the caller to
 * await. Connection changes are narrowed to status changes before they are signalled.
 */
#include "tovra_vpn/presentation/windows/provider_shell_connection.h"

#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

namespace tovra {

ProviderShellConnection::ProviderShellConnection(ProviderContainer& container, QObject* parent)
    : ShellConnection(parent), _container(container) {
    // A notification without a previous state counts as a change, so it is signalled too.
    _connectionSubscription = container.listen(
        connectionProvider, [this](const VpnConnectionState* previous, const VpnConnectionState& next) {
            // Only the status counts for the tray.
            if (!previous || previous->status() != next.status()) emit statusChanged();
        });
}

VpnConnectionStatus ProviderShellConnection::status() const { return _container.read(connectionProvider).status(); }

std::optional<VpnKey> ProviderShellConnection::defaultKey() const { return _container.read(vpnKeysProvider).defaultKey(); }

QCoro::Task<void> ProviderShellConnection::connectKey(VpnKey key) {
    return _container.notifier(connectionProvider).connect(std::move(key));
}

QCoro::Task<void> ProviderShellConnection::disconnect() { return _container.notifier(connectionProvider).disconnect(); }

}  // namespace tovra
