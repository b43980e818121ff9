/*
 * Answers the setup menu's questions by forwarding each one to the split-tunnelling notifier, so
 * the menu depends only on the small interface.
 */
#include "tovra_vpn/presentation/mobile/screens/setup/split_tunneling_menu_adapter.h"

#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

namespace tovra {

// The adapter shares ownership of the container's notifier rather than copying it, so its answers
// are current.
std::shared_ptr<SplitTunnelingMenuSource> splitTunnelingMenuSourceOf(Ref& ref) {
    return std::make_shared<SplitTunnelingMenuAdapter>(ref.container().sharedNotifier(splitTunnelingProvider));
}

QCoro::Task<void> SplitTunnelingMenuAdapter::loaded() { return _holder->loaded(); }

bool SplitTunnelingMenuAdapter::hasApps() const { return _holder->state().hasApps(); }

bool SplitTunnelingMenuAdapter::introSeen() const { return _holder->state().introSeen; }

QCoro::Task<void> SplitTunnelingMenuAdapter::markIntroSeen() { return _holder->markIntroSeen(); }

}  // namespace tovra
