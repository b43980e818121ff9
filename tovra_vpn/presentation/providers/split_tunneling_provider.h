#pragma once

#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_notifier.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra {

// The split-tunnelling holder; its values begin loading when it is first read.
inline const NotifierProvider<SplitTunnelingNotifier> splitTunnelingProvider(
    "splitTunnelingProvider", [](Ref& ref) { return SplitTunnelingNotifier::create(ref.watch(storageProvider)); });

}  // namespace tovra
