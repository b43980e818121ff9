/*
 * Supplies the text form, the hash and the shared default of the connection state. The first two
 * walk the same field table, so they cover the same members in the same order.
 */
#include "entities/vpn_connection_state.h"

#include "entities/value_fields.h"

namespace tovra {

namespace {

using F = VpnConnectionState::Fields;
using value_fields::field;

constexpr auto kFields = value_fields::table<F>(
    "VpnConnectionState",
    field("status", &F::status),
    field("currentKey", &F::currentKey),
    field("currentLocation", &F::currentLocation),
    field("connectMode", &F::connectMode),
    field("isAlive", &F::isAlive),
    field("apiPort", &F::apiPort),
    field("errorCode", &F::errorCode),
    field("connectedAt", &F::connectedAt));

}  // namespace

// The object is built on the first call, which the language makes thread-safe, and the reference
// stays valid until static objects are destroyed at exit.
const VpnConnectionState& VpnConnectionState::initial() {
    static const VpnConnectionState kInitial;
    return kInitial;
}

std::string VpnConnectionState::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t VpnConnectionState::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
