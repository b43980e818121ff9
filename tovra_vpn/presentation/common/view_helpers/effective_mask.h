#pragma once

#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"
#include "entities/server_pings.h"
#include "entities/vless_static.h"
#include "entities/vpn_key.h"

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// Which traffic mask (server name) a screen shows for a key. Absent lists
// and masks (still loading, or failed) are null pointers.

// The server name in force: on `currentLocation` when given, else on the
// key's pinned server, else on its best one by `pings`; nothing when that
// server has none.
std::optional<std::string> effectiveMaskSni(const std::optional<VpnKey>& key,
                                            const std::optional<VlessStatic>& currentLocation = std::nullopt,
                                            const ServerPings& pings = {});
// The server name the user picked: nothing for automatic; the mask's own
// server name when it names no mask of the list; else the list entry's.
std::optional<std::string> selectedMaskSni(const UserTrafficMask* userMask, const std::vector<TrafficMask>* masks);
// A connected key shows the server in use; otherwise the picked mask, else
// the key's own server name; nothing when the user chose automatic.
std::optional<std::string> maskSniToShow(const std::optional<VlessStatic>& currentLocation, const VpnKey& key,
                                         bool isConnectedKey, const std::vector<TrafficMask>* masks,
                                         const UserTrafficMask* userMask);

}  // namespace tovra
