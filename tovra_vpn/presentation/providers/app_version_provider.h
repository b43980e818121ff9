#pragma once

#include "tovra_vpn/presentation/providers/app_version_notifier.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"

namespace tovra {

// The version check holder; checks from its first read on.
inline const NotifierProvider<AppVersionNotifier> appVersionProvider(
    "appVersionProvider", [](Ref& ref) { return AppVersionNotifier::create(ref.container()); });

}  // namespace tovra
