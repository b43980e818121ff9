#pragma once

#include "entities/vpn_key.h"
#include "presentation/providers/provider.h"
#include "presentation/providers/state_provider.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace tovra {

// What the traffic-mask holders need of the stored keys: the list, watched
// by the warm-up and read by a holder, and a refresh of one key. The keys
// holder fills these in; until then the list is empty and a refresh does
// nothing.
inline const StateProvider<std::vector<VpnKey>> maskKeysProvider("maskKeysProvider",
                                                                  [](Ref&) { return std::vector<VpnKey>{}; });

using MaskKeyRefresh = std::function<QCoro::Task<void>(VpnKey)>;
inline const Provider<MaskKeyRefresh> maskKeyRefreshProvider("maskKeyRefreshProvider", [](Ref&) -> MaskKeyRefresh {
    return [](VpnKey) -> QCoro::Task<void> { co_return; };
});

}  // namespace tovra
