#pragma once

#include "entities/vless_static.h"
#include "entities/vpn_key.h"

#include <optional>
#include <string>
#include <vector>

namespace tovra::xray_acceptance {

// Why Xray would refuse to load the outbound that the configuration builder
// writes for `server`, or none when Xray takes it. Xray checks every outbound
// when it loads, and one refused value fails the whole file. The reason names
// the setting, never its value.
std::optional<std::string> refusal(const VlessStatic& server);

// A server that reaches the tunnel's configuration; the others are left out
// of it and can never carry traffic.
inline bool usable(const VlessStatic& server) {
    return !refusal(server);
}

// The usable servers of `key`, in its order. A key none of whose servers is
// usable is a key without servers for everything that connects.
std::vector<VlessStatic> usableServers(const VpnKey& key);

// The automatic choice before any delay steers it: the key's best location
// among its usable servers only; none when no server is usable.
std::optional<VlessStatic> bestUsableLocation(const VpnKey& key);
std::optional<VlessStatic> bestUsableLocation(const VpnKey& key, const ServerPings& pings);

// The key's manual pin as the connection steers by it: found in the key's
// own servers and usable; none otherwise, and then the automatic choice runs.
std::optional<VlessStatic> steeredPin(const VpnKey& key);

}  // namespace tovra::xray_acceptance
