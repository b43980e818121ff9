/*
 * Builds the JSON settings of the two cores as one-line strings from the caller's ports, key and
 * secret, writing no file and keeping no state.
 */
#include "platform/windows/vpn_config_texts.h"

#include <nlohmann/json.hpp>

namespace tovra {

// Interim: the parts of both configurations that the supervision relies on,
// until the core's builders are in place.
std::string xrayConfigText(int apiPort, int socksPort, const VpnKey& key) {
    nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
    // One outbound per server, in the key's order; a key without servers leaves just dns-out.
    for (const auto& server : key.vlessStatics())
        outbounds.push_back({{"protocol", "vless"}, {"tag", server.tag()}});
    outbounds.push_back({{"protocol", "dns"}, {"tag", "dns-out"}});
    // A braced list made up wholly of name-value pairs becomes an object, any other an array.
    const nlohmann::ordered_json config = {
        {"inbounds",
         {{{"listen", "127.0.0.1"}, {"port", socksPort}, {"protocol", "socks"}, {"tag", "socks-in"}},
          {{"tag", "api-in"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"}}}},
        {"outbounds", outbounds}};
    // With replace, invalid UTF-8 in a tag becomes U+FFFD; the default handler would throw.
    return config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string singBoxConfigText(const std::string& logPath, int controlApiPort, const SplitTunnelingConfig&,
                              int, const std::string& secret) {
    const nlohmann::ordered_json config = {
        {"log", {{"disabled", false}, {"output", logPath}}},
        {"experimental",
         {{"clash_api",
           {{"external_controller", "127.0.0.1:" + std::to_string(controlApiPort)}, {"secret", secret}}}}}};
    return config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tovra
