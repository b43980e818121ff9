#pragma once

#include "tovra_vpn/presentation/providers/links_notifier.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"

namespace tovra {

// The service links holder; fetches from its first read on.
inline const NotifierProvider<LinksNotifier> linksProvider("linksProvider",
                                                           [](Ref&) { return LinksNotifier::create(); });

}  // namespace tovra
