#pragma once

#include "entities/split_tunneling_config.h"
#include "entities/vpn_key.h"

#include <string>

namespace tovra {

// The two configuration texts of a run, from the connection core's builders.
std::string xrayConfigText(int apiPort, int socksPort, const VpnKey& key);
std::string singBoxConfigText(const std::string& logPath, int controlApiPort, const SplitTunnelingConfig& split,
                              int socksPort, const std::string& secret);

}  // namespace tovra
