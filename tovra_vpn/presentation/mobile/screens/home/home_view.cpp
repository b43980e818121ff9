/*
 * Derives what the home tab shows from the key list, the connection state and the pings; nothing
 * here keeps state or touches a widget. homeShownKey picks the key, and the functions that take a
 * `shownKey` also accept an empty one. While a connection is up, the server is looked for in a
 * fixed order: the connection's own location, then the key's steered pin, and last its best usable
 * location by pings.
 */
#include "tovra_vpn/presentation/mobile/screens/home/home_view.h"

#include "config/xray_acceptance.h"
#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/presentation/common/view_helpers/effective_mask.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"

#include <algorithm>

namespace tovra {

const VpnKey* homeShownKey(const VpnKeysState& keys, const VpnConnectionState& connection) {
    if (const auto& current = connection.currentKey()) {
        // The list may no longer hold this id; the connection's own copy then answers. Both
        // pointers reach into the arguments, so the caller must keep those alive while it uses the
        // result.
        if (const VpnKey* stored = keys.findKey(current->id())) return stored;
        return &*current;
    }
    if (keys.keys.empty()) return nullptr;
    // A default id that matches no key falls through to the first one: with keys A and B and the
    // default C, the result is A.
    if (keys.defaultKeyId)
        if (const VpnKey* chosen = keys.findKey(*keys.defaultKeyId)) return chosen;
    return &keys.keys.front();
}

QString homeServerAddress(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey,
                          const ServerPings& pings) {
    if (connection.status() != VpnConnectionStatus::connected) return {};
    std::optional<VlessStatic> server = connection.currentLocation();
    // The pin is asked before the pings, so these decide only when neither the connection nor the
    // key names a server.
    if (!server && shownKey) server = xray_acceptance::steeredPin(*shownKey);
    if (!server && shownKey) server = xray_acceptance::bestUsableLocation(*shownKey, pings);
    if (!server) return {};
    return QString::fromStdString(server->address()) + ":" + QString::number(server->port());
}

QString homeMaskText(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey,
                     const ServerPings& pings) {
    if (connection.status() != VpnConnectionStatus::connected) return QString::fromUtf8(kNoMaskText);
    const auto mask = effectiveMaskSni(shownKey, connection.currentLocation(), pings);
    return mask ? QString::fromStdString(*mask) : QString::fromUtf8(kNoMaskText);
}

bool homeShowsBestLocation(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey) {
    // The same conditions under which homeLocationLook reaches bestUsableLocation, connecting
    // included; change the two together.
    return connection.status() != VpnConnectionStatus::disconnected && !connection.currentLocation() && shownKey &&
           !xray_acceptance::steeredPin(*shownKey);
}

bool isBusyStatus(VpnConnectionStatus status) {
    return status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::disconnecting ||
           status == VpnConnectionStatus::reconnecting;
}

HomeStatusLook homeStatusLook(const AppLocalizations& texts, VpnConnectionStatus status) {
    switch (status) {
        case VpnConnectionStatus::connected: return {0xFF2FFF82, 0xFF2FFF82, texts.connected()};
        case VpnConnectionStatus::connecting:
        case VpnConnectionStatus::reconnecting: return {0xFFFFBB00, 0xFFFFBB00, texts.connecting()};
        // Disconnecting already looks disconnected: both leave the switch for the red look below.
        case VpnConnectionStatus::disconnecting:
        case VpnConnectionStatus::disconnected: break;
    }
    return {0xFFFF0000, 0xFFFF8989, texts.disconnected()};
}

HomeLocationLook homeLocationLook(const AppLocalizations& texts, const VpnConnectionState& connection,
                                  const std::optional<VpnKey>& shownKey, const ServerPings& pings) {
    HomeLocationLook look;
    const std::optional<VlessStatic> pin = shownKey ? xray_acceptance::steeredPin(*shownKey) : std::nullopt;
    if (connection.status() == VpnConnectionStatus::disconnected) {
        // Without a connection only a pin is shown, with no guess by pings; a key without one gets
        // the disabled world picture and no title.
        look.location = pin;
    } else {
        look.location = connection.currentLocation();
        if (!look.location) look.location = pin;
        if (!look.location && shownKey) look.location = xray_acceptance::bestUsableLocation(*shownKey, pings);
        // Follows the pin alone, so a location reported by the connection is marked automatic too
        // when the key has no pin.
        look.autoMark = !pin;
    }
    if (!look.location) {
        look.picture = QString::fromLatin1(kWorldDisabledAsset);
        return look;
    }
    const VlessStatic& server = *look.location;
    const std::optional<std::string_view> marker =
        server.group() ? std::optional<std::string_view>(*server.group()) : std::nullopt;
    const bool automatic = LocationGroup::isAutoloca(marker);
    // The title below depends on the first condition only: an optimal server outside the automatic
    // group gets the country map but keeps its own title.
    if (automatic || server.isOptimal() || !VlessStaticUi::location(server)) {
        look.picture = QString::fromLatin1(VlessStaticUi::kCountryMapAsset);
    } else {
        look.picture = QString::fromStdString(VlessStaticUi::flagAsset(server));
    }
    look.groupLabel = locationBlockLabel(texts, server);
    look.title = automatic ? texts.optimalLocationTitle() : QString::fromStdString(VlessStaticUi::displayTitle(server));
    return look;
}

HomeBanners homeBanners(bool splitAvailable, bool splitEnabled, const VpnKeysState& keys, bool hasOptionalUpdate) {
    HomeBanners banners;
    banners.splitTunneling = splitAvailable && splitEnabled;
    // One grace key among many is enough; an empty list gives false.
    banners.grace = std::any_of(keys.keys.begin(), keys.keys.end(), [](const VpnKey& key) { return key.isGrace(); });
    banners.update = hasOptionalUpdate;
    return banners;
}

}  // namespace tovra
