/*
 * Turns the stored keys, the connection and a server list into what a location screen shows: the
 * key to work with, the servers that match a query, the rows in display order and the card's
 * server. The functions keep no state, so their results follow from the arguments alone. The
 * output of filter can be fed to rows, with searching set so that groups holding matches stand
 * open.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/location_list.h"

#include "config/xray_acceptance.h"
#include "tovra_vpn/domain/entities/location_group.h"

#include <algorithm>

namespace tovra {

namespace LocationList {

namespace {
std::optional<std::string_view> markerOf(const VlessStatic& server) {
    return server.group() ? std::optional<std::string_view>(*server.group()) : std::nullopt;
}
}  // namespace

std::optional<VpnKey> screenKey(const VpnKeysState& keys, const VpnConnectionState& connection) {
    if (const auto& current = connection.currentKey()) {
        // Matched by id, so the stored key wins over the connection's copy; a key no longer in the
        // store still yields that copy.
        for (const VpnKey& key : keys.keys)
            if (key.id() == current->id()) return key;
        return current;
    }
    if (keys.keys.empty()) return std::nullopt;
    return keys.keys.front();
}

std::vector<VlessStatic> filter(const std::vector<VlessStatic>& servers, const QString& query) {
    if (query.isEmpty()) return servers;
    const QString needle = query.toLower();
    std::vector<VlessStatic> out;
    for (const auto& server : servers)
        if (QString::fromStdString(server.title()).toLower().contains(needle)) out.push_back(server);
    return out;
}

std::vector<Row> rows(const std::vector<VlessStatic>& servers, const QSet<QString>& expanded, bool searching) {
    std::vector<Row> out;
    struct Group {
        QString key;
        std::optional<QString> label;
        std::vector<VlessStatic> servers;
    };
    std::vector<Group> groups;
    for (const auto& server : servers) {
        // These go straight to the output while the groups wait for the second loop, so they lead
        // wherever they stand in the list. Servers A (group X), B (automatic), C (Y), D (X) with
        // only X expanded give B, header X, A, D, header Y.
        if (LocationGroup::isAutoloca(markerOf(server))) {
            out.push_back({Row::server, {}, std::nullopt, false, server});
            continue;
        }
        const QString label = server.group() ? QString::fromStdString(*server.group()).trimmed() : QString();
        // Labels differing only in outer spaces share a group, and a blank label counts as none.
        const QString key = label.isEmpty() ? kNoGroupKey : label;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
        if (found == groups.end()) {
            groups.push_back({key, label.isEmpty() ? std::nullopt : std::optional<QString>(label), {}});
            // push_back may move the groups, so the iterator is taken anew.
            found = groups.end() - 1;
        }
        found->servers.push_back(server);
    }
    for (const auto& group : groups) {
        // A search opens groups without changing the expanded set, so the folding returns when it
        // ends.
        const bool open = searching || expanded.contains(group.key);
        out.push_back({Row::header, group.key, group.label, open, std::nullopt});
        if (!open) continue;
        for (const auto& server : group.servers) out.push_back({Row::server, group.key, group.label, false, server});
    }
    return out;
}

Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key, const ServerPings& pings) {
    Card c;
    const std::optional<VlessStatic> pin = key ? xray_acceptance::steeredPin(*key) : std::nullopt;
    c.automatic = !pin;
    // The connection's location comes before the pin, so the two can differ while a pin is set.
    c.selected = connection.currentLocation() ? connection.currentLocation() : pin;
    if (c.automatic) {
        c.shown = connection.currentLocation();
        // Only without a current location is one chosen from the key and pings; with no key
        // either, the card shows no server.
        if (!c.shown && key) c.shown = xray_acceptance::bestUsableLocation(*key, pings);
    } else {
        c.shown = c.selected;
    }
    return c;
}

}  // namespace LocationList

}  // namespace tovra
