#pragma once

#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_notifier.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"

namespace tovra {

// The connection holder and its engine, created on the first read and kept
// for the process.
inline const NotifierProvider<ConnectionNotifier> connectionProvider("connectionProvider", [](Ref& ref) {
    return ConnectionNotifier::create(ref.watch(vpnServiceProvider), ref.container());
});

}  // namespace tovra
