/*
 * Works out the server name to show for a key by falling through candidates until one applies.
 * maskSniToShow() is the entry that weighs the user's choice against the server in use, drawing on
 * selectedMaskSni() for the first and effectiveMaskSni() for the second. No value means there is
 * no name to show.
 */
#include "tovra_vpn/presentation/common/view_helpers/effective_mask.h"

#include "config/xray_acceptance.h"

namespace tovra {

namespace {

// Turns an empty name into none, so that callers test for one case only.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> effectiveMaskSni(const std::optional<VpnKey>& key,
                                            const std::optional<VlessStatic>& currentLocation,
                                            const ServerPings& pings) {
    std::optional<VlessStatic> server = currentLocation;
    if (!server && key) server = xray_acceptance::steeredPin(*key);
    if (!server && key) server = xray_acceptance::bestUsableLocation(*key, pings);
    if (!server) return std::nullopt;
    // The search is for a server, not for a name: if the server found has no name, no further
    // server is tried.
    return nonEmpty(server->sni());
}

std::optional<std::string> selectedMaskSni(const UserTrafficMask* userMask, const std::vector<TrafficMask>* masks) {
    if (!userMask || userMask->isAuto()) return std::nullopt;
    if (!userMask->key()) return userMask->sni();
    // The mask names a list entry, but the list is absent, so the name is not known yet.
    if (!masks) return std::nullopt;
    for (const TrafficMask& mask : *masks)
        if (mask.key() == userMask->key()) return nonEmpty(mask.sni());
    return std::nullopt;
}

std::optional<std::string> maskSniToShow(const std::optional<VlessStatic>& currentLocation, const VpnKey& key,
                                         bool isConnectedKey, const std::vector<TrafficMask>* masks,
                                         const UserTrafficMask* userMask) {
    if (isConnectedKey) return effectiveMaskSni(key, currentLocation);
    // Must come before the fallback: selectedMaskSni() also gives none for automatic, and the
    // key's own server name would then be shown.
    if (userMask && userMask->isAuto()) return std::nullopt;
    if (auto selected = selectedMaskSni(userMask, masks)) return selected;
    return effectiveMaskSni(key);
}

}  // namespace tovra
