#pragma once

#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_notifier.h"

namespace tovra {

// The sign-in by link, one holder for the process.
inline const NotifierProvider<DeeplinkAuthNotifier> deeplinkAuthProvider(
    "deeplinkAuthProvider", [](Ref& ref) { return DeeplinkAuthNotifier::create(ref.container()); });

}  // namespace tovra
