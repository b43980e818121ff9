#pragma once

#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "entities/server_pings.h"
#include "entities/vpn_connection_state.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tovra {

// What the server list derives from the states.
namespace LocationList {

// The key in use as stored, else the connection's copy, else the first key.
std::optional<VpnKey> screenKey(const VpnKeysState& keys, const VpnConnectionState& connection);
// The key's servers whose lower-cased title holds the lower-cased query.
std::vector<VlessStatic> filter(const std::vector<VlessStatic>& servers, const QString& query);

struct Row {
    enum Kind { header, server } kind;
    // For a header: the group's key ("__none__" without a label), label and
    // whether it shows its servers.
    QString groupKey;
    std::optional<QString> label;
    bool expanded = false;
    // For a server row.
    std::optional<VlessStatic> location;
};
inline const QString kNoGroupKey = QStringLiteral("__none__");
// The automatic group's servers first, then each group (in the order of its
// first server) with its servers when expanded (always while searching).
std::vector<Row> rows(const std::vector<VlessStatic>& servers, const QSet<QString>& expanded, bool searching);

// The card's server: the automatic location in automatic mode (by the
// pings measured, where there are any), else the selected one.
struct Card {
    bool automatic = true;
    std::optional<VlessStatic> selected;
    std::optional<VlessStatic> shown;
};
Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key, const ServerPings& pings = {});

}  // namespace LocationList

}  // namespace tovra
