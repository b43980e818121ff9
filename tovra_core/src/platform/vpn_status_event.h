#pragma once

#include "entities/vpn_connection_status.h"

#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>

namespace tovra {

// The members of a VpnService status event ("status", "apiPort", "keyID",
// "error", "run"), read with their types: a member of another type reads as
// absent. "run" names the service call whose work the event reports
// (VpnService::currentRun), so a late event of an earlier call is known.
struct VpnStatusEvent {
    static constexpr const char* kConnecting = "CONNECTING";
    static constexpr const char* kConnected = "CONNECTED";
    static constexpr const char* kDisconnecting = "DISCONNECTING";
    static constexpr const char* kDisconnected = "DISCONNECTED";

    std::optional<std::string> status{};
    std::optional<int> apiPort{};
    std::optional<std::string> keyId{};
    std::optional<std::string> error{};
    std::optional<std::uint64_t> run{};

    static VpnStatusEvent read(const QVariantMap& event);
    // Only the members that are present.
    QVariantMap toVariantMap() const;

    // The status the event announces; nothing for a missing or other text.
    std::optional<VpnConnectionStatus> connectionStatus() const;

    bool operator==(const VpnStatusEvent&) const = default;
};

}  // namespace tovra
