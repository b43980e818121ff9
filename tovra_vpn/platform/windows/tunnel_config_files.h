#pragma once

#include "config/hop_account.h"
#include "entities/split_tunneling_config.h"
#include "entities/vpn_key.h"

#include <string>
#include <vector>

namespace tovra {

// The configuration files of one run in the runtime folder, and what goes
// into them.
struct TunnelConfigFiles {
    std::string xrayConfig;
    std::string singBoxConfig;
    std::string singBoxLog;

    // xrayconfig.json, singconfig.json and sing-box.log in `runtimeDir`.
    static TunnelConfigFiles in(const std::string& runtimeDir);
};

// The ports and secret a run's configurations name.
struct TunnelPorts {
    int api = 0;
    int hop = 0;
    int controlApi = 0;
};

// Writes both configurations, each replaced whole or not at all. Throws
// VpnException(configWriteFailed) with a text free of key material. Its
// warnings are logged, or go to `warnings` when given (off the loop, where
// the caller logs them once back on it).
void writeTunnelConfigs(const TunnelConfigFiles& files, const TunnelPorts& ports, const HopAccount& hopAccount,
                        const std::string& secret, const VpnKey& key, const SplitTunnelingConfig& split,
                        const std::string& probeUrl, std::vector<std::string>* warnings = nullptr);

}  // namespace tovra
