#pragma once

#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "entities/server_pings.h"
#include "entities/vpn_connection_state.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"

#include <QRgb>
#include <QString>

#include <optional>

namespace tovra {

// What the home tab derives from the key and connection states.

// The key the tab shows: the stored copy of the key in use, else the
// connection's own copy, else the default key; in `keys` or `connection`
// themselves, null when there is none.
const VpnKey* homeShownKey(const VpnKeysState& keys, const VpnConnectionState& connection);

// Where these fall back on the key's best server, `pings` are the pings
// measured for its servers.

// "address:port" of the server in use while connected, else "".
QString homeServerAddress(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey,
                          const ServerPings& pings = {});
// The mask in force while connected; "—" when there is none or not connected.
QString homeMaskText(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey,
                     const ServerPings& pings = {});
// Whether what the tab shows depends on the pings of the key's servers: the
// best server stands in for the one in use.
bool homeShowsBestLocation(const VpnConnectionState& connection, const std::optional<VpnKey>& shownKey);

struct HomeStatusLook {
    QRgb dot;
    QRgb text;
    QString label;
};
HomeStatusLook homeStatusLook(const AppLocalizations& texts, VpnConnectionStatus status);

// The connecting, disconnecting and reconnecting states take no presses.
bool isBusyStatus(VpnConnectionStatus status);

// What the location bar shows.
struct HomeLocationLook {
    std::optional<VlessStatic> location;
    QString picture;
    QString title;
    std::optional<QString> groupLabel;
    bool autoMark = false;
};
HomeLocationLook homeLocationLook(const AppLocalizations& texts, const VpnConnectionState& connection,
                                  const std::optional<VpnKey>& shownKey, const ServerPings& pings = {});

// Which banners stand above the connection button, in this order.
struct HomeBanners {
    bool splitTunneling = false;
    bool grace = false;
    bool update = false;
};
HomeBanners homeBanners(bool splitAvailable, bool splitEnabled, const VpnKeysState& keys, bool hasOptionalUpdate);

inline constexpr const char* kWorldDisabledAsset = "assets/world_disabled.png";
inline constexpr const char* kNoMaskText = "\u2014";

}  // namespace tovra
