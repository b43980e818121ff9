// Outside text of every kind goes into both configuration builders; the
// result must always be one JSON document of the same shape, and valid text
// must read back unchanged.

#include "config/sing_box_config_builder.h"
#include "config/xray_config_builder.h"
#include "entities/vpn_exception.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const tovra::HopAccount kHop{"00000000-0000-4000-8000-000000000000"};

std::vector<std::string> fields(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) out.emplace_back();
        else out.back() += static_cast<char>(data[i]);
    }
    return out;
}

bool validUtf8(const std::string& text) {
    try {
        (void)nlohmann::ordered_json(text).dump();
        return true;
    } catch (const nlohmann::ordered_json::type_error&) {
        return false;
    }
}

// One document of `members` top-level members whose `path` holds `value`
// unchanged when that is valid UTF-8.
void mustHold(const std::string& text, std::size_t members, const nlohmann::ordered_json::json_pointer& path,
              const std::string& value) {
    if (!nlohmann::ordered_json::accept(text)) std::abort();
    const auto doc = nlohmann::ordered_json::parse(text);
    if (!doc.is_object() || doc.size() != members) std::abort();
    if (validUtf8(value) && doc.at(path) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto f = fields(data, size);
    f.resize(12);

    tovra::VlessStatic::Fields s;
    s.address = f[0];
    s.uuid = f[1];
    s.sni = f[2];
    s.security = f[3].size() % 3 == 0 ? "reality" : f[3].size() % 3 == 1 ? "tls" : f[3];
    s.type = f[4].size() % 3 == 0 ? "ws" : f[4].size() % 3 == 1 ? "xhttp" : f[4];
    s.flow = f[5];
    s.publicKey = f[6];
    s.alpn = std::vector<std::string>{f[7]};
    s.wsParams = tovra::WsParams({.path = f[8], .host = f[9]});
    s.xhttpParams = tovra::XhttpParams({.mode = f[8], .path = f[9], .host = f[10]});
    s.fragmentParams = tovra::FragmentParams({.packets = f[10], .length = f[11], .interval = f[0]});
    s.port = 443;
    tovra::VpnKey::Fields k;
    k.id = f[11];
    k.overrideSni = f[10];
    k.vlessStatics = {tovra::VlessStatic(s), tovra::VlessStatic(s)};
    std::vector<std::string> warnings;
    std::string xray;
    bool refused = false;
    try {
        xray = tovra::XrayConfigBuilder::build(1, 2, kHop, tovra::VpnKey(std::move(k)), f[7],
                                               [&](const std::string& w) { warnings.push_back(w); });
    } catch (const tovra::VpnException& e) {
        // Only a key left without servers makes no configuration.
        if (e.code() != tovra::VpnErrorCode::noLocations) std::abort();
        refused = true;
    }
    // Two copies of one server: one verdict, at most one warning. It names
    // the tag, and its reason is a plain sentence of ours, no outside text.
    const std::string prefix = "server " + tovra::VlessStatic(s).tag() + " left out of the Xray configuration: ";
    if (warnings.size() > 1) std::abort();
    if (!warnings.empty()) {
        if (warnings[0].rfind(prefix, 0) != 0) std::abort();
        const std::string reason = warnings[0].substr(prefix.size());
        for (char c : reason) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') std::abort();
        }
    }
    if (refused != !warnings.empty()) std::abort();
    if (!refused) {
        mustHold(xray, 9, nlohmann::ordered_json::json_pointer("/keyID"), f[11]);
        mustHold(xray, 9, nlohmann::ordered_json::json_pointer("/observatory/probeURL"), f[7]);
        const auto doc = nlohmann::ordered_json::parse(xray);
        if (doc["outbounds"].size() != 2u + (s.fragmentParams ? 1u : 0u)) std::abort();
    }

    tovra::SplitTunnelingConfig::Fields split;
    split.enabled = true;
    split.viaTunnel = size % 2 == 0;
    split.apps = {f[0], f[1], f[2]};
    split.domains = {f[3], f[4]};
    mustHold(tovra::SingBoxConfigBuilder::build(f[5], 3, tovra::SplitTunnelingConfig(std::move(split)), 4, kHop,
                                                f[6].empty() ? "secret" : f[6]),
             6, nlohmann::ordered_json::json_pointer("/log/output"), f[5]);
    return 0;
}
