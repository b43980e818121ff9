#pragma once

#include "presentation/providers/notifier_provider.h"
#include "presentation/providers/split_tunneling_notifier.h"
#include "presentation/providers/storage_provider.h"

namespace tovra {

// The split-tunnelling holder; its values begin loading when it is first read.
inline const NotifierProvider<SplitTunnelingNotifier> splitTunnelingProvider(
    "splitTunnelingProvider", [](Ref& ref) { return SplitTunnelingNotifier::create(ref.watch(storageProvider)); });

}  // namespace tovra
