#include "entities/vpn_connection_state.h"

#include "entities/text_form.h"

namespace tovra {

const VpnConnectionState& VpnConnectionState::initial() {
    static const VpnConnectionState kInitial;
    return kInitial;
}

std::string VpnConnectionState::toString() const {
    return text_form::Builder("VpnConnectionState")
        .field("status", f_.status)
        .field("currentKey", f_.currentKey)
        .field("currentLocation", f_.currentLocation)
        .field("connectMode", f_.connectMode)
        .field("isAlive", f_.isAlive)
        .field("apiPort", f_.apiPort)
        .field("errorCode", f_.errorCode)
        .field("connectedAt", f_.connectedAt)
        .str();
}

std::size_t VpnConnectionState::hash() const {
    return hashing::fields("VpnConnectionState", f_.status, f_.currentKey, f_.currentLocation, f_.connectMode,
                           f_.isAlive, f_.apiPort, f_.errorCode, f_.connectedAt);
}

}  // namespace tovra
