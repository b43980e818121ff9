#pragma once

#include "config/hop_account.h"
#include "entities/split_tunneling_config.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovra {

// The sing-box configuration: the TUN adapter "VirerOVU", the hand-over of
// tunnelled traffic to Xray's VLESS hop inbound, the split-tunnelling rules and
// the loopback control API. Same input, same text.
class SingBoxConfigBuilder {
public:
    // The outbound of the hop into Xray: what goes through the tunnel.
    static constexpr const char* kHopOutboundTag = "hop-out";

    // Compact JSON. `hopAccount` is what Xray's hop inbound asks for.
    // `controlSecret` guards the control API (sent by the client as
    // "Authorization: Bearer <secret>"); it must not be empty.
    // Throws std::invalid_argument for an empty secret or an account that is
    // not usable. Text that is not valid UTF-8 is written with U+FFFD in its
    // place.
    static std::string build(const std::string& logPath, int controlPort, const SplitTunnelingConfig& split,
                             int hopPort, const HopAccount& hopAccount, const std::string& controlSecret);

private:
    static nlohmann::ordered_json _buildRoute(const SplitTunnelingConfig& split);
    static nlohmann::ordered_json _buildDns(const SplitTunnelingConfig& split);
    static std::vector<std::string> _processNames(const std::vector<std::string>& apps);
    // The listed domains as sing-box can match them: lower-case, no empty
    // entries, each once.
    static std::vector<std::string> _siteDomains(const std::vector<std::string>& domains);
    static std::vector<std::string> _domainSuffixes(const std::vector<std::string>& domains);
};

}  // namespace tovra
