#pragma once

#include "entities/vless_static.h"
#include "entities/vpn_key.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tovra {

// The whole Xray-core configuration of one key: a SOCKS inbound for
// sing-box, the gRPC API inbound, one VLESS outbound per distinct server
// tag, an observatory over all of them and the balancer "auto-leastping".
// Same input, same text.
class XrayConfigBuilder {
public:
    // Public resolvers: the one reached through the tunnel, the one reached directly.
    static constexpr const char* kRemoteDnsAddress = "1.1.1.1";
    static constexpr const char* kDirectDnsAddress = "8.8.8.8";

    // Compact JSON; text that is not valid UTF-8 is written with U+FFFD in its place.
    static std::string build(int apiPort, int socksPort, const VpnKey& key);

private:
    static nlohmann::ordered_json _buildVlessOutbound(const VlessStatic& server, const std::string& overrideSni);
};

}  // namespace tovra
