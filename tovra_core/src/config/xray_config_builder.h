#pragma once

#include "config/hop_account.h"
#include "entities/vless_static.h"
#include "entities/vpn_key.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tovra {

// The whole Xray-core configuration of one key: a VLESS inbound that
// sing-box hands the tunnelled traffic to, the gRPC API inbound, one VLESS outbound per distinct server
// tag, an observatory over all of them and the balancer "auto-leastping".
// Same input, same text.
class XrayConfigBuilder {
public:
    // Public resolvers: the one reached through the tunnel, the one reached directly.
    static constexpr const char* kRemoteDnsAddress = "1.1.1.1";
    static constexpr const char* kDirectDnsAddress = "8.8.8.8";
    // The inbound tag of the queries of Xray's own DNS client.
    static constexpr const char* kDnsQueryTag = "dns-internal";
    // The inbound of the hop from sing-box.
    static constexpr const char* kHopInboundTag = "hop-in";

    using Warn = std::function<void(const std::string& message)>;

    // Compact JSON; text that is not valid UTF-8 is written with U+FFFD in its
    // place. The hop inbound takes only `hopAccount`. `probeUrl` is what
    // the observatory asks through every server.
    // A server with a value that Xray refuses is left out, so that the rest
    // of the key still loads; `warn` hears one line per server left out,
    // naming its tag. Throws VpnException(noLocations) when no server is
    // left: Xray would refuse the whole file; std::invalid_argument for an
    // account that is not usable.
    static std::string build(int apiPort, int hopPort, const HopAccount& hopAccount, const VpnKey& key,
                             const std::string& probeUrl, const Warn& warn);

private:
    // `dialerProxy`: the tag of the freedom outbound that fragments the
    // server's connection, when it has fragment settings.
    static nlohmann::ordered_json _buildVlessOutbound(const VlessStatic& server, const std::string& overrideSni,
                                                      const std::optional<std::string>& dialerProxy);
};

}  // namespace tovra
