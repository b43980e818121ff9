#pragma once

#include <string>
#include <string_view>

namespace tovra {

// The phase of the connection. `reconnecting` is never set here; readers
// treat it as busy like `connecting` and `disconnecting`.
enum class VpnConnectionStatus {
    disconnected,
    connecting,
    connected,
    disconnecting,
    reconnecting,
};

// The value's name, e.g. "disconnected".
constexpr std::string_view enumName(VpnConnectionStatus value) {
    switch (value) {
    case VpnConnectionStatus::disconnected: return "disconnected";
    case VpnConnectionStatus::connecting: return "connecting";
    case VpnConnectionStatus::connected: return "connected";
    case VpnConnectionStatus::disconnecting: return "disconnecting";
    case VpnConnectionStatus::reconnecting: return "reconnecting";
    }
    return "unknown";
}

// The text form (call it qualified, tovra::toString, from classes that have
// a toString member), e.g. "VpnConnectionStatus.disconnected".
inline std::string toString(VpnConnectionStatus value) {
    return std::string("VpnConnectionStatus.") + std::string(enumName(value));
}

}  // namespace tovra
