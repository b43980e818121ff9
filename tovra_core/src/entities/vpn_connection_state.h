/*
 * Describes the connection at one moment as a value: its phase, key, location, mode, liveness,
 * port, error and connect time. A change is made by calling a `with` method, which returns an
 * altered copy and leaves the original untouched, so calls can be chained. Equality compares the
 * whole `Fields` struct, and the text form and hash come from the table in the source file.
 */
#pragma once

#include "entities/connect_mode.h"
#include "entities/date_time.h"
#include "entities/value_field.h"
#include "entities/vless_static.h"
#include "entities/vpn_connection_status.h"
#include "entities/vpn_error_code.h"
#include "entities/vpn_key.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tovra {

// The published state of the connection.
class VpnConnectionState {
public:
    // The initializers define the initial state. A member added here needs an entry in the field
    // table too, or the build stops.
    struct Fields {
        VpnConnectionStatus status = VpnConnectionStatus::disconnected;
        std::optional<VpnKey> currentKey{};
        std::optional<VlessStatic> currentLocation{};
        ConnectMode connectMode = ConnectMode::vpn;
        bool isAlive = false;
        std::optional<int> apiPort{};
        std::optional<VpnErrorCode> errorCode{};
        std::optional<DateTime> connectedAt{};
        bool operator==(const Fields&) const = default;
    };

    VpnConnectionState() = default;  // equals initial()
    // Passing a whole `Fields` is the way to get a state with another `connectMode`.
    explicit VpnConnectionState(Fields fields) : _f(std::move(fields)) {}

    // The shared initial state: disconnected, vpn, not alive, nothing else.
    static const VpnConnectionState& initial();

    // connectMode has no copy-with: it is carried over unchanged.
    const ConnectMode& connectMode() const noexcept { return _f.connectMode; }
    TOVRA_VALUE_FIELD(VpnConnectionStatus, status, Status)
    TOVRA_VALUE_FIELD(std::optional<VpnKey>, currentKey, CurrentKey)
    TOVRA_VALUE_FIELD(std::optional<VlessStatic>, currentLocation, CurrentLocation)
    TOVRA_VALUE_FIELD(bool, isAlive, IsAlive)
    TOVRA_VALUE_FIELD(std::optional<int>, apiPort, ApiPort)
    TOVRA_VALUE_FIELD(std::optional<VpnErrorCode>, errorCode, ErrorCode)
    TOVRA_VALUE_FIELD(std::optional<DateTime>, connectedAt, ConnectedAt)

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const VpnConnectionState&) const = default;

private:
    Fields _f;
};

}  // namespace tovra
