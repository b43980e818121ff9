#pragma once

#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_notifier.h"

#include <memory>

namespace tovra {

// The pings measured for the keys' servers; the keys holder records them.
inline const NotifierProvider<ServerPingsNotifier> serverPingsProvider("serverPingsProvider", [](Ref&) {
    return std::make_shared<ServerPingsNotifier>();
});

}  // namespace tovra
